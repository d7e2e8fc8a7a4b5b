// ALSA PCM devices, blocking interleaved access in period-sized chunks.
#include <alsa/asoundlib.h>

#include <cerrno>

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
    int err = snd_pcm_open(&pcm, name.c_str(), stream, 0);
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

class AlsaOutput final : public OutputBackend {
public:
    AlsaOutput(snd_pcm_t* pcm, DWORD period) : pcm_(pcm), period_(period) {}
    ~AlsaOutput() override
    {
        if (pcm_)
            snd_pcm_close(pcm_);
    }
    long Write(const BYTE* data, DWORD frames) override
    {
        if (frames > period_)
            frames = period_;
        for (int attempt = 0; attempt < 3; ++attempt) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data, frames);
            if (n >= 0) {
                written_ += static_cast<std::uint64_t>(n);
                return static_cast<long>(n);
            }
            if (n == -EAGAIN)
                return 0;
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
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0)
            delay = 0; // an underrun: everything written has been heard
        auto d = static_cast<std::uint64_t>(delay);
        return d >= written_ ? 0 : written_ - d;
    }
    void Flush() override
    {
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
        written_ = 0;
    }
    MMRESULT Finish() override
    {
        snd_pcm_drop(pcm_);
        int err = snd_pcm_close(pcm_);
        pcm_ = nullptr;
        return err < 0 ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
    }
    DWORD ChunkFrames() const override { return period_; }

private:
    snd_pcm_t* pcm_;
    DWORD period_;
    std::uint64_t written_ = 0;
};

class AlsaInput final : public InputBackend {
public:
    AlsaInput(snd_pcm_t* pcm, DWORD period) : pcm_(pcm), period_(period) {}
    ~AlsaInput() override { snd_pcm_close(pcm_); }
    void Start() override
    {
        snd_pcm_prepare(pcm_);
        snd_pcm_start(pcm_);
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
            if (n >= 0)
                return static_cast<long>(n);
            if (n == -EAGAIN)
                return 0;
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
    out = std::make_unique<AlsaOutput>(pcm, static_cast<DWORD>(period));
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
    out = std::make_unique<AlsaInput>(pcm, static_cast<DWORD>(period));
    return MMSYSERR_NOERROR;
}

} // namespace mme
