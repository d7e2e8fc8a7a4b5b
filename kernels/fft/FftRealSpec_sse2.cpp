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

// sin(2*pi*i/1024), i = 0..256, each the nearest float to the correctly rounded double, written
// out as hexadecimal literals so that every compiler folds the same bits (sin is no constant
// expression in standard C++).
constexpr std::array<float, 257> FftSineTable1024 = {
    0x0p+0f,        0x1.921f1p-8f,  0x1.921d2p-7f,  0x1.2d936cp-6f, 0x1.92156p-6f,  0x1.f69374p-6f, 0x1.2d8658p-5f,
    0x1.5fc00ep-5f, 0x1.91f66p-5f,  0x1.c428d2p-5f, 0x1.f656e8p-5f, 0x1.144014p-4f, 0x1.2d520ap-4f, 0x1.466118p-4f,
    0x1.5f6dp-4f,   0x1.787586p-4f, 0x1.917a6cp-4f, 0x1.aa7b72p-4f, 0x1.c3785cp-4f, 0x1.dc70ecp-4f, 0x1.f564e6p-4f,
    0x1.072a04p-3f, 0x1.139f0cp-3f, 0x1.20116ep-3f, 0x1.2c8106p-3f, 0x1.38edbcp-3f, 0x1.45576cp-3f, 0x1.51bdf8p-3f,
    0x1.5e2144p-3f, 0x1.6a813p-3f,  0x1.76dd9ep-3f, 0x1.83366ep-3f, 0x1.8f8b84p-3f, 0x1.9bdccp-3f,  0x1.a82a02p-3f,
    0x1.b4732ep-3f, 0x1.c0b826p-3f, 0x1.ccf8ccp-3f, 0x1.d934fep-3f, 0x1.e56ca2p-3f, 0x1.f19f98p-3f, 0x1.fdcdc2p-3f,
    0x1.04fb8p-2f,  0x1.0b0d9cp-2f, 0x1.111d26p-2f, 0x1.172a0ep-2f, 0x1.1d3444p-2f, 0x1.233bbap-2f, 0x1.294062p-2f,
    0x1.2f422ep-2f, 0x1.35410cp-2f, 0x1.3b3cfp-2f,  0x1.4135cap-2f, 0x1.472b8ap-2f, 0x1.4d1e24p-2f, 0x1.530d88p-2f,
    0x1.58f9a8p-2f, 0x1.5ee274p-2f, 0x1.64c7dep-2f, 0x1.6aa9d8p-2f, 0x1.708854p-2f, 0x1.76634p-2f,  0x1.7c3a94p-2f,
    0x1.820e3cp-2f, 0x1.87de2ap-2f, 0x1.8daa52p-2f, 0x1.9372a6p-2f, 0x1.993716p-2f, 0x1.9ef794p-2f, 0x1.a4b412p-2f,
    0x1.aa6c82p-2f, 0x1.b020d6p-2f, 0x1.b5d1p-2f,   0x1.bb7cf2p-2f, 0x1.c1249ep-2f, 0x1.c6c7f4p-2f, 0x1.cc66eap-2f,
    0x1.d2016ep-2f, 0x1.d79776p-2f, 0x1.dd28f2p-2f, 0x1.e2b5d4p-2f, 0x1.e83e0ep-2f, 0x1.edc196p-2f, 0x1.f3405ap-2f,
    0x1.f8ba4ep-2f, 0x1.fe2f64p-2f, 0x1.01cfc8p-1f, 0x1.048562p-1f, 0x1.07387ap-1f, 0x1.09e908p-1f, 0x1.0c9704p-1f,
    0x1.0f426cp-1f, 0x1.11eb36p-1f, 0x1.14915ap-1f, 0x1.1734d6p-1f, 0x1.19d5ap-1f,  0x1.1c73b4p-1f, 0x1.1f0f08p-1f,
    0x1.21a79ap-1f, 0x1.243d6p-1f,  0x1.26d054p-1f, 0x1.296072p-1f, 0x1.2bedb2p-1f, 0x1.2e780ep-1f, 0x1.30ff8p-1f,
    0x1.3384p-1f,   0x1.36058cp-1f, 0x1.388418p-1f, 0x1.3affa2p-1f, 0x1.3d7824p-1f, 0x1.3fed96p-1f, 0x1.425ff2p-1f,
    0x1.44cf32p-1f, 0x1.473b52p-1f, 0x1.49a44ap-1f, 0x1.4c0a14p-1f, 0x1.4e6cacp-1f, 0x1.50cc0ap-1f, 0x1.53282ap-1f,
    0x1.558104p-1f, 0x1.57d694p-1f, 0x1.5a28d2p-1f, 0x1.5c77bcp-1f, 0x1.5ec34ap-1f, 0x1.610b76p-1f, 0x1.63503ap-1f,
    0x1.659192p-1f, 0x1.67cf78p-1f, 0x1.6a09e6p-1f, 0x1.6c40d8p-1f, 0x1.6e7446p-1f, 0x1.70a42cp-1f, 0x1.72d084p-1f,
    0x1.74f948p-1f, 0x1.771e76p-1f, 0x1.794006p-1f, 0x1.7b5df2p-1f, 0x1.7d7836p-1f, 0x1.7f8ecep-1f, 0x1.81a1b4p-1f,
    0x1.83b0ep-1f,  0x1.85bc52p-1f, 0x1.87c4p-1f,   0x1.89c7eap-1f, 0x1.8bc806p-1f, 0x1.8dc454p-1f, 0x1.8fbccap-1f,
    0x1.91b166p-1f, 0x1.93a224p-1f, 0x1.958efep-1f, 0x1.9777fp-1f,  0x1.995cf2p-1f, 0x1.9b3e04p-1f, 0x1.9d1b2p-1f,
    0x1.9ef43ep-1f, 0x1.a0c95ep-1f, 0x1.a29a7ap-1f, 0x1.a4678cp-1f, 0x1.a63092p-1f, 0x1.a7f586p-1f, 0x1.a9b662p-1f,
    0x1.ab7326p-1f, 0x1.ad2bcap-1f, 0x1.aee04cp-1f, 0x1.b090a6p-1f, 0x1.b23cd4p-1f, 0x1.b3e4d4p-1f, 0x1.b588ap-1f,
    0x1.b72834p-1f, 0x1.b8c38ep-1f, 0x1.ba5aa6p-1f, 0x1.bbed7cp-1f, 0x1.bd7c0ap-1f, 0x1.bf064ep-1f, 0x1.c08c42p-1f,
    0x1.c20de4p-1f, 0x1.c38b3p-1f,  0x1.c5042p-1f,  0x1.c678b4p-1f, 0x1.c7e8e6p-1f, 0x1.c954b2p-1f, 0x1.cabc16p-1f,
    0x1.cc1f1p-1f,  0x1.cd7d98p-1f, 0x1.ced7bp-1f,  0x1.d02d5p-1f,  0x1.d17e78p-1f, 0x1.d2cb22p-1f, 0x1.d4134ep-1f,
    0x1.d556f6p-1f, 0x1.d69618p-1f, 0x1.d7d0bp-1f,  0x1.d906bcp-1f, 0x1.da383ap-1f, 0x1.db6526p-1f, 0x1.dc8d7cp-1f,
    0x1.ddb13cp-1f, 0x1.ded06p-1f,  0x1.dfeae6p-1f, 0x1.e100ccp-1f, 0x1.e2121p-1f,  0x1.e31eaep-1f, 0x1.e426a4p-1f,
    0x1.e529fp-1f,  0x1.e6288ep-1f, 0x1.e7227ep-1f, 0x1.e817bap-1f, 0x1.e90844p-1f, 0x1.e9f416p-1f, 0x1.eadb2ep-1f,
    0x1.ebbd8cp-1f, 0x1.ec9b2ep-1f, 0x1.ed740ep-1f, 0x1.ee482ep-1f, 0x1.ef178ap-1f, 0x1.efe22p-1f,  0x1.f0a7fp-1f,
    0x1.f168f6p-1f, 0x1.f2253p-1f,  0x1.f2dc9cp-1f, 0x1.f38f3ap-1f, 0x1.f43d08p-1f, 0x1.f4e604p-1f, 0x1.f58a2cp-1f,
    0x1.f6297cp-1f, 0x1.f6c3f8p-1f, 0x1.f7599ap-1f, 0x1.f7ea62p-1f, 0x1.f8765p-1f,  0x1.f8fd6p-1f,  0x1.f97f92p-1f,
    0x1.f9fce6p-1f, 0x1.fa7558p-1f, 0x1.fae8e8p-1f, 0x1.fb5798p-1f, 0x1.fbc162p-1f, 0x1.fc2648p-1f, 0x1.fc8646p-1f,
    0x1.fce16p-1f,  0x1.fd3792p-1f, 0x1.fd88dap-1f, 0x1.fdd53ap-1f, 0x1.fe1cbp-1f,  0x1.fe5f3ap-1f, 0x1.fe9cdap-1f,
    0x1.fed58ep-1f, 0x1.ff0956p-1f, 0x1.ff383p-1f,  0x1.ff621ep-1f, 0x1.ff871ep-1f, 0x1.ffa72ep-1f, 0x1.ffc252p-1f,
    0x1.ffd886p-1f, 0x1.ffe9ccp-1f, 0x1.fff622p-1f, 0x1.fffd88p-1f, 0x1p+0f};

