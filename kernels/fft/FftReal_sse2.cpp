// Real FFT forward and inverse of the baseline paths, the folded transforms of the FIR
// filters and the spectrum product.
#include "fft/FftInternal.h"

#include "core/memory.h"

#include <cstring>

namespace kern {
namespace {

inline int64_t SplitLane(int64_t k) {
  static constexpr int kLane[4] = {2, 1, 0, 3};
  return ((k - 1) / 4) * 8 + kLane[k % 4];
}

// The work space of one call: the caller's buffer from its first 32-byte boundary, or
// one allocated here and freed by the destructor.
class WorkSpace {
 public:
  WorkSpace(void* callerBuffer, int32_t bytes) {
    if (bytes <= 0) return;
    if (callerBuffer != nullptr) {
      p_ = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(callerBuffer) + 31) & ~uintptr_t{31});
    } else {
      owned_ = AllocateAligned32(bytes);
      p_ = static_cast<float*>(owned_);
      failed_ = owned_ == nullptr;
    }
  }
  ~WorkSpace() { FreeAligned32(owned_); }
  WorkSpace(const WorkSpace&) = delete;
  WorkSpace& operator=(const WorkSpace&) = delete;
  bool failed() const { return failed_; }
  float* get() const { return p_; }

 private:
  float* p_ = nullptr;
  void* owned_ = nullptr;
  bool failed_ = false;
};

int32_t CheckSpecAndData(const FftRealSpec* spec, const float* src, const float* dst) {
  if (spec == nullptr) return StatusNullPointer;
  if (LoadI32(spec, kSpecKind) != FftRealSpecKind) return StatusKindMismatch;
  if (src == nullptr || dst == nullptr) return StatusNullPointer;
  return StatusOk;
}

// Forward transform into the folded layout (dst floats 0..N-1).
int32_t ForwardFolded(const float* src, float* dst, const SpecView& v, void* workBuffer) {
  const int32_t order = v.order();
  const bool scaled = v.scaleForward();
  float factor = v.scaleFactor();
  if (order <= 4) {
    switch (order) {
      case 0:
        if (scaled) FftRealOnePointScaledKernel(src, dst, factor);
        else FftRealOnePointKernel(src, dst);
        break;
      case 1:
        if (scaled) FftRealSmallKernel(src, dst, 1, &factor);
        else FftRealTwoPointKernel(src, dst);
        break;
      case 2:
        if (scaled) FftRealFourPointScaledKernel(src, dst, factor);
        else FftRealFourPointKernel(src, dst);
        break;
      default:
        FftRealSmallKernel(src, dst, order, scaled ? &factor : nullptr);
        break;
    }
    return StatusOk;
  }
  WorkSpace work(workBuffer, v.workBytes());
  if (work.failed()) return StatusAllocFailed;
  const int64_t n = int64_t{1} << order;
  const int32_t points = static_cast<int32_t>(n / 2);
  if (order <= 6) {
    if (scaled) FftComplexSmallScaledKernel(src, dst, points, factor);
    else FftComplexSmallKernel(src, dst, points);
  } else if (order <= 15) {
    FftComplexForwardIterative(src, dst, points, v.twiddleTable(), v.bitReverseTable(), work.get());
    if (scaled) FftScaleFloats(dst, n, factor);
  } else if (order == 16) {
    if (src == dst) FftBitReverseInPlace(dst, points, v.bitReverseTable());
    else FftBitReverseCopy(src, dst, points, v.bitReverseTable());
    FftPassesForward(dst, points, v.twiddleTable(), work.get(), 1);
    if (scaled) FftScaleFloats(dst, n, factor);
  } else {
    FftComplexForwardLarge(reinterpret_cast<const FftRealSpec*>(v.p), src, dst, order - 1, work.get());
  }
  const float a = dst[0], b = dst[1];
  dst[0] = a + b;
  dst[1] = a - b;
  FftRealSplitKernel(dst, points, v.splitForwardTable());
  return StatusOk;
}

// Inverse transform from a spectrum whose bin N/2 is nyquist (dst floats 0..N-1 written).
int32_t InverseFrom(const float* src, float nyquist, float* dst, const SpecView& v, void* workBuffer) {
  const int32_t order = v.order();
  const bool scaled = v.scaleInverse();
  float factor = v.scaleFactor();
  const int64_t n = int64_t{1} << order;
  if (order <= 4) {
    dst[0] = src[0];
    if (n >= 2) {
      dst[1] = nyquist;
      if (n > 2 && dst != src) std::memmove(dst + 2, src + 2, 4 * static_cast<size_t>(n - 2));
    }
    switch (order) {
      case 0:
        if (scaled) FftRealOnePointScaledKernel(dst, dst, factor);
        break;
      case 1:
        if (scaled) FftRealSmallKernel(dst, dst, 1, &factor);
        else FftRealTwoPointKernel(dst, dst);
        break;
      default:
        FftRealSmallInverseKernel(dst, order, scaled ? &factor : nullptr);
        break;
    }
    return StatusOk;
  }
  WorkSpace work(workBuffer, v.workBytes());
  if (work.failed()) return StatusAllocFailed;
  const int32_t points = static_cast<int32_t>(n / 2);
  const float x0 = src[0];
  FftRealJoinKernel(src, dst, points, v.splitInverseTable());
  dst[0] = x0 + nyquist;
  dst[1] = x0 - nyquist;
  if (order <= 6) {
    if (scaled) FftComplexSmallInverseScaledKernel(dst, dst, points, factor);
    else FftComplexSmallInverseKernel(dst, dst, points);
  } else if (order <= 15) {
    FftComplexInverseIterative(dst, dst, points, v.twiddleTable(), v.bitReverseTable(), work.get());
    if (scaled) FftScaleFloats(dst, n, factor);
  } else if (order == 16) {
    FftBitReverseInPlace(dst, points, v.bitReverseTable());
    FftPassesInverse(dst, points, v.twiddleTable(), work.get(), 1);
    if (scaled) FftScaleFloats(dst, n, factor);
  } else {
    FftComplexInverseLarge(reinterpret_cast<const FftRealSpec*>(v.p), dst, dst, order - 1, work.get());
  }
  return StatusOk;
}

}  // namespace

