/*
 * Exports a reader's audio through a Media Foundation sink writer that encodes AAC into a
 * temporary file, which becomes the target only when the export has succeeded. Initialize takes
 * over the reader and its format, opens the file and builds the sink writer. Start hands that
 * writer to the task's worker and clears the member, so after a successful Start another
 * Initialize is needed before the next. The worker reads float blocks, converts them to 16-bit
 * PCM, stamps them with a time and finally commits or aborts the file. m_lock covers Initialize,
 * Start and the worker's last step on the file.
 */
#include <algorithm>
#include <cstdint>

#include "ClassEntries.h"
#include "FilterStrings.h"
#include "MediaFoundation.h"
#include "engine/Converters.h"
#include "registry/registry.h"
#include "shared/Registry.h"
#include "win/strings.h"

namespace engine {
namespace {

// Frames per sample handed to the sink writer, about 1.5 seconds at 44100 Hz. It has the same type
// as the remaining frame count, which std::min requires.
constexpr LONGLONG kBlockFrames = 65536;
constexpr const char16_t* kSettingsKey = u"Software\\Vornwerk\\Common\\EncoderSettings";
constexpr const char16_t* kBitrateValue = u"AAC_BitrateCode";

} // namespace

// The result is in kbit/s. Code 1 and any unknown code give 128, so a stray number in the registry
// still yields a usable bitrate.
LONG AacBitrateFromCode(DWORD code)
{
    switch (code) {
    case 0: return 96;
    case 2: return 160;
    case 3: return 192;
    default: return 128;
    }
}

// Returns code 1, which stands for 128 kbit/s, when the key or the value can't be read. The number
// itself is not range-checked here; AacBitrateFromCode takes care of that.
DWORD LoadAacBitrateCode()
{
    // Only a REG_DWORD is a code; a value of another type or size leaves the default.
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return 1;
    // size goes in as the room in value and comes back as the stored size, so it must be set
    // before the query.
    DWORD type = 0, value = 0, size = sizeof value;
    const LSTATUS s = RegQueryValueExW(key, kBitrateValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return s == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value ? value : 1;
}

HRESULT CAACExport::FinalConstruct()
{
    // Construction succeeds even when this yields null. The object can then still answer questions
    // about extensions and merit, and Initialize reports the problem.
    m_api = StartMediaFoundation();
    return S_OK;
}

CAACExport::~CAACExport()
{
    // The order matters: the task is cancelled first because its worker uses this object's
    // members, the writer goes before the file it writes, and Media Foundation is shut down only
    // after that.
    m_task.Cancel();
    m_writer.Release();
    m_file.Abort();
    if (m_api != nullptr)
        m_api->MFShutdown();
}

STDMETHODIMP CAACExport::QuerySupportsExtension(BSTR bstrExtension, VARIANT_BOOL* pbSupported)
{
    if (pbSupported == nullptr)
        return E_POINTER;
    const bool ok = SameExtension(bstrExtension, u"m4a") || SameExtension(bstrExtension, u"mp4") ||
                    SameExtension(bstrExtension, u"aac");
    *pbSupported = ok ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP CAACExport::Initialize(BSTR bstrFileName, IAudioReader* pReader)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (TaskRunning(m_task))
        return E_UNEXPECTED;
    // SysStringLen gives 0 for a null BSTR, so a null name becomes an empty path.
    m_path.assign(bstrFileName != nullptr ? bstrFileName : u"", SysStringLen(bstrFileName));
    m_task.done = 0;
    if (m_api == nullptr) {
        ShowEngineMessage(138, 129, kAskOk | kAskInformation);
        return E_FAIL;
    }
    const DWORD code = LoadAacBitrateCode();
    // A null reader keeps the source and format of an earlier Initialize and only renews the
    // writer and the file. The values are first read into locals, so a reader that fails a query
    // doesn't replace the earlier source.
    if (pReader != nullptr) {
        LONGLONG total = 0;
        LONG rate = 0;
        SHORT channels = 0;
        HRESULT hr = pReader->GetSampleCount(&total);
        if (SUCCEEDED(hr))
            hr = ExportableFormat(pReader, rate, channels);
        if (FAILED(hr))
            return hr;
        m_reader = pReader;
        m_task.total = total;
        m_rate = rate;
        m_channels = channels;
    }
    // A writer and temporary file of an earlier Initialize go; the new ones replace them.
    m_writer.Release();
    m_file.Abort();
    const HRESULT hr = CreateSinkWriter(code);
    // With the writer and the file both gone, a Start after a failed Initialize returns E_FAIL.
    if (FAILED(hr)) {
        m_writer.Release();
        m_file.Abort();
    }
    return hr;
}

// Called with m_lock held. It describes two types for one stream: the AAC that goes into the file
// and the 16-bit PCM that Work delivers. Each step runs only if the ones before it succeeded, so
// the first error is what the caller gets.
HRESULT CAACExport::CreateSinkWriter(DWORD code)
{
    // The temporary target exists from here on, so a folder that takes no file fails now; the
    // sink writer opens it by name and picks the container from its extension.
    if (!m_file.Open(win::Utf16ToUtf8(m_path), true))
        return ExportFileError();
    m_file.CloseDescriptor();
    HRESULT hr = m_api->MFCreateSinkWriterFromURL(win::Utf8ToUtf16(m_file.TemporaryPath()).c_str(), nullptr, nullptr,
                                                  &m_writer);
    if (FAILED(hr))
        return hr;
    constexpr UINT32 kBits = 16;
    // Negative values become 0 before the cast; -1 would otherwise turn into 4294967295.
    const UINT32 channels = m_channels > 0 ? static_cast<UINT32>(m_channels) : 0;
    const UINT32 rate = m_rate > 0 ? static_cast<UINT32>(m_rate) : 0;
    CComPtr<IMFMediaType> output;
    hr = m_api->MFCreateMediaType(&output);
    if (SUCCEEDED(hr))
        hr = output->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    if (SUCCEEDED(hr))
        hr = output->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC);
    // Just two output rates are used: 48000 for sources above 44100 Hz and 44100 for the rest, so
    // 96000 becomes 48000 and 22050 becomes 44100. The input type below keeps the reader's own
    // rate.
    if (SUCCEEDED(hr))
        hr = output->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, m_rate > 44100 ? 48000 : 44100);
    if (SUCCEEDED(hr))
        hr = output->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, kBits);
    if (SUCCEEDED(hr))
        hr = output->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    // The attribute wants bytes per second: 128 kbit/s gives 128 * 1000 / 8 = 16000.
    if (SUCCEEDED(hr))
        hr = output->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND,
                               static_cast<UINT32>(AacBitrateFromCode(code)) * 1000 / 8);
    if (SUCCEEDED(hr))
        hr = output->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 1);
    // AddStream fills in m_stream, which the input type below and each WriteSample call need.
    if (SUCCEEDED(hr))
        hr = m_writer->AddStream(output, &m_stream);
    CComPtr<IMFMediaType> input;
    if (SUCCEEDED(hr))
        hr = m_api->MFCreateMediaType(&input);
    if (SUCCEEDED(hr))
        hr = input->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    if (SUCCEEDED(hr))
        hr = input->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    // Must agree with the 16 bits that Work passes to ConvertFloatToPcm and with its two bytes per
    // sample.
    if (SUCCEEDED(hr))
        hr = input->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, kBits);
    if (SUCCEEDED(hr))
        hr = input->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
    if (SUCCEEDED(hr))
        hr = input->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    if (SUCCEEDED(hr))
        hr = m_writer->SetInputMediaType(m_stream, input, nullptr);
    return hr;
}

