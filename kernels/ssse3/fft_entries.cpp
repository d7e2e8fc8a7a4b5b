// The real-FFT specs and API-level functions of paths 2 to 4, and the packed-spectrum
// transforms of the FIR filters of paths 2 and 3. The checks and the table set-up are baseline code; the
// transforms run the SSSE3 kernels.
//
// A spec made by a path's create function serves only that path: paths 2 and 3 differ in
// their order thresholds (iterative transform up to complex order 17 on path 2, 15 on path
// 3), their recursive plans, their bit-reversal tiles and their real-split tables
// (interleaved and pair-swapped on path 2, quad-split blocks on path 3, two-level from real
// order 19 and 18). Path 4 builds path 2's tables with two other constants: its recursive
// plan keeps 16 rows up to complex order 20, and its split tables are two-level from real
// order 20; its transforms run the same algorithms compiled for SSE4.1 (kernels/sse41), with
// the baseline's 16- and 32-point kernels for real orders 5 and 6. Every twiddle value is an entry of one quarter-wave sine table of the
// spec's order (the constant 1024-point table up to order 10), or that entry subtracted
// from 0, so a stored zero is +0.
#include "core/dispatch.h"
#include "core/memory.h"
#include "fft/FftApiCommon.h"
#include "fft/FftInternal.h"
#include "ssse3/ssse3_api.h"
#include "ssse3/sine1024.h"
#include "ssse3/ssse3_kernels.h"
#include "sse41/sse41_kernels.h"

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

// The constants of one path's spec.
struct SpecPlan {
    int32_t path;
    int32_t iterativeMax; // largest complex order of the iterative transform
    int32_t twoLevelSplitFrom; // real order
    bool quadSplit; // split-table layout
    int32_t plainBelow; // blocked bit-reversal table from this complex order on
    int32_t tileBits;
    int32_t leaf;
    int64_t blockedWork;
    int32_t (*split)(int32_t m);
    int32_t (*tile)(int32_t m);
};

int32_t SplitOfPath2(int32_t m) { return m <= 19 ? 4 : m == 20 ? 6 : 8; }
int32_t TileOfPath2(int32_t m) { return m <= 19 ? 10 : m == 20 ? 12 : 14; }
int32_t SplitOfPath3(int32_t m) { return m <= 19 ? 4 : m <= 21 ? 6 : 8; }
int32_t TileOfPath3(int32_t m) { return m <= 19 ? 10 : 14; }
int32_t SplitOfPath4(int32_t m) { return m <= 20 ? 4 : 8; }
int32_t TileOfPath4(int32_t m) { return m <= 20 ? 10 : 14; }

constexpr SpecPlan kPlanSsse3 = {CpuPathSsse3, 17, 19, false, 19, 6, 17, 65536, SplitOfPath2, TileOfPath2};
constexpr SpecPlan kPlanSsse3Movbe = {CpuPathSsse3Movbe, 15, 18, true, 17, 5, 15, 16384, SplitOfPath3, TileOfPath3};
constexpr SpecPlan kPlanSse41 = {CpuPathSse41, 17, 20, false, 19, 6, 17, 65536, SplitOfPath4, TileOfPath4};

// ---- The sine table and its reading rule --------------------------------------------------

struct SineTable1024 {
    float s[257];
};
constexpr SineTable1024 MakeSine1024()
{
    SineTable1024 t{};
    for (int i = 0; i <= 256; ++i)
        t.s[i] = kSine1024Table[i];
    return t;
}
constexpr SineTable1024 kSine1024 = MakeSine1024();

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

