/*
 * Writes WAV and Wave64 files. The export either pulls from a reader (Start, then Work on the
 * task's thread) or takes pushed blocks (OpenDevice, WriteAudio, CloseDevice); both ways go
 * through BeginFile, WriteFrames and FinishFile, and a running task and an open push exclude each
 * other. The file replaces its target only in FinishFile, and AbortFile drops it after a failure
 * or a cancel. CWaveWriter shares the sample conversion and the chunk writer but writes directly
 * into its target.
 */
#include "WavExport.h"

#include <cstring>

#include "ChunkReaders.h"
#include "ClassEntries.h"
#include "FilterStrings.h"
#include "engine/Converters.h"
#include "win/strings.h"

namespace engine {
namespace {

constexpr std::size_t kBlockFrames = 65536;

// The chunk writer keeps its first failure, so callers issue a run of writes unchecked and ask
// once at the end.
HRESULT RiffResult(const CRiffWriter& w) { return w.Error() != 0 ? HRESULT_FROM_WIN32(w.Error()) : S_OK; }

// The samples of `count` floats in the file's format, into `out` (count × bytes per sample).
void ConvertSamples(const float* src, std::size_t count, const WaveFormat& f, std::vector<std::uint8_t>& out)
{
    const std::size_t bytes = count * (f.bits / 8);
    // The buffer only grows and may be larger than this block, so callers must write the computed
    // byte count and not out.size().
    if (out.size() < bytes)
        out.resize(bytes);
    // Float is writable only at 32 bits, which makes bytes equal to count * 4, the size of the
    // source; the samples can be copied as they are.
    if (f.isFloat)
        std::memcpy(out.data(), src, bytes);
    else
        ConvertFloatToPcm(f.bits, src, count, out.data());
}

} // namespace

// The worker uses this object's members, so it is cancelled before they are destroyed.
CWaveExportBase::~CWaveExportBase() { m_task.Cancel(); }

WaveFormat CWaveExportBase::Format() const
{
    WaveFormat f;
    // Values that are not positive become 0, which IsWritableWaveFormat refuses. A plain cast
    // would turn -1 channels into 65535.
    f.rate = m_rate > 0 ? static_cast<std::uint32_t>(m_rate) : 0;
    f.channels = m_channels > 0 ? static_cast<std::uint16_t>(m_channels) : 0;
    f.bits = m_bits > 0 ? static_cast<std::uint16_t>(m_bits) : 0;
    f.isFloat = m_float;
    return f;
}

HRESULT CWaveExportBase::EnsureTarget()
{
    // The file opened by Initialize is used by the first save; after a commit or an abort a new
    // one is opened from the same path.
    if (m_file.IsOpen())
        return S_OK;
    if (m_path.empty())
        return E_FAIL;
    if (!m_file.Open(win::Utf16ToUtf8(m_path)))
        return ExportFileError();
    m_riff.Attach(m_file.Descriptor());
    return S_OK;
}

void CWaveExportBase::AbortFile()
{
    m_file.Abort();
    // A fresh writer forgets the open chunks, the old descriptor and the recorded error, which
    // would otherwise fail the next save.
    m_riff = CRiffWriter();
}

HRESULT CWaveExportBase::BeginFile(const WaveFormat& f)
{
    const std::vector<std::uint8_t> fmt = WaveFmtData(f);
    // Both branches leave exactly two chunks open, the outer one and the data chunk. FinishFile
    // relies on that nesting.
    if (m_container.wave64) {
        m_riff.BeginChunk64(kWave64Riff);
        m_riff.WriteGuid(kWave64Wave);
        m_riff.BeginChunk64(kWave64Fmt);
        m_riff.Write(fmt.data(), fmt.size());
        m_riff.EndChunk();
        m_riff.BeginChunk64(kWave64Data);
    } else {
        m_riff.BeginChunk("RIFF");
        m_riff.WriteId("WAVE");
        m_riff.BeginChunk("fmt ");
        m_riff.Write(fmt.data(), fmt.size());
        m_riff.EndChunk();
        m_riff.BeginChunk("data");
    }
    return RiffResult(m_riff);
}

std::vector<std::uint8_t> CWaveExportBase::TrailerBytes(const WaveFormat& f)
{
    return m_container.wave64 ? Wave64TrailerChunks(Trailer()) : WavTrailerChunks(Trailer(), f);
}

HRESULT CWaveExportBase::WriteFrames(const float* data, std::size_t frames, const WaveFormat& f)
{
    // Samples, not frames: 100 stereo frames are 200 samples, and 600 bytes at 24 bits.
    const std::size_t count = frames * f.channels;
    ConvertSamples(data, count, f, m_bytes);
    m_riff.Write(m_bytes.data(), count * (f.bits / 8));
    return RiffResult(m_riff);
}

HRESULT CWaveExportBase::FinishFile(const std::vector<std::uint8_t>& trailer)
{
    // Without a trailer the Wave64 data chunk is the last thing in the file and stays unpadded.
    // With one, 10 data bytes behind the 24-byte header make 34, padded to 40 so that the next
    // chunk starts on a multiple of 8.
    m_riff.EndChunk(!m_container.wave64 || !trailer.empty()); // "data"
    m_riff.Write(trailer.data(), trailer.size());
    // A Wave64 riff chunk's size is the file's length: nothing follows it, not even a pad.
    if (m_container.wave64)
        m_riff.EndChunk(false);
    // Closes the "RIFF" chunk of a WAV; for Wave64 nothing is open any more.
    m_riff.EndAll();
    HRESULT hr = RiffResult(m_riff);
    // Commit is reached only when every write and size update succeeded, so an incomplete file
    // never replaces the target.
    if (SUCCEEDED(hr) && !m_file.Commit())
        hr = ExportFileError();
    if (FAILED(hr))
        AbortFile();
    // Needed after success too, since the descriptor belongs to a file that is now finished.
    m_riff = CRiffWriter();
    return hr;
}

WavTrailer CWaveExportBase::Trailer()
{
    WavTrailer t;
    t.markers = m_anchors.Markers();
    t.unityNote = m_unityNote;
    t.pitchFraction = m_pitchFraction;
    t.meta = m_meta;
    t.acid = m_acid;
    return t;
}

// ---- IExportFilter ---------------------------------------------------------------------

STDMETHODIMP CWaveExportBase::QuerySupportsExtension(BSTR bstrExtension, VARIANT_BOOL* pbSupported)
{
    return ReturnExtensionMatch(bstrExtension, m_container.extension, pbSupported);
}

STDMETHODIMP CWaveExportBase::Initialize(BSTR bstrFileName, IAudioReader* pReader)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A save in progress owns the path, the reader and the file, so none of them may be replaced
    // now.
    if (TaskRunning(m_task) || m_pushing)
        return E_UNEXPECTED;
    LONG rate = 0;
    SHORT channels = 0;
    const HRESULT hr = TakeExportSource(m_task, m_path, m_reader, bstrFileName, pReader, false, rate, channels);
    if (FAILED(hr))
        return hr;
    // Without a reader the rate and channels given to SetFormat stay, as a push needs them.
    if (pReader != nullptr) {
        m_rate = rate;
        m_channels = channels;
    }
    // Drops a file still open for the previous name; otherwise EnsureTarget would keep it and
    // ignore the new path.
    AbortFile();
    // Opening already here reports a target that cannot be created before the save starts.
    return EnsureTarget();
}

