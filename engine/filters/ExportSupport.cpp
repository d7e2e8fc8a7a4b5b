/*
 * Shared steps of the engine's import and export filters: copying anchors into plain marker
 * records, answering COM out-parameters, and driving a task's audio through a reader or writer
 * block by block. An export runs TakeExportSource, which sets the task's total, then StartExport,
 * whose work can call ReadExportAudio and end in CommitExport; CancelExport ends it from outside.
 * An import goes through StartImportOnce, with ImportStoredFrames as work for frames stored whole.
 * Both block loops take their sizes from NextBlock and share the task's done and total counters.
 * Failures travel as HRESULTs, and the first one is kept over a later close failure.
 */
#include "ExportSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "ChunkReaders.h"
#include "FilterStrings.h"
#include "com/audio_block.h"
#include "engine/Converters.h"
#include "engine/Results.h"
#include "win/strings.h"

namespace engine {

// A null anchor is refused before the list changes, while a null handle only means that the caller
// does not want the handle back.
HRESULT CExportAnchors::Add(IBaseAnchor* anchor, ULONGLONG* handle)
{
    if (anchor == nullptr)
        return E_POINTER;
    const std::uint64_t h = m_list.Add(CComPtr<IBaseAnchor>(anchor));
    if (handle != nullptr)
        *handle = h;
    return S_OK;
}

HRESULT CExportAnchors::Remove(ULONGLONG handle) { return m_list.Remove(handle); }

HRESULT CExportAnchors::RemoveAll()
{
    m_list.Clear();
    return S_OK;
}

std::vector<ExportMarker> CExportAnchors::Markers() const
{
    std::vector<ExportMarker> out;
    // Handle 0 marks the end of the list. An anchor that cannot be fetched is skipped and the walk
    // goes on, so there may be fewer markers than list entries.
    for (std::uint64_t h = m_list.First(); h != 0; m_list.Next(&h)) {
        CComPtr<IBaseAnchor> a;
        if (FAILED(m_list.Get(h, std::addressof(a))) || !a)
            continue;
        ExportMarker m;
        LONGLONG pos = 0;
        a->GetPosition(&pos);
        m.position = pos;
        GUID clsid{};
        // Being a label is decided by the exact class id, unlike region and loop below, which
        // depend on the interfaces the anchor answers to. The region and loop tests are
        // independent, so one anchor can carry a duration and a loop count together.
        m.label = SUCCEEDED(a->GetCLSID(&clsid)) && clsid == CLSID_CLabelAnchor;
        if (CComQIPtr<IRegionAnchor> region = a.p) {
            m.region = true;
            LONGLONG d = 0;
            region->GetDuration(&d);
            m.duration = d;
        }
        if (CComQIPtr<ILoopAnchor> loop = a.p) {
            m.loop = true;
            SHORT count = 0;
            loop->GetLoopCount(&count);
            m.loopCount = count;
        }
        CComBSTR name;
        if (SUCCEEDED(a->GetName(&name))) {
            m.name = BstrToAnsi(name);
            // A successful GetName may still leave the string null, and assigning from a null
            // pointer is not allowed even for no characters.
            if (name.m_str != nullptr)
                m.wideName.assign(name, name.Length());
        }
        out.push_back(std::move(m));
    }
    return out;
}

std::string BstrToAnsi(BSTR s)
{
    if (s == nullptr)
        return {};
    // The length comes from the BSTR's own prefix, not from a terminator, so embedded null
    // characters reach the conversion.
    return win::Utf16ToUtf8(std::u16string(s, SysStringLen(s)));
}

// An empty string still gives an allocated, empty BSTR, so a null result means only that memory
// ran out. The callers below rely on this for E_OUTOFMEMORY.
BSTR AllocBstr(const std::u16string& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

HRESULT ShowEngineMessage(int textId, int captionId, UINT type, int* answer)
{
    return AskUser(LoadEngineString(textId), LoadEngineString(captionId), type, answer);
}

bool SameExtension(BSTR given, const char16_t* ext)
{
    if (given == nullptr)
        return false;
    const std::u16string g(given, SysStringLen(given)), e(ext);
    if (g.size() != e.size())
        return false;
    // Only A to Z are folded, independent of locale: "WAV" matches u"wav", but an accented capital
    // differs from its small letter.
    for (std::size_t i = 0; i < g.size(); ++i) {
        char16_t a = g[i], b = e[i];
        if (a >= u'A' && a <= u'Z')
            a = static_cast<char16_t>(a - u'A' + u'a');
        if (b >= u'A' && b <= u'Z')
            b = static_cast<char16_t>(b - u'A' + u'a');
        if (a != b)
            return false;
    }
    return true;
}

HRESULT ReturnExtensionMatch(BSTR given, const char16_t* ext, VARIANT_BOOL* supported)
{
    if (supported == nullptr)
        return E_POINTER;
    *supported = SameExtension(given, ext) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT ReturnFlag(VARIANT_BOOL* out, bool value)
{
    if (out == nullptr)
        return E_POINTER;
    *out = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT ReturnFormat(LONG* rateOut, SHORT* channelsOut, LONG rate, SHORT channels)
{
    // Both pointers are checked before either is written, so a refused call leaves the caller's
    // values alone.
    if (rateOut == nullptr || channelsOut == nullptr)
        return E_POINTER;
    *rateOut = rate;
    *channelsOut = channels;
    return S_OK;
}

HRESULT ReturnFilterStrings(BSTR* filterString, BSTR* extensions, int stringId, const char16_t* pattern)
{
    if (filterString == nullptr || extensions == nullptr)
        return E_POINTER;
    *filterString = AllocBstr(LoadEngineString(stringId));
    *extensions = SysAllocString(pattern);
    return *filterString != nullptr && *extensions != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT ReturnTaskName(BSTR* name, int stringId, const std::u16string& path)
{
    if (name == nullptr)
        return E_POINTER;
    *name = AllocBstr(FormatEngineString(stringId, path));
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT ReturnMetaData(BSTR* title, BSTR* artist, BSTR* album, BSTR* year, BSTR* genre, const std::u16string& t,
                       const std::u16string& a, const std::u16string& al, const std::u16string& y,
                       const std::u16string& g)
{
    if (title == nullptr || artist == nullptr || album == nullptr || year == nullptr || genre == nullptr)
        return E_POINTER;
    *title = AllocBstr(t);
    *artist = AllocBstr(a);
    *album = AllocBstr(al);
    *year = AllocBstr(y);
    *genre = AllocBstr(g);
    if (*title == nullptr || *artist == nullptr || *album == nullptr || *year == nullptr || *genre == nullptr)
        return E_OUTOFMEMORY;
    return S_OK;
}

bool TaskRunning(shared::CFilterTask& task)
{
    VARIANT_BOOL running = VARIANT_FALSE;
    (void)task.Poll(&running); // only whether it runs; the work's result is answered elsewhere
    return running != VARIANT_FALSE;
}

HRESULT StartImportOnce(shared::CFilterTask& task, bool& started, std::function<HRESULT()> work)
{
    if (started)
        return E_UNEXPECTED;
    // The flag is cleared again only when the start itself fails. Once the worker has started it
    // stays set, so a load whose work fails later cannot be started again.
    started = true;
    task.done = 0;
    const HRESULT hr = task.Start(std::move(work), false);
    if (FAILED(hr))
        started = false;
    return hr;
}

namespace {

// The frames of a task's next block of at most `most`: 0 once its total is done, or, with
// E_ABORT in hr, when it is asked to stop.
std::size_t NextBlock(shared::CFilterTask& task, LONGLONG total, std::size_t most, HRESULT& hr)
{
    // The stop request is tested before the remaining count, so a stop seen after the last block
    // still answers E_ABORT.
    if (task.StopRequested()) {
        hr = E_ABORT;
        return 0;
    }
    // With a total of 100000, 98304 done and blocks of 16384, the last block is 1696 frames. The
    // minimum is taken in 64 bits, before narrowing to size_t.
    const LONGLONG done = task.done.load();
    return done >= total ? 0 : static_cast<std::size_t>(std::min<LONGLONG>(total - done, static_cast<LONGLONG>(most)));
}

} // namespace

HRESULT ImportStoredFrames(shared::CFilterTask& task, HANDLE file, IAudioWriter* writer, const StoredFrames& f,
                           bool damaged)
{
    // Without a writer the frames are still read, converted and counted. A failure here or in
    // OpenDevice returns at once, as there is no opened device to close.
    HRESULT hr = writer ? writer->SetFormat(f.rate, f.channels) : S_OK;
    if (SUCCEEDED(hr) && writer)
        hr = writer->OpenDevice();
    if (FAILED(hr))
        return hr;
    // Needs at least 8 bits and one channel, since the next step divides by this size. 16-bit
    // stereo gives 4 bytes a frame and 16384 frames a block; a frame of 80000 bytes would give 0,
    // which the max raises to 1.
    const std::size_t frameSize = static_cast<std::size_t>(f.bits / 8) * static_cast<std::size_t>(f.channels);
    // At least one frame a block, however wide a frame is.
    const std::size_t perBlock = std::max<std::size_t>(1, 65536 / frameSize);
    std::vector<std::uint8_t> bytes(perBlock * frameSize);
    com::AudioBlock block;
    // A failed seek does not return: the loop is skipped, and the writer opened above is still
    // closed at the end.
    if (!SeekTo(file, f.offset))
        hr = HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    const LONGLONG total = task.total.load();
    bool shortRead = false;
    while (SUCCEEDED(hr) && !shortRead) {
        std::size_t n = NextBlock(task, total, perBlock, hr);
        if (n == 0)
            break;
        const std::size_t got = ReadUpTo(file, bytes.data(), n * frameSize);
        if (got < n * frameSize) {
            // The file ends (or can no longer be read) before its frames do: the whole frames
            // read are kept.
            damaged = shortRead = true;
            // The division drops a partial frame: 10 bytes of 4-byte frames keep 2 frames. With no
            // whole frame left, hr is still a success, so the damage answer below applies.
            n = got / frameSize;
            if (n == 0)
                break;
        }
        const std::size_t count = n * static_cast<std::size_t>(f.channels);
        SAFEARRAY* psa = block.Array(count);
        if (psa == nullptr) {
            hr = E_OUTOFMEMORY;
            break;
        }
        // Float samples are copied as they are, 4 bytes each, so isFloat must come with 32 bits:
        // the byte buffer is sized from the bits field.
        if (f.isFloat)
            std::memcpy(block.Data(), bytes.data(), count * 4);
        else
            ConvertPcmToFloat(f.bits, bytes.data(), count, block.Data());
        if (writer)
            hr = writer->WriteAudio(psa);
        // Frames count only once the writer has accepted them, so the damage answer below is based
        // on what was delivered, not on what was read.
        if (SUCCEEDED(hr))
            task.done += static_cast<LONGLONG>(n);
    }
    // Damage replaces only a success; a stop or a write error keeps its own code.
    if (SUCCEEDED(hr) && damaged)
        hr = DamagedImportResult(task.done.load());
    if (writer) {
        const HRESULT closed = writer->CloseDevice();
        if (SUCCEEDED(hr) && FAILED(closed))
            hr = closed;
    }
    return hr;
}

HRESULT TakeExportSource(shared::CFilterTask& task, std::u16string& path, CComPtr<IAudioReader>& reader, BSTR fileName,
                         IAudioReader* given, bool readerRequired, LONG& rate, SHORT& channels)
{
    rate = 0;
    channels = 0;
    if (TaskRunning(task))
        return E_UNEXPECTED;
    if (given == nullptr && readerRequired)
        return E_POINTER;
    // The path is replaced before the reader is examined, so it changes even when the reader is
    // then refused. A null name gives an empty path, as SysStringLen answers 0 for null.
    path.assign(fileName != nullptr ? fileName : u"", SysStringLen(fileName));
    task.done = 0;
    if (given == nullptr)
        return S_OK;
    LONGLONG total = 0;
    HRESULT hr = given->GetSampleCount(&total);
    if (SUCCEEDED(hr))
        hr = ExportableFormat(given, rate, channels);
    if (FAILED(hr))
        return hr;
    // Reader and total are stored together and only after both queries succeed, so a refused
    // reader leaves the earlier pair in place.
    reader = given;
    task.total = total;
    return S_OK;
}

HRESULT StartExport(shared::CFilterTask& task, win::AtomicFileWriter& file, const std::u16string& path,
                    bool keepExtension, std::function<HRESULT()> work)
{
    // A file that is already open is kept as it is; path and keepExtension then have no effect.
    if (!file.IsOpen() && !file.Open(win::Utf16ToUtf8(path), keepExtension))
        return ExportFileError();
    task.done = 0;
    const HRESULT hr = task.Start(std::move(work));
    if (FAILED(hr))
        file.Abort();
    return hr;
}

HRESULT ReadExportAudio(shared::CFilterTask& task, IAudioReader* reader, SHORT channels, std::size_t blockFrames,
                        const std::function<HRESULT(const float* samples, std::size_t frames)>& consume)
{
    ULONGLONG handle = 0;
    HRESULT hr = reader->OpenDevice(&handle);
    if (FAILED(hr))
        return hr;
    com::AudioBlock block;
    const LONGLONG total = task.total.load();
    while (SUCCEEDED(hr)) {
        const std::size_t n = NextBlock(task, total, blockFrames, hr);
        if (n == 0)
            break;
        const std::size_t count = n * static_cast<std::size_t>(channels);
        SAFEARRAY* psa = block.Array(count);
        if (psa == nullptr) {
            hr = E_OUTOFMEMORY;
            break;
        }
        hr = reader->ReadAudio(handle, psa);
        if (FAILED(hr))
            break;
        // The reader receives the array itself and may resize it. The consumer is told n frames,
        // so a shorter block would make it read past the end.
        if (block.Count() != count) {
            hr = E_UNEXPECTED;
            break;
        }
        hr = consume(block.Data(), n);
        if (SUCCEEDED(hr))
            task.done += static_cast<LONGLONG>(n);
    }
    // Every exit from the loop passes here, so an opened device is closed after a stop or an error
    // too.
    const HRESULT closed = reader->CloseDevice(handle);
    return SUCCEEDED(hr) ? closed : hr;
}

HRESULT CommitExport(win::AtomicFileWriter& file, HRESULT hr)
{
    // The error code is taken before Abort, whose own file calls could overwrite it. A failed
    // Commit then goes through the same Abort as failed work.
    if (SUCCEEDED(hr) && !file.Commit())
        hr = ExportFileError();
    if (FAILED(hr))
        file.Abort();
    return hr;
}

HRESULT CancelExport(shared::CFilterTask& task, std::mutex& lock, win::AtomicFileWriter& file)
{
    // Cancel comes before the lock: work that takes the same lock could not finish if Cancel
    // waited for it while holding it. The file is dropped last, so that it is not pulled away from
    // a running worker.
    task.Cancel();
    std::lock_guard<std::mutex> guard(lock);
    file.Abort();
    return S_OK;
}

HRESULT StoreMetaData(std::mutex& lock, ExportMetadata& meta, BSTR title, BSTR artist, BSTR album, BSTR year,
                      BSTR genre)
{
    std::lock_guard<std::mutex> guard(lock);
    // Set even when all five tags are null; those are stored as empty strings.
    meta.present = true;
    meta.title = BstrToAnsi(title);
    meta.artist = BstrToAnsi(artist);
    meta.album = BstrToAnsi(album);
    meta.year = BstrToAnsi(year);
    meta.genre = BstrToAnsi(genre);
    return S_OK;
}

HRESULT ExportFileError()
{
    // Must be called straight after the failed call, before anything else can change the thread's
    // last error. Code 0 needs its own answer because HRESULT_FROM_WIN32(0) is S_OK, which would
    // report the failure as a success.
    const DWORD e = GetLastError();
    return e != 0 ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

HRESULT WriteFailure(int err)
{
    switch (err) {
    case ENOSPC:
    // An exhausted quota is answered like a full disk.
    case EDQUOT: return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    case EFBIG: return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    default: return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    }
}

HRESULT ExportableFormat(IAudioReader* reader, LONG& rate, SHORT& channels)
{
    rate = 0;
    channels = 0;
    if (reader == nullptr)
        return E_POINTER;
    const HRESULT hr = reader->GetFormat(&rate, &channels);
    if (FAILED(hr))
        return hr;
    // On E_INVALIDARG the outputs keep what the reader reported: 44100 Hz with 0 channels is
    // refused with rate still 44100. Callers must go by the result, not by the values.
    return rate <= 0 || channels <= 0 ? E_INVALIDARG : S_OK;
}

} // namespace engine
