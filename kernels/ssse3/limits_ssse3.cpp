// Limits of paths 2 and 3: each element becomes min(x, L) (relation 4) or max(x, L)
// (relation 0) by the processor's rule with the element first, so an element equal to the
// level and a NaN element give the level, and a NaN level gives itself everywhere.
#include "ssse3/ssse3_kernels.h"

#include <pmmintrin.h>

namespace kern {
namespace {

template <bool kMin> inline __m128 Limit(__m128 x, __m128 l) { return kMin ? _mm_min_ps(x, l) : _mm_max_ps(x, l); }
template <bool kMin> inline __m128 LimitOne(__m128 x, __m128 l) { return kMin ? _mm_min_ss(x, l) : _mm_max_ss(x, l); }

enum class Load { Aligned, Unaligned, CrossLine };

template <Load kLoad> inline __m128 LoadBy(const float* p)
{
    if constexpr (kLoad == Load::Aligned)
        return _mm_load_ps(p);
    else if constexpr (kLoad == Load::Unaligned)
        return _mm_loadu_ps(p);
    else
        return _mm_castsi128_ps(_mm_lddqu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The 4, 2 and 1 element tail.
template <bool kMin> inline void LimitTail(const float* src, float* dst, size_t n, __m128 l)
{
    if (n >= 4) {
        _mm_storeu_ps(dst, Limit<kMin>(_mm_loadu_ps(src), l));
        src += 4, dst += 4, n -= 4;
    }
    if (n >= 2) {
        const __m128 x = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(src)));
        _mm_store_sd(reinterpret_cast<double*>(dst), _mm_castps_pd(Limit<kMin>(x, l)));
        src += 2, dst += 2, n -= 2;
    }
    if (n == 1)
        _mm_store_ss(dst, LimitOne<kMin>(_mm_load_ss(src), l));
}

template <bool kMin, Load kLoad, bool kAlignedStore>
inline void LimitBody(const float*& src, float*& dst, size_t& n, __m128 l)
{
    for (; n >= 8; n -= 8, src += 8, dst += 8) {
        const __m128 a = Limit<kMin>(LoadBy<kLoad>(src), l), b = Limit<kMin>(LoadBy<kLoad>(src + 4), l);
        if (kAlignedStore) {
            _mm_store_ps(dst, a);
            _mm_store_ps(dst + 4, b);
        } else {
            _mm_storeu_ps(dst, a);
            _mm_storeu_ps(dst + 4, b);
        }
    }
}

// Head until bits 2 and 3 of the destination are clear, eight per step, then the tail.
template <bool kMin> void LimitCopy(float level, const float* src, float* dst, size_t n, bool inPlace)
{
    const __m128 l = _mm_set1_ps(level);
    for (; (reinterpret_cast<uintptr_t>(dst) & 12) != 0; ++src, ++dst) {
        if (n == 0)
            return;
        _mm_store_ss(dst, LimitOne<kMin>(_mm_load_ss(src), l));
        --n;
    }
    if ((reinterpret_cast<uintptr_t>(dst) & 15) != 0) {
        LimitBody<kMin, Load::Unaligned, false>(src, dst, n, l);
    } else if (inPlace || (reinterpret_cast<uintptr_t>(src) & 15) == 0) {
        LimitBody<kMin, Load::Aligned, true>(src, dst, n, l);
    } else if ((reinterpret_cast<uintptr_t>(src) & 7) == 0) {
        LimitBody<kMin, Load::Unaligned, true>(src, dst, n, l);
    } else {
        LimitBody<kMin, Load::CrossLine, true>(src, dst, n, l);
    }
    LimitTail<kMin>(src, dst, n, l);
}

} // namespace

void LimitToLevelKernelSsse3(float level, const float* src, float* dst, int32_t n, int32_t minimum) noexcept
{
    if (minimum)
        LimitCopy<true>(level, src, dst, static_cast<size_t>(n), src == dst);
    else
        LimitCopy<false>(level, src, dst, static_cast<size_t>(n), src == dst);
}

void LimitToLevelInPlaceKernelSsse3(float level, float* vec, int32_t n, int32_t minimum) noexcept
{
    LimitToLevelKernelSsse3(level, vec, vec, n, minimum);
}

} // namespace kern
