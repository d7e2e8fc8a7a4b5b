// Path 5's element-wise kernels give the baseline's bits (one IEEE operation per element)
// at every length around the vector widths, in place and at odd offsets, and check their
// arguments in the baseline's order.
#include <kernels/kernels.h>

#include "avx/avx_api.h"
#include "avx/avx_kernels.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "core/dispatch.h"
#include "estimate_model.h"
#include "kernel_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using ktest::HaveAvx;

// Random values in [-4, 4) with a NaN, a negative zero and a subnormal at fixed places once there
// is room. The places count from the start of the vector, so a caller that skips off elements may
// skip some of them. Results are compared by bytes because NaN never equals itself.
std::vector<float> Values(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-4.0f, 4.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(gen);
    if (n > 3) {
        v[1] = std::nanf("");
        v[2] = -0.0f;
        v[3] = 1e-41f; // subnormal
    }
    return v;
}

// Runs f on path p and returns the bits it wrote.
template <typename F> std::vector<float> On(int32_t path, F f)
{
    // The path stays set after the return, so code that runs kernels directly afterwards must set
    // its own.
    kern::SetCpuPathForTest(path);
    return f();
}

TEST(AvxVector, ElementWiseKernelsGiveTheBaselineBits)
{
    if (!HaveAvx())
        GTEST_SKIP() << "no AVX on this processor";
    for (size_t n : {1, 2, 3, 7, 8, 9, 15, 16, 17, 4095, 4096, 4097}) {
        for (size_t off : {0, 1, 3}) {
            const std::vector<float> a = Values(n + off, 1), b = Values(n + off, 2);
            // Wraps a two-operand kernel as a call without arguments that can be run once per
            // path. The inner lambda takes op by value, since the outer parameter is gone by the
            // time it runs; the vectors may be held by reference because they outlive it.
            auto binary = [&](auto op) {
                return [&, op] {
                    // The kernel writes over its second operand, so each run needs its own copy of
                    // b or the second path would start from the first one's results.
                    std::vector<float> t(b);
                    EXPECT_EQ(op(a.data() + off, t.data() + off, static_cast<int32_t>(n)), StatusOk);
                    return t;
                };
            };
            auto unary = [&](auto op) {
                return [&, op] {
                    // The fill makes elements in front of off part of the comparison: a path that
                    // writes there leaves something other than 7.
                    std::vector<float> t(n + off, 7.0f);
                    EXPECT_EQ(op(a.data() + off, t.data() + off, static_cast<int32_t>(n)), StatusOk);
                    return t;
                };
            };
            // Runs the same call on both paths and compares the whole vectors. A failed ASSERT
            // leaves only this lambda, so the remaining kernels are still checked.
            auto same = [&](const char* name, auto run) {
                const std::vector<float> base = On(CpuPathSse2, run), avx = On(CpuPathAvx, run);
                ASSERT_EQ(std::memcmp(base.data(), avx.data(), 4 * base.size()), 0)
                    << name << " n " << n << " offset " << off;
            };
            same("add", binary(VectorAddInPlace));
            same("subtract", binary(VectorSubtractInPlace));
            same("multiply", binary(VectorMultiplyInPlace));
            same("square", unary(VectorSquare));
            same("abs", unary(VectorAbs));
            same("flip", unary(VectorFlip));
            // Zero and one are factors a kernel might treat specially. 0 * NaN is NaN and 0 * -3
            // is -0, so filling with zeros instead of multiplying would show unless both paths did
            // it.
            for (float factor : {0.5f, -3.0f, 1.0f, 0.0f, -0.0f, std::nanf("")}) {
                same("scale", [&] {
                    std::vector<float> t(a);
                    EXPECT_EQ(VectorScaleInPlace(factor, t.data() + off, static_cast<int32_t>(n)), StatusOk);
                    return t;
                });
            }
            same("flip in place", [&] {
                std::vector<float> t(a);
                EXPECT_EQ(VectorFlipInPlace(t.data() + off, static_cast<int32_t>(n)), StatusOk);
                return t;
            });
            // In place: the source is the target.
            same("multiply in place", [&] {
                std::vector<float> t(a);
                EXPECT_EQ(VectorMultiplyInPlace(t.data() + off, t.data() + off, static_cast<int32_t>(n)), StatusOk);
                return t;
            });
            // The floats are read as (re, im) pairs, which needs an even count. From n = 8 on, the
            // first pairs are (a[0], NaN) and (-0, 1e-41), so the special values reach these
            // kernels too.
            if (n % 2 == 0 && off == 0) {
                const auto* c = reinterpret_cast<const KernelComplex*>(a.data());
                same("magnitude", [&] {
                    std::vector<float> t(n / 2);
                    EXPECT_EQ(ComplexMagnitude(c, t.data(), static_cast<int32_t>(n / 2)), StatusOk);
                    return t;
                });
                same("phase", [&] {
                    std::vector<float> t(n / 2);
                    EXPECT_EQ(ComplexPhase(c, t.data(), static_cast<int32_t>(n / 2)), StatusOk);
                    return t;
                });
            }
        }
    }
}

