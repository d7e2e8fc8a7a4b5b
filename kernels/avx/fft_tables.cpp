// The table services of the real-FFT set-up: the constant 1024-point sine table and the
// tile tables of the blocked bit reversal.
#include "avx/avx_api.h"
#include "ssse3/sine1024.h"

namespace kern {
namespace {

// The written-out table of the SSSE3 paths: the same bits from every compiler.
struct Sine1024 {
    float s[257];
};
constexpr Sine1024 MakeSine1024()
{
    Sine1024 t{};
    for (int i = 0; i <= 256; ++i)
        t.s[i] = kSine1024Table[i];
    return t;
}
constexpr Sine1024 kSine1024 = MakeSine1024();

int32_t Reverse(int32_t x, int32_t bits)
{
    int32_t r = 0;
    for (int32_t i = 0; i < bits; ++i)
        r |= ((x >> i) & 1) << (bits - 1 - i);
    return r;
}

} // namespace

extern const float BuiltinSineTable1024[257];
const float BuiltinSineTable1024[257] = {
#define KERN_S(i) kSine1024.s[i]
#define KERN_S8(i)                                                                                                     \
    KERN_S(i), KERN_S(i + 1), KERN_S(i + 2), KERN_S(i + 3), KERN_S(i + 4), KERN_S(i + 5), KERN_S(i + 6), KERN_S(i + 7)
#define KERN_S64(i)                                                                                                    \
    KERN_S8(i), KERN_S8(i + 8), KERN_S8(i + 16), KERN_S8(i + 24), KERN_S8(i + 32), KERN_S8(i + 40), KERN_S8(i + 48),   \
        KERN_S8(i + 56)
    KERN_S64(0), KERN_S64(64), KERN_S64(128), KERN_S64(192), KERN_S(256)
#undef KERN_S64
#undef KERN_S8
#undef KERN_S
};

int32_t* BuildTileSwapTable(int32_t bits, int32_t* position) noexcept
{
    const int32_t half = bits - 2; // the middle bits of a tile position
    const int32_t count = int32_t{1} << half;
    int32_t* p = position;
    for (int32_t a = 1; a < count; ++a) {
        const int32_t r = Reverse(a, half);
        if (a < r) {
            *p++ = 4 * a;
            *p++ = 4 * r;
        }
    }
    *p = 0;
    int32_t* down = position + count - 1;
    for (int32_t a = 1; a < count; ++a)
        if (Reverse(a, half) == a)
            *down-- = 4 * a;
    position[count] = 0;
    const uintptr_t end = reinterpret_cast<uintptr_t>(position + count + 1);
    return reinterpret_cast<int32_t*>((end + 31) & ~uintptr_t{31});
}

int32_t* BuildTileOrderTable(int32_t m, int32_t shift, int32_t* position) noexcept
{
    const int32_t bits = m - 12, count = int32_t{1} << bits;
    for (int32_t i = 0; i < count; ++i)
        position[i] = i == 0 ? 0 : Reverse(i, bits) << shift;
    return BuildTileSwapTable(12, position + count);
}

} // namespace kern
