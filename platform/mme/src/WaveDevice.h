// The skeleton both wave directions share: an open device with one thread that drives its
// backend and hands the client's buffers back in order, the table of open devices, and the
// front-end calls whose rules are the same for waveOut and waveIn. The direction trait
// (WaveDirection) names what differs: the handle, backend and capabilities types, the device
// list, the three messages and how the backend is opened; the capture direction's queued
// buffer starts its recorded count again at 0. The device of a direction derives from
// WaveDevice<Direction>, takes one turn of the device thread at a time (Step), says whether
// it still holds buffers (HoldsBuffers) and ends its backend (Closed).
//
// Thread: the front-end calls come from any client thread; Run is the device's own thread.
// The device's state is guarded by its mutex, except position, which GetPosition reads.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Internal.h"
#include "win/idtable.h"

namespace mme {

template <typename HandleT, typename BackendT, typename CapsT, bool capture, UINT open, UINT done, UINT close,
          MMRESULT (*openBackend)(UINT, const SampleFormat&, bool, std::unique_ptr<BackendT>&)>
struct WaveDirection {
    using Handle = HandleT;
    using Backend = BackendT;
    using Caps = CapsT;
    static constexpr bool kCapture = capture;
    static constexpr UINT kOpen = open;
    static constexpr UINT kDone = done;
    static constexpr UINT kClose = close;
    static MMRESULT OpenBackend(UINT id, const SampleFormat& f, bool query, std::unique_ptr<Backend>& out)
    {
        return openBackend(id, f, query, out);
    }
};

template <typename Direction> class WaveDevice {
public:
    using Handle = typename Direction::Handle;
    using Backend = typename Direction::Backend;

    Notifier notifier;
    SampleFormat format;
    std::unique_ptr<Backend> backend;
    Handle handle = nullptr; // issued by the device table before the thread starts

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<WAVEHDR*> queue; // the client's buffers, not yet wholly handed over or filled
    std::atomic<std::uint64_t> position{0}; // frames played or recorded
    bool quit = false;
    bool closing = false;
    bool failed = false;
    std::thread thread;

    bool OnDeviceThread() const { return std::this_thread::get_id() == thread.get_id(); }

    // The device thread: the open message, the direction's turns until one ends the device,
    // the close message.
    void Run()
    {
        Send(Direction::kOpen);
        std::unique_lock<std::mutex> lock(mutex);
        while (Step(lock)) {}
        lock.unlock();
        Send(Direction::kClose);
    }

protected:
    WaveDevice() = default;
    virtual ~WaveDevice() = default;
    // One turn with the lock held (a turn may let go of it while the backend works); false
    // once the device is to end.
    virtual bool Step(std::unique_lock<std::mutex>& lock) = 0;

    // Called by the device's own destructor, while the state its thread uses still exists:
    // a device left open at exit still ends its thread cleanly.
    void EndThread()
    {
        if (!thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        changed.notify_all();
        thread.join();
    }
    void Send(UINT message, DWORD_PTR param1 = 0) const
    {
        notifier.Send(reinterpret_cast<HANDLE>(handle), message, param1);
    }
    // Buffers go here, under the lock, to be handed back by Deliver.
    void Return(WAVEHDR* h) { m_done.push_back(h); }
    // Marks the returned buffers done and sends their messages without the lock, so that a
    // callback may give the device its next buffer.
    void Deliver(std::unique_lock<std::mutex>& lock)
    {
        if (m_done.empty())
            return;
        std::vector<WAVEHDR*> batch;
        batch.swap(m_done);
        for (WAVEHDR* h : batch)
            SetFlags(h, WHDR_DONE, WHDR_INQUEUE);
        lock.unlock();
        for (WAVEHDR* h : batch)
            Send(Direction::kDone, reinterpret_cast<DWORD_PTR>(h));
        lock.lock();
    }

private:
    std::vector<WAVEHDR*> m_done;
};

// Open devices by handle. A handle is a number the table issues once, never an address, so a
// handle that is not in the table (closed, never issued, or one whose device's memory now
// holds another device) is answered MMSYSERR_INVALHANDLE. Small invented numbers are never
// valid: handles step by 16 from 0x10010.
template <typename Device> class HandleTable {
public:
    // Null once every handle value is spent.
    void* Add(std::shared_ptr<Device> d) { return reinterpret_cast<void*>(m_devices.Add(std::move(d))); }
    std::shared_ptr<Device> Find(const void* key) const { return m_devices.Find(Key(key)); }
    void Remove(const void* key) { m_devices.Remove(Key(key)); }

private:
    static std::uintptr_t Key(const void* key) { return reinterpret_cast<std::uintptr_t>(key); }
    win::IdTable<std::shared_ptr<Device>, std::uintptr_t> m_devices{0x10010, 16};
};

template <typename Device, typename Direction> class WaveFrontEnd {
public:
    using Handle = typename Direction::Handle;
    using Backend = typename Direction::Backend;
    using Caps = typename Direction::Caps;

    static HandleTable<Device>& Devices()
    {
        static HandleTable<Device> table;
        return table;
    }

    static UINT NumDevs()
    {
        SilenceAlsaMessages();
        return static_cast<UINT>(ListDevices(Direction::kCapture).size());
    }

    static MMRESULT DevCaps(UINT_PTR deviceId, Caps* caps, UINT size)
    {
        if (!caps || size == 0)
            return MMSYSERR_INVALPARAM;
        Caps c{};
        c.vDriverVersion = 0x0100;
        if constexpr (!Direction::kCapture)
            c.dwSupport = WAVECAPS_SAMPLEACCURATE;
        MMRESULT r = FillCaps(deviceId, Direction::kCapture, c.szPname, c.wChannels);
        if (r != MMSYSERR_NOERROR)
            return r;
        std::memcpy(caps, &c, std::min<size_t>(size, sizeof(c)));
        return MMSYSERR_NOERROR;
    }

    // Parses the callback and format, opens (or only queries) the backend, then issues the
    // handle before the device thread starts so that its first message already carries it.
    // A device whose thread cannot start leaves the table again.
    static MMRESULT Open(Handle* device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                         DWORD flags)
    {
        const bool query = (flags & WAVE_FORMAT_QUERY) != 0;
        if (!query && !device)
            return MMSYSERR_INVALPARAM;
        Notifier notifier;
        MMRESULT r = MakeNotifier(callback, instance, flags, notifier);
        if (r != MMSYSERR_NOERROR)
            return r;
        SampleFormat f;
        r = ParseFormat(format, f);
        if (r != MMSYSERR_NOERROR)
            return r;
        try {
            std::unique_ptr<Backend> backend;
            r = Direction::OpenBackend(deviceId, f, query, backend);
            if (r != MMSYSERR_NOERROR || query)
                return r;
            auto d = std::make_shared<Device>();
            d->notifier = notifier;
            d->format = f;
            d->backend = std::move(backend);
            d->handle = static_cast<Handle>(Devices().Add(d));
            if (!d->handle)
                return MMSYSERR_NOMEM;
            try {
                d->thread = std::thread([raw = d.get()] { raw->Run(); });
            } catch (...) {
                Devices().Remove(d->handle);
                throw;
            }
            *device = d->handle;
            return MMSYSERR_NOERROR;
        } catch (const std::bad_alloc&) {
            return MMSYSERR_NOMEM;
        } catch (...) {
            return MMSYSERR_ERROR;
        }
    }

    // Refused while the device holds buffers; the device thread ends before the backend.
    static MMRESULT Close(Handle device)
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
            if (d->HoldsBuffers())
                return WAVERR_STILLPLAYING;
            d->closing = true;
            d->quit = true;
        }
        Devices().Remove(device);
        d->changed.notify_all();
        d->thread.join();
        return d->Closed();
    }

