// Element-wise arithmetic and limits against plain loops, with the zero-divisor and
// special-factor rules and the checks of every operation.
#include <kernels/kernels.h>

#include "core/dispatch.h"
#include "estimate_model.h"
#include "kernel_test_util.h"
#include "vector/vector_ops.h"

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <random>

namespace {

using ktest::Bits;
using ktest::FromBits;
using ktest::Placed;

// Lengths on both sides of 4, 8, 16 and 32, plus 100, so that whole groups and leftover elements
// are both exercised.
constexpr int32_t kLengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 15, 16, 17, 31, 33, 100};

// A fixed seed makes the data repeatable, so a reference loop can be compared with the same input.
std::vector<float> Mixed(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-100.0f, 100.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = u(rng);
    // Index 3 must exist, so lengths 1 to 3 hold ordinary values only. From length 4 on, the
    // special values sit in the first four elements.
    if (n > 3)
        v[1] = -0.0f, v[2] = INFINITY, v[3] = NAN;
    return v;
}

// Comparing bits tells +0 from -0, which == would not. NaNs match whatever their sign and payload,
// because which operand's NaN survives an operation depends on operand order.
bool SameFloat(float a, float b) { return Bits(a) == Bits(b) || (std::isnan(a) && std::isnan(b)); }

// In-place binary operations: every element equals the single-precision operation, for
// every length and for byte offsets 0 to 3 of both vectors.
TEST(VectorArithmetic, InPlaceOperationsAreElementwiseSinglePrecision)
{
    struct Op {
        const char* name;
        int32_t (*fn)(const float*, float*, int32_t);
        // The argument order matters for subtraction, which is target minus source: source 3 and
        // target 10 give 7.
        std::function<float(float, float)> ref; // (source, target)
    } ops[] = {
        {"add", VectorAddInPlace, [](float s, float t) { return s + t; }},
        {"subtract", VectorSubtractInPlace, [](float s, float t) { return t - s; }},
        {"multiply", VectorMultiplyInPlace, [](float s, float t) { return s * t; }},
    };
    for (const Op& op : ops) {
        for (int32_t len : kLengths) {
            // Both vectors have their special values at the same indices, so these meet: -0 + -0
            // stays -0, -0 * -0 becomes +0, and infinity minus infinity becomes NaN.
            const auto s = Mixed(len, 1), t = Mixed(len, 2);
            // Offsets that are not multiples of 4 take the floats off their natural alignment; 4
            // and 8 shift by whole floats.
            for (size_t so : {0u, 1u, 3u}) {
                for (size_t to : {0u, 2u, 4u, 8u}) {
                    // New buffers for each pair of offsets, since the operation overwrites its
                    // target. s and t stay unchanged as inputs for the reference.
                    Placed src(4 * len, so), tgt(4 * len, to);
                    std::memcpy(src.Data(), s.data(), 4 * len);
                    std::memcpy(tgt.Data(), t.data(), 4 * len);
                    ASSERT_EQ(op.fn(src.as<float>(), tgt.as<float>(), len), StatusOk);
                    for (int32_t i = 0; i < len; ++i) {
                        float got;
                        // Copied out bytewise because the element may not be aligned for a float
                        // access.
                        std::memcpy(&got, tgt.Data() + 4 * i, 4);
                        ASSERT_TRUE(SameFloat(got, op.ref(s[i], t[i]))) << op.name << " len " << len << " i " << i;
                    }
                    ASSERT_TRUE(tgt.GuardsIntact());
                }
            }
        }
        // Source and target the same vector.
        std::vector<float> v = {1.5f, -2.0f, 3.25f, 1e30f, 7, 8, 9, 10, 11, 12, 13};
        // The call destroys its own input, so the reference needs this copy. Here subtraction must
        // give +0 throughout, and squaring 1e30 must overflow to infinity.
        const auto before = v;
        ASSERT_EQ(op.fn(v.data(), v.data(), static_cast<int32_t>(v.size())), StatusOk);
        for (size_t i = 0; i < v.size(); ++i)
            EXPECT_TRUE(SameFloat(v[i], op.ref(before[i], before[i])));
    }
}

