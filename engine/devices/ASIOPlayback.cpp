/*
 * Plays interleaved float blocks through an ASIO driver and, where inputs were prepared, records
 * from the same stream. WriteAudio fills an output queue; the buffer switch on the driver's thread
 * takes one buffer at a time from it, and puts recorded audio into an input queue that ReadAudio
 * empties. Played audio is also copied to an analysis queue, which the client's calls pass on to
 * the analyzers. m_lock guards the queues, m_control keeps opening and closing apart, and two
 * events wake waiting writers and readers. Device, registry key, format and record channels have
 * to be set before OpenDevice, which builds the stream from them.
 */
#include "ASIOPlayback.h"

#include "DeviceObjects.h"

#include <algorithm>
#include <cstring>

#include "win/threads.h"

namespace engine {

namespace {

// The open playback stream of the process: the driver's callbacks carry no user value.
std::atomic<CASIOPlayback*> g_openPlayback{nullptr};

} // namespace

CASIOPlayback::CASIOPlayback()
{
    // Both events reset themselves after releasing one waiter. The space event starts signalled,
    // since an empty queue has room, and the input event does not, since nothing is recorded yet.
    m_spaceEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    m_inputEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

CASIOPlayback::~CASIOPlayback()
{
    // A stream left open would call back into a destroyed object.
    if (g_openPlayback.load() == this)
        CloseDevice();
    // This has to follow the close above, which still calls the driver; the events are closed last
    // because the buffer switch signals them.
    ReleaseASIODriver(m_driver);
    if (m_spaceEvent)
        CloseHandle(m_spaceEvent);
    if (m_inputEvent)
        CloseHandle(m_inputEvent);
}

STDMETHODIMP CASIOPlayback::SetBufferLength(LONG nMilliSecs)
{
    m_bufferLength = nMilliSecs;
    return S_OK;
}

// AddAnalyzer passes no format on, so only analyzers added before this call receive it here. A
// stream that is already open keeps its own channel count in m_openOutputs.
STDMETHODIMP CASIOPlayback::SetFormat(LONG nSamplesPerSec, SHORT nChannels, SHORT nBitsPerSample)
{
    m_rate = nSamplesPerSec;
    m_outputChannels = nChannels;
    m_bits = nBitsPerSample;
    for (auto& a : m_analyzers)
        a->SetFormat(nSamplesPerSec, nChannels);
    return S_OK;
}

STDMETHODIMP CASIOPlayback::SetFormat(LONG nSamplesPerSec, SHORT nChannels)
{
    return SetFormat(nSamplesPerSec, nChannels, m_bits);
}

// Adds the offset to the driver's sample position, which counts from the start of the stream:
// 44100 samples played with an offset of 88200 give 132300. With no open stream the result is the
// offset alone.
STDMETHODIMP CASIOPlayback::GetPlaybackPos(LONGLONG* nPlaybackPos)
{
    if (!nPlaybackPos)
        return E_POINTER;
    LONGLONG played = 0;
    if (g_openPlayback.load() && m_driver) {
        ASIOSamples position{};
        ASIOTimeStamp stamp{};
        m_driver->getSamplePosition(&position, &stamp);
        played = ASIOToInt64(position);
    }
    *nPlaybackPos = played + m_posOffset;
    return S_OK;
}

STDMETHODIMP CASIOPlayback::SetPosOffset(LONGLONG nOffset)
{
    m_posOffset = nOffset;
    return S_OK;
}

STDMETHODIMP CASIOPlayback::GetPosOffset(LONGLONG* pnOffset)
{
    if (!pnOffset)
        return E_POINTER;
    *pnOffset = m_posOffset;
    return S_OK;
}

// The flag stays set until the next OpenDevice, and WriteAudio fails until then. A writer already
// waiting notices it after its current slice of at most 100 ms. The driver itself runs on until
// CloseDevice.
STDMETHODIMP CASIOPlayback::Break()
{
    m_break = true;
    for (auto& a : m_analyzers)
        a->Reset();
    return S_OK;
}

void CASIOPlayback::DriverReset()
{
    // On the driver's thread. A reset breaks the playback as Break does: the writer learns of
    // it at its next call, which also resets the analyzers (the driver's thread makes no call
    // into them).
    m_resetAnalyzers = true;
    // The analyzer request is stored before these flags, so a writer that sees either of them also
    // finds the request and does not return without the reset.
    m_break = true;
    m_dead = true;
    // Signalled after the flags, so a waiter that wakes up finds m_dead already set.
    SetEvent(m_spaceEvent);
    SetEvent(m_inputEvent);
}

// The exchange takes the request and clears it in one step, so one driver reset leads to one
// analyzer reset however many calls come through here.
void CASIOPlayback::ResetAnalyzersAfterDriverReset()
{
    if (m_resetAnalyzers.exchange(false))
        for (auto& a : m_analyzers)
            a->Reset();
}

// When the selection fails m_driver is null, and OpenDevice then reports that there is no such
// driver.
STDMETHODIMP CASIOPlayback::SetDevice(ULONG nDeviceId)
{
    m_driverIndex = static_cast<LONG>(nDeviceId);
    return SelectASIODriver(m_driverIndex, &m_driver);
}

STDMETHODIMP CASIOPlayback::AddAnalyzer(IAnalyzer* pAnalyzer)
{
    if (!pAnalyzer)
        return E_POINTER;
    m_analyzers.emplace_back(pAnalyzer);
    return S_OK;
}

// Answers for the whole process: it is also true while another object holds the open playback.
STDMETHODIMP CASIOPlayback::IsLocked(VARIANT_BOOL* pvbLocked)
{
    if (!pvbLocked)
        return E_POINTER;
    *pvbLocked = g_openPlayback.load() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// A null key is stored as an empty one, with which OpenDevice refuses to open.
STDMETHODIMP CASIOPlayback::SetRegistryKey(BSTR bstrRegistryKey)
{
    m_registryKey = bstrRegistryKey ? std::u16string(bstrRegistryKey) : std::u16string();
    return S_OK;
}

// Only stores the values; the next OpenDevice opens the inputs. A count of zero or less means
// playback without recording.
STDMETHODIMP CASIOPlayback::PrepareRecord(SHORT nChannelCount, SHORT nResolution)
{
    m_inputChannels = nChannelCount;
    m_resolution = nResolution;
    return S_OK;
}

// The volume is applied as blocks are written, so audio already in the queue keeps the earlier
// volume.
STDMETHODIMP CASIOPlayback::SetVolume(FLOAT fVolume)
{
    m_volume = fVolume;
    return S_OK;
}

STDMETHODIMP CASIOPlayback::GetDeviceCount(LONG* pnDeviceCount)
{
    if (!pnDeviceCount)
        return E_POINTER;
    *pnDeviceCount = GetASIODriverCount();
    return S_OK;
}

STDMETHODIMP CASIOPlayback::GetDeviceName(LONG niDevice, BSTR* pbstrDeviceName)
{
    return ASIODeviceName(niDevice, pbstrDeviceName);
}

STDMETHODIMP CASIOPlayback::ShowSettingsDlg(BSTR bstrRegistryKey, ULONG)
{
    return ShowASIOSettingsDlg(m_driver, m_driverIndex, bstrRegistryKey, false);
}

// The checks that need no cleanup come first. Once the driver is claimed, every failure leaves
// through fail, so that the claim is given back and the buffers are emptied.
STDMETHODIMP CASIOPlayback::OpenDevice()
{
    std::lock_guard<std::mutex> control(m_control);
    if (m_registryKey.empty())
        return E_FAIL;
    if (g_openPlayback.load())
        return ReportDeviceError(E_FAIL, u"Another ASIO playback is running.", IID_IAudioWriter);
    if (!m_driver)
        return ReportDeviceError(E_FAIL, u"There is no ASIO driver with this number.", IID_IAudioWriter);
    if (!ClaimASIODriver(m_driverIndex))
        return ReportDeviceError(E_FAIL, u"The ASIO driver is in use by another device.", IID_IAudioWriter);
    // Use this only after the claim has succeeded; before that it would take away the claim of the
    // device that is streaming.
    auto fail = [this](HRESULT hr) {
        UnclaimASIODriver(m_driverIndex);
        FreeStream();
        return ReportDeviceError(hr, u"The ASIO driver could not start the stream.", IID_IAudioWriter);
    };
    const int outputs = std::max<int>(m_outputChannels, 0);
    const int inputs = std::max<int>(m_inputChannels, 0);
    m_queueLimit = QueueLimit(outputs, static_cast<std::uint32_t>(m_bufferLength), static_cast<std::uint32_t>(m_rate));
    // The length is in frames per channel, with m_period in milliseconds: at 44100 Hz a period of
    // 10 would give 441 frames.
    m_analysisBlock = static_cast<std::uint32_t>(m_rate) * m_period / 1000u;
    m_break = false;
    m_dead = false;
    m_resetAnalyzers = false;
    m_sampleCounter = 0;
    m_analysisPosition = 0;

    ASIOStreamSetup setup;
    if (FAILED(PrepareASIOStream(m_driver, m_rate, &setup)))
        return fail(E_INVALIDARG);
    m_bufferSize = setup.bufferSize;
    m_outputReady = setup.outputReady;
    m_callbacks = {&OnBufferSwitch, &OnSampleRateDidChange, &OnAsioMessage, &OnBufferSwitchTimeInfo};
    if (setup.outputs < outputs)
        return fail(E_INVALIDARG);
    // A buffer without frames would leave the blocks below empty and give the stream nothing to
    // move.
    if (m_bufferSize <= 0)
        return fail(E_FAIL);

    const CLSID clsid = GetASIODriverClsid(m_driverIndex);
    const std::vector<std::int32_t> outMap = ReadASIOChannelMap(m_registryKey, false, clsid, outputs);
    const std::vector<std::int32_t> inMap = ReadASIOChannelMap(m_registryKey, true, clsid, inputs);
    m_buffers.clear();
    m_formats.clear();
    // Outputs go in before inputs, so input j sits at index outputs + j in both vectors.
    // BufferSwitch relies on this order.
    if (!AddASIOBuffers(m_driver, false, outMap, &m_buffers, &m_formats) ||
        !AddASIOBuffers(m_driver, true, inMap, &m_buffers, &m_formats))
        return fail(E_FAIL);
    // The running stream uses these copies, so a later SetFormat or PrepareRecord cannot change
    // the layout under the buffer switch.
    m_openOutputs = outputs;
    m_openInputs = inputs;
    const auto frames = static_cast<std::size_t>(m_bufferSize);
    // The blocks are sized before the start because the buffer switch indexes them and never
    // resizes them.
    m_inputBlock.assign(static_cast<std::size_t>(inputs) * frames, 0.0f);
    m_outputBlock.assign(static_cast<std::size_t>(outputs) * frames, 0.0f);
    m_scratch.assign(frames, 0.0f);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_outputQueue.Clear();
        m_inputQueue.Clear();
        // The buffer switch appends to it and the writer's thread takes it: fixed, so the
        // driver's thread never allocates, and roomy enough for a writer that blocks a while.
        const std::uint64_t analysisRoom =
            static_cast<std::uint64_t>(outputs) * std::max<std::uint64_t>(m_analysisBlock, frames) * 64u;
        // Room for 64 blocks, counted in samples: 2 outputs, an analysis block of 441 frames and a
        // driver buffer of 512 give 2 * 512 * 64 = 65536. The cap keeps the result within the
        // 32-bit size.
        m_analysisQueue.Reallocate(static_cast<std::int32_t>(std::min<std::uint64_t>(analysisRoom, 1u << 26)), 0);
    }
    // Decided once here, so the driver's thread never looks at the analyzer list, which
    // AddAnalyzer may be changing on a client's thread.
    m_feedAnalyzers = !m_analyzers.empty();
    // Drops a signal left over from an earlier stream, which would wake the first reader for
    // nothing.
    ResetEvent(m_inputEvent);
    SetEvent(m_spaceEvent);

    // Published before the start, because the callbacks find the object through this pointer and
    // the first may arrive before the start returns.
    g_openPlayback = this;
    if (!StartASIOStream(m_driver, m_buffers, m_bufferSize, &m_callbacks)) {
        g_openPlayback = nullptr;
        return fail(E_FAIL);
    }
    return S_OK;
}

// Call this only when the driver makes no buffer switches, since those use all of these vectors.
// The queues are left to the callers.
void CASIOPlayback::FreeStream()
{
    m_buffers.clear();
    m_formats.clear();
    m_inputBlock.clear();
    m_outputBlock.clear();
    m_scratch.clear();
    m_openOutputs = m_openInputs = 0;
}

// Runs on the client's threads and passes on whole analysis blocks only; a remainder stays queued
// for the next call.
void CASIOPlayback::FeedAnalyzers()
{
    if (m_analyzers.empty() || m_openOutputs == 0 || m_analysisBlock == 0)
        return;
    // Counted in samples: 2 outputs with 441 frames each make a block of 882.
    const std::int32_t count = static_cast<std::int32_t>(m_openOutputs) * static_cast<std::int32_t>(m_analysisBlock);
    for (;;) {
        SAFEARRAY* block = nullptr;
        LONGLONG position = 0;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_analysisQueue.GetCount() < count)
                return;
            block = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(count));
            if (!block)
                return;
            m_analysisQueue.Read(static_cast<float*>(block->pvData), count);
            // Read under the same lock as the samples, because the buffer switch moves the
            // position when it empties a full queue. It counts frames, so it advances by
            // m_analysisBlock and not by count.
            position = m_analysisPosition;
            m_analysisPosition += m_analysisBlock;
        }
        // The lock is released by now, so a slow analyzer does not make the buffer switch wait.
        for (auto& a : m_analyzers)
            a->WriteAudio(position + m_posOffset, block);
        SafeArrayDestroy(block);
    }
}

