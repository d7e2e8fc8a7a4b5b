// ALSA PCM devices, interleaved access in period-sized chunks. PCMs are opened non-blocking
// and every wait is a poll with a time-out, so a device that goes away (a sound server that
// stops) never holds a thread: output that makes no progress for kStallLimit fails.
//
// Some devices (the jack, PulseAudio and PipeWire plugins) only move whole periods of their
// server: the last frames of a stream would wait for ever behind a partial period. When output
// stops moving with frames still waiting, a period of silence follows them, so they play; the
// silence is counted apart from the client's frames.
#include <alsa/asoundlib.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "Internal.h"

namespace mme {

namespace {

snd_pcm_format_t AlsaFormat(const SampleFormat& f)
{
    if (f.isFloat)
        return f.bits == 64 ? SND_PCM_FORMAT_FLOAT64_LE : SND_PCM_FORMAT_FLOAT_LE;
    switch (f.bits) {
    case 8: return SND_PCM_FORMAT_U8;
    case 16: return SND_PCM_FORMAT_S16_LE;
    case 24: return SND_PCM_FORMAT_S24_3LE;
    default: return SND_PCM_FORMAT_S32_LE;
    }
}

// Opens and configures the device; the format must be taken exactly, since the caller
// lays its bytes out for it (ALSA's plug devices convert where the card cannot).
MMRESULT OpenPcm(const std::string& name, snd_pcm_stream_t stream, const SampleFormat& f, snd_pcm_t*& pcm,
                 snd_pcm_uframes_t& period)
{
    pcm = nullptr;
    int err = snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK);
    if (err < 0) {
        pcm = nullptr;
        return err == -EBUSY ? MMSYSERR_ALLOCATED : MMSYSERR_NODRIVER;
    }
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    MMRESULT result = WAVERR_BADFORMAT;
    if (snd_pcm_hw_params_any(pcm, hw) >= 0 &&
        snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
        snd_pcm_hw_params_set_format(pcm, hw, AlsaFormat(f)) >= 0 &&
        snd_pcm_hw_params_set_channels(pcm, hw, f.channels) >= 0 &&
        snd_pcm_hw_params_set_rate(pcm, hw, f.rate, 0) >= 0) {
        unsigned periodTime = 10000, bufferTime = 100000;
        snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodTime, nullptr);
        snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferTime, nullptr);
        if (snd_pcm_hw_params(pcm, hw) >= 0) {
            period = 0;
            snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
            if (period == 0)
                period = f.rate / 100 + 1;

            result = snd_pcm_prepare(pcm) >= 0 ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
        }
    }
    if (result != MMSYSERR_NOERROR) {
        snd_pcm_close(pcm);
        pcm = nullptr;
    }
    return result;
}

using Clock = std::chrono::steady_clock;
// Output or input that makes no progress for this long has lost its device.
constexpr auto kStallLimit = std::chrono::milliseconds(2000);
// How long a close waits for the device to let go.
constexpr auto kCloseLimit = std::chrono::milliseconds(2000);

// Closes a PCM within kCloseLimit. A sound server that hangs (stopped, or stuck) holds the
// close of its plugin for ever: the jack plugin waits on the server's socket without a
// time-out. The close runs on a thread of its own at normal scheduling (its caller may be a
// real-time thread); one that does not return in time is left to end when the server answers
// or goes away, and the close reports the failure.
int ClosePcm(snd_pcm_t* pcm)
{
    struct Closing {
        snd_pcm_t* pcm;
        std::mutex mutex;
        std::condition_variable done;
        bool closed = false;
        int result = 0;
    };
    auto closing = std::make_shared<Closing>();
    closing->pcm = pcm;
    auto* held = new std::shared_ptr<Closing>(closing);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    sched_param normal{};
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    pthread_attr_setschedparam(&attr, &normal);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            std::unique_ptr<std::shared_ptr<Closing>> c(static_cast<std::shared_ptr<Closing>*>(arg));
            const int result = snd_pcm_close((*c)->pcm);
            std::lock_guard<std::mutex> lock((*c)->mutex);
            (*c)->result = result;
            (*c)->closed = true;
            (*c)->done.notify_all();
            return nullptr;
        },
        held);
    pthread_attr_destroy(&attr);
    if (started != 0) {
        delete held;
        return snd_pcm_close(pcm);
    }
    std::unique_lock<std::mutex> lock(closing->mutex);
    if (!closing->done.wait_for(lock, kCloseLimit, [&] { return closing->closed; }))
        return -ETIMEDOUT;
    return closing->result;
}

