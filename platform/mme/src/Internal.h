// The layer's inner parts: formats, settings, the device list and the backends that
// the waveOut and waveIn front ends drive from their device threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mme/mmsystem.h"

namespace mme {

// A waveform format reduced to what a backend needs, checked for consistency.
struct SampleFormat {
    bool isFloat = false;
    bool extensible = false;
    WORD channels = 0;
    DWORD rate = 0;
    WORD bits = 0; // container bits per sample
    WORD validBits = 0; // equals bits unless an extensible format says less
    WORD blockAlign = 0;
    DWORD channelMask = 0;
    bool SameSamples(const SampleFormat& o) const
    {
        return isFloat == o.isFloat && channels == o.channels && rate == o.rate && bits == o.bits &&
               validBits == o.validBits;
    }
};

// WAVERR_BADFORMAT for anything a device cannot play: zero channels, sizes that do not
// agree with each other, unknown tags or sub-formats.
MMRESULT ParseFormat(const WAVEFORMATEX* format, SampleFormat& out) noexcept;

// ---- Settings ----------------------------------------------------------------------
// The environment variable, else the value under the layer's registry key.
std::optional<std::string> Setting(const char* environmentName, const char16_t* valueName);

enum class FormatKind { Pcm, Float, Extensible };
bool CaptureAccepts(const SampleFormat& format);
bool CapturePacedRealtime();

// ---- Devices -----------------------------------------------------------------------
enum class DeviceKind { Alsa, Null, Capture };
struct DeviceEntry {
    DeviceKind kind;
    std::string alsaName; // ALSA PCM name for Alsa devices
    std::u16string product; // szPname, at most MAXPNAMELEN - 1 characters
};
std::vector<DeviceEntry> ListDevices(bool capture);

// ---- Backends ----------------------------------------------------------------------
// Every call of a backend comes from the device's own thread.
class OutputBackend {
public:
    virtual ~OutputBackend() = default;
    // Takes up to frames frames, waiting at most about one chunk's playing time for
    // room. Answers the frames taken, or -1 when the device has failed.
    virtual long Write(const BYTE* data, DWORD frames) = 0;
    // Frames heard since the open or the last Flush; never more than were written.
    virtual std::uint64_t Played() = 0;
    virtual void Flush() = 0;
    // Ends output; MMSYSERR_NOERROR or the failure that kept the output from being kept.
    virtual MMRESULT Finish() = 0;
    virtual DWORD ChunkFrames() const = 0;
};

class InputBackend {
public:
    virtual ~InputBackend() = default;
    static constexpr long kFailed = -1;
    static constexpr long kEnded = -2;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Fills up to frames frames, waiting at most about one chunk's time. Answers the
    // frames filled, kEnded when the source has no more, kFailed when the device failed.
    virtual long Read(BYTE* data, DWORD frames) = 0;
    virtual DWORD ChunkFrames() const = 0;
};

// Each answers MMSYSERR_NOERROR and a backend, or the reason the device cannot open
// the format. With queryOnly the device is only asked and nothing is kept.
MMRESULT OpenAlsaOutput(const std::string& name, const SampleFormat& f, bool queryOnly,
                        std::unique_ptr<OutputBackend>& out);
MMRESULT OpenAlsaInput(const std::string& name, const SampleFormat& f, bool queryOnly,
                       std::unique_ptr<InputBackend>& out);
MMRESULT OpenNullOutput(const SampleFormat& f, std::unique_ptr<OutputBackend>& out);
MMRESULT OpenNullInput(const SampleFormat& f, std::unique_ptr<InputBackend>& out);
MMRESULT OpenCaptureOutput(const SampleFormat& f, bool queryOnly, std::unique_ptr<OutputBackend>& out);
MMRESULT OpenCaptureInput(const SampleFormat& f, bool queryOnly, std::unique_ptr<InputBackend>& out);

// Real-time pacing for the devices of our own: frames due since Start.
class FrameClock {
public:
    explicit FrameClock(DWORD rate) : rate_(rate) {}
    void Start() { start_ = std::chrono::steady_clock::now(); }
    std::uint64_t Due() const
    {
        auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
        return ns <= 0 ? 0 : static_cast<std::uint64_t>(static_cast<unsigned __int128>(ns) * rate_ / 1000000000u);
    }
    // Sleeps until at least frame has become due.
    void WaitUntil(std::uint64_t frame) const;

private:
    DWORD rate_;
    std::chrono::steady_clock::time_point start_{};
};

// ---- WAV files ---------------------------------------------------------------------
// The format and data range of a WAVE file, every chunk size checked against the file.
struct WavInfo {
    SampleFormat format;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataBytes = 0;
};
// Empty string on success, else what is wrong with the file.
std::string ReadWavInfo(int fd, WavInfo& info);

} // namespace mme

