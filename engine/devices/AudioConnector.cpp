/*
 * Carries float audio from a source to an export filter through one queue, converting on the way
 * in and dithering on the way out. With a reader as the source, ReadAudio pulls blocks from it on
 * the calling thread. With an import filter, WriteAudio fills the queue on one thread while
 * ReadAudio empties it on another, each waking the other through an event. One of the two setups
 * must succeed before Start, and InitDither belongs before the setup. Polling QueryIsTaskRunning
 * also tidies up: it releases the filters once the export has ended.
 */
#include "AudioConnector.h"

#include <algorithm>
#include <cstring>

#include "win/threads.h"

namespace engine {

CAudioConnector::CAudioConnector()
{
    // Both events reset themselves after one wait, so waiting loops test the queue again instead
    // of relying on the signal. This one starts signalled because an empty queue has room.
    m_spaceEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    m_dataEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

CAudioConnector::~CAudioConnector()
{
    if (m_spaceEvent)
        CloseHandle(m_spaceEvent);
    if (m_dataEvent)
        CloseHandle(m_dataEvent);
}

STDMETHODIMP CAudioConnector::InitDither(SHORT nDitherMode, SHORT nBitsPerSample)
{
    // Only stored here. Setup builds the dither state from these values, so a later call would not
    // rebuild it.
    m_ditherMode = nDitherMode;
    m_ditherBits = nBitsPerSample;
    return S_OK;
}

// Last step of both setups, which must have stored the source format first. It clears the queue,
// the failure and the cancel flag, so the object can be set up again after a cancelled run.
HRESULT CAudioConnector::Setup(LONG rate, SHORT channels)
{
    m_targetRate = rate;
    m_targetChannels = channels;
    m_convert = false;
    m_failure = S_OK;
    m_cancelled = false;
    m_queue.Clear();
    // A difference in either value is enough: 48000 Hz stereo to 44100 Hz stereo is converted, and
    // so is mono to stereo at one rate. Equal formats skip the resampler.
    if (m_sourceRate != m_targetRate || m_sourceChannels != m_targetChannels) {
        // Source format first, then the target: the resampler's own argument order.
        std::lock_guard<std::mutex> lock(m_resamplerLock);
        if (!m_resampler.Init(m_sourceRate, m_targetRate, m_sourceChannels, m_targetChannels))
            return E_INVALIDARG;
        m_convert = true;
    }
    // Uses the target's channel count, since dither is applied to blocks that are already
    // converted.
    InitDitherState(&m_dither, m_ditherMode, m_targetChannels, m_ditherBits);
    return S_OK;
}

STDMETHODIMP CAudioConnector::SetupReaderToExport(IUnknown* punkAudioReader, IUnknown* punkExportFilter,
                                                  LONG nSamplesPerSec, SHORT nChannels)
{
    if (!punkAudioReader || !punkExportFilter)
        return E_POINTER;
    if (nSamplesPerSec <= 0 || nChannels <= 0)
        return E_INVALIDARG;
    // Everything is collected in locals first, so a missing interface or an unusable source format
    // returns before any member has changed.
    CComPtr<IAudioReader> reader;
    CComPtr<IExportFilter> exportFilter;
    CComPtr<ICoreTask> exportTask;
    HRESULT hr = punkAudioReader->QueryInterface(IID_IAudioReader, reinterpret_cast<void**>(&reader));
    if (SUCCEEDED(hr))
        hr = punkExportFilter->QueryInterface(IID_IExportFilter, reinterpret_cast<void**>(&exportFilter));
    if (SUCCEEDED(hr))
        hr = exportFilter->QueryInterface(IID_ICoreTask, reinterpret_cast<void**>(&exportTask));
    if (FAILED(hr))
        return hr;
    LONG rate = 0;
    SHORT channels = 0;
    hr = reader->GetFormat(&rate, &channels);
    if (FAILED(hr))
        return hr;
    if (rate <= 0 || channels <= 0)
        return E_INVALIDARG;
    m_reader = reader;
    m_export = exportFilter;
    m_exportTask = exportTask;
    m_sourceRate = rate;
    m_sourceChannels = channels;
    return Setup(nSamplesPerSec, nChannels);
}

STDMETHODIMP CAudioConnector::SetupImportToExport(IUnknown* punkImportFilter, IUnknown* punkExportFilter,
                                                  LONG nSamplesPerSec, SHORT nChannels)
{
    if (!punkImportFilter || !punkExportFilter)
        return E_POINTER;
    if (nSamplesPerSec <= 0 || nChannels <= 0)
        return E_INVALIDARG;
    CComPtr<IImportFilter> importFilter;
    CComPtr<ICoreTask> importTask;
    CComPtr<IExportFilter> exportFilter;
    CComPtr<ICoreTask> exportTask;
    HRESULT hr = punkImportFilter->QueryInterface(IID_IImportFilter, reinterpret_cast<void**>(&importFilter));
    if (SUCCEEDED(hr))
        hr = importFilter->QueryInterface(IID_ICoreTask, reinterpret_cast<void**>(&importTask));
    if (SUCCEEDED(hr))
        hr = punkExportFilter->QueryInterface(IID_IExportFilter, reinterpret_cast<void**>(&exportFilter));
    if (SUCCEEDED(hr))
        hr = exportFilter->QueryInterface(IID_ICoreTask, reinterpret_cast<void**>(&exportTask));
    if (FAILED(hr))
        return hr;
    m_import = importFilter;
    m_importTask = importTask;
    m_export = exportFilter;
    m_exportTask = exportTask;
    // Without format information the source is taken to be in the target format.
    m_sourceRate = nSamplesPerSec;
    m_sourceChannels = nChannels;
    // If the filter reports 48000 Hz for a 44100 Hz target, Setup turns conversion on. If the call
    // fails or gives a zero, the target values stay and samples pass through unchanged.
    if (auto info = CComQIPtr<IExFormatInfo>(m_import)) {
        LONG rate = 0;
        SHORT channels = 0;
        if (SUCCEEDED(info->GetFormat(&rate, &channels)) && rate > 0 && channels > 0) {
            m_sourceRate = rate;
            m_sourceChannels = channels;
        }
    }
    return Setup(nSamplesPerSec, nChannels);
}

void CAudioConnector::ReleaseImport()
{
    m_import = nullptr;
    m_importTask = nullptr;
}

void CAudioConnector::ReleaseExport()
{
    m_export = nullptr;
    m_exportTask = nullptr;
}

// The import task exists only after SetupImportToExport; with a reader, the export's own reads
// drive the source.
STDMETHODIMP CAudioConnector::Start()
{
    if (m_exportTask)
        m_exportTask->Start();
    if (m_importTask)
        m_importTask->Start();
    return S_OK;
}

STDMETHODIMP CAudioConnector::Cancel()
{
    // An import thread held back by a full queue, or an export waiting for data, is let
    // go first: cancelling a task waits for its thread.
    m_cancelled = true;
    // The flag is set before the events because the woken loops test it. In the other order a
    // thread could wake, see no cancel and wait up to 500 ms more.
    SetEvent(m_spaceEvent);
    SetEvent(m_dataEvent);
    if (m_importTask)
        m_importTask->Cancel();
    ReleaseImport();
    if (m_exportTask)
        m_exportTask->Cancel();
    ReleaseExport();
    return S_OK;
}

STDMETHODIMP CAudioConnector::QueryIsTaskRunning(VARIANT_BOOL* pbRunning)
{
    if (!pbRunning)
        return E_POINTER;
    // With no task (before a setup, or once the tasks are released) nothing runs.
    if (!m_exportTask) {
        *pbRunning = VARIANT_FALSE;
        return m_failure.load();
    }
    // Saved on each poll, because GetProgress has only this value left once the export is
    // released.
    FLOAT progress = 0;
    if (SUCCEEDED(m_exportTask->GetProgress(&progress)))
        m_lastProgress = progress;
    HRESULT hr = m_exportTask->QueryIsTaskRunning(pbRunning);
    if (!*pbRunning) {
        if (m_importTask)
            m_importTask->Cancel();
        ReleaseImport();
        ReleaseExport();
        // A block the export wrote padded with silence is a failed conversion, not a
        // finished one.
        if (SUCCEEDED(hr) && FAILED(m_failure.load()))
            hr = m_failure.load();
    }
    return hr;
}

STDMETHODIMP CAudioConnector::GetProgress(FLOAT* pfProgress)
{
    if (!pfProgress)
        return E_POINTER;
    if (!m_exportTask) {
        *pfProgress = m_lastProgress;
        return S_OK;
    }
    return m_exportTask->GetProgress(pfProgress);
}

STDMETHODIMP CAudioConnector::GetName(BSTR* pbstrName)
{
    if (!pbstrName)
        return E_POINTER;
    *pbstrName = SysAllocString(u"");
    return *pbstrName ? S_OK : E_OUTOFMEMORY;
}

// Counts are interleaved samples, not frames. The output size differs from the input: 4800 frames
// at 48000 Hz become about 4410 at 44100 Hz. Input and output stay under one lock so that nothing
// reinitialises the resampler between them.
void CAudioConnector::Append(const float* samples, std::size_t count)
{
    if (!m_convert) {
        m_queue.Write(samples, static_cast<std::int32_t>(count));
        return;
    }
    std::vector<float> out;
    {
        std::lock_guard<std::mutex> lock(m_resamplerLock);
        m_resampler.PutInput(samples, count);
        m_resampler.GetOutput(out);
    }
    m_queue.Write(out.data(), static_cast<std::int32_t>(out.size()));
}

STDMETHODIMP CAudioConnector::ReadAudio(ULONGLONG nHandle, SAFEARRAY* psaAudioData)
{
    com::AudioBlockView data(psaAudioData);
    if (FAILED(data.Status()))
        return data.Status();
    // WriteAudio holds the import back above this many queued samples, so a larger request might
    // never be filled.
    if (data.Count() > static_cast<std::size_t>(kQueueLimit))
        return E_INVALIDARG;
    const auto wanted = static_cast<std::int32_t>(data.Count());
    if (m_reader) {
        // A whole number of source frames: 65535 in stereo are 131070 floats.
        const ULONG blockElements = 65535u * static_cast<ULONG>(m_sourceChannels);
        SAFEARRAY* block = SafeArrayCreateVector(VT_R4, 0, blockElements);
        if (!block)
            return E_OUTOFMEMORY;
        const auto* samples = static_cast<const float*>(block->pvData);
        HRESULT hr = S_OK;
        // One source block can give fewer samples than wanted after conversion, so this repeats.
        // Any surplus stays queued for the next read.
        while (m_queue.GetCount() < wanted) {
            // A source that fails (or has nothing more) would otherwise be asked forever.
            hr = m_reader->ReadAudio(nHandle, block);
            if (FAILED(hr))
                break;
            Append(samples, blockElements);
        }
        SafeArrayDestroy(block);
        if (FAILED(hr)) {
            // Delivers what there is and pads with silence: with 1000 wanted and 300 queued, 700
            // zeros follow. The exchange stores the error only while none is recorded, so the
            // first failure stands.
            const std::int32_t have = std::min(std::max(m_queue.GetCount(), 0), wanted);
            m_queue.Read(data.Data(), have);
            std::fill(data.Data() + have, data.Data() + wanted, 0.0f);
            HRESULT expected = S_OK;
            m_failure.compare_exchange_strong(expected, hr);
            return hr;
        }
    } else {
        // Ten timeouts of 500 ms allow five seconds without a signal per call. A wait ended by a
        // signal adds nothing, but does not reset the count.
        int timeouts = 0;
        while (m_queue.GetCount() < wanted && timeouts < kTimeouts && !m_cancelled) {
            if (WaitForSingleObject(m_dataEvent, kWaitMilliSecs) == WAIT_TIMEOUT)
                ++timeouts;
        }
        if (m_queue.GetCount() < wanted) {
            const std::int32_t have = std::max(m_queue.GetCount(), 0);
            m_queue.Read(data.Data(), have);
            std::fill(data.Data() + have, data.Data() + wanted, 0.0f);
            // The queue has just been drained, so a held-back writer can go on even though this
            // read fails.
            SetEvent(m_spaceEvent);
            HRESULT expected = S_OK;
            m_failure.compare_exchange_strong(expected, E_FAIL);
            return E_FAIL;
        }
    }
    m_queue.Read(data.Data(), wanted);
    // The dither takes frames, not samples: 8192 floats in stereo are 4096 frames.
    if (m_ditherMode != 0)
        DitherBlock(&m_dither, data.Data(), data.Count() / static_cast<std::size_t>(m_targetChannels));
    SetEvent(m_spaceEvent);
    return S_OK;
}

// Only a reader can be repositioned; an import filter pushes its samples in its own order.
STDMETHODIMP CAudioConnector::Seek(ULONGLONG nHandle, LONGLONG nPosition)
{
    return m_reader ? m_reader->Seek(nHandle, nPosition) : E_NOTIMPL;
}

// Reports the target format, because that is what ReadAudio delivers.
STDMETHODIMP CAudioConnector::GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels)
{
    if (!pnSamplesPerSec || !pnChannels)
        return E_POINTER;
    *pnSamplesPerSec = m_targetRate;
    *pnChannels = m_targetChannels;
    return S_OK;
}

STDMETHODIMP CAudioConnector::GetSampleCount(LONGLONG* pnSamples)
{
    if (!pnSamples)
        return E_POINTER;
    LONGLONG length = 0;
    HRESULT hr = E_FAIL;
    if (m_reader)
        hr = m_reader->GetSampleCount(&length);
    else if (m_import)
        hr = m_import->GetSourceSampleCount(&length);
    if (FAILED(hr))
        return hr;
    // Scales the source length to the target rate, rounding down: 480000 at 48000 Hz become 441000
    // at 44100 Hz. The 128-bit product keeps long lengths from overflowing before the division.
    if (m_sourceRate != m_targetRate && m_sourceRate > 0)
        length = static_cast<LONGLONG>(static_cast<__int128>(length) * m_targetRate / m_sourceRate);
    *pnSamples = length;
    return hr;
}

STDMETHODIMP CAudioConnector::OpenDevice(ULONGLONG* pnHandle)
{
    if (!pnHandle)
        return E_POINTER;
    if (m_reader)
        return m_reader->OpenDevice(pnHandle);
    *pnHandle = 1;
    return S_OK;
}

STDMETHODIMP CAudioConnector::CloseDevice(ULONGLONG nHandle)
{
    return m_reader ? m_reader->CloseDevice(nHandle) : S_OK;
}

// The limit is soft: a block is accepted whole once the count is no longer above it, so the queue
// can exceed it by one converted block. After a cancel the block is dropped and E_ABORT tells the
// import to stop.
STDMETHODIMP CAudioConnector::WriteAudio(SAFEARRAY* psaAudioData)
{
    com::AudioBlockView data(psaAudioData);
    if (FAILED(data.Status()))
        return data.Status();
    while (m_queue.GetCount() > kQueueLimit && !m_cancelled)
        WaitForSingleObject(m_spaceEvent, kWaitMilliSecs);
    if (m_cancelled)
        return E_ABORT;
    Append(data.Data(), data.Count());
    SetEvent(m_dataEvent);
    return S_OK;
}

STDMETHODIMP CAudioConnector::OpenDevice() { return S_OK; }

STDMETHODIMP CAudioConnector::CloseDevice()
{
    // The import has written its last block: the converter's window still holds the frames
    // of its last 75 input frames, which the export is owed.
    if (m_convert) {
        std::vector<float> out;
        {
            std::lock_guard<std::mutex> lock(m_resamplerLock);
            m_resampler.Flush(out);
        }
        m_queue.Write(out.data(), static_cast<std::int32_t>(out.size()));
    }
    // Wakes a waiting reader so that it counts the flushed tail at once.
    SetEvent(m_dataEvent);
    return S_OK;
}
// Ignored, since the setup has already fixed the source format.
STDMETHODIMP CAudioConnector::SetFormat(LONG, SHORT) { return S_OK; }

// Lets a writer ask without blocking. At exactly the limit it answers no, although WriteAudio
// would still accept a block.
STDMETHODIMP CAudioConnector::QueryIsReady(LONG* pbReady)
{
    if (!pbReady)
        return E_POINTER;
    *pbReady = m_queue.GetCount() < kQueueLimit ? 1 : 0;
    return S_OK;
}

} // namespace engine
