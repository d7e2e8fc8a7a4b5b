// Real-FFT spec of the baseline paths: sizing, the tables and the spec operations.
#include "fft/FftInternal.h"
#include "fft/FftApiCommon.h"

#include "core/dispatch.h"
#include "core/memory.h"

#include <array>
#include <cmath>
#include <cstring>

namespace kern {
namespace {

// sin(2*pi*i/1024), i = 0..256, each the nearest float; folded at compile time.
constexpr std::array<float, 257> MakeSineTable1024()
{
    std::array<float, 257> t{};
    for (int i = 0; i <= 256; ++i)
        t[i] = static_cast<float>(__builtin_sin(6.283185307179586 * i / 1024.0));
    t[256] = 1.0f;
    return t;
}
constexpr std::array<float, 257> FftSineTable1024 = MakeSineTable1024();

constexpr int32_t kRowExponent[29] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0, 4, 4, 4, 6, 6, 6, 8, 8, 8, 8, 8, 8, 8};
constexpr int32_t kBlockExponent[29] = {0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 0,
                                        0, 9, 10, 10, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14};

inline int64_t Align32(int64_t x) { return (x + 31) & ~int64_t{31}; }
inline int64_t Align64(int64_t x) { return (x + 63) & ~int64_t{63}; }
inline unsigned char* Align32Ptr(void* p)
{
    return reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t{31});
}
inline float NegOrZero(float v) { return v == 0.0f ? 0.0f : -v; }

uint32_t Reverse(uint32_t x, int bits)
{
    uint32_t r = 0;
    for (int i = 0; i < bits; ++i)
        r |= ((x >> i) & 1u) << (bits - 1 - i);
    return r;
}

// The quarter-wave sine table S of one spec: S[i] = sin(2*pi*i/N), i = 0..N/4.
struct Sine {
    const float* s;
    int64_t stride;
    int64_t n; // N
    float at(int64_t i) const { return s[i * stride]; }
    // cos and sin of a*2*pi/N by quarter-wave symmetry; no arithmetic but negation.
    void cosSin(int64_t a, float* c, float* sn) const
    {
        const int64_t q = n / 4;
        a %= n;
        if (a <= q) {
            *c = at(q - a);
            *sn = at(a);
        } else if (a <= 2 * q) {
            *c = NegOrZero(at(a - q));
            *sn = at(2 * q - a);
        } else if (a <= 3 * q) {
            *c = NegOrZero(at(3 * q - a));
            *sn = NegOrZero(at(a - 2 * q));
        } else {
            *c = at(a - 3 * q);
            *sn = NegOrZero(at(4 * q - a));
        }
    }
    // W_N^a = cos - i*sin, with +0.0 for a zero imaginary part.
    void twiddle(int64_t a, float* re, float* im) const
    {
        float c, sn;
        cosSin(a, &c, &sn);
        *re = c;
        *im = NegOrZero(sn);
    }
};

Sine FftSineTableBuild(int32_t order, float* buffer)
{
    const int64_t n = int64_t{1} << order;
    if (order <= 10)
        return Sine{FftSineTable1024.data(), int64_t{1} << (10 - order), n};
    const double step = 6.283185307179586 / static_cast<double>(n);
    const int64_t eighth = n / 8, quarter = n / 4;
    for (int64_t i = 0; i <= eighth; ++i)
        buffer[i] = static_cast<float>(std::sin(static_cast<double>(i) * step));
    for (int64_t i = eighth + 1; i <= quarter; ++i)
        buffer[i] = static_cast<float>(std::cos(static_cast<double>(quarter - i) * step));
    return Sine{buffer, 1, n};
}

// Two-level bit-reversal table of 2^m points (m = 17..28) at table; region 4*2^(m-12)+4128.
void FftBitReverseTwoLevelBuild(int32_t m, int32_t* table)
{
    const int bits = m - 12;
    const int32_t count = int32_t{1} << bits;
    for (int32_t i = 0; i < count; ++i)
        table[i] = static_cast<int32_t>(Reverse(static_cast<uint32_t>(i), bits) * 64);
    int32_t* two = table + count;
    int front = 0;
    for (uint32_t k = 1; k < 1024; ++k) {
        uint32_t r = Reverse(k, 10);
        if (k < r) {
            two[front++] = static_cast<int32_t>(4 * k);
            two[front++] = static_cast<int32_t>(4 * r);
        }
    }
    two[front] = 0; // entry 992
    int back = 1023;
    for (uint32_t k = 1; k < 1024; ++k)
        if (k == Reverse(k, 10))
            two[back--] = static_cast<int32_t>(4 * k);
    two[1024] = 0;
}