TEST(VectorArithmetic, ScaleHasItsSpecialFactors)
{
    std::vector<float> v = {1.0f, NAN, INFINITY, -2.0f, -0.0f};
    auto w = v;
    // A factor of exactly 1 must leave the bits alone, NaN included; 20 bytes are the five floats.
    ASSERT_EQ(VectorScaleInPlace(1.0f, w.data(), 5), StatusOk);
    EXPECT_EQ(std::memcmp(w.data(), v.data(), 20), 0);
    // A zero factor of either sign stores +0 everywhere. Plain multiplication would differ: NaN
    // and infinity times 0 give NaN, and -2 * 0 gives -0.
    for (float zero : {0.0f, -0.0f}) {
        w = v;
        ASSERT_EQ(VectorScaleInPlace(zero, w.data(), 5), StatusOk);
        for (float x : w)
            EXPECT_EQ(Bits(x), 0u);
    }
    w = v;
    ASSERT_EQ(VectorScaleInPlace(NAN, w.data(), 5), StatusOk);
    for (float x : w)
        EXPECT_TRUE(std::isnan(x));
    // An ordinary factor follows plain multiplication, special values included: -0 * -0.3 is +0
    // and infinity becomes -infinity.
    for (int32_t len : kLengths) {
        auto x = Mixed(len, 3);
        auto y = x;
        ASSERT_EQ(VectorScaleInPlace(-0.3f, y.data(), len), StatusOk);
        for (int32_t i = 0; i < len; ++i)
            ASSERT_TRUE(SameFloat(y[i], x[i] * -0.3f));
    }
    // The pointer is checked even for factor 1, which would change no element.
    EXPECT_EQ(VectorScaleInPlace(1.0f, nullptr, 5), StatusNullPointer);
    EXPECT_EQ(VectorScaleInPlace(2.0f, w.data(), 0), StatusSizeError);
}

TEST(VectorArithmetic, CopyingOperationsMoveBitsOrSquare)
{
    for (int32_t len : kLengths) {
        auto s = Mixed(len, 4);
        // The absolute value must clear only the sign and keep the payload, giving 0x7FC0ABCD
        // here; the flip must move all 32 bits unchanged.
        if (len > 4)
            s[4] = FromBits(0xFFC0ABCDu); // NaN with the sign bit set
        for (size_t d : {0u, 1u, 4u, 12u}) {
            Placed abs(4 * len, d), sq(4 * len, d), flip(4 * len, d);
            ASSERT_EQ(VectorAbs(s.data(), abs.as<float>(), len), StatusOk);
            ASSERT_EQ(VectorSquare(s.data(), sq.as<float>(), len), StatusOk);
            ASSERT_EQ(VectorFlip(s.data(), flip.as<float>(), len), StatusOk);
            for (int32_t i = 0; i < len; ++i) {
                uint32_t a, q, f;
                std::memcpy(&a, abs.Data() + 4 * i, 4);
                std::memcpy(&q, sq.Data() + 4 * i, 4);
                std::memcpy(&f, flip.Data() + 4 * i, 4);
                // Integer comparison makes the rule exact for NaN and zero too: -0 must become +0,
                // and a NaN keeps its remaining bits.
                ASSERT_EQ(a, Bits(s[i]) & 0x7FFFFFFFu);
                ASSERT_TRUE(SameFloat(FromBits(q), s[i] * s[i]));
                ASSERT_EQ(f, Bits(s[len - 1 - i]));
            }
            ASSERT_TRUE(abs.GuardsIntact() && sq.GuardsIntact() && flip.GuardsIntact());
        }
        // In place, both elements of a mirrored pair must be read before either is written. With
        // an odd length the middle element stays where it is.
        auto v = s;
        ASSERT_EQ(VectorFlipInPlace(v.data(), len), StatusOk);
        for (int32_t i = 0; i < len; ++i)
            ASSERT_EQ(Bits(v[i]), Bits(s[len - 1 - i]));
    }
}

