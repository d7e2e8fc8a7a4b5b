/*
 * Loads a VST 2 plug-in from a file and drives it through COM calls: querying it, moving programs
 * and state in and out, and running audio blocks through it. LoadLocked sets up the plug-in, its
 * location and its shell list, and the other calls work on that under m_lock. Audio goes from
 * Transform through m_processor, which is initialised by Initialize or, failing that, on first
 * use, and GetEndOfStream fetches what is left. Calls that change the plug-in's state end in
 * NotifyChanged, which tells the processor and then a registered listener. Two smaller mutexes
 * guard the plug-in pointer and the listeners.
 */
#include "PlugInHost.h"

#include "com/audio_block.h"
#include "com/stream.h"
#include "vst2/PresetFile.h"
#include "vst2/ProgramFile.h"
#include "vst2/State.h"
#include "win/strings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Takes the length from the BSTR itself rather than from a terminator, so embedded zero characters
// survive. A null BSTR, which COM treats as an empty string, gives "".
std::string Utf8(BSTR text) { return text ? win::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text))) : ""; }

// The result is a fresh allocation that passes to the COM caller, who frees it with SysFreeString.
BSTR MakeBstr(const std::u16string& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

// Cuts at either kind of slash, because stored locations may use backslashes on a system that does
// not: "C:\fx\Echo.dll" gives "Echo.dll". A path without a separator comes back whole.
std::string BaseName(const std::string& path)
{
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Tests only that stat can reach the path, so a directory passes too.
bool IsFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

// The observer set in LoadLocked captures this, and Plugin() hands out shared pointers that can
// keep the plug-in alive after the host is gone. It is therefore detached here, after the
// processor has let go of the plug-in.
CVSTPlugInHost::~CVSTPlugInHost()
{
    m_processor.release();
    if (m_plugin)
        m_plugin->setHostCallObserver(nullptr);
}

// Splits a location of the form file[id], which names one effect inside a shell. "Shell.dll[1234]"
// has 15 characters with the bracket at 9, so the digits are the 4 characters from 10 on, giving
// "Shell.dll" and 1234. On false neither output has been touched.
bool CVSTPlugInHost::SplitShellLocation(const std::string& location, std::string& file, int32_t& id)
{
    if (location.size() < 3 || location.back() != ']')
        return false;
    const size_t open = location.rfind('[');
    if (open == std::string::npos || open == 0)
        return false;
    const std::string digits = location.substr(open + 1, location.size() - open - 2);
    // A minus sign counts as a sign only when something follows it; a lone "-" keeps start at 0
    // and fails the digit test below.
    size_t start = digits.size() > 1 && digits[0] == '-' ? 1 : 0;
    // Eleven characters are enough for "-2147483648", the longest 32-bit value, and few enough
    // that stoll below cannot overflow.
    if (digits.size() == start || digits.size() > 11)
        return false;
    for (size_t i = start; i < digits.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(digits[i])))
            return false;
    const long long value = std::stoll(digits);
    // Zero is refused because LoadLocked uses id 0 to mean that no single effect was asked for.
    if (value < INT32_MIN || value > INT32_MAX || value == 0)
        return false;
    file = location.substr(0, open);
    id = static_cast<int32_t>(value);
    return true;
}

// Prefers the path as given and tries the ".so" neighbour only if that does not exist:
// "fx\Echo.DLL" becomes "fx/Echo.so". If neither exists the original comes back, so the load is
// attempted with the name the caller knows.
std::string CVSTPlugInHost::ResolveFile(const std::string& file)
{
    if (IsFile(file))
        return file;
    // Stored locations come from a system whose libraries end in ".dll" behind a backslash.
    if (file.size() > 4) {
        std::string ext = file.substr(file.size() - 4);
        // Only this copy of the extension is lowered, so ".DLL" matches while the rest of the name
        // keeps its case for the lookup.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".dll") {
            std::string so = file.substr(0, file.size() - 4) + ".so";
            std::replace(so.begin(), so.end(), '\\', '/');
            if (IsFile(so))
                return so;
        }
    }
    return file;
}