STDMETHODIMP CAACExport::SetBitsPerSample(SHORT) { return S_OK; } // always 16

STDMETHODIMP CAACExport::GetFilterStrings(BSTR* pbstrFilterString, BSTR* pbstrExtensions)
{
    return ReturnFilterStrings(pbstrFilterString, pbstrExtensions, 137, u"*.m4a;*.mp4;*.aac");
}

STDMETHODIMP CAACExport::QueryHasSettingsDlg(BSTR, VARIANT_BOOL* pbHasSettings)
{
    return ReturnFlag(pbHasSettings, true);
}

STDMETHODIMP CAACExport::ShowSettingsDlg(BSTR, ULONG nHwndParent)
{
    AacSettings s{LoadAacBitrateCode()};
    const HRESULT hr = ShowSettings(nHwndParent, s);
    // Only S_OK stores the code. Any other success code leaves the registry alone and is returned
    // as S_OK. A sink writer that already exists keeps its bitrate, because the code is read in
    // Initialize.
    if (hr == S_OK) {
        CRegistry key;
        if (key.Open(HKEY_CURRENT_USER, kSettingsKey, false) == ERROR_SUCCESS)
            key.WriteDword(kBitrateValue, s.code);
    }
    return SUCCEEDED(hr) ? S_OK : hr;
}

STDMETHODIMP CAACExport::GetMerit(SHORT* pnMerit) { return ReturnMerit(pnMerit, 200); }

STDMETHODIMP CAACExport::QueryIsLossy(VARIANT_BOOL* pbLossy) { return ReturnFlag(pbLossy, true); }

STDMETHODIMP CAACExport::GetName(BSTR* pbstrName) { return ReturnTaskName(pbstrName, 103, m_path); }

STDMETHODIMP CAACExport::Start()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (TaskRunning(m_task))
        return E_UNEXPECTED;
    // The sink writer of the last Initialize writes one file once.
    if (!m_reader || !m_writer || !m_file.IsOpen())
        return E_FAIL;
    m_task.done = 0;
    // The worker gets its own reference and copies of the stream index, rate and channels. The
    // member is cleared only if the task started, so a failed start can be tried again without
    // another Initialize.
    CComPtr<IMFSinkWriter> writer = m_writer;
    const HRESULT hr = m_task.Start(
        [this, writer, stream = m_stream, rate = m_rate, channels = m_channels] {
            return Work(writer, stream, rate, channels);
        });
    if (SUCCEEDED(hr))
        m_writer.Release();
    return hr;
}