STDMETHODIMP CWaveExportBase::SetBitsPerSample(SHORT nBitsPerSample)
{
    // Stored unchecked: a width such as 12 is refused only by Start or OpenDevice.
    m_bits = nBitsPerSample;
    return S_OK;
}

STDMETHODIMP CWaveExportBase::GetFilterStrings(BSTR* pbstrFilterString, BSTR* pbstrExtensions)
{
    return ReturnFilterStrings(pbstrFilterString, pbstrExtensions, m_container.filterString, m_container.pattern);
}

STDMETHODIMP CWaveExportBase::QueryHasSettingsDlg(BSTR, VARIANT_BOOL* pbHasSettings)
{
    return ReturnFlag(pbHasSettings, true);
}

STDMETHODIMP CWaveExportBase::ShowSettingsDlg(BSTR, ULONG nHwndParent)
{
    // The dialog edits a copy, so leaving it without S_OK changes nothing.
    WavSettings s{m_bits, m_float};
    const HRESULT hr = ShowSettings(nHwndParent, s);
    if (hr == S_OK) {
        m_bits = s.bits;
        m_float = s.isFloat;
    }
    // Success codes other than S_OK, such as S_FALSE, are reported as S_OK although no setting was
    // taken.
    return SUCCEEDED(hr) ? S_OK : hr;
}