// The common answer of calls that take m_lock with false and do not get it.
HRESULT CVSTPlugInHost::Busy()
{
    return Error(u"The plug-in is still busy processing.", IID_IVSTPlugInHost, HRESULT_FROM_WIN32(ERROR_BUSY));
}

HRESULT CVSTPlugInHost::Fail(HRESULT hr, const std::string& why)
{
    return Error(win::Utf8ToUtf16(why).c_str(), IID_IVSTPlugInHost, hr);
}

// Falls back from the effect name to the product string and then to the file name without its
// extension, so "/fx/Echo.v2.so" gives "Echo.v2".
std::u16string CVSTPlugInHost::EffectNameOf(vst2::Plugin& plugin)
{
    std::string name = plugin.effectName();
    if (name.empty())
        name = plugin.productString();
    if (name.empty()) {
        name = BaseName(plugin.path());
        const size_t dot = name.rfind('.');
        // A dot at position 0 is kept, since cutting there would leave an empty name.
        if (dot != std::string::npos && dot > 0)
            name.resize(dot);
    }
    return win::Utf8ToUtf16(name);
}

// ---- IVSTPlugInHost: loading and the effects of a file --------------------------------------

STDMETHODIMP CVSTPlugInHost::LoadPlugIn(BSTR bstrPath)
{
    if (!bstrPath || SysStringLen(bstrPath) == 0)
        return E_INVALIDARG;
    Lock lock(m_lock, false);
    if (!lock)
        return Busy();
    return LoadLocked(std::u16string(bstrPath, SysStringLen(bstrPath)));
}

// The caller must hold m_lock. The new plug-in is loaded and checked in full before any member
// changes, so a failed load leaves the previous plug-in in place and working.
HRESULT CVSTPlugInHost::LoadLocked(const std::u16string& location)
{
    const std::string text = win::Utf16ToUtf8(location);
    std::string file = text;
    int32_t id = 0;
    if (!SplitShellLocation(text, file, id))
        file = text;
    file = ResolveFile(file);
    std::string error;
    std::unique_ptr<vst2::Plugin> loaded = vst2::Plugin::load(file, error, id);
    // The error code depends on whether the resolved path exists: a file that is there but will
    // not load is a bad format, otherwise it was not found.
    if (!loaded)
        return Fail(HRESULT_FROM_WIN32(IsFile(file) ? ERROR_BAD_EXE_FORMAT : ERROR_FILE_NOT_FOUND), error);
    loaded->setRecordHostCalls(false);
    // Plug-ins answer a 2.4 host differently from an older one; ask, as hosts do.
    loaded->vstVersion();
    // Stays empty for a plain plug-in and for a single effect picked by id; GetEffectCount and
    // GetEffectInfo read emptiness as "one effect".
    std::vector<vst2::Plugin::ShellEffect> shell;
    if (id != 0) {
        // One effect of a shell: the shell must have answered with that effect.
        if (loaded->isShell() || loaded->uniqueId() != id)
            return Fail(E_INVALIDARG, text + ": the shell has no effect " + std::to_string(id));
    } else if (loaded->isShell()) {
        shell = loaded->shellEffects();
        if (shell.empty())
            return Fail(HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), text + ": a shell without effects");
    }
    // The processor was initialised with a reference to the old plug-in, so it has to let go
    // before the pointer is replaced.
    m_processor.release();
    if (m_plugin)
        m_plugin->setHostCallObserver(nullptr);
    {
        // Plugin() reads the pointer under this mutex alone, without m_lock, so the swap needs it
        // as well.
        std::lock_guard<std::mutex> pointer(m_pluginPointerLock);
        m_plugin = std::move(loaded);
    }
    // The listener is copied under the mutex and called after it is released, so a listener may
    // itself call SetListener without deadlocking.
    m_plugin->setHostCallObserver([this](const vst2::HostCall& call) {
        std::function<void(const vst2::HostCall&)> listener;
        {
            std::lock_guard<std::mutex> guard(m_listenerLock);
            listener = m_listener;
        }
        if (listener)
            listener(call);
    });
    // m_location keeps the text as given, with any [id], for GetPlugInPath and the saved state.
    // m_file and m_shellId hold the resolved parts, from which the factories load further
    // instances.
    m_location = location;
    m_file = file;
    m_shellId = id;
    m_shellEffects = std::move(shell);
    // A failure with the previous plug-in says nothing about this one, so EnsureReadyLocked may
    // try again.
    m_initFailed = false;
    NotifyChanged();
    return S_OK;
}

