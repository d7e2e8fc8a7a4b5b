/*
 * Turns an audio reader into a .wma or .mp3 file through a media graph that writes a temporary
 * file by name. Initialize builds the graph and creates the file, Start runs it, and the caller's
 * repeated QueryIsTaskRunning calls drain the graph's events and do the finishing work, so an
 * export that nobody polls is never tagged or renamed. m_writer, m_file and m_kind tie the steps
 * together: AimWriter gives the writer the file's name, Finish commits the file, and End or Cancel
 * records the result. One mutex guards this state; the private methods take no lock of their own.
 */
#include "DShowExport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "ClassEntries.h"
#include "FilterStrings.h"
#include "Id3v1Tag.h"
#include "fernlace/Fernlace.h"
#include "shared/Registry.h"
#include "win/strings.h"

namespace engine {
namespace {

constexpr const char16_t* kSettingsKey = u"Software\\Vornwerk\\Common\\EncoderSettings";
constexpr const char16_t* kEncoderName = u"MPEG Layer-3";
// The sampling rates of MPEG layer 3, its low-rate extensions included. BuildMp3Chain compares the
// reader's rate with these exactly and refuses any other, such as 96000; nothing here resamples.
constexpr DWORD kMp3Rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// A null object and a missing interface both give a null pointer, so callers test the result
// instead of an HRESULT. The returned pointer holds its own reference.
template <class I> CComPtr<I> QueryOf(IUnknown* p)
{
    CComPtr<I> out;
    if (p != nullptr)
        p->QueryInterface(::com::IidOf<I>(), reinterpret_cast<void**>(&out));
    return out;
}

// The first pin of `f` in direction `dir`, whether or not it is connected already; null when there
// is none or the pins cannot be listed.
CComPtr<IPin> FirstPin(IBaseFilter* f, PIN_DIRECTION dir)
{
    CComPtr<IEnumPins> e;
    if (f == nullptr || FAILED(f->EnumPins(&e)) || !e)
        return {};
    IPin* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) {
        CComPtr<IPin> pin;
        // Next hands over a reference of its own. Attach takes it without adding another, so a pin
        // that is passed over is released at the end of its turn.
        pin.Attach(p);
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir)
            return pin;
    }
    return {};
}

// The first output pin of `f` that offers a stream configuration.
CComPtr<IAMStreamConfig> OutputConfig(IBaseFilter* f)
{
    CComPtr<IEnumPins> e;
    if (f == nullptr || FAILED(f->EnumPins(&e)) || !e)
        return {};
    IPin* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) {
        CComPtr<IPin> pin;
        pin.Attach(p);
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == PINDIR_OUTPUT)
            if (auto config = QueryOf<IAMStreamConfig>(pin.p))
                return config;
    }
    return {};
}

// The file name of a path (the text after its last separator) and that name's extension.
std::u16string FileName(const std::u16string& path)
{
    // Both separators count: "D:\mix/take.mp3" gives "take.mp3". A path that ends in a separator
    // gives an empty name.
    const std::size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// Looks for the dot in the name only, so a dotted folder as in "a.b/take" is no extension; then
// the answer is false and `ext` is untouched. "take." answers true with an empty extension, which
// Initialize turns down as neither format.
bool Extension(const std::u16string& path, std::u16string& ext)
{
    const std::u16string name = FileName(path);
    const std::size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos)
        return false;
    ext = name.substr(dot + 1);
    return true;
}

// The fallback serves both a key that does not open and, through ReadDword, the value itself. The
// number comes back unchecked, so users of it must cope with any DWORD.
DWORD ReadSetting(const char16_t* name, DWORD fallback)
{
    CRegistry key;
    if (key.Open(HKEY_CURRENT_USER, kSettingsKey, false) != ERROR_SUCCESS)
        return fallback;
    return key.ReadDword(name, fallback);
}

void WriteSetting(const char16_t* name, DWORD value)
{
    CRegistry key;
    if (key.Open(HKEY_CURRENT_USER, kSettingsKey, false) == ERROR_SUCCESS)
        key.WriteDword(name, value);
}

// The release comes first because CoCreateInstance overwrites the raw pointer: an interface still
// held there would lose its reference.
template <class I> HRESULT Create(REFCLSID clsid, CComPtr<I>& out)
{
    out.Release();
    return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, ::com::IidOf<I>(), reinterpret_cast<void**>(&out));
}

} // namespace