TEST(AvxVector, BadArgumentsAreRefusedAndNothingIsWritten)
{
    if (!HaveAvx())
        GTEST_SKIP() << "no AVX on this processor";
    kern::SetCpuPathForTest(CpuPathAvx);
    float x[4] = {1, 2, 3, 4}, y[4] = {5, 6, 7, 8};
    // Both arguments are wrong here: the null pointer must be reported ahead of the zero length.
    // The scale call with a null target checks the same order.
    EXPECT_EQ(VectorAddInPlace(nullptr, y, 0), StatusNullPointer);
    EXPECT_EQ(VectorSubtractInPlace(x, y, 0), StatusSizeError);
    EXPECT_EQ(VectorMultiplyInPlace(x, nullptr, 4), StatusNullPointer);
    EXPECT_EQ(VectorScaleInPlace(2.0f, nullptr, 0), StatusNullPointer);
    EXPECT_EQ(VectorScaleInPlace(2.0f, y, -1), StatusSizeError);
    EXPECT_EQ(VectorSquare(x, y, 0), StatusSizeError);
    EXPECT_EQ(VectorAbs(nullptr, y, 4), StatusNullPointer);
    EXPECT_EQ(VectorFlip(x, nullptr, 4), StatusNullPointer);
    EXPECT_EQ(VectorFlipInPlace(y, 0), StatusSizeError);
    // y was the target of several refused calls and must still hold its first values.
    EXPECT_EQ(std::vector<float>(y, y + 4), (std::vector<float>{5, 6, 7, 8}));
    // Confirms that path 5 has its own entry, so the comparisons above do not just run the
    // baseline twice for this kernel.
    EXPECT_EQ(kern::VectorSquareTable[CpuPathAvx], &kern::VectorSquareAvx);
}