// Returns the location as it was passed in, not the resolved file. Without a plug-in the string is
// null and the result E_FAIL.
STDMETHODIMP CVSTPlugInHost::GetPlugInPath(BSTR* pbstrPath)
{
    if (!pbstrPath)
        return E_POINTER;
    Lock lock(m_lock, false);
    if (!lock)
        return Busy();
    *pbstrPath = m_plugin ? MakeBstr(m_location) : nullptr;
    return m_plugin ? S_OK : E_FAIL;
}

STDMETHODIMP CVSTPlugInHost::GetEffectCount(LONG* pnEffectCount)
{
    if (!pnEffectCount)
        return E_POINTER;
    Lock lock(m_lock, false);
    if (!lock)
        return Busy();
    if (!m_plugin)
        return E_FAIL;
    *pnEffectCount = m_shellEffects.empty() ? 1 : static_cast<LONG>(m_shellEffects.size());
    return S_OK;
}

STDMETHODIMP CVSTPlugInHost::GetEffectInfo(LONG niEffect, LONG* pnUniqueID, BSTR* pbstrEffectName)
{
    if (!pnUniqueID || !pbstrEffectName)
        return E_POINTER;
    Lock lock(m_lock, false);
    if (!lock)
        return Busy();
    if (!m_plugin)
        return E_FAIL;
    // Index 0 is valid for a plain plug-in too; a shell with 3 effects accepts 0 to 2.
    const LONG count = m_shellEffects.empty() ? 1 : static_cast<LONG>(m_shellEffects.size());
    if (niEffect < 0 || niEffect >= count)
        return E_INVALIDARG;
    if (m_shellEffects.empty()) {
        *pnUniqueID = m_plugin->uniqueId();
        *pbstrEffectName = MakeBstr(EffectNameOf(*m_plugin));
    } else {
        *pnUniqueID = m_shellEffects[size_t(niEffect)].id;
        *pbstrEffectName = MakeBstr(win::Utf8ToUtf16(m_shellEffects[size_t(niEffect)].name));
    }
    return S_OK;
}

STDMETHODIMP CVSTPlugInHost::GetPlugInID(LONG* pnUniqueID)
{
    if (!pnUniqueID)
        return E_POINTER;
    Lock lock(m_lock, false);
    if (!lock)
        return Busy();
    if (!m_plugin)
        return E_FAIL;
    *pnUniqueID = m_plugin->uniqueId();
    return S_OK;
}

// A ready processor reports its own figure. Before that the plug-in is asked directly, and a
// negative answer is raised to 0.
STDMETHODIMP CVSTPlugInHost::GetLatency(LONG* pnFrames)
{
    if (!pnFrames)
        return E_POINTER;
    Lock lock(m_lock, false);
    if (!lock)
        return Busy();
    if (!m_plugin)
        return E_FAIL;
    *pnFrames = m_processor.ready() ? m_processor.latency() : std::max<int32_t>(0, m_plugin->latency());
    return S_OK;
}

// ---- Programs ----------------------------------------------------------------------------------

STDMETHODIMP CVSTPlugInHost::GetProgramCount(LONG* pnCount)
{
    if (!pnCount)
        return E_POINTER;
    Lock lock(m_lock, false);
    if (!lock)
        return Busy();
    if (!m_plugin)
        return E_FAIL;
    *pnCount = m_plugin->numPrograms();
    return S_OK;
}

