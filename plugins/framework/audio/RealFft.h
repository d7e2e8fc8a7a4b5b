// Real FFT of whole blocks (unscaled both ways: forward then inverse multiplies by N), set up
// lazily for the block size it last saw, and the window makers. Not shared between threads.
#ifndef HARMOLITH_PLUGINS_REALFFT_H
#define HARMOLITH_PLUGINS_REALFFT_H

#include "SignalData.h"

struct FftRealSpec;

namespace vorn::audio {

class RealFft {
public:
    RealFft() = default;
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    void setup(int32_t n);
    // N real samples per channel -> N/2 + 1 bins per channel.
    SpectrumDataPtr forward(const SignalDataPtr& block);
    // N/2 + 1 bins per channel -> N real samples (N times the forward transform's input).
    SignalDataPtr inverse(const SpectrumDataPtr& spectrum);
    void release();
    int32_t size() const { return size_; }

private:
    FftRealSpec* spec_ = nullptr;
    void* workBuffer_ = nullptr;
    int32_t size_ = 0;
    int32_t order_ = 0;
};

// One-channel windows of n >= 3 samples.
SignalDataPtr makeHannWindow(int32_t n);
SignalDataPtr makeSqrtHannWindow(int32_t n);
SignalDataPtr makeHammingWindow(int32_t n);
SignalDataPtr makeBlackmanWindow(int32_t n, float alpha);

} // namespace vorn::audio

#endif
