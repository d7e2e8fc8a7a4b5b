// Path 4 (SSE4.1) against FFTW, the baseline and path 2: its real FFT (path 2's algorithms
// with its own plan and split threshold), its spec sizes, its block copy, and the operations
// it runs on other paths' kernels giving those paths' bits.
#include <kernels/kernels.h>

#include "core/cpu.h"
#include "core/dispatch.h"
#include "fft/FftInternal.h"
#include "fft/KernelRecordLayout.h"
#include "fft_test_util.h"
#include "kernel_test_util.h"
#include "sse41/sse41_kernels.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

bool CanRunPath4()
{
    uint64_t mask = 0;
    kern::GetCpuFeatures(&mask);
    return (mask & kern::CpuFeatureSse41) != 0;
}

class Path4 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CanRunPath4())
            GTEST_SKIP() << "this processor has no SSE4.1";
        old_ = kern::SetCpuPathForTest(CpuPathSse41);
    }
    void TearDown() override { kern::SetCpuPathForTest(old_); }
    int32_t old_ = 0;
};

struct Spec {
    FftRealSpec* spec = nullptr;
    explicit Spec(int32_t order, int32_t flag) { EXPECT_EQ(FftRealCreateSpec(&spec, order, flag, 0), StatusOk); }
    ~Spec() { FftRealReleaseSpec(spec); }
};

std::vector<float> ForwardOnPath(int32_t path, int32_t order, int32_t flag, const std::vector<float>& x, bool inPlace)
{
    const int32_t old = kern::SetCpuPathForTest(path);
    std::vector<float> out((size_t{1} << order) + 2, -7.0f);
    {
        Spec s(order, flag);
        if (inPlace) {
            std::copy(x.begin(), x.end(), out.begin());
            EXPECT_EQ(FftRealForward(out.data(), out.data(), s.spec, nullptr), StatusOk);
        } else {
            EXPECT_EQ(FftRealForward(x.data(), out.data(), s.spec, nullptr), StatusOk);
        }
    }
    kern::SetCpuPathForTest(old);
    return out;
}

