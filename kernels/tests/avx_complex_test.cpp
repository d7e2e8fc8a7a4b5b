// Path 5's conversions, copying limits, complex operations, extremes, Kaiser window, tone and
// Gaussian fill give the baseline's bits at lengths around the vector widths and at odd
// offsets, and refuse bad arguments with the baseline's statuses, writing nothing; its
// triangle window follows its own single-precision step.
#include <kernels/kernels.h>

#include "core/cpu.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "kernel_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

using ktest::HaveAvx;

// Inputs with a NaN, both zeros, a subnormal and an infinity among random values.
std::vector<float> Values(size_t n, uint32_t seed)
{
    // The fixed seed makes the contents a function of n and seed alone, so separately built
    // buffers can be compared byte for byte.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-4.0f, 4.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(gen);
    const float specials[] = {std::nanf(""), -0.0f, 0.0f, 1e-41f, std::numeric_limits<float>::infinity()};
    // The specials go to indices 1, 4, 7, 10 and 13 as far as they fit: with n = 5 only the NaN
    // and -0 appear.
    for (size_t i = 0; i < 5 && 3 * i + 1 < n; ++i)
        v[3 * i + 1] = specials[i];
    return v;
}

// The buffers an operation reads and writes; each path gets fresh copies.
struct Buffers {
    // Float storage that the cases also view as complex values through C(); an operation may
    // overwrite a or b when it works in place.
    std::vector<float> a, b, out;
    // The double side of the two conversions: wide is only read, wideOut only written.
    std::vector<double> wide, wideOut;
    // Starting seed and phase for the generators, which update them through a pointer.
    int32_t seed = 4711;
    float phase = 0.5f;
};

// Builds the same contents on each call with the same n, which is what lets one path's run be
// compared with another's.
Buffers Fresh(size_t n)
{
    Buffers s;
    // Room for n complex values, 2 * n floats, from offsets up to 3, with some elements left over
    // behind them. These are compared too, so a write past the end shows up.
    s.a = Values(2 * n + 8, 1);
    s.b = Values(2 * n + 8, 2);
    // The fill value marks elements an operation has not written.
    s.out.assign(2 * n + 8, -7.0f);
    s.wide.resize(n + 4);
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> dist(-1e3, 1e3);
    for (auto& x : s.wide)
        x = dist(gen);
    // Besides NaN, these are hard cases for narrowing: 1e39 and -1e300 exceed the float range,
    // 1e-50 lies below the smallest subnormal, and the last is the midpoint above the largest
    // float, which rounds to infinity.
    const double specials[] = {std::nan(""), 1e39, -1e300, 1e-50, 3.4028235677973366e38};
    // Uses every second index from 0, so n = 1 still gets the NaN and n = 9 gets all five.
    for (size_t i = 0; i < 5 && 2 * i < n; ++i)
        s.wide[2 * i] = specials[i];
    s.wideOut.assign(n + 4, -7.0);
    return s;
}

using Op = std::function<int32_t(Buffers&, size_t off, int32_t n)>;

// The offset counts floats, not complex values, so an odd one places the real part at an odd float
// position.
KernelComplex* C(std::vector<float>& v, size_t off) { return reinterpret_cast<KernelComplex*>(v.data() + off); }

// An operation with the name printed on failure. The operation returns the library's status and
// leaves its results in the buffers.
struct Case {
    const char* name;
    Op op;
};