// The table of real order n: the constant one up to order 10, else built into the init
// buffer (S[j] = sin(j x) up to N/8, S[i] = cos((N/4 - i) x) above, x = 2 pi / N).
Sine BuildSine(int32_t n, float* buffer)
{
    if (n <= 10)
        return Sine{kSine1024.s, 10};
    const int64_t big = int64_t{1} << n;
    const double x = 6.283185307179586 / static_cast<double>(big);
    for (int64_t j = 0; j <= big / 8; ++j)
        buffer[j] = static_cast<float>(std::sin(static_cast<double>(j) * x));
    for (int64_t i = big / 8 + 1; i <= big / 4; ++i)
        buffer[i] = static_cast<float>(std::cos(static_cast<double>(big / 4 - i) * x));
    return Sine{buffer, n};
}

// ---- Table builders -----------------------------------------------------------------------

// Radix-4 records of span L = 4, 16, ... (4L <= M), then for an odd order the radix-2
// record; returns the end, the start plus 8M bytes moved up to 32.
unsigned char* BuildComplexTwiddles(int32_t m, const Sine& s, unsigned char* dest)
{
    const int64_t points = int64_t{1} << m;
    if (points <= 8)
        return dest;
    float* out = reinterpret_cast<float*>(dest);
    for (int64_t span = 4; 4 * span <= points && (m % 2 == 0 || 8 * span <= points); span *= 4) {
        for (int64_t k0 = 0; k0 < span; k0 += 4)
            for (int p = 1; p <= 3; ++p) {
                for (int u = 0; u < 4; ++u)
                    s.Twiddle((k0 + u) * p, 4 * span, &out[u], &out[4 + u]);
                out += 8;
            }
    }
    if (m % 2 == 1) {
        for (int64_t k0 = 0; k0 < points / 2; k0 += 4) {
            for (int u = 0; u < 4; ++u)
                s.Twiddle(k0 + u, points, &out[u], &out[4 + u]);
            out += 8;
        }
    }
    return Align32(dest + 8 * points);
}

// The level table of a level of 2^m points with split c and tile exponent t: per tile, per
// stage, per butterfly group, per four columns, W^(xp) for p = 1, 2, 3 (p = 1, 2 and only
// the first half of the groups at the last stage).
void BuildLevelTable(int32_t m, int32_t c, int32_t t, const Sine& s, float* out)
{
    const int64_t d = int64_t{1} << (m - c), e = int64_t{1} << (t - c), tiles = d / e;
    for (int64_t g = 0; g < tiles; ++g) {
        for (int32_t j = 0; j < c / 2; ++j) {
            const bool last = j == c / 2 - 1;
            const int64_t f = d << (2 * (j + 1));
            const int64_t groups = last ? (int64_t{1} << (2 * j)) / 2 : int64_t{1} << (2 * j);
            const int pMax = last ? 2 : 3;
            for (int64_t h = 0; h < groups; ++h)
                for (int64_t l = 0; l < e / 4; ++l)
                    for (int p = 1; p <= pMax; ++p) {
                        for (int u = 0; u < 4; ++u)
                            s.Twiddle((g * e + h * d + 4 * l + u) * p, f, &out[u], &out[4 + u]);
                        out += 8;
                    }
        }
    }
}

// The blocked bit-reversal table: entries side rev(t) of the tiles, then the swap list of
// the bit reversal inside a tile.
unsigned char* BuildBlockedBitReverse(int32_t m, int32_t tileBits, int32_t* table)
{
    const int32_t bits = m - 2 * tileBits, count = int32_t{1} << bits;
    for (int32_t t = 0; t < count; ++t) {
        int32_t r = 0;
        for (int32_t i = 0; i < bits; ++i)
            r |= ((t >> i) & 1) << (bits - 1 - i);
        table[t] = r << tileBits;
    }
    return reinterpret_cast<unsigned char*>(BuildTileSwapTableSsse3(2 * tileBits, table + count));
}