    static MMRESULT Prepare(Handle device, LPWAVEHDR header, UINT size)
    {
        if (!Devices().Find(device))
            return MMSYSERR_INVALHANDLE;
        return PrepareHeader(header, size);
    }

    static MMRESULT Unprepare(Handle device, LPWAVEHDR header, UINT size)
    {
        if (!Devices().Find(device))
            return MMSYSERR_INVALHANDLE;
        return UnprepareHeader(header, size);
    }

    // waveOutWrite and waveInAddBuffer: a prepared buffer joins the device's queue.
    static MMRESULT Queue(Handle device, LPWAVEHDR header, UINT size)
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
        if constexpr (Direction::kCapture)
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

    // Runs f(device) under the device's lock and answers its result.
    template <class F> static MMRESULT Locked(Handle device, F&& f)
    {
        auto d = Devices().Find(device);
        if (!d)
            return MMSYSERR_INVALHANDLE;
        std::lock_guard<std::mutex> lock(d->mutex);
        return f(*d);
    }

    // The calls that wait for the device's thread: refused on that thread itself.
    template <class F> static MMRESULT Waiting(Handle device, F&& f)
    {
        auto d = Devices().Find(device);
        if (!d)
            return MMSYSERR_INVALHANDLE;
        if (d->OnDeviceThread())
            return MMSYSERR_ERROR;
        return f(*d);
    }