STDMETHODIMP CVSTPlugInHost::GetProgramName(LONG niProgram, BSTR* pbstrName)
{
    if (!pbstrName)
        return E_POINTER;
    Lock lock(m_lock, false);
    if (!lock)
        return Busy();
    if (!m_plugin)
        return E_FAIL;
    if (niProgram < 0 || niProgram >= m_plugin->numPrograms())
        return E_INVALIDARG;
    char text[512] = {};
    std::string name;
    if (m_plugin->dispatch(Vst2::effGetProgramNameIndexed, niProgram, 0, text) != 0) {
        // Guards against a plug-in that fills the whole buffer without a terminator. If neither
        // source below applies, the name stays empty and the call still succeeds.
        text[sizeof text - 1] = 0;
        name = text;
    } else if (niProgram == m_plugin->program()) {
        // Without the indexed call only the current program's name can be read.
        name = m_plugin->programName();
    }
    *pbstrName = MakeBstr(win::Utf8ToUtf16(name));
    return S_OK;
}

// A plug-in without programs reports 0, so the index alone does not prove that a program exists.
STDMETHODIMP CVSTPlugInHost::GetProgram(LONG* pniProgram)
{
    if (!pniProgram)
        return E_POINTER;
    Lock lock(m_lock, false);
    if (!lock)
        return Busy();
    if (!m_plugin)
        return E_FAIL;
    *pniProgram = m_plugin->numPrograms() > 0 ? m_plugin->program() : 0;
    return S_OK;
}

// The inner scope gives up m_lock before NotifyChanged, so the change listener runs here without
// it. With a program count of 0 no index is accepted.
STDMETHODIMP CVSTPlugInHost::SetProgram(LONG niProgram)
{
    {
        Lock lock(m_lock, false);
        if (!lock)
            return Busy();
        if (!m_plugin)
            return E_FAIL;
        if (niProgram < 0 || niProgram >= m_plugin->numPrograms())
            return E_INVALIDARG;
        m_plugin->setProgram(niProgram);
    }
    NotifyChanged();
    return S_OK;
}

// Shared by program and bank saving, which differ only in the function that builds the bytes.
// Those are built under the lock because they come from the plug-in; the disk write happens after
// it, so a slow disk does not hold up processing.
HRESULT CVSTPlugInHost::SaveFile(BSTR path, bool (*fileBytes)(vst2::Plugin&, std::vector<uint8_t>&, std::string&))
{
    if (!path || SysStringLen(path) == 0)
        return E_INVALIDARG;
    std::vector<uint8_t> bytes;
    std::string error;
    {
        Lock lock(m_lock, false);
        if (!lock)
            return Busy();
        if (!m_plugin)
            return E_FAIL;
        if (!fileBytes(*m_plugin, bytes, error))
            return Fail(E_FAIL, error);
    }
    if (!vst2::writeFileBytes(Utf8(path), bytes, error))
        return Fail(E_FAIL, error);
    return S_OK;
}

// Shared by program and bank loading; Data ties the parser to the matching loader. An unreadable
// file gives E_FAIL, while one that does not parse or that the plug-in's loader rejects gives
// E_INVALIDARG. A bad file is reported even when no plug-in is loaded, since that is checked
// later.
template <class Data>
HRESULT CVSTPlugInHost::LoadFile(BSTR path, bool (*read)(const uint8_t*, size_t, Data&, std::string&),
                                 bool (*load)(vst2::Plugin&, const Data&, std::string&))
{
    if (!path || SysStringLen(path) == 0)
        return E_INVALIDARG;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!vst2::readFileBytes(Utf8(path), bytes, error))
        return Fail(E_FAIL, error);
    // The file is parsed before the lock is taken: a large one does not hold up processing.
    Data data;
    if (!read(bytes.data(), bytes.size(), data, error))
        return Fail(E_INVALIDARG, error);
    {
        Lock lock(m_lock, false);
        if (!lock)
            return Busy();
        if (!m_plugin)
            return E_FAIL;
        if (!load(*m_plugin, data, error))
            return Fail(E_INVALIDARG, error);
    }
    NotifyChanged();
    return S_OK;
}