TEST(AvxVector, DivisionQuotientsAndZeroDivisors)
{
    if (!HaveAvx())
        GTEST_SKIP() << "no AVX on this processor";
    kern::SetCpuPathForTest(CpuPathAvx);
    // Every lane divides by the refined estimate: the model's bits on this processor, within
    // 2 ULP of the exact quotient.
    using ktest::Form;
    using ktest::QuotientRefined;
    float x[3] = {1, 2, 3};
    // The divisor is the first argument and the dividends are overwritten: 1/2, 2/4 and 3/8, all
    // exact in float.
    const float d[3] = {2, 4, 8};
    ASSERT_EQ(VectorDivideInPlace(d, x, 3), StatusOk);
    const float exact[3] = {0.5f, 0.5f, 0.375f};
    for (int i = 0; i < 3; ++i) {
        // Two separate demands: the very bits the model predicts for this processor, and closeness
        // to the true quotient. The first alone would accept a model and kernel that are wrong
        // together.
        EXPECT_EQ(ktest::Bits(x[i]), ktest::Bits(QuotientRefined(static_cast<float>(i + 1), d[i], Form::Wide))) << i;
        EXPECT_LE(ktest::UlpDistance(x[i], exact[i]), 2) << i;
    }
    // Zero divisors: infinity with the dividend's sign, 0x7FBFFFFF for 0/0 and NaN/0; the
    // other elements still get their quotients; status 6.
    float n[7] = {1, -1, -1, 1, 0, std::nanf(""), 6};
    const float z[7] = {0, 0, -0.0f, -0.0f, 0, 0, 3};
    // The status is a warning, not a refusal: every element has been written when it comes back.
    ASSERT_EQ(VectorDivideInPlace(z, n, 7), StatusDivideByZero);
    EXPECT_EQ(ktest::Bits(n[0]), 0x7F800000u);
    EXPECT_EQ(ktest::Bits(n[1]), 0xFF800000u);
    // The sign of the zero is ignored: -1 / -0 is -infinity and 1 / -0 is +infinity, where IEEE
    // division would give the opposite signs. A plain divide cannot replace this handling.
    EXPECT_EQ(ktest::Bits(n[2]), 0xFF800000u);
    EXPECT_EQ(ktest::Bits(n[3]), 0x7F800000u);
    // Compared by bits, since NaN equals nothing, itself included, and the exact pattern is part
    // of the result.
    EXPECT_EQ(ktest::Bits(n[4]), 0x7FBFFFFFu);
    EXPECT_EQ(ktest::Bits(n[5]), 0x7FBFFFFFu);
    EXPECT_EQ(ktest::Bits(n[6]), ktest::Bits(QuotientRefined(6.0f, 3.0f, Form::Wide)));
    EXPECT_LE(ktest::UlpDistance(n[6], 2.0f), 2);
    // Divisors the estimate cannot serve are divided exactly; a NaN divisor gives NaN and no
    // warning.
    const float special[6] = {1e-40f, -3e-39f, 0x1p127f, -0x1p126f, INFINITY, std::nanf("")};
    float num[6] = {1e-6f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
    float want[6];
    // Worked out first because the division overwrites num. The second quotient, 2 / -3e-39, is
    // beyond the float range and becomes -infinity, yet the status stays OK because no divisor is
    // zero.
    for (int i = 0; i < 6; ++i)
        want[i] = num[i] / special[i];
    ASSERT_EQ(VectorDivideInPlace(special, num, 6), StatusOk);
    // The NaN quotient is left out of the bit comparison and only has to be some NaN.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ktest::Bits(num[i]), ktest::Bits(want[i])) << i;
    EXPECT_TRUE(std::isnan(num[5]));
    // Random quotients: the model's bits and within 2 ULP, at every length and offset.
    for (int32_t len = 1; len <= 40; ++len)
        for (size_t off : {0, 1, 3}) {
            // The four extra elements make sure that the vectors are long enough to receive the
            // special values.
            const std::vector<float> a = Values(len + off + 4, 3u + len), b = Values(len + off + 4, 4u + len);
            std::vector<float> q(b);
            std::vector<float> dv(a);
            // The negated test also catches NaN. Together with tiny and zero values it is replaced
            // by 1.5, so no divisor can raise the warning, while the dividends in b keep their
            // special values.
            for (auto& v : dv)
                if (!(std::fabs(v) > 1e-3f))
                    v = 1.5f;
            // Must come before the division, which overwrites q; b keeps the dividends for the
            // exact quotient below.
            const auto want = ktest::DivideModel(dv.data() + off, b.data() + off, static_cast<size_t>(len),
                                                 q.data() + off, CpuPathAvx);
            ASSERT_EQ(VectorDivideInPlace(dv.data() + off, q.data() + off, len), StatusOk);
            for (int32_t i = 0; i < len; ++i) {
                ASSERT_TRUE(ktest::SameAsModel(q[off + i], want[static_cast<size_t>(i)]))
                    << "len " << len << " i " << i;
                const float e = b[off + i] / dv[off + i];
                // A NaN dividend has no ULP distance, so there the result only has to be NaN as
                // well.
                ASSERT_TRUE(std::isnan(e) ? std::isnan(q[off + i]) : ktest::UlpDistance(q[off + i], e) <= 2)
                    << "len " << len << " i " << i;
            }
        }
    EXPECT_EQ(VectorDivideInPlace(nullptr, x, 3), StatusNullPointer);
    EXPECT_EQ(VectorDivideInPlace(d, x, 0), StatusSizeError);
}

TEST(AvxVector, LimitKeepsTheLevelAsFirstOperand)
{
    if (!HaveAvx())
        GTEST_SKIP() << "no AVX on this processor";
    kern::SetCpuPathForTest(CpuPathAvx);
    float v[4] = {0.5f, 1.0f, 2.0f, -3.0f};
    ASSERT_EQ(VectorLimitAboveInPlace(v, 4, 1.0f), StatusOk);
    EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{0.5f, 1.0f, 1.0f, -3.0f}));
    // With a level of 0 the elements that do not compare greater keep their own bits: NaN stays
    // NaN and -0 stays -0, while 5 becomes +0. The x86 minimum returns its second operand for a
    // NaN or for two zeros, so swapping the operands would lose both.
    float w[3] = {std::nanf(""), -0.0f, 5.0f};
    ASSERT_EQ(VectorLimitAboveInPlace(w, 3, 0.0f), StatusOk);
    EXPECT_TRUE(std::isnan(w[0]));
    EXPECT_EQ(ktest::Bits(w[1]), 0x80000000u);
    EXPECT_EQ(ktest::Bits(w[2]), 0u);
    for (size_t n : {15, 16, 17, 22, 23, 100}) {
        for (size_t off : {0, 1, 2}) {
            std::vector<float> x = Values(n + off, 8), want(x);
            // The same rule in scalar form: an element is replaced only when the level is strictly
            // less than it, which is false for NaN.
            for (auto& e : want)
                e = 1.0f < e ? 1.0f : e;
            ASSERT_EQ(VectorLimitAboveInPlace(x.data() + off, static_cast<int32_t>(n), 1.0f), StatusOk);
            ASSERT_EQ(std::memcmp(x.data() + off, want.data() + off, 4 * n), 0) << n << " " << off;
            // A NaN level compares false with everything, so nothing may change.
            std::vector<float> y = Values(n, 9), same(y);
            ASSERT_EQ(VectorLimitAboveInPlace(y.data(), static_cast<int32_t>(n), std::nanf("")), StatusOk);
            ASSERT_EQ(std::memcmp(y.data(), same.data(), 4 * n), 0);
        }
    }
    EXPECT_EQ(VectorLimitAboveInPlace(nullptr, 0, 1.0f), StatusNullPointer);
    EXPECT_EQ(VectorLimitAboveInPlace(v, 0, 1.0f), StatusSizeError);
    // Calls the path 5 kernel directly, because the public function has no relation argument to
    // get wrong.
    EXPECT_EQ(kern::LimitAboveInPlaceAvx(v, 4, 1.0f, 3), StatusBadRelation);
}