// One level's tables at dest: the leaf twiddles (or the nested level first), then this
// depth's level table; returns its start plus 2^(m-1) 8 bytes.
unsigned char* BuildLevelTwiddles(unsigned char* spec, const SpecPlan& plan, int32_t m, const Sine& s, int depth,
                                  unsigned char* dest, int64_t* work)
{
    const int32_t c = plan.split(m), r = m - c, t = plan.tile(m);
    unsigned char* level;
    if (r <= plan.leaf) {
        StoreTable(spec, kSpecTwiddleTable, dest);
        level = BuildComplexTwiddles(r, s, dest);
        *work = Floor32(8 * (int64_t{1} << r) + 31);
    } else {
        level = BuildLevelTwiddles(spec, plan, r, s, depth + 1, dest, work);
    }
    StoreTable(spec, kSpecLevelTwiddleTables + 4 * static_cast<size_t>(depth), level);
    BuildLevelTable(m, c, t, s, reinterpret_cast<float*>(level));
    *work = Max64(*work, 8 * (int64_t{1} << t));
    return level + 8 * (int64_t{1} << (m - 1));
}

// The forward (0.5 cos, 0.5 - 0.5 sin) or inverse (cos, -sin) split values of k, one-level;
// the fine values (cos, -sin) in the two-level form.
void SplitValues(const Sine& s, int64_t k, int64_t n, bool forward, bool twoLevel, float* first, float* second)
{
    float c, sn;
    s.CosSin(k, n, &c, &sn);
    if (twoLevel || !forward) {
        *first = c;
        *second = 0.0f - sn;
    } else {
        *first = 0.5f * c;
        *second = static_cast<float>(0.5 - 0.5 * static_cast<double>(sn));
    }
}

// One split table; returns its end moved up to 32.
unsigned char* BuildSplitTable(const SpecPlan& plan, int32_t order, const Sine& s, bool forward, unsigned char* dest)
{
    const int64_t n = int64_t{1} << order;
    const bool twoLevel = order >= plan.twoLevelSplitFrom;
    const int64_t count = twoLevel ? 1024 : n / 4;
    float* out = reinterpret_cast<float*>(dest);
    // Entries of k = 1 .. count in the order k = 2, 1, 4, 3, ...: as (first, second) pairs on
    // path 2, as blocks of four first values then four second values on path 3.
    static constexpr int kLane[4] = {1, 0, 3, 2}; // lane of k = 4j + 1 + i
    for (int64_t k = 1; k <= count; ++k) {
        const int64_t j = (k - 1) / 4, lane = kLane[(k - 1) % 4];
        float a, b;
        SplitValues(s, k, n, forward, twoLevel, &a, &b);
        if (plan.quadSplit) {
            out[8 * j + lane] = a;
            out[8 * j + 4 + lane] = b;
        } else {
            out[2 * (4 * j + lane)] = a;
            out[2 * (4 * j + lane) + 1] = b;
        }
    }
    if (!twoLevel)
        return Align32(dest + 8 * count);
    float* coarse = out + 2048;
    for (int64_t q = 0; q < n / 4096; ++q)
        s.Twiddle(1024 * q, n, &coarse[2 * q], &coarse[2 * q + 1]);
    return Align32(dest + 8 * (1024 + n / 4096));
}

// ---- Sizes, set-up, creation --------------------------------------------------------------

void LevelSizes(const SpecPlan& plan, int32_t m, int64_t* d, int64_t* work)
{
    const int32_t c = plan.split(m), r = m - c;
    if (r <= plan.leaf) {
        *d = Floor32(8 * (int64_t{1} << r) + 39);
        *work = Floor32(8 * (int64_t{1} << r) + 31);
    } else {
        LevelSizes(plan, r, d, work);
    }
    *d += 8 * (int64_t{1} << (m - 1));
    *work = Max64(*work, 8 * (int64_t{1} << plan.tile(m)));
}

void PlanSizes(const SpecPlan& plan, int32_t m, int64_t* d, int64_t* work)
{
    LevelSizes(plan, m, d, work);
    if (m < plan.plainBelow) {
        *d += Floor32((int64_t{1} << m) + 35);
    } else {
        *d += 4 * (int64_t{1} << (m - 2 * plan.tileBits)) + (plan.tileBits == 6 ? 4128 : 1056);
        *work = Max64(*work, plan.blockedWork);
    }
}