STDMETHODIMP CVSTPlugInHost::SaveProgramFile(BSTR bstrPath) { return SaveFile(bstrPath, vst2::programFileBytes); }

STDMETHODIMP CVSTPlugInHost::SaveBankFile(BSTR bstrPath) { return SaveFile(bstrPath, vst2::bankFileBytes); }

STDMETHODIMP CVSTPlugInHost::LoadProgramFile(BSTR bstrPath)
{
    return LoadFile<vst2::ProgramData>(bstrPath, vst2::readProgram, vst2::loadProgram);
}

STDMETHODIMP CVSTPlugInHost::LoadBankFile(BSTR bstrPath)
{
    return LoadFile<vst2::BankData>(bstrPath, vst2::readBank, vst2::loadBank);
}

// ---- IAudioTransform ----------------------------------------------------------------------------

STDMETHODIMP CVSTPlugInHost::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    Lock lock(m_lock, false);
    if (!lock)
        return Busy();
    if (!m_plugin)
        return E_UNEXPECTED;
    if (nSamplesPerSec <= 0 || nChannels <= 0 || nChannels > vst2::Processor::maxChannels)
        return E_INVALIDARG;
    // Kept in members because EnsureReadyLocked initialises from them when the processor is not
    // ready, for instance after another plug-in has been loaded.
    m_rate = nSamplesPerSec;
    m_channels = nChannels;
    std::string error;
    // The factory captures copies, so it goes on loading this same effect even if m_file and
    // m_shellId change later.
    const std::string file = m_file;
    const int32_t id = m_shellId;
    // Makes further instances of the same effect for the processor, with host call recording off
    // just as LoadLocked does for the main one.
    auto factory = [file, id](std::string& why) {
        std::unique_ptr<vst2::Plugin> p = vst2::Plugin::load(file, why, id);
        if (p)
            p->setRecordHostCalls(false);
        return p;
    };
    if (!m_processor.initialize(*m_plugin, factory, nSamplesPerSec, nChannels, error)) {
        m_initFailed = true;
        return Fail(E_INVALIDARG, error);
    }
    m_initFailed = false;
    return S_OK;
}

// The caller must hold m_lock. Lets Transform and GetEndOfStream work without a prior Initialize
// by setting up the processor on first use.
HRESULT CVSTPlugInHost::EnsureReadyLocked()
{
    if (!m_plugin)
        return E_UNEXPECTED;
    if (m_processor.ready())
        return S_OK;
    // A failed attempt is not repeated for each block; the flag is cleared by a successful
    // Initialize or by loading a plug-in.
    if (m_initFailed)
        return Fail(E_UNEXPECTED, "the plug-in could not be initialised for this format");
    // Not told a format: the effects' default of 44.1 kHz stereo.
    std::string error;
    const std::string file = m_file;
    const int32_t id = m_shellId;
    auto factory = [file, id](std::string& why) {
        std::unique_ptr<vst2::Plugin> p = vst2::Plugin::load(file, why, id);
        if (p)
            p->setRecordHostCalls(false);
        return p;
    };
    // The format is whatever the last Initialize stored, or the members' defaults if there was
    // none.
    if (!m_processor.initialize(*m_plugin, factory, m_rate, m_channels, error)) {
        m_initFailed = true;
        return Fail(E_UNEXPECTED, error);
    }
    return S_OK;
}

STDMETHODIMP CVSTPlugInHost::Reset()
{
    Lock lock(m_lock, false);
    if (!lock)
        return Busy();
    if (!m_plugin)
        return E_UNEXPECTED;
    m_processor.reset();
    return S_OK;
}