TEST(AvxVector, SumsMeetInDoublePrecision)
{
    if (!HaveAvx())
        GTEST_SKIP() << "no AVX on this processor";
    kern::SetCpuPathForTest(CpuPathAvx);
    // Floats near 1e8 are 8 apart, so adding a 3 in float is rounded away. The exact sum is
    // 100000006, whose nearest float is 100000008; reaching it means that the 3s were not each
    // added to 1e8 in single precision.
    alignas(32) float a[16] = {1e8f, 0, 3, 0, 3, 0, 0, 0};
    float s = 0;
    ASSERT_EQ(VectorSum(a, 8, &s, AlgHintFast), StatusOk);
    EXPECT_EQ(s, 100000008.0f);
    ASSERT_EQ(VectorSum(a, 8, &s, AlgHintAccurate), StatusOk);
    EXPECT_EQ(s, 100000008.0f);
    alignas(32) float b[16] = {0, 3, 1e8f, 3, 0, 0, 0, 0};
    // The sum starts 4 bytes past a 32-byte boundary and covers 3, 1e8, 3 and zeros. The fast hint
    // loses both 3s, each under half the spacing of 8, while the accurate hint still gets
    // 100000008 from the same elements.
    ASSERT_EQ(VectorSum(b + 1, 7, &s, AlgHintFast), StatusOk);
    EXPECT_EQ(s, 100000000.0f);
    ASSERT_EQ(VectorSum(b + 1, 7, &s, AlgHintAccurate), StatusOk);
    EXPECT_EQ(s, 100000008.0f);
    // A single float accumulator would stop at 2^24 = 16777216, where adding 1 rounds back to the
    // same value. Getting 2^25 shows that the sum is spread over lanes or held in double.
    std::vector<float> ones(size_t{1} << 25, 1.0f);
    for (int32_t hint : {int32_t{AlgHintFast}, 0}) {
        ASSERT_EQ(VectorSum(ones.data(), 1 << 25, &s, hint), StatusOk);
        EXPECT_EQ(s, 33554432.0f);
    }
    // An infinite element has to come through as infinity, not turn into NaN on the way.
    ones[5] = INFINITY;
    ASSERT_EQ(VectorSum(ones.data(), 1000, &s, AlgHintFast), StatusOk);
    EXPECT_EQ(s, INFINITY);
    EXPECT_EQ(VectorSum(nullptr, 3, &s, 0), StatusNullPointer);
    EXPECT_EQ(VectorSum(a, 0, &s, 0), StatusSizeError);
    EXPECT_EQ(VectorSum(a, 3, nullptr, 0), StatusNullPointer);
}