DWORD ReadWmaBitRate() { return ReadSetting(u"WMABitrate", 128); }
DWORD ReadMp3BitRate() { return ReadSetting(u"MP3Bitrate", 128); }

// Exact matches only, with no rounding to the nearest profile: a stored 80 or 0 selects the 128
// kbit/s profile just as 128 does.
const GUID& WmaProfileFor(DWORD kbps)
{
    return kbps == 64 ? WMProfile_Audio64 : kbps == 96 ? WMProfile_Audio96 : WMProfile_Audio128;
}

// The system's audio compressor named "MPEG Layer-3" (the name compared exactly).
HRESULT FindMp3Encoder(CComPtr<IBaseFilter>& encoder)
{
    encoder.Release();
    CComPtr<ICreateDevEnum> devices;
    HRESULT hr = Create(CLSID_SystemDeviceEnum, devices);
    if (FAILED(hr))
        return hr;
    CComPtr<IEnumMoniker> monikers;
    hr = devices->CreateClassEnumerator(CLSID_AudioCompressorCategory, &monikers, 0);
    if (FAILED(hr))
        return hr;
    // An empty category is a success code, S_FALSE, with no enumerator, so the FAILED test above
    // does not catch it.
    if (hr != S_OK || !monikers)
        return E_FAIL;
    IMoniker* m = nullptr;
    while (monikers->Next(1, &m, nullptr) == S_OK) {
        CComPtr<IMoniker> moniker;
        moniker.Attach(m);
        CComPtr<IPropertyBag> bag;
        hr = moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag));
        if (FAILED(hr))
            return hr;
        VARIANT name;
        VariantInit(&name);
        hr = bag->Read(u"FriendlyName", &name, nullptr);
        // The type and the pointer are tested before the text is touched, and the length comes
        // from the BSTR itself. A device whose name cannot be read is no match, and the search
        // goes on.
        const bool match = SUCCEEDED(hr) && name.vt == VT_BSTR && name.bstrVal != nullptr &&
                           std::u16string(name.bstrVal, SysStringLen(name.bstrVal)) == kEncoderName;
        // Clearing frees the string, so the comparison is finished and kept in `match` before
        // this.
        VariantClear(&name);
        if (match)
            return moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&encoder));
    }
    return E_FAIL;
}

CDShowExport::~CDShowExport()
{
    // A graph left running would go on reading a released reader into a removed file.
    ReleaseGraph();
    m_file.Abort();
}

HRESULT CDShowExport::FinalConstruct()
{
    // The settings key exists from the filter's creation on, as the dialogs expect.
    CRegistry key;
    key.Open(HKEY_CURRENT_USER, kSettingsKey, false);
    return S_OK;
}

void CDShowExport::ReleaseGraph()
{
    if (m_graph)
        if (auto control = QueryOf<IMediaControl>(m_graph.p))
            control->Stop();
    m_writer.Release();
    m_source.Release();
    m_graph.Release();
    m_running = false;
}

STDMETHODIMP CDShowExport::QuerySupportsExtension(BSTR bstrExtension, VARIANT_BOOL* pbSupported)
{
    if (pbSupported == nullptr)
        return E_POINTER;
    *pbSupported =
        SameExtension(bstrExtension, u"wma") || SameExtension(bstrExtension, u"mp3") ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP CDShowExport::GetFilterStrings(BSTR* pbstrFilterString, BSTR* pbstrExtensions)
{
    return ReturnFilterStrings(pbstrFilterString, pbstrExtensions, 105, u"*.wma;*.mp3");
}

STDMETHODIMP CDShowExport::QueryHasSettingsDlg(BSTR, VARIANT_BOOL* pbHasSettings)
{
    return ReturnFlag(pbHasSettings, true);
}

STDMETHODIMP CDShowExport::GetMerit(SHORT* pnMerit) { return ReturnMerit(pnMerit, 100); }

STDMETHODIMP CDShowExport::QueryIsLossy(VARIANT_BOOL* pbLossy) { return ReturnFlag(pbLossy, true); }

// A .wma takes these texts in Start and an .mp3 in Finish. For both formats to get them, they must
// be set before Start.
STDMETHODIMP CDShowExport::SetMetaData(BSTR t, BSTR a, BSTR al, BSTR y, BSTR g)
{
    return StoreMetaData(m_lock, m_meta, t, a, al, y, g);
}

STDMETHODIMP CDShowExport::GetName(BSTR* pbstrName)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return ReturnTaskName(pbstrName, 106, FileName(m_path));
}