// Radix-4 twiddle table of a 2^p-point complex transform inside a real FFT of N points.
void FftRadix4TwiddleBuild(int32_t p, const Sine& s, float* table)
{
    const int d = (p % 2 == 0) ? 4 : 5;
    const int sections = (p - (p % 2) - 2) / 2;
    float* out = table;
    for (int sec = 0; sec < sections; ++sec) {
        const int64_t span = int64_t{1} << (d + 2 * sec);
        const int64_t unit = s.n / span; // W_span^k = W_N^(k*unit)
        for (int64_t j = 0; j < span / 16; ++j) {
            for (int q = 1; q <= 3; ++q) {
                for (int t = 0; t < 4; ++t)
                    s.twiddle((4 * j + t) * q * unit, &out[t], &out[4 + t]);
                out += 8;
            }
        }
    }
}

// Column twiddle table of one level of 2^ml points (the runs of every column block).
void FftLevelTableBuild(int32_t ml, const Sine& s, float* table)
{
    const int c = kRowExponent[ml], r = ml - c, b = kBlockExponent[ml];
    const int64_t C = int64_t{1} << r, e = int64_t{1} << (b - c);
    const int64_t unitN = s.n >> ml; // W_(2^ml)^x = W_N^(x*unitN)
    float* out = table;
    for (int64_t g = 0; g < C / e; ++g) {
        for (int j = 0; j < c / 2; ++j) {
            const bool last = (j == c / 2 - 1);
            const int64_t f = int64_t{1} << (r + 2 * j + 2);
            const int64_t u = (int64_t{1} << ml) / f;
            const int64_t subBlocks = last ? (int64_t{1} << (2 * j)) / 2 : (int64_t{1} << (2 * j));
            const int qMax = last ? 2 : 3;
            for (int64_t k = 0; k < subBlocks; ++k)
                for (int64_t l = 0; l < e / 4; ++l)
                    for (int q = 1; q <= qMax; ++q) {
                        for (int t = 0; t < 4; ++t) {
                            const int64_t x = (g * e + 4 * l + t + k * C) * q * u;
                            s.twiddle(x * unitN, &out[t], &out[4 + t]);
                        }
                        out += 8;
                    }
        }
    }
}

// Lane position of bin k (k >= 1) in the blocked split layout: blocks of k = 4j+1..4j+4
// hold A for k = 4j+2, 4j+1, 4j+4, 4j+3, then B in the same order.
inline int64_t SplitLane(int64_t k)
{
    static constexpr int kLane[4] = {2, 1, 0, 3}; // by k mod 4
    return ((k - 1) / 4) * 8 + kLane[k % 4];
}

void FftSplitTableForwardBuild(const Sine& s, float* table)
{
    for (int64_t k = 1; k <= s.n / 4; ++k) {
        float c, sn;
        s.cosSin(k, &c, &sn);
        const int64_t at = SplitLane(k);
        table[at] = 0.5f * c;
        table[at + 4] = static_cast<float>(0.5 - 0.5 * static_cast<double>(sn));
    }
}

void FftSplitTableInverseBuild(const Sine& s, float* table)
{
    for (int64_t k = 1; k <= s.n / 4; ++k) {
        float c, sn;
        s.cosSin(k, &c, &sn);
        const int64_t at = SplitLane(k);
        table[at] = c;
        table[at + 4] = NegOrZero(sn);
    }
}

// Orders 19..29: 1024 fine entries (blocked) then N/4096 coarse (re, im) pairs.
void FftSplitTableLargeBuild(const Sine& s, float* table)
{
    for (int64_t k = 1; k <= 1024; ++k) {
        float c, sn;
        s.cosSin(k, &c, &sn);
        const int64_t at = SplitLane(k);
        table[at] = c;
        table[at + 4] = NegOrZero(sn);
    }
    float* coarse = table + 2048;
    for (int64_t q = 0; q < s.n / 4096; ++q)
        s.twiddle(1024 * q, &coarse[2 * q], &coarse[2 * q + 1]);
}

int64_t SplitRegionBytes(int32_t order)
{
    const int64_t n = int64_t{1} << order;
    return order <= 18 ? 2 * n : (1024 + n / 4096) * 8;
}

