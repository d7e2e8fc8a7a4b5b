// Sample-by-sample processing blocks shared by the effects. A block processes one
// channel; the caller passes each sample's frame index so ring buffers need no write
// pointer of their own. Blocks take no lock: they run under their owner's.
#pragma once

#include <complex>
#include <cstdint>

class IAudioStreamOp {
public:
    virtual void SetSampleRate(std::int32_t rate) = 0;
    virtual void Reset() = 0;
    virtual float Process(float x, std::int64_t position) = 0;

protected:
    ~IAudioStreamOp() = default;
};

class IAudioFilter {
public:
    // Transfer function at z^-1 = w (pass w = e^{-j omega} for the frequency response).
    virtual std::complex<float> GetResponse(float re, float im) const = 0;

protected:
    ~IAudioFilter() = default;
};
