// The real-FFT spec and API-level functions of path 5. Checks and table set-up are baseline
// code; the transforms run the AVX kernels.
//
// Path 5's order ranges: direct kernels for orders 0-4, table-free complex kernels for 5-7,
// the iterative complex FFT for 8-19, the recursive scheme from order 20 (a constant plan:
// outer log 4 for complex orders 19-22, 8 above; 64 x 64 tiles; 64-column blocks), and
// two-level split tables from order 18. Every twiddle is one entry of a quarter-wave sine
// table of the FFT record's order (the constant 1024-point table up to order 10), or that entry
// subtracted from 0, so a stored zero is +0.
#include "avx/avx_api.h"
#include "avx/avx_kernels.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "fft/FftApiCommon.h"
#include "fft/FftInternal.h"

#include <cmath>
#include <cstring>

namespace kern {
namespace {

inline int64_t Floor32(int64_t x) { return x & ~int64_t{31}; }
inline int64_t Floor64(int64_t x) { return x & ~int64_t{63}; }
inline int64_t Max64(int64_t a, int64_t b) { return a > b ? a : b; }
template <typename T> inline T* Align32(T* p)
{
    return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t{31});
}

// The recursion plan: outer log c and gather log g of a level of 2^m points.
inline int32_t PlanOuter(int32_t m) { return m <= 22 ? 4 : 8; }
inline int32_t PlanGather(int32_t m) { return m <= 22 ? 10 : 14; }

// S[k] = sin(2 pi k / 2^b), k = 0 .. 2^b / 4.
struct Sine {
    const float* s;
    int32_t b;
    // cos and sin of 2 pi y / f (f a power of two dividing 2^b, y < 3f/4).
    void CosSin(int64_t y, int64_t f, float* c, float* sn) const
    {
        const int64_t q = y * ((int64_t{1} << b) / f), quarter = (int64_t{1} << b) / 4;
        if (q <= quarter) {
            *c = s[quarter - q];
            *sn = s[q];
        } else if (q <= 2 * quarter) {
            *c = 0.0f - s[q - quarter];
            *sn = s[2 * quarter - q];
        } else {
            *c = 0.0f - s[3 * quarter - q];
            *sn = 0.0f - s[q - 2 * quarter];
        }
    }
    // W_f^y = (cos, -sin).
    void Twiddle(int64_t y, int64_t f, float* re, float* im) const
    {
        float c, sn;
        CosSin(y, f, &c, &sn);
        *re = c;
        *im = 0.0f - sn;
    }
};

Sine BuildSineTable(int32_t n, float* buffer)
{
    if (n <= 10)
        return Sine{BuiltinSineTable1024, 10};
    const int64_t big = int64_t{1} << n;
    const double x = 6.283185307179586 / static_cast<double>(big);
    for (int64_t j = 0; j <= big / 8; ++j)
        buffer[j] = static_cast<float>(std::sin(static_cast<double>(j) * x));
    for (int64_t j = big / 8 + 1; j <= big / 4; ++j)
        buffer[j] = static_cast<float>(std::cos(static_cast<double>(big / 4 - j) * x));
    return Sine{buffer, n};
}

// L = M/4 + 1 entries: 2 rev_{m-2}(i), entries 0 and M/4 zero; reserves AlignDown(M + 35, 32)
// bytes.
unsigned char* BuildBitReverseTable(int32_t m, int32_t* table)
{
    const int64_t points = int64_t{1} << m, count = points / 4;
    int64_t r = 0;
    table[0] = 0;
    for (int64_t i = 1; i < count; ++i) {
        int64_t d = count / 2;
        while (r >= d && d > 0) {
            r -= d;
            d /= 2;
        }
        r += d;
        table[i] = static_cast<int32_t>(2 * r);
    }
    table[count] = 0;
    return Align32(reinterpret_cast<unsigned char*>(table) + Floor32(points + 35));
}

// The stages F = 2^E, 2^(E+2), ..., 2^m (E = 4 for even m, 5 for odd): 24 floats for F = 16,
// else per 8 butterflies re, im of W^k, W^2k, W^3k; reserves 8 * 2^m bytes.
unsigned char* BuildRadix4Twiddles(int32_t m, const Sine& s, unsigned char* dest)
{
    const int64_t points = int64_t{1} << m;
    float* out = reinterpret_cast<float*>(dest);
    for (int64_t f = (m % 2 == 0) ? 16 : 32; f <= points; f *= 4) {
        const int64_t g = f / 4, lanes = f == 16 ? 4 : 8;
        for (int64_t k0 = 0; k0 < g; k0 += lanes)
            for (int p = 1; p <= 3; ++p) {
                for (int64_t u = 0; u < lanes; ++u)
                    s.Twiddle((k0 + u) * p, f, &out[u], &out[lanes + u]);
                out += 2 * lanes;
            }
    }
    return Align32(dest + 8 * points);
}

// The split table of real order n: pair-swapped (entry 2p holds j = 2p + 2, 2p + 1 holds
// j = 2p + 1); below 2^18 (0.5 cos, 0.5 - 0.5 sin) forward and W_N^j inverse, from 2^18
// W_N^j for j = 1..1024 and then W_N^(1024 q).
unsigned char* BuildSplitTable(int32_t order, const Sine& s, bool forward, unsigned char* dest)
{
    const int64_t n = int64_t{1} << order;
    const bool twoLevel = order >= 18;
    const int64_t count = twoLevel ? 1024 : n / 4;
    float* out = reinterpret_cast<float*>(dest);
    for (int64_t j = 1; j <= count; ++j) {
        const int64_t e = (j % 2 == 1) ? j : j - 2;
        float c, sn;
        s.CosSin(j, n, &c, &sn);
        if (forward && !twoLevel) {
            out[2 * e] = 0.5f * c;
            out[2 * e + 1] = static_cast<float>(0.5 - 0.5 * static_cast<double>(sn));
        } else {
            out[2 * e] = c;
            out[2 * e + 1] = 0.0f - sn;
        }
    }
    if (!twoLevel)
        return Align32(dest + 8 * count);
    float* coarse = out + 2048;
    for (int64_t q = 0; q < n / 4096; ++q)
        s.Twiddle(1024 * q, n, &coarse[2 * q], &coarse[2 * q + 1]);
    return Align32(dest + 8 * (1024 + n / 4096));
}

// The level table of a level of 2^m points: per 64-column block, per pass, per row of the
// first quarter of a group, per 8 columns, W^k, W^2k, W^3k (the last pass: half the rows,
// W^k and W^2k).
void BuildLevelTable(int32_t m, const Sine& s, float* out)
{
    const int32_t c = PlanOuter(m);
    const int64_t e = int64_t{1} << (m - c);
    for (int64_t t0 = 0; t0 < e; t0 += 64)
        for (int32_t pass = 0; pass < c / 2; ++pass) {
            const bool last = pass == c / 2 - 1;
            const int64_t f = (e << (2 * pass)) * 4, rows = int64_t{1} << (2 * pass);
            const int64_t useRows = last ? rows / 2 : rows;
            const int pMax = last ? 2 : 3;
            for (int64_t r = 0; r < useRows; ++r)
                for (int64_t col = 0; col < 64; col += 8)
                    for (int p = 1; p <= pMax; ++p) {
                        for (int u = 0; u < 8; ++u)
                            s.Twiddle((r * e + t0 + col + u) * p, f, &out[u], &out[8 + u]);
                        out += 16;
                    }
        }
}

// A level's tables at dest: the inner level's (or the leaf twiddles) first, then its own;
// returns its start plus 2^(m-1) * 8.
unsigned char* BuildLevelTwiddles(unsigned char* spec, int32_t m, const Sine& s, int depth, unsigned char* dest,
                                  int64_t* work)
{
    const int32_t c = PlanOuter(m), r = m - c;
    unsigned char* level;
    if (r <= 18) {
        StoreTable(spec, kSpecTwiddleTable, dest);
        level = BuildRadix4Twiddles(r, s, dest);
        *work = Floor32(8 * (int64_t{1} << r) + 31);
    } else {
        level = BuildLevelTwiddles(spec, r, s, depth + 1, dest, work);
    }
    StoreTable(spec, kSpecLevelTwiddleTables + 4 * static_cast<size_t>(depth), level);
    BuildLevelTable(m, s, reinterpret_cast<float*>(level));
    *work = Max64(*work, 8 * (int64_t{1} << PlanGather(m)));
    return level + 8 * (int64_t{1} << (m - 1));
}

void LevelSizes(int32_t m, int64_t* spec, int64_t* work)
{
    const int32_t c = PlanOuter(m);
    if (m - c < 19) {
        *spec += Floor32(8 * (int64_t{1} << (m - c)) + 39);
        *work = Floor32(8 * (int64_t{1} << (m - c)) + 31);
    } else {
        LevelSizes(m - c, spec, work);
    }
    *spec += 8 * (int64_t{1} << (m - 1));
    *work = Max64(*work, 8 * (int64_t{1} << PlanGather(m)));
}

// ---- Transforms ---------------------------------------------------------------------------

// The half-length complex transform of orders 5..29 into dst, scaled by the FFT record's flag.
void ComplexForward(const SpecView& v, const FftRealSpec* spec, const float* src, float* dst, float* work)
{
    const int32_t order = v.order(), m = order - 1;
    const int64_t n = int64_t{1} << order;
    const bool scaled = v.scaleForward();
    const float factor = v.scaleFactor();
    if (order <= 7) {
        FftComplexSmallAvx(src, dst, m, scaled ? &factor : nullptr);
    } else if (order <= 19) {
        FftComplexIterativeAvx(src, dst, static_cast<int32_t>(n / 2), v.twiddleTable(), v.bitReverseTable(), work);
        if (scaled)
            ScaleFloatsAvx(factor, dst, n);
    } else {
        FftComplexRecursiveAvx(spec, src, dst, m, work);
    }
}

void ComplexInverse(const SpecView& v, const FftRealSpec* spec, float* dst, float* work)
{
    const int32_t order = v.order(), m = order - 1;
    const int64_t n = int64_t{1} << order;
    const bool scaled = v.scaleInverse();
    const float factor = v.scaleFactor();
    if (order <= 7) {
        FftComplexInverseSmallAvx(dst, dst, m, scaled ? &factor : nullptr);
    } else if (order <= 19) {
        FftComplexInverseIterativeAvx(dst, dst, static_cast<int32_t>(n / 2), v.twiddleTable(), v.bitReverseTable(),
                                      work);
        if (scaled)
            ScaleFloatsAvx(factor, dst, n);
    } else {
        FftComplexInverseRecursiveAvx(spec, dst, dst, m, work);
    }
}

// Forward into the end-pair layout (float 0 = X0, float 1 = X(N/2)).
int32_t ForwardEndPair(const float* src, float* dst, const FftRealSpec* spec, void* workBuffer)
{
    const SpecView v{spec};
    const int32_t order = v.order();
    const float factor = v.scaleFactor();
    if (order <= 4) {
        FftRealDirectForwardAvx(src, dst, order, v.scaleForward() ? &factor : nullptr);
        return StatusOk;
    }
    WorkSpace work(workBuffer, v.workBytes());
    if (work.failed())
        return StatusAllocFailed;
    ComplexForward(v, spec, src, dst, work.get());
    const float a = dst[0], b = dst[1];
    dst[0] = b + a;
    dst[1] = a - b;
    RealSplitForwardAvx(dst, static_cast<int32_t>((int64_t{1} << order) / 2), 1, v.splitForwardTable());
    return StatusOk;
}

// Inverse from bins 1 .. N/2-1 at floats 2 .. N-1 of src, with X0 and X(N/2) given apart.
int32_t InverseFrom(const float* src, float x0, float nyquist, float* dst, const FftRealSpec* spec, void* workBuffer)
{
    const SpecView v{spec};
    const int32_t order = v.order();
    const int64_t n = int64_t{1} << order;
    const float factor = v.scaleFactor();
    const float* scale = v.scaleInverse() ? &factor : nullptr;
    if (order <= 4) {
        if (n > 2 && dst != src)
            std::memmove(dst + 2, src + 2, 4 * static_cast<size_t>(n - 2));
        dst[0] = x0;
        if (n >= 2)
            dst[1] = nyquist;
        FftRealDirectInverseAvx(dst, dst, order, scale);
        return StatusOk;
    }
    WorkSpace work(workBuffer, v.workBytes());
    if (work.failed())
        return StatusAllocFailed;
    RealSplitInverseAvx(src, dst, static_cast<int32_t>(n / 2), -1, v.splitInverseTable());
    dst[0] = nyquist + x0;
    dst[1] = x0 - nyquist;
    ComplexInverse(v, spec, dst, work.get());
    return StatusOk;
}

} // namespace

