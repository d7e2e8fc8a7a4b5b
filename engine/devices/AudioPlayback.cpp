/*
 * Plays interleaved float blocks through a waveOut device. WriteAudio turns each block into a
 * buffer of its own in the open format, hands it to the device and keeps it in m_buffers; the
 * device's callback signals m_bufferEvent, and finished buffers are freed later, inside
 * WriteAudio's wait, QueryIsReady or CloseDevice. m_control orders open, Break and close and is
 * taken before m_lock, which guards the device handle, the buffers and their counts. Break and
 * CloseDevice set m_break, and writes then fail until OpenDevice clears it. Analyzers get a copy
 * of the written audio, held back to keep pace with what the device has played.
 */
#include "AudioPlayback.h"

#include "DeviceObjects.h"

#include <algorithm>
#include <cstring>

#include "engine/Converters.h"
#include "win/threads.h"

namespace engine {

namespace {

// Runs on the layer's device thread: it only signals, and calls no waveOut function.
void CALLBACK PlaybackCallback(HANDLE, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR)
{
    // The callback also receives the open and close messages, which return no buffer and must not
    // wake the writer. The instance value is the event handle that OpenDevice passed in.
    if (message == WOM_DONE)
        SetEvent(reinterpret_cast<HANDLE>(instance));
}

} // namespace

WAVEFORMATEX MakeFormat(LONG rate, SHORT channels, SHORT bits)
{
    WAVEFORMATEX f{};
    // 32 bits means float here and every other depth integer PCM; WriteAudio picks its conversion
    // by this tag.
    f.wFormatTag = bits == 32 ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    f.nChannels = static_cast<WORD>(channels);
    f.nSamplesPerSec = static_cast<DWORD>(rate);
    f.wBitsPerSample = static_cast<WORD>(bits);
    // Bytes per frame: 16 bits in stereo give 16 * 2 / 8 = 4, and at 44100 Hz that makes 176400
    // bytes per second.
    f.nBlockAlign = static_cast<WORD>(bits * channels / 8);
    f.nAvgBytesPerSec = static_cast<DWORD>(rate) * f.nBlockAlign;
    f.cbSize = 0;
    return f;
}

// The mask carries one bit per channel, except for mono playback, which names both front speakers
// so that it isn't heard from one side. Other channel counts get 0, which assigns no speakers.
DWORD ExtensibleChannelMask(WORD channels, bool recording)
{
    switch (channels) {
    case 1: return recording ? SPEAKER_FRONT_CENTER : (SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT);
    case 2: return 0x3;
    case 6: return 0x3F;
    case 8: return 0xFF;
    default: return 0;
    }
}

WAVEFORMATEXTENSIBLE MakeExtensible(const WAVEFORMATEX& format, bool recording)
{
    WAVEFORMATEXTENSIBLE x{};
    x.Format = format;
    x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // The bytes that follow the WAVEFORMATEX part: 2 for the sample union, 4 for the channel mask
    // and 16 for the subformat GUID.
    x.Format.cbSize = 22;
    x.Samples.wValidBitsPerSample = format.wBitsPerSample;
    x.dwChannelMask = ExtensibleChannelMask(format.nChannels, recording);
    // With the tag now saying "extensible", the subformat is what tells float from PCM.
    x.SubFormat = format.wBitsPerSample == 32 ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    return x;
}

// The header is prepared for this device and unprepared in the destructor, so a buffer must be
// destroyed after the device has returned it and before the device is closed.
CAudioOutBuffer::CAudioOutBuffer(DWORD size, HWAVEOUT device)
    : m_device(device),
      m_data(new BYTE[std::max<DWORD>(size, 1)]),
      m_size(size)
{
    m_header.lpData = reinterpret_cast<LPSTR>(m_data.get());
    m_header.dwBufferLength = size;
    m_header.dwLoops = 1;
    waveOutPrepareHeader(m_device, &m_header, sizeof(WAVEHDR));
}

CAudioOutBuffer::~CAudioOutBuffer() { waveOutUnprepareHeader(m_device, &m_header, sizeof(WAVEHDR)); }

CAudioPlayback::CAudioPlayback()
{
    // Auto-reset and initially signalled: one wait consumes the signal, and several returned
    // buffers may share a single one.
    m_bufferEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    SetFormat(0, 0, 16);
}

CAudioPlayback::~CAudioPlayback()
{
    // The owner closes the device first; a device left open is closed here rather than
    // left running with buffers that are about to be freed.
    CloseDevice();
    // Closed after the device, because the callback signals this handle for as long as the device
    // is open.
    if (m_bufferEvent)
        CloseHandle(m_bufferEvent);
}

STDMETHODIMP CAudioPlayback::SetBufferLength(LONG nMilliSecs)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_bufferLength = static_cast<DWORD>(nMilliSecs);
    return S_OK;
}