// Built once and then shared by reference. The lambdas capture nothing, so all their state comes
// in through Buffers.
const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"float to double",
         [](Buffers& s, size_t off, int32_t n) { return ConvertFloatToDouble(s.a.data() + off, s.wideOut.data(), n); }},
        {"double to float",
         [](Buffers& s, size_t off, int32_t n) { return ConvertDoubleToFloat(s.wide.data(), s.out.data() + off, n); }},
        {"complex add",
         [](Buffers& s, size_t off, int32_t n) { return KERN_CALL(ComplexAddInPlace)(C(s.a, off), C(s.b, off), n); }},
        {"complex subtract",
         [](Buffers& s, size_t off, int32_t n) { return ComplexSubtractInPlace(C(s.a, off), C(s.b, off), n); }},
        {"complex multiply",
         [](Buffers& s, size_t off, int32_t n) { return ComplexMultiplyInPlace(C(s.a, off), C(s.b, 1), n); }},
        {"complex square",
         [](Buffers& s, size_t off, int32_t n) { return ComplexMultiplyInPlace(C(s.b, off), C(s.b, off), n); }},
        {"complex divide", [](Buffers& s, size_t off,
                              int32_t n) { return KERN_CALL(ComplexDivideInPlace)(C(s.a, off), C(s.b, off), n); }},
        {"complex divide by zero",
         [](Buffers& s, size_t off, int32_t n) {
             // Zeroes the second complex divisor. With n = 1 it lies outside the operation, so
             // that length exercises the ordinary division.
             s.a[off + 2] = s.a[off + 3] = 0.0f;
             return KERN_CALL(ComplexDivideInPlace)(C(s.a, off), C(s.b, off), n);
         }},
        {"from parts", [](Buffers& s, size_t off,
                          int32_t n) { return ComplexFromParts(s.a.data() + off, s.b.data() + 1, C(s.out, off), n); }},
        {"from real", [](Buffers& s, size_t off,
                         int32_t n) { return ComplexFromParts(s.a.data() + off, nullptr, C(s.out, off), n); }},
        {"from imaginary",
         [](Buffers& s, size_t off, int32_t n) { return ComplexFromParts(nullptr, s.b.data(), C(s.out, off), n); }},
        {"limit above", [](Buffers& s, size_t off,
                           int32_t n) { return VectorLimitAbove(s.a.data() + off, s.out.data() + 1, n, 0.25f); }},
        {"limit below", [](Buffers& s, size_t off,
                           int32_t n) { return VectorLimitBelow(s.a.data() + 1, s.out.data() + off, n, -1.0f); }},
        {"limit to NaN",
         [](Buffers& s, size_t off, int32_t n) {
             // A NaN level makes every ordered comparison false, so the result depends on the
             // operand order in each path's kernel, and that has to agree.
             return VectorLimitBelow(s.a.data() + off, s.out.data() + off, n, std::nanf(""));
         }},
        {"limit in place", [](Buffers& s, size_t off,
                              int32_t n) { return VectorLimitAbove(s.a.data() + off, s.a.data() + off, n, 0.0f); }},
        {"max",
         [](Buffers& s, size_t off, int32_t n) { return KERN_CALL(VectorMax)(s.a.data() + off, n, s.out.data()); }},
        {"min",
         [](Buffers& s, size_t off, int32_t n) { return KERN_CALL(VectorMin)(s.b.data() + off, n, s.out.data()); }},
        {"kaiser small beta",
         [](Buffers& s, size_t off, int32_t n) {
             // Dividing by the length keeps alpha times the length near 3 at every n, and near 40
             // in the next case; a fixed alpha would be refused at some lengths.
             return KERN_CALL(WindowKaiserInPlace)(s.b.data() + off, n, 3.0f / static_cast<float>(n + 1));
         }},
        {"kaiser large beta",
         [](Buffers& s, size_t off, int32_t n) {
             return KERN_CALL(WindowKaiserInPlace)(s.b.data() + off, n, 40.0f / static_cast<float>(n + 1));
         }},
        {"tone accurate",
         [](Buffers& s, size_t off, int32_t n) {
             const int32_t r = KERN_CALL(ToneGenerate)(s.out.data() + off, n, 1.5f, 0.137f, &s.phase, AlgHintAccurate);
             // RunOn does not copy the phase itself, so it is appended to out to take part in the
             // comparison. This has to follow the call, as push_back may move the storage.
             s.out.push_back(s.phase);
             return r;
         }},
        {"tone fast",
         [](Buffers& s, size_t off, int32_t n) {
             const int32_t r = KERN_CALL(ToneGenerate)(s.out.data() + off, n, 0.75f, 0.01f, &s.phase, AlgHintFast);
             s.out.push_back(s.phase);
             return r;
         }},
        {"gaussian",
         [](Buffers& s, size_t off, int32_t n) {
             const int32_t r = KERN_CALL(RandomGaussianFill)(s.out.data() + off, n, 1.0f, 2.5f, &s.seed);
             // The updated seed is compared the same way as the phase, by way of out.
             s.out.push_back(static_cast<float>(s.seed));
             return r;
         }},
    };
    return cases;
}