std::vector<float> InverseOnPath(int32_t path, int32_t order, int32_t flag, const std::vector<float>& bins)
{
    const int32_t old = kern::SetCpuPathForTest(path);
    std::vector<float> out(size_t{1} << order);
    {
        Spec s(order, flag);
        EXPECT_EQ(FftRealInverse(bins.data(), out.data(), s.spec, nullptr), StatusOk);
    }
    kern::SetCpuPathForTest(old);
    return out;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST_F(Path4, RealFftWithinTheBoundsOfFftwAndTheBaselineAtEveryBoundaryOrder)
{
    for (int32_t order : {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 17, 18, 19, 20, 21}) {
        SCOPED_TRACE(order);
        const int64_t n = int64_t{1} << order;
        const std::vector<float> x = ffttest::Noise(n, 40 + static_cast<uint32_t>(order));
        const std::vector<float> got = ForwardOnPath(CpuPathSse41, order, FftScaleNone, x, false);
        const std::vector<float> want = ffttest::FftwForward(x);
        const int64_t floats = order == 0 ? 2 : n + 2;
        const auto e = ffttest::Compare(got.data(), want.data(), floats);
        const double bound = 4e-7 * (1.0 + static_cast<double>(order) / 4.0);
        EXPECT_LE(e.rms, bound);
        EXPECT_LE(e.max, 4e-6 * (1.0 + static_cast<double>(order) / 2.0));
        EXPECT_EQ(got[1], 0.0f);
        if (order > 0) {
            EXPECT_EQ(got[n + 1], 0.0f);
        }
        const std::vector<float> base = ForwardOnPath(CpuPathSse2, order, FftScaleNone, x, false);
        EXPECT_LE(ffttest::Compare(got.data(), base.data(), floats).rms, bound);
        // Orders 0 to 6 run the baseline's kernels.
        if (order <= 6) {
            EXPECT_TRUE(SameBits(got, base));
        }
        // The inverse, scaled, gives the samples back.
        const std::vector<float> back = InverseOnPath(CpuPathSse41, order, FftScaleInverse, got);
        EXPECT_LE(ffttest::Compare(back.data(), x.data(), n).rms, 2 * bound);
        // In place and out of place give the same bits.
        EXPECT_TRUE(SameBits(ForwardOnPath(CpuPathSse41, order, FftScaleNone, x, true), got));
    }
}

TEST_F(Path4, PathTwosBitsWhereThePlansAgree)
{
    uint64_t mask = 0;
    kern::GetCpuFeatures(&mask);
    for (int32_t order : {7, 10, 16, 18, 19, 20, 21, 22}) {
        SCOPED_TRACE(order);
        const std::vector<float> x = ffttest::Noise(int64_t{1} << order, 90 + static_cast<uint32_t>(order));
        for (int32_t flag : {FftScaleNone, FftScaleForward, FftScaleSqrt}) {
            const std::vector<float> p4 = ForwardOnPath(CpuPathSse41, order, flag, x, false);
            const std::vector<float> p2 = ForwardOnPath(CpuPathSsse3, order, flag, x, false);
            // Path 2 splits with two-level twiddles from order 19 and cuts order 21 into 64
            // rows; path 4 from order 20, and 16 rows up to order 21.
            if (order == 19 || order == 21) {
                EXPECT_LE(ffttest::Compare(p4.data(), p2.data(), static_cast<int64_t>(p4.size())).rms, 1e-6);
            } else {
                EXPECT_TRUE(SameBits(p4, p2)) << flag;
            }
        }
    }
}

TEST_F(Path4, OrderOneDcAndAlternatingInputs)
{
    const std::vector<float> one = ForwardOnPath(CpuPathSse41, 1, FftScaleNone, {1.0f, 2.0f}, false);
    EXPECT_EQ(one, (std::vector<float>{3.0f, 0.0f, -1.0f, 0.0f}));
    EXPECT_EQ(InverseOnPath(CpuPathSse41, 1, FftScaleNone, one), (std::vector<float>{2.0f, 4.0f}));
    for (int32_t order : {5, 9, 19}) {
        const int64_t n = int64_t{1} << order;
        std::vector<float> dc(n, 0.25f), alt(n);
        for (int64_t i = 0; i < n; ++i)
            alt[i] = i % 2 ? -0.25f : 0.25f;
        const std::vector<float> d = ForwardOnPath(CpuPathSse41, order, FftScaleNone, dc, false);
        EXPECT_EQ(d[0], 0.25f * static_cast<float>(n));
        EXPECT_EQ(d[1], 0.0f);
        EXPECT_EQ(d[n + 1], 0.0f);
        const std::vector<float> a = ForwardOnPath(CpuPathSse41, order, FftScaleNone, alt, false);
        EXPECT_EQ(a[n], 0.25f * static_cast<float>(n));
    }
}

// Spec, init and work bytes by path 4's formulas.
int64_t F32(int64_t x) { return x & ~int64_t{31}; }
int64_t F64(int64_t x) { return x & ~int64_t{63}; }
void PlanSizes(int32_t m, bool top, int64_t* d, int64_t* work)
{
    const int32_t c = m <= 20 ? 4 : 8, t = m <= 20 ? 10 : 14, r = m - c;
    if (r <= 17) {
        *d = F32(8 * (int64_t{1} << r) + 39);
        *work = F32(8 * (int64_t{1} << r) + 31);
    } else {
        PlanSizes(r, false, d, work);
    }
    *d += 8 * (int64_t{1} << (m - 1));
    *work = std::max(*work, 8 * (int64_t{1} << t));
    if (!top)
        return;
    if (m < 19) {
        *d += F32((int64_t{1} << m) + 35);
    } else {
        *d += 4 * (int64_t{1} << (m - 12)) + 4128;
        *work = std::max<int64_t>(*work, 65536);
    }
}

TEST_F(Path4, SpecSizesFollowThePathsFormulas)
{
    for (int32_t n = 0; n <= 29; ++n) {
        SCOPED_TRACE(n);
        const int64_t big = int64_t{1} << n, half = big / 2;
        int64_t spec, init = 0, work = 0;
        if (n <= 4) {
            spec = 116;
        } else if (n <= 6) {
            spec = F64(4 * big + 62) + 128;
        } else {
            int64_t d;
            if (n <= 18) {
                d = F32(8 * half + 39) + F32(half + 35);
                work = F32(8 * half + 31);
            } else {
                PlanSizes(n - 1, true, &d, &work);
            }
            spec = (n >= 20 ? F64(big / 256 + 16446) : F64(4 * big + 62)) + d + 128;
            if (n > 10)
                init = F32(big + 35) + 32;
        }
        if (work > 0)
            work += 32;
        int32_t s = -1, i = -1, w = -1;
        ASSERT_EQ(kern::FftRealGetSpecSizesSse41(n, FftScaleForward, 0, &s, &i, &w), StatusOk);
        EXPECT_EQ(s, spec);
        EXPECT_EQ(i, init);
        EXPECT_EQ(w, work);
    }
    int32_t a, b, c;
    EXPECT_EQ(kern::FftRealGetSpecSizesSse41(30, 3, 0, &a, &b, &c), StatusFftFlagError);
    EXPECT_EQ(kern::FftRealGetSpecSizesSse41(30, 1, 0, &a, &b, &c), StatusFftOrderError);
    EXPECT_EQ(kern::FftRealGetSpecSizesSse41(-1, 1, 0, &a, &b, &c), StatusFftOrderError);
    EXPECT_EQ(kern::FftRealGetSpecSizesSse41(5, 1, 0, nullptr, &b, &c), StatusNullPointer);
}

TEST_F(Path4, SplitTableOfOrderFiveStartsWithTheSecondBin)
{
    Spec s(5, FftScaleNone);
    const float* t = kern::SpecView{s.spec}.splitForwardTable();
    EXPECT_EQ(t[0], 0.5f * static_cast<float>(std::cos(6.283185307179586 * 2 / 32)));
    EXPECT_EQ(t[1], static_cast<float>(
                        0.5 - 0.5 * static_cast<double>(static_cast<float>(std::sin(6.283185307179586 * 2 / 32)))));
    EXPECT_EQ(t[2], 0.5f * static_cast<float>(std::cos(6.283185307179586 / 32)));
}

TEST_F(Path4, BlockCopyEqualsMemcpyAtEveryOffsetAndKeepsItsGuards)
{
    std::vector<int64_t> counts;
    for (int64_t c = 1; c <= 130; ++c)
        counts.push_back(c);
    for (int64_t c : {4095, 4097, (1 << 20) - 1, 1 << 20, 12 << 20})
        counts.push_back(c);
    std::mt19937 rng(5);
    std::vector<unsigned char> src((12 << 20) + 64), dst((12 << 20) + 96);
    for (auto& b : src)
        b = static_cast<unsigned char>(rng());
    for (int64_t count : counts) {
        const int step = count > 4097 ? 5 : 1;
        for (int so = 0; so < 16; so += step)
            for (int d = 0; d < 16; d += step) {
                std::memset(dst.data(), 0xA5, count + 48);
                void* r = kern::BlockCopySse41(src.data() + so, dst.data() + 16 + d, static_cast<size_t>(count));
                ASSERT_EQ(r, dst.data() + 16 + d);
                ASSERT_EQ(std::memcmp(dst.data() + 16 + d, src.data() + so, count), 0) << count << " " << so << d;
                for (int g = 0; g < 16 + d; ++g)
                    ASSERT_EQ(dst[g], 0xA5);
                ASSERT_EQ(dst[16 + d + count], 0xA5);
            }
    }
    EXPECT_EQ(kern::CopyBytesSse41(nullptr, dst.data(), 4), StatusNullPointer);
    EXPECT_EQ(kern::CopyBytesSse41(src.data(), nullptr, 4), StatusNullPointer);
    EXPECT_EQ(kern::CopyBytesSse41(src.data(), dst.data(), 0), StatusSizeError);
}

// The direction of the aligned copy follows the low address bits: distances around 4 KiB
// give the same bytes.
TEST_F(Path4, BlockCopyDirectionCasesGiveTheSameBytes)
{
    std::vector<unsigned char> buf(1 << 17);
    unsigned char* base = buf.data() + 4096 - (reinterpret_cast<uintptr_t>(buf.data()) & 4095);
    for (int64_t dist : {0, 160, 161, -3936, -3937}) {
        std::mt19937 rng(static_cast<uint32_t>(dist + 9000));
        std::vector<unsigned char> src(20000);
        for (auto& b : src)
            b = static_cast<unsigned char>(rng());
        std::memcpy(base, src.data(), src.size());
        unsigned char* to = base + 24576 + dist;
        EXPECT_EQ(kern::BlockCopySse41(base, to, src.size()), to);
        EXPECT_EQ(std::memcmp(to, src.data(), src.size()), 0) << dist;
    }
}

// Operations path 4 runs on the baseline's or path 2's kernels give those paths' bits.
TEST_F(Path4, OperationsOnOtherPathsKernelsGiveTheirBits)
{
    const int32_t len = 1037;
    std::vector<float> x = ffttest::Noise(len + 3, 3), y = ffttest::Noise(len + 3, 4);
    for (auto& v : y)
        v = std::fabs(v) + 0.5f;
    auto run = [&](int32_t path, auto&& f) {
        std::vector<float> out(len + 3, 0.0f);
        const int32_t old = kern::SetCpuPathForTest(path);
        const int32_t status = f(out.data() + 1);
        kern::SetCpuPathForTest(old);
        out.push_back(static_cast<float>(status));
        return out;
    };
    struct Case {
        const char* name;
        int32_t other;
        std::function<int32_t(float*)> f;
    };
    const float* xs = x.data() + 1;
    const float* ys = y.data() + 1;
    const Case cases[] = {
        {"exp", CpuPathSse2, [&](float* o) { return VectorExp(xs, o, len); }},
        {"ln", CpuPathSse2, [&](float* o) { return VectorLn(ys, o, len); }},
        {"abs", CpuPathSsse3, [&](float* o) { return VectorAbs(xs, o, len); }},
        {"flip", CpuPathSsse3, [&](float* o) { return VectorFlip(xs, o, len); }},
        {"square", CpuPathSse2, [&](float* o) { return VectorSquare(xs, o, len); }},
        {"limit", CpuPathSsse3, [&](float* o) { return VectorLimitAbove(xs, o, len, 0.25f); }},
        {"magnitude", CpuPathSse2,
         [&](float* o) { return ComplexMagnitude(reinterpret_cast<const KernelComplex*>(xs), o, len / 2); }},
        {"phase", CpuPathSse2,
         [&](float* o) { return ComplexPhase(reinterpret_cast<const KernelComplex*>(xs), o, len / 2); }},
        {"hann", CpuPathSse2,
         [&](float* o) {
             std::copy(xs, xs + len, o);
             return WindowHannInPlace(o, len);
         }},
        {"scale", CpuPathSse2,
         [&](float* o) {
             std::copy(xs, xs + len, o);
             return VectorScaleInPlace(0.3f, o, len);
         }},
        {"divide", CpuPathSse2,
         [&](float* o) {
             std::copy(xs, xs + len, o);
             return VectorDivideInPlace(ys, o, len);
         }},
        {"sum fast", CpuPathSsse3, [&](float* o) { return VectorSum(xs, len, o, AlgHintFast); }},
        {"sum accurate", CpuPathSse2, [&](float* o) { return VectorSum(xs, len, o, AlgHintAccurate); }},
        {"norm", CpuPathSsse3, [&](float* o) { return VectorNormL2(xs, len, o); }},
        {"median", CpuPathSsse3, [&](float* o) { return FilterMedian(xs, o, len, 9); }},
        {"copy", CpuPathSse2, [&](float* o) { return VectorCopy(xs, o, len); }},
    };
    for (const Case& c : cases) {
        const std::vector<float> p4 = run(CpuPathSse41, c.f), other = run(c.other, c.f);
        EXPECT_TRUE(SameBits(p4, other)) << c.name;
    }
    // A failed check writes nothing and gives path 1's status.
    std::vector<float> guard(8, 9.0f);
    EXPECT_EQ(VectorCopy(nullptr, guard.data(), 4), StatusNullPointer);
    EXPECT_EQ(VectorCopy(xs, guard.data(), 0), StatusSizeError);
    EXPECT_EQ(VectorScaleInPlace(2.0f, guard.data(), -1), StatusSizeError);
    EXPECT_EQ(VectorSquare(xs, nullptr, 4), StatusNullPointer);
    EXPECT_EQ(guard, std::vector<float>(8, 9.0f));
}

// The square root: estimate blocks within 2 ULP of the exact root, exact wherever a block
// falls back and in head and tail; statuses and the caller's control word.
TEST_F(Path4, SquareRootBlocksSpecialsAndTheControlWord)
{
    alignas(16) float src[64 + 8], dst[64 + 8];
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> u(0.001f, 1000.0f);
    for (int off : {0, 1, 2, 3}) {
        for (float& v : src)
            v = u(rng);
        const int count = 61;
        float* d = dst + off;
        // One zero in the second block (after the head of 4 - off elements).
        const int head = (4 - off) % 4;
        src[off + head + 16 + 5] = 0.0f;
        ASSERT_EQ(VectorSqrt(src + off, d, count), StatusOk);
        for (int i = 0; i < count; ++i) {
            const float want = std::sqrt(src[off + i]);
            const bool estimated = i >= head && i < head + 16 * ((count - head) / 16) && (i - head) / 16 != 1;
            if (estimated) {
                EXPECT_LE(ktest::UlpDistance(d[i], want), 2) << off << " " << i;
            } else {
                EXPECT_EQ(d[i], want) << off << " " << i;
            }
        }
    }
    // Specials: -0 stays -0 without a warning; a negative anywhere warns; a negative NaN
    // only as the last single element.
    const float nnan = ktest::FromBits(0xFFC00001u);
    struct Case {
        int at, count;
        float value;
        int32_t status;
    };
    for (const Case& c :
         {Case{3, 33, -0.0f, StatusOk}, Case{20, 33, -1.0f, StatusSqrtNegative},
          Case{31, 33, -1.0f, StatusSqrtNegative}, Case{32, 33, nnan, StatusSqrtNegative}, Case{20, 33, nnan, StatusOk},
          Case{0, 1, -0.0f, StatusOk}, Case{0, 1, nnan, StatusSqrtNegative}, Case{20, 33, INFINITY, StatusOk}}) {
        for (int i = 0; i < 40; ++i)
            src[i] = 4.0f;
        src[c.at] = c.value;
        EXPECT_EQ(VectorSqrt(src, dst, c.count), c.status) << c.at << " " << c.value;
        // A negative gives NaN; -0, +infinity and a NaN come back as they are.
        if (c.value < 0.0f) {
            EXPECT_TRUE(std::isnan(dst[c.at])) << c.at;
        } else {
            EXPECT_EQ(ktest::Bits(dst[c.at]), ktest::Bits(c.value)) << c.at;
        }
        if (c.count > 1) {
            EXPECT_EQ(dst[c.at == 0 ? 1 : 0], 2.0f);
        }
    }
    // The caller's flags stay, the call adds none of invalid or divide-by-zero, and an
    // unmasked invalid exception does not trap.
    const unsigned int old = _mm_getcsr();
    for (unsigned int word : {0x1F80u | 0x01u | 0x10u, (0x1F80u & ~0x0080u) | 0x02u}) {
        _mm_setcsr(word);
        for (int i = 0; i < 40; ++i)
            src[i] = i % 5 == 0 ? -1.0f : (i % 7 == 0 ? 0.0f : 2.0f);
        const int32_t status = VectorSqrtInPlace(src, 40);
        const unsigned int after = _mm_getcsr();
        _mm_setcsr(old);
        EXPECT_EQ(status, StatusSqrtNegative);
        EXPECT_EQ(after & ~0x20u, word & ~0x20u) << std::hex << word << " " << after;
    }
}

// Form 1 of the direct kernel against a scalar model of its fixed order: source peel to
// 16 bytes, blocks of four outputs in chunks of 68 positions reduced as
// (l0 + l2) + (l1 + l3), the last (n mod 4) + 4 outputs (or all, below 8) by the plain sum.
TEST_F(Path4, DirectFormOverShiftedRowsFollowsItsFixedOrder)
{
    for (int32_t a : {32, 65, 66, 200}) {
        const int32_t m = (a + 6) & ~3;
        const std::vector<float> h = ffttest::Noise(a, 11u + static_cast<uint32_t>(a));
        std::vector<float> storage(4 * static_cast<size_t>(m) + 8, 0.0f);
        float* rows = storage.data() + ((16 - (reinterpret_cast<uintptr_t>(storage.data()) & 15)) & 15) / 4;
        for (int32_t c = 0; c < 4; ++c)
            for (int32_t j = 0; j < a; ++j)
                rows[static_cast<size_t>(c * m + c + j)] = h[static_cast<size_t>(a - 1 - j)];
        for (int32_t n : {7, 8, 11, 12, 100, 1000}) {
            const std::vector<float> xs = ffttest::Noise(n + a + 8, 5u + static_cast<uint32_t>(n));
            for (int32_t off = 0; off < 4; ++off) {
                SCOPED_TRACE(testing::Message() << "taps " << a << " outputs " << n << " offset " << off);
                std::vector<float> buf(static_cast<size_t>(n + a + 16));
                float* x = buf.data() + ((16 - (reinterpret_cast<uintptr_t>(buf.data()) & 15)) & 15) / 4 + off;
                std::copy(xs.begin(), xs.begin() + (n + a - 1), x);
                std::vector<float> y(static_cast<size_t>(n)), want(static_cast<size_t>(n));
                kern::FirDirectSse41(rows, x, y.data(), n, a, 1);
                auto plain = [&](int32_t i) {
                    float acc = 0.0f;
                    for (int32_t j = 0; j < a; ++j)
                        acc = acc + rows[static_cast<size_t>(j)] * x[i + j];
                    return acc;
                };
                int32_t i = 0;
                while (i < n && ((reinterpret_cast<uintptr_t>(x + i) & 15) != 0 || n - i < 8)) {
                    want[static_cast<size_t>(i)] = plain(i);
                    ++i;
                }
                const int32_t left = n - i, blocks = left - (left % 4 + 4);
                for (int32_t b = i; b < i + blocks; b += 4)
                    for (int32_t c = 0; c < 4; ++c) {
                        float out = 0.0f;
                        for (int32_t p0 = 0; p0 < m; p0 += 68) {
                            float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                            for (int32_t p = p0; p < std::min(p0 + 68, m); p += 4)
                                for (int32_t k = 0; k < 4; ++k)
                                    lane[k] = lane[k] + rows[static_cast<size_t>(c * m + p + k)] * x[b + p + k];
                            const float v = (lane[0] + lane[2]) + (lane[1] + lane[3]);
                            out = p0 == 0 ? v : out + v;
                        }
                        want[static_cast<size_t>(b + c)] = out;
                    }
                for (int32_t k = i + (left >= 8 ? blocks : left); k < n; ++k)
                    want[static_cast<size_t>(k)] = plain(k);
                EXPECT_TRUE(SameBits(y, want));
            }
        }
    }
}

// Path 4's states: their records say path 4, the FFT form starts at 64 taps on blocks of
// 512, and the state is released by the baseline's function.
TEST_F(Path4, FirStatesAndTheFftForm)
{
    for (int32_t a : {31, 32, 63, 64, 128}) {
        const std::vector<float> h = ffttest::Noise(a, 3u + static_cast<uint32_t>(a));
        FirState* s = nullptr;
        ASSERT_EQ(FirCreate(&s, h.data(), a, nullptr), StatusOk);
        const kern::FirRecord* r = reinterpret_cast<const kern::FirRecord*>(s);
        EXPECT_EQ(r->path, CpuPathSse41);
        EXPECT_EQ(r->fftLength, a == 64 ? 256 : a == 128 ? 512 : -1) << a;
        for (int32_t n : {511, 512}) {
            const std::vector<float> x = ffttest::Noise(n, 9);
            std::vector<float> y(static_cast<size_t>(n)), base(static_cast<size_t>(n));
            ASSERT_EQ(FirFilter(x.data(), y.data(), n, s), StatusOk);
            const int32_t old = kern::SetCpuPathForTest(CpuPathSse2);
            FirState* b = nullptr;
            ASSERT_EQ(FirCreate(&b, h.data(), a, nullptr), StatusOk);
            ASSERT_EQ(FirFilter(x.data(), base.data(), n, b), StatusOk);
            FirRelease(b);
            kern::SetCpuPathForTest(old);
            ASSERT_EQ(FirSetDelayLine(s, nullptr), StatusOk);
            EXPECT_LE(ffttest::Compare(y.data(), base.data(), n).rms, 1e-6) << a << " " << n;
        }
        EXPECT_EQ(FirRelease(s), StatusOk);
    }
    FirState* s = reinterpret_cast<FirState*>(1);
    EXPECT_EQ(FirCreate(&s, nullptr, 4, nullptr), StatusNullPointer);
    EXPECT_EQ(FirCreate(&s, ffttest::Noise(4, 1).data(), 0, nullptr), StatusFirLengthError);
}

} // namespace