STDMETHODIMP CAudioPlayback::SetFormat(LONG nSamplesPerSec, SHORT nChannels, SHORT nBitsPerSample)
{
    // Changes only the format for the next open; a running device keeps to m_openFormat.
    m_format = MakeFormat(nSamplesPerSec, nChannels, nBitsPerSample);
    for (auto& a : m_analyzers)
        a->SetFormat(nSamplesPerSec, nChannels);
    return S_OK;
}

STDMETHODIMP CAudioPlayback::SetFormat(LONG nSamplesPerSec, SHORT nChannels)
{
    return SetFormat(nSamplesPerSec, nChannels, static_cast<SHORT>(m_format.wBitsPerSample));
}

// Frames played according to the device, or 0 without a device or when the query fails. Callers
// hold m_lock, so the handle can't be cleared during the call.
DWORD CAudioPlayback::DevicePosition()
{
    MMTIME t{};
    t.wType = TIME_SAMPLES;
    if (!m_device || waveOutGetPosition(m_device, &t, sizeof t) != MMSYSERR_NOERROR)
        return 0;
    return t.u.sample;
}

STDMETHODIMP CAudioPlayback::GetPlaybackPos(LONGLONG* nPlaybackPos)
{
    if (!nPlaybackPos)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    *nPlaybackPos = m_device ? static_cast<LONGLONG>(DevicePosition()) + m_posOffset : m_posOffset;
    return S_OK;
}

STDMETHODIMP CAudioPlayback::SetPosOffset(LONGLONG nOffset)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_posOffset = nOffset;
    return S_OK;
}

STDMETHODIMP CAudioPlayback::GetPosOffset(LONGLONG* pnOffset)
{
    if (!pnOffset)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    *pnOffset = m_posOffset;
    return S_OK;
}

STDMETHODIMP CAudioPlayback::Break()
{
    // Held across the reset below, which runs without m_lock, so that CloseDevice can't close the
    // handle meanwhile.
    std::lock_guard<std::mutex> control(m_control);
    HWAVEOUT device = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (!m_device)
            return S_OK;
        // Set before the reset: a writer waiting for room then gives up instead of queueing fresh
        // audio behind it. The returned buffers stay in m_buffers until QueryIsReady or
        // CloseDevice reclaims them.
        m_break = true;
        device = m_device;
    }
    // The reset waits for the device thread to hand every buffer back through its callback:
    // callers of the position, the status and the writer are not held behind it.
    waveOutReset(device);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto& a : m_analyzers)
        a->Reset();
    return S_OK;
}

STDMETHODIMP CAudioPlayback::SetDevice(ULONG nDeviceId)
{
    m_deviceId = static_cast<UINT>(nDeviceId);
    return S_OK;
}

STDMETHODIMP CAudioPlayback::AddAnalyzer(IAnalyzer* pAnalyzer)
{
    if (!pAnalyzer)
        return E_POINTER;
    m_analyzers.emplace_back(pAnalyzer);
    return S_OK;
}

