/*
 * Imports the audio of a media file by letting a Media Foundation source reader decode it to PCM,
 * which is converted to float blocks and passed to an audio writer. Initialize opens the file,
 * negotiates the PCM type and records rate, channels, width and estimated length; Start then hands
 * Work to the task, which pulls samples until the stream ends, fails or is cancelled. The mutex
 * covers Initialize and Start, and once the task has started Initialize is refused, so Work has
 * the reader to itself. Progress is shared through the task's done and total counts, both in
 * frames.
 */
#include "ClassEntries.h"
#include "FilterStrings.h"
#include "MediaFoundation.h"
#include "com/runtime.h"
#include "engine/Converters.h"
#include "engine/Results.h"
#include "win/module.h"
#include "win/strings.h"

namespace engine {
namespace {

// Folds ASCII letters only, which is enough for the extensions compared here.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Only `s` is folded, so `suffix` must be given in lower case.
bool EndsWithNoCase(const std::u16string& s, const char16_t* suffix)
{
    const std::u16string e(suffix);
    // Without this check the index below would wrap around for a name shorter than the suffix.
    if (s.size() < e.size())
        return false;
    for (std::size_t i = 0; i < e.size(); ++i)
        if (Lower(s[s.size() - e.size() + i]) != e[i])
            return false;
    return true;
}

} // namespace

// A non-null result means one MFStartup succeeded and the caller owes one MFShutdown; on null
// nothing is owed.
const mf::Api* StartMediaFoundation()
{
    // The probe: the library must load by its name; its entry points are bound afterwards.
    HMODULE probe = LoadLibraryW(mf::kLibraryName);
    if (probe == nullptr)
        return nullptr;
    FreeLibrary(probe);
    const mf::Api* api = mf::Bind();
    if (api == nullptr || FAILED(api->MFStartup(MF_VERSION, MFSTARTUP_FULL)))
        return nullptr;
    return api;
}

// Succeeds even without the layer, so the object can still be created; the null m_api then makes
// QueryCanLoad and Initialize fail.
HRESULT CMFImport::FinalConstruct()
{
    m_api = StartMediaFoundation();
    return S_OK;
}

// The Media Foundation objects are released before MFShutdown, since they must not outlive the
// platform. The shutdown balances the start-up made in FinalConstruct.
CMFImport::~CMFImport()
{
    m_task.Cancel();
    if (m_format != nullptr)
        CoTaskMemFree(m_format);
    m_outputType.Release();
    m_reader.Release();
    if (m_api != nullptr)
        m_api->MFShutdown();
}

// Judges by the end of the name alone; the file is not opened.
STDMETHODIMP CMFImport::QueryCanLoad(BSTR bstrFileName)
{
    if (m_api == nullptr)
        return E_FAIL;
    const std::u16string name(bstrFileName != nullptr ? bstrFileName : u"", SysStringLen(bstrFileName));
    for (const char16_t* ext : {u"mp3", u"mov", u"3gp", u"m4a", u"mp4", u"aac", u"adts"})
        if (EndsWithNoCase(name, ext))
            return S_OK;
    return E_FAIL;
}

// Asks for PCM with no rate, channel count or width, then reads back the complete type the reader
// settled on into m_outputType. Initialize takes the actual format from there.
HRESULT CMFImport::SetPcmOutputType()
{
    CComPtr<IMFMediaType> type;
    HRESULT hr = m_api->MFCreateMediaType(&type);
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    if (SUCCEEDED(hr))
        hr = m_reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, nullptr, type);
    if (SUCCEEDED(hr))
        hr = m_reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, &m_outputType);
    if (SUCCEEDED(hr))
        hr = m_reader->SetStreamSelection(MF_SOURCE_READER_FIRST_AUDIO_STREAM, TRUE);
    return hr;
}

STDMETHODIMP CMFImport::Initialize(BSTR bstrFileName, IAudioWriter* pWriter)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_started)
        return E_UNEXPECTED; // the reader belongs to the task now
    m_writer = pWriter;
    m_path.assign(bstrFileName != nullptr ? bstrFileName : u"", SysStringLen(bstrFileName));
    if (m_api == nullptr) {
        ShowEngineMessage(138, 316, kAskOk | kAskInformation);
        return E_FAIL;
    }
    // A second Initialize starts over on the new file.
    m_reader.Release();
    m_outputType.Release();
    // The structure was allocated by Media Foundation with the COM task allocator, so it is freed
    // the same way.
    if (m_format != nullptr) {
        CoTaskMemFree(m_format);
        m_format = nullptr;
    }
    // Cleared before the new file is opened, so a failure below does not leave the previous file's
    // rate, channels or length showing.
    m_rate = 0;
    m_channels = 0;
    m_task.total = 0;
    HRESULT hr = m_api->MFCreateSourceReaderFromURL(m_path.c_str(), nullptr, &m_reader);
    if (FAILED(hr))
        return hr;
    PROPVARIANT duration;
    PropVariantInit(&duration);
    hr = m_reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &duration);
    if (FAILED(hr))
        return hr;
    LONGLONG hundredNs = 0;
    m_api->PropVariantToInt64(duration, &hundredNs);
    PropVariantClear(&duration);
    const HRESULT typed = SetPcmOutputType();
    // What counts is whether an output type was obtained: a failure in the stream selection alone,
    // the last step, does not refuse the file.
    if (!m_outputType)
        return FAILED(typed) ? typed : MF_E_INVALIDMEDIATYPE;
    hr = m_api->MFCreateWaveFormatExFromMFMediaType(m_outputType, &m_format, nullptr, 0);
    if (FAILED(hr))
        return hr;
    // Only the widths the converters read, at a real rate and channel count.
    const WORD bits = m_format->wBitsPerSample;
    // The upper limits keep the casts to LONG and SHORT below from turning negative.
    if (m_format->nSamplesPerSec == 0 || m_format->nSamplesPerSec > 0x7FFFFFFF || m_format->nChannels == 0 ||
        m_format->nChannels > 0x7FFF || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return MF_E_INVALIDMEDIATYPE;
    m_bits = static_cast<SHORT>(bits);
    m_rate = static_cast<LONG>(m_format->nSamplesPerSec);
    m_channels = static_cast<SHORT>(m_format->nChannels);
    // Duration comes in units of 100 ns: 25,000,000 is 2.5 s, which at 44,100 Hz gives 110,250
    // frames. A duration that could not be converted leaves 0.
    m_task.total = static_cast<LONGLONG>(static_cast<double>(hundredNs) / 10000000.0 * m_rate);
    return S_OK;
}

