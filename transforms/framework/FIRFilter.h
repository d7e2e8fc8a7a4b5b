// Linear-phase FIR designed from a desired spectrum, run by the kernel library's FIR.
#pragma once

#include "FFTSpec.h"

#include <cstdint>
#include <vector>

class CFIRFilter {
public:
    CFIRFilter() = default;
    CFIRFilter(const CFIRFilter&) = delete;
    CFIRFilter& operator=(const CFIRFilter&) = delete;
    virtual ~CFIRFilter();

    // Creates the FIR state with tapCount zero taps; tapCount must be a power of two.
    [[nodiscard]] bool Create(std::int32_t tapCount);
    // response: N/2 + 1 packed complex bins (N + 2 floats). The filter delays by N/2.
    [[nodiscard]] bool SetFrequencyResponse(const float* response);
    void Filter(const float* src, float* dst, std::int32_t n);

    std::int32_t GetTapCount() const { return m_taps; }

private:
    void* m_state = nullptr;
    std::int32_t m_taps = 0;
    std::vector<float> m_window;
    FFTSpec m_fft;
};