TEST(AvxVector, ElementaryFunctionsArePathTwosBits)
{
    if (!HaveAvx())
        GTEST_SKIP() << "no AVX on this processor";
    for (size_t n : {1, 7, 8, 9, 255, 256, 257, 4097}) {
        for (size_t off : {0, 1}) {
            std::vector<float> a = Values(n + off, 5);
            // Every third element is made non-negative and the others keep their signs, so the
            // square root and the logarithm meet both valid and negative arguments in one call.
            for (size_t i = 0; i < a.size(); i += 3)
                a[i] = std::fabs(a[i]);
            auto run = [&](auto op) {
                return [&, op] {
                    std::vector<float> t(n + off, 7.0f);
                    // The status is not asserted, since it depends on the data; appended to the
                    // outputs below, it has to agree between the paths like any element.
                    const int32_t status = op(a.data() + off, t.data() + off, static_cast<int32_t>(n));
                    t.push_back(static_cast<float>(status));
                    return t;
                };
            };
            auto same = [&](const char* name, auto f) {
                // Path 2 is the reference here, not the baseline path used for the element-wise
                // kernels.
                const std::vector<float> two = On(CpuPathSsse3, f), five = On(CpuPathAvx, f);
                ASSERT_EQ(std::memcmp(two.data(), five.data(), 4 * two.size()), 0) << name << " n " << n;
            };
            same("sqrt", run(VectorSqrt));
            same("exp", run(VectorExp));
            same("ln", run(VectorLn));
            same("norm", [&] {
                std::vector<float> t(1);
                EXPECT_EQ(VectorNormL2(a.data() + off, static_cast<int32_t>(n), t.data()), StatusOk);
                return t;
            });
            same("sqrt in place", [&] {
                std::vector<float> t(a);
                t.push_back(static_cast<float>(VectorSqrtInPlace(t.data() + off, static_cast<int32_t>(n))));
                return t;
            });
        }
    }
}

