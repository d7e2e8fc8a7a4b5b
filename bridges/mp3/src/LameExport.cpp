/*
 * Turns the audio of a reader into an MP3 file with an encoder library that is loaded at run time.
 * Initialize stores the path and the reader and opens the output, and Start then hands Work to the
 * task's worker thread. Work reads float blocks, converts them to 16 bits, encodes and writes
 * them, then flushes the encoder, appends the ID3v1 tag, has the VBR header written and commits
 * the file, in that order. The worker and the callers share the frame counters in `m_task`;
 * `m_lock` guards the setup in Initialize, Start and SetMetaData, but Work runs without it.
 */
#include "LameExport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "PellmarkStrings.h"
#include "engine/Converters.h"
#include "engine/Id3Genres.h"
#include "shared/SafeArrayWrapper.h"
#include "win/lasterror.h"
#include "win/strings.h"

namespace pellmark {
namespace {

constexpr const char16_t* kSettingsKey = u"Software\\Vornwerk\\Common\\EncoderSettings\\lame-mp3";

std::string ToUtf8(BSTR s)
{
    if (s == nullptr)
        return {};
    // The length comes from the BSTR and not from a terminator, so embedded zero characters do not
    // cut the text short.
    return win::Utf16ToUtf8(std::u16string(s, SysStringLen(s)));
}

HRESULT ReturnFlag(VARIANT_BOOL* out, bool value)
{
    if (out == nullptr)
        return E_POINTER;
    *out = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// The HRESULT of the last failed file call; E_FAIL when it left no error code.
HRESULT LastFileError()
{
    const DWORD e = GetLastError();
    // HRESULT_FROM_WIN32(0) is S_OK, so without the E_FAIL branch a failure that set no code would
    // pass for success.
    return e != 0 ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

// What the encoder's status means to the caller.
HRESULT EncoderFailure(BE_ERR e)
{
    switch (e) {
    case BE_ERR_INVALID_FORMAT:
    case BE_ERR_INVALID_FORMAT_PARAMETERS: return E_INVALIDARG;
    case BE_ERR_NO_MORE_HANDLES: return E_OUTOFMEMORY;
    default: return E_FAIL;
    }
}

} // namespace

int GenreNumber(const std::string& genre)
{
    // The list offered leaves out the published list's 46 and 57; each name keeps its number.
    const std::u16string g = win::Utf8ToUtf16(genre);
    // This is the answer for an empty or unknown name, and also for the names at 46 and 57, since
    // the loop skips them.
    int number = 12;
    for (unsigned i = 0; i < 80; ++i) {
        if (i == 46 || i == 57)
            continue;
        if (win::CompareNoCase(g, engine::Id3v1Genre(i)) == 0)
            number = static_cast<int>(i);
    }
    return number;
}

void BuildId3v1(const Tags& tags, std::uint8_t (&out)[128])
{
    // The zeros remain in what no later line writes: bytes 97 to 126, the comment field of the
    // tag.
    std::memset(out, 0, sizeof out);
    std::memcpy(out, "TAG", 3);
    engine::PutId3v1Text(out + 3, 30, tags.title);
    engine::PutId3v1Text(out + 33, 30, tags.artist);
    engine::PutId3v1Text(out + 63, 30, tags.album);
    engine::PutId3v1Text(out + 93, 4, tags.year);
    // The number is between 0 and 79, so it fits the byte.
    out[127] = static_cast<std::uint8_t>(GenreNumber(tags.genre));
}

CLameExport::CLameExport()
{
    m_module = LoadLibraryW(u"lame_enc.dll");
    // The object stays usable without the library: HasEncoder is false from here on, and the
    // methods that need the encoder test it first.
    if (m_module == nullptr)
        return;
    auto find = [this](const char* name) { return GetProcAddress(m_module, name); };
    m_entries.init = reinterpret_cast<BEINITSTREAM>(find("beInitStream"));
    m_entries.encode = reinterpret_cast<BEENCODECHUNK>(find("beEncodeChunk"));
    m_entries.deinit = reinterpret_cast<BEDEINITSTREAM>(find("beDeinitStream"));
    m_entries.close = reinterpret_cast<BECLOSESTREAM>(find("beCloseStream"));
    m_entries.version = reinterpret_cast<BEVERSION>(find("beVersion"));
    m_entries.writeVbrHeader = reinterpret_cast<BEWRITEVBRHEADER>(find("beWriteVBRHeader"));
    m_entries.writeInfoTag = reinterpret_cast<BEWRITEINFOTAG>(find("beWriteInfoTag"));
    // One missing entry counts as no library at all, so Work can call its entries without testing
    // them. Only `writeInfoTag` may be null.
    if (!m_entries.init || !m_entries.encode || !m_entries.deinit || !m_entries.close || !m_entries.version ||
        !m_entries.writeVbrHeader) {
        FreeLibrary(m_module);
        m_module = nullptr;
        // The pointers led into the library just freed; clearing them leaves none dangling.
        m_entries = {};
        return;
    }
    m_settings.Open(HKEY_CURRENT_USER, kSettingsKey, false);
    // Fields not named below go to the encoder as 0. The sample rate is one of them until Work
    // fills it in for each run.
    std::memset(&m_config, 0, sizeof m_config);
    m_config.dwConfig = BE_CONFIG_LAME;
    m_config.dwStructVersion = 1;
    m_config.dwStructSize = sizeof(BE_CONFIG);
    m_config.nPreset = -1;
    m_config.dwMpegVersion = MPEG1;
    m_config.bOriginal = 1;
    m_config.bWriteVBRHeader = 1;
    // No range check here: what the encoder refuses ends the export.
    m_config.dwBitrate = m_settings.ReadDword(u"Bitrate", 128);
    m_config.bEnableVBR = static_cast<std::int32_t>(m_settings.ReadDword(u"VariableBitrate", 0));
    m_config.dwMaxBitrate = m_settings.ReadDword(u"MaxBitrate", 256);
    m_config.nMode = static_cast<std::int32_t>(m_settings.ReadDword(u"StereoMode", 0));
    m_config.nVBRQuality = static_cast<std::int32_t>(m_settings.ReadDword(u"VBRQuality", 5));
}

CLameExport::~CLameExport()
{
    // The worker calls into the library: it ends before the library goes.
    m_task.Cancel();
    // The worker has ended by now, so nothing else uses the file when an unfinished one is
    // dropped.
    m_file.Abort();
    if (m_module != nullptr)
        FreeLibrary(m_module);
}

STDMETHODIMP CLameExport::QuerySupportsExtension(BSTR bstrExtension, VARIANT_BOOL* pbSupported)
{
    if (pbSupported == nullptr)
        return E_POINTER;
    // A null extension is simply unsupported, not an error. The comparison ignores case and
    // expects no dot: "MP3" matches, ".mp3" does not.
    const bool mp3 = bstrExtension != nullptr &&
                     win::CompareNoCase(std::u16string(bstrExtension, SysStringLen(bstrExtension)), u"mp3") == 0;
    return ReturnFlag(pbSupported, HasEncoder() && mp3);
}

STDMETHODIMP CLameExport::Initialize(BSTR bstrFileName, IAudioReader* pReader)
{
    if (!HasEncoder())
        return E_FAIL;
    if (pReader == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    VARIANT_BOOL running = VARIANT_FALSE;
    (void)m_task.Poll(&running); // only whether an export runs; its result is answered by the task
    // A running worker uses `m_reader` and `m_file` without the lock, so neither may be replaced
    // under it.
    if (running != VARIANT_FALSE)
        return E_UNEXPECTED;
    // The encoder takes one or two channels; a rate of 0 would divide the progress by nothing.
    LONG rate = 0;
    SHORT channels = 0;
    HRESULT hr = pReader->GetFormat(&rate, &channels);
    if (FAILED(hr))
        return hr;
    if (rate <= 0 || channels < 1 || channels > 2)
        return E_INVALIDARG;
    // SysStringLen of a null BSTR is 0, so a null name becomes an empty path.
    m_path.assign(bstrFileName != nullptr ? bstrFileName : u"", SysStringLen(bstrFileName));
    m_task.done = 0;
    m_reader = pReader;
    LONGLONG total = 0;
    pReader->GetSampleCount(&total);
    m_task.total = total;
    if (!m_file.Open(win::Utf16ToUtf8(m_path), true))
        return LastFileError();
    return S_OK;
}

STDMETHODIMP CLameExport::GetFilterStrings(BSTR* pbstrFilterString, BSTR* pbstrExtensions)
{
    if (pbstrFilterString == nullptr || pbstrExtensions == nullptr)
        return E_POINTER;
    // Without the encoder both strings are empty but still allocated, and the call succeeds.
    const std::u16string filter = HasEncoder() ? LoadPellmarkString(101) : u"";
    *pbstrFilterString = SysAllocStringLen(filter.data(), static_cast<UINT>(filter.size()));
    *pbstrExtensions = SysAllocString(HasEncoder() ? u"*.mp3" : u"");
    return *pbstrFilterString != nullptr && *pbstrExtensions != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CLameExport::QueryHasSettingsDlg(BSTR, VARIANT_BOOL* pbHasSettings)
{
    return ReturnFlag(pbHasSettings, HasEncoder());
}

STDMETHODIMP CLameExport::ShowSettingsDlg(BSTR, ULONG nHwndParent)
{
    if (!HasEncoder())
        return E_FAIL;
    // The dialog edits `m_config` itself, so OK takes effect at the next Start; an export already
    // running keeps its own copy. The value names must match those the constructor reads.
    if (RunLameSettingsDialog(nHwndParent, m_config)) {
        m_settings.WriteDword(u"Bitrate", m_config.dwBitrate);
        m_settings.WriteDword(u"VariableBitrate", static_cast<DWORD>(m_config.bEnableVBR));
        m_settings.WriteDword(u"MaxBitrate", m_config.dwMaxBitrate);
        m_settings.WriteDword(u"StereoMode", static_cast<DWORD>(m_config.nMode));
        m_settings.WriteDword(u"VBRQuality", static_cast<DWORD>(m_config.nVBRQuality));
    }
    return S_OK;
}

STDMETHODIMP CLameExport::GetMerit(SHORT* pnMerit)
{
    if (!HasEncoder())
        return E_FAIL;
    if (pnMerit == nullptr)
        return E_POINTER;
    *pnMerit = 200;
    return S_OK;
}

// The answer does not depend on the library, so it is given without one too.
STDMETHODIMP CLameExport::QueryIsLossy(VARIANT_BOOL* pbLossy) { return ReturnFlag(pbLossy, true); }

STDMETHODIMP CLameExport::Start()
{
    if (!HasEncoder())
        return E_FAIL;
    std::lock_guard<std::mutex> lock(m_lock);
    VARIANT_BOOL running = VARIANT_FALSE;
    (void)m_task.Poll(&running); // only whether an export runs; its result is answered by the task
    if (running != VARIANT_FALSE)
        return E_UNEXPECTED;
    // Fails unless Initialize has stored a reader and a path that is not empty.
    if (!m_reader || m_path.empty())
        return E_FAIL;
    // A second run writes a new temporary file; the first one's went over the target.
    if (!m_file.IsOpen() && !m_file.Open(win::Utf16ToUtf8(m_path), true))
        return LastFileError();
    // A repeated run counts from the first frame again, while the total stays as Initialize set
    // it.
    m_task.done = 0;
    // Configuration and tags are captured by value, so ShowSettingsDlg and SetMetaData cannot
    // change them in mid-export. The reader and the file are reached through `this`.
    const HRESULT hr = m_task.Start([this, config = m_config, tags = m_tags] { return Work(config, tags); });
    // No worker exists to clean up in this case, so the temporary file is dropped here.
    if (FAILED(hr))
        m_file.Abort();
    return hr;
}

HRESULT CLameExport::Work(BE_CONFIG config, Tags tags)
{
    LONG rate = 0;
    SHORT channels = 0;
    HRESULT hr = m_reader->GetFormat(&rate, &channels);
    // The format is asked for again, as it may differ from the one Initialize saw; the division by
    // `channels` below depends on this check.
    if (SUCCEEDED(hr) && (rate <= 0 || channels < 1 || channels > 2))
        hr = E_INVALIDARG;
    if (FAILED(hr)) {
        m_file.Abort();
        return hr;
    }
    config.dwSampleRate = static_cast<std::uint32_t>(rate);
    // A mono source overrides the stereo mode from the settings.
    if (channels == 1)
        config.nMode = BE_MP3_MODE_MONO;
    std::uint32_t samples = 0, bufferSize = 0;
    HBE_STREAM stream = 0;
    // On success `samples` holds the chunk size counted over all channels and `bufferSize` the
    // room one encoded chunk may need. On failure neither a stream nor the reader's device is open
    // yet, so returning at once leaves nothing to close.
    if (const BE_ERR e = m_entries.init(&config, &samples, &bufferSize, &stream); e != BE_ERR_SUCCESSFUL) {
        m_file.Abort();
        return EncoderFailure(e);
    }
    const int fd = m_file.Descriptor();
    // A failed write leaves its cause as the last error: a full disk, a file-size limit.
    auto write = [fd](const std::uint8_t* data, std::size_t size) {
        // A write may take only part of the data, so the loop goes on with the rest. An
        // interrupted call is repeated, and a result of 0 counts as a full disk, which also keeps
        // the loop from spinning. Size 0 succeeds without a call.
        while (size > 0) {
            const ssize_t w = ::write(fd, data, size);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                SetLastError(w < 0 ? win::Win32ErrorFromErrno(errno) : ERROR_DISK_FULL);
                return false;
            }
            data += w;
            size -= static_cast<std::size_t>(w);
        }
        return true;
    };
    ULONGLONG handle = 0;
    hr = m_reader->OpenDevice(&handle);
    // From here on errors travel in `hr` and do not return, because the stream must be closed
    // below. `opened` keeps CloseDevice paired with a successful OpenDevice.
    const bool opened = SUCCEEDED(hr);
    std::vector<std::uint8_t> output;
    std::vector<std::int16_t> pcm;
    CSafeArrayWrapper block;
    // Frames, not samples: 2304 samples in two channels make blocks of 1152 frames.
    const std::size_t blockFrames = samples / static_cast<std::uint32_t>(channels);
    if (SUCCEEDED(hr)) {
        // The exception is turned into a result here; if it left Work, the stream, the device and
        // the file would not be closed.
        try {
            output.resize(bufferSize);
            pcm.resize(samples);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
        // A block of 0 frames would never advance `done`, and the loop below would not end.
        if (SUCCEEDED(hr) && (blockFrames == 0 || !block.Create(VT_R4, samples)))
            hr = blockFrames == 0 ? E_UNEXPECTED : E_OUTOFMEMORY;
    }
    const LONGLONG total = m_task.total.load();
    while (SUCCEEDED(hr)) {
        // A stop is noticed between blocks, so a cancel waits at most for the block in progress.
        if (m_task.StopRequested()) {
            hr = E_ABORT;
            break;
        }
        const LONGLONG done = m_task.done.load();
        // With a total of 0 the loop ends before its first read, and the file still gets its
        // flush, tag and header.
        if (done >= total)
            break;
        const LONGLONG remaining = total - done;
        // The last block is cut to what is left: 3000 frames in blocks of 1152 are read as 1152,
        // 1152 and 696.
        const std::size_t frames =
            remaining < static_cast<LONGLONG>(blockFrames) ? static_cast<std::size_t>(remaining) : blockFrames;
        const ULONG count = static_cast<ULONG>(frames * static_cast<std::size_t>(channels));
        if (!block.Resize(count)) {
            hr = E_OUTOFMEMORY;
            break;
        }
        // The wrapper gives up the array for the call and takes it back before the result is
        // tested, so it is owned again on the failure path too.
        SAFEARRAY* psa = block.Detach();
        hr = m_reader->ReadAudio(handle, psa);
        (void)block.Attach(psa); // the block's own one-dimensional array comes back
        if (FAILED(hr))
            break;
        // The reader had the raw array and could have changed it. The conversion reads `count`
        // floats, so length and type are checked first.
        if (block.GetCount() != count || block.GetVarType() != VT_R4) {
            hr = E_UNEXPECTED;
            break;
        }
        const auto* data = static_cast<const float*>(block.AccessData());
        if (data == nullptr) {
            hr = E_UNEXPECTED;
            break;
        }
        engine::ConvertFloatToPcm16(data, count, reinterpret_cast<std::uint8_t*>(pcm.data()));
        // The array has to be unlocked before the next round, since a locked SAFEARRAY cannot be
        // resized.
        block.UnaccessData();
        std::uint32_t written = 0;
        if (const BE_ERR e = m_entries.encode(stream, count, pcm.data(), output.data(), &written);
            e != BE_ERR_SUCCESSFUL) {
            hr = EncoderFailure(e);
            break;
        }
        // `written` may be 0 while the encoder is still gathering input; the write then succeeds
        // without doing anything.
        if (!write(output.data(), written)) {
            hr = LastFileError();
            break;
        }
        // Counted only after the block's output is written, so progress does not run ahead of the
        // file.
        m_task.done += static_cast<LONGLONG>(frames);
    }
    if (SUCCEEDED(hr)) {
        std::uint32_t written = 0;
        // This collects the frames the encoder still holds, and without it the end of the audio
        // would be lost. After an error it is skipped, as the file is thrown away anyway.
        if (const BE_ERR e = m_entries.deinit(stream, output.data(), &written); e != BE_ERR_SUCCESSFUL)
            hr = EncoderFailure(e);
        else if (written > 0 && !write(output.data(), written))
            hr = LastFileError();
    }
    // Runs on success and on failure, since the stream was opened, and only after the flush has
    // used it.
    m_entries.close(stream);
    if (opened) {
        const HRESULT closed = m_reader->CloseDevice(handle);
        // An earlier error is kept; the result of closing the device counts only if all went well
        // before.
        if (SUCCEEDED(hr))
            hr = closed;
    }
    if (SUCCEEDED(hr)) {
        std::uint8_t tag[128];
        BuildId3v1(tags, tag);
        // Players look for an ID3v1 tag in the last 128 bytes, so it goes in after the encoder's
        // final output.
        if (lseek(fd, 0, SEEK_END) < 0) {
            SetLastError(win::Win32ErrorFromErrno(errno));
            hr = LastFileError();
        } else if (!write(tag, sizeof tag)) {
            hr = LastFileError();
        }
    }
    // The Info frame goes into the complete stream before it replaces the target.
    if (SUCCEEDED(hr)) {
        // The library opens the file by its path, so the descriptor is closed first. `fd` must not
        // be used after this.
        m_file.CloseDescriptor();
        if (m_entries.writeVbrHeader(m_file.TemporaryPath().c_str()) != BE_ERR_SUCCESSFUL)
            hr = E_FAIL;
    }
    if (SUCCEEDED(hr) && !m_file.Commit())
        hr = LastFileError();
    // The one place that drops the temporary file for failures after the encoder was opened, a
    // cancel with E_ABORT included.
    if (FAILED(hr))
        m_file.Abort();
    return hr;
}

STDMETHODIMP CLameExport::Cancel()
{
    // The worker is stopped before the lock is taken and the file touched, so the abort does not
    // pull the file from under it. After Initialize alone it drops the file opened there, and
    // Start opens another.
    m_task.Cancel();
    std::lock_guard<std::mutex> lock(m_lock);
    m_file.Abort();
    return S_OK;
}

STDMETHODIMP CLameExport::QueryIsTaskRunning(VARIANT_BOOL* pbRunning)
{
    if (!HasEncoder())
        return E_FAIL;
    return m_task.Poll(pbRunning);
}

STDMETHODIMP CLameExport::GetProgress(FLOAT* pfProgress)
{
    if (!HasEncoder())
        return E_FAIL;
    return m_task.Progress(pfProgress);
}

STDMETHODIMP CLameExport::GetName(BSTR* pbstrName)
{
    if (!HasEncoder())
        return E_FAIL;
    if (pbstrName == nullptr)
        return E_POINTER;
    std::u16string name = LoadPellmarkString(102);
    const std::size_t at = name.find(u"%s");
    // Only the first "%s" is replaced by the path; a text without one is returned as it is.
    if (at != std::u16string::npos)
        name.replace(at, 2, m_path);
    *pbstrName = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    return *pbstrName != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CLameExport::SetMetaData(BSTR bstrTitle, BSTR bstrArtist, BSTR bstrAlbum, BSTR bstrYear, BSTR bstrGenre)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The order must follow the members of Tags: title, artist, album, year, genre. Null strings
    // become empty ones. A running export has its own copy, so a change counts from the next
    // Start.
    m_tags = {ToUtf8(bstrTitle), ToUtf8(bstrArtist), ToUtf8(bstrAlbum), ToUtf8(bstrYear), ToUtf8(bstrGenre)};
    return S_OK;
}

} // namespace pellmark
