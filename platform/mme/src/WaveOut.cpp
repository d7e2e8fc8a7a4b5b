// waveOut: one thread per open device feeds the backend from the queue of written
// buffers and returns each buffer, in order, once its last frame has been heard.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "Internal.h"

using namespace mme;

namespace {

class WaveOutDevice {
public:
    Notifier notifier;
    SampleFormat format;
    std::unique_ptr<OutputBackend> backend;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<WAVEHDR*> queue; // written, not yet wholly handed to the backend
    DWORD offset = 0; // bytes of queue.front() already handed over
    std::deque<std::pair<WAVEHDR*, std::uint64_t>> pending; // handed over, ending at frame
    std::uint64_t written = 0;
    std::atomic<std::uint64_t> played{0};
    bool quit = false;
    bool closing = false;
    bool failed = false;
    bool paused = false;
    bool resetRequested = false;
    std::uint64_t resets = 0;
    std::thread thread;

    ~WaveOutDevice()
    {
        // A device left open at exit still ends its thread cleanly.
        if (thread.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                quit = true;
            }
            changed.notify_all();
            thread.join();
        }
    }
    HWAVEOUT Handle() const { return handle; }
    HWAVEOUT handle = nullptr; // issued by the device table before the thread starts
    bool OnDeviceThread() const { return std::this_thread::get_id() == thread.get_id(); }
    void Run();

private:
    std::vector<WAVEHDR*> done_;
    // Marks the collected buffers done and sends their messages without the lock, so
    // that a callback may write the next buffer.
    void Deliver(std::unique_lock<std::mutex>& lock)
    {
        if (done_.empty())
            return;
        std::vector<WAVEHDR*> batch;
        batch.swap(done_);
        for (WAVEHDR* h : batch)
            SetFlags(h, WHDR_DONE, WHDR_INQUEUE);
        lock.unlock();
        for (WAVEHDR* h : batch)
            notifier.Send(reinterpret_cast<HANDLE>(Handle()), WOM_DONE, reinterpret_cast<DWORD_PTR>(h));
        lock.lock();
    }
    void ReturnEverything()
    {
        for (auto& p : pending)
            done_.push_back(p.first);
        for (WAVEHDR* h : queue)
            done_.push_back(h);
        pending.clear();
        queue.clear();
        offset = 0;
    }
};

HandleTable<WaveOutDevice>& Devices()
{
    static HandleTable<WaveOutDevice> table;
    return table;
}

void WaveOutDevice::Run()
{
    notifier.Send(reinterpret_cast<HANDLE>(Handle()), WOM_OPEN, 0);
    std::unique_lock<std::mutex> lock(mutex);
    const DWORD align = format.blockAlign;
    for (;;) {
        if (resetRequested) {
            lock.unlock();
            backend->Flush();
            lock.lock();
            ReturnEverything();
            written = 0;
            played = 0;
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
            played = heard;
            while (!pending.empty() && pending.front().second <= heard) {
                done_.push_back(pending.front().first);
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
            played = written;
            changed.wait(lock);
        }
    }
    lock.unlock();
    notifier.Send(reinterpret_cast<HANDLE>(Handle()), WOM_CLOSE, 0);
}

} // namespace

UINT waveOutGetNumDevs() noexcept
{
    SilenceAlsaMessages();
    return static_cast<UINT>(ListDevices(false).size());
}

MMRESULT waveOutGetDevCapsW(UINT_PTR deviceId, LPWAVEOUTCAPSW caps, UINT size) noexcept
{
    if (!caps || size == 0)
        return MMSYSERR_INVALPARAM;
    WAVEOUTCAPSW c{};
    c.vDriverVersion = 0x0100;
    c.dwSupport = WAVECAPS_SAMPLEACCURATE;
    MMRESULT r = FillCaps(deviceId, false, c.szPname, c.wChannels);
    if (r != MMSYSERR_NOERROR)
        return r;
    std::memcpy(caps, &c, std::min<size_t>(size, sizeof(c)));
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                     DWORD flags) noexcept
{
    return OpenWaveDevice<WaveOutDevice, HWAVEOUT, OutputBackend>(Devices(), device, deviceId, format, callback,
                                                                  instance, flags, OpenOutputDevice);
}

MMRESULT waveOutClose(HWAVEOUT device) noexcept
{
    auto d = Devices().Find(device);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    if (d->OnDeviceThread())
        return MMSYSERR_ERROR;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->closing)
            return MMSYSERR_INVALHANDLE;
        if (!d->queue.empty() || !d->pending.empty())
            return WAVERR_STILLPLAYING;
        d->closing = true;
        d->quit = true;
    }
    Devices().Remove(device);
    d->changed.notify_all();
    d->thread.join();
    return d->backend->Finish();
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) noexcept
{
    if (!Devices().Find(device))
        return MMSYSERR_INVALHANDLE;
    return PrepareHeader(header, size);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) noexcept
{
    if (!Devices().Find(device))
        return MMSYSERR_INVALHANDLE;
    return UnprepareHeader(header, size);
}

MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size) noexcept
{
    auto d = Devices().Find(device);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    if (MMRESULT r = CheckHeader(header, size))
        return r;
    const DWORD flags = LoadFlags(header);
    if (!(flags & WHDR_PREPARED))
        return WAVERR_UNPREPARED;
    if (flags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->failed) {
        SetFlags(header, WHDR_DONE, 0);
        return MMSYSERR_NODRIVER;
    }
    SetFlags(header, WHDR_INQUEUE, WHDR_DONE);
    d->queue.push_back(header);
    d->changed.notify_all();
    return MMSYSERR_NOERROR;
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
    auto d = Devices().Find(device);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    if (!time || size < sizeof(MMTIME))
        return MMSYSERR_INVALPARAM;
    const std::uint64_t frames = d->played.load();
    if (time->wType == TIME_BYTES) {
        time->u.cb = static_cast<DWORD>(frames * d->format.blockAlign);
    } else {
        time->wType = TIME_SAMPLES;
        time->u.sample = static_cast<DWORD>(frames);
    }
    return MMSYSERR_NOERROR;
}