STDMETHODIMP CAudioPlayback::IsLocked(VARIANT_BOOL* pvbLocked)
{
    if (!pvbLocked)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    *pvbLocked = m_device ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP CAudioPlayback::SetRegistryKey(BSTR) { return S_OK; }

STDMETHODIMP CAudioPlayback::SetVolume(FLOAT fVolume)
{
    // Applied as blocks are written, so audio already queued keeps its old level.
    m_volume = fVolume;
    return S_OK;
}

STDMETHODIMP CAudioPlayback::GetDeviceCount(LONG* pnDeviceCount)
{
    if (!pnDeviceCount)
        return E_POINTER;
    *pnDeviceCount = static_cast<LONG>(waveOutGetNumDevs());
    return S_OK;
}

STDMETHODIMP CAudioPlayback::GetDeviceName(LONG niDevice, BSTR* pbstrDeviceName)
{
    if (!pbstrDeviceName)
        return E_POINTER;
    *pbstrDeviceName = nullptr;
    WAVEOUTCAPSW caps{};
    // Index -1 names the wave mapper; anything lower is refused before the device is asked.
    const UINT_PTR id = niDevice == -1 ? static_cast<UINT_PTR>(WAVE_MAPPER) : static_cast<UINT_PTR>(niDevice);
    if (niDevice < -1 || waveOutGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR)
        return E_INVALIDARG;
    std::u16string name = u"[MME] ";
    name += caps.szPname;
    *pbstrDeviceName = SysAllocString(name.c_str());
    return *pbstrDeviceName ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CAudioPlayback::OpenDevice()
{
    std::lock_guard<std::mutex> control(m_control);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_bufferEvent)
        return E_FAIL;
    // A second open would lose the running device's handle and its buffers.
    if (m_device)
        return E_FAIL;
    // Frozen for the whole run, so a SetFormat during playback can't change the size or layout of
    // the buffers being written.
    m_openFormat = m_format;
    // The limit in bytes: 4 bytes per frame, 350 ms and 44100 Hz give 4 * 350 * 44100 / 1000 =
    // 61740.
    m_queueLimit = static_cast<DWORD>(static_cast<unsigned>(m_openFormat.nBlockAlign) * m_bufferLength *
                                      m_openFormat.nSamplesPerSec / 1000u);
    // Frames in one analyzer block: a 40 ms period at 44100 Hz gives 1764.
    m_analysisBlock = m_openFormat.nSamplesPerSec * m_period / 1000u;
    m_framesWritten = 0;
    m_queuedBytes = 0;
    m_break = false;
    const DWORD_PTR callback = reinterpret_cast<DWORD_PTR>(&PlaybackCallback);
    const DWORD_PTR instance = reinterpret_cast<DWORD_PTR>(m_bufferEvent);
    HWAVEOUT device = nullptr;
    MMRESULT r = waveOutOpen(&device, m_deviceId, &m_openFormat, callback, instance, CALLBACK_FUNCTION);
    if (r != MMSYSERR_NOERROR) {
        // A device that refuses the plain format is tried once more with the extensible form,
        // which also states the speaker layout.
        WAVEFORMATEXTENSIBLE x = MakeExtensible(m_openFormat, false);
        r = waveOutOpen(&device, m_deviceId, &x.Format, callback, instance, CALLBACK_FUNCTION);
    }
    if (r != MMSYSERR_NOERROR)
        return ReportWaveError(E_FAIL, r, IID_IAudioWriter);
    // Stored only after success, so a failed open leaves writes refused and lets OpenDevice be
    // tried again.
    m_device = device;
    return S_OK;
}

void CAudioPlayback::ReclaimBuffers()
{
    // Callers such as QueryIsReady already hold this lock, which is why it is recursive.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Buffers come back in the order they were written, so the walk stops at the first unfinished
    // one.
    while (!m_buffers.empty() && m_buffers.front()->Done()) {
        m_queuedBytes -= m_buffers.front()->Size();
        m_buffers.pop_front();
    }
}

void CAudioPlayback::FeedAnalyzers()
{
    const WORD channels = m_openFormat.nChannels;
    if (m_analyzers.empty() || channels == 0 || m_analysisBlock == 0)
        return;
    const std::uint32_t available = static_cast<std::uint32_t>(m_analysisQueue.GetCount()) / channels;
    const DWORD position = DevicePosition();
    // A block goes out only while the queue holds at least as many frames as the device has still
    // to play. With 8820 written and queued and 1764 played, 7056 are unplayed: two calls each
    // hand out 1764, then 5292 are left and feeding waits for playback to advance.
    const LONGLONG unplayed = static_cast<LONGLONG>(m_framesWritten) - static_cast<LONGLONG>(position);
    // The lower bound makes sure that a full block is there to be read.
    const LONGLONG lag = std::max<LONGLONG>(unplayed, m_analysisBlock);
    if (static_cast<LONGLONG>(available) < lag)
        return;
    const ULONG count = static_cast<ULONG>(channels) * m_analysisBlock;
    SAFEARRAY* block = SafeArrayCreateVector(VT_R4, 0, count);
    if (!block)
        return;
    float* data = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(block, reinterpret_cast<void**>(&data)))) {
        m_analysisQueue.Read(data, static_cast<std::int32_t>(count));
        // Unlocked before the analyzers see it; an array still locked could not be destroyed
        // below.
        SafeArrayUnaccessData(block);
        for (auto& a : m_analyzers)
            a->WriteAudio(static_cast<LONGLONG>(position) + m_posOffset, block);
    }
    SafeArrayDestroy(block);
}