STDMETHODIMP CWaveExportBase::GetMerit(SHORT* pnMerit) { return ReturnMerit(pnMerit, 200); }

STDMETHODIMP CWaveExportBase::QueryIsLossy(VARIANT_BOOL* pbLossy) { return ReturnFlag(pbLossy, false); }

// ---- metadata, anchors, loops, ACID -----------------------------------------------------

STDMETHODIMP CWaveExportBase::SetMetaData(BSTR t, BSTR a, BSTR al, BSTR y, BSTR g)
{
    // The lock is passed on and not taken here, unlike in the setters below.
    return StoreMetaData(m_lock, m_meta, t, a, al, y, g);
}

STDMETHODIMP CWaveExportBase::AddAnchor(IBaseAnchor* pAnchor, ULONGLONG* pnAnchorHandle)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_anchors.Add(pAnchor, pnAnchorHandle);
}

STDMETHODIMP CWaveExportBase::RemoveAnchor(ULONGLONG nAnchorHandle)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_anchors.Remove(nAnchorHandle);
}

STDMETHODIMP CWaveExportBase::RemoveAllAnchors()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_anchors.RemoveAll();
}

STDMETHODIMP CWaveExportBase::SetGlobalLoopInfo(ULONG dwMIDINote, ULONG dwMIDIFineTune)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_unityNote = dwMIDINote;
    m_pitchFraction = dwMIDIFineTune;
    return S_OK;
}

STDMETHODIMP CWaveExportBase::SetAcidData(SHORT nRootNote, SHORT nMeterBeats, SHORT nMeterDelimiter, LONG nBeatCount,
                                          FLOAT fTempo)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // No call clears this, so the data goes into later saves by this object as well.
    m_acid.present = true;
    m_acid.rootNote = nRootNote;
    m_acid.meterBeats = nMeterBeats;
    m_acid.meterDelimiter = nMeterDelimiter;
    m_acid.beatCount = nBeatCount;
    m_acid.tempo = fTempo;
    return S_OK;
}

// ---- ICoreTask --------------------------------------------------------------------------

STDMETHODIMP CWaveExportBase::Start()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (TaskRunning(m_task) || m_pushing)
        return E_UNEXPECTED;
    if (!m_reader)
        return E_FAIL;
    const WaveFormat f = Format();
    if (!IsWritableWaveFormat(f))
        return E_INVALIDARG;
    // Built before the task runs because its length enters the size check. Anchors or tags changed
    // after Start do not reach this file.
    std::vector<std::uint8_t> trailer = TrailerBytes(f);
    const LONGLONG total = m_task.total.load();
    // total counts frames. One second of 16-bit stereo at 44100 Hz is 44100 * 4 = 176400 bytes; as
    // a WAV with a 16-byte format and no trailer, size is 4 + 8 + 16 + 8 + 176400 = 176436.
    const std::uint64_t data = static_cast<std::uint64_t>(total > 0 ? total : 0) * f.BlockAlign();
    // WAV: everything the file will hold counts, the chunks behind "data" too, since the RIFF
    // size is 32 bits. Wave64 keeps the same limits on its samples alone.
    const std::uint64_t size =
        m_container.wave64 ? data : 4 + 8 + WaveFmtData(f).size() + 8 + data + (data & 1) + trailer.size();
    // For WAV the 8 bytes of the RIFF header are added, which gives the length of the whole file:
    // 176444 in the example above.
    const std::uint64_t question = m_container.wave64 ? size : size + 8;
    // 0xFFFFFFFF itself still fits the 32-bit size field; one byte more does not.
    if (size > 0xFFFFFFFFull) {
        ShowEngineMessage(115, m_container.caption, kAskOk);
        AbortFile();
        return E_FAIL;
    }
    // From 2147483647 bytes on, the user has to agree first.
    if (question >= 0x7FFFFFFFull) {
        // Without an answer (no engine UI module) nothing is written either.
        int answer = 0;
        const HRESULT asked = ShowEngineMessage(116, m_container.caption, kAskYesNo, &answer);
        if (answer != kAnswerYes) {
            AbortFile();
            return FAILED(asked) ? asked : E_FAIL;
        }
    }
    HRESULT hr = EnsureTarget();
    if (FAILED(hr))
        return hr;
    // Reset before the worker starts, so progress does not begin with the count of an earlier
    // save.
    m_task.done = 0;
    // The worker gets its own copy of the format, so a bit depth changed during the save cannot
    // disagree with the header already written. The lambda is mutable because it moves the trailer
    // out.
    hr = m_task.Start([this, f, trailer = std::move(trailer)]() mutable { return Work(f, std::move(trailer)); });
    if (FAILED(hr))
        AbortFile();
    return hr;
}