// With noneWhenEmpty an empty result is a null array together with S_OK, so the receiver must test
// the pointer and not just the result.
HRESULT CVSTPlugInHost::MakeArray(const std::vector<float>& samples, SAFEARRAY** out, bool noneWhenEmpty)
{
    if (samples.empty() && noneWhenEmpty) {
        *out = nullptr;
        return S_OK;
    }
    SAFEARRAY* psa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(samples.size()));
    if (!psa)
        return E_OUTOFMEMORY;
    if (!samples.empty())
        std::memcpy(psa->pvData, samples.data(), samples.size() * sizeof(float));
    *out = psa;
    return S_OK;
}

STDMETHODIMP CVSTPlugInHost::Transform(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    *ppsaOutput = nullptr;
    // The two audio calls pass true and go on without testing the lock, where the others pass
    // false and may answer Busy.
    Lock lock(m_lock, true);
    HRESULT hr = EnsureReadyLocked();
    if (FAILED(hr))
        return hr;
    const int channels = m_processor.channels();
    com::AudioBlockView view(psaInput);
    if (FAILED(view.Status()))
        return view.Status();
    // Only whole frames are accepted: with 2 channels 7 samples are refused, while 8 make 4
    // frames.
    if (view.Count() % size_t(channels) != 0)
        return E_INVALIDARG;
    // The plug-in's output goes to scratch that stays warm between calls (it only grows),
    // then into the caller's new block in one copy.
    if (m_scratch.size() < view.Count())
        m_scratch.resize(view.Count());
    // Counts samples over all channels, not frames, so it serves directly as the array length and
    // in the copy size below.
    size_t written = 0;
    std::string error;
    if (!m_processor.process(view.Data(), view.Frames(channels), m_scratch.data(), written, error))
        return Fail(E_FAIL, error);
    // Always a block of its own, even an empty one: the latency makes the output shorter.
    SAFEARRAY* out = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(written));
    if (!out)
        return E_OUTOFMEMORY;
    if (written)
        std::memcpy(out->pvData, m_scratch.data(), written * sizeof(float));
    *ppsaOutput = out;
    return S_OK;
}

STDMETHODIMP CVSTPlugInHost::GetEndOfStream(SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    *ppsaOutput = nullptr;
    // Like Transform, this may have to initialise the processor first. If nothing is left, the
    // caller gets S_OK and a null array.
    Lock lock(m_lock, true);
    HRESULT hr = EnsureReadyLocked();
    if (FAILED(hr))
        return hr;
    std::vector<float> tail;
    std::string error;
    if (!m_processor.finish(tail, error))
        return Fail(E_FAIL, error);
    return MakeArray(tail, ppsaOutput, true);
}

STDMETHODIMP CVSTPlugInHost::GetPages(CAUUID* pPages)
{
    if (!pPages)
        return E_POINTER;
    // The count stays 0 until the allocation has succeeded, so a failure leaves a consistent empty
    // list. The caller frees the array with CoTaskMemFree.
    pPages->cElems = 0;
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pPages->pElems)
        return E_OUTOFMEMORY;
    pPages->pElems[0] = CLSID_VSTPlugInPage;
    pPages->cElems = 1;
    return S_OK;
}

