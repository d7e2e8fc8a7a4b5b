// Square root, exponential, logarithm, complex magnitude and phase against double-precision
// references, with the special values and floating-point environment rules.
#include <kernels/kernels.h>

#include "core/dispatch.h"
#include "estimate_model.h"
#include "kernel_test_util.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <random>
#include <sstream>

namespace {

using ktest::Bits;
using ktest::FromBits;
using ktest::Placed;
using ktest::UlpError;

constexpr uint32_t kDefaultNaN = 0xFFC00000u;
constexpr int32_t kLengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 256, 257, 600};

// Positive normal floats over the whole exponent range.
std::vector<float> PositiveNormals(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<float> v(n);
    for (auto& x : v)
        x = FromBits(0x00800000u + rng() % (0x7F7FFFFFu - 0x00800000u));
    return v;
}

// Runs op on `in` placed at every byte offset 0..3 (and at float offsets 1..3), checking
// each element with check(got, in) and that nothing outside the destination changed.
template <typename Op, typename Check> void ForPlacements(const std::vector<float>& in, Op op, Check check)
{
    const size_t n = in.size();
    for (size_t so : {0u, 1u, 2u, 3u, 4u, 8u, 12u}) {
        for (size_t dof : {0u, 3u, 4u, 12u}) {
            Placed src(4 * n, so), dst(4 * n, dof);
            std::memcpy(src.Data(), in.data(), 4 * n);
            op(src.as<float>(), dst.as<float>(), static_cast<int32_t>(n));
            std::vector<float> got(n);
            std::memcpy(got.data(), dst.Data(), 4 * n);
            for (size_t i = 0; i < n; ++i)
                check(got[i], in[i], i);
            ASSERT_TRUE(dst.GuardsIntact());
        }
    }
}

// Blocks of positive normal elements come from the refined estimate, with the bits the model
// of the path's blocking gives on this processor; every other element, and every element of a
// short vector, is the correctly rounded root. Whatever the estimate, a root stays within 5e-7
// of the exact one.
TEST(VectorSqrt, RootsFollowTheEstimateModelAtEveryPlacement)
{
    for (int32_t len : kLengths) {
        SCOPED_TRACE(len);
        const auto in = PositiveNormals(static_cast<size_t>(len), static_cast<uint32_t>(len));
        std::vector<float> want;
        ForPlacements(
            in,
            [&](const float* s, float* d, int32_t n) {
                want = ktest::SqrtModel(s, static_cast<size_t>(n), s, d, kern::CurrentPath());
                ASSERT_EQ(VectorSqrt(s, d, n), StatusOk);
            },
            [&](float got, float x, size_t i) {
                ASSERT_EQ(Bits(got), Bits(want[i])) << x << " at " << i;
                const double exact = std::sqrt(static_cast<double>(x));
                ASSERT_LE(std::fabs(got - exact) / exact, 5e-7) << x;
            });
    }
    float v[3] = {0.0f, 0.25f, 1.0f};
    ASSERT_EQ(VectorSqrtInPlace(v, 3), StatusOk);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 0.5f);
    EXPECT_EQ(v[2], 1.0f);
}