// Indexed by ml. Below 16 the entries are zero and mean that no level split takes place. Every
// other entry is even, because the rows are covered by c/2 radix-4 passes, and at least 4, which
// the halved last pass of FftLevelTableBuild depends on. The last index, 28, belongs to order 29.
constexpr int32_t kRowExponent[29] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0, 4, 4, 4, 6, 6, 6, 8, 8, 8, 8, 8, 8, 8};
// Also indexed by ml. A column block holds 2^b points, that is 2^(b-c) columns of 2^c rows: ml =
// 16 gives b = 9 and c = 4, so 32 columns of 16. The column count has to stay a multiple of 4,
// since the level tables are written four columns at a time.
constexpr int32_t kBlockExponent[29] = {0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 0,
                                        0, 9, 10, 10, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14};

inline int64_t Align32(int64_t x) { return (x + 31) & ~int64_t{31}; }
inline int64_t Align64(int64_t x) { return (x + 63) & ~int64_t{63}; }
// Rounds up, so it can skip as many as 31 bytes; each buffer passed here needs that much slack in
// its size.
inline unsigned char* Align32Ptr(void* p)
{
    return reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t{31});
}
// Plain negation of 0.0f would give -0.0f; this keeps the zeros in the tables positive.
inline float NegOrZero(float v) { return v == 0.0f ? 0.0f : -v; }