// False ends the caller's wait: the driver has stalled, has asked for a reset, or the stream is no
// longer this object's.
bool CASIOPlayback::WaitForSwitch(HANDLE event, std::uint64_t& seen, DWORD& stalled)
{
    const bool switching = WaitForASIOSwitch(event, m_switches, seen, stalled);
    return switching && !m_dead.load() && g_openPlayback.load() == this;
}

// Waits until the queue is down to its limit and then adds the whole block, so the queue may
// exceed the limit by up to one block. While it waits it keeps feeding the analyzers.
STDMETHODIMP CASIOPlayback::WriteAudio(SAFEARRAY* psaAudioData)
{
    // Tested before m_break, since a driver reset sets both flags and only this branch reports the
    // driver as the cause.
    if (m_dead.load()) {
        ResetAnalyzersAfterDriverReset();
        return ReportDeviceError(E_FAIL, u"The ASIO driver stopped the stream.", IID_IAudioWriter);
    }
    if (g_openPlayback.load() != this || m_break.load()) {
        ResetAnalyzersAfterDriverReset();
        return E_FAIL;
    }
    com::AudioBlockView data(psaAudioData);
    if (FAILED(data.Status()))
        return data.Status();
    float* samples = data.Data();
    if (m_volume != 1.0f)
        for (std::size_t i = 0; i < data.Count(); ++i)
            samples[i] *= m_volume;
    // Taken before the loop, so only switches that come during this wait count as progress.
    std::uint64_t seen = m_switches.load();
    DWORD stalled = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // The queue counts samples of four bytes and the limit is in bytes: a limit of 40000
            // lets the writer through at 10000 samples or fewer. A negative count is raised to
            // zero before the unsigned cast.
            if (static_cast<std::uint64_t>(std::max(m_outputQueue.GetCount(), 0)) * 4u <= m_queueLimit)
                break;
        }
        FeedAnalyzers();
        if (!WaitForSwitch(m_spaceEvent, seen, stalled)) {
            ResetAnalyzersAfterDriverReset();
            // Separates a driver that stopped, which gets an error text, from a stream that was
            // closed, which gets the bare code.
            if (m_dead.load() || stalled >= kASIOStallMilliSecs)
                return ReportDeviceError(E_FAIL, u"The ASIO driver stopped the stream.", IID_IAudioWriter);
            return E_FAIL;
        }
        if (m_break.load()) {
            ResetAnalyzersAfterDriverReset();
            return E_FAIL;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_outputQueue.Write(samples, static_cast<std::int32_t>(data.Count()));
    }
    FeedAnalyzers();
    return S_OK;
}