int32_t FftRealGetSpecSizesAvx(int32_t order, int32_t flag, int32_t /*hint*/, int32_t* specBytes, int32_t* initBytes,
                               int32_t* workBytes) noexcept
{
    if (order < 0 || order > 30)
        return StatusFftOrderError;
    if (specBytes == nullptr || initBytes == nullptr || workBytes == nullptr)
        return StatusNullPointer;
    if (flag != FftScaleForward && flag != FftScaleInverse && flag != FftScaleSqrt && flag != FftScaleNone)
        return StatusFftFlagError;
    if (order > 29)
        return StatusFftOrderError;
    if (order <= 4) {
        *specBytes = 116;
        *initBytes = 0;
        *workBytes = 0;
        return StatusOk;
    }
    const int64_t n = int64_t{1} << order, half = n / 2;
    const int32_t m = order - 1;
    int64_t spec = 0, init = 0, work = 0;
    if (order >= 8 && order <= 19) {
        spec += Floor32(8 * half + 39) + Floor32(half + 35);
        work = Floor32(8 * half + 31);
    } else if (order >= 20) {
        LevelSizes(m, &spec, &work);
        spec += 4 * (int64_t{1} << (m - 12)) + 4128;
        work = Max64(work, 65536);
    }
    spec += order < 18 ? Floor64(4 * n + 62) : Floor64(16 * (int64_t{1} << (order - 12)) + 16446);
    spec += 128;
    if (order >= 11)
        init = Floor32(n + 35) + 32;
    if (work > 0)
        work += 32;
    *specBytes = static_cast<int32_t>(spec);
    *initBytes = static_cast<int32_t>(init);
    *workBytes = static_cast<int32_t>(work);
    return StatusOk;
}