TEST(AvxVector, MemoryKernelsEqualMemcpyAndMemset)
{
    if (!HaveAvx())
        GTEST_SKIP() << "no AVX on this processor";
    kern::SetCpuPathForTest(CpuPathAvx);
    std::mt19937 rng(4);
    // Room for the longest copy, 262145 floats or 1048580 bytes, which is 4 bytes more than 1 MiB;
    // the target gets 64 more for the offset and the bytes behind.
    const size_t most = 262145 * 4 + 64;
    std::vector<unsigned char> src(most), dst(most + 64), want(most + 64);
    for (auto& b : src)
        b = static_cast<unsigned char>(rng());
    for (size_t floats : {1, 7, 63, 64, 65, 255, 8191, 8192, 262143, 262144, 262145}) {
        for (size_t off : {0, 4, 8, 12}) {
            std::fill(dst.begin(), dst.end(), 0xEE);
            // The expected buffer is the whole target, 0xEE margins included, so a stray write
            // before or after the range fails the comparison.
            want = dst;
            std::memcpy(want.data() + off, src.data(), 4 * floats);
            ASSERT_EQ(VectorCopy(reinterpret_cast<const float*>(src.data()), reinterpret_cast<float*>(dst.data() + off),
                                 static_cast<int32_t>(floats)),
                      StatusOk);
            ASSERT_TRUE(dst == want) << "copy " << floats << " offset " << off;
            // The target still holds the copied bytes, so the clear and the fill after it are
            // checked against old contents that differ from theirs.
            std::memset(want.data() + off, 0, 4 * floats);
            ASSERT_EQ(VectorZero(reinterpret_cast<float*>(dst.data() + off), static_cast<int32_t>(floats)), StatusOk);
            ASSERT_TRUE(dst == want) << "zero " << floats << " offset " << off;
            // A NaN with its quiet bit clear. Arithmetic on it would set that bit, so the pattern
            // survives only if the value is moved and not computed with.
            const float nan = ktest::FromBits(0x7FA12345u);
            for (size_t i = 0; i < floats; ++i)
                std::memcpy(want.data() + off + 4 * i, &nan, 4);
            ASSERT_EQ(VectorSet(nan, reinterpret_cast<float*>(dst.data() + off), static_cast<int32_t>(floats)),
                      StatusOk);
            ASSERT_TRUE(dst == want) << "set " << floats << " offset " << off;
        }
    }
    // Bytes at odd addresses, around the block sizes of the clear.
    for (size_t bytes : {1, 31, 255, 256, 257, 32767, 32768, 32769, 1048576, 1048577}) {
        for (size_t off : {1, 2, 33}) {
            // Both buffers start alike, with 128 spare bytes for the offset and a margin behind
            // the range.
            std::vector<unsigned char> a(bytes + 128, 0x11), b(bytes + 128, 0x11);
            std::memcpy(b.data() + off, src.data(), std::min(bytes, src.size()));
            ASSERT_EQ(kern::CopyBytesAvx(src.data(), a.data() + off, static_cast<int64_t>(std::min(bytes, src.size()))),
                      StatusOk);
            ASSERT_TRUE(a == b) << "bytes " << bytes << " offset " << off;
            std::memset(b.data() + off, 0, bytes);
            // Returns nothing to check, unlike the copy; the full comparison shows that exactly
            // the requested bytes were cleared.
            kern::BlockZeroAvx(a.data() + off, bytes);
            ASSERT_TRUE(a == b) << "zero bytes " << bytes << " offset " << off;
        }
    }
    // The fill at 2 mod 4 goes element by element with the exact pattern.
    std::vector<unsigned char> odd(4 * 100 + 8, 0);
    ASSERT_EQ(VectorSet(ktest::FromBits(0xFFC00001u), reinterpret_cast<float*>(odd.data() + 2), 100), StatusOk);
    for (int i = 0; i < 100; ++i) {
        uint32_t v;
        // The elements straddle float boundaries, so they are read back through memcpy and not
        // through a float pointer.
        std::memcpy(&v, odd.data() + 2 + 4 * i, 4);
        ASSERT_EQ(v, 0xFFC00001u);
    }
    // Null and zero length together: the pointer is reported first.
    EXPECT_EQ(kern::CopyBytesAvx(nullptr, odd.data(), 0), StatusNullPointer);
    EXPECT_EQ(kern::CopyBytesAvx(odd.data(), odd.data() + 4, 0), StatusSizeError);
    EXPECT_EQ(VectorCopy(nullptr, reinterpret_cast<float*>(odd.data()), 1), StatusNullPointer);
    EXPECT_EQ(VectorZero(reinterpret_cast<float*>(odd.data()), 0), StatusSizeError);
}