// Waits for the device to have room (or data), at most timeoutMs.
void WaitReady(snd_pcm_t* pcm, int timeoutMs) { snd_pcm_wait(pcm, timeoutMs); }

class AlsaOutput final : public OutputBackend {
public:
    AlsaOutput(snd_pcm_t* pcm, DWORD period, const SampleFormat& f)
        : pcm_(pcm),
          period_(period),
          periodMs_(std::max<int>(1, static_cast<int>(1000u * period / std::max<DWORD>(1, f.rate)))),
          silence_(static_cast<std::size_t>(period) * f.blockAlign)
    {
        snd_pcm_format_set_silence(AlsaFormat(f), silence_.data(),
                                   static_cast<unsigned>(static_cast<std::size_t>(period) * f.channels));
        lastMove_ = Clock::now();
    }
    ~AlsaOutput() override
    {
        if (pcm_)
            ClosePcm(pcm_);
    }
    long Write(const BYTE* data, DWORD frames) override
    {
        if (frames > period_)
            frames = period_;
        for (int attempt = 0; attempt < 3; ++attempt) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data, frames);
            if (n > 0) {
                written_ += static_cast<std::uint64_t>(n);
                lastMove_ = Clock::now();
                return static_cast<long>(n);
            }
            if (n == 0 || n == -EAGAIN) {
                // Full: wait about a period for room, then let the caller come back.
                WaitReady(pcm_, 2 * periodMs_);
                Moved();
                return stalled_ ? -1 : 0;
            }
            // Underruns between buffers are normal; anything else is a lost device.
            if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0)
                return -1;
        }
        return -1;
    }
    std::uint64_t Played() override
    {
        // The stream starts by itself only once its buffer is full: a sound shorter than
        // the buffer, or the restart after an underrun, is started here once a whole
        // buffer of the client has been handed over, or it would never be heard.
        if (written_ > 0 && snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED)
            snd_pcm_start(pcm_);
        const std::uint64_t waiting = Moved();
        // Frames wait and nothing moves for a few periods: the device moves only whole periods
        // of its own, so a period of silence lets the last ones through.
        const bool clientWaiting = ClientFrames(written_) > ClientFrames(written_ - waiting);
        if (clientWaiting && Clock::now() - lastMove_ > std::chrono::milliseconds(3 * periodMs_))
            PadWithSilence();
        return ClientFrames(written_ - waiting);
    }
    bool Failed() const override { return stalled_; }
    void Flush() override
    {
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
        written_ = 0;
        pads_.clear();
        lastDelay_ = 0;
        lastMove_ = Clock::now();
        stalled_ = false;
    }
    MMRESULT Finish() override
    {
        // Every buffer has played by now (the device is closed only when none is left): what
        // remains is silence of our own.
        snd_pcm_drop(pcm_);
        int err = ClosePcm(pcm_);
        pcm_ = nullptr;
        return err < 0 ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
    }
    DWORD ChunkFrames() const override { return period_; }