STDMETHODIMP CMFImport::Start()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_reader || m_format == nullptr)
        return E_FAIL;
    return StartImportOnce(m_task, m_started, [this] { return Work(); });
}

// Runs as the task's body and returns its result. Once the device is open, every way out of the
// loop leads to the CloseDevice at the end.
HRESULT CMFImport::Work()
{
    HRESULT hr = S_OK;
    if (m_writer) {
        hr = m_writer->SetFormat(m_rate, m_channels);
        if (SUCCEEDED(hr))
            hr = m_writer->OpenDevice();
        if (FAILED(hr))
            return hr;
    }
    const std::size_t sampleBytes = static_cast<std::size_t>(m_bits / 8);
    const std::size_t channels = static_cast<std::size_t>(m_channels);
    com::AudioBlock block;
    bool damaged = false;
    while (SUCCEEDED(hr)) {
        DWORD flags = 0;
        CComPtr<IMFSample> sample;
        hr = m_reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &flags, nullptr, &sample);
        // Running out of memory is excluded here, so it stays a plain failure instead of passing
        // for a damaged file.
        if (hr != E_OUTOFMEMORY && (flags & MF_SOURCE_READERF_ERROR)) {
            // A packet that does not decode, or a file that ends inside its audio: the reader
            // stops there, and what it delivered before is kept.
            damaged = true;
            hr = S_OK;
            break;
        }
        if (FAILED(hr))
            break;
        // A successful read may bring no sample, only flags, so the checks below still run.
        if (sample) {
            CComPtr<IMFMediaBuffer> buffer;
            hr = sample->ConvertToContiguousBuffer(&buffer);
            BYTE* data = nullptr;
            DWORD length = 0;
            if (SUCCEEDED(hr))
                hr = buffer->Lock(&data, nullptr, &length);
            if (FAILED(hr))
                break;
            // Whole frames only.
            const std::size_t count = length / sampleBytes / channels * channels;
            if (count > 0) {
                SAFEARRAY* psa = block.Array(count);
                if (psa == nullptr) {
                    hr = E_OUTOFMEMORY;
                } else {
                    ConvertPcmToFloat(m_bits, data, count, block.Data());
                    if (m_writer)
                        hr = m_writer->WriteAudio(psa);
                    // Counts frames, not samples, to match the unit of total.
                    m_task.done += static_cast<LONGLONG>(count / channels);
                }
            }
            // Reached after a failed write too, which is why that result is tested only
            // afterwards: leaving earlier would skip the unlock.
            buffer->Unlock();
        }
        if (FAILED(hr))
            break;
        if (m_task.StopRequested()) {
            hr = E_ABORT;
            break;
        }
        // A new rate or channel count cannot continue this stream.
        if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) {
            hr = MF_E_INVALIDMEDIATYPE;
            break;
        }
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM)
            break;
    }
    // The result of a damaged file depends on how many frames were delivered before the damage.
    if (SUCCEEDED(hr) && damaged)
        hr = DamagedImportResult(m_task.done.load());
    if (m_writer) {
        // Closed after a failure or cancel as well, but a close error is reported only when
        // nothing failed earlier.
        const HRESULT closed = m_writer->CloseDevice();
        if (SUCCEEDED(hr) && FAILED(closed))
            hr = closed;
    }
    return hr;
}

STDMETHODIMP CMFImport::GetFilterStrings(BSTR* pbstrFilterString, BSTR* pbstrExtensions)
{
    // Without the layer no strings are offered, and S_FALSE says so without being an error.
    if (m_api == nullptr)
        return S_FALSE;
    // These patterns and the extensions tested in QueryCanLoad name the same seven types and
    // should change together.
    return ReturnFilterStrings(pbstrFilterString, pbstrExtensions, 317, u"*.mp3;*.mov;*.3gp;*.m4a;*.mp4;*.aac;*.adts");
}

STDMETHODIMP CMFImport::GetSourceSampleCount(LONGLONG* pnSampleCount)
{
    // Zero until Initialize has accepted a file; the figure is derived from the duration, not
    // counted.
    return ReturnValue(pnSampleCount, m_task.total.load());
}

STDMETHODIMP CMFImport::GetMerit(SHORT* pnMerit) { return ReturnMerit(pnMerit, 110); }

STDMETHODIMP CMFImport::GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels)
{
    return ReturnFormat(pnSamplesPerSec, pnChannels, m_rate, m_channels);
}

// Reports 16 until Initialize has accepted a file.
STDMETHODIMP CMFImport::GetBitsPerSample(SHORT* pnBitsPerSample) { return ReturnValue(pnBitsPerSample, m_bits); }

STDMETHODIMP CMFImport::GetName(BSTR* pbstrName) { return ReturnTaskName(pbstrName, 101, m_path); }

} // namespace engine

ENGINE_OBJECT_ENTRY(MFImport, CLSID_CMFImport, &com::atl::CreateInstance<engine::CMFImport>);
