// waveOut: one thread per open device feeds the backend from the queue of written
// buffers and returns each buffer, in order, once its last frame has been heard.
#include <deque>

#include "WaveDevice.h"

using namespace mme;

namespace {

using Output =
    WaveDirection<HWAVEOUT, OutputBackend, WAVEOUTCAPSW, false, WOM_OPEN, WOM_DONE, WOM_CLOSE, OpenOutputDevice>;

class WaveOutDevice : public WaveDevice<Output> {
public:
    DWORD offset = 0; // bytes of queue.front() already handed over
    std::deque<std::pair<WAVEHDR*, std::uint64_t>> pending; // handed over, ending at frame
    std::uint64_t written = 0;
    bool paused = false;
    bool resetRequested = false;
    std::uint64_t resets = 0;

    ~WaveOutDevice() { EndThread(); }
    bool Step(std::unique_lock<std::mutex>& lock) override;
    bool HoldsBuffers() const { return !queue.empty() || !pending.empty(); }
    MMRESULT Closed() { return backend->Finish(); }

private:
    void ReturnEverything()
    {
        for (auto& p : pending)
            Return(p.first);
        for (WAVEHDR* h : queue)
            Return(h);
        pending.clear();
        queue.clear();
        offset = 0;
    }
};

using FrontEnd = WaveFrontEnd<WaveOutDevice, Output>;

// One turn of the device thread, under the lock; false once the device is to end.
bool WaveOutDevice::Step(std::unique_lock<std::mutex>& lock)
{
    const DWORD align = format.blockAlign;
    if (resetRequested) {
        lock.unlock();
        backend->Flush();
        lock.lock();
        ReturnEverything();
        written = 0;
        position = 0;
        resetRequested = false;
        // Every buffer's message is sent before the reset returns.
        Deliver(lock);
        ++resets;
        changed.notify_all();
        return true;
    }
    if (quit)
        return false;
    if (!pending.empty()) {
        const std::uint64_t heard = backend->Played();
        if (backend->Failed()) {
            // The device is gone: give every buffer back so no client waits forever.
            failed = true;
            ReturnEverything();
            Deliver(lock);
            return true;
        }
        position = heard;
        while (!pending.empty() && pending.front().second <= heard) {
            Return(pending.front().first);
            pending.pop_front();
        }
        Deliver(lock);
        if (resetRequested || quit)
            return true;
    }
    if (!queue.empty() && !failed && !paused) {
        WAVEHDR* h = queue.front();
        // A trailing partial frame is not played.
        const DWORD whole = h->dwBufferLength / align * align;
        if (offset >= whole) {
            queue.pop_front();
            offset = 0;
            pending.emplace_back(h, written);
            return true;
        }
        const BYTE* data = reinterpret_cast<const BYTE*>(h->lpData) + offset;
        const DWORD frames = (whole - offset) / align;
        lock.unlock();
        const long n = backend->Write(data, frames);
        lock.lock();
        if (n < 0) {
            // The device is gone: give every buffer back so no client waits forever.
            failed = true;
            ReturnEverything();
            Deliver(lock);
            return true;
        }
        offset += static_cast<DWORD>(n) * align;
        written += static_cast<std::uint64_t>(n);
        return true;
    }
    if (!pending.empty()) {
        changed.wait_for(lock, std::chrono::milliseconds(2));
    } else {
        position = written;
        changed.wait(lock);
    }
    return true;
}

} // namespace

MME_WAVE_SHARED_CALLS(waveOut, HWAVEOUT, WAVEOUTCAPSW, waveOutWrite)

MMRESULT waveOutPause(HWAVEOUT device) noexcept
{
    return FrontEnd::Locked(device, [](WaveOutDevice& d) {
        d.paused = true;
        return MMSYSERR_NOERROR;
    });
}

MMRESULT waveOutRestart(HWAVEOUT device) noexcept
{
    return FrontEnd::Locked(device, [](WaveOutDevice& d) {
        d.paused = false;
        d.changed.notify_all();
        return MMSYSERR_NOERROR;
    });
}

MMRESULT waveOutReset(HWAVEOUT device) noexcept
{
    return FrontEnd::Waiting(device, [](WaveOutDevice& d) {
        std::unique_lock<std::mutex> lock(d.mutex);
        if (d.closing)
            return MMSYSERR_INVALHANDLE;
        const std::uint64_t target = d.resets + 1;
        d.resetRequested = true;
        d.paused = false;
        d.changed.notify_all();
        // The device thread never blocks for long in the backend; the wait is bounded all the same.
        if (!d.changed.wait_for(lock, std::chrono::seconds(5), [&] { return d.resets >= target; }))
            return MMSYSERR_ERROR;
        return MMSYSERR_NOERROR;
    });
}
