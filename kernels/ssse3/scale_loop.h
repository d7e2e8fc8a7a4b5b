// The in-place scaling loop of paths 2 and 3, compiled into each path's unit (internal
// linkage): path 3's instance differs from path 2's only in the instructions its unit's
// flags let the compiler schedule.
//
// Thread: any thread; no state.
#ifndef HARMOLITH_KERNELS_SSSE3_SCALE_LOOP_H
#define HARMOLITH_KERNELS_SSSE3_SCALE_LOOP_H

#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

namespace kern {
namespace {

// data[i] = data[i] * factor. Short vectors stay scalar; blocks of eight are aligned on the
// data when it lies on a 4-byte boundary; very long runs prefetch past the cache.
inline void ScaleInPlaceLoop(float factor, float* data, size_t n)
{
    if (n < 11) {
        for (size_t i = 0; i < n; ++i)
            data[i] = data[i] * factor;
        return;
    }
    const __m128 f = _mm_set1_ps(factor);
    const bool aligned4 = (reinterpret_cast<uintptr_t>(data) & 3) == 0;
    if (aligned4) {
        for (; n > 0 && (reinterpret_cast<uintptr_t>(data) & 15) != 0; ++data, --n)
            *data = *data * factor;
    }
    const size_t blocks = n & ~size_t{7};
    const bool prefetch = blocks > 262144;
    size_t i = 0;
    for (; i < blocks; i += 8) {
        if (prefetch)
            _mm_prefetch(reinterpret_cast<const char*>(data + i) + 64, _MM_HINT_NTA);
        if (aligned4) {
            _mm_store_ps(data + i, _mm_mul_ps(_mm_load_ps(data + i), f));
            _mm_store_ps(data + i + 4, _mm_mul_ps(_mm_load_ps(data + i + 4), f));
        } else {
            _mm_storeu_ps(data + i, _mm_mul_ps(_mm_loadu_ps(data + i), f));
            _mm_storeu_ps(data + i + 4, _mm_mul_ps(_mm_loadu_ps(data + i + 4), f));
        }
    }
    for (; i < n; ++i)
        data[i] = data[i] * factor;
}

} // namespace
} // namespace kern

#endif