// Transform part T(m) and work W(m) of a complex transform of 2^ml points by levels.
void LevelSizes(int32_t ml, int64_t* transform, int64_t* work)
{
    const int c = kRowExponent[ml], r = ml - c;
    int64_t t, w;
    if (r <= 15) {
        t = Align32(8 * (int64_t{1} << r) + 8);
        w = Align32(8 * (int64_t{1} << r));
    } else {
        LevelSizes(r, &t, &w);
    }
    t += 4 * (int64_t{1} << ml);
    const int64_t blockBytes = 8 * (int64_t{1} << kBlockExponent[ml]);
    if (w < blockBytes)
        w = blockBytes;
    *transform = t;
    *work = w;
}

// Builds every table of orders 5..29 after the header; returns the work bytes.
int32_t BuildTables(unsigned char* spec, int32_t order, const Sine& s)
{
    int64_t work = 0;
    unsigned char* next = spec + kFftSpecHeaderBytes;
    const int32_t m = order - 1;
    const int64_t points = int64_t{1} << m;
    if (order >= 7 && order <= 16) {
        int32_t* bitrev = reinterpret_cast<int32_t*>(next);
        StoreTable(spec, kSpecBitReverseTable, bitrev);
        next = reinterpret_cast<unsigned char*>(FftBuildBitReverseTable(m, bitrev));
        StoreTable(spec, kSpecTwiddleTable, next);
        FftRadix4TwiddleBuild(m, s, reinterpret_cast<float*>(next));
        next += 8 * points;
        work = Align32(8 * points);
    } else if (order >= 17) {
        int32_t* bitrev = reinterpret_cast<int32_t*>(next);
        StoreTable(spec, kSpecBitReverseTable, bitrev);
        if (m == 16) {
            next = reinterpret_cast<unsigned char*>(FftBuildBitReverseTable(m, bitrev));
        } else {
            FftBitReverseTwoLevelBuild(m, bitrev);
            next = Align32Ptr(next + 4 * (int64_t{1} << (m - 12)) + 4128);
        }
        // Levels outermost first: ml[0] = m, ml[1] = its row exponent when that is above 15.
        int32_t levels[2] = {m, 0};
        int levelCount = 1;
        int32_t inner = m - kRowExponent[m];
        if (inner > 15) {
            levels[levelCount++] = inner;
            inner = inner - kRowExponent[inner];
        }
        StoreTable(spec, kSpecTwiddleTable, next);
        FftRadix4TwiddleBuild(inner, s, reinterpret_cast<float*>(next));
        next += 8 * (int64_t{1} << inner);
        work = Align32(8 * (int64_t{1} << inner));
        for (int lv = levelCount - 1; lv >= 0; --lv) {
            const int32_t ml = levels[lv];
            StoreTable(spec, kSpecLevelTwiddleTables + 4 * static_cast<size_t>(lv), next);
            FftLevelTableBuild(ml, s, reinterpret_cast<float*>(next));
            next += 4 * (int64_t{1} << ml);
            const int64_t blockBytes = 8 * (int64_t{1} << kBlockExponent[ml]);
            if (work < blockBytes)
                work = blockBytes;
        }
        if (m >= 17 && work < 65536)
            work = 65536;
    }
    next = Align32Ptr(next);
    StoreTable(spec, kSpecSplitForwardTable, next);
    if (order <= 18)
        FftSplitTableForwardBuild(s, reinterpret_cast<float*>(next));
    else
        FftSplitTableLargeBuild(s, reinterpret_cast<float*>(next));
    next = Align32Ptr(next + SplitRegionBytes(order));
    StoreTable(spec, kSpecSplitInverseTable, next);
    if (order <= 18)
        FftSplitTableInverseBuild(s, reinterpret_cast<float*>(next));
    else
        FftSplitTableLargeBuild(s, reinterpret_cast<float*>(next));
    return static_cast<int32_t>(work);
}

int32_t BaselineRecordPath()
{
    const int32_t p = CurrentPath();
    return p <= CpuPathSse2 ? p : CpuPathSse2;
}

} // namespace

int32_t FftLevelRowExponent(int32_t ml) noexcept { return kRowExponent[ml]; }
int32_t FftLevelBlockExponent(int32_t ml) noexcept { return kBlockExponent[ml]; }

