// Baseline running median with repeated end samples; the running window of masks of 11
// and more is the one every path runs (shared/median.h).
#include "vector/vector_ops.h"

#include "core/memory.h"
#include "shared/median.h"

#include <cstring>
#include <utility>

namespace kern {

namespace {

// The order of the windows is that of the running window (NaNs above everything).
inline bool Less(float a, float b) { return shared::MedianLess(a, b); }

inline float Min(float a, float b) { return Less(b, a) ? b : a; }
inline float Max(float a, float b) { return Less(a, b) ? b : a; }
inline float MedianOfThree(float a, float b, float c) { return Max(Min(a, b), Min(Max(a, b), c)); }

// Masks 3 to 9 (MedianOfThreeKernel to MedianOfNineKernel): every window is rebuilt from
// input values kept in a small sliding array, since the outputs overwrite the vector
// behind the window.
void MedianOfSmallMaskKernel(float* x, size_t n, size_t m)
{
    const size_t h = (m - 1) / 2;
    float win[9];
    auto input = [&](ptrdiff_t j) {
        return x[j < 0 ? 0 : (static_cast<size_t>(j) >= n ? n - 1 : static_cast<size_t>(j))];
    };
    for (size_t j = 0; j < m; ++j)
        win[j] = input(static_cast<ptrdiff_t>(j) + 1 - static_cast<ptrdiff_t>(h));
    for (size_t i = 1; i + 1 < n; ++i) {
        float out;
        if (m == 3) {
            out = MedianOfThree(win[0], win[1], win[2]);
        } else if (m == 5) {
            // The median of five: of the larger of the two pair minima, the smaller of the two
            // pair maxima, and the fifth value.
            out = MedianOfThree(Max(Min(win[0], win[1]), Min(win[2], win[3])),
                                Min(Max(win[0], win[1]), Max(win[2], win[3])), win[4]);
        } else {
            float s[9];
            std::memcpy(s, win, m * sizeof(float));
            // Selection of the middle: insertion sort of at most nine values.
            for (size_t p = 1; p < m; ++p)
                for (size_t q = p; q > 0 && Less(s[q], s[q - 1]); --q)
                    std::swap(s[q - 1], s[q]);
            out = s[h];
        }
        // The next window's new value is read before output i is written (i + h + 1 > i).
        const float next = input(static_cast<ptrdiff_t>(i + h + 1));
        x[i] = out;
        std::memmove(win, win + 1, (m - 1) * sizeof(float));
        win[m - 1] = next;
    }
}

} // namespace

int32_t MedianRunningWindowSse2(float* vec, int32_t len, int32_t width) noexcept
{
    return shared::MedianRunningWindow(vec, static_cast<size_t>(len), static_cast<size_t>(width));
}

static int32_t FilterMedianKernel(float* vec, int32_t len, int32_t maskSize)
{
    const int32_t status = (maskSize % 2 == 0) ? StatusEvenMaskReduced : StatusOk;
    const size_t m = static_cast<size_t>(maskSize % 2 == 0 ? maskSize - 1 : maskSize);
    const size_t n = static_cast<size_t>(len);
    if (m == 1 || n <= 2)
        return status;
    if (m <= 9) {
        MedianOfSmallMaskKernel(vec, n, m);
        return status;
    }
    const int32_t r = shared::MedianRunningWindow(vec, n, m);
    return r == StatusOk ? status : r;
}

int32_t FilterMedianInPlace(float* vec, int32_t len, int32_t maskSize) noexcept
{
    if (!vec)
        return StatusNullPointer;
    if (len < 1 || maskSize < 1)
        return StatusSizeError;
    return FilterMedianKernel(vec, len, maskSize);
}

int32_t FilterMedianSse2(const float* src, float* dst, int32_t len, int32_t maskSize) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (len < 1 || maskSize < 1)
        return StatusSizeError;
    if (src != dst) {
        const int32_t copied = ByteCopy(src, dst, int64_t{4} * len);
        if (copied != StatusOk)
            return copied;
    }
    return FilterMedianInPlace(dst, len, maskSize);
}

} // namespace kern