// The dialog starts from the stored rate, and only S_OK stores the new one; another success code
// leaves the setting alone. An extension of neither format shows nothing and answers S_OK. A graph
// that is already built keeps its rate, since the settings are read while Initialize builds the
// chain.
STDMETHODIMP CDShowExport::ShowSettingsDlg(BSTR bstrExtension, ULONG nHwndParent)
{
    if (SameExtension(bstrExtension, u"wma")) {
        WmaSettings s{ReadWmaBitRate()};
        const HRESULT hr = ShowSettings(nHwndParent, s);
        if (FAILED(hr))
            return hr;
        if (hr == S_OK)
            WriteSetting(u"WMABitrate", s.kbps);
    } else if (SameExtension(bstrExtension, u"mp3")) {
        // The list ends at the highest rate the encoder's output offers.
        CComPtr<IBaseFilter> encoder;
        // Stays 0 when no encoder is found or it lists no usable format; the dialog is shown all
        // the same.
        int highest = 0;
        if (SUCCEEDED(FindMp3Encoder(encoder)))
            if (auto config = OutputConfig(encoder.p)) {
                int count = 0, size = 0;
                if (SUCCEEDED(config->GetNumberOfCapabilities(&count, &size)) &&
                    size >= static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS)))
                    for (int i = 0; i < count; ++i) {
                        AM_MEDIA_TYPE* mt = nullptr;
                        AUDIO_STREAM_CONFIG_CAPS caps{};
                        if (config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)) != S_OK || mt == nullptr)
                            continue;
                        // The format block may be read as WAVEFORMATEX only when its type says so
                        // and it is at least that long.
                        if (mt->formattype == FORMAT_WaveFormatEx && mt->cbFormat >= sizeof(WAVEFORMATEX)) {
                            const auto* w = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
                            // Bytes per second to kbit/s: 40000 * 8 / 1000 = 320.
                            highest = std::max(highest, static_cast<int>(w->nAvgBytesPerSec * 8 / 1000));
                        }
                        // Frees the format block that `w` points into, so it comes after the last
                        // use of `w`.
                        DeleteMediaType(mt);
                    }
            }
        MpegSettings s{ReadMp3BitRate(), highest};
        const HRESULT hr = ShowSettings(nHwndParent, s);
        if (FAILED(hr))
            return hr;
        if (hr == S_OK)
            WriteSetting(u"MP3Bitrate", s.kbps);
    }
    return S_OK;
}

// Joins the first output pin of `up` to the first input pin of `down`; both filters must be in the
// graph already. A direct connection takes the two pins as they are, while Connect may put
// converting filters between them. The MP3 chain asks for the first, the WMA chain for the second.
HRESULT CDShowExport::ConnectFilters(IBaseFilter* up, IBaseFilter* down, bool direct)
{
    CComPtr<IPin> out = FirstPin(up, PINDIR_OUTPUT), in = FirstPin(down, PINDIR_INPUT);
    if (!out || !in)
        return E_FAIL;
    return direct ? m_graph->ConnectDirect(out, in, nullptr) : m_graph->Connect(out, in);
}

HRESULT CDShowExport::BuildWmaChain(IBaseFilter* source)
{
    CComPtr<IBaseFilter> writer;
    HRESULT hr = Create(CLSID_WMAsfWriter, writer);
    if (FAILED(hr))
        return hr;
    if (!QueryOf<IFileSinkFilter>(writer.p))
        return E_FAIL;
    // AimWriter works through m_writer, so the member is set before the call.
    m_writer = writer;
    hr = AimWriter();
    if (SUCCEEDED(hr))
        hr = m_graph->AddFilter(writer, nullptr);
    if (SUCCEEDED(hr))
        hr = ConnectFilters(source, writer, false);
    if (FAILED(hr))
        return hr;
    auto config = QueryOf<IConfigAsfWriter>(writer.p);
    if (!config)
        return E_FAIL;
    // The bit rate is read here, once for each Initialize, so a change made in the dialog later
    // counts from the next one.
    return config->ConfigureFilterUsingProfileGuid(WmaProfileFor(ReadWmaBitRate()));
}

