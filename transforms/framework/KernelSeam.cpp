// Back ends of the kernel seam. With the kernel library linked (TRANSFORMS_HAVE_KERNELS)
// every operation is the library's: its in-place transforms, products and Gaussian
// generator (the effect library's extras), aligned memory and FIR. The effect library's copy
// never runs the processor check, so it stays on the baseline path. Without the library
// every operation is a plain C++ version with the same contracts (packed spectrum,
// 1/sqrt(N) scaling both ways, FIR continuing across blocks).
#include "KernelSeam.h"

#ifdef TRANSFORMS_HAVE_KERNELS
#include <kernels/kernels.h>
#endif

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

namespace kseam {
namespace {

#ifndef TRANSFORMS_HAVE_KERNELS
// Tables for one transform size. Transform only reads them, as its scratch data lives with the
// caller.
struct FftSpec {
    int order = 0;
    int n = 1;
    std::vector<std::complex<double>> twiddle; // e^{-2 pi i k / n}, k < n/2
    std::vector<int> reversed;
};

// Iterative radix-2 transform in place, without scaling; the callers apply 1/sqrt(N). It needs a
// to hold exactly s.n values.
void Transform(std::vector<std::complex<double>>& a, const FftSpec& s, bool inverse)
{
    const int n = s.n;
    // Puts the input in bit-reversed order. The test swaps each pair once; without it a second
    // swap would undo the first.
    for (int i = 0; i < n; ++i)
        if (i < s.reversed[i])
            std::swap(a[i], a[s.reversed[i]]);
    for (int len = 2; len <= n; len <<= 1) {
        const int step = n / len;
        for (int i = 0; i < n; i += len) {
            for (int j = 0; j < len / 2; ++j) {
                // A stage of length len needs the roots e^(-2 pi i j / len), which lie step
                // entries apart in the table. For n = 8 and len = 4, step is 2 and j = 1 takes
                // entry 2, which is -i.
                std::complex<double> w = s.twiddle[j * step];
                if (inverse)
                    w = std::conj(w);
                const std::complex<double> u = a[i + j];
                const std::complex<double> v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
            }
        }
    }
}

#endif

#ifndef TRANSFORMS_HAVE_KERNELS
// The history is always one shorter than the taps, so a single tap has none.
struct FirState {
    std::vector<float> taps;
    std::vector<float> history; // the last taps.size() - 1 inputs, oldest first
};

#endif

#ifndef TRANSFORMS_HAVE_KERNELS
// The distribution is kept along with the engine because it may hold a value over between calls.
struct GaussState {
    std::mt19937 engine;
    std::normal_distribution<float> dist;
};
#endif

} // namespace

#ifdef TRANSFORMS_HAVE_KERNELS

int FftCreate(void** spec, int order)
{
    if (!spec)
        return StatusNullPointer;
    // The library fills a typed local handle, so the caller's pointer is written once and is null
    // after a failure.
    FftRealSpec* handle = nullptr;
    const int status = FftRealCreateSpec(&handle, order, FftScaleSqrt, AlgHintFast);
    *spec = status == StatusOk ? handle : nullptr;
    return status;
}

int FftWorkSize(void* spec, int* bytes) { return FftRealGetWorkSize(static_cast<const FftRealSpec*>(spec), bytes); }

int FftRelease(void* spec) { return FftRealReleaseSpec(static_cast<FftRealSpec*>(spec)); }

int FftForwardInPlace(float* buffer, void* spec, std::uint8_t* work)
{
    return FftRealForwardInPlace(buffer, static_cast<const FftRealSpec*>(spec), work);
}

int FftInverseInPlace(float* buffer, void* spec, std::uint8_t* work)
{
    return FftRealInverseInPlace(buffer, static_cast<const FftRealSpec*>(spec), work);
}

void* AlignedAlloc(std::size_t bytes)
{
    // The library takes a 32-bit signed size, so a larger request is refused before the cast could
    // change it. A request for 0 bytes asks for 1.
    if (bytes > 0x7FFFFFFF)
        return nullptr;
    return ::AlignedAlloc(static_cast<std::int32_t>(std::max<std::size_t>(bytes, 1)));
}

// The leading :: picks the library's function; without it this would call itself.
void AlignedFree(void* block) { ::AlignedFree(block); }
#else
int FftCreate(void** spec, int order)
{
    if (!spec)
        return -8;
    // The limit keeps 1 << order inside int. On this and the other error returns *spec is left as
    // it was, so success must be read from the status.
    if (order < 0 || order > 29)
        return -15;
    auto* s = new (std::nothrow) FftSpec;
    if (!s)
        return -9;
    s->order = order;
    s->n = 1 << order;
    // Order 0 has n / 2 = 0, so one unused slot is kept and the loop below does not run.
    s->twiddle.resize(std::max(1, s->n / 2));
    for (int k = 0; k < s->n / 2; ++k)
        s->twiddle[k] = std::polar(1.0, -2.0 * M_PI * k / s->n);
    s->reversed.resize(s->n);
    // Mirrors the low order bits of each index. For order 3, index 3 (011) maps to 6 (110), and
    // index 6 back to 3.
    for (int i = 0; i < s->n; ++i) {
        int r = 0;
        for (int b = 0; b < order; ++b)
            if (i & (1 << b))
                r |= 1 << (order - 1 - b);
        s->reversed[i] = r;
    }
    *spec = s;
    return StatusOk;
}

int FftWorkSize(void* spec, int* bytes)
{
    // The plain transforms ignore the work buffer and allocate their own scratch, so the size
    // reported does not depend on the order.
    if (!spec || !bytes)
        return -8;
    *bytes = 64;
    return StatusOk;
}

int FftRelease(void* spec)
{
    // The cast back to the real type lets the tables be destroyed; a null spec does nothing.
    delete static_cast<FftSpec*>(spec);
    return StatusOk;
}

int FftForwardInPlace(float* buffer, void* spec, std::uint8_t*)
{
    if (!buffer || !spec)
        return -8;
    const auto& s = *static_cast<FftSpec*>(spec);
    // The transform runs in double on a copy. The buffer supplies N floats but receives the packed
    // bins, so for N = 8 it reads 8 and writes 10.
    std::vector<std::complex<double>> a(s.n);
    for (int i = 0; i < s.n; ++i)
        a[i] = buffer[i];
    Transform(a, s, false);
    // Each direction carries half of the 1/N that a round trip needs. Eight ones give 8 / sqrt(8)
    // = 2.83 in bin 0, and the inverse turns that back into ones.
    const double scale = 1.0 / std::sqrt(static_cast<double>(s.n));
    for (int k = 0; k <= s.n / 2; ++k) {
        buffer[2 * k] = static_cast<float>(a[k].real() * scale);
        // The first and the middle bin of a real signal are real, so rounding residue is replaced
        // by an exact 0.
        buffer[2 * k + 1] = (k == 0 || 2 * k == s.n) ? 0.0f : static_cast<float>(a[k].imag() * scale);
    }
    return StatusOk;
}

int FftInverseInPlace(float* buffer, void* spec, std::uint8_t*)
{
    if (!buffer || !spec)
        return -8;
    const auto& s = *static_cast<FftSpec*>(spec);
    std::vector<std::complex<double>> a(s.n);
    for (int k = 0; k <= s.n / 2 && k < s.n; ++k) {
        a[k] = {buffer[2 * k], (k == 0 || 2 * k == s.n) ? 0.0 : buffer[2 * k + 1]};
        // Rebuilds the upper half as the mirrored conjugate, which makes the result real. For N =
        // 8, bins 1 to 3 fill 7 to 5, while 0 and 4 have no partner.
        if (k > 0 && k < s.n - k)
            a[s.n - k] = std::conj(a[k]);
    }
    Transform(a, s, true);
    const double scale = 1.0 / std::sqrt(static_cast<double>(s.n));
    for (int i = 0; i < s.n; ++i)
        buffer[i] = static_cast<float>(a[i].real() * scale);
    return StatusOk;
}

void* AlignedAlloc(std::size_t bytes)
{
    // std::aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become 128,
    // and 0 becomes 64. The block must go back through AlignedFree.
    return std::aligned_alloc(64, (std::max<std::size_t>(bytes, 1) + 63) / 64 * 64);
}

void AlignedFree(void* block) { std::free(block); }

#endif

#ifdef TRANSFORMS_HAVE_KERNELS
int VectorMultiply(const float* a, const float* b, float* dst, int n) { return ::VectorMultiply(a, b, dst, n); }

int ComplexMultiply(const float* a, const float* b, float* dst, int n)
{
    // Here n counts complex values, so each array holds 2 * n floats with the real part first.
    return ::ComplexMultiply(reinterpret_cast<const KernelComplex*>(a), reinterpret_cast<const KernelComplex*>(b),
                             reinterpret_cast<KernelComplex*>(dst), n);
}
#else
int VectorMultiply(const float* a, const float* b, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = a[i] * b[i];
    return StatusOk;
}

int ComplexMultiply(const float* a, const float* b, float* dst, int n)
{
    for (int i = 0; i < n; ++i) {
        // Both parts are computed before either is stored, because dst may be a. (1 + 2i) * (3 +
        // 4i) gives -5 + 10i.
        const float re = a[2 * i] * b[2 * i] - a[2 * i + 1] * b[2 * i + 1];
        const float im = a[2 * i] * b[2 * i + 1] + a[2 * i + 1] * b[2 * i];
        dst[2 * i] = re;
        dst[2 * i + 1] = im;
    }
    return StatusOk;
}
#endif

#ifdef TRANSFORMS_HAVE_KERNELS
int FirCreate(void** state, const float* taps, int count)
{
    if (!state)
        return StatusNullPointer;
    ::FirState* handle = nullptr;
    const int status = ::FirCreate(&handle, taps, count, nullptr);
    *state = status == StatusOk ? handle : nullptr;
    return status;
}

int FirSetTaps(const float* taps, void* state) { return ::FirSetTaps(taps, static_cast<::FirState*>(state)); }

int FirFilter(const float* src, float* dst, int n, void* state)
{
    return ::FirFilter(src, dst, n, static_cast<::FirState*>(state));
}

int FirRelease(void* state) { return ::FirRelease(static_cast<::FirState*>(state)); }
#else
int FirCreate(void** state, const float* taps, int count)
{
    if (!state || !taps)
        return -8;
    if (count < 1)
        return -26;
    auto* s = new FirState;
    s->taps.assign(taps, taps + count);
    // Zero history makes the first block behave as if silence came before it.
    s->history.assign(count - 1, 0.0f);
    *state = s;
    return StatusOk;
}

int FirSetTaps(const float* taps, void* state)
{
    if (!taps || !state)
        return -8;
    auto* s = static_cast<FirState*>(state);
    // The tap count is fixed at creation, so taps must supply that many floats. The history stays,
    // and the new response applies from the next block without a gap.
    std::memcpy(s->taps.data(), taps, s->taps.size() * sizeof(float));
    return StatusOk;
}

int FirFilter(const float* src, float* dst, int n, void* state)
{
    if (!src || !dst || !state)
        return -8;
    auto* s = static_cast<FirState*>(state);
    const int m = static_cast<int>(s->taps.size());
    // Joining history and block puts src[i] at x[i + m - 1]. With 3 taps, output 0 uses x[2] =
    // src[0], then x[1] and x[0] from the history. Working on this copy also lets dst be src.
    std::vector<float> x(s->history);
    x.insert(x.end(), src, src + n);
    for (int i = 0; i < n; ++i) {
        double acc = 0.0;
        for (int k = 0; k < m; ++k)
            acc += static_cast<double>(s->taps[k]) * x[i + m - 1 - k];
        dst[i] = static_cast<float>(acc);
    }
    // Taking the tail of the joined data also works for blocks shorter than the history. With 4
    // taps and a block of 1, two old inputs and the new one remain.
    if (m > 1)
        s->history.assign(x.end() - (m - 1), x.end());
    return StatusOk;
}

int FirRelease(void* state)
{
    delete static_cast<FirState*>(state);
    return StatusOk;
}

#endif

#ifdef TRANSFORMS_HAVE_KERNELS
int RandomGaussianStateCreate(void** state, float mean, float deviation, unsigned seed)
{
    if (!state)
        return StatusNullPointer;
    ::RandomGaussianState* handle = nullptr;
    const int status = ::RandomGaussianStateCreate(&handle, mean, deviation, static_cast<std::int32_t>(seed));
    *state = status == StatusOk ? handle : nullptr;
    return status;
}

int RandomGaussianGenerate(float* dst, int n, void* state)
{
    return ::RandomGaussianGenerate(dst, n, static_cast<::RandomGaussianState*>(state));
}

int RandomGaussianStateRelease(void* state)
{
    return ::RandomGaussianStateRelease(static_cast<::RandomGaussianState*>(state));
}
#else
int RandomGaussianStateCreate(void** state, float mean, float deviation, unsigned seed)
{
    // Within one build, the same seed, mean and deviation give the same sequence.
    if (!state)
        return -8;
    *state = new GaussState{std::mt19937(seed), std::normal_distribution<float>(mean, deviation)};
    return StatusOk;
}

int RandomGaussianGenerate(float* dst, int n, void* state)
{
    if (!dst || !state)
        return -8;
    auto* s = static_cast<GaussState*>(state);
    // The state moves on with each value, so two calls of 100 give the same numbers as one call of
    // 200.
    for (int i = 0; i < n; ++i)
        dst[i] = s->dist(s->engine);
    return StatusOk;
}

int RandomGaussianStateRelease(void* state)
{
    delete static_cast<GaussState*>(state);
    return StatusOk;
}
#endif

} // namespace kseam