    static MMRESULT Position(Handle device, LPMMTIME time, UINT size)
    {
        auto d = Devices().Find(device);
        if (!d)
            return MMSYSERR_INVALHANDLE;
        if (!time || size < sizeof(MMTIME))
            return MMSYSERR_INVALPARAM;
        const std::uint64_t frames = d->position.load();
        if (time->wType == TIME_BYTES) {
            time->u.cb = static_cast<DWORD>(frames * d->format.blockAlign);
        } else {
            time->wType = TIME_SAMPLES;
            time->u.sample = static_cast<DWORD>(frames);
        }
        return MMSYSERR_NOERROR;
    }
};

} // namespace mme

// The exported calls whose rules both directions share, each forwarding to the front end of
// its file's direction (FrontEnd): waveOutGetNumDevs or waveInGetNumDevs and so on. `queue`
// is the name of the call that gives the device a buffer (waveOutWrite, waveInAddBuffer).
#define MME_WAVE_SHARED_CALLS(prefix, HandleT, CapsT, queue)                                                           \
    UINT prefix##GetNumDevs() noexcept { return FrontEnd::NumDevs(); }                                                 \
    MMRESULT prefix##GetDevCapsW(UINT_PTR deviceId, CapsT* caps, UINT size) noexcept                                   \
    {                                                                                                                  \
        return FrontEnd::DevCaps(deviceId, caps, size);                                                                \
    }                                                                                                                  \
    MMRESULT prefix##Open(HandleT* device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,                  \
                          DWORD_PTR instance, DWORD flags) noexcept                                                    \
    {                                                                                                                  \
        return FrontEnd::Open(device, deviceId, format, callback, instance, flags);                                    \
    }                                                                                                                  \
    MMRESULT prefix##Close(HandleT device) noexcept { return FrontEnd::Close(device); }                                \
    MMRESULT prefix##PrepareHeader(HandleT device, LPWAVEHDR header, UINT size) noexcept                               \
    {                                                                                                                  \
        return FrontEnd::Prepare(device, header, size);                                                                \
    }                                                                                                                  \
    MMRESULT prefix##UnprepareHeader(HandleT device, LPWAVEHDR header, UINT size) noexcept                             \
    {                                                                                                                  \
        return FrontEnd::Unprepare(device, header, size);                                                              \
    }                                                                                                                  \
    MMRESULT queue(HandleT device, LPWAVEHDR header, UINT size) noexcept                                               \
    {                                                                                                                  \
        return FrontEnd::Queue(device, header, size);                                                                  \
    }                                                                                                                  \
    MMRESULT prefix##GetPosition(HandleT device, LPMMTIME time, UINT size) noexcept                                    \
    {                                                                                                                  \
        return FrontEnd::Position(device, time, size);                                                                 \
    }
