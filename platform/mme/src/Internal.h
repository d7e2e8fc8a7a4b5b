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
[[nodiscard]] MMRESULT ParseFormat(const WAVEFORMATEX* format, SampleFormat& out) noexcept;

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
    // True once the device has gone (output stopped moving for good): playback ends with an error.
    virtual bool Failed() const { return false; }
    virtual void Flush() = 0;
    // Ends output; MMSYSERR_NOERROR or the failure that kept the output from being kept.
    [[nodiscard]] virtual MMRESULT Finish() = 0;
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
[[nodiscard]] MMRESULT OpenAlsaOutput(const std::string& name, const SampleFormat& f, bool queryOnly,
                                      std::unique_ptr<OutputBackend>& out);
[[nodiscard]] MMRESULT OpenAlsaInput(const std::string& name, const SampleFormat& f, bool queryOnly,
                                     std::unique_ptr<InputBackend>& out);
[[nodiscard]] MMRESULT OpenNullOutput(const SampleFormat& f, std::unique_ptr<OutputBackend>& out);
[[nodiscard]] MMRESULT OpenNullInput(const SampleFormat& f, std::unique_ptr<InputBackend>& out);
[[nodiscard]] MMRESULT OpenCaptureOutput(const SampleFormat& f, bool queryOnly, std::unique_ptr<OutputBackend>& out);
[[nodiscard]] MMRESULT OpenCaptureInput(const SampleFormat& f, bool queryOnly, std::unique_ptr<InputBackend>& out);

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
[[nodiscard]] std::string ReadWavInfo(int fd, WavInfo& info);

} // namespace mme

namespace mme {

// Where a device's messages go: a function, an event, or nowhere.
struct Notifier {
    DWORD kind = CALLBACK_NULL;
    DWORD_PTR target = 0;
    DWORD_PTR instance = 0;
    void Send(HANDLE device, UINT message, DWORD_PTR param1) const;
};
[[nodiscard]] MMRESULT MakeNotifier(DWORD_PTR callback, DWORD_PTR instance, DWORD flags, Notifier& out) noexcept;

// Header flags are read by clients without a lock while the device thread changes them.
inline DWORD LoadFlags(const WAVEHDR* h) { return __atomic_load_n(&h->dwFlags, __ATOMIC_ACQUIRE); }
inline void SetFlags(WAVEHDR* h, DWORD set, DWORD clear)
{
    DWORD old = LoadFlags(h);
    while (!__atomic_compare_exchange_n(&h->dwFlags, &old, (old & ~clear) | set, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {}
}

} // namespace mme

namespace mme {

void SilenceAlsaMessages();
[[nodiscard]] MMRESULT OpenOutputDevice(UINT id, const SampleFormat& f, bool query,
                                        std::unique_ptr<OutputBackend>& out);
[[nodiscard]] MMRESULT OpenInputDevice(UINT id, const SampleFormat& f, bool query, std::unique_ptr<InputBackend>& out);
[[nodiscard]] MMRESULT FillCaps(UINT_PTR id, bool capture, WCHAR* name, WORD& channels);

// Header checks and the prepare/unprepare rules, the same for both directions.
[[nodiscard]] MMRESULT CheckHeader(LPWAVEHDR header, UINT size);
[[nodiscard]] MMRESULT PrepareHeader(LPWAVEHDR header, UINT size);
[[nodiscard]] MMRESULT UnprepareHeader(LPWAVEHDR header, UINT size);

} // namespace mme
