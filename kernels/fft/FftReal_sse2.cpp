// Real FFT forward and inverse of the baseline paths, the folded transforms of the FIR
// filters and the spectrum product.
#include "fft/FftInternal.h"

#include "core/memory.h"

#include <emmintrin.h>

#include <cstring>

namespace kern {
namespace {

// The work space of one call: the caller's buffer from its first 32-byte boundary, or
// one allocated here and freed by the destructor.
class WorkSpace {
public:
    WorkSpace(void* callerBuffer, int32_t bytes)
    {
        if (bytes <= 0)
            return;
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

int32_t CheckSpecAndData(const FftRealSpec* spec, const float* src, const float* dst)
{
    if (spec == nullptr)
        return StatusNullPointer;
    if (LoadI32(spec, kSpecKind) != FftRealSpecKind)
        return StatusKindMismatch;
    if (src == nullptr || dst == nullptr)
        return StatusNullPointer;
    return StatusOk;
}

// Forward transform into the folded layout (dst floats 0..N-1).
int32_t ForwardFolded(const float* src, float* dst, const SpecView& v, void* workBuffer)
{
    const int32_t order = v.order();
    const bool scaled = v.scaleForward();
    float factor = v.scaleFactor();
    if (order <= 4) {
        switch (order) {
        case 0:
            if (scaled)
                FftRealOnePointScaledKernel(src, dst, factor);
            else
                FftRealOnePointKernel(src, dst);
            break;
        case 1:
            if (scaled)
                FftRealSmallKernel(src, dst, 1, &factor);
            else
                FftRealTwoPointKernel(src, dst);
            break;
        case 2:
            if (scaled)
                FftRealFourPointScaledKernel(src, dst, factor);
            else
                FftRealFourPointKernel(src, dst);
            break;
        default: FftRealSmallKernel(src, dst, order, scaled ? &factor : nullptr); break;
        }
        return StatusOk;
    }
    WorkSpace work(workBuffer, v.workBytes());
    if (work.failed())
        return StatusAllocFailed;
    const int64_t n = int64_t{1} << order;
    const int32_t points = static_cast<int32_t>(n / 2);
    if (order <= 6) {
        if (scaled)
            FftComplexSmallScaledKernel(src, dst, points, factor);
        else
            FftComplexSmallKernel(src, dst, points);
    } else if (order <= 15) {
        FftComplexForwardIterative(src, dst, points, v.twiddleTable(), v.bitReverseTable(), work.get());
        if (scaled)
            FftScaleFloats(dst, n, factor);
    } else if (order == 16) {
        if (src == dst)
            FftBitReverseInPlace(dst, points, v.bitReverseTable());
        else
            FftBitReverseCopy(src, dst, points, v.bitReverseTable());
        FftPassesForward(dst, points, v.twiddleTable(), work.get(), 1);
        if (scaled)
            FftScaleFloats(dst, n, factor);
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
int32_t InverseFrom(const float* src, float nyquist, float* dst, const SpecView& v, void* workBuffer)
{
    const int32_t order = v.order();
    const bool scaled = v.scaleInverse();
    float factor = v.scaleFactor();
    const int64_t n = int64_t{1} << order;
    if (order <= 4) {
        dst[0] = src[0];
        if (n >= 2) {
            dst[1] = nyquist;
            if (n > 2 && dst != src)
                std::memmove(dst + 2, src + 2, 4 * static_cast<size_t>(n - 2));
        }
        switch (order) {
        case 0:
            if (scaled)
                FftRealOnePointScaledKernel(dst, dst, factor);
            break;
        case 1:
            if (scaled)
                FftRealSmallKernel(dst, dst, 1, &factor);
            else
                FftRealTwoPointKernel(dst, dst);
            break;
        default: FftRealSmallInverseKernel(dst, order, scaled ? &factor : nullptr); break;
        }
        return StatusOk;
    }
    WorkSpace work(workBuffer, v.workBytes());
    if (work.failed())
        return StatusAllocFailed;
    const int32_t points = static_cast<int32_t>(n / 2);
    const float x0 = src[0];
    FftRealJoinKernel(src, dst, points, v.splitInverseTable());
    dst[0] = x0 + nyquist;
    dst[1] = x0 - nyquist;
    if (order <= 6) {
        if (scaled)
            FftComplexSmallInverseScaledKernel(dst, dst, points, factor);
        else
            FftComplexSmallInverseKernel(dst, dst, points);
    } else if (order <= 15) {
        FftComplexInverseIterative(dst, dst, points, v.twiddleTable(), v.bitReverseTable(), work.get());
        if (scaled)
            FftScaleFloats(dst, n, factor);
    } else if (order == 16) {
        FftBitReverseInPlace(dst, points, v.bitReverseTable());
        FftPassesInverse(dst, points, v.twiddleTable(), work.get(), 1);
        if (scaled)
            FftScaleFloats(dst, n, factor);
    } else {
        FftComplexInverseLarge(reinterpret_cast<const FftRealSpec*>(v.p), dst, dst, order - 1, work.get());
    }
    return StatusOk;
}

} // namespace

namespace {

// Four bins k..k+3 from the front and M-k..M-k-3 from the back, as separate real and
// imaginary vectors (the back in descending bin order, so lane i pairs k+i with M-k-i).
struct BinQuads {
    __m128 are, aim, bre, bim;
};
inline BinQuads LoadBins(const float* z, int64_t k, int64_t m)
{
    const __m128 f0 = _mm_loadu_ps(z + 2 * k), f1 = _mm_loadu_ps(z + 2 * k + 4);
    const __m128 b0 = _mm_loadu_ps(z + 2 * (m - k - 3)), b1 = _mm_loadu_ps(z + 2 * (m - k - 1));
    return {_mm_shuffle_ps(f0, f1, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(f0, f1, _MM_SHUFFLE(3, 1, 3, 1)),
            _mm_shuffle_ps(b1, b0, _MM_SHUFFLE(0, 2, 0, 2)), _mm_shuffle_ps(b1, b0, _MM_SHUFFLE(1, 3, 1, 3))};
}
// Stores the front bins first: at k = M/2 both quads hold that bin and the back value wins.
inline void StoreBins(float* z, int64_t k, int64_t m, __m128 fre, __m128 fim, __m128 bre, __m128 bim)
{
    _mm_storeu_ps(z + 2 * k, _mm_unpacklo_ps(fre, fim));
    _mm_storeu_ps(z + 2 * k + 4, _mm_unpackhi_ps(fre, fim));
    const __m128 rre = _mm_shuffle_ps(bre, bre, _MM_SHUFFLE(0, 1, 2, 3));
    const __m128 rim = _mm_shuffle_ps(bim, bim, _MM_SHUFFLE(0, 1, 2, 3));
    _mm_storeu_ps(z + 2 * (m - k - 3), _mm_unpacklo_ps(rre, rim));
    _mm_storeu_ps(z + 2 * (m - k - 3) + 4, _mm_unpackhi_ps(rre, rim));
}
// The table block of k = 4j+1..4j+4 holds its lanes in the order k = 2, 1, 4, 3.
inline __m128 BlockLanes(const float* p)
{
    const __m128 v = _mm_loadu_ps(p);
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
}
// Twiddles of bins k..k+3 (k = 4j+1) from the coarse and fine tables of orders 19..29.
inline void LargeTwiddles(const float* table, int64_t k, __m128* wr, __m128* wi)
{
    const int64_t q = (k - 1) / 1024, r = k - 1024 * q;
    const float* coarse = table + 2048;
    const __m128 fr = BlockLanes(table + 2 * (r - 1)), fi = BlockLanes(table + 2 * (r - 1) + 4);
    const __m128 cr = _mm_set1_ps(coarse[2 * q]), ci = _mm_set1_ps(coarse[2 * q + 1]);
    *wr = _mm_sub_ps(_mm_mul_ps(cr, fr), _mm_mul_ps(ci, fi));
    *wi = _mm_add_ps(_mm_mul_ps(fi, cr), _mm_mul_ps(fr, ci));
}

} // namespace

void FftRealSplitKernel(float* z, int32_t points, const float* table) noexcept
{
    const int64_t m = points;
    if (m < (int64_t{1} << 18)) {
        for (int64_t k = 1; k <= m / 2; k += 4) {
            const BinQuads b = LoadBins(z, k, m);
            const __m128 ak = BlockLanes(table + 2 * (k - 1)), bk = BlockLanes(table + 2 * (k - 1) + 4);
            const __m128 d = _mm_sub_ps(b.are, b.bre), s = _mm_add_ps(b.aim, b.bim);
            const __m128 p = _mm_add_ps(_mm_mul_ps(s, ak), _mm_mul_ps(d, bk));
            const __m128 q = _mm_sub_ps(_mm_mul_ps(s, bk), _mm_mul_ps(d, ak));
            StoreBins(z, k, m, _mm_add_ps(b.bre, p), _mm_sub_ps(q, b.bim), _mm_sub_ps(b.are, p), _mm_sub_ps(q, b.aim));
        }
        return;
    }
    const __m128 half = _mm_set1_ps(0.5f);
    for (int64_t k = 1; k <= m / 2; k += 4) {
        BinQuads b = LoadBins(z, k, m);
        b.are = _mm_mul_ps(half, b.are);
        b.aim = _mm_mul_ps(half, b.aim);
        b.bre = _mm_mul_ps(half, b.bre);
        b.bim = _mm_mul_ps(half, b.bim);
        __m128 wr, wi;
        LargeTwiddles(table, k, &wr, &wi);
        const __m128 sr = _mm_add_ps(b.are, b.bre), dr = _mm_sub_ps(b.are, b.bre);
        const __m128 si = _mm_add_ps(b.aim, b.bim), di = _mm_sub_ps(b.aim, b.bim);
        const __m128 p = _mm_add_ps(_mm_mul_ps(si, wr), _mm_mul_ps(dr, wi));
        const __m128 q = _mm_sub_ps(_mm_mul_ps(si, wi), _mm_mul_ps(dr, wr));
        StoreBins(z, k, m, _mm_add_ps(sr, p), _mm_add_ps(q, di), _mm_sub_ps(sr, p), _mm_sub_ps(q, di));
    }
}

void FftRealJoinKernel(const float* packed, float* dst, int32_t points, const float* table) noexcept
{
    const int64_t m = points;
    const bool large = m >= (int64_t{1} << 18);
    for (int64_t k = 1; k <= m / 2; k += 4) {
        const BinQuads b = LoadBins(packed, k, m);
        __m128 ak, bk;
        if (!large) {
            ak = BlockLanes(table + 2 * (k - 1));
            bk = BlockLanes(table + 2 * (k - 1) + 4);
        } else {
            LargeTwiddles(table, k, &ak, &bk);
        }
        const __m128 sr = _mm_add_ps(b.are, b.bre), dr = _mm_sub_ps(b.are, b.bre);
        const __m128 si = _mm_add_ps(b.aim, b.bim), di = _mm_sub_ps(b.aim, b.bim);
        const __m128 u = _mm_sub_ps(_mm_mul_ps(dr, bk), _mm_mul_ps(si, ak));
        const __m128 w = _mm_add_ps(_mm_mul_ps(dr, ak), _mm_mul_ps(si, bk));
        StoreBins(dst, k, m, _mm_add_ps(sr, u), _mm_add_ps(w, di), _mm_sub_ps(sr, u), _mm_sub_ps(w, di));
    }
}

int32_t FftRealForwardSse2(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    int32_t status = CheckSpecAndData(spec, src, dst);
    if (status != StatusOk)
        return status;
    const SpecView v{spec};
    status = ForwardFolded(src, dst, v, work);
    if (status != StatusOk)
        return status;
    const int64_t n = int64_t{1} << v.order();
    if (n >= 2) {
        dst[n] = dst[1];
        dst[n + 1] = 0.0f;
    }
    dst[1] = 0.0f;
    return StatusOk;
}

int32_t FftRealInverseSse2(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    const int32_t status = CheckSpecAndData(spec, src, dst);
    if (status != StatusOk)
        return status;
    const SpecView v{spec};
    const int64_t n = int64_t{1} << v.order();
    return InverseFrom(src, n >= 2 ? src[n] : 0.0f, dst, v, work);
}

int32_t FftRealForwardFolded(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    const int32_t status = CheckSpecAndData(spec, src, dst);
    if (status != StatusOk)
        return status;
    return ForwardFolded(src, dst, SpecView{spec}, work);
}

int32_t FftRealInverseFolded(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    const int32_t status = CheckSpecAndData(spec, src, dst);
    if (status != StatusOk)
        return status;
    const SpecView v{spec};
    return InverseFrom(src, v.order() >= 1 ? src[1] : 0.0f, dst, v, work);
}

int32_t SpectrumMultiplyFolded(const float* h, float* y, int32_t n) noexcept
{
    if (h == nullptr || y == nullptr)
        return StatusNullPointer;
    if (n < 1)
        return StatusSizeError;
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

} // namespace kern