private:
    // Frames handed over and not yet heard, noting when that last changed; a device whose
    // frames have not moved for kStallLimit is taken as gone.
    std::uint64_t Moved()
    {
        // An underrun means everything written has been taken: the jack plugin, for one, plays a
        // last partial period and then reports the underrun, with a delay that stays where it was.
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_XRUN || snd_pcm_delay(pcm_, &delay) < 0 || delay < 0)
            delay = 0;
        auto d = static_cast<std::uint64_t>(delay);
        if (d > written_)
            d = written_;
        if (d != lastDelay_ || d == 0) {
            lastDelay_ = d;
            lastMove_ = Clock::now();
        } else if (Clock::now() - lastMove_ > kStallLimit) {
            stalled_ = true;
        }
        return d;
    }

    void PadWithSilence()
    {
        const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, silence_.data(), period_);
        if (n <= 0)
            return;
        pads_.push_back({written_, static_cast<std::uint64_t>(n)});
        written_ += static_cast<std::uint64_t>(n);
    }

    // Device frames heard, less the silence among them: the client's frames heard.
    std::uint64_t ClientFrames(std::uint64_t heard) const
    {
        std::uint64_t silent = 0;
        for (const Pad& p : pads_) {
            if (heard <= p.at)
                break;
            silent += std::min(heard, p.at + p.frames) - p.at;
        }
        return heard - silent;
    }

    struct Pad {
        std::uint64_t at; // device frame where the silence begins
        std::uint64_t frames;
    };
    snd_pcm_t* pcm_;
    DWORD period_;
    int periodMs_;
    std::vector<BYTE> silence_;
    std::uint64_t written_ = 0; // device frames, silence included
    std::deque<Pad> pads_;
    std::uint64_t lastDelay_ = 0;
    Clock::time_point lastMove_;
    bool stalled_ = false;
};

class AlsaInput final : public InputBackend {
public:
    AlsaInput(snd_pcm_t* pcm, DWORD period, const SampleFormat& f)
        : pcm_(pcm),
          period_(period),
          periodMs_(std::max<int>(1, static_cast<int>(1000u * period / std::max<DWORD>(1, f.rate))))
    {}
    ~AlsaInput() override { ClosePcm(pcm_); }
    void Start() override
    {
        snd_pcm_prepare(pcm_);
        snd_pcm_start(pcm_);
        lastMove_ = Clock::now();
    }
    void Stop() override
    {
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
    }
    long Read(BYTE* data, DWORD frames) override
    {
        if (frames > period_)
            frames = period_;
        for (int attempt = 0; attempt < 3; ++attempt) {
            snd_pcm_sframes_t n = snd_pcm_readi(pcm_, data, frames);
            if (n > 0) {
                lastMove_ = Clock::now();
                return static_cast<long>(n);
            }
            if (n == 0 || n == -EAGAIN) {
                // Nothing yet: wait about a period; a device that brings nothing for long is gone.
                WaitReady(pcm_, 2 * periodMs_);
                return Clock::now() - lastMove_ > kStallLimit ? kFailed : 0;
            }
            if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0)
                return kFailed;
            snd_pcm_start(pcm_);
        }
        return kFailed;
    }
    DWORD ChunkFrames() const override { return period_; }

private:
    snd_pcm_t* pcm_;
    DWORD period_;
    int periodMs_;
    Clock::time_point lastMove_ = Clock::now();
};

} // namespace

MMRESULT OpenAlsaOutput(const std::string& name, const SampleFormat& f, bool queryOnly,
                        std::unique_ptr<OutputBackend>& out)
{
    snd_pcm_t* pcm = nullptr;
    snd_pcm_uframes_t period = 0;
    MMRESULT r = OpenPcm(name, SND_PCM_STREAM_PLAYBACK, f, pcm, period);
    if (r != MMSYSERR_NOERROR)
        return r;
    if (queryOnly) {
        snd_pcm_close(pcm);
        return MMSYSERR_NOERROR;
    }
    out = std::make_unique<AlsaOutput>(pcm, static_cast<DWORD>(period), f);
    return MMSYSERR_NOERROR;
}

MMRESULT OpenAlsaInput(const std::string& name, const SampleFormat& f, bool queryOnly,
                       std::unique_ptr<InputBackend>& out)
{
    snd_pcm_t* pcm = nullptr;
    snd_pcm_uframes_t period = 0;
    MMRESULT r = OpenPcm(name, SND_PCM_STREAM_CAPTURE, f, pcm, period);
    if (r != MMSYSERR_NOERROR)
        return r;
    if (queryOnly) {
        snd_pcm_close(pcm);
        return MMSYSERR_NOERROR;
    }
    out = std::make_unique<AlsaInput>(pcm, static_cast<DWORD>(period), f);
    return MMSYSERR_NOERROR;
}

} // namespace mme
