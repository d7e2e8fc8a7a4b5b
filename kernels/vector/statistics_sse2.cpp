// Baseline sums, norm, extremes and the single DFT bin. The summation orders decide the
// last bits of the results and are part of the behaviour.
#include "vector/vector_ops.h"

#include "core/checks.h"
#include "shared/elementary.h"
#include "shared/statistics.h"

#include <emmintrin.h>

#include <bit>
#include <cmath>

namespace kern {

namespace {

// Computes sums, the L2 norm, extremes and one DFT bin of float vectors. The public sum, norm and
// bin entries reject null pointers and then lengths below 1 before an element is read. The sum has
// two routes chosen by the hint: eight double partial sums, or single-precision lanes per block
// gathered in a double. The other operations leave the arithmetic to shared kernels.
inline uintptr_t Addr(const float* p) { return reinterpret_cast<uintptr_t>(p); }

double VectorSumAccurateKernel(const float* x, size_t n)
{
    // Eight partial sums that move one slot on with every block of eight; slot s lives in
    // cell (s - rotation) mod 8.
    double cell[8] = {};
    // Unsigned wraparound does no harm: size_t counts modulo a power of two, so (j - rotation) & 7
    // stays right once rotation exceeds j. With rotation 1, x[8] lands in cell 7 and x[9] in cell
    // 0.
    size_t rotation = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8, ++rotation)
        for (size_t j = 0; j < 8; ++j)
            cell[(j - rotation) & 7] += x[i + j];
    auto slot = [&](size_t s) -> double& { return cell[(s - rotation) & 7]; };
    // The tail is not spread over the slots: up to seven values go one after another into slot 0.
    // For n = 11, x[8], x[9] and x[10] all join x[7] in cell 7.
    for (; i < n; ++i)
        slot(0) += x[i];
    // Slots are numbered after the last rotation, so the place of a cell in this fixed pairing
    // depends on the block count. Regrouping the additions can change the last bits.
    return ((slot(4) + slot(0)) + (slot(2) + slot(6))) + ((slot(1) + slot(5)) + (slot(3) + slot(7)));
}

// One block of the fast sum: sixteen single-precision lanes, then the tail.
void VectorSumBlock(const float* x, size_t n, float& t0, float& t1)
{
    float r[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    size_t i = 0;
    if (n >= 16) {
        __m128 p[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
        for (; i + 16 <= n; i += 16)
            for (int v = 0; v < 4; ++v)
                p[v] = _mm_add_ps(p[v], _mm_loadu_ps(x + i + 4 * v));
        _mm_storeu_ps(r, _mm_add_ps(_mm_add_ps(p[0], p[2]), _mm_add_ps(p[1], p[3])));
    }
    for (; i + 4 <= n; i += 4)
        for (int j = 0; j < 4; ++j)
            r[j] = r[j] + x[i + j];
    // Up to three values remain. With three, the first two go to lanes 0 and 1 and the last goes
    // to lane 0 again.
    if (n - i >= 2) {
        r[0] = r[0] + x[i];
        r[1] = r[1] + x[i + 1];
        i += 2;
    }
    if (n - i == 1)
        r[0] = r[0] + x[i];
    t0 = r[0] + r[2];
    t1 = r[1] + r[3];
}

double VectorSumFastKernel(const float* x, size_t n)
{
    double total = 0.0;
    // Nonzero when a float-aligned address is not on a 16-byte boundary. Such input is summed in
    // order in double, so the same values can give different last bits at another address.
    if (Addr(x) & 12) {
        for (size_t i = 0; i < n; ++i)
            total += x[i];
        return total;
    }
    constexpr size_t kBlock = 32768;
    size_t i = 0;
    for (;; i += kBlock) {
        const size_t len = n - i < kBlock ? n - i : kBlock;
        float t0, t1;
        VectorSumBlock(x + i, len, t0, t1);
        // The two halves are added to the double one at a time; forming t0 + t1 first would round
        // once more in single precision.
        total = (total + t0) + t1;
        if (len < kBlock)
            break; // the last block holds the rest, possibly nothing
    }
    return total;
}

double VectorSumKernel(const float* x, size_t n, int32_t hint)
{
    return hint == AlgHintFast ? VectorSumFastKernel(x, n) : VectorSumAccurateKernel(x, n);
}

} // namespace

double VectorSumAccurateKernelSse2(const float* src, int32_t len) noexcept
{
    return VectorSumAccurateKernel(src, static_cast<size_t>(len));
}

int32_t VectorSumSse2(const float* src, int32_t len, float* sum, int32_t hint) noexcept
{
    if (!src || !sum)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    const size_t n = static_cast<size_t>(len);
    *sum = static_cast<float>(VectorSumKernel(src, n, hint));
    return StatusOk;
}

int32_t VectorNormL2Sse2(const float* src, int32_t len, float* norm) noexcept
{
    if (!src || !norm)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    *norm = _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(shared::SumOfSquaresKernel(src, static_cast<size_t>(len)))));
    return StatusOk;
}

int32_t VectorMaxSse2(const float* src, int32_t len, float* result) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, result))
        return status;
    *result = shared::VectorMaxKernel(src, static_cast<size_t>(len));
    return StatusOk;
}

int32_t VectorMinSse2(const float* src, int32_t len, float* result) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, result))
        return status;
    *result = shared::VectorMinKernel(src, static_cast<size_t>(len));
    return StatusOk;
}

int32_t GoertzelBinSse2(const float* src, int32_t len, KernelComplex* result, float relFreq) noexcept
{
    if (!src || !result)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    // The range is half-open: 0 is accepted and 1 is rejected.
    if (relFreq < 0.0f || relFreq >= 1.0f)
        return StatusRelFreqError;
    shared::GoertzelBinKernel(src, len, result, relFreq);
    return StatusOk;
}

} // namespace kern