// Runs an operation on a path from fresh buffers; returns its status and every byte it may
// have written.
std::vector<unsigned char> RunOn(int32_t path, const Op& op, size_t off, int32_t n)
{
    // The setter returns the previous path, which is put back right after the operation so the
    // selection does not leak into the caller.
    const int32_t old = kern::SetCpuPathForTest(path);
    Buffers s = Fresh(static_cast<size_t>(n > 0 ? n : 1));
    const int32_t status = op(s, off, n);
    kern::SetCpuPathForTest(old);
    // The status occupies the first bytes; BadArgumentsGiveTheBaselineStatusAndWriteNothing reads
    // it back from there.
    std::vector<unsigned char> bytes(sizeof status);
    std::memcpy(bytes.data(), &status, sizeof status);
    auto append = [&](const void* p, size_t size) {
        const auto* c = static_cast<const unsigned char*>(p);
        bytes.insert(bytes.end(), c, c + size);
    };
    // The layout is status, a, b, out, wideOut. The bad-argument test rebuilds the same sequence
    // by hand, so the two must change together.
    append(s.a.data(), 4 * s.a.size());
    append(s.b.data(), 4 * s.b.size());
    append(s.out.data(), 4 * s.out.size());
    // Only wideOut is needed on the double side, since no case writes to wide.
    append(s.wideOut.data(), 8 * s.wideOut.size());
    // Comparing raw bytes distinguishes -0 from +0 and lets equal NaNs match, which float
    // comparison would not.
    return bytes;
}

TEST(AvxComplete, OperationsGiveTheBaselineBits)
{
    if (!HaveAvx())
        GTEST_SKIP() << "no AVX on this processor";
    // The short lengths lie on and around multiples of 4 and 8 floats, the long ones also exercise
    // main loops and their remainders. Each case runs at 48 combinations of length and offset, on
    // both paths.
    for (const Case& c : Cases())
        for (int32_t n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33, 1024, 1037, 1040, 5000})
            for (size_t off : {0, 1, 3})
                ASSERT_TRUE(RunOn(CpuPathSse2, c.op, off, n) == RunOn(CpuPathAvx, c.op, off, n))
                    << c.name << " n " << n << " offset " << off;
}

