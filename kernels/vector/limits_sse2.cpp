// Baseline limits against a level.
#include "vector/vector_ops.h"

#include <emmintrin.h>

namespace kern {

namespace {

// minps keeps its first operand only when it is less (maxps: greater), so an element equal
// to the level, a NaN element and a NaN level all give the level.
template <bool kKeepSmaller> void LimitLoop(float level, const float* src, float* dst, size_t len)
{
    const __m128 l = _mm_set1_ps(level);
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        const __m128 x = _mm_loadu_ps(src + i);
        _mm_storeu_ps(dst + i, kKeepSmaller ? _mm_min_ps(x, l) : _mm_max_ps(x, l));
    }
    for (; i < len; ++i) {
        const __m128 x = _mm_load_ss(src + i);
        _mm_store_ss(dst + i, kKeepSmaller ? _mm_min_ss(x, l) : _mm_max_ss(x, l));
    }
}

// flag 1 (RelationGreater): keep the smaller of element and level; flag 0: the larger.
void VectorLimitKernel(float level, const float* src, float* dst, size_t len, int flag)
{
    if (flag)
        LimitLoop<true>(level, src, dst, len);
    else
        LimitLoop<false>(level, src, dst, len);
}

void VectorLimitInPlaceKernel(float level, float* vec, size_t len, int flag)
{
    VectorLimitKernel(level, vec, vec, len, flag);
}

} // namespace

int32_t VectorLimitCore(const float* src, float* dst, int32_t len, float level, int32_t relation) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    if (relation != RelationLess && relation != RelationGreater)
        return StatusBadRelation;
    VectorLimitKernel(level, src, dst, static_cast<size_t>(len), relation == RelationGreater);
    return StatusOk;
}

int32_t VectorLimitInPlaceCore(float* vec, int32_t len, float level, int32_t relation) noexcept
{
    if (!vec)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    if (relation != RelationLess && relation != RelationGreater)
        return StatusBadRelation;
    VectorLimitInPlaceKernel(level, vec, static_cast<size_t>(len), relation == RelationGreater);
    return StatusOk;
}

int32_t VectorLimitAboveSse2(const float* src, float* dst, int32_t len, float level) noexcept
{
    return VectorLimitCore(src, dst, len, level, RelationGreater);
}

int32_t VectorLimitBelowSse2(const float* src, float* dst, int32_t len, float level) noexcept
{
    return VectorLimitCore(src, dst, len, level, RelationLess);
}

int32_t VectorLimitAboveInPlaceSse2(float* vec, int32_t len, float level) noexcept
{
    return VectorLimitInPlaceCore(vec, len, level, RelationGreater);
}

} // namespace kern