int32_t GetSpecSizes(const SpecPlan& plan, int32_t order, int32_t flag, int32_t* specBytes, int32_t* initBytes,
                     int32_t* workBytes)
{
    if (order < 0 || order > 30)
        return StatusFftOrderError;
    if (specBytes == nullptr || initBytes == nullptr || workBytes == nullptr)
        return StatusNullPointer;
    if (flag != FftScaleForward && flag != FftScaleInverse && flag != FftScaleSqrt && flag != FftScaleNone)
        return StatusFftFlagError;
    if (order > 29)
        return StatusFftOrderError;
    const int64_t n = int64_t{1} << order, half = n / 2;
    const int32_t m = order - 1;
    int64_t spec = 0, init = 0, work = 0;
    if (order <= 4) {
        spec = 116;
    } else if (order <= 6) {
        spec = Floor64(4 * n + 62) + 128;
    } else {
        int64_t d;
        if (m <= plan.iterativeMax) {
            d = Floor32(8 * half + 39) + Floor32(half + 35);
            work = Floor32(8 * half + 31);
        } else {
            PlanSizes(plan, m, &d, &work);
        }
        const int64_t split = order >= plan.twoLevelSplitFrom ? Floor64(n / 256 + 16446) : Floor64(4 * n + 62);
        spec = split + d + 128;
        if (order > 10)
            init = Floor32(n + 35) + 32;
    }
    if (work > 0)
        work += 32;
    *specBytes = static_cast<int32_t>(spec);
    *initBytes = static_cast<int32_t>(init);
    *workBytes = static_cast<int32_t>(work);
    return StatusOk;
}

int32_t InitSpec(const SpecPlan& plan, FftRealSpec** specOut, int32_t order, int32_t flag, int32_t hint,
                 void* specMemory, void* initBuffer)
{
    if (specOut == nullptr)
        return StatusNullPointer;
    if (order < 0 || order > 29)
        return StatusFftOrderError;
    if (specMemory == nullptr)
        return StatusNullPointer;
    unsigned char* spec = Align32(static_cast<unsigned char*>(specMemory));
    BlockZeroSsse3(spec, kFftSpecHeaderBytes);
    StoreI32(spec, kSpecHint, hint);
    StoreI32(spec, kSpecOrder, order);
    StoreI32(spec, kSpecPath, plan.path);
    if (StoreScaling(spec, order, flag) != StatusOk)
        return StatusFftFlagError;
    // The kind is written last, once every table is built: a record left behind by a failed
    // set-up never passes for a spec.
    int64_t work = 0;
    if (order >= 5) {
        if (order > 10 && initBuffer == nullptr)
            return StatusNullPointer;
        const Sine s = BuildSine(order, order > 10 ? Align32(static_cast<float*>(initBuffer)) : nullptr);
        unsigned char* next = spec + kFftSpecHeaderBytes;
        if (order >= 7) {
            const int32_t m = order - 1;
            int32_t* bitrev = reinterpret_cast<int32_t*>(next);
            StoreTable(spec, kSpecBitReverseTable, bitrev);
            if (m <= plan.iterativeMax) {
                next = reinterpret_cast<unsigned char*>(FftBuildBitReverseTable(m, bitrev));
                StoreTable(spec, kSpecTwiddleTable, next);
                next = BuildComplexTwiddles(m, s, next);
                work = Floor32(8 * (int64_t{1} << m) + 31);
            } else {
                next = m < plan.plainBelow ? reinterpret_cast<unsigned char*>(FftBuildBitReverseTable(m, bitrev))
                                           : BuildBlockedBitReverse(m, plan.tileBits, bitrev);
                next = BuildLevelTwiddles(spec, plan, m, s, 0, next, &work);
                if (m >= plan.plainBelow)
                    work = Max64(work, plan.blockedWork);
            }
        }
        next = Align32(next);
        StoreTable(spec, kSpecSplitForwardTable, next);
        next = BuildSplitTable(plan, order, s, true, next);
        StoreTable(spec, kSpecSplitInverseTable, next);
        BuildSplitTable(plan, order, s, false, next);
    }
    StoreI32(spec, kSpecWorkBytes, static_cast<int32_t>(work));
    StoreI32(spec, kSpecKind, FftRealSpecKind);
    *specOut = reinterpret_cast<FftRealSpec*>(spec);
    return StatusOk;
}

