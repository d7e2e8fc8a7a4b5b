// waveIn: one thread per open device fills the added buffers in order while the
// device is started and returns each one as soon as it is full.
#include <cstring>

#include "WaveDevice.h"

using namespace mme;

namespace {

using Input = WaveDirection<HWAVEIN, InputBackend, WAVEINCAPSW, true, WIM_OPEN, WIM_DATA, WIM_CLOSE, OpenInputDevice>;

class WaveInDevice : public WaveDevice<Input> {
public:
    bool started = false;
    bool startRequested = false;
    bool stopRequested = false;
    bool resetRequested = false;
    bool ended = false;
    std::uint64_t acks = 0;

    ~WaveInDevice() { EndThread(); }
    bool Step(std::unique_lock<std::mutex>& lock) override;
    bool HoldsBuffers() const { return !queue.empty(); }
    MMRESULT Closed()
    {
        if (started)
            backend->Stop();
        return MMSYSERR_NOERROR;
    }
    // Waits until the device thread has handled a stop or reset request.
    MMRESULT Request(bool reset)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (closing)
            return MMSYSERR_NOERROR;
        const std::uint64_t target = acks + 1;
        (reset ? resetRequested : stopRequested) = true;
        changed.notify_all();
        changed.wait(lock, [&] { return acks >= target; });
        return MMSYSERR_NOERROR;
    }

private:
    void ReturnFront()
    {
        Return(queue.front());
        queue.pop_front();
    }
};

using FrontEnd = WaveFrontEnd<WaveInDevice, Input>;

// One turn of the device thread, under the lock; false once the device is to end.
bool WaveInDevice::Step(std::unique_lock<std::mutex>& lock)
{
    const DWORD align = format.blockAlign;
    const BYTE silence = (format.bits == 8 && !format.isFloat) ? 0x80 : 0;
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
        return true;
    }
    if (quit)
        return false;
    if (startRequested) {
        lock.unlock();
        backend->Start();
        lock.lock();
        startRequested = false;
        started = true;
        return true;
    }
    if (started && !queue.empty() && !failed && !ended) {
        WAVEHDR* h = queue.front();
        const DWORD whole = h->dwBufferLength / align * align;
        if (h->dwBytesRecorded >= whole) {
            ReturnFront();
            Deliver(lock);
            return true;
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
            return true;
        }
        if (n < 0) {
            failed = true;
            while (!queue.empty())
                ReturnFront();
            Deliver(lock);
            return true;
        }
        h->dwBytesRecorded += static_cast<DWORD>(n) * align;
        position += static_cast<std::uint64_t>(n);
        return true;
    }
    changed.wait(lock);
    return true;
}

} // namespace

MME_WAVE_SHARED_CALLS(waveIn, HWAVEIN, WAVEINCAPSW, waveInAddBuffer)

MMRESULT waveInStart(HWAVEIN device) noexcept
{
    return FrontEnd::Locked(device, [](WaveInDevice& d) {
        if (d.failed)
            return MMSYSERR_NODRIVER;
        if (!d.started)
            d.startRequested = true;
        d.changed.notify_all();
        return MMSYSERR_NOERROR;
    });
}

MMRESULT waveInStop(HWAVEIN device) noexcept
{
    return FrontEnd::Waiting(device, [](WaveInDevice& d) { return d.Request(false); });
}

MMRESULT waveInReset(HWAVEIN device) noexcept
{
    return FrontEnd::Waiting(device, [](WaveInDevice& d) { return d.Request(true); });
}