HRESULT CDShowExport::BuildMp3Chain(IBaseFilter* source)
{
    LONG rate = 0;
    SHORT channels = 0;
    HRESULT hr = m_reader->GetFormat(&rate, &channels);
    if (FAILED(hr))
        return hr;
    bool accepted = false;
    for (DWORD r : kMp3Rates)
        accepted = accepted || static_cast<LONG>(r) == rate;
    // The rate is judged before any filter is created or connected, so the user gets a message
    // about it instead of a bare connection error.
    if (!accepted) {
        ShowEngineMessage(113, 112, kAskOk);
        return E_FAIL;
    }
    CComPtr<IBaseFilter> render;
    hr = Create(CLSID_FileRenderFilter, render);
    if (FAILED(hr))
        return hr;
    if (!QueryOf<IFileRenderer>(render.p))
        return E_NOINTERFACE;
    m_writer = render;
    hr = AimWriter();
    if (FAILED(hr))
        return hr;
    CComPtr<IBaseFilter> encoder;
    hr = FindMp3Encoder(encoder);
    if (FAILED(hr))
        return hr;
    // Source to encoder to file renderer. The two filters join the graph before their pins are
    // connected, and the first failure skips the rest. It is a lambda because a refused format
    // makes the chain be built a second time.
    auto connect = [&] {
        HRESULT r = m_graph->AddFilter(render, nullptr);
        if (SUCCEEDED(r))
            r = m_graph->AddFilter(encoder, nullptr);
        if (SUCCEEDED(r))
            r = ConnectFilters(source, encoder, true);
        if (SUCCEEDED(r))
            r = ConnectFilters(encoder, render, true);
        return r;
    };
    hr = connect();
    if (FAILED(hr))
        return hr;
    auto config = OutputConfig(encoder.p);
    AM_MEDIA_TYPE* mt = nullptr;
    // An encoder whose format cannot be asked for is no failure: the chain is connected already
    // and runs with the format it has.
    if (!config || FAILED(config->GetFormat(&mt)) || mt == nullptr)
        return S_OK;
    if (mt->formattype == FORMAT_WaveFormatEx && mt->cbFormat >= sizeof(WAVEFORMATEX)) {
        // A stored rate past 32 bits of bytes per second is no rate the encoder takes.
        const std::uint64_t bytes = static_cast<std::uint64_t>(ReadMp3BitRate()) * 1000 / 8;
        // 128 kbit/s becomes 128 * 1000 / 8 = 16000 bytes per second. The product is formed in 64
        // bits, so the largest stored DWORD does not wrap round into a small, plausible rate.
        reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat)->nAvgBytesPerSec =
            bytes > 0xFFFFFFFFu ? 0 : static_cast<DWORD>(bytes);
    }
    hr = config->SetFormat(mt);
    DeleteMediaType(mt);
    if (SUCCEEDED(hr))
        return S_OK;
    // Refused: the chain is built again and runs with the encoder's own format.
    m_graph->RemoveFilter(render);
    // Removing a filter also breaks its pin connections, so connect() starts afresh; the source
    // filter stays in the graph throughout. The renderer is the same object as before and is not
    // given its file name again.
    m_graph->RemoveFilter(encoder);
    return connect();
}

// The interface the writer offers decides the call: IFileSinkFilter for the Windows Media writer,
// IFileRenderer for the file render filter. m_file must have been opened, as its temporary path is
// what gets passed on. Start calls this again whenever it has opened a new file.
HRESULT CDShowExport::AimWriter()
{
    const std::u16string temp = win::Utf8ToUtf16(m_file.TemporaryPath());
    if (auto sink = QueryOf<IFileSinkFilter>(m_writer.p))
        return sink->SetFileName(temp.c_str(), nullptr);
    if (auto renderer = QueryOf<IFileRenderer>(m_writer.p)) {
        CComBSTR name;
        // Attach makes `name` the owner, so the string is freed on each way out; a null here means
        // the allocation failed.
        name.Attach(AllocBstr(temp));
        if (!name)
            return E_OUTOFMEMORY;
        return renderer->SetOutputFileName(name);
    }
    return E_FAIL;
}