TEST(VectorDivide, ZeroDivisorsAndTheFastRoute)
{
    float n[5] = {0, 5, -5, 5, 7}, d[5] = {0, 0, 0, -0.0f, 2};
    // The model has to run before the division, which overwrites n. It gets the same destination
    // pointer as the real call.
    const auto fives = ktest::DivideModel(d, n, 5, n, kern::CurrentPath());
    // The status reports the zero divisors, yet the whole vector is still processed, as the checks
    // below show.
    ASSERT_EQ(VectorDivideInPlace(d, n, 5), StatusDivideByZero);
    // 0/0: the default NaN on the baseline, the NaN with the quiet bit clear on paths 2, 3, 5.
    const bool ssse3 = kern::CurrentPath() == CpuPathSsse3 || kern::CurrentPath() == CpuPathSsse3Movbe ||
                       kern::CurrentPath() == CpuPathAvx;
    // Bits are compared because a NaN is unequal even to itself.
    EXPECT_EQ(Bits(n[0]), ssse3 ? 0x7FBFFFFFu : 0x7FC00000u);
    EXPECT_EQ(n[1], INFINITY);
    EXPECT_EQ(n[2], -INFINITY);
    // The divisor here is -0, but the result is +infinity: the sign comes from the numerator
    // alone, unlike the IEEE quotient, which would be -infinity.
    EXPECT_EQ(n[3], INFINITY);
    // 7 / 2 by the refined estimate on the paths that take it for a lone element, exact on
    // paths 2 and 3.
    EXPECT_EQ(Bits(n[4]), Bits(fives[4]));
    EXPECT_LE(ktest::UlpDistance(n[4], 3.5f), 2);
    // Without zero divisors: every quotient has the bits of the path's model on this
    // processor and lies within the refined estimate's accuracy, also for divisors the
    // estimate cannot handle (subnormal, huge, infinite), at every length.
    const float awkward[] = {FromBits(3u), -FromBits(0x00400000u), 0x1p126f, -3e38f, INFINITY, -INFINITY, 1e-38f};
    for (int32_t len : kLengths) {
        std::mt19937 rng(static_cast<uint32_t>(len));
        std::uniform_real_distribution<float> u(0.5f, 4.0f);
        std::vector<float> div(len), num(len), q;
        for (int32_t i = 0; i < len; ++i) {
            // The magnitude is at least 0.5 * 2^-100, so no divisor is zero and the status must be
            // StatusOk. The remainder is cast to int before 100 is subtracted, or the unsigned
            // value would wrap. With numerators from 2^-31 to below 2^31, quotients can reach
            // about 2^132 or fall to about 2^-132, past both ends of the normal range.
            div[i] = (rng() % 2 ? 1 : -1) * u(rng) * std::ldexp(1.0f, static_cast<int>(rng() % 200) - 100);
            num[i] = u(rng) * std::ldexp(1.0f, static_cast<int>(rng() % 60) - 30);
            // Indices 2, 7, 12 and so on take the awkward divisors in turn. The seventh sits at
            // index 32, so only lengths 33 and 100 reach the whole list.
            if (i % 5 == 2)
                div[i] = awkward[(i / 5) % std::size(awkward)], num[i] = 1e-3f * (i + 1);
        }
        // Division is in place, so q starts as the numerators while num is kept for the reference.
        q = num;
        const auto want = ktest::DivideModel(div.data(), num.data(), num.size(), q.data(), kern::CurrentPath());
        ASSERT_EQ(VectorDivideInPlace(div.data(), q.data(), len), StatusOk) << len;
        for (int32_t i = 0; i < len; ++i) {
            ASSERT_EQ(Bits(q[i]), Bits(want[i])) << num[i] << " / " << div[i];
            // This double quotient hides the outer want, the model's vector, for the rest of the
            // loop body.
            const double want = static_cast<double>(num[i]) / div[i];
            // Quotients below the normal range, above the largest float, or with an infinite
            // divisor must equal the double quotient rounded to float. Such cases get no
            // tolerance: an overflow must be infinity, and a finite value over infinity must be
            // zero.
            if (std::fabs(want) < 0x1p-126 || std::fabs(want) > 3.4028234663852886e38 || std::isinf(div[i])) {
                ASSERT_EQ(q[i], static_cast<float>(want)) << div[i];
            } else {
                ASSERT_LE(ktest::UlpError(q[i], want), 2.0)
                    << num[i] << " / " << div[i] << " = " << q[i] << " want " << want;
            }
        }
    }
    // The null pointer is reported although the length is zero as well, so pointers are tested
    // first.
    EXPECT_EQ(VectorDivideInPlace(nullptr, n, 0), StatusNullPointer);
    EXPECT_EQ(VectorDivideInPlace(d, n, 0), StatusSizeError);
    EXPECT_EQ(kern::VectorDivideCore(d, n, nullptr, 1), StatusNullPointer);
}