STDMETHODIMP CVSTPlugInHost::WriteToStream(IStream* pStream)
{
    if (!pStream)
        return E_POINTER;
    // The state is gathered into memory under the lock and written to the stream after it, so a
    // slow stream does not block processing.
    std::vector<uint8_t> bytes;
    {
        Lock lock(m_lock, false);
        if (!lock)
            return Busy();
        if (!m_plugin)
            return E_UNEXPECTED;
        // The plug-in decides the form: one opaque chunk if it supports that, otherwise its
        // parameter values in index order. ReadFromStream applies the same test and refuses a
        // chunk for a plug-in that keeps parameters.
        if (m_plugin->programChunks()) {
            const std::vector<uint8_t> chunk = m_plugin->chunk(false);
            if (chunk.empty())
                return Fail(E_FAIL, "the plug-in gave no state chunk (or one of an impossible size)");
            if (chunk.size() > vst2::stateMaxPayload)
                return Fail(E_FAIL, "the plug-in's chunk is too large");
            // The location travels with the state, which lets ReadFromStream load the plug-in by
            // itself when none is loaded.
            bytes = vst2::encodeState(m_location, vst2::stateChunk, chunk.data(), chunk.size());
        } else {
            std::vector<float> values;
            for (int32_t i = 0; i < m_plugin->numParameters(); ++i)
                values.push_back(m_plugin->getParameter(i));
            const std::vector<uint8_t> payload = vst2::encodeParameters(values);
            bytes = vst2::encodeState(m_location, vst2::stateParameters, payload.data(), payload.size());
        }
    }
    ULONG written = 0;
    HRESULT hr = pStream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    if (FAILED(hr))
        return hr;
    // A stream may accept fewer bytes without reporting a failure; a truncated state must not pass
    // as saved.
    return written == bytes.size() ? S_OK : STG_E_MEDIUMFULL;
}

// Reads and decodes the whole stream before taking the lock, then checks that the state fits the
// plug-in before applying it.
STDMETHODIMP CVSTPlugInHost::ReadFromStream(IStream* pStream)
{
    if (!pStream)
        return E_POINTER;
    // The payload runs to the stream's end.
    std::vector<uint8_t> bytes;
    uint8_t piece[65536];
    for (;;) {
        ULONG got = 0;
        HRESULT hr = pStream->Read(piece, sizeof piece, &got);
        if (FAILED(hr))
            return hr;
        if (got == 0)
            break;
        // Checked before the piece is added, so an endless stream cannot grow the buffer past the
        // largest valid state.
        if (bytes.size() + got > vst2::stateHeaderBytes + vst2::stateMaxPayload)
            return Fail(E_INVALIDARG, "the state is too large");
        bytes.insert(bytes.end(), piece, piece + got);
        // A short read counts as the end only together with S_FALSE. After a short read with S_OK
        // the loop goes on until a read returns nothing.
        if (got < sizeof piece && hr == S_FALSE)
            break;
    }
    vst2::DecodedState state;
    std::string error;
    if (!vst2::decodeState(bytes.data(), bytes.size(), state, error))
        return Fail(E_INVALIDARG, error);
    {
        Lock lock(m_lock, false);
        if (!lock)
            return Busy();
        // Without a plug-in, the one named by the state is loaded. Otherwise base names are
        // compared: "C:\a\Echo.dll" matches "/b/Echo.dll", while "Shell.dll[1]" and "Shell.dll[2]"
        // differ because the id is part of the name. A state without a location is accepted for
        // whatever is loaded.
        if (!m_plugin) {
            if (state.location.empty())
                return Fail(E_UNEXPECTED, "no plug-in is loaded and the state names none");
            HRESULT hr = LoadLocked(state.location);
            if (FAILED(hr))
                return hr;
        } else if (!state.location.empty() && state.location != m_location &&
                   BaseName(win::Utf16ToUtf8(state.location)) != BaseName(win::Utf16ToUtf8(m_location))) {
            // Another plug-in's state; a moved file of the same name is the same plug-in.
            return Fail(E_INVALIDARG, "the state belongs to another plug-in");
        }
        vst2::Plugin& plugin = *m_plugin;
        if (state.form == vst2::stateChunk) {
            if (!plugin.programChunks())
                return Fail(E_INVALIDARG, "the state holds a chunk, the plug-in keeps parameters");
            if (state.payloadSize == 0)
                return Fail(E_INVALIDARG, "the state's chunk is empty");
            plugin.setChunk(std::vector<uint8_t>(state.payload, state.payload + state.payloadSize), false);
        } else {
            std::vector<float> values;
            if (!vst2::decodeParameters(state.payload, state.payloadSize, values, error))
                return Fail(E_INVALIDARG, error);
            // The count is compared before the first value is set, so a mismatch does not leave
            // the parameters half changed.
            if (values.size() != size_t(plugin.numParameters()))
                return Fail(E_INVALIDARG, "the state holds " + std::to_string(values.size()) +
                                              " parameters, the plug-in has " + std::to_string(plugin.numParameters()));
            for (size_t i = 0; i < values.size(); ++i)
                plugin.setParameter(int32_t(i), values[i]);
        }
    }
    NotifyChanged();
    return S_OK;
}