// Runs on the task's thread without m_lock.
HRESULT CWaveExportBase::Work(WaveFormat f, std::vector<std::uint8_t> trailer)
{
    LONG rate = 0;
    SHORT channels = 0;
    // Only the success of this call counts; the header and the channel count come from f, as fixed
    // in Start.
    HRESULT hr = m_reader->GetFormat(&rate, &channels);
    if (SUCCEEDED(hr))
        hr = BeginFile(f);
    if (SUCCEEDED(hr))
        hr = ReadExportAudio(m_task, m_reader, static_cast<SHORT>(f.channels), kBlockFrames,
                             [&](const float* samples, std::size_t frames) { return WriteFrames(samples, frames, f); });
    if (FAILED(hr)) {
        AbortFile();
        return hr;
    }
    return FinishFile(trailer);
}

STDMETHODIMP CWaveExportBase::Cancel()
{
    // The worker writes through m_riff and m_file, so the task is cancelled before AbortFile
    // resets them.
    m_task.Cancel();
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pushing) {
        // A cancelled push is a refusal to save: the blocks so far go with the file.
        m_pushing = false;
        // Kept so that the pushing side gets E_ABORT from its next WriteAudio or CloseDevice.
        m_pushFailure = E_ABORT;
    }
    AbortFile();
    return S_OK;
}

STDMETHODIMP CWaveExportBase::QueryIsTaskRunning(VARIANT_BOOL* pbRunning) { return m_task.Poll(pbRunning); }

STDMETHODIMP CWaveExportBase::GetProgress(FLOAT* pfProgress) { return m_task.Progress(pfProgress); }

STDMETHODIMP CWaveExportBase::GetName(BSTR* pbstrName) { return ReturnTaskName(pbstrName, 103, m_path); }

// ---- IAudioWriter (push) ----------------------------------------------------------------

STDMETHODIMP CWaveExportBase::SetFormat(LONG nSamplesPerSec, SHORT nChannels)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The header is already written while a push is open, so the format can no longer change.
    if (m_pushing)
        return E_UNEXPECTED;
    m_rate = nSamplesPerSec;
    m_channels = nChannels;
    return S_OK;
}

STDMETHODIMP CWaveExportBase::OpenDevice()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (TaskRunning(m_task) || m_pushing)
        return E_UNEXPECTED;
    const WaveFormat f = Format();
    if (!IsWritableWaveFormat(f))
        return E_INVALIDARG;
    HRESULT hr = EnsureTarget();
    if (SUCCEEDED(hr))
        hr = BeginFile(f);
    // m_pushing is still false here, so a failed open leaves the object ready for another try.
    if (FAILED(hr)) {
        AbortFile();
        return hr;
    }
    m_task.done = 0;
    m_pushing = true;
    m_pushFailure = S_OK;
    return S_OK;
}