TEST(ComplexArithmetic, SumDifferenceProductAndQuotient)
{
    std::vector<KernelComplex> a = {{1, 2}, {3, -4}, {-0.5f, 8}, {1e3f, 1e-3f}, {0, 0}},
                               b = {{3, 4}, {1, 1}, {2, -2}, {-1, 5}, {7, 7}};
    // t is the target and receives the result, so it is reloaded from b before each operation.
    auto t = b;
    ASSERT_EQ(KERN_CALL(ComplexAddInPlace)(a.data(), t.data(), 5), StatusOk);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(t[i].re == a[i].re + b[i].re && t[i].im == a[i].im + b[i].im);
    t = b;
    // As with real vectors, the source is subtracted from the target.
    ASSERT_EQ(ComplexSubtractInPlace(a.data(), t.data(), 5), StatusOk);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(t[i].re == b[i].re - a[i].re && t[i].im == b[i].im - a[i].im);
    t = b;
    ASSERT_EQ(ComplexMultiplyInPlace(a.data(), t.data(), 5), StatusOk);
    // (1 + 2i)(3 + 4i) = (3 - 8) + (4 + 6)i = -5 + 10i.
    EXPECT_EQ(t[0].re, -5.0f);
    EXPECT_EQ(t[0].im, 10.0f);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(t[i].re, b[i].re * a[i].re - b[i].im * a[i].im);
        EXPECT_EQ(t[i].im, b[i].re * a[i].im + b[i].im * a[i].re);
    }
    // With one vector as both operands, the old real part is still needed for the imaginary
    // result. (3 - 4i) squared has real part 9 - 16 = -7.
    auto sq = a;
    ComplexMultiplyInPlace(sq.data(), sq.data(), 5);
    EXPECT_EQ(sq[1].re, 3.0f * 3.0f - 16.0f);
    // Quotients against a double-precision reference, including divisors whose squared
    // magnitude leaves the single-precision range.
    std::vector<KernelComplex> div = {{1, 2}, {3, -4},  {1e-30f, 2e-30f}, {1e25f, -3e25f}, {FromBits(5u), 0},
                                      {2, 2}, {0.5f, 0}};
    // The third divisor's squared magnitude is 5e-60, which would underflow to 0 in single
    // precision; the fourth's is 1e51, which would overflow.
    std::vector<KernelComplex> num = {{1, 2}, {5, 5}, {1, 1}, {1e30f, 1}, {1e-44f, 1e-44f}, {-3, 9}, {1, -1}};
    auto q = num;
    ASSERT_EQ(KERN_CALL(ComplexDivideInPlace)(div.data(), q.data(), 7), StatusOk);
    for (size_t i = 0; i < div.size(); ++i) {
        const std::complex<double> want =
            std::complex<double>(num[i].re, num[i].im) / std::complex<double>(div[i].re, div[i].im);
        // The tolerance scales with the modulus of the quotient, not with the single part. (1 +
        // 2i)/(1 + 2i) has imaginary part 0, and its error is measured against 1.
        EXPECT_NEAR(q[i].re, want.real(), 4e-7 * std::abs(want) + 1e-45) << i;
        EXPECT_NEAR(q[i].im, want.imag(), 4e-7 * std::abs(want) + 1e-45) << i;
    }
    std::vector<KernelComplex> z = {{0, 0}, {1, 1}, {-0.0f, 0}};
    auto zq = b;
    // A divisor counts as zero when both parts are zero, of either sign. The element between the
    // two zero divisors is still divided normally.
    ASSERT_EQ(KERN_CALL(ComplexDivideInPlace)(z.data(), zq.data(), 3), StatusDivideByZero);
    EXPECT_TRUE(std::isnan(zq[0].re) && std::isnan(zq[0].im) && std::isnan(zq[2].re));
    EXPECT_NEAR(zq[1].re, 1.0f, 1e-6);
    EXPECT_NEAR(zq[1].im, 0.0f, 1e-6);
}

