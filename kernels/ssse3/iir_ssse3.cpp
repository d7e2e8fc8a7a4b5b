// IIR kernels of paths 2 and 3 (direct form II13 on doubles): the state layout, the tap
// normalisation, the one-sample step in transposed direct form II, and the block form that
// computes all numerator sums of a chunk first and then runs the recursion four outputs at
// a time from the look-ahead rows. The block kernels use SSE2 pair arithmetic only; path 5
// runs them unchanged.
#include "ssse3/ssse3_kernels.h"

#include "shared/iir_taps.h"

#include <emmintrin.h>

namespace kern {
namespace {

inline int64_t Round16(int64_t bytes) { return (bytes + 15) & ~int64_t{15}; }

inline const double* StoredTaps(const IirRecord* s) { return IirArray<const double>(s, s->taps); }
inline double* DelayLine(IirRecord* s) { return IirArray<double>(s, s->delayLine); }

} // namespace

int64_t IirStateSizeSsse3(int64_t n) noexcept
{
    // 32 bytes of slack, the 48-byte header, taps 16N+16, delay line 8N+23 rounded down to
    // 16, pairs 16(N+1), look-ahead rows 32N and the 96-byte impulse table, 8192 bytes of
    // work: 72N + 8408 for odd N, 72N + 8416 for even N.
    return 32 + 48 + (16 * n + 16) + ((8 * n + 23) & ~int64_t{15}) + 16 * (n + 1) + 32 * n + 96 + 8192;
}

int32_t IirNormaliseTapsSsse3(const double* taps, IirRecord* state) noexcept
{
    if (taps[state->delayCount + 1] == 0.0)
        return StatusZeroCoefficient;
    shared::IirStoreDirectTaps(state, taps);
    return StatusOk;
}

int32_t IirLayoutStateSsse3(IirRecord** out, const double* taps, int32_t order, const double* delay, void* block,
                            uint32_t kind) noexcept
{
    // The header starts on the block's first 32-byte boundary; every area after it on a
    // 16-byte boundary.
    unsigned char* base = static_cast<unsigned char*>(block);
    unsigned char* header = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(base) + 31) & ~uintptr_t{31});
    IirRecord* s = reinterpret_cast<IirRecord*>(header);
    const int64_t n = order;
    int64_t at = 48;
    auto place = [&](int64_t bytes) {
        const uint32_t off = static_cast<uint32_t>(at);
        at += Round16(bytes);
        return off;
    };
    s->kind = kind;
    s->taps = place(16 * n + 16);
    s->delayLine = place((8 * n + 23) & ~int64_t{15});
    s->delayCount = order;
    s->sectionCount = 0;
    s->owned = 0;
    s->numeratorPairs = place(16 * (n + 1));
    s->lookAhead = place(32 * n + 96);
    s->stepTable = 0;
    s->workArea = place(8192);
    s->pad = 0;
    double* z = DelayLine(s);
    if (delay != nullptr)
        BlockCopySsse3(delay, z, static_cast<size_t>(8 * n));
    else
        BlockZeroSsse3(z, static_cast<size_t>(8 * n));
    z[n] = 0.0;
    *out = s;
    return IirNormaliseTapsSsse3(taps, s);
}

void IirStepDirectSsse3(double x, double* y, IirRecord* state) noexcept
{
    const int32_t n = state->delayCount;
    const double* b = StoredTaps(state); // b'0 .. b'N
    const double* a = b + n; // a[i] = a'i for i = 1 .. N
    double* z = DelayLine(state);
    const double out = b[0] * x + z[0];
    const __m128d xx = _mm_set1_pd(x), yy = _mm_set1_pd(out);
    int32_t k = 0;
    // Each pair reads its z(k+1), z(k+2) before it stores z(k), z(k+1); the closing zN = 0
    // ends the chain.
    for (; k + 2 <= n; k += 2) {
        const __m128d bk = _mm_loadu_pd(b + k + 1), ak = _mm_loadu_pd(a + k + 1);
        const __m128d next = _mm_loadu_pd(z + k + 1);
        _mm_store_pd(z + k, _mm_add_pd(_mm_sub_pd(_mm_mul_pd(bk, xx), _mm_mul_pd(ak, yy)), next));
    }
    if (k < n)
        z[k] = (b[k + 1] * x - a[k + 1] * out) + z[k + 1];
    *y = out;
}