// A special element takes its whole group to the correctly rounded root, so its result is
// the same on every processor; the ordinary values (4 and 9 among the 2s) and the rest of the
// vector follow the model.
TEST(VectorSqrt, SpecialValuesInEveryPosition)
{
    const float sub = FromBits(0x00000400u);
    constexpr uint32_t kAnyNaN = 0xFFFFFFFFu, kByTheModel = 0xFFFFFFFEu;
    struct Case {
        float in;
        uint32_t out;
        bool negative;
    } cases[] = {{4.0f, kByTheModel, false},  {-1.0f, kDefaultNaN, true},         {9.0f, kByTheModel, false},
                 {-0.0f, 0x80000000u, false}, {INFINITY, 0x7F800000u, false},     {-INFINITY, kDefaultNaN, true},
                 {NAN, kAnyNaN, false},       {sub, Bits(std::sqrt(sub)), false}, {-sub, kDefaultNaN, true}};
    for (const Case& c : cases) {
        for (int32_t len : {1, 3, 8, 9, 20}) {
            for (int32_t at = 0; at < len; at += 7) {
                std::vector<float> in(len, 2.0f), out(len);
                in[at] = c.in;
                const auto want = ktest::SqrtModel(in.data(), in.size(), in.data(), out.data(), kern::CurrentPath());
                const int32_t st = VectorSqrt(in.data(), out.data(), len);
                EXPECT_EQ(st, c.negative ? StatusSqrtNegative : StatusOk) << c.in << " len " << len;
                if (c.out == kAnyNaN) {
                    EXPECT_TRUE(std::isnan(out[at]));
                } else if (c.out != kByTheModel) {
                    EXPECT_EQ(Bits(out[at]), c.out) << c.in << " len " << len << " at " << at;
                }
                for (int32_t i = 0; i < len; ++i)
                    EXPECT_EQ(Bits(out[i]), Bits(want[i])) << c.in << " len " << len << " at " << at << " i " << i;
            }
        }
    }
    float a[3] = {4, -1, 9}, b[3];
    EXPECT_EQ(VectorSqrt(a, b, 3), StatusSqrtNegative);
    EXPECT_EQ(b[0], 2.0f);
    EXPECT_EQ(Bits(b[1]), kDefaultNaN);
    EXPECT_EQ(b[2], 3.0f);
}

TEST(VectorSqrt, KeepsTheCallersControlWordAndTakesSubnormalsAtTheirValue)
{
    const uint32_t saved = _mm_getcsr();
    // The caller runs with denormals-are-zero: inside, subnormals still count, and the mode
    // is on again afterwards.
    _mm_setcsr((saved & ~0x3Fu) | 0x0040u);
    std::vector<float> in(16, FromBits(0x00000400u)), out(16);
    in[3] = -1.0f; // raises invalid inside
    const int32_t st = VectorSqrt(in.data(), out.data(), 16);
    const uint32_t after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(st, StatusSqrtNegative);
    EXPECT_EQ(after & 0x0040u, 0x0040u);
    EXPECT_EQ(after & 0x01u, 0u); // the kernel's invalid flag does not leak
    // Path 4 keeps the caller's denormals-are-zero mode while it runs.
    if (kern::CurrentPath() == CpuPathSse41) {
        EXPECT_EQ(out[0], 0.0f);
    } else {
        EXPECT_EQ(out[0], std::sqrt(FromBits(0x00000400u)));
    }
}

// The groups of four divide the Pade terms by the refined reciprocal estimate: their bits are
// the model's on this processor. Every result, the last len mod 4 included, is within 4.5e-7
// of e^x: the quotient's own error (below 3.4 * 2^-24) plus (1.5 * 2^-12)^2 from the
// refinement of an estimate at its error bound.
TEST(VectorExp, GroupsFollowTheEstimateModelAndTheThresholds)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-87.3f, 87.0f);
    for (int32_t len : kLengths) {
        std::vector<float> in(len);
        for (auto& x : in)
            x = u(rng);
        const size_t grouped = static_cast<size_t>(len) / 4 * 4;
        ForPlacements(
            in, [](const float* s, float* d, int32_t n) { ASSERT_EQ(VectorExp(s, d, n), StatusOk); },
            [&](float got, float x, size_t i) {
                if (i < grouped) {
                    ASSERT_EQ(Bits(got), Bits(ktest::ExpGroupElement(x))) << x << " at " << i;
                }
                const double exact = std::exp(static_cast<double>(x));
                ASSERT_LE(std::fabs(got - exact), 4.5e-7 * exact) << x;
            });
    }
    struct Case {
        float in;
        uint32_t out;
    } cases[] = {{88.0f, 0x7F800000u},    {-87.4f, 0u},       {-INFINITY, 0u},
                 {INFINITY, 0x7F800000u}, {NAN, 0x7FC00000u}, {FromBits(0xC2AEAC4Au), 0u}};
    for (const Case& c : cases) {
        for (int32_t len : {1, 4, 5}) { // single element, in a group, and the tail after one
            std::vector<float> in(len, 0.0f), out(len);
            in[len - 1] = c.in;
            ASSERT_EQ(VectorExp(in.data(), out.data(), len), StatusOk);
            EXPECT_EQ(Bits(out[len - 1]), c.out) << c.in << " len " << len;
        }
    }
    // At exactly 87.0999984741211 the group method computes, the single element overflows.
    const float edge = FromBits(0x42AE3333u);
    float one = edge, four[4] = {edge, edge, edge, edge}, r1, r4[4];
    VectorExp(&one, &r1, 1);
    VectorExp(four, r4, 4);
    EXPECT_EQ(Bits(r1), 0x7F800000u);
    EXPECT_NEAR(r4[0], 6.715e37, 0.001e37);
}