TEST(ComplexArithmetic, FromPartsAndTheCheckOrders)
{
    // Arithmetic on the last real part would set its quiet bit and give 0x7FE00001, so this value
    // shows whether the parts are only moved.
    const float re[3] = {1, -0.0f, FromBits(0x7FA00001u)}, im[3] = {4, 5, 6};
    KernelComplex c[3];
    ASSERT_EQ(ComplexFromParts(re, im, c, 3), StatusOk);
    EXPECT_EQ(Bits(c[1].re), 0x80000000u);
    EXPECT_EQ(Bits(c[2].re), 0x7FA00001u); // a signalling NaN moves unchanged
    EXPECT_EQ(c[2].im, 6.0f);
    // One missing part is allowed and reads as +0. c still holds the earlier results, so a zero
    // here proves that the part was written.
    ASSERT_EQ(ComplexFromParts(re, nullptr, c, 3), StatusOk);
    EXPECT_EQ(Bits(c[0].im), 0u);
    ASSERT_EQ(ComplexFromParts(nullptr, im, c, 3), StatusOk);
    EXPECT_EQ(Bits(c[1].re), 0u);
    EXPECT_EQ(c[1].im, 5.0f);
    // Together these three calls fix the order of checks: destination pointer, then length, then
    // the case where both parts are missing.
    EXPECT_EQ(ComplexFromParts(nullptr, nullptr, c, 1), StatusNullPointer);
    EXPECT_EQ(ComplexFromParts(nullptr, nullptr, c, 0), StatusSizeError);
    EXPECT_EQ(ComplexFromParts(re, im, nullptr, 0), StatusNullPointer);
    // The complex sum and difference test the length before the pointers.
    EXPECT_EQ(ComplexSubtractInPlace(nullptr, c, 0), StatusSizeError);
    EXPECT_EQ(KERN_CALL(ComplexAddInPlace)(nullptr, nullptr, 0), StatusSizeError);
    EXPECT_EQ(ComplexSubtractInPlace(nullptr, c, 1), StatusNullPointer);
    // The complex product tests its pointers first, the opposite of the sum and difference above.
    EXPECT_EQ(ComplexMultiplyInPlace(nullptr, c, 0), StatusNullPointer);
    float v[1] = {3};
    for (auto op :
         {VectorAddInPlace, VectorSubtractInPlace, VectorMultiplyInPlace, VectorAbs, VectorSquare, VectorFlip}) {
        EXPECT_EQ(op(nullptr, v, 0), StatusNullPointer);
        EXPECT_EQ(op(v, nullptr, 1), StatusNullPointer);
        EXPECT_EQ(op(v, v, 0), StatusSizeError);
    }
    EXPECT_EQ(VectorFlipInPlace(nullptr, 0), StatusNullPointer);
    EXPECT_EQ(VectorFlipInPlace(v, 0), StatusSizeError);
    // None of the rejected calls may have written to the vector.
    EXPECT_EQ(v[0], 3.0f);
}