STDMETHODIMP CAudioPlayback::WriteAudio(SAFEARRAY* psaAudioData)
{
    com::AudioBlockView data(psaAudioData);
    if (FAILED(data.Status()))
        return data.Status();
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (!m_device || m_openFormat.nChannels == 0)
            return E_FAIL;
    }
    const WORD channels = m_openFormat.nChannels;
    // Whole frames only: 7 samples in stereo make 3 frames, and the last sample isn't played.
    const DWORD frames = static_cast<DWORD>(data.Count() / channels);

    // Wait for room without the lock, in slices that also serve the analyzers. A device
    // that returns nothing for a long time (it stopped, or was closed by another thread)
    // ends the wait instead of hanging the writer.
    DWORD stalled = 0;
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            // Room is judged before the new block is added, so the queue may pass the limit by one
            // block, and a block larger than the limit still gets through.
            if (m_queuedBytes <= m_queueLimit || m_break || !m_device)
                break;
        }
        const DWORD slice = m_period / 2;
        const bool signalled = WaitForSingleObject(m_bufferEvent, slice) == WAIT_OBJECT_0;
        {
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            FeedAnalyzers();
            const DWORD before = m_queuedBytes;
            ReclaimBuffers();
            // Any signal or reclaimed buffer restarts the count. With 20 ms slices, a 5000 ms
            // limit takes 250 slices in a row without progress.
            stalled = (signalled || m_queuedBytes != before) ? 0 : stalled + slice;
        }
        if (stalled >= kStallMilliSecs)
            return ReportDeviceError(HRESULT_FROM_WIN32(ERROR_TIMEOUT), u"The device stopped playing.",
                                     IID_IAudioWriter);
    }

    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Checked again because the lock was free between the wait and here, and Break or CloseDevice
    // may have run.
    if (m_break || !m_device)
        return E_FAIL;
    auto buffer = std::make_unique<CAudioOutBuffer>(static_cast<DWORD>(m_openFormat.nBlockAlign) * frames, m_device);
    float* samples = data.Data();
    const std::size_t count = static_cast<std::size_t>(channels) * frames;
    // Scaled ahead of both the conversion and the analysis queue, so the analyzers see the level
    // that is played.
    if (m_volume != 1.0f)
        for (std::size_t i = 0; i < data.Count(); ++i)
            samples[i] *= m_volume;
    if (m_openFormat.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        std::memcpy(buffer->Data(), samples, buffer->Size());
    } else {
        // MakeFormat tags 32 bits as float, so such audio never gets here; 24, 16 and 8 bits each
        // reach the conversion of their own width.
        const WORD bits = m_openFormat.wBitsPerSample;
        if (bits > 24)
            ConvertFloatToPcm32(samples, count, buffer->Data());
        else if (bits > 16)
            ConvertFloatToPcm24(samples, count, buffer->Data());
        else if (bits > 8)
            ConvertFloatToPcm16(samples, count, buffer->Data());
        else
            ConvertFloatToPcm8(samples, count, buffer->Data());
    }
    // Only analyzers drain the analysis queue; without one it would grow for as long as
    // playback runs.
    if (!m_analyzers.empty())
        m_analysisQueue.Write(samples, static_cast<std::int32_t>(count));
    // A device that refuses the buffer (it failed or went away) will never return it; the
    // writer learns that playback has stopped instead of being told it goes on.
    if (const MMRESULT r = waveOutWrite(m_device, buffer->Header(), sizeof(WAVEHDR)); r != MMSYSERR_NOERROR)
        return ReportWaveError(E_FAIL, r, IID_IAudioWriter);
    // Counted only once the device has accepted the buffer; a refused one is freed on return and
    // leaves the totals as they were.
    m_queuedBytes += buffer->Size();
    // Moving the pointer leaves the buffer where it is, so the header address the device holds
    // stays valid. m_lock, held since before the write, keeps the buffer from being missed if it
    // finishes at once.
    m_buffers.push_back(std::move(buffer));
    m_framesWritten += frames;
    return S_OK;
}