// Tells a client that has finished writing whether the queue has drained. It answers 0 while at
// least one full driver buffer is queued, and 1 once less than that is left.
STDMETHODIMP CASIOPlayback::QueryIsReady(LONG* pbReady)
{
    if (!pbReady)
        return E_POINTER;
    // Nothing is left to play without a stream, or once the driver has reset it: the drain
    // is over and the client closes.
    if (g_openPlayback.load() != this || m_dead.load()) {
        ResetAnalyzersAfterDriverReset();
        *pbReady = 1;
        return S_OK;
    }
    FeedAnalyzers();
    const std::int32_t block = m_openOutputs * m_bufferSize;
    bool low = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The buffer switch takes only full buffers, so a short rest would never be played without
        // padding. With 2 outputs and 512 frames a buffer is 1024 samples; if 300 are left, the
        // silence brings the queue to 1324 and the next switch plays the 300.
        if (m_outputQueue.GetCount() < block) {
            m_outputQueue.WriteSilence(block);
            low = true;
        }
    }
    if (!low) {
        *pbReady = 0;
        return S_OK;
    }
    WaitForSingleObject(m_spaceEvent, m_period);
    *pbReady = 1;
    return S_OK;
}

STDMETHODIMP CASIOPlayback::CloseDevice()
{
    std::lock_guard<std::mutex> control(m_control);
    if (g_openPlayback.load() != this)
        return E_FAIL;
    // The driver is stopped and its buffers are given up first, so no buffer switch is using the
    // queues and blocks that are emptied below.
    m_driver->stop();
    m_driver->disposeBuffers();
    UnclaimASIODriver(m_driverIndex);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_outputQueue.Clear();
        m_analysisQueue.Clear();
    }
    for (auto& a : m_analyzers)
        a->Reset();
    FreeStream();
    m_sampleCounter = 0;
    // Cleared before the event is set, so a woken reader finds the stream gone in WaitForSwitch
    // instead of waiting on.
    g_openPlayback = nullptr;
    // Readers waiting for recorded audio learn that the stream has ended.
    SetEvent(m_inputEvent);
    return S_OK;
}