TEST(AvxComplete, BadArgumentsGiveTheBaselineStatusAndWriteNothing)
{
    if (!HaveAvx())
        GTEST_SKIP() << "no AVX on this processor";
    // Typed null pointers, one for each element type. The lambdas below capture them by reference,
    // so they must outlive the table.
    float* none = nullptr;
    KernelComplex* noneC = nullptr;
    // Some entries break two rules at once, such as null pointers with length 0 in the complex
    // addition; there the paths must also agree on which fault is reported first.
    const std::vector<Case> bad = {
        {"widen null", [&](Buffers& s, size_t, int32_t n) { return ConvertFloatToDouble(none, s.wideOut.data(), n); }},
        {"widen length",
         [&](Buffers& s, size_t, int32_t) { return ConvertFloatToDouble(s.a.data(), s.wideOut.data(), 0); }},
        {"narrow null", [&](Buffers& s, size_t, int32_t n) { return ConvertDoubleToFloat(s.wide.data(), none, n); }},
        {"narrow length",
         [&](Buffers& s, size_t, int32_t) { return ConvertDoubleToFloat(s.wide.data(), s.out.data(), -1); }},
        {"complex add length first",
         [&](Buffers&, size_t, int32_t) { return KERN_CALL(ComplexAddInPlace)(noneC, noneC, 0); }},
        {"complex add null",
         [&](Buffers& s, size_t, int32_t n) { return KERN_CALL(ComplexAddInPlace)(noneC, C(s.b, 0), n); }},
        {"complex subtract null",
         [&](Buffers& s, size_t, int32_t n) { return ComplexSubtractInPlace(C(s.a, 0), noneC, n); }},
        {"complex multiply length",
         [&](Buffers& s, size_t, int32_t) { return ComplexMultiplyInPlace(C(s.a, 0), C(s.b, 0), -1); }},
        {"complex multiply null",
         [&](Buffers& s, size_t, int32_t) { return ComplexMultiplyInPlace(noneC, C(s.b, 0), 0); }},
        {"complex divide null",
         [&](Buffers& s, size_t, int32_t n) { return KERN_CALL(ComplexDivideInPlace)(C(s.a, 0), noneC, n); }},
        {"complex divide length",
         [&](Buffers& s, size_t, int32_t) { return KERN_CALL(ComplexDivideInPlace)(C(s.a, 0), C(s.b, 0), 0); }},
        {"from no parts", [&](Buffers& s, size_t, int32_t n) { return ComplexFromParts(none, none, C(s.out, 0), n); }},
        {"from parts no destination",
         [&](Buffers& s, size_t, int32_t n) { return ComplexFromParts(s.a.data(), s.b.data(), noneC, n); }},
        {"from parts length",
         [&](Buffers& s, size_t, int32_t) { return ComplexFromParts(none, none, C(s.out, 0), 0); }},
        {"limit null", [&](Buffers& s, size_t, int32_t n) { return VectorLimitAbove(none, s.out.data(), n, 1.0f); }},
        {"limit length",
         [&](Buffers& s, size_t, int32_t) { return VectorLimitBelow(s.a.data(), s.out.data(), 0, 1.0f); }},
        {"max null", [&](Buffers& s, size_t, int32_t n) { return KERN_CALL(VectorMax)(s.a.data(), n, none); }},
        {"min length", [&](Buffers& s, size_t, int32_t) { return KERN_CALL(VectorMin)(s.a.data(), -1, s.out.data()); }},
        {"kaiser null", [&](Buffers&, size_t, int32_t n) { return KERN_CALL(WindowKaiserInPlace)(none, n, 1.0f); }},
        {"kaiser length",
         [&](Buffers& s, size_t, int32_t) { return KERN_CALL(WindowKaiserInPlace)(s.b.data(), 0, 1.0f); }},
        {"kaiser alpha",
         [&](Buffers& s, size_t, int32_t n) { return KERN_CALL(WindowKaiserInPlace)(s.b.data(), n, 100.0f); }},
        {"kaiser one",
         [&](Buffers& s, size_t, int32_t) { return KERN_CALL(WindowKaiserInPlace)(s.b.data(), 1, 5.0f); }},
        {"bartlett short",
         [&](Buffers& s, size_t, int32_t) { return KERN_CALL(WindowBartlettInPlace)(s.b.data(), 2); }},
        {"bartlett null", [&](Buffers&, size_t, int32_t n) { return KERN_CALL(WindowBartlettInPlace)(none, n); }},
        {"tone no phase",
         [&](Buffers& s, size_t, int32_t n) {
             // The destination and length are valid, leaving the missing phase pointer as the one
             // fault.
             return KERN_CALL(ToneGenerate)(s.out.data(), n, 1.0f, 0.1f, none, AlgHintFast);
         }},
        {"tone magnitude",
         [&](Buffers& s, size_t, int32_t) { return KERN_CALL(ToneGenerate)(none, 0, 0.0f, 0.1f, &s.phase, 0); }},
        {"tone frequency",
         [&](Buffers& s, size_t, int32_t n) {
             // A relative frequency of 0.5 is already refused, so the upper bound is exclusive.
             return KERN_CALL(ToneGenerate)(s.out.data(), n, 1.0f, 0.5f, &s.phase, 0);
         }},
        {"tone phase",
         [&](Buffers& s, size_t, int32_t n) {
             // Just beyond 2 * pi, about 6.283. Setting it here does not upset the check for
             // untouched buffers, because the phase is not among the compared bytes.
             s.phase = 7.0f;
             return KERN_CALL(ToneGenerate)(s.out.data(), n, 1.0f, 0.1f, &s.phase, 0);
         }},
        {"tone destination",
         [&](Buffers& s, size_t, int32_t n) { return KERN_CALL(ToneGenerate)(none, n, 1.0f, 0.1f, &s.phase, 0); }},
        {"tone length", [&](Buffers& s, size_t,
                            int32_t) { return KERN_CALL(ToneGenerate)(s.out.data(), -1, 1.0f, 0.1f, &s.phase, 0); }},
        {"gaussian seed",
         [&](Buffers& s, size_t, int32_t n) {
             return KERN_CALL(RandomGaussianFill)(s.out.data(), n, 0.0f, 1.0f, nullptr);
         }},
        {"gaussian length",
         [&](Buffers& s, size_t, int32_t) {
             // The seed pointer is valid here, unlike in the case before, so the refusal comes
             // from the length.
             return KERN_CALL(RandomGaussianFill)(s.out.data(), 0, 0.0f, 1.0f, &s.seed);
         }},
    };
    for (const Case& c : bad) {
        // All cases run with n = 9; those that test a bad length ignore it and pass their own.
        // Nine elements are enough for Fresh to place all its double specials.
        const std::vector<unsigned char> base = RunOn(CpuPathSse2, c.op, 0, 9), avx = RunOn(CpuPathAvx, c.op, 0, 9);
        EXPECT_EQ(base, avx) << c.name;
        int32_t status;
        std::memcpy(&status, avx.data(), sizeof status);
        // A Kaiser window of length 1 is left out of the refusal checks; only agreement between
        // the two paths is required of it.
        if (std::strcmp(c.name, "kaiser one") != 0) {
            EXPECT_LT(status, 0) << c.name;
            // Nothing written: every buffer as it was made.
            Buffers fresh = Fresh(9);
            // Starts with the status actually returned, so the comparison below can fail only on
            // the buffers.
            std::vector<unsigned char> untouched(sizeof status);
            std::memcpy(untouched.data(), &status, sizeof status);
            // Must follow the order in which RunOn appends: a, b, out, then wideOut.
            for (const auto* v : {&fresh.a, &fresh.b, &fresh.out})
                untouched.insert(untouched.end(), reinterpret_cast<const unsigned char*>(v->data()),
                                 reinterpret_cast<const unsigned char*>(v->data() + v->size()));
            untouched.insert(untouched.end(), reinterpret_cast<const unsigned char*>(fresh.wideOut.data()),
                             reinterpret_cast<const unsigned char*>(fresh.wideOut.data() + fresh.wideOut.size()));
            EXPECT_EQ(avx, untouched) << c.name;
        }
    }
}