TEST(Limits, LevelReplacesWhereTheComparisonFails)
{
    // An element stays only if it is less than the level. NaN fails that comparison and becomes
    // the level, while -infinity passes.
    const float in1[6] = {0.5f, 1, 2, NAN, -INFINITY, INFINITY};
    float out[6];
    ASSERT_EQ(VectorLimitAbove(in1, out, 6, 1.0f), StatusOk);
    const float want1[6] = {0.5f, 1, 1, 1, -INFINITY, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Bits(out[i]), Bits(want1[i])) << i;
    // -0 is not greater than 0, so it is replaced by the level and loses its sign; the bit
    // comparison below checks this.
    const float in2[5] = {-1, -0.0f, 0, NAN, 3};
    ASSERT_EQ(VectorLimitBelow(in2, out, 5, 0.0f), StatusOk);
    const float want2[5] = {0, 0, 0, 0, 3};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Bits(out[i]), Bits(want2[i])) << i;
    float v[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(VectorLimitAboveInPlace(v, 5, NAN), StatusOk);
    // A NaN level spreads on the other paths; on path 5 the level is the first operand of
    // the minimum, so it changes nothing.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(kern::CurrentPath() == CpuPathAvx ? v[i] == static_cast<float>(i + 1) : std::isnan(v[i]));
    // Clamping into an empty range leaves the upper bound everywhere.
    for (int32_t len : kLengths) {
        auto x = Mixed(len, 9);
        std::vector<float> y(len);
        // After this step every element is at least 5, NaN having become 5, so the upper limit of
        // 2 then replaces all of them.
        ASSERT_EQ(VectorLimitBelow(x.data(), y.data(), len, 5.0f), StatusOk);
        ASSERT_EQ(VectorLimitAboveInPlace(y.data(), len, 2.0f), StatusOk);
        for (float e : y)
            ASSERT_EQ(e, 2.0f);
        std::vector<float> z(len);
        ASSERT_EQ(VectorLimitAbove(x.data(), z.data(), len, 10.0f), StatusOk);
        // The reference uses the same form of comparison, so a NaN yields 10 and a kept -0 retains
        // its sign.
        for (int32_t i = 0; i < len; ++i)
            ASSERT_EQ(Bits(z[i]), Bits(x[i] < 10.0f ? x[i] : 10.0f));
        ASSERT_EQ(VectorLimitAbove(x.data(), x.data(), len, 10.0f), StatusOk); // in place
        ASSERT_EQ(std::memcmp(x.data(), z.data(), 4 * len), 0);
    }
    EXPECT_EQ(VectorLimitAboveInPlace(nullptr, 0, 1.0f), StatusNullPointer);
    EXPECT_EQ(VectorLimitAboveInPlace(v, 0, 1.0f), StatusSizeError);
    EXPECT_EQ(VectorLimitAbove(nullptr, out, 1, 1.0f), StatusNullPointer);
    EXPECT_EQ(VectorLimitBelow(in2, out, 0, 1.0f), StatusSizeError);
    float w[2] = {1, 2};
    // These relation codes must be refused by both core routines, without changing w.
    for (int32_t rel : {1, 2, 3, 5}) {
        EXPECT_EQ(kern::VectorLimitCore(w, w, 2, 0.0f, rel), StatusBadRelation);
        EXPECT_EQ(kern::VectorLimitInPlaceCore(w, 2, 0.0f, rel), StatusBadRelation);
    }
    // With a null pointer and a bad relation together, the pointer is reported.
    EXPECT_EQ(kern::VectorLimitInPlaceCore(nullptr, 2, 0.0f, 1), StatusNullPointer);
    EXPECT_EQ(w[0], 1.0f);
}

} // namespace
