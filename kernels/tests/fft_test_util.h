// Helpers shared by the real-FFT tests: reference spectra from FFTW (single precision,
// compared in double) and error measures.
//
// Thread: the test's thread: FFTW's planner is not thread-safe, so the references are made
// on one thread.
#ifndef HARMOLITH_KERNELS_TESTS_FFT_TEST_UTIL_H
#define HARMOLITH_KERNELS_TESTS_FFT_TEST_UTIL_H

#include <kernels/kernels.h>

#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace ffttest {

inline std::vector<float> Noise(int64_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(static_cast<size_t>(n));
    for (auto& v : x)
        v = dist(gen);
    return x;
}

// FFTW's r2c of n real samples: n/2 + 1 bins as 2 floats each.
inline std::vector<float> FftwForward(const std::vector<float>& x)
{
    const int n = static_cast<int>(x.size());
    std::vector<float> in(x);
    std::vector<float> out(static_cast<size_t>(n) + 2);
    fftwf_plan p = fftwf_plan_dft_r2c_1d(n, in.data(), reinterpret_cast<fftwf_complex*>(out.data()), FFTW_ESTIMATE);
    fftwf_execute(p);
    fftwf_destroy_plan(p);
    return out;
}

// FFTW's unnormalised c2r of n/2 + 1 bins into n samples.
inline std::vector<float> FftwInverse(const std::vector<float>& bins, int n)
{
    std::vector<float> in(bins);
    std::vector<float> out(static_cast<size_t>(n));
    fftwf_plan p = fftwf_plan_dft_c2r_1d(n, reinterpret_cast<fftwf_complex*>(in.data()), out.data(), FFTW_ESTIMATE);
    fftwf_execute(p);
    fftwf_destroy_plan(p);
    return out;
}

struct Error {
    double rms; // RMS of the difference over RMS of the reference
    double max; // largest difference over the largest reference magnitude
};

inline Error Compare(const float* got, const float* want, int64_t count, double scale = 1.0)
{
    double diff2 = 0, ref2 = 0, maxDiff = 0, maxRef = 0;
    for (int64_t i = 0; i < count; ++i) {
        const double w = static_cast<double>(want[i]) * scale, d = static_cast<double>(got[i]) - w;
        diff2 += d * d;
        ref2 += w * w;
        maxDiff = std::fmax(maxDiff, std::fabs(d));
        maxRef = std::fmax(maxRef, std::fabs(w));
    }
    if (ref2 == 0)
        return {std::sqrt(diff2), maxDiff};
    return {std::sqrt(diff2 / ref2), maxDiff / maxRef};
}

} // namespace ffttest

#endif