// The triangle window of path 5: ends +0, pair k from both ends times k * (2 / (n - 1)),
// each step in single precision, the middle of an odd length kept.
TEST(AvxComplete, TriangleWindowFollowsItsSinglePrecisionStep)
{
    if (!HaveAvx())
        GTEST_SKIP() << "no AVX on this processor";
    kern::SetCpuPathForTest(CpuPathAvx);
    // Covers the shortest length tried, small odd and even ones, and two long ones. Length 2 is
    // refused, as the bad-argument table shows.
    for (int32_t n : {3, 4, 5, 6, 7, 1281, 4096}) {
        // The input has NaN and other specials in it, and want starts as a copy, so elements the
        // loop below does not reach are expected unchanged.
        std::vector<float> x = Values(static_cast<size_t>(n), 9), want(x);
        // Assigned, not multiplied: a zero weight would turn a negative element into -0 and an
        // infinity into NaN.
        want[0] = 0.0f;
        want[static_cast<size_t>(n - 1)] = 0.0f;
        if (n > 3) {
            const float step = 2.0f / static_cast<float>(n - 1);
            // For n = 7 the pairs are 1 with 5 and 2 with 4, and index 3 is kept; for n = 6 they
            // are 1 with 4 and 2 with 3, with no middle.
            for (int32_t k = 1; k < n / 2; ++k) {
                // Each weight is its own product, not a running sum, so rounding does not build up
                // along the window. For n = 5 the step is 0.5, and elements 1 and 3 are halved.
                const float w = static_cast<float>(k) * step;
                want[static_cast<size_t>(k)] = want[static_cast<size_t>(k)] * w;
                want[static_cast<size_t>(n - 1 - k)] = want[static_cast<size_t>(n - 1 - k)] * w;
            }
        }
        ASSERT_EQ(KERN_CALL(WindowBartlettInPlace)(x.data(), n), StatusOk);
        // Compares bytes because the NaN among the values would make a float comparison fail even
        // when the window is right.
        EXPECT_EQ(std::memcmp(x.data(), want.data(), 4 * x.size()), 0) << "n " << n;
        // A bit pattern of 0 is +0; a comparison with 0.0f would accept -0 as well.
        EXPECT_EQ(ktest::Bits(x[0]), 0u);
        EXPECT_EQ(ktest::Bits(x[static_cast<size_t>(n - 1)]), 0u);
        // The weights lie within rounding of k * 2 / (n - 1); the baseline's running sums stay
        // close to them.
        std::vector<float> ones(static_cast<size_t>(n), 1.0f), base(ones);
        // Windowing a vector of ones leaves the weights themselves, first from path 5 and then
        // from the baseline.
        KERN_CALL(WindowBartlettInPlace)(ones.data(), n);
        kern::SetCpuPathForTest(CpuPathSse2);
        KERN_CALL(WindowBartlettInPlace)(base.data(), n);
        // Back to path 5 before the next length, whose first window call expects it.
        kern::SetCpuPathForTest(CpuPathAvx);
        for (int32_t k = 1; k < n / 2; ++k) {
            const double exact = 2.0 * k / (n - 1);
            // Two roundings enter each weight, that of the step and that of the product, which the
            // bound allows for.
            EXPECT_LE(ktest::UlpError(ones[static_cast<size_t>(k)], exact), 1.5) << "n " << n << " k " << k;
            // An absolute tolerance, as the two paths form their weights differently and are not
            // meant to match in every bit.
            EXPECT_NEAR(ones[static_cast<size_t>(k)], base[static_cast<size_t>(k)], 1e-5) << "n " << n << " k " << k;
        }
    }
}