TEST(VectorExp, LeavesTheCallersExceptionFlagsAsTheyWere)
{
    const uint32_t saved = _mm_getcsr();
    float in[5] = {NAN, -100.0f, 1.0f, -87.0f, NAN}, out[5];
    _mm_setcsr(saved & ~0x3Fu);
    VectorExp(in, out, 5);
    const uint32_t clean = _mm_getcsr();
    _mm_setcsr((saved & ~0x3Fu) | 0x11u); // caller had invalid and underflow raised
    VectorExp(in, out, 5);
    const uint32_t raised = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(clean & 0x11u, 0u);
    EXPECT_EQ(raised & 0x11u, 0x11u);
}

TEST(VectorLn, WithinFourUlpsOnEveryGrouping)
{
    for (int32_t len : kLengths) {
        SCOPED_TRACE(len);
        std::mt19937 rng(static_cast<uint32_t>(len));
        std::vector<float> in(len);
        // Positive normals between 2^-62 and 2^63, where the polynomial holds.
        for (auto& x : in)
            x = FromBits(0x20800000u + rng() % (0x5F000000u - 0x20800000u));
        ForPlacements(
            in, [](const float* s, float* d, int32_t n) { ASSERT_EQ(VectorLn(s, d, n), StatusOk); },
            [](float got, float x, size_t) {
                const double want = std::log(static_cast<double>(x));
                // Near 1 the result is tiny and the error is absolute.
                if (std::fabs(want) < 1e-3)
                    ASSERT_NEAR(got, want, 2e-10);
                else
                    ASSERT_LE(UlpError(got, want), 4.0) << x;
            });
    }
}

// The logarithm is fixed to the bit by its arithmetic; an independent numpy model of it
// must agree on every element, for the small and the grouped way.
TEST(VectorLn, BitsMatchAReferenceModel)
{
    struct Case {
        int n;
        size_t srcMod, dstMod;
    } cases[] = {{1, 0, 0},   {5, 4, 8},   {31, 0, 0},  {32, 0, 0},    {33, 4, 4}, {100, 8, 8},
                 {100, 4, 8}, {100, 1, 1}, {100, 2, 2}, {256, 12, 12}, {77, 0, 3}};
    std::string args = "3";
    for (const Case& c : cases)
        args += " ln:" + std::to_string(c.n) + ":" + std::to_string(c.srcMod) + ":" + std::to_string(c.dstMod);
    std::istringstream out(ktest::RunPython("ref_models.py", args));
    for (const Case& c : cases) {
        std::string inLine, outLine;
        ASSERT_TRUE(std::getline(out, inLine) && std::getline(out, outLine)) << "reference script failed";
        const auto in = ktest::ParseNumbers(inLine), want = ktest::ParseNumbers(outLine);
        ASSERT_EQ(in.size(), static_cast<size_t>(c.n));
        Placed src(4 * c.n, c.srcMod), dst(4 * c.n, c.dstMod);
        for (int i = 0; i < c.n; ++i) {
            const uint32_t b = static_cast<uint32_t>(in[i]);
            std::memcpy(src.Data() + 4 * i, &b, 4);
        }
        VectorLn(src.as<float>(), dst.as<float>(), c.n);
        for (int i = 0; i < c.n; ++i) {
            uint32_t got;
            std::memcpy(&got, dst.Data() + 4 * i, 4);
            ASSERT_EQ(got, static_cast<uint32_t>(want[i]))
                << "n " << c.n << " src " << c.srcMod << " dst " << c.dstMod << " i " << i;
        }
    }
}