namespace mme {

// Where a device's messages go: a function, an event, or nowhere.
struct Notifier {
    DWORD kind = CALLBACK_NULL;
    DWORD_PTR target = 0;
    DWORD_PTR instance = 0;
    void Send(HANDLE device, UINT message, DWORD_PTR param1) const;
};
MMRESULT MakeNotifier(DWORD_PTR callback, DWORD_PTR instance, DWORD flags, Notifier& out) noexcept;

// Header flags are read by clients without a lock while the device thread changes them.
inline DWORD LoadFlags(const WAVEHDR* h) { return __atomic_load_n(&h->dwFlags, __ATOMIC_ACQUIRE); }
inline void SetFlags(WAVEHDR* h, DWORD set, DWORD clear)
{
    DWORD old = LoadFlags(h);
    while (!__atomic_compare_exchange_n(&h->dwFlags, &old, (old & ~clear) | set, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {}
}

} // namespace mme

#include <map>
#include <mutex>
#include <thread>

namespace mme {

void SilenceAlsaMessages();
MMRESULT OpenOutputDevice(UINT id, const SampleFormat& f, bool query, std::unique_ptr<OutputBackend>& out);
MMRESULT OpenInputDevice(UINT id, const SampleFormat& f, bool query, std::unique_ptr<InputBackend>& out);
MMRESULT FillCaps(UINT_PTR id, bool capture, WCHAR* name, WORD& channels);

// Header checks and the prepare/unprepare rules, the same for both directions.
MMRESULT CheckHeader(LPWAVEHDR header, UINT size);
MMRESULT PrepareHeader(LPWAVEHDR header, UINT size);
MMRESULT UnprepareHeader(LPWAVEHDR header, UINT size);

// Open devices by handle. A handle is a number the table issues once, never an
// address, so a handle that is not in the table (closed, never issued, or one whose
// device's memory now holds another device) is answered MMSYSERR_INVALHANDLE.
template <typename Device> class HandleTable {
public:
    void* Add(std::shared_ptr<Device> d)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        issued_ += 16;
        void* key = reinterpret_cast<void*>(issued_);
        devices_[key] = std::move(d);
        return key;
    }
    std::shared_ptr<Device> Find(const void* key)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = devices_.find(key);
        return it == devices_.end() ? nullptr : it->second;
    }
    void Remove(const void* key)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_.erase(key);
    }

private:
    std::mutex mutex_;
    std::uintptr_t issued_ = 0x10000; // small invented numbers are never valid
    std::map<const void*, std::shared_ptr<Device>> devices_;
};

// The open sequence of both directions: parse the callback and format, open (or only
// query) the backend, then issue the handle before the device thread starts so that
// its first message already carries it. A device whose thread cannot start leaves the
// table again.
template <typename Device, typename Handle, typename Backend, typename OpenBackend>
MMRESULT OpenWaveDevice(HandleTable<Device>& table, Handle* device, UINT deviceId, LPCWAVEFORMATEX format,
                        DWORD_PTR callback, DWORD_PTR instance, DWORD flags, OpenBackend openBackend) noexcept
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
        r = openBackend(deviceId, f, query, backend);
        if (r != MMSYSERR_NOERROR || query)
            return r;
        auto d = std::make_shared<Device>();
        d->notifier = notifier;
        d->format = f;
        d->backend = std::move(backend);
        d->handle = static_cast<Handle>(table.Add(d));
        try {
            d->thread = std::thread([raw = d.get()] { raw->Run(); });
        } catch (...) {
            table.Remove(d->handle);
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

} // namespace mme