// Fills the whole requested block or fails; it never returns part of one. S_FALSE means there is
// nothing to record from, and E_FAIL that the stream ended or stalled during the wait.
STDMETHODIMP CASIOPlayback::ReadAudio(ULONGLONG, SAFEARRAY* psaAudioData)
{
    if (g_openPlayback.load() != this)
        return S_FALSE;
    com::AudioBlockView data(psaAudioData);
    if (FAILED(data.Status()))
        return data.Status();
    // A stream that records nothing has no recording side to read from, as no stream has.
    if (m_openInputs == 0)
        return S_FALSE;
    const auto requested = static_cast<std::int32_t>(data.Count());
    std::uint64_t seen = m_switches.load();
    DWORD stalled = 0;
    return ReadWhenQueued(m_lock, m_inputQueue, data.Data(), requested,
                          [&] { return WaitForSwitch(m_inputEvent, seen, stalled); });
}

STDMETHODIMP CASIOPlayback::Seek(ULONGLONG, LONGLONG) { return E_NOTIMPL; }

// Reports the prepared channel count, which may differ from that of the open stream.
STDMETHODIMP CASIOPlayback::GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels)
{
    if (!pnSamplesPerSec || !pnChannels)
        return E_POINTER;
    *pnSamplesPerSec = m_rate;
    *pnChannels = m_inputChannels;
    return S_OK;
}