TEST(VectorLn, SpecialValuesAndTheFirstOffender)
{
    float one = 1.0f, two = 2.0f, r;
    VectorLn(&one, &r, 1);
    EXPECT_EQ(Bits(r), 0u);
    VectorLn(&two, &r, 1);
    EXPECT_EQ(Bits(r), 0x3F317218u);
    float a[3] = {1, 0, -1}, out[3];
    EXPECT_EQ(VectorLn(a, out, 3), StatusLnZero);
    EXPECT_EQ(Bits(out[0]), 0u);
    EXPECT_EQ(Bits(out[1]), 0xFF800000u);
    EXPECT_EQ(Bits(out[2]), kDefaultNaN);
    float b[2] = {-1, 0};
    EXPECT_EQ(VectorLn(b, out, 2), StatusLnNegative);
    float mz = -0.0f;
    EXPECT_EQ(VectorLn(&mz, &r, 1), StatusLnNegative);
    EXPECT_EQ(Bits(r), kDefaultNaN);
    float qnan = FromBits(0x7FC01234u);
    EXPECT_EQ(VectorLn(&qnan, &r, 1), StatusOk);
    EXPECT_EQ(Bits(r), 0x7FC01234u);
    // Across blocks of 256: the first offender in index order decides.
    std::vector<float> v(300, 3.0f), o(300);
    v[10] = -2.0f;
    v[280] = 0.0f;
    EXPECT_EQ(VectorLn(v.data(), o.data(), 300), StatusLnNegative);
    EXPECT_EQ(Bits(o[280]), 0xFF800000u);
    v[10] = 0.0f;
    v[280] = -2.0f;
    EXPECT_EQ(VectorLn(v.data(), o.data(), 300), StatusLnZero);
    EXPECT_EQ(Bits(o[280]), kDefaultNaN);
}

TEST(ElementaryChecks, PointersBeforeLengthAndNothingWritten)
{
    float v[2] = {5, 5};
    for (auto op : {VectorSqrt, VectorExp, VectorLn}) {
        EXPECT_EQ(op(v, nullptr, 0), StatusNullPointer);
        EXPECT_EQ(op(nullptr, v, 1), StatusNullPointer);
        EXPECT_EQ(op(v, v + 1, 0), StatusSizeError);
        EXPECT_EQ(op(v, v + 1, -3), StatusSizeError);
    }
    EXPECT_EQ(VectorSqrtInPlace(nullptr, 0), StatusNullPointer);
    EXPECT_EQ(VectorSqrtInPlace(v, 0), StatusSizeError);
    KernelComplex c{1, 1};
    for (auto op : {ComplexMagnitude, ComplexPhase}) {
        EXPECT_EQ(op(nullptr, v, 0), StatusNullPointer);
        EXPECT_EQ(op(&c, nullptr, 1), StatusNullPointer);
        EXPECT_EQ(op(&c, v, 0), StatusSizeError);
    }
    EXPECT_EQ(v[0], 5.0f);
    EXPECT_EQ(v[1], 5.0f);
}

// Leading elements and groups of eight with ordinary sums take the refined estimate (the
// model's bits for this destination), groups with a zero, subnormal, infinite or NaN sum the
// correctly rounded root; every modulus is within 5e-7 of the exact root of its sum.
TEST(ComplexMagnitude, ModulusFollowsTheEstimateModelAndSpecialSums)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1e15f, 1e15f);
    for (int32_t len : kLengths) {
        std::vector<KernelComplex> in(len);
        for (auto& c : in)
            c = {u(rng), u(rng)};
        for (size_t dof : {0u, 4u, 8u, 1u}) {
            Placed dst(4 * len, dof);
            const auto want = ktest::MagnitudeModel(in.data(), in.size(), dst.Data());
            ASSERT_EQ(ComplexMagnitude(in.data(), dst.as<float>(), len), StatusOk);
            for (int32_t i = 0; i < len; ++i) {
                float got;
                std::memcpy(&got, dst.Data() + 4 * i, 4);
                ASSERT_EQ(Bits(got), Bits(want[i])) << len << " " << dof << " " << i;
                const double p = in[i].re * in[i].re + in[i].im * in[i].im, exact = std::sqrt(p);
                ASSERT_LE(std::fabs(got - exact) / exact, 5e-7);
            }
            ASSERT_TRUE(dst.GuardsIntact());
        }
    }
    // (3, 4) is a leading element (the estimate) or in a group with (0, 0) (exact), by the
    // address of m.
    KernelComplex s[4] = {{3, 4}, {0, 0}, {1e20f, 0}, {NAN, 1}};
    float m[4];
    const auto want = ktest::MagnitudeModel(s, 4, m);
    ASSERT_EQ(ComplexMagnitude(s, m, 4), StatusOk);
    EXPECT_EQ(Bits(m[0]), Bits(want[0]));
    EXPECT_LE(std::fabs(m[0] - 5.0) / 5.0, 5e-7);
    EXPECT_EQ(Bits(m[1]), 0u);
    EXPECT_EQ(m[2], INFINITY);
    EXPECT_TRUE(std::isnan(m[3]));
}