STDMETHODIMP CDShowExport::Initialize(BSTR bstrFileName, IAudioReader* pReader)
{
    std::lock_guard<std::mutex> lock(m_lock);
    ReleaseGraph();
    m_file.Abort();
    m_stopped = false;
    m_result = S_OK;
    m_kind = Kind::None;
    CComPtr<IGraphBuilder> graph;
    HRESULT hr = Create(CLSID_FilterGraph, graph);
    if (FAILED(hr))
        return hr;
    // A null reader keeps the one from an earlier Initialize. Only when there has never been one
    // does the call fail, a few lines down.
    if (pReader != nullptr)
        m_reader = pReader;
    m_path.assign(bstrFileName != nullptr ? bstrFileName : u"", SysStringLen(bstrFileName));
    auto mediaFilter = QueryOf<IMediaFilter>(graph.p);
    if (!mediaFilter)
        return E_FAIL;
    if (!m_reader)
        return E_FAIL;
    LONG rate = 0;
    SHORT channels = 0;
    hr = ExportableFormat(m_reader, rate, channels);
    if (FAILED(hr))
        return hr;
    // Up to here a failure just drops the local graph. From here on the member holds it, so each
    // failing path has to call ReleaseGraph, or Start would find a half-built graph.
    m_graph = graph;

    CComPtr<IBaseFilter> source;
    hr = Create(CLSID_QuillonSourceFilter, source);
    // Each step runs only if the one before it succeeded, and all failures meet in the one cleanup
    // below. The sample count is fetched early because SetRange, the rewind in Start and
    // GetProgress all use m_total.
    if (SUCCEEDED(hr))
        hr = m_reader->GetSampleCount(&m_total);
    if (SUCCEEDED(hr)) {
        m_source = QueryOf<IQuillonSource>(source.p);
        hr = m_source ? S_OK : E_NOINTERFACE;
    }
    if (SUCCEEDED(hr))
        hr = m_source->SetAudioReader(m_reader);
    if (SUCCEEDED(hr))
        hr = m_source->SetRange(0, m_total);
    if (SUCCEEDED(hr))
        hr = m_graph->AddFilter(source, nullptr);
    if (FAILED(hr)) {
        ReleaseGraph();
        return hr;
    }

    std::u16string ext;
    // The format is settled before the file is opened, so an unknown extension leaves no temporary
    // file behind.
    if (!Extension(m_path, ext)) {
        ReleaseGraph();
        return E_FAIL;
    }
    if (win::CompareNoCase(ext, u"mp3") == 0)
        m_kind = Kind::Mp3;
    else if (win::CompareNoCase(ext, u"wma") == 0)
        m_kind = Kind::Wma;
    else {
        ReleaseGraph();
        return E_FAIL;
    }
    // The writers write a file beside the target, by name; it replaces the target only at
    // the end of a complete stream.
    if (!m_file.Open(win::Utf16ToUtf8(m_path), true)) {
        hr = ExportFileError();
        ReleaseGraph();
        return hr;
    }
    // The graph's writer opens the file itself, by name, so the descriptor is not needed. m_file
    // still looks after the file until Commit or Abort.
    m_file.CloseDescriptor();
    hr = m_kind == Kind::Mp3 ? BuildMp3Chain(source) : BuildWmaChain(source);
    // Without a reference clock the graph does not pace itself to playing time and runs as fast as
    // it can encode.
    if (SUCCEEDED(hr))
        hr = mediaFilter->SetSyncSource(nullptr);
    // The graph is released first, so its writer has let go of the temporary file before Abort
    // removes it.
    if (FAILED(hr)) {
        ReleaseGraph();
        m_file.Abort();
        return hr;
    }
    return S_OK;
}