STDMETHODIMP CASIOPlayback::GetSampleCount(LONGLONG*) { return E_NOTIMPL; }

// Recording shares the playback stream, so nothing is started here and the handle is a constant
// that the other reader calls ignore. The OpenDevice without arguments starts the driver.
STDMETHODIMP CASIOPlayback::OpenDevice(ULONGLONG* pnHandle)
{
    if (!pnHandle)
        return E_POINTER;
    *pnHandle = 1;
    return S_OK;
}

// Ends the recording side only, and the playback stream runs on. With m_inputChannels at zero the
// next stream opens no inputs unless PrepareRecord is called again.
STDMETHODIMP CASIOPlayback::CloseDevice(ULONGLONG)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_inputQueue.Clear();
    }
    m_inputChannels = 0;
    return S_OK;
}

// Plays and records one driver buffer on the driver's thread. The lock is held only for the queue
// copies; the sample conversions between them run without it, so clients wait as briefly as
// possible.
void CASIOPlayback::BufferSwitch(int index)
{
    const auto frames = static_cast<std::size_t>(m_bufferSize);
    const std::size_t outputs = static_cast<std::size_t>(m_openOutputs);
    const std::size_t inputs = static_cast<std::size_t>(m_openInputs);
    const auto want = static_cast<std::int32_t>(outputs * frames);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // If less than a full buffer is queued, the whole buffer becomes silence and the queued
        // samples stay for a later switch.
        if (m_outputQueue.GetCount() >= want)
            m_outputQueue.Read(m_outputBlock.data(), want);
        else
            std::fill(m_outputBlock.begin(), m_outputBlock.end(), 0.0f);
    }
    // Picks one channel out of the interleaved block at a time: with 2 outputs, frame 3 of channel
    // 1 comes from index 7.
    for (std::size_t c = 0; c < outputs; ++c) {
        for (std::size_t k = 0; k < frames; ++k)
            m_scratch[k] = m_outputBlock[k * outputs + c];
        ASIOFloatToHalf(m_formats[c], m_scratch.data(), m_buffers[c].buffers[index], frames);
    }
    for (std::size_t j = 0; j < inputs; ++j)
        ASIOInputToBlock(m_formats[outputs + j], m_buffers[outputs + j].buffers[index], m_scratch.data(),
                         m_inputBlock.data(), j, inputs, frames);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (inputs > 0)
            m_inputQueue.Write(m_inputBlock.data(), static_cast<std::int32_t>(m_inputBlock.size()));
        // The analyzers are fed on the writer's thread; a writer that lags loses the oldest
        // analysis audio, never playback, and the positions stay those of the played frames.
        if (m_feedAnalyzers.load()) {
            if (static_cast<std::int64_t>(m_analysisQueue.GetCount()) + want >= m_analysisQueue.GetCapacity()) {
                m_analysisQueue.Clear();
                // m_sampleCounter is raised only further down, so here it still names the first
                // frame of this buffer, which is also the first one in the emptied queue.
                m_analysisPosition = m_sampleCounter.load();
            }
            m_analysisQueue.Write(m_outputBlock.data(), want);
        }
    }
    // Silence counts as well, so the counter follows the frames given to the driver and not the
    // audio written by the client.
    m_sampleCounter += static_cast<LONGLONG>(frames);
    // Raised before the events are set, so a woken waiter sees the new count and restarts its
    // stall time.
    m_switches.fetch_add(1);
    if (m_outputReady)
        m_driver->outputReady();
    SetEvent(m_spaceEvent);
    SetEvent(m_inputEvent);
}