// Both quotients of the phase come from refined reciprocal estimates: every angle has the
// model's bits on this processor and lies within 1e-6 of atan2. Zero parts make the ratio 0
// whatever the estimate, so the axes and the signed zeros give their exact angles.
TEST(ComplexPhase, AngleAgainstAtan2EverywhereInRange)
{
    std::mt19937 rng(5);
    std::vector<KernelComplex> in;
    // Ordinary values, subnormal and huge parts (exact division there), and the axes.
    for (int i = 0; i < 2000; ++i) {
        const int scale = static_cast<int>(rng() % 300) - 150;
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        in.push_back({std::ldexp(u(rng), scale), std::ldexp(u(rng), scale + static_cast<int>(rng() % 5) - 2)});
    }
    for (float tiny : {FromBits(1u), FromBits(0x00400000u), 0x1p-126f, 0x1p127f, 3e38f})
        for (float other : {0.0f, tiny, -tiny, tiny * 0.5f})
            in.push_back({tiny, other}), in.push_back({-other, tiny}), in.push_back({other, -tiny});
    std::vector<float> out(in.size());
    ASSERT_EQ(ComplexPhase(in.data(), out.data(), static_cast<int32_t>(in.size())), StatusOk);
    const auto model = ktest::PhaseModel(in.data(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const double want = std::atan2(static_cast<double>(in[i].im), static_cast<double>(in[i].re));
        ASSERT_EQ(Bits(out[i]), Bits(model[i])) << in[i].re << " " << in[i].im;
        ASSERT_NEAR(out[i], want, 1e-6) << in[i].re << " " << in[i].im;
        ASSERT_LE(std::fabs(out[i]), FromBits(0x40490FDBu));
    }
    const float pi = FromBits(0x40490FDBu), halfPi = FromBits(0x3FC90FDBu);
    struct Case {
        float re, im, want;
    } cases[] = {{+0.0f, +0.0f, +0.0f}, {-0.0f, +0.0f, pi},      {-0.0f, -0.0f, -pi},   {+0.0f, -0.0f, -0.0f},
                 {2.0f, +0.0f, +0.0f},  {-2.0f, +0.0f, pi},      {-2.0f, -0.0f, -pi},   {+0.0f, 3.0f, halfPi},
                 {-0.0f, 3.0f, halfPi}, {+0.0f, -3.0f, -halfPi}, {INFINITY, 1.0f, 0.0f}};
    for (const Case& c : cases) {
        KernelComplex z[9];
        for (auto& e : z)
            e = {c.re, c.im};
        float p[9];
        ComplexPhase(z, p, 9);
        for (float v : p)
            EXPECT_EQ(Bits(v), Bits(c.want)) << c.re << " " << c.im; // same wherever it stands
    }
    // Two infinite parts are the diagonal: the ratio is exactly 1, the angle the rational
    // arctangent of 1 by the estimate, in a group of four and as a last single element.
    KernelComplex diagonal[5];
    for (auto& e : diagonal)
        e = {INFINITY, INFINITY};
    float p[5];
    ComplexPhase(diagonal, p, 5);
    const auto want = ktest::PhaseModel(diagonal, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Bits(p[i]), Bits(want[i])) << i;
        EXPECT_NEAR(p[i], 0.7853982, 1e-6) << i;
    }
}

} // namespace