STDMETHODIMP CWaveExportBase::WriteAudio(SAFEARRAY* psaAudioData)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // After a cancel this returns E_ABORT; E_UNEXPECTED means that no push was opened.
    if (!m_pushing)
        return FAILED(m_pushFailure) ? m_pushFailure : E_UNEXPECTED;
    // Once a block has failed the later ones are refused too, so the audio cannot continue behind
    // a gap.
    if (FAILED(m_pushFailure))
        return m_pushFailure;
    com::AudioBlockView view(psaAudioData);
    if (FAILED(view.Status()))
        return view.Status();
    const WaveFormat f = Format();
    const std::size_t frames = view.Frames(f.channels);
    // The RIFF size is 32 bits: a block that would pass it (the chunks behind "data"
    // counted) is refused and the save fails. Wave64 sizes are 64 bits.
    const std::uint64_t after = m_riff.Position() + frames * f.BlockAlign() + 1 + TrailerBytes(f).size();
    // The RIFF size leaves out the first 8 bytes, and the 1 allows for the pad byte of "data". At
    // position 44, 1000 frames of 16-bit stereo without a trailer give 44 + 4000 + 1 - 8 = 4037.
    HRESULT hr = !m_container.wave64 && after - 8 > 0xFFFFFFFFull ? HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)
                                                                  : WriteFrames(view.Data(), frames, f);
    if (FAILED(hr)) {
        m_pushFailure = hr;
        return hr;
    }
    m_task.done += static_cast<LONGLONG>(frames);
    return S_OK;
}

STDMETHODIMP CWaveExportBase::CloseDevice()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A cancelled push is reported once: the first call returns E_ABORT and clears it, the next
    // returns E_UNEXPECTED.
    if (!m_pushing) {
        const HRESULT hr = m_pushFailure;
        m_pushFailure = S_OK;
        return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    m_pushing = false;
    HRESULT hr = m_pushFailure;
    m_pushFailure = S_OK;
    if (FAILED(hr)) {
        AbortFile();
        return hr;
    }
    // The trailer is built only now, so markers and tags set while blocks were pushed are still
    // written.
    return FinishFile(TrailerBytes(Format()));
}

STDMETHODIMP CWaveExportBase::QueryIsReady(LONG* pbReady)
{
    if (pbReady == nullptr)
        return E_POINTER;
    *pbReady = 1;
    return S_OK;
}

// ---- CWaveWriter ------------------------------------------------------------------------

CWaveWriter::~CWaveWriter() { CloseFile(); }

void CWaveWriter::CloseFile()
{
    if (m_file != INVALID_HANDLE_VALUE) {
        // Ending the chunks writes through the descriptor of m_file, so it must happen before
        // CloseHandle.
        m_riff.EndAll();
        CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }
    m_riff = CRiffWriter();
}

STDMETHODIMP CWaveWriter::SetWriteThrough(IAudioWriter* pawWriteThrough)
{
    m_through = pawWriteThrough;
    return S_OK;
}

STDMETHODIMP CWaveWriter::SetResolution(SHORT nBitsPerSample)
{
    // Takes effect at the next OpenDevice; a file already open keeps its format.
    m_bits = nBitsPerSample;
    return S_OK;
}

STDMETHODIMP CWaveWriter::SetTargetFile(BSTR bstrFileName)
{
    m_path.assign(bstrFileName != nullptr ? bstrFileName : u"", SysStringLen(bstrFileName));
    return S_OK;
}

STDMETHODIMP CWaveWriter::SetFormat(LONG nSamplesPerSec, SHORT nChannels)
{
    // The format is stored even if the second writer refuses it, and that refusal is what the
    // caller sees.
    HRESULT hr = m_through ? m_through->SetFormat(nSamplesPerSec, nChannels) : S_OK;
    m_rate = nSamplesPerSec;
    m_channels = nChannels;
    return hr;
}