// Reverses only the low bits of x and drops the rest: Reverse(1, 3) is 4.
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
    // Distance between neighbouring S entries in s. It is above 1 when a small N reads the
    // constant 1024-point table: N = 32 uses stride 32 and touches entries 0, 32, ..., 256.
    int64_t stride;
    int64_t n; // N
    // Valid for i = 0..N/4 only; cosSin folds every angle into that range first.
    float at(int64_t i) const { return s[i * stride]; }
    // cos and sin of a*2*pi/N by quarter-wave symmetry; no arithmetic but negation.
    void cosSin(int64_t a, float* c, float* sn) const
    {
        // Each branch folds one quadrant, and the bounds are inclusive so that multiples of a
        // quarter turn read exact table ends. With n = 32 and a = 20, q is 8 and the third branch
        // gives c = -S[4] and sn = -S[4], the values at 225 degrees. The reduction a %= n expects
        // a non-negative a.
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

// The result borrows its storage: up to order 10 it points into the constant table and buffer may
// be null; above that it points into buffer, which needs N/4 + 1 floats and must stay alive while
// the Sine is used.
Sine FftSineTableBuild(int32_t order, float* buffer)
{
    const int64_t n = int64_t{1} << order;
    if (order <= 10)
        return Sine{FftSineTable1024.data(), int64_t{1} << (10 - order), n};
    const double step = 6.283185307179586 / static_cast<double>(n);
    const int64_t eighth = n / 8, quarter = n / 4;
    // Up to an eighth of a turn the sine is taken directly, and beyond it as the cosine of the
    // complement, so the library argument never exceeds pi/4 and the last entry, cos(0), is
    // exactly 1.
    for (int64_t i = 0; i <= eighth; ++i)
        buffer[i] = static_cast<float>(std::sin(static_cast<double>(i) * step));
    for (int64_t i = eighth + 1; i <= quarter; ++i)
        buffer[i] = static_cast<float>(std::cos(static_cast<double>(quarter - i) * step));
    return Sine{buffer, 1, n};
}

// Two-level bit-reversal table of 2^m points (m = 17..28) at table; region 4*2^(m-12)+4128.
void FftBitReverseTwoLevelBuild(int32_t m, int32_t* table)
{
    // The upper m - 12 index bits get a plain reversal table, and the middle 10 bits a list of
    // swaps plus a list of fixed points. For m = 17 the first part has 32 entries, and table[1] is
    // 16 * 64 = 1024.
    const int bits = m - 12;
    const int32_t count = int32_t{1} << bits;
    for (int32_t i = 0; i < count; ++i)
        table[i] = static_cast<int32_t>(Reverse(static_cast<uint32_t>(i), bits) * 64);
    // The second part takes 1025 entries, 4100 bytes, which rounds up to the 4128 reserved for it.
    int32_t* two = table + count;
    int front = 0;
    for (uint32_t k = 1; k < 1024; ++k) {
        uint32_t r = Reverse(k, 10);
        // Taking only k < r lists each swap once; k = 1 stores 4 and 2048. Of the 1024 values 32
        // are their own reversal, so 496 pairs fill entries 0..991.
        if (k < r) {
            two[front++] = static_cast<int32_t>(4 * k);
            two[front++] = static_cast<int32_t>(4 * r);
        }
    }
    // No listed value is zero, because k starts at 1, so a zero can mark the end of the pairs.
    two[front] = 0; // entry 992
    // The 31 non-zero fixed points go in from the top down, entries 1023 to 993, and meet the zero
    // at 992 from the other side. The first one is k = 48, stored as 192 in entry 1023.
    int back = 1023;
    for (uint32_t k = 1; k < 1024; ++k)
        if (k == Reverse(k, 10))
            two[back--] = static_cast<int32_t>(4 * k);
    two[1024] = 0;
}

// Radix-4 twiddle table of a 2^p-point complex transform inside a real FFT of N points.
void FftRadix4TwiddleBuild(int32_t p, const Sine& s, float* table)
{
    // The first tabled span is 16 for even p and 32 for odd p, and each section multiplies it by 4
    // until the last one reaches 2^p. For p = 7 the spans are 32 and 128. A section takes 1.5 *
    // span floats, so the sum stays below the 8 * 2^p bytes the callers reserve.
    const int d = (p % 2 == 0) ? 4 : 5;
    const int sections = (p - (p % 2) - 2) / 2;
    float* out = table;
    for (int sec = 0; sec < sections; ++sec) {
        const int64_t span = int64_t{1} << (d + 2 * sec);
        const int64_t unit = s.n / span; // W_span^k = W_N^(k*unit)
        for (int64_t j = 0; j < span / 16; ++j) {
            for (int q = 1; q <= 3; ++q) {
                // Each group of 8 floats is four real parts followed by their four imaginary
                // parts, for the q-th powers of four neighbouring twiddles.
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
    // The level is seen as 2^c rows of C = 2^r columns, worked in blocks of e columns. The table
    // is written in block order, then pass, sub-block and group of four columns, so its reader can
    // walk it straight through.
    const int c = kRowExponent[ml], r = ml - c, b = kBlockExponent[ml];
    const int64_t C = int64_t{1} << r, e = int64_t{1} << (b - c);
    const int64_t unitN = s.n >> ml; // W_(2^ml)^x = W_N^(x*unitN)
    float* out = table;
    for (int64_t g = 0; g < C / e; ++g) {
        for (int j = 0; j < c / 2; ++j) {
            const bool last = (j == c / 2 - 1);
            const int64_t f = int64_t{1} << (r + 2 * j + 2);
            const int64_t u = (int64_t{1} << ml) / f;
            // The last pass stores half of its sub-blocks and two powers instead of three. This
            // keeps the table at 2^ml - 2C floats, within the 4 * 2^ml bytes reserved: ml = 16 has
            // C = 4096 and uses 57344 of 65536 floats. It needs c >= 4, as halving a single
            // sub-block would leave none.
            const int64_t subBlocks = last ? (int64_t{1} << (2 * j)) / 2 : (int64_t{1} << (2 * j));
            const int qMax = last ? 2 : 3;
            for (int64_t k = 0; k < subBlocks; ++k)
                for (int64_t l = 0; l < e / 4; ++l)
                    for (int q = 1; q <= qMax; ++q) {
                        for (int t = 0; t < 4; ++t) {
                            // The exponent is the position within the pass (column plus k whole
                            // rows) times the power q, scaled by u to the level's 2^ml points;
                            // unitN then scales it to N. It can pass N, which cosSin reduces.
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
    // Dividing k - 1 rather than k lets a multiple of 4 close its own block: k = 4 lands at 2, k =
    // 5 at 9. The matching B value is 4 places further on.
    return ((k - 1) / 4) * 8 + kLane[k % 4];
}

// Stores the factors already halved, A = cos/2 and B = (1 - sin)/2, where the inverse table keeps
// plain cos and -sin. The two tables are therefore not interchangeable. N/4 entries of two floats
// fill exactly 2N bytes.
void FftSplitTableForwardBuild(const Sine& s, float* table)
{
    for (int64_t k = 1; k <= s.n / 4; ++k) {
        float c, sn;
        s.cosSin(k, &c, &sn);
        const int64_t at = SplitLane(k);
        table[at] = 0.5f * c;
        // The subtraction is done in double so that only the final conversion rounds.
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
    // Every k in 1..N/4 is 1024 * q + k' with k' in 1..1024, so W_N^k is the product of one coarse
    // and one fine entry. At order 19, bin 3000 splits into q = 2 and k' = 952. The fine part
    // fills 2048 floats, after which the coarse pairs begin.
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
    // Bytes of one split table; a spec holds two. Order 18 takes 524288 bytes, while order 19 with
    // the two-part layout takes only (1024 + 128) * 8 = 9216.
    const int64_t n = int64_t{1} << order;
    return order <= 18 ? 2 * n : (1024 + n / 4096) * 8;
}

// Transform part T(m) and work W(m) of a complex transform of 2^ml points by levels.
void LevelSizes(int32_t ml, int64_t* transform, int64_t* work)
{
    // Must agree with the regions BuildTables lays out for orders 17 and up. The recursion goes
    // one step deep at most: it starts at ml = 24, where r = 16, and the largest level, 28, leaves
    // r = 20, whose own row split leaves 14.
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
    // Levels share one work buffer, so the need is the largest of them and not the sum. For ml =
    // 20 the inner transform wants 131072 bytes and the column block 65536.
    if (w < blockBytes)
        w = blockBytes;
    *transform = t;
    *work = w;
}

// Builds every table of orders 5..29 after the header; returns the work bytes.
int32_t BuildTables(unsigned char* spec, int32_t order, const Sine& s)
{
    int64_t work = 0;
    // Cursor through the table regions: bit reversal, twiddles, level tables, forward split,
    // inverse split. Nothing here checks the end of the memory, so a change to any region needs
    // the same change in FftRealGetSpecSizes.
    unsigned char* next = spec + kFftSpecHeaderBytes;
    const int32_t m = order - 1;
    const int64_t points = int64_t{1} << m;
    // Orders 5 and 6 take neither branch: their 16- and 32-point complex kernels carry constant
    // tables, so only the split tables are built and the work size stays 0.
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
        // For m = 24 the row exponent 8 leaves inner = 16, which is still above 15, so it becomes
        // a second level and its row exponent 4 leaves inner = 12. The radix-4 table is built for
        // that innermost size.
        int32_t inner = m - kRowExponent[m];
        if (inner > 15) {
            levels[levelCount++] = inner;
            inner = inner - kRowExponent[inner];
        }
        StoreTable(spec, kSpecTwiddleTable, next);
        FftRadix4TwiddleBuild(inner, s, reinterpret_cast<float*>(next));
        next += 8 * (int64_t{1} << inner);
        work = Align32(8 * (int64_t{1} << inner));
        // Level tables lie in memory innermost first, but slot 0 of the header always names the
        // outermost level.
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
    // Both split tables start on a 32-byte boundary, whatever the regions before them left.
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
    // These set-up routines write the baseline table layouts, so the recorded path is capped at
    // CpuPathSse2. A higher value would dispatch later operations to kernels of another path.
    const int32_t p = CurrentPath();
    return p <= CpuPathSse2 ? p : CpuPathSse2;
}

} // namespace

// Neither lookup checks ml, which must lie in 0..28; below 16 both return 0.
int32_t FftLevelRowExponent(int32_t ml) noexcept { return kRowExponent[ml]; }
int32_t FftLevelBlockExponent(int32_t ml) noexcept { return kBlockExponent[ml]; }

int32_t* FftBuildBitReverseTable(int32_t m, int32_t* table) noexcept
{
    // For m = 4 the entries are 0, 4, 2, 6, followed by a closing 0. The return value is the next
    // 32-byte boundary after that zero, where the caller places its next table. Needs m >= 2.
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
    // Order 30 passes this test and is refused only after the pointer and flag checks, so with a
    // null pointer it reports StatusNullPointer, whereas order 31 reports the order error at once.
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
    // Summed in 64 bits; up to order 29 each total fits the 32-bit results, the spec being largest
    // at a little over 2^30 bytes. The outputs are written only on success.
    int64_t spec, init = 0, work = 0;
    if (order <= 4) {
        spec = 116;
    } else if (order <= 6) {
        spec = 4 * n + 128;
    } else if (order <= 16) {
        const int64_t points = n / 2;
        // The terms are the two split tables, the twiddles and the bit-reversal table, with 128
        // bytes for the header and alignment. Order 10 gives 4096 + 4128 + 544 + 128 = 8896.
        spec = 4 * n + Align32(8 * points + 8) + Align32(points + 4) + 128;
        work = Align32(8 * points) + 32;
        // From order 11 the sine table no longer comes from the constant one and needs N/4 + 1
        // floats, N + 4 bytes, plus room to align it.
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
    // The spec starts at the first 32-byte boundary, so the pointer handed out can differ from
    // specMemory; whoever frees the block has to keep the original address.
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
        // The sine table is needed only while the tables are built. The spec stores no pointer
        // into initBuffer, so the caller may release it after the return.
        const Sine s =
            FftSineTableBuild(order, reinterpret_cast<float*>(order >= 11 ? Align32Ptr(initBuffer) : nullptr));
        work = BuildTables(spec, order, s);
    }
    // Stored without the 32 bytes of alignment slack, which FftRealGetWorkSizeImpl adds back.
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
    // The kind is checked before any other field is read, and size is left untouched on failure.
    if (LoadI32(spec, kSpecKind) != FftRealSpecKind)
        return StatusKindMismatch;
    const int32_t work = LoadI32(spec, kSpecWorkBytes);
    *size = work > 0 ? work + 32 : 0;
    return StatusOk;
}

} // namespace kern