HRESULT CAACExport::Work(CComPtr<IMFSinkWriter> writer, DWORD stream, LONG rate, SHORT channels)
{
    ULONGLONG handle = 0;
    HRESULT hr = m_reader->OpenDevice(&handle);
    // Remembered separately because hr may fail later, and only a device that was opened may be
    // closed.
    const bool opened = SUCCEEDED(hr);
    const std::size_t frameBytes = static_cast<std::size_t>(channels) * 2;
    const DWORD bufferSize = static_cast<DWORD>(frameBytes * kBlockFrames);
    // Media Foundation counts time in units of 100 ns. At 48000 Hz a block of 65536 frames lasts
    // 13653333 units.
    const LONGLONG duration = static_cast<LONGLONG>(10000000.0 / rate * kBlockFrames);
    LONGLONG time = 0;
    if (SUCCEEDED(hr))
        hr = writer->BeginWriting();
    com::AudioBlock block;
    const LONGLONG total = m_task.total.load();
    while (SUCCEEDED(hr)) {
        // A source without frames leaves the loop at once and still goes through Finalize.
        const LONGLONG remaining = total - m_task.done.load();
        if (remaining <= 0)
            break;
        const LONGLONG n = std::min(remaining, kBlockFrames);
        const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(channels);
        CComPtr<IMFSample> sample;
        CComPtr<IMFMediaBuffer> buffer;
        hr = m_api->MFCreateSample(&sample);
        if (SUCCEEDED(hr))
            hr = sample->SetSampleDuration(duration);
        if (SUCCEEDED(hr))
            hr = sample->SetSampleTime(time);
        time += duration;
        if (SUCCEEDED(hr))
            hr = m_api->MFCreateMemoryBuffer(bufferSize, &buffer);
        // The buffer has room for a full block, and the current length says how much of it is
        // valid. For 100000 stereo frames the second block has 34464 frames, or 137856 of 262144
        // bytes.
        if (SUCCEEDED(hr))
            hr = buffer->SetCurrentLength(static_cast<DWORD>(frameBytes * static_cast<std::size_t>(n)));
        if (SUCCEEDED(hr))
            hr = sample->AddBuffer(buffer);
        BYTE* data = nullptr;
        if (SUCCEEDED(hr))
            hr = buffer->Lock(&data, nullptr, nullptr);
        if (FAILED(hr))
            break;
        // Between Lock and Unlock errors are only kept in hr and never leave the loop, so the
        // buffer is unlocked on every path.
        SAFEARRAY* psa = block.Array(count);
        if (psa == nullptr)
            hr = E_OUTOFMEMORY;
        if (SUCCEEDED(hr))
            hr = m_reader->ReadAudio(handle, psa);
        // A block that doesn't hold exactly the requested number of samples after the read is an
        // error, because the conversion below reads count samples from it.
        if (SUCCEEDED(hr) && block.Count() != count)
            hr = E_UNEXPECTED;
        if (SUCCEEDED(hr))
            ConvertFloatToPcm(16, block.Data(), count, data);
        const HRESULT unlocked = buffer->Unlock();
        if (SUCCEEDED(hr))
            hr = unlocked;
        if (SUCCEEDED(hr))
            hr = writer->WriteSample(stream, sample);
        if (FAILED(hr))
            break;
        m_task.done += n;
        // Looked at after each written block, so a stop takes effect within one block. Even after
        // the last block it turns the export into E_ABORT, which skips Finalize and removes the
        // file.
        if (m_task.StopRequested())
            hr = E_ABORT;
    }
    if (SUCCEEDED(hr))
        hr = writer->Finalize();
    if (opened) {
        const HRESULT closed = m_reader->CloseDevice(handle);
        if (SUCCEEDED(hr))
            hr = closed;
    }
    // The writer lets go of the file before it is renamed or removed.
    writer.Release();
    // Held only for the step on the file, not while encoding. A very short run that gets here
    // before Start has returned waits until Start lets go of the lock.
    std::lock_guard<std::mutex> lock(m_lock);
    // A failed commit becomes an error too and so falls into the Abort below.
    if (SUCCEEDED(hr) && !m_file.Commit())
        hr = ExportFileError();
    if (FAILED(hr))
        m_file.Abort();
    return hr;
}

STDMETHODIMP CAACExport::Cancel() { return CancelExport(m_task, m_lock, m_file); }

} // namespace engine

ENGINE_OBJECT_ENTRY(AACExport, CLSID_CAACExport, &com::atl::CreateInstance<engine::CAACExport>);