STDMETHODIMP CWaveWriter::OpenDevice()
{
    // The second writer opens first; if it fails, the target file is not touched.
    HRESULT hr = m_through ? m_through->OpenDevice() : S_OK;
    if (FAILED(hr))
        return hr;
    // Finishes a recording that is still open, which also frees the target if the path is the
    // same.
    CloseFile();
    // The container's own width: what the header says is what each sample takes.
    m_format.isFloat = m_bits == 32;
    // A resolution of 32 means float here, never 32-bit integers; other values take the width
    // StorageBitsFor gives.
    m_format.bits = static_cast<std::uint16_t>(m_format.isFloat ? 32 : StorageBitsFor(m_bits));
    m_format.rate = m_rate > 0 ? static_cast<std::uint32_t>(m_rate) : 0;
    m_format.channels = m_channels > 0 ? static_cast<std::uint16_t>(m_channels) : 0;
    if (!IsWritableWaveFormat(m_format))
        return E_INVALIDARG;
    // CREATE_ALWAYS empties an existing file at once, and share mode 0 keeps others from opening
    // it while recording.
    m_file = CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_file == INVALID_HANDLE_VALUE)
        return ExportFileError();
    m_riff.Attach(win::FileDescriptor(m_file));
    // Always the plain 16-byte form: the recorder's files are read by everything.
    const std::vector<std::uint8_t> fmt = WaveFmtData(m_format, false);
    m_riff.BeginChunk("RIFF");
    m_riff.WriteId("WAVE");
    m_riff.BeginChunk("fmt ");
    m_riff.Write(fmt.data(), fmt.size());
    m_riff.EndChunk();
    m_riff.BeginChunk("data");
    return RiffResult(m_riff);
}

STDMETHODIMP CWaveWriter::WriteAudio(SAFEARRAY* psaAudioData)
{
    // The second writer gets the block first, and a block it refuses is not written here either.
    HRESULT hr = m_through ? m_through->WriteAudio(psaAudioData) : S_OK;
    if (FAILED(hr))
        return hr;
    if (m_file == INVALID_HANDLE_VALUE)
        return E_UNEXPECTED;
    com::AudioBlockView view(psaAudioData);
    if (FAILED(view.Status()))
        return view.Status();
    const std::size_t count = view.Frames(m_format.channels) * m_format.channels;
    // The same bound as in the export, with no trailer to count. The check comes before the write,
    // so a refused block leaves the file as it was.
    if (m_riff.Position() + count * (m_format.bits / 8) + 1 - 8 > 0xFFFFFFFFull)
        return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    ConvertSamples(view.Data(), count, m_format, m_bytes);
    m_riff.Write(m_bytes.data(), count * (m_format.bits / 8));
    return RiffResult(m_riff);
}

STDMETHODIMP CWaveWriter::CloseDevice()
{
    // A failure here does not stop the file from being finished, but it takes precedence over the
    // file's own result.
    HRESULT hr = m_through ? m_through->CloseDevice() : S_OK;
    if (m_file == INVALID_HANDLE_VALUE)
        return hr;
    m_riff.EndAll();
    // Read before CloseFile, which replaces m_riff and with it the recorded error.
    const HRESULT written = RiffResult(m_riff);
    CloseFile();
    return FAILED(hr) ? hr : written;
}

STDMETHODIMP CWaveWriter::QueryIsReady(LONG* pbReady)
{
    if (pbReady == nullptr)
        return E_POINTER;
    // With a second writer attached, readiness is whatever that writer answers.
    if (m_through)
        return m_through->QueryIsReady(pbReady);
    *pbReady = 1;
    return S_OK;
}

} // namespace engine

// The two export classes differ only in the container record they pass to their base and in the
// interfaces their COM maps offer.
ENGINE_OBJECT_ENTRY(WavExportFilter, CLSID_CWavExportFilter, &com::atl::CreateInstance<engine::CWavExportFilter>);
ENGINE_OBJECT_ENTRY(Wav64ExportFilter, CLSID_CWav64ExportFilter, &com::atl::CreateInstance<engine::CWav64ExportFilter>);
ENGINE_OBJECT_ENTRY(WaveWriter, CLSID_CWaveWriter, &com::atl::CreateInstance<engine::CWaveWriter>);