STDMETHODIMP CVSTPlugInHost::GetMaxSettingsLength(LONG* pnMaxSettingsLength)
{
    if (!pnMaxSettingsLength)
        return E_POINTER;
    // The plug-in's state has no fixed block: it travels as the state stream only.
    *pnMaxSettingsLength = 0;
    return S_OK;
}

// Refused, as is SetParameters, in line with the length of 0 reported by GetMaxSettingsLength.
STDMETHODIMP CVSTPlugInHost::GetParameters(BYTE** ppParameters)
{
    if (!ppParameters)
        return E_POINTER;
    *ppParameters = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CVSTPlugInHost::SetParameters(BYTE*) { return E_NOTIMPL; }

STDMETHODIMP CVSTPlugInHost::GetName(BSTR* pbstrName)
{
    if (!pbstrName)
        return E_POINTER;
    *pbstrName = nullptr;
    Lock lock(m_lock, false);
    if (!lock)
        return Busy();
    if (!m_plugin)
        return E_UNEXPECTED;
    *pbstrName = MakeBstr(EffectNameOf(*m_plugin));
    return S_OK;
}

STDMETHODIMP CVSTPlugInHost::SetSection(LONGLONG nSecBegin, LONGLONG nSecEnd)
{
    Lock lock(m_lock, false);
    if (!lock)
        return Busy();
    // The bounds are stored as given, with no check of their order, and GetSection returns them;
    // Transform does not consult them.
    m_sectionBegin = nSecBegin;
    m_sectionEnd = nSecEnd;
    return S_OK;
}

STDMETHODIMP CVSTPlugInHost::GetSection(LONGLONG* pnSecBegin, LONGLONG* pnSecEnd)
{
    if (!pnSecBegin || !pnSecEnd)
        return E_POINTER;
    Lock lock(m_lock, false);
    if (!lock)
        return Busy();
    *pnSecBegin = m_sectionBegin;
    *pnSecEnd = m_sectionEnd;
    return S_OK;
}

// ---- The page's side ------------------------------------------------------------------------------

std::shared_ptr<vst2::Plugin> CVSTPlugInHost::Plugin() const
{
    // Takes only the pointer mutex, so it does not wait while a block is processed under m_lock.
    // The shared pointer keeps the plug-in alive for its holder even if another one is loaded
    // meanwhile.
    std::lock_guard<std::mutex> lock(m_pluginPointerLock);
    return m_plugin;
}

// An empty string can mean that no plug-in is loaded or that the lock was taken at that moment.
std::u16string CVSTPlugInHost::DisplayName()
{
    Lock lock(m_lock, false);
    if (!lock)
        return std::u16string();
    return m_plugin ? EffectNameOf(*m_plugin) : std::u16string();
}

// An empty function removes the listener. A call already under way works on its own copy, so the
// old listener may still run shortly after this returns.
void CVSTPlugInHost::SetListener(std::function<void(const vst2::HostCall&)> listener)
{
    std::lock_guard<std::mutex> guard(m_listenerLock);
    m_listener = std::move(listener);
}

void CVSTPlugInHost::SetChangeListener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> guard(m_listenerLock);
    m_changeListener = std::move(listener);
}

// The processor is told first, so it already knows of the change when the listener runs. The
// listener is called on a copy outside m_listenerLock and may therefore replace itself.
void CVSTPlugInHost::NotifyChanged()
{
    m_processor.stateChanged();
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> guard(m_listenerLock);
        listener = m_changeListener;
    }
    if (listener)
        listener();
}
