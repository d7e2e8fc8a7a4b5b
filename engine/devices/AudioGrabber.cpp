/*
 * Records from a waveIn device into a queue of float samples. The driver's callback only counts
 * finished buffers and sets an event; the thread that calls ReadAudio converts them, queues the
 * samples and hands the buffers back. SetFormat and SetDevice just store values for the next
 * OpenDevice, which keeps its own copy of the format and buffer size for the open stream. Since
 * buffers are recycled only during reads, the reader has to keep calling.
 */
#include "AudioGrabber.h"

#include "DeviceObjects.h"

#include <cstring>

#include "AudioPlayback.h"
#include "engine/Converters.h"
#include "win/threads.h"

namespace engine {

CAudioGrabber::CAudioGrabber()
{
    SetFormat(44100, 2, 16);
    m_dataEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Replaces the size SetFormat has just derived, so it must follow that call. Until the format
    // is set again, a buffer holds 4096 bytes, which is 1024 frames of 16-bit stereo.
    m_bufferSize = 4096;
}

CAudioGrabber::~CAudioGrabber()
{
    // A device left open would fill buffers that are about to be freed.
    CloseDevice(1);
    if (m_dataEvent)
        CloseHandle(m_dataEvent);
}

// Runs in the driver's context, where calling wave functions can deadlock, so it does no more than
// count and signal. The count is raised before the event is set, so a woken reader finds it.
void CALLBACK CAudioGrabber::Callback(HANDLE, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR)
{
    if (message != WIM_DATA)
        return;
    auto* self = reinterpret_cast<CAudioGrabber*>(instance);
    InterlockedIncrement(&self->m_filled);
    SetEvent(self->m_dataEvent);
}

STDMETHODIMP CAudioGrabber::SetFormat(LONG nSamplesPerSec, SHORT nChannels, SHORT nBitsPerSample)
{
    m_format = MakeFormat(nSamplesPerSec, nChannels, nBitsPerSample);
    // A 25th of a second, or 40 ms: 48000 Hz 16-bit stereo has 192000 bytes per second and gets
    // 7680 per buffer.
    m_bufferSize = m_format.nAvgBytesPerSec / 25u;
    return S_OK;
}

STDMETHODIMP CAudioGrabber::SetDevice(LONG nDeviceId)
{
    // An id of -1 becomes WAVE_MAPPER through the cast, which selects the default device.
    m_deviceId = static_cast<UINT>(nDeviceId);
    return S_OK;
}

STDMETHODIMP CAudioGrabber::SetRegistryKey(BSTR) { return S_OK; }

STDMETHODIMP CAudioGrabber::GetDeviceCount(LONG* pnDeviceCount)
{
    if (!pnDeviceCount)
        return E_POINTER;
    *pnDeviceCount = static_cast<LONG>(waveInGetNumDevs());
    return S_OK;
}

STDMETHODIMP CAudioGrabber::GetDeviceName(LONG niDevice, BSTR* pbstrDeviceName)
{
    if (!pbstrDeviceName)
        return E_POINTER;
    *pbstrDeviceName = nullptr;
    WAVEINCAPSW caps{};
    const UINT_PTR id = niDevice == -1 ? static_cast<UINT_PTR>(WAVE_MAPPER) : static_cast<UINT_PTR>(niDevice);
    if (niDevice < -1 || waveInGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR)
        return E_INVALIDARG;
    std::u16string name = u"[MME] ";
    name += caps.szPname;
    *pbstrDeviceName = SysAllocString(name.c_str());
    return *pbstrDeviceName ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CAudioGrabber::OpenDevice(ULONGLONG* pnHandle)
{
    if (!pnHandle)
        return E_POINTER;
    if (m_open)
        return E_FAIL;
    const WORD align = m_format.nBlockAlign;
    // A format with no whole frame per buffer cannot be recorded.
    if (align == 0 || m_bufferSize < align)
        return E_FAIL;
    const DWORD_PTR callback = reinterpret_cast<DWORD_PTR>(&Callback);
    const DWORD_PTR instance = reinterpret_cast<DWORD_PTR>(this);
    HWAVEIN device = nullptr;
    MMRESULT r = waveInOpen(&device, m_deviceId, &m_format, callback, instance, CALLBACK_FUNCTION);
    if (r != MMSYSERR_NOERROR) {
        // A driver that refuses the plain format gets a second try with the extensible description
        // of the same format.
        WAVEFORMATEXTENSIBLE x = MakeExtensible(m_format, true);
        r = waveInOpen(&device, m_deviceId, &x.Format, callback, instance, CALLBACK_FUNCTION);
    }
    if (r != MMSYSERR_NOERROR)
        return ReportWaveError(E_FAIL, r, IID_IAudioReader);
    m_device = device;
    // Copies for the open stream: a SetFormat call during recording must not change how buffers
    // already with the driver are read.
    m_openFormat = m_format;
    m_openBufferSize = m_bufferSize;
    m_filled = 0;
    m_nextBuffer = 0;
    __atomic_store_n(&m_overruns, 0, __ATOMIC_RELAXED);
    // Sized once before the loop, because the driver keeps the headers' addresses and a growing
    // vector would move them.
    m_headers.assign(kBufferCount, WAVEHDR{});
    m_data.clear();
    for (DWORD i = 0; i < kBufferCount; ++i) {
        m_data.emplace_back(new BYTE[m_openBufferSize]());
        WAVEHDR& h = m_headers[i];
        h.dwBufferLength = m_openBufferSize;
        h.dwFlags = 0;
        h.lpData = reinterpret_cast<LPSTR>(m_data.back().get());
        waveInPrepareHeader(m_device, &h, sizeof(WAVEHDR));
        waveInAddBuffer(m_device, &h, sizeof(WAVEHDR));
    }
    // Ten seconds; a reader that falls further behind loses the queue's content, which
    // is counted so the recorder can tell the user.
    m_queue.Reallocate(static_cast<std::int32_t>(m_openFormat.nChannels * m_openFormat.nSamplesPerSec * 10u), 0);
    // Started last, when the buffers are queued and the counters reset, as callbacks may arrive
    // from here on.
    waveInStart(m_device);
    *pnHandle = 1;
    m_open = true;
    return S_OK;
}

// Tests before writing, because the write changes the count. With a capacity of 882000 and 880000
// queued, a block of 3528 reaches 883528 and counts as an overrun. The result is one per event,
// not the number of samples lost.
bool CAudioGrabber::WriteCountingOverrun(CAudioQueue& queue, const float* samples, std::int32_t count)
{
    // The queue's own rule for a fixed size: it empties itself when the block would reach
    // its capacity.
    const bool overrun =
        static_cast<std::int64_t>(queue.GetCount()) + static_cast<std::int64_t>(count) >= queue.GetCapacity();
    queue.Write(samples, count);
    return overrun;
}

// Empties all counted buffers on the reader's thread. The driver returns buffers in the order they
// were added, so a count and a ring index are enough to find the next one.
void CAudioGrabber::TakeReturnedBuffers()
{
    if (__atomic_load_n(&m_filled, __ATOMIC_ACQUIRE) == 0)
        return;
    const WORD align = m_openFormat.nBlockAlign;
    // For 16-bit stereo, 7056 bytes at 4 per frame are 1764 frames, or 3528 samples.
    const DWORD frames = m_openBufferSize / align;
    const std::size_t count = static_cast<std::size_t>(m_openFormat.nChannels) * frames;
    std::vector<float> scratch(count);
    while (__atomic_load_n(&m_filled, __ATOMIC_ACQUIRE) > 0) {
        WAVEHDR& h = m_headers[m_nextBuffer];
        const auto* data = reinterpret_cast<const std::uint8_t*>(h.lpData);
        if (m_openFormat.wFormatTag == WAVE_FORMAT_PCM) {
            const WORD bits = m_openFormat.wBitsPerSample;
            if (bits > 24)
                ConvertPcm32ToFloat(data, count, scratch.data());
            else if (bits > 16)
                ConvertPcm24ToFloat(data, count, scratch.data());
            else if (bits > 8)
                ConvertPcm16ToFloat(data, count, scratch.data());
            else
                ConvertPcm8ToFloat(data, count, scratch.data());
        } else {
            // Other formats are copied as they are, which relies on 32-bit float samples: 1764
            // stereo frames of 8 bytes fill 3528 floats.
            std::memcpy(scratch.data(), data, static_cast<std::size_t>(frames) * align);
        }
        if (WriteCountingOverrun(m_queue, scratch.data(), static_cast<std::int32_t>(count)))
            __atomic_add_fetch(&m_overruns, 1, __ATOMIC_RELAXED);
        // The buffer goes back only after its samples are copied, since the driver may overwrite
        // it from then on.
        waveInUnprepareHeader(m_device, &h, sizeof(WAVEHDR));
        waveInPrepareHeader(m_device, &h, sizeof(WAVEHDR));
        waveInAddBuffer(m_device, &h, sizeof(WAVEHDR));
        // Interlocked because the callback can raise the count at the same moment.
        InterlockedDecrement(&m_filled);
        m_nextBuffer = (m_nextBuffer + 1) % kBufferCount;
    }
}

STDMETHODIMP CAudioGrabber::ReadAudio(ULONGLONG, SAFEARRAY* psaAudioData)
{
    com::AudioBlockView data(psaAudioData);
    if (FAILED(data.Status()))
        return data.Status();
    if (!m_open)
        return E_FAIL;
    // More than the queue holds could never be delivered.
    if (data.Count() >= static_cast<std::size_t>(m_queue.GetCapacity()))
        return E_INVALIDARG;
    const auto requested = static_cast<std::int32_t>(data.Count());
    // Takes what has already come back, so a request the queue can meet returns without waiting.
    TakeReturnedBuffers();
    // Bounded waits: a device that stops returning buffers fails the read instead of
    // hanging the recording thread; what was recorded stays queued.
    DWORD stalled = 0;
    while (m_queue.GetCount() < requested) {
        constexpr DWORD slice = 100;
        const bool signalled = WaitForSingleObject(m_dataEvent, slice) == WAIT_OBJECT_0;
        const std::int32_t before = m_queue.GetCount();
        TakeReturnedBuffers();
        // Only unbroken silence adds up, in steps of 100 ms. Any change of the count resets it,
        // even a drop, which happens when the queue empties itself on an overrun.
        stalled = (signalled || m_queue.GetCount() != before) ? 0 : stalled + slice;
        if (stalled >= kStallMilliSecs)
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    }
    m_queue.Read(data.Data(), requested);
    return S_OK;
}

// A live input has neither a position to seek to nor a known length.
STDMETHODIMP CAudioGrabber::Seek(ULONGLONG, LONGLONG) { return E_NOTIMPL; }
STDMETHODIMP CAudioGrabber::GetSampleCount(LONGLONG*) { return E_NOTIMPL; }

STDMETHODIMP CAudioGrabber::GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels)
{
    if (!pnSamplesPerSec || !pnChannels)
        return E_POINTER;
    *pnSamplesPerSec = static_cast<LONG>(m_format.nSamplesPerSec);
    *pnChannels = static_cast<SHORT>(m_format.nChannels);
    return S_OK;
}

// The order matters: the reset makes the driver return its buffers, which can then be unprepared,
// and only after closing is their memory freed. Closing twice is harmless, which the destructor
// relies on.
STDMETHODIMP CAudioGrabber::CloseDevice(ULONGLONG)
{
    if (!m_open)
        return S_OK;
    waveInReset(m_device);
    for (auto& h : m_headers)
        waveInUnprepareHeader(m_device, &h, sizeof(WAVEHDR));
    waveInClose(m_device);
    m_headers.clear();
    m_data.clear();
    m_device = nullptr;
    m_open = false;
    return S_OK;
}

// Counts the times the queue was emptied since the last open. The atomic load lets another thread
// ask during recording.
STDMETHODIMP CAudioGrabber::GetOverrunCount(LONG* pnOverruns)
{
    if (!pnOverruns)
        return E_POINTER;
    *pnOverruns = __atomic_load_n(&m_overruns, __ATOMIC_RELAXED);
    return S_OK;
}

} // namespace engine