// ---- Transforms -----------------------------------------------------------------------------

// Forward into the packed layout (float 0 = X[0], float 1 = X[N/2]).
int32_t ForwardPacked(const SpecPlan& plan, const float* src, float* dst, const FftRealSpec* spec, void* workBuffer)
{
    const SpecView v{spec};
    const int32_t order = v.order();
    const bool scaled = v.scaleForward();
    const float factor = v.scaleFactor();
    if (order <= 4) {
        SmallRealForward(src, dst, order, scaled, factor);
        return StatusOk;
    }
    WorkSpace work(workBuffer, v.workBytes());
    if (work.failed())
        return StatusAllocFailed;
    const int64_t n = int64_t{1} << order;
    const int32_t points = static_cast<int32_t>(n / 2), m = order - 1;
    const bool path3 = plan.quadSplit, path4 = plan.path == CpuPathSse41;
    if (order <= 6 && path4) {
        if (scaled)
            FftComplexSmallScaledKernel(src, dst, points, factor);
        else
            FftComplexSmallKernel(src, dst, points);
    } else if (order <= 6) {
        if (path3)
            FftComplexSmallKernelSsse3Movbe(src, dst, points, scaled ? &factor : nullptr);
        else
            FftComplexSmallKernelSsse3(src, dst, points, scaled ? &factor : nullptr);
    } else if (path3 && m == 15) {
        // Real order 16 on path 3: an explicit bit reversal, then the kernel for bit-reversed
        // input.
        if (src == dst)
            FftBitReverseInPlaceSsse3Movbe(dst, points, v.bitReverseTable());
        else
            FftBitReverseCopySsse3Movbe(src, dst, points, v.bitReverseTable());
        ComplexFftForwardRevInSsse3(dst, points, v.twiddleTable(), work.get(), 1);
        if (scaled)
            VectorScaleKernelSsse3Movbe(factor, dst, static_cast<int32_t>(n));
    } else if (path4 && m <= plan.iterativeMax) {
        ComplexFftForwardSse41(src, dst, points, v.twiddleTable(), v.bitReverseTable(), work.get());
        if (scaled)
            VectorScaleKernelSse41(factor, dst, static_cast<int32_t>(n));
    } else if (path4) {
        ComplexFftRecursiveSse41(spec, src, dst, m, work.get());
    } else if (m <= plan.iterativeMax) {
        ComplexFftForwardSsse3(src, dst, points, v.twiddleTable(), v.bitReverseTable(), work.get());
        if (scaled)
            (path3 ? VectorScaleKernelSsse3Movbe : VectorScaleKernelSsse3)(factor, dst, static_cast<int32_t>(n));
    } else if (path3) {
        ComplexFftRecursiveSsse3Movbe(spec, src, dst, m, work.get());
    } else {
        ComplexFftRecursiveSsse3(spec, src, dst, m, work.get());
    }
    const float a = dst[0], b = dst[1];
    dst[0] = a + b;
    dst[1] = a - b;
    if (path4)
        RealSplitForwardSse41(dst, points, 1, v.splitForwardTable());
    else if (path3)
        RealSplitForwardSsse3Movbe(dst, points, 1, v.splitForwardTable());
    else
        RealSplitForwardSsse3(dst, points, 1, v.splitForwardTable());
    return StatusOk;
}