void FftRealSplitKernel(float* z, int32_t points, const float* table) noexcept {
  const int64_t m = points;
  if (m < (int64_t{1} << 18)) {
    for (int64_t k = 1; k <= m / 2; ++k) {
      const int64_t at = SplitLane(k);
      const float ak = table[at], bk = table[at + 4];
      float* zk = z + 2 * k;
      float* zm = z + 2 * (m - k);
      const float are = zk[0], aim = zk[1], bre = zm[0], bim = zm[1];
      const float d = are - bre, s = aim + bim;
      const float p = s * ak + d * bk;
      const float q = s * bk - d * ak;
      zk[0] = bre + p;
      zk[1] = q - bim;
      zm[0] = are - p;
      zm[1] = q - aim;
    }
    return;
  }
  const float* coarse = table + 2048;
  for (int64_t k = 1; k <= m / 2; ++k) {
    const int64_t q = (k - 1) / 1024, r = k - 1024 * q;
    const int64_t at = SplitLane(r);
    const float fr = table[at], fi = table[at + 4], cr = coarse[2 * q], ci = coarse[2 * q + 1];
    const float wr = cr * fr - ci * fi, wi = fi * cr + fr * ci;
    float* zk = z + 2 * k;
    float* zm = z + 2 * (m - k);
    const float are = 0.5f * zk[0], aim = 0.5f * zk[1], bre = 0.5f * zm[0], bim = 0.5f * zm[1];
    const float sr = are + bre, dr = are - bre, si = aim + bim, di = aim - bim;
    const float p = si * wr + dr * wi;
    const float qq = si * wi - dr * wr;
    zk[0] = sr + p;
    zk[1] = qq + di;
    zm[0] = sr - p;
    zm[1] = qq - di;
  }
}

void FftRealJoinKernel(const float* packed, float* dst, int32_t points, const float* table) noexcept {
  const int64_t m = points;
  const bool large = m >= (int64_t{1} << 18);
  const float* coarse = table + 2048;
  for (int64_t k = 1; k <= m / 2; ++k) {
    float ak, bk;
    if (!large) {
      const int64_t at = SplitLane(k);
      ak = table[at];
      bk = table[at + 4];
    } else {
      const int64_t q = (k - 1) / 1024, r = k - 1024 * q;
      const int64_t at = SplitLane(r);
      const float fr = table[at], fi = table[at + 4], cr = coarse[2 * q], ci = coarse[2 * q + 1];
      ak = cr * fr - ci * fi;
      bk = fi * cr + fr * ci;
    }
    const float are = packed[2 * k], aim = packed[2 * k + 1];
    const float bre = packed[2 * (m - k)], bim = packed[2 * (m - k) + 1];
    const float sr = are + bre, dr = are - bre, si = aim + bim, di = aim - bim;
    const float u = dr * bk - si * ak;
    const float w = dr * ak + si * bk;
    dst[2 * k] = sr + u;
    dst[2 * k + 1] = w + di;
    dst[2 * (m - k)] = sr - u;
    dst[2 * (m - k) + 1] = w - di;
  }
}

int32_t FftRealForwardSse2(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept {
  int32_t status = CheckSpecAndData(spec, src, dst);
  if (status != StatusOk) return status;
  const SpecView v{spec};
  status = ForwardFolded(src, dst, v, work);
  if (status != StatusOk) return status;
  const int64_t n = int64_t{1} << v.order();
  if (n >= 2) {
    dst[n] = dst[1];
    dst[n + 1] = 0.0f;
  }
  dst[1] = 0.0f;
  return StatusOk;
}

int32_t FftRealInverseSse2(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept {
  const int32_t status = CheckSpecAndData(spec, src, dst);
  if (status != StatusOk) return status;
  const SpecView v{spec};
  const int64_t n = int64_t{1} << v.order();
  return InverseFrom(src, n >= 2 ? src[n] : 0.0f, dst, v, work);
}

int32_t FftRealForwardFolded(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept {
  const int32_t status = CheckSpecAndData(spec, src, dst);
  if (status != StatusOk) return status;
  return ForwardFolded(src, dst, SpecView{spec}, work);
}

int32_t FftRealInverseFolded(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept {
  const int32_t status = CheckSpecAndData(spec, src, dst);
  if (status != StatusOk) return status;
  const SpecView v{spec};
  return InverseFrom(src, v.order() >= 1 ? src[1] : 0.0f, dst, v, work);
}

int32_t SpectrumMultiplyFolded(const float* h, float* y, int32_t n) noexcept {
  if (h == nullptr || y == nullptr) return StatusNullPointer;
  if (n < 1) return StatusSizeError;
  y[0] = y[0] * h[0];
  int32_t first = 1;
  if (n % 2 == 0) {
    y[1] = y[1] * h[1];
    first = 2;
  }
  for (int32_t i = first; i + 1 < n; i += 2) {
    const float yr = y[i], yi = y[i + 1], hr = h[i], hi = h[i + 1];
    y[i] = hr * yr - hi * yi;
    y[i + 1] = hr * yi + hi * yr;
  }
  return StatusOk;
}

}  // namespace kern
