// waveIn: one thread per open device fills the added buffers in order while the
// device is started and returns each one as soon as it is full.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "Internal.h"

using namespace mme;

namespace {

class WaveInDevice {
public:
    Notifier notifier;
    SampleFormat format;
    std::unique_ptr<InputBackend> backend;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<WAVEHDR*> queue;
    std::atomic<std::uint64_t> recorded{0};
    bool started = false;
    bool startRequested = false;
    bool stopRequested = false;
    bool resetRequested = false;
    bool ended = false;
    bool failed = false;
    bool quit = false;
    bool closing = false;
    std::uint64_t acks = 0;
    std::thread thread;

    ~WaveInDevice()
    {
        if (thread.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                quit = true;
            }
            changed.notify_all();
            thread.join();
        }
    }
    HWAVEIN Handle() const { return handle; }
    HWAVEIN handle = nullptr; // issued by the device table before the thread starts
    bool OnDeviceThread() const { return std::this_thread::get_id() == thread.get_id(); }
    void Run();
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
    std::vector<WAVEHDR*> done_;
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
            notifier.Send(reinterpret_cast<HANDLE>(Handle()), WIM_DATA, reinterpret_cast<DWORD_PTR>(h));
        lock.lock();
    }
    void ReturnFront()
    {
        done_.push_back(queue.front());
        queue.pop_front();
    }
};

HandleTable<WaveInDevice>& Devices()
{
    static HandleTable<WaveInDevice> table;
    return table;
}

void WaveInDevice::Run()
{
    notifier.Send(reinterpret_cast<HANDLE>(Handle()), WIM_OPEN, 0);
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
                recorded = 0;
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
            recorded += static_cast<std::uint64_t>(n);
            continue;
        }
        changed.wait(lock);
    }
    lock.unlock();
    notifier.Send(reinterpret_cast<HANDLE>(Handle()), WIM_CLOSE, 0);
}

} // namespace

UINT waveInGetNumDevs() noexcept
{
    SilenceAlsaMessages();
    return static_cast<UINT>(ListDevices(true).size());
}

MMRESULT waveInGetDevCapsW(UINT_PTR deviceId, LPWAVEINCAPSW caps, UINT size) noexcept
{
    if (!caps || size == 0)
        return MMSYSERR_INVALPARAM;
    WAVEINCAPSW c{};
    c.vDriverVersion = 0x0100;
    MMRESULT r = FillCaps(deviceId, true, c.szPname, c.wChannels);
    if (r != MMSYSERR_NOERROR)
        return r;
    std::memcpy(caps, &c, std::min<size_t>(size, sizeof(c)));
    return MMSYSERR_NOERROR;
}

MMRESULT waveInOpen(LPHWAVEIN device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags) noexcept
{
    return OpenWaveDevice<WaveInDevice, HWAVEIN, InputBackend>(Devices(), device, deviceId, format, callback, instance,
                                                               flags, OpenInputDevice);
}

MMRESULT waveInClose(HWAVEIN device) noexcept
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
        if (!d->queue.empty())
            return WAVERR_STILLPLAYING;
        d->closing = true;
        d->quit = true;
    }
    Devices().Remove(device);
    d->changed.notify_all();
    d->thread.join();
    if (d->started)
        d->backend->Stop();
    return MMSYSERR_NOERROR;
}

MMRESULT waveInPrepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size) noexcept
{
    if (!Devices().Find(device))
        return MMSYSERR_INVALHANDLE;
    return PrepareHeader(header, size);
}

MMRESULT waveInUnprepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size) noexcept
{
    if (!Devices().Find(device))
        return MMSYSERR_INVALHANDLE;
    return UnprepareHeader(header, size);
}

MMRESULT waveInAddBuffer(HWAVEIN device, LPWAVEHDR header, UINT size) noexcept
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
    header->dwBytesRecorded = 0;
    if (d->failed) {
        SetFlags(header, WHDR_DONE, 0);
        return MMSYSERR_NODRIVER;
    }
    SetFlags(header, WHDR_INQUEUE, WHDR_DONE);
    d->queue.push_back(header);
    d->changed.notify_all();
    return MMSYSERR_NOERROR;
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
    auto d = Devices().Find(device);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    if (!time || size < sizeof(MMTIME))
        return MMSYSERR_INVALPARAM;
    const std::uint64_t frames = d->recorded.load();
    if (time->wType == TIME_BYTES) {
        time->u.cb = static_cast<DWORD>(frames * d->format.blockAlign);
    } else {
        time->wType = TIME_SAMPLES;
        time->u.sample = static_cast<DWORD>(frames);
    }
    return MMSYSERR_NOERROR;
}