// Inverse from a spectrum whose Nyquist value is given apart (floats 2 .. N-1 of src are
// the bins 1 .. N/2-1 in both layouts).
int32_t InverseFrom(const SpecPlan& plan, const float* src, float nyquist, float* dst, const FftRealSpec* spec,
                    void* workBuffer)
{
    const SpecView v{spec};
    const int32_t order = v.order();
    const bool scaled = v.scaleInverse();
    const float factor = v.scaleFactor();
    const int64_t n = int64_t{1} << order;
    if (order <= 4) {
        SmallRealInverse(src, nyquist, dst, order, scaled, factor);
        return StatusOk;
    }
    WorkSpace work(workBuffer, v.workBytes());
    if (work.failed())
        return StatusAllocFailed;
    const int32_t points = static_cast<int32_t>(n / 2), m = order - 1;
    const bool path3 = plan.quadSplit, path4 = plan.path == CpuPathSse41;
    const float x0 = src[0];
    if (path4)
        RealSplitInverseSse41(src, dst, points, -1, v.splitInverseTable());
    else if (path3)
        RealSplitInverseSsse3Movbe(src, dst, points, -1, v.splitInverseTable());
    else
        RealSplitInverseSsse3(src, dst, points, -1, v.splitInverseTable());
    dst[0] = x0 + nyquist;
    dst[1] = x0 - nyquist;
    if (order <= 6 && path4) {
        if (scaled)
            FftComplexSmallInverseScaledKernel(dst, dst, points, factor);
        else
            FftComplexSmallInverseKernel(dst, dst, points);
    } else if (order <= 6) {
        if (path3)
            FftComplexSmallInverseKernelSsse3Movbe(dst, dst, points, scaled ? &factor : nullptr);
        else
            FftComplexSmallInverseKernelSsse3(dst, dst, points, scaled ? &factor : nullptr);
    } else if (path3 && m == 15) {
        FftBitReverseInPlaceSsse3Movbe(dst, points, v.bitReverseTable());
        ComplexFftInverseRevInSsse3(dst, points, v.twiddleTable(), work.get(), 1);
        if (scaled)
            VectorScaleKernelSsse3Movbe(factor, dst, static_cast<int32_t>(n));
    } else if (path4 && m <= plan.iterativeMax) {
        ComplexFftInverseSse41(dst, dst, points, v.twiddleTable(), v.bitReverseTable(), work.get());
        if (scaled)
            VectorScaleKernelSse41(factor, dst, static_cast<int32_t>(n));
    } else if (path4) {
        ComplexFftInverseRecursiveSse41(spec, dst, dst, m, work.get());
    } else if (m <= plan.iterativeMax) {
        ComplexFftInverseSsse3(dst, dst, points, v.twiddleTable(), v.bitReverseTable(), work.get());
        if (scaled)
            (path3 ? VectorScaleKernelSsse3Movbe : VectorScaleKernelSsse3)(factor, dst, static_cast<int32_t>(n));
    } else if (path3) {
        ComplexFftInverseRecursiveSsse3Movbe(spec, dst, dst, m, work.get());
    } else {
        ComplexFftInverseRecursiveSsse3(spec, dst, dst, m, work.get());
    }
    return StatusOk;
}

template <const SpecPlan& Plan> int32_t ForwardOf(const float* src, float* dst, const FftRealSpec* spec, void* work)
{
    return ForwardPacked(Plan, src, dst, spec, work);
}
template <const SpecPlan& Plan>
int32_t InverseOf(const float* src, float nyquist, float* dst, const FftRealSpec* spec, void* work)
{
    return InverseFrom(Plan, src, nyquist, dst, spec, work);
}

} // namespace

int32_t FftRealGetSpecSizesSsse3(int32_t order, int32_t flag, int32_t /*hint*/, int32_t* specBytes, int32_t* initBytes,
                                 int32_t* workBytes) noexcept
{
    return GetSpecSizes(kPlanSsse3, order, flag, specBytes, initBytes, workBytes);
}

int32_t FftRealGetSpecSizesSsse3Movbe(int32_t order, int32_t flag, int32_t /*hint*/, int32_t* specBytes,
                                      int32_t* initBytes, int32_t* workBytes) noexcept
{
    return GetSpecSizes(kPlanSsse3Movbe, order, flag, specBytes, initBytes, workBytes);
}