STDMETHODIMP CDShowExport::Start()
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto control = QueryOf<IMediaControl>(m_graph.p);
    if (!control || !m_source)
        return E_FAIL;
    if (m_running)
        return E_UNEXPECTED;
    // A second run writes a new temporary file.
    if (!m_file.IsOpen()) {
        if (!m_file.Open(win::Utf16ToUtf8(m_path), true))
            return ExportFileError();
        m_file.CloseDescriptor();
        // The writer still has the name of the former temporary file and must be given the new one
        // before the graph runs.
        HRESULT hr = AimWriter();
        if (FAILED(hr)) {
            m_file.Abort();
            return hr;
        }
    }
    if (m_kind == Kind::Wma) {
        const HRESULT hr = SetWmaTags();
        if (FAILED(hr)) {
            m_file.Abort();
            return hr;
        }
    }
    // Rewinds the source, so a second run exports from sample 0 again and not from where the last
    // one stopped.
    m_source->SetRange(0, m_total);
    m_source->SetPosition(0);
    m_stopped = false;
    m_result = S_OK;
    // Run may answer S_FALSE while filters are still changing state. That is a success: the task
    // counts as running, and the code goes back to the caller as it is.
    const HRESULT hr = control->Run();
    if (FAILED(hr)) {
        // A failed Run can leave some filters started, so the graph is stopped before the file
        // goes.
        control->Stop();
        m_file.Abort();
        return hr;
    }
    m_running = true;
    return hr;
}

// The graph is stopped before the file is removed, so the writer is no longer using it. After a
// success the file has been committed and is left alone. Setting m_stopped makes later polls
// repeat `result` without asking the graph.
void CDShowExport::End(HRESULT result)
{
    if (auto control = QueryOf<IMediaControl>(m_graph.p))
        control->Stop();
    if (FAILED(result))
        m_file.Abort();
    m_result = result;
    m_stopped = true;
    m_running = false;
}

STDMETHODIMP CDShowExport::Cancel()
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto control = QueryOf<IMediaControl>(m_graph.p);
    if (!control)
        return E_FAIL;
    const HRESULT hr = control->Stop();
    // A cancel is a refusal to save: the file so far goes, the target stays.
    m_file.Abort();
    // A task that already ended keeps its result: after a finished export m_running is false and
    // m_stopped true, so later polls still say S_OK. A cancel during the run, or before any Start,
    // records E_ABORT. The abort shows only in the polls; this call returns what Stop answered.
    if (m_running || !m_stopped)
        m_result = E_ABORT;
    m_stopped = true;
    m_running = false;
    return hr;
}