STDMETHODIMP CAudioPlayback::QueryIsReady(LONG* pbReady)
{
    if (!pbReady)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Polling this after the last write is what frees the remaining buffers and feeds the
    // analyzers, at most one block per call. Ready means that no buffer is outstanding.
    ReclaimBuffers();
    FeedAnalyzers();
    *pbReady = m_buffers.empty() ? 1 : 0;
    return S_OK;
}

STDMETHODIMP CAudioPlayback::CloseDevice()
{
    std::lock_guard<std::mutex> control(m_control);
    HWAVEOUT device = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (!m_device)
            return S_OK;
        // No write may queue a buffer while the device is being closed.
        m_break = true;
        device = m_device;
    }
    // Every wait for the device thread (the reset, the buffers coming back, the close that
    // ends the thread) runs without the device lock.
    waveOutReset(device);
    // The reset returns every buffer; the wait is bounded all the same, and buffers a
    // failing device never returns are left to it rather than freed under it.
    for (DWORD waited = 0;; waited += m_period) {
        {
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            ReclaimBuffers();
            FeedAnalyzers();
            if (m_buffers.empty())
                break;
            if (waited >= kStallMilliSecs) {
                // Clearing the list alone would run the destructors and free memory the device may
                // still be using.
                for (auto& b : m_buffers)
                    b.release();
                m_buffers.clear();
                m_queuedBytes = 0;
                break;
            }
        }
        Sleep(m_period);
    }
    waveOutClose(device);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Cleared only after the close, so IsLocked reports the device as in use until then; m_control
    // keeps OpenDevice out meanwhile.
    m_device = nullptr;
    // A signal left over from this run would look like a returned buffer to the next run's writer.
    ResetEvent(m_bufferEvent);
    // Audio not yet analyzed is dropped, or the next run's analysis would begin with it.
    m_analysisQueue.Clear();
    for (auto& a : m_analyzers)
        a->Reset();
    return S_OK;
}

} // namespace engine
