// The swap list of a bit reversal of 2^(m-2) values that the recursive real FFT of paths 2
// and 3 keeps in its spec for the tiles of its bit reversal.
#include "ssse3/ssse3_kernels.h"

namespace kern {

int32_t* BuildTileSwapTableSsse3(int32_t m, int32_t* table) noexcept
{
    if (m < 2)
        return table;
    const int32_t b = int32_t{1} << (m - 2);
    int32_t front = 0, top = b - 1;
    int32_t r = 0;
    // r = rev(a) over the m - 2 low bits, by the reversed counter: clear the leading ones
    // from the top bit down, then set the first clear one.
    for (int32_t a = 1; a < b; ++a) {
        int32_t d = b / 2;
        while (r >= d && d > 0) {
            r -= d;
            d /= 2;
        }
        r += d;
        if (a < r) {
            table[front++] = 4 * a;
            table[front++] = 4 * r;
        } else if (a == r) {
            table[top--] = 4 * a;
        }
    }
    table[front] = 0;
    table[b] = 0;
    return reinterpret_cast<int32_t*>((reinterpret_cast<uintptr_t>(table + b + 1) + 31) & ~uintptr_t{31});
}

} // namespace kern