// Every allocation of path 5 that can fail, failed in turn: -9, nothing leaked, no output
// written (out pointers keep their value or are null, destinations keep their bytes).
TEST(AvxComplete, FailedAllocationsGiveMinusNineAndLeakNothing)
{
    if (!HaveAvx())
        GTEST_SKIP() << "no AVX on this processor";
    kern::SetCpuPathForTest(CpuPathAvx);
    // Long enough to serve as 2000 taps followed by 2000 delay values, and as the source of the
    // median.
    const std::vector<float> x = Values(4096, 11);
    int marker = 0;
    // A non-null address that no creation function would hand out, so an out pointer still equal
    // to it was not written.
    void* const sentinel = &marker;
    // One operation to be repeated with a later allocation failing each time, and the way to free
    // what it makes.
    struct Creation {
        const char* name;
        // Runs the operation; returns its status and whether its outputs are as they were.
        std::function<int32_t(bool& untouched)> run;
        // Called only after a successful run; after a failure the pointer is the sentinel or null,
        // and there is nothing to free.
        std::function<void()> release;
    };
    // The handles live outside the lambdas so that release sees what the last run stored.
    FftRealSpec* spec = nullptr;
    FirState* fir = nullptr;
    IirState* iir = nullptr;
    RandomGaussianState* gauss = nullptr;
    std::vector<float> out;
    // Order 4 takes five feed-forward and five feedback coefficients, ten in all.
    const double iirTaps[10] = {0.1, 0.2, 0.3, 0.2, 0.1, 1.0, -0.5, 0.25, -0.125, 0.0625};
    const Creation creations[] = {
        {"spec order 12",
         [&](bool& same) {
             spec = static_cast<FftRealSpec*>(sentinel);
             const int32_t st = FftRealCreateSpec(&spec, 12, FftScaleNone, 0);
             // A failed spec creation must leave the pointer as it was; null is not accepted here,
             // unlike for the filter states.
             same = spec == sentinel;
             return st;
         },
         [&] { FftRealReleaseSpec(spec); }},
        {"spec order 21",
         [&](bool& same) {
             spec = static_cast<FftRealSpec*>(sentinel);
             const int32_t st = FftRealCreateSpec(&spec, 21, FftScaleForward, 0);
             same = spec == sentinel;
             return st;
         },
         [&] { FftRealReleaseSpec(spec); }},
        {"fir 100 taps",
         [&](bool& same) {
             fir = static_cast<FirState*>(sentinel);
             const int32_t st = FirCreate(&fir, x.data(), 100, nullptr);
             // Either outcome is allowed for the filters: the pointer is kept or set to null, but
             // it must not refer to a half-built state.
             same = fir == nullptr || fir == sentinel;
             return st;
         },
         [&] { FirRelease(fir); }},
        {"fir 2000 taps",
         [&](bool& same) {
             fir = static_cast<FirState*>(sentinel);
             // The delay values start where the taps end and reach index 3999, within the 4096
             // elements of x.
             const int32_t st = FirCreate(&fir, x.data(), 2000, x.data() + 2000);
             same = fir == nullptr || fir == sentinel;
             return st;
         },
         [&] { FirRelease(fir); }},
        {"iir order 4",
         [&](bool& same) {
             iir = static_cast<IirState*>(sentinel);
             const int32_t st = IirCreate(&iir, iirTaps, 4, nullptr);
             same = iir == nullptr || iir == sentinel;
             return st;
         },
         [&] { IirRelease(iir); }},
        {"gaussian state",
         [&](bool& same) {
             gauss = static_cast<RandomGaussianState*>(sentinel);
             const int32_t st = RandomGaussianStateCreate(&gauss, 0.0f, 1.0f, 5);
             same = gauss == sentinel;
             return st;
         },
         [&] { RandomGaussianStateRelease(gauss); }},
        {"median mask 31",
         [&](bool& same) {
             // Refilled before each attempt, so a copy left by the previous attempt cannot satisfy
             // the check below.
             out.assign(1000, -7.0f);
             const int32_t st = FilterMedian(x.data(), out.data(), 1000, 31);
             // The destination holds the copy of the source the filter started from.
             same = std::memcmp(out.data(), x.data(), 4000) == 0;
             return st;
         },
         [] {}},
    };
    for (const Creation& c : creations) {
        // Taken before the first attempt and expected again after each one, whether it failed or
        // was released.
        const int64_t live = kern::LiveAllocationsForTest();
        bool done = false;
        // Each round lets one more allocation through. An operation with two allocations fails at
        // 0 and 1 and succeeds at 2, which ends the loop; eight rounds cover up to seven
        // allocations.
        for (int64_t after = 0; after < 8 && !done; ++after) {
            kern::FailAllocationsForTest(after);
            bool untouched = false;
            const int32_t st = c.run(untouched);
            // Switches the forced failure off before anything else runs, the release included.
            kern::FailAllocationsForTest(-1);
            if (st == StatusOk) {
                c.release();
                done = true;
            } else {
                EXPECT_EQ(st, StatusAllocFailed) << c.name << " failing after " << after;
                EXPECT_TRUE(untouched) << c.name << " failing after " << after;
            }
            // Checked on both branches: a failed run must have freed its earlier allocations, and
            // a successful one must be freed completely by release.
            EXPECT_EQ(kern::LiveAllocationsForTest(), live) << c.name << " failing after " << after;
        }
        // Without a success within eight rounds the failures seen would not prove that every
        // allocation was reached.
        EXPECT_TRUE(done) << c.name;
    }
}

} // namespace