// The mask keeps the index within the two half buffers. A callback that comes while no stream is
// published does nothing.
void CASIOPlayback::OnBufferSwitch(std::int32_t index, ASIOBool)
{
    if (CASIOPlayback* device = g_openPlayback.load())
        device->BufferSwitch(index & 1);
}

ASIOTime* CASIOPlayback::OnBufferSwitchTimeInfo(ASIOTime* params, std::int32_t index, ASIOBool direct)
{
    OnBufferSwitch(index, direct);
    return params;
}

void CASIOPlayback::OnSampleRateDidChange(ASIOSampleRate) {}

std::int32_t CASIOPlayback::OnAsioMessage(std::int32_t selector, std::int32_t value, void*, double*)
{
    switch (selector) {
    // The driver asks here which selectors are handled; 1 means yes, and the list has to match the
    // cases below.
    case kAsioSelectorSupported:
        return (value == kAsioEngineVersion || value == kAsioResetRequest || value == kAsioResyncRequest ||
                value == kAsioLatenciesChanged)
                   ? 1
                   : 0;
    case kAsioEngineVersion: return 2;
    // Only flags the stream as dead. The driver is not stopped from within its own callback; the
    // client does that with CloseDevice.
    case kAsioResetRequest:
        if (CASIOPlayback* device = g_openPlayback.load())
            device->DriverReset();
        return 1;
    // Acknowledged without any action, so the stream keeps running.
    case kAsioResyncRequest:
    case kAsioLatenciesChanged: return 1;
    default: return 0;
    }
}

} // namespace engine