int32_t FftRealInitSpecAvx(FftRealSpec** specOut, int32_t order, int32_t flag, int32_t hint, void* specMemory,
                           void* initBuffer) noexcept
{
    if (specOut == nullptr)
        return StatusNullPointer;
    if (order < 0 || order > 29)
        return StatusFftOrderError;
    if (specMemory == nullptr)
        return StatusNullPointer;
    unsigned char* spec = Align32(static_cast<unsigned char*>(specMemory));
    std::memset(spec, 0, kFftSpecHeaderBytes);
    StoreI32(spec, kSpecHint, hint);
    StoreI32(spec, kSpecOrder, order);
    StoreI32(spec, kSpecPath, CpuPathAvx);
    if (StoreScaling(spec, order, flag) != StatusOk)
        return StatusFftFlagError;
    // The kind is written last, once every table is built: a record left behind by a failed
    // set-up never passes for a spec.
    int64_t work = 0;
    if (order >= 5) {
        if (order > 10 && initBuffer == nullptr)
            return StatusNullPointer;
        const Sine s = BuildSineTable(order, order > 10 ? Align32(static_cast<float*>(initBuffer)) : nullptr);
        unsigned char* next = spec + kFftSpecHeaderBytes;
        const int32_t m = order - 1;
        if (order >= 8 && order <= 19) {
            int32_t* bitrev = reinterpret_cast<int32_t*>(next);
            StoreTable(spec, kSpecBitReverseTable, bitrev);
            next = BuildBitReverseTable(m, bitrev);
            StoreTable(spec, kSpecTwiddleTable, next);
            next = BuildRadix4Twiddles(m, s, next);
            work = Floor32(8 * (int64_t{1} << m) + 31);
        } else if (order >= 20) {
            int32_t* tiles = reinterpret_cast<int32_t*>(next);
            StoreTable(spec, kSpecBitReverseTable, tiles);
            next = reinterpret_cast<unsigned char*>(BuildTileOrderTable(m, 6, tiles));
            next = BuildLevelTwiddles(spec, m, s, 0, next, &work);
            work = Max64(work, 65536);
        }
        next = Align32(next);
        StoreTable(spec, kSpecSplitForwardTable, next);
        next = BuildSplitTable(order, s, true, next);
        StoreTable(spec, kSpecSplitInverseTable, next);
        BuildSplitTable(order, s, false, next);
    }
    StoreI32(spec, kSpecWorkBytes, static_cast<int32_t>(work));
    StoreI32(spec, kSpecKind, FftRealSpecKind);
    *specOut = reinterpret_cast<FftRealSpec*>(spec);
    return StatusOk;
}

int32_t FftRealCreateSpecAvx(FftRealSpec** spec, int32_t order, int32_t flag, int32_t hint) noexcept
{
    return CreateSpecWith(spec, order, flag, hint, FftRealGetSpecSizesAvx, FftRealInitSpecAvx);
}

int32_t FftRealForwardAvx(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    return PublicForward(src, dst, spec, work, ForwardEndPair);
}

int32_t FftRealInverseAvx(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    return PublicInverse(src, dst, spec, work,
                         [](const float* s, float nyquist, float* d, const FftRealSpec* sp, void* w) {
                             return InverseFrom(s, s[0], nyquist, d, sp, w);
                         });
}

int32_t FftRealForwardPackAvx(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    return CheckedPackedForward(src, dst, spec, work, ForwardEndPair);
}

int32_t FftRealInversePackAvx(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    const int32_t status = CheckSpecAndData(spec, src, dst);
    if (status != StatusOk)
        return status;
    const bool hasNyquist = SpecView{spec}.order() >= 1;
    return InverseFrom(src, src[0], hasNyquist ? src[1] : 0.0f, dst, spec, work);
}

} // namespace kern