int32_t FftRealInitSpecSsse3(FftRealSpec** spec, int32_t order, int32_t flag, int32_t hint, void* specMemory,
                             void* initBuffer) noexcept
{
    return InitSpec(kPlanSsse3, spec, order, flag, hint, specMemory, initBuffer);
}

int32_t FftRealInitSpecSsse3Movbe(FftRealSpec** spec, int32_t order, int32_t flag, int32_t hint, void* specMemory,
                                  void* initBuffer) noexcept
{
    return InitSpec(kPlanSsse3Movbe, spec, order, flag, hint, specMemory, initBuffer);
}

int32_t FftRealCreateSpecSsse3(FftRealSpec** spec, int32_t order, int32_t flag, int32_t hint) noexcept
{
    return CreateSpecWith(spec, order, flag, hint, FftRealGetSpecSizesSsse3, FftRealInitSpecSsse3);
}

int32_t FftRealCreateSpecSsse3Movbe(FftRealSpec** spec, int32_t order, int32_t flag, int32_t hint) noexcept
{
    return CreateSpecWith(spec, order, flag, hint, FftRealGetSpecSizesSsse3Movbe, FftRealInitSpecSsse3Movbe);
}

int32_t FftRealReleaseSpecSsse3Movbe(FftRealSpec* spec) noexcept { return ReleaseSpecRecord(spec); }

int32_t FftRealForwardSsse3(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    return PublicForward(src, dst, spec, work, ForwardOf<kPlanSsse3>);
}

int32_t FftRealForwardSsse3Movbe(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    return PublicForward(src, dst, spec, work, ForwardOf<kPlanSsse3Movbe>);
}

int32_t FftRealInverseSsse3(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    return PublicInverse(src, dst, spec, work, InverseOf<kPlanSsse3>);
}

int32_t FftRealInverseSsse3Movbe(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    return PublicInverse(src, dst, spec, work, InverseOf<kPlanSsse3Movbe>);
}

int32_t FftRealGetSpecSizesSse41(int32_t order, int32_t flag, int32_t /*hint*/, int32_t* specBytes, int32_t* initBytes,
                                 int32_t* workBytes) noexcept
{
    return GetSpecSizes(kPlanSse41, order, flag, specBytes, initBytes, workBytes);
}

int32_t FftRealInitSpecSse41(FftRealSpec** spec, int32_t order, int32_t flag, int32_t hint, void* specMemory,
                             void* initBuffer) noexcept
{
    return InitSpec(kPlanSse41, spec, order, flag, hint, specMemory, initBuffer);
}

int32_t FftRealCreateSpecSse41(FftRealSpec** spec, int32_t order, int32_t flag, int32_t hint) noexcept
{
    return CreateSpecWith(spec, order, flag, hint, FftRealGetSpecSizesSse41, FftRealInitSpecSse41);
}

int32_t FftRealForwardSse41(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    return PublicForward(src, dst, spec, work, ForwardOf<kPlanSse41>);
}

int32_t FftRealInverseSse41(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    return PublicInverse(src, dst, spec, work, InverseOf<kPlanSse41>);
}

int32_t FirFftForwardSse41(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    return CheckedPackedForward(src, dst, spec, work, ForwardOf<kPlanSse41>);
}

int32_t FirFftInverseSse41(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    return CheckedPackedInverse(src, dst, spec, work, InverseOf<kPlanSse41>);
}

// The FIR filters of paths 2 and 3 run path 3's transforms.
int32_t FirFftForwardSsse3(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    return CheckedPackedForward(src, dst, spec, work, ForwardOf<kPlanSsse3Movbe>);
}

int32_t FirFftInverseSsse3(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    return CheckedPackedInverse(src, dst, spec, work, InverseOf<kPlanSsse3Movbe>);
}

} // namespace kern