TEST(AvxVector, WindowsRandomDftBinAndMedianArePathTwosBits)
{
    if (!HaveAvx())
        GTEST_SKIP() << "no AVX on this processor";
    // Starts at 3 because the window functions refuse shorter input, as the size 2 check further
    // down shows.
    for (int32_t n : {3, 4, 7, 64, 1001}) {
        const std::vector<float> a = Values(static_cast<size_t>(n), 6);
        auto same = [&](const char* name, auto f) {
            const std::vector<float> two = On(CpuPathSsse3, f), five = On(CpuPathAvx, f);
            ASSERT_EQ(two.size(), five.size());
            ASSERT_EQ(std::memcmp(two.data(), five.data(), 4 * two.size()), 0) << name << " n " << n;
        };
        same("hamming", [&] {
            std::vector<float> t(a);
            // Appending the status makes a path that refuses or warns differently fail even when
            // the samples agree.
            t.push_back(static_cast<float>(WindowHammingInPlace(t.data(), n)));
            return t;
        });
        same("hann", [&] {
            std::vector<float> t(a);
            t.push_back(static_cast<float>(WindowHannInPlace(t.data(), n)));
            return t;
        });
        same("blackman", [&] {
            std::vector<float> t(a);
            t.push_back(static_cast<float>(WindowBlackmanInPlace(t.data(), n, 0.16f)));
            return t;
        });
        same("uniform", [&] {
            std::vector<float> t(static_cast<size_t>(n));
            // Set inside the lambda so both paths start from the same seed. The kernel updates it,
            // and the final value joins the comparison, since later fills would continue from
            // there.
            int32_t seed = 12345;
            t.push_back(static_cast<float>(RandomUniformFill(t.data(), n, -2.0f, 3.0f, &seed)));
            t.push_back(static_cast<float>(seed));
            return t;
        });
        same("goertzel", [&] {
            KernelComplex bin{};
            const int32_t status = GoertzelBin(a.data(), n, &bin, 0.1f);
            return std::vector<float>{bin.re, bin.im, static_cast<float>(status)};
        });
        // Includes an even mask and masks longer than the shorter inputs, such as 31 on 3 samples.
        // Whatever the kernel does with them, outputs and status must agree between the paths.
        for (int32_t mask : {1, 3, 4, 5, 9, 11, 31}) {
            same("median", [&] {
                std::vector<float> t(static_cast<size_t>(n));
                t.push_back(static_cast<float>(FilterMedian(a.data(), t.data(), n, mask)));
                return t;
            });
        }
    }
    kern::SetCpuPathForTest(CpuPathAvx);
    float v[2] = {1, 2};
    KernelComplex bin;
    EXPECT_EQ(WindowHannInPlace(v, 2), StatusSizeError);
    EXPECT_EQ(GoertzelBin(v, 2, &bin, 1.0f), StatusRelFreqError);
    // A NaN frequency passes where 1.0 is refused: every ordered comparison with NaN is false, so
    // the range check must reject what is outside and not demand what is inside.
    EXPECT_EQ(GoertzelBin(v, 2, &bin, std::nanf("")), StatusOk);
    EXPECT_EQ(FilterMedian(nullptr, v, 2, 3), StatusNullPointer);
    EXPECT_EQ(FilterMedian(v, v, 2, 0), StatusSizeError);
}

