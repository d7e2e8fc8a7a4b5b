// Baseline limits against a level.
#include "vector/vector_ops.h"

#include <emmintrin.h>

namespace kern {

namespace {

// minps keeps its first operand only when it is less (maxps: greater), so an element equal
// to the level, a NaN element and a NaN level all give the level.
template <bool kKeepSmaller>
void LimitKernel(float level, const float* src, float* dst, size_t len) {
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

}  // namespace

int32_t VectorLimitCore(const float* src, float* dst, int32_t len, float level, int32_t relation) noexcept {
  if (!src || !dst) return StatusNullPointer;
  if (len < 1) return StatusSizeError;
  if (relation != RelationLess && relation != RelationGreater) return StatusBadRelation;
  if (relation == RelationGreater)
    LimitKernel<true>(level, src, dst, static_cast<size_t>(len));
  else
    LimitKernel<false>(level, src, dst, static_cast<size_t>(len));
  return StatusOk;
}

int32_t VectorLimitInPlaceCore(float* vec, int32_t len, float level, int32_t relation) noexcept {
  if (!vec) return StatusNullPointer;
  if (len < 1) return StatusSizeError;
  if (relation != RelationLess && relation != RelationGreater) return StatusBadRelation;
  if (relation == RelationGreater)
    LimitKernel<true>(level, vec, vec, static_cast<size_t>(len));
  else
    LimitKernel<false>(level, vec, vec, static_cast<size_t>(len));
  return StatusOk;
}

int32_t VectorLimitAboveSse2(const float* src, float* dst, int32_t len, float level) noexcept {
  return VectorLimitCore(src, dst, len, level, RelationGreater);
}

int32_t VectorLimitBelowSse2(const float* src, float* dst, int32_t len, float level) noexcept {
  return VectorLimitCore(src, dst, len, level, RelationLess);
}

int32_t VectorLimitAboveInPlaceSse2(float* vec, int32_t len, float level) noexcept {
  return VectorLimitInPlaceCore(vec, len, level, RelationGreater);
}

}  // namespace kern
