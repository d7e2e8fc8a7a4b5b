// waveOut: one thread per open device feeds the backend from the queue of written
// buffers and returns each buffer, in order, once its last frame has been heard.
#include <deque>

#include "WaveDevice.h"

using namespace mme;

namespace {

struct Output {
    using Handle = HWAVEOUT;
    using Backend = OutputBackend;
    using Caps = WAVEOUTCAPSW;
    static constexpr bool kCapture = false;
    static constexpr UINT kOpen = WOM_OPEN;
    static constexpr UINT kDone = WOM_DONE;
    static constexpr UINT kClose = WOM_CLOSE;
    static MMRESULT OpenBackend(UINT id, const SampleFormat& f, bool query, std::unique_ptr<Backend>& out)
    {
        return OpenOutputDevice(id, f, query, out);
    }
    static void DescribeCaps(Caps& c) { c.dwSupport = WAVECAPS_SAMPLEACCURATE; }
};

class WaveOutDevice : public WaveDevice<Output> {
public:
    DWORD offset = 0; // bytes of queue.front() already handed over
    std::deque<std::pair<WAVEHDR*, std::uint64_t>> pending; // handed over, ending at frame
    std::uint64_t written = 0;
    bool paused = false;
    bool resetRequested = false;
    std::uint64_t resets = 0;

    ~WaveOutDevice() { EndThread(); }
    void Run();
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
HandleTable<WaveOutDevice>& Devices() { return FrontEnd::Devices(); }

void WaveOutDevice::Run()
{
    Send(Output::kOpen);
    std::unique_lock<std::mutex> lock(mutex);
    const DWORD align = format.blockAlign;
    for (;;) {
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
            continue;
        }
        if (quit)
            break;
        if (!pending.empty()) {
            const std::uint64_t heard = backend->Played();
            position = heard;
            while (!pending.empty() && pending.front().second <= heard) {
                Return(pending.front().first);
                pending.pop_front();
            }
            Deliver(lock);
            if (resetRequested || quit)
                continue;
        }
        if (!queue.empty() && !failed && !paused) {
            WAVEHDR* h = queue.front();
            // A trailing partial frame is not played.
            const DWORD whole = h->dwBufferLength / align * align;
            if (offset >= whole) {
                queue.pop_front();
                offset = 0;
                pending.emplace_back(h, written);
                continue;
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
                continue;
            }
            offset += static_cast<DWORD>(n) * align;
            written += static_cast<std::uint64_t>(n);
            continue;
        }
        if (!pending.empty()) {
            changed.wait_for(lock, std::chrono::milliseconds(2));
        } else {
            position = written;
            changed.wait(lock);
        }
    }
    lock.unlock();
    Send(Output::kClose);
}

} // namespace

UINT waveOutGetNumDevs() noexcept { return FrontEnd::NumDevs(); }

MMRESULT waveOutGetDevCapsW(UINT_PTR deviceId, LPWAVEOUTCAPSW caps, UINT size) noexcept
{
    return FrontEnd::DevCaps(deviceId, caps, size);
}

MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                     DWORD flags) noexcept
{
    return FrontEnd::Open(device, deviceId, format, callback, instance, flags);
}

MMRESULT waveOutClose(HWAVEOUT device) noexcept { return FrontEnd::Close(device); }

MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) noexcept
{
    return FrontEnd::Prepare(device, header, size);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) noexcept
{
    return FrontEnd::Unprepare(device, header, size);
}

MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size) noexcept
{
    return FrontEnd::Queue(device, header, size);
}

MMRESULT waveOutPause(HWAVEOUT device) noexcept
{
    auto d = Devices().Find(device);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    std::lock_guard<std::mutex> lock(d->mutex);
    d->paused = true;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT device) noexcept
{
    auto d = Devices().Find(device);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    std::lock_guard<std::mutex> lock(d->mutex);
    d->paused = false;
    d->changed.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT device) noexcept
{
    auto d = Devices().Find(device);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    if (d->OnDeviceThread())
        return MMSYSERR_ERROR;
    std::unique_lock<std::mutex> lock(d->mutex);
    if (d->closing)
        return MMSYSERR_INVALHANDLE;
    const std::uint64_t target = d->resets + 1;
    d->resetRequested = true;
    d->paused = false;
    d->changed.notify_all();
    d->changed.wait(lock, [&] { return d->resets >= target; });
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetPosition(HWAVEOUT device, LPMMTIME time, UINT size) noexcept
{
    return FrontEnd::Position(device, time, size);
}
