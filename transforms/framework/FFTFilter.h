// Uniformly partitioned overlap-save convolver for long impulse responses: partitions
// of 1024 samples, FFT size 2048, no latency. Because the set-up scales both directions
// by 1/sqrt(N), the output is the linear convolution scaled by 1/sqrt(2048); the
// convolution effect compensates for that.
#pragma once

#include "FFTSpec.h"

#include <cstdint>
#include <vector>

class CFFTFilter {
public:
    static constexpr std::int32_t kFftSize = 2048;
    static constexpr std::int32_t kPartition = 1024;
    static constexpr std::int32_t kBlock = 2048;

    CFFTFilter() = default;
    CFFTFilter(const CFFTFilter&) = delete;
    CFFTFilter& operator=(const CFFTFilter&) = delete;
    virtual ~CFFTFilter();

    // false for a length below 1 or when the FFT cannot be set up.
    [[nodiscard]] bool Init(std::int32_t impulseLength);
    // Reads exactly the impulse length given to Init.
    void SetImpulseResponse(const float* response);
    // Filters exactly kBlock mono samples in place.
    void Process(float* block);
    // Empties the input history and spectra (the filter state), keeping the response.
    void Clear();

    std::int32_t GetPartitionCount() const { return m_partitions; }

private:
    void ConvolvePartitions(float* out);

    std::int32_t m_impulseLength = 0;
    std::int32_t m_spectrumFloats = kFftSize + 2;
    std::int32_t m_ringIndex = 0;
    std::int32_t m_partitions = 0;
    std::vector<float> m_history;
    std::vector<std::vector<float>> m_inputSpectra;
    std::vector<std::vector<float>> m_partitionSpectra;
    std::vector<float> m_scratch;
    FFTSpec m_fft;
};
