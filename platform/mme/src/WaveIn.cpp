// waveIn: one thread per open device fills the added buffers in order while the
// device is started and returns each one as soon as it is full.
#include <cstring>

#include "WaveDevice.h"

using namespace mme;

namespace {

struct Input {
    using Handle = HWAVEIN;
    using Backend = InputBackend;
    using Caps = WAVEINCAPSW;
    static constexpr bool kCapture = true;
    static constexpr UINT kOpen = WIM_OPEN;
    static constexpr UINT kDone = WIM_DATA;
    static constexpr UINT kClose = WIM_CLOSE;
    static MMRESULT OpenBackend(UINT id, const SampleFormat& f, bool query, std::unique_ptr<Backend>& out)
    {
        return OpenInputDevice(id, f, query, out);
    }
    static void DescribeCaps(Caps&) {}
};

class WaveInDevice : public WaveDevice<Input> {
public:
    bool started = false;
    bool startRequested = false;
    bool stopRequested = false;
    bool resetRequested = false;
    bool ended = false;
    std::uint64_t acks = 0;

    ~WaveInDevice() { EndThread(); }
    void Run();
    bool HoldsBuffers() const { return !queue.empty(); }
    MMRESULT Closed()
    {
        if (started)
            backend->Stop();
        return MMSYSERR_NOERROR;
    }
    // Waits until the device thread has handled a stop or reset request.
    void Request(bool reset)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (closing)
            return;
        const std::uint64_t target = acks + 1;
        (reset ? resetRequested : stopRequested) = true;
        changed.notify_all();
        changed.wait(lock, [&] { return acks >= target; });
    }

private:
    void ReturnFront()
    {
        Return(queue.front());
        queue.pop_front();
    }
};

using FrontEnd = WaveFrontEnd<WaveInDevice, Input>;
HandleTable<WaveInDevice>& Devices() { return FrontEnd::Devices(); }

void WaveInDevice::Run()
{
    Send(Input::kOpen);
    std::unique_lock<std::mutex> lock(mutex);
    const DWORD align = format.blockAlign;
    const BYTE silence = (format.bits == 8 && !format.isFloat) ? 0x80 : 0;
    for (;;) {
        if (resetRequested || stopRequested) {
            const bool reset = resetRequested;
            if (started) {
                lock.unlock();
                backend->Stop();
                lock.lock();
            }
            started = startRequested = false;
            if (reset) {
                while (!queue.empty())
                    ReturnFront();
                position = 0;
            } else if (!queue.empty() && queue.front()->dwBytesRecorded > 0) {
                ReturnFront(); // a partly filled buffer comes back with what it holds
            }
            resetRequested = stopRequested = false;
            Deliver(lock);
            ++acks;
            changed.notify_all();
            continue;
        }
        if (quit)
            break;
        if (startRequested) {
            lock.unlock();
            backend->Start();
            lock.lock();
            startRequested = false;
            started = true;
            continue;
        }
        if (started && !queue.empty() && !failed && !ended) {
            WAVEHDR* h = queue.front();
            const DWORD whole = h->dwBufferLength / align * align;
            if (h->dwBytesRecorded >= whole) {
                ReturnFront();
                Deliver(lock);
                continue;
            }
            BYTE* data = reinterpret_cast<BYTE*>(h->lpData) + h->dwBytesRecorded;
            const DWORD frames = (whole - h->dwBytesRecorded) / align;
            lock.unlock();
            const long n = backend->Read(data, frames);
            lock.lock();
            if (n == InputBackend::kEnded) {
                // The source has no more: the last buffer comes back with what it holds
                // and silence after it; later buffers stay queued, as on a stalled device.
                ended = true;
                if (h->dwBytesRecorded > 0) {
                    std::memset(data, silence, h->dwBufferLength - h->dwBytesRecorded);
                    ReturnFront();
                    Deliver(lock);
                }
                continue;
            }
            if (n < 0) {
                failed = true;
                while (!queue.empty())
                    ReturnFront();
                Deliver(lock);
                continue;
            }
            h->dwBytesRecorded += static_cast<DWORD>(n) * align;
            position += static_cast<std::uint64_t>(n);
            continue;
        }
        changed.wait(lock);
    }
    lock.unlock();
    Send(Input::kClose);
}

} // namespace

UINT waveInGetNumDevs() noexcept { return FrontEnd::NumDevs(); }

MMRESULT waveInGetDevCapsW(UINT_PTR deviceId, LPWAVEINCAPSW caps, UINT size) noexcept
{
    return FrontEnd::DevCaps(deviceId, caps, size);
}

MMRESULT waveInOpen(LPHWAVEIN device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags) noexcept
{
    return FrontEnd::Open(device, deviceId, format, callback, instance, flags);
}

MMRESULT waveInClose(HWAVEIN device) noexcept { return FrontEnd::Close(device); }

MMRESULT waveInPrepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size) noexcept
{
    return FrontEnd::Prepare(device, header, size);
}

MMRESULT waveInUnprepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size) noexcept
{
    return FrontEnd::Unprepare(device, header, size);
}

MMRESULT waveInAddBuffer(HWAVEIN device, LPWAVEHDR header, UINT size) noexcept
{
    return FrontEnd::Queue(device, header, size);
}

MMRESULT waveInStart(HWAVEIN device) noexcept
{
    auto d = Devices().Find(device);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->failed)
        return MMSYSERR_NODRIVER;
    if (!d->started)
        d->startRequested = true;
    d->changed.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT waveInStop(HWAVEIN device) noexcept
{
    auto d = Devices().Find(device);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    if (d->OnDeviceThread())
        return MMSYSERR_ERROR;
    d->Request(false);
    return MMSYSERR_NOERROR;
}

MMRESULT waveInReset(HWAVEIN device) noexcept
{
    auto d = Devices().Find(device);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    if (d->OnDeviceThread())
        return MMSYSERR_ERROR;
    d->Request(true);
    return MMSYSERR_NOERROR;
}

MMRESULT waveInGetPosition(HWAVEIN device, LPMMTIME time, UINT size) noexcept
{
    return FrontEnd::Position(device, time, size);
}