int32_t* FftBuildBitReverseTable(int32_t m, int32_t* table) noexcept
{
    const int bits = m - 2;
    const int32_t count = int32_t{1} << bits;
    for (int32_t i = 0; i < count; ++i)
        table[i] = static_cast<int32_t>(2 * Reverse(static_cast<uint32_t>(i), bits));
    table[count] = 0;
    return reinterpret_cast<int32_t*>(Align32Ptr(table + count + 1));
}

int32_t ZeroBytes(void* dst, int32_t n) noexcept
{
    if (dst == nullptr)
        return StatusNullPointer;
    if (n < 1)
        return StatusSizeError;
    BlockZero(dst, static_cast<size_t>(n));
    return StatusOk;
}

int32_t FftRealGetSpecSizes(int32_t order, int32_t flag, int32_t /*hint*/, int32_t* specBytes, int32_t* initBytes,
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
    const int64_t n = int64_t{1} << order;
    const int32_t m = order - 1;
    int64_t spec, init = 0, work = 0;
    if (order <= 4) {
        spec = 116;
    } else if (order <= 6) {
        spec = 4 * n + 128;
    } else if (order <= 16) {
        const int64_t points = n / 2;
        spec = 4 * n + Align32(8 * points + 8) + Align32(points + 4) + 128;
        work = Align32(8 * points) + 32;
        if (order >= 11)
            init = Align32(n + 4) + 32;
    } else {
        int64_t t, w;
        LevelSizes(m, &t, &w);
        if (m == 16) {
            t += Align32((int64_t{1} << m) + 4);
        } else {
            t += 4 * (int64_t{1} << (m - 12)) + 4128;
            if (w < 65536)
                w = 65536;
        }
        const int64_t split = order <= 18 ? 4 * n : Align64(16 * (n / 4096 + 1024));
        spec = split + t + 128;
        init = n + 64;
        work = w + 32;
    }
    *specBytes = static_cast<int32_t>(spec);
    *initBytes = static_cast<int32_t>(init);
    *workBytes = static_cast<int32_t>(work);
    return StatusOk;
}

int32_t FftRealInitSpec(FftRealSpec** specOut, int32_t order, int32_t flag, int32_t hint, void* specMemory,
                        void* initBuffer) noexcept
{
    if (specOut == nullptr)
        return StatusNullPointer;
    if (order < 0 || order > 29)
        return StatusFftOrderError;
    if (specMemory == nullptr)
        return StatusNullPointer;
    unsigned char* spec = Align32Ptr(specMemory);
    ZeroBytes(spec, static_cast<int32_t>(kFftSpecHeaderBytes));
    StoreI32(spec, kSpecHint, hint);
    StoreI32(spec, kSpecOrder, order);
    StoreI32(spec, kSpecOwnedByCreate, 0);
    StoreI32(spec, kSpecPath, BaselineRecordPath());
    // The kind stays 0 until every table is built, so memory left behind by a failed
    // set-up never passes for a valid spec.
    if (StoreScaling(spec, order, flag) != StatusOk)
        return StatusFftFlagError;
    int32_t work = 0;
    if (order >= 5) {
        if (order >= 11 && initBuffer == nullptr)
            return StatusNullPointer;
        const Sine s =
            FftSineTableBuild(order, reinterpret_cast<float*>(order >= 11 ? Align32Ptr(initBuffer) : nullptr));
        work = BuildTables(spec, order, s);
    }
    StoreI32(spec, kSpecWorkBytes, work);
    StoreI32(spec, kSpecKind, FftRealSpecKind);
    *specOut = reinterpret_cast<FftRealSpec*>(spec);
    return StatusOk;
}

int32_t FftRealCreateSpecSse2(FftRealSpec** specOut, int32_t order, int32_t flag, int32_t hint) noexcept
{
    return CreateSpecWith(specOut, order, flag, hint, FftRealGetSpecSizes, FftRealInitSpec);
}

int32_t FftRealReleaseSpecImpl(FftRealSpec* spec) noexcept { return ReleaseSpecRecord(spec); }

int32_t FftRealGetWorkSizeImpl(const FftRealSpec* spec, int32_t* size) noexcept
{
    if (size == nullptr)
        return StatusNullPointer;
    if (spec == nullptr)
        return StatusNullPointer;
    if (LoadI32(spec, kSpecKind) != FftRealSpecKind)
        return StatusKindMismatch;
    const int32_t work = LoadI32(spec, kSpecWorkBytes);
    *size = work > 0 ? work + 32 : 0;
    return StatusOk;
}

} // namespace kern