void IirBlockFeedForwardSsse3(const double* in, double* out, int32_t count, const double* pairs, int32_t order) noexcept
{
    // Every output sums from the oldest input (highest tap) to the newest; each tap pair
    // serves two consecutive outputs.
    int32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        __m128d s01 = _mm_setzero_pd(), s23 = _mm_setzero_pd();
        for (int32_t k = order; k >= 0; --k) {
            const __m128d t = _mm_load_pd(pairs + 2 * k);
            const double* x = in + j + order - k;
            s01 = _mm_add_pd(s01, _mm_mul_pd(t, _mm_loadu_pd(x)));
            s23 = _mm_add_pd(s23, _mm_mul_pd(t, _mm_loadu_pd(x + 2)));
        }
        _mm_store_pd(out + j, s01);
        _mm_store_pd(out + j + 2, s23);
    }
    for (; j < count; ++j) {
        double acc = 0.0;
        for (int32_t k = order; k >= 0; --k)
            acc = acc + pairs[2 * k] * in[j + order - k];
        out[j] = acc;
    }
}

void IirBlockFeedbackSsse3(const double* u, double* y, int32_t count, const double* la, int32_t order) noexcept
{
    const double* impulse = la + 4 * order;
    const double h1 = impulse[1], h2 = impulse[2], h3 = impulse[3];
    double* out = y + order;
    int32_t t = 0;
    for (; t + 4 <= count; t += 4) {
        // The past part: (y[n], y[n+1]) and (y[n+2], y[n+3]) from the N outputs before the
        // group, from the oldest to the newest.
        __m128d p01 = _mm_setzero_pd(), p23 = _mm_setzero_pd();
        for (int32_t k = order - 1; k >= 0; --k) {
            const __m128d past = _mm_set1_pd(out[t - 1 - k]);
            p01 = _mm_add_pd(p01, _mm_mul_pd(_mm_load_pd(la + 4 * k), past));
            p23 = _mm_add_pd(p23, _mm_mul_pd(_mm_load_pd(la + 4 * k + 2), past));
        }
        // The group's own numerator sums through the impulse response.
        const double* s = u + t;
        const double i0 = s[0];
        const double i1 = s[1] + h1 * s[0];
        const double i2 = (h1 * s[1] + h2 * s[0]) + s[2];
        const double i3 = (h2 * s[1] + h3 * s[0]) + (h1 * s[2] + s[3]);
        _mm_storeu_pd(out + t, _mm_add_pd(p01, _mm_set_pd(i1, i0)));
        _mm_storeu_pd(out + t + 2, _mm_add_pd(p23, _mm_set_pd(i3, i2)));
    }
    for (; t < count; ++t) {
        double acc = 0.0;
        for (int32_t k = order - 1; k >= 0; --k)
            acc = acc + la[4 * k] * out[t - 1 - k];
        out[t] = acc + u[t];
    }
}

void IirFilterChunkSsse3(IirRecord* state, const double* x, double* y, int32_t c) noexcept
{
    const int32_t n = state->delayCount;
    if (4 * int64_t{n} >= c) {
        for (int32_t t = 0; t < c; ++t)
            IirStepDirectSsse3(x[t], y + t, state);
        return;
    }
    const double* b = StoredTaps(state);
    const double* a = b + n;
    double* z = DelayLine(state);
    double* work = IirArray<double>(state, state->workArea);
    // Every input of the chunk is read before its own output is written, so y may be x.
    IirBlockFeedForwardSsse3(x, work, c - n, IirArray<const double>(state, state->numeratorPairs), n);
    for (int32_t t = 0; t < n; ++t)
        IirStepDirectSsse3(x[t], y + t, state);
    // The feed-forward half of the new delay line reads the last N inputs, which lie beyond
    // y[N-1]; the feedback half follows once the outputs exist.
    for (int32_t i = 0; i < n; ++i) {
        double acc = 0.0;
        for (int32_t m = n; m >= i + 1; --m)
            acc = acc + b[m] * x[c + i - m];
        z[i] = acc;
    }
    IirBlockFeedbackSsse3(work, y, c - n, IirArray<const double>(state, state->lookAhead), n);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t m = n; m >= i + 1; --m)
            z[i] = z[i] - a[m] * y[c + i - m];
}

} // namespace kern