// Path 5 asks GetLargestCacheSize: ranges above the copy (1 MiB) or clear (2 MiB) threshold
// stream when they exceed the largest cache, and never when no cache size is found.
TEST(AvxVector, LargeRangesStreamOnlyPastTheLargestCache)
{
    if (!HaveAvx())
        GTEST_SKIP() << "no AVX on this processor";
    kern::SetCpuPathForTest(CpuPathAvx);
    // Lives on the stack and is reached by pointer through the provider, so the provider has to be
    // removed before this test returns; the last line does that.
    ktest::LeafTwoCpu cpu{0x49}; // 4 MiB
    kern::CpuidProvider p{ktest::LeafTwoCpu::Has, ktest::LeafTwoCpu::Cpuid, ktest::LeafTwoCpu::Xgetbv, &cpu};
    kern::SetCpuidProviderForTest(&p);
    // Reports whether f raised the count of streaming runs. Only the difference matters, so runs
    // from earlier calls do no harm.
    auto streams = [](auto f) {
        const uint64_t before = kern::StreamingRunsForTest();
        f();
        return kern::StreamingRunsForTest() != before;
    };
    const int32_t big = 8 << 20; // 32 MiB of floats
    // The 16 spare elements leave room for the offsets and for untouched neighbours on both sides.
    std::vector<float> src(static_cast<size_t>(big) + 16), dst(src.size(), -1.0f);
    // All these indices are below 2^24 and so exact in float, which makes every element distinct
    // and a shifted or repeated stretch visible.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<float>(i);
    // Source and target start at different places within a vector, so aligning the target for
    // streaming leaves the source unaligned.
    EXPECT_TRUE(streams([&] { VectorCopy(src.data() + 1, dst.data() + 3, big); }));
    EXPECT_EQ(std::memcmp(dst.data() + 3, src.data() + 1, 4 * static_cast<size_t>(big)), 0);
    // The elements just before and after the copied range must keep their -1.
    EXPECT_EQ(dst[2], -1.0f);
    EXPECT_EQ(dst[static_cast<size_t>(big) + 3], -1.0f);
    EXPECT_TRUE(streams([&] { VectorZero(dst.data() + 1, big); }));
    EXPECT_EQ(dst[0], -1.0f);
    EXPECT_EQ(dst[static_cast<size_t>(big)], 0.0f);
    // First element behind the cleared range 1 to big. It still holds the copy from above: dst[3 +
    // j] came from src[1 + j], and j = big - 2 gives src[big - 1].
    EXPECT_EQ(dst[static_cast<size_t>(big) + 1], src[static_cast<size_t>(big) - 1]);
    // A sample every 4099 elements keeps the check short over 32 MiB; the ends are checked
    // separately.
    for (int32_t i = 1; i <= big; i += 4099)
        ASSERT_EQ(dst[static_cast<size_t>(i)], 0.0f);
    EXPECT_TRUE(streams([&] { VectorSet(2.5f, dst.data(), big); }));
    for (int32_t i = 0; i < big; i += 4099)
        ASSERT_EQ(dst[static_cast<size_t>(i)], 2.5f);
    EXPECT_EQ(dst[static_cast<size_t>(big) - 1], 2.5f);
    // 4 MiB exactly is not above the cache; 1 MiB of copy never streams.
    EXPECT_FALSE(streams([&] { VectorCopy(src.data(), dst.data(), 1 << 20); }));
    // 1048580 bytes, just over the copy threshold but well within the 4 MiB cache, so passing the
    // threshold alone is not enough to stream.
    EXPECT_FALSE(streams([&] { VectorCopy(src.data(), dst.data(), (1 << 18) + 1); }));
    cpu.descriptor = 0x2C; // no cache the table knows
    kern::SetCpuidProviderForTest(&p);
    EXPECT_FALSE(streams([&] { VectorCopy(src.data(), dst.data(), big); }));
    // The ordinary copy must still move all 32 MiB correctly when streaming is ruled out.
    EXPECT_EQ(std::memcmp(dst.data(), src.data(), 4 * static_cast<size_t>(big)), 0);
    // Goes back from the stack-held provider, so tests that run later do not call through dead
    // pointers.
    kern::SetCpuidProviderForTest(nullptr);
}

} // namespace