HRESULT CDShowExport::SetWmaTags()
{
    auto header = QueryOf<IWMHeaderInfo>(m_writer.p);
    if (!header)
        return E_NOINTERFACE;
    const std::pair<const char16_t*, const std::string*> fields[] = {{g_wszWMTitle, &m_meta.title},
                                                                     {g_wszWMAuthor, &m_meta.artist},
                                                                     {g_wszWMAlbumTitle, &m_meta.album},
                                                                     {g_wszWMGenre, &m_meta.genre},
                                                                     {g_wszWMYear, &m_meta.year}};
    for (const auto& [name, text] : fields) {
        const std::u16string value = win::Utf8ToUtf16(*text);
        // The attribute's size is in bytes and includes the terminating zero: "abc" takes (3 + 1)
        // * 2 = 8. The size has to fit a WORD, so the longest text is 32766 UTF-16 units, or 65534
        // bytes.
        const std::size_t bytes = (value.size() + 1) * sizeof(char16_t);
        if (bytes > 0xFFFF)
            return E_INVALIDARG; // more than a header attribute holds
        // Stream number 0 addresses the file as a whole, not one of its streams.
        const HRESULT hr = header->SetAttribute(0, name, WMT_TYPE_STRING, reinterpret_cast<const BYTE*>(value.c_str()),
                                                static_cast<WORD>(bytes));
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// An ID3v1 tag is the last 128 bytes of the file, so this must run after the renderer has closed
// its stream; anything written later would push the tag out of place.
HRESULT CDShowExport::WriteId3v1Tag()
{
    std::uint8_t tag[128];
    BuildId3v1Tag(m_meta.title, m_meta.artist, m_meta.album, m_meta.year, m_meta.genre, tag);
    // Without O_CREAT a vanished file is an error, where creating one would leave an .mp3 made of
    // nothing but a tag. O_NOFOLLOW refuses a symbolic link in the file's place.
    const int fd = ::open(m_file.TemporaryPath().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return HRESULT_FROM_WIN32(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    std::size_t done = 0;
    HRESULT hr = S_OK;
    // A write may take only part of the tag: after 100 bytes the next turn offers the remaining
    // 28. An interrupted write is tried again, and one that takes nothing counts as a full disk.
    while (done < sizeof tag) {
        const ssize_t n = ::write(fd, tag + done, sizeof tag - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            hr = WriteFailure(n < 0 ? errno : ENOSPC);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Closing can bring up a write error that was held back until now. An earlier error takes
    // precedence.
    if (::close(fd) != 0 && SUCCEEDED(hr))
        hr = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    return hr;
}

// The order matters: stop, read the events, tag, commit. Each step runs only if no failure came
// before it, so the target is replaced last. On a failure the temporary file is still there, and
// End removes it.
HRESULT CDShowExport::Finish()
{
    // Stopping lets the file render filter close its stream; an error it meets there comes
    // as an event.
    if (auto control = QueryOf<IMediaControl>(m_graph.p))
        control->Stop();
    HRESULT hr = S_OK;
    if (auto events = QueryOf<IMediaEvent>(m_graph.p)) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            // The first parameter carries the failure code; one that is no failure, such as 0,
            // becomes E_FAIL so that an abort never passes for success. The first abort is the one
            // reported.
            if ((code == EC_ERRORABORT || code == EC_USERABORT) && SUCCEEDED(hr))
                hr = FAILED(static_cast<HRESULT>(p1)) ? static_cast<HRESULT>(p1) : E_FAIL;
            events->FreeEventParams(code, p1, p2);
        }
    }
    if (SUCCEEDED(hr) && m_kind == Kind::Mp3)
        hr = WriteId3v1Tag();
    if (SUCCEEDED(hr) && !m_file.Commit())
        hr = ExportFileError();
    return hr;
}

STDMETHODIMP CDShowExport::QueryIsTaskRunning(VARIANT_BOOL* pbRunning)
{
    if (pbRunning == nullptr)
        return E_POINTER;
    *pbRunning = VARIANT_FALSE;
    std::lock_guard<std::mutex> lock(m_lock);
    // The result kept by End or Cancel answers each later poll, so a failure is not lost when the
    // caller asks again.
    if (m_stopped) {
        *pbRunning = VARIANT_FALSE;
        return m_result;
    }
    auto control = QueryOf<IMediaControl>(m_graph.p);
    auto events = QueryOf<IMediaEvent>(m_graph.p);
    if (!m_source || !control || !events)
        return E_FAIL;
    // Initialized but not started: not running, and no error.
    if (!m_running) {
        *pbRunning = VARIANT_FALSE;
        return S_OK;
    }
    // The graph's own account of its end: every renderer complete, or an error that stopped
    // a filter (the source's position alone says nothing of what the encoder still holds).
    bool complete = false;
    HRESULT failure = S_OK;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // The zero timeout never waits; the loop takes what is queued and ends. The parameters are
    // read before FreeEventParams, which may free what they refer to.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        if (code == EC_COMPLETE)
            complete = true;
        else if ((code == EC_ERRORABORT || code == EC_USERABORT) && SUCCEEDED(failure))
            failure = FAILED(static_cast<HRESULT>(p1)) ? static_cast<HRESULT>(p1) : E_FAIL;
        events->FreeEventParams(code, p1, p2);
    }
    // A failure outranks a completion read in the same poll, so a stream that broke off is not
    // committed.
    if (FAILED(failure)) {
        End(failure);
    } else if (complete) {
        // The tag and the rename happen inside this poll with the lock held, so other calls wait
        // until they are done.
        const HRESULT hr = Finish();
        End(hr);
    } else {
        *pbRunning = VARIANT_TRUE;
        return S_OK;
    }
    *pbRunning = VARIANT_FALSE;
    return m_result;
}

// The source's position over the total, both in samples: 441000 of 882000 gives 0.5. It can reach
// 1 while the encoder still holds data, so only QueryIsTaskRunning tells the end. An empty source
// fails here, which also avoids a division by zero.
STDMETHODIMP CDShowExport::GetProgress(FLOAT* pfProgress)
{
    if (pfProgress == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_source || m_total <= 0)
        return E_FAIL;
    LONGLONG position = 0;
    const HRESULT hr = m_source->GetPosition(&position);
    if (FAILED(hr))
        return hr;
    const double p = static_cast<double>(position) / static_cast<double>(m_total);
    *pfProgress = static_cast<float>(p < 0.0 ? 0.0 : p > 1.0 ? 1.0 : p);
    return S_OK;
}

} // namespace engine

ENGINE_OBJECT_ENTRY(DShowExport, CLSID_CDShowExport, &com::atl::CreateInstance<engine::CDShowExport>);
