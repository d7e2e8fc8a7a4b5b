// The vector, memory, median and IIR kernels of paths 2 and 3 against the baseline path:
// where the computation is the same the bits must be the same, at every length class and
// address; where the paths differ on purpose, the difference shows.
#include <kernels/kernels.h>

#include "core/cpu.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "estimate_model.h"
#include "kernel_test_util.h"
#include "ssse3/ssse3_api.h"
#include "ssse3/ssse3_kernels.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

using ktest::Bits;
using ktest::FromBits;
using ktest::Placed;

constexpr int32_t kSsse3Paths[] = {CpuPathSsse3, CpuPathSsse3Movbe};

// Lengths around the kernels' block sizes.
std::vector<int32_t> Lengths()
{
    // Lengths 1 to 40 cover each remainder modulo 16 at least twice; the longer values sit on and
    // beside 256 and 1024, and 4099 is 4096 + 3.
    std::vector<int32_t> v;
    for (int32_t n = 1; n <= 40; ++n)
        v.push_back(n);
    for (int32_t n : {255, 256, 257, 1023, 1024, 1025, 4099})
        v.push_back(n);
    return v;
}

// Random floats of many magnitudes, with a sprinkling of zeros, subnormals, infinities and
// NaNs unless `plain`.
std::vector<float> Data(size_t n, uint32_t seed, bool plain = false)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (auto& v : x) {
        // The exponent shift runs from -20 to 19. The two draws sit in one argument list, whose
        // evaluation order the language leaves open, so compilers may give different data; within
        // one build all paths see the same.
        v = std::ldexp(u(rng), static_cast<int>(rng() % 40) - 20);
        // The extra draw happens when specials are wanted, so plain data of a seed is a different
        // sequence, not the same one without specials. Five of the 64 outcomes replace the value,
        // about one element in thirteen.
        if (!plain) {
            switch (rng() % 64) {
            case 0: v = 0.0f; break;
            case 1: v = -0.0f; break;
            case 2: v = FromBits(0x00012345u); break;
            case 3: v = INFINITY; break;
            case 4: v = FromBits(0x7FC00001u); break;
            default: break;
            }
        }
    }
    return x;
}

// One run of an operation on one path: the bytes it wrote and its status.
struct Outcome {
    std::vector<unsigned char> bytes;
    int32_t status;
    bool guards;
};

// An operation under test: given the path's turn, the length and the byte offset of its
// vectors from a 64-byte boundary, runs on placed copies of the same inputs.
using Operation = std::function<Outcome(int32_t n, size_t offset)>;

// Sets the path, runs the operation and restores the previous path. There is no guard object, so
// an operation has to return normally, reporting through its Outcome instead of throwing.
Outcome OnPath(int32_t path, const Operation& op, int32_t n, size_t offset)
{
    const int32_t old = kern::SetCpuPathForTest(path);
    Outcome o = op(n, offset);
    kern::SetCpuPathForTest(old);
    return o;
}

// Equal bytes, or (with anyNaN) equal but for which NaN an arithmetic result carries: the
// sign and payload of a NaN follow the operand order, which the paths may choose freely.
bool SameResult(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, bool anyNaN)
{
    // Byte equality is the rule, so +0 and -0 differ, and without anyNaN a NaN must match in sign
    // and payload.
    if (a == b)
        return true;
    // The NaN allowance reads the bytes as floats, so it needs equal sizes in multiples of four.
    // Results made of doubles must be compared without it.
    if (!anyNaN || a.size() != b.size() || a.size() % 4 != 0)
        return false;
    for (size_t i = 0; i < a.size(); i += 4) {
        uint32_t x, y;
        std::memcpy(&x, &a[i], 4);
        std::memcpy(&y, &b[i], 4);
        if (x != y && !(std::isnan(FromBits(x)) && std::isnan(FromBits(y))))
            return false;
    }
    return true;
}

void ExpectSameAsBaseline(const char* name, const Operation& op, const std::vector<size_t>& offsets,
                          bool anyNaN = false)
{
    for (int32_t n : Lengths()) {
        for (size_t off : offsets) {
            // The baseline runs at the same length and offset as the path under test, as the place
            // where a kernel's blocks begin may depend on the address and change a rounded result.
            const Outcome base = OnPath(CpuPathSse2, op, n, off);
            for (int32_t path : kSsse3Paths) {
                const Outcome got = OnPath(path, op, n, off);
                // A failed ASSERT returns from this helper alone: the operation stops at its first
                // mismatch while the calling test goes on to the next kernel.
                ASSERT_EQ(got.status, base.status) << name << " n " << n << " offset " << off << " path " << path;
                ASSERT_TRUE(got.guards) << name << " wrote outside its vector, n " << n << " offset " << off;
                ASSERT_TRUE(SameResult(got.bytes, base.bytes, anyNaN))
                    << name << " n " << n << " offset " << off << " path " << path;
            }
        }
    }
}

// Unary float operations src -> dst: the input at the offset, the output at offset + 4 mod 16.
Operation Unary(std::function<int32_t(const float*, float*, int32_t)> f, bool plain = false)
{
    // The captures are copies because the returned operation outlives this call. The seed depends
    // on the length alone, so each path and offset gets the same input.
    return [f, plain](int32_t n, size_t off) {
        const std::vector<float> x = Data(static_cast<size_t>(n), 11u + static_cast<uint32_t>(n), plain);
        // Input and output never share an address class modulo 16 here: offset 0 writes at 4,
        // offset 12 at 0. Kernels that treat equal offsets apart need a case of their own, as
        // VectorLn has below.
        Placed in(4 * n, off), out(4 * n, (off + 4) & 15);
        std::memcpy(in.Data(), x.data(), 4 * n);
        const int32_t s = f(in.as<float>(), out.as<float>(), n);
        return Outcome{std::vector<unsigned char>(out.Data(), out.Data() + 4 * n), s, out.GuardsIntact()};
    };
}

// In-place operations on one vector.
Operation InPlace(std::function<int32_t(float*, int32_t)> f, bool plain = false)
{
    return [f, plain](int32_t n, size_t off) {
        const std::vector<float> x = Data(static_cast<size_t>(n), 23u + static_cast<uint32_t>(n), plain);
        Placed v(4 * n, off);
        std::memcpy(v.Data(), x.data(), 4 * n);
        const int32_t s = f(v.as<float>(), n);
        return Outcome{std::vector<unsigned char>(v.Data(), v.Data() + 4 * n), s, v.GuardsIntact()};
    };
}

// Operations of a source into a target it combines with (the target also read).
Operation Binary(std::function<int32_t(const float*, float*, int32_t)> f, int32_t floatsPerElement = 1)
{
    return [f, floatsPerElement](int32_t n, size_t off) {
        // n counts elements and is passed on as such, while buffers and data count floats: three
        // complex values are n = 3 and 6 floats, 24 bytes.
        const size_t floats = static_cast<size_t>(n) * floatsPerElement;
        const std::vector<float> a = Data(floats, 5u + static_cast<uint32_t>(n)), b = Data(floats, 7u);
        Placed src(4 * floats, (off + 8) & 15), dst(4 * floats, off);
        std::memcpy(src.Data(), a.data(), 4 * floats);
        std::memcpy(dst.Data(), b.data(), 4 * floats);
        const int32_t s = f(src.as<float>(), dst.as<float>(), n);
        return Outcome{std::vector<unsigned char>(dst.Data(), dst.Data() + 4 * floats), s, dst.GuardsIntact()};
    };
}

// Reductions into a small result.
Operation Reduce(std::function<int32_t(const float*, int32_t, float*)> f, size_t resultFloats = 1, bool plain = false)
{
    return [f, resultFloats, plain](int32_t n, size_t off) {
        const std::vector<float> x = Data(static_cast<size_t>(n), 31u + static_cast<uint32_t>(n), plain);
        Placed in(4 * n, off);
        std::memcpy(in.Data(), x.data(), 4 * n);
        // The -7 marks a result that was left unwritten: a path that fills fewer values than the
        // baseline shows up as a difference.
        std::vector<float> r(resultFloats, -7.0f);
        const int32_t s = f(in.as<float>(), n, r.data());
        std::vector<unsigned char> bytes(4 * resultFloats);
        std::memcpy(bytes.data(), r.data(), bytes.size());
        return Outcome{bytes, s, in.GuardsIntact()};
    };
}

// Byte offsets: these are the four places a naturally aligned float can have within 16 bytes. The
// second list adds addresses that are not multiples of four, at which a kernel can assume no float
// alignment at all.
const std::vector<size_t> kFloatOffsets = {0, 4, 8, 12};
const std::vector<size_t> kByteOffsets = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

auto AsComplex(const float* p) { return reinterpret_cast<const KernelComplex*>(p); }
auto AsComplex(float* p) { return reinterpret_cast<KernelComplex*>(p); }

TEST(Ssse3SameComputation, ComplexKernelsGiveTheBaselineBits)
{
    auto complexIn = [](std::function<int32_t(const KernelComplex*, float*, int32_t)> f) {
        return [f](int32_t n, size_t off) {
            const std::vector<float> x = Data(2 * static_cast<size_t>(n), 3u + static_cast<uint32_t>(n));
            Placed in(8 * n, off), out(4 * n, (off + 4) & 15);
            std::memcpy(in.Data(), x.data(), 8 * n);
            const int32_t s = f(in.as<KernelComplex>(), out.as<float>(), n);
            return Outcome{std::vector<unsigned char>(out.Data(), out.Data() + 4 * n), s, out.GuardsIntact()};
        };
    };
    ExpectSameAsBaseline("ComplexMagnitude", complexIn(ComplexMagnitude), kFloatOffsets);
    ExpectSameAsBaseline("ComplexPhase", complexIn(ComplexPhase), kFloatOffsets);
    // The two low bits of parts choose which input is passed: 1 passes the real part alone, 2 the
    // imaginary part alone, 3 both. An absent part is a null pointer.
    for (int parts = 1; parts <= 3; ++parts) {
        ExpectSameAsBaseline(
            "ComplexFromParts",
            [parts](int32_t n, size_t off) {
                const std::vector<float> re = Data(static_cast<size_t>(n), 1u), im = Data(static_cast<size_t>(n), 2u);
                Placed r(4 * n, (off + 4) & 15), i(4 * n, (off + 8) & 15), d(8 * n, off);
                std::memcpy(r.Data(), re.data(), 4 * n);
                std::memcpy(i.Data(), im.data(), 4 * n);
                const int32_t s = ComplexFromParts(parts & 1 ? r.as<float>() : nullptr,
                                                   parts & 2 ? i.as<float>() : nullptr, d.as<KernelComplex>(), n);
                return Outcome{std::vector<unsigned char>(d.Data(), d.Data() + 8 * n), s, d.GuardsIntact()};
            },
            kByteOffsets);
    }
    ExpectSameAsBaseline("ComplexMultiplyInPlace",
                         Binary([](const float* s, float* d,
                                   int32_t n) { return ComplexMultiplyInPlace(AsComplex(s), AsComplex(d), n); },
                                2),
                         kFloatOffsets, true);
    ExpectSameAsBaseline("ComplexSubtractInPlace",
                         Binary([](const float* s, float* d,
                                   int32_t n) { return ComplexSubtractInPlace(AsComplex(s), AsComplex(d), n); },
                                2),
                         kFloatOffsets, true);
    ExpectSameAsBaseline("ComplexAddInPlace",
                         Binary([](const float* s, float* d,
                                   int32_t n) { return KERN_CALL(ComplexAddInPlace)(AsComplex(s), AsComplex(d), n); },
                                2),
                         kFloatOffsets, true);
    ExpectSameAsBaseline(
        "ComplexDivideInPlace",
        Binary([](const float* s, float* d,
                  int32_t n) { return KERN_CALL(ComplexDivideInPlace)(AsComplex(s), AsComplex(d), n); },
               2),
        kFloatOffsets, true);
}

TEST(Ssse3SameComputation, ElementwiseAndReversalKernelsGiveTheBaselineBits)
{
    ExpectSameAsBaseline("VectorAbs", Unary(VectorAbs), kByteOffsets);
    ExpectSameAsBaseline("VectorFlip", Unary(VectorFlip), kByteOffsets);
    ExpectSameAsBaseline("VectorFlipInPlace", InPlace(VectorFlipInPlace), kByteOffsets);
    ExpectSameAsBaseline("VectorSubtractInPlace", Binary(VectorSubtractInPlace), kFloatOffsets, true);
    ExpectSameAsBaseline("VectorMultiplyInPlace", Binary(VectorMultiplyInPlace), kFloatOffsets, true);
    // There is no NaN allowance here, though the data has NaNs and one factor is NAN: the paths
    // must agree on which NaN comes out. 0 and -0 differ in the sign of the products, which the
    // byte comparison sees.
    for (float factor : {1.0f, 0.0f, -0.0f, 1.7f, -3.0e-20f, NAN})
        ExpectSameAsBaseline("VectorScaleInPlace",
                             InPlace([factor](float* v, int32_t n) { return VectorScaleInPlace(factor, v, n); }),
                             kFloatOffsets);
}

TEST(Ssse3SameComputation, WindowsRandomToneAndReductionsGiveTheBaselineBits)
{
    ExpectSameAsBaseline("WindowHammingInPlace", InPlace(WindowHammingInPlace), kFloatOffsets);
    ExpectSameAsBaseline("WindowHannInPlace", InPlace(WindowHannInPlace), kFloatOffsets);
    ExpectSameAsBaseline("WindowBlackmanInPlace",
                         InPlace([](float* v, int32_t n) { return WindowBlackmanInPlace(v, n, -0.16f); }),
                         kFloatOffsets);
    ExpectSameAsBaseline("WindowKaiserInPlace",
                         InPlace([](float* v, int32_t n) { return KERN_CALL(WindowKaiserInPlace)(v, n, 0.05f); }),
                         kFloatOffsets);
    ExpectSameAsBaseline("WindowBartlettInPlace",
                         InPlace([](float* v, int32_t n) { return KERN_CALL(WindowBartlettInPlace)(v, n); }),
                         kFloatOffsets);
    ExpectSameAsBaseline("RandomUniformFill", InPlace([](float* v, int32_t n) {
                             int32_t seed = -12345;
                             const int32_t s = RandomUniformFill(v, n, -2.0f, 5.0f, &seed);
                             // This overwrites the first generated value, so element 0 is not
                             // compared; at n = 1 the seed is the whole result.
                             std::memcpy(v, &seed, 4); // the seed update is part of the result
                             return s;
                         }),
                         kFloatOffsets);
    ExpectSameAsBaseline("RandomGaussianFill", InPlace([](float* v, int32_t n) {
                             int32_t seed = 77;
                             return KERN_CALL(RandomGaussianFill)(v, n, 1.0f, 3.0f, &seed);
                         }),
                         kFloatOffsets);
    for (int32_t hint : {int32_t{AlgHintFast}, int32_t{AlgHintAccurate}})
        ExpectSameAsBaseline("ToneGenerate", InPlace([hint](float* v, int32_t n) {
                                 float phase = 1.25f;
                                 const int32_t s = KERN_CALL(ToneGenerate)(v, n, 0.75f, 0.0123f, &phase, hint);
                                 // The updated phase takes the place of the first sample so that
                                 // it is compared with the baseline too.
                                 v[0] = phase;
                                 return s;
                             }),
                             kFloatOffsets);
    ExpectSameAsBaseline("VectorMax",
                         Reduce([](const float* x, int32_t n, float* r) { return KERN_CALL(VectorMax)(x, n, r); }),
                         kFloatOffsets);
    ExpectSameAsBaseline("VectorMin",
                         Reduce([](const float* x, int32_t n, float* r) { return KERN_CALL(VectorMin)(x, n, r); }),
                         kFloatOffsets);
    ExpectSameAsBaseline("GoertzelBin",
                         Reduce([](const float* x, int32_t n,
                                   float* r) { return GoertzelBin(x, n, reinterpret_cast<KernelComplex*>(r), 0.137f); },
                                2),
                         kFloatOffsets);
    // Ordinary data: the x87 totals of paths 2 and 3 round to the baseline's, and the fast
    // sum of an aligned vector has the same blocks.
    ExpectSameAsBaseline(
        "VectorSum accurate",
        Reduce([](const float* x, int32_t n, float* r) { return VectorSum(x, n, r, AlgHintAccurate); }, 1, true),
        kFloatOffsets);
    ExpectSameAsBaseline(
        "VectorSum fast",
        Reduce([](const float* x, int32_t n, float* r) { return VectorSum(x, n, r, AlgHintFast); }, 1, true), {0});
}

TEST(Ssse3SameComputation, ExpLnNormSquareConversionsAndLimitsGiveTheBaselineBits)
{
    ExpectSameAsBaseline("VectorExp", Unary(VectorExp), kFloatOffsets);
    ExpectSameAsBaseline("VectorLn", Unary(VectorLn), kFloatOffsets);
    ExpectSameAsBaseline(
        "VectorLn, equal offsets",
        [](int32_t n, size_t off) {
            // Unary shifts the output by 4 bytes, so this case covers input and output at the same
            // offset, where one alignment step serves both.
            const std::vector<float> x = Data(static_cast<size_t>(n), 41u + static_cast<uint32_t>(n));
            Placed in(4 * n, off), out(4 * n, off);
            std::memcpy(in.Data(), x.data(), 4 * n);
            const int32_t s = VectorLn(in.as<float>(), out.as<float>(), n);
            return Outcome{std::vector<unsigned char>(out.Data(), out.Data() + 4 * n), s, out.GuardsIntact()};
        },
        kFloatOffsets);
    ExpectSameAsBaseline("VectorNormL2", Reduce(VectorNormL2), kFloatOffsets);
    ExpectSameAsBaseline("VectorSquare", Unary(VectorSquare), kFloatOffsets, true);
    // The signed zeros show whether a limit of zero keeps or changes the sign of a zero element,
    // and NAN which operand an unordered comparison lets through; the byte comparison tells these
    // apart.
    for (float level : {0.0f, -0.0f, 0.25f, NAN}) {
        ExpectSameAsBaseline("VectorLimitAbove", Unary([level](const float* s, float* d, int32_t n) {
                                 return VectorLimitAbove(s, d, n, level);
                             }),
                             kByteOffsets);
        ExpectSameAsBaseline("VectorLimitBelow", Unary([level](const float* s, float* d, int32_t n) {
                                 return VectorLimitBelow(s, d, n, level);
                             }),
                             kByteOffsets);
        ExpectSameAsBaseline("VectorLimitAboveInPlace",
                             InPlace([level](float* v, int32_t n) { return VectorLimitAboveInPlace(v, n, level); }),
                             kByteOffsets);
    }
    ExpectSameAsBaseline(
        "ConvertFloatToDouble",
        [](int32_t n, size_t off) {
            const std::vector<float> x = Data(static_cast<size_t>(n), 3u);
            Placed in(4 * n, (off + 4) & 15), out(8 * n, off);
            std::memcpy(in.Data(), x.data(), 4 * n);
            const int32_t s = ConvertFloatToDouble(in.as<float>(), out.as<double>(), n);
            return Outcome{std::vector<unsigned char>(out.Data(), out.Data() + 8 * n), s, out.GuardsIntact()};
        },
        kFloatOffsets);
    ExpectSameAsBaseline(
        "ConvertDoubleToFloat",
        [](int32_t n, size_t off) {
            std::vector<double> x(static_cast<size_t>(n));
            std::mt19937 rng(static_cast<uint32_t>(n));
            // Exponents from -150 to 149 reach past both ends of the float range (2^128 above,
            // 2^-149 below), so the conversion overflows and underflows besides rounding.
            for (auto& v : x)
                v = std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng), static_cast<int>(rng() % 300) - 150);
            // The fixed specials need indices up to 3, hence the length test. 1e39 exceeds the
            // largest float, about 3.4e38, so its conversion overflows and must do so the same way
            // on each path.
            if (n > 3)
                x[1] = 1e39, x[2] = -INFINITY, x[3] = NAN;
            Placed in(8 * n, off), out(4 * n, (off + 4) & 15);
            std::memcpy(in.Data(), x.data(), 8 * n);
            const int32_t s = ConvertDoubleToFloat(in.as<double>(), out.as<float>(), n);
            return Outcome{std::vector<unsigned char>(out.Data(), out.Data() + 4 * n), s, out.GuardsIntact()};
        },
        kFloatOffsets);
}

// In place the logarithm never re-reads a value it has already written over: it takes the
// one-pass way, which a destination at another address class takes too.
TEST(Ssse3OwnComputation, LogarithmInPlaceEqualsOutOfPlace)
{
    for (int32_t path : {CpuPathSse2, CpuPathSsse3, CpuPathSsse3Movbe}) {
        // The path is left set when the test ends. The tests of this file that call entry points
        // set their own path first, and a new one must do so too.
        kern::SetCpuPathForTest(path);
        for (int32_t n : {32, 33, 64, 100, 256, 300}) {
            // Writing from y.data() + 1 moves the output one float off its allocation's start, so
            // that input and output offsets differ. Dropping the spare first element afterwards
            // brings y into step with z.
            std::vector<float> x = Data(static_cast<size_t>(n), 9u), y(x.size() + 1);
            // Zero and a negative value bring in the logarithm's special cases, and the results
            // are compared as bits so that a NaN can match. The smallest length is 32, so both
            // indices exist.
            x[5] = 0.0f;
            x[20] = -2.0f;
            const int32_t want = VectorLn(x.data(), y.data() + 1, n);
            y.erase(y.begin());
            std::vector<float> z = x;
            EXPECT_EQ(VectorLn(z.data(), z.data(), n), want) << path << " " << n;
            for (int32_t i = 0; i < n; ++i)
                ASSERT_EQ(Bits(z[static_cast<size_t>(i)]), Bits(y[static_cast<size_t>(i)]))
                    << path << " " << n << " " << i;
        }
    }
}

// The estimate blocks of the square root have the model's bits on this processor (and stay
// within 5e-7 of the root); a block holding a special element, the head and the rest are exact.
TEST(Ssse3OwnComputation, SquareRootBlocksAndSpecials)
{
    for (int32_t path : kSsse3Paths) {
        kern::SetCpuPathForTest(path);
        for (int32_t n : Lengths()) {
            for (size_t off : kFloatOffsets) {
                std::vector<float> x = Data(static_cast<size_t>(n), 17u, true);
                // The sign is removed so that the status stays StatusOk and each element has a
                // real root to compare with.
                for (auto& v : x)
                    v = std::fabs(v);
                Placed in(4 * n, off), out(4 * n, (off + 8) & 15);
                std::memcpy(in.Data(), x.data(), 4 * n);
                // The model gets the real addresses because they decide which elements fall into
                // the head, a block or the rest, and thereby which are estimated and which exact.
                const auto want = ktest::SqrtModel(x.data(), x.size(), in.Data(), out.Data(), path);
                ASSERT_EQ(VectorSqrt(in.as<float>(), out.as<float>(), n), StatusOk);
                for (int32_t i = 0; i < n; ++i) {
                    const float got = out.as<float>()[i];
                    const double exact = std::sqrt(static_cast<double>(x[static_cast<size_t>(i)]));
                    ASSERT_EQ(Bits(got), Bits(want[static_cast<size_t>(i)])) << n << " " << off << " " << i;
                    // The tolerance is relative, about four times the float spacing of 2^-23; for
                    // a root of 0 it is 0 and demands an exact zero.
                    ASSERT_LE(std::fabs(got - exact), 5e-7 * exact) << n << " " << off << " " << i;
                }
                ASSERT_TRUE(out.GuardsIntact());
            }
        }
        // A zero in a block of 16 makes the whole block exact.
        alignas(16) float x[16], y[16];
        for (int i = 0; i < 16; ++i)
            x[i] = 1.0f + 0.37f * static_cast<float>(i);
        // Element 9 alone is special, yet all 16 results are expected to equal the correctly
        // rounded root, since the exact way is chosen for whole blocks.
        x[9] = 0.0f;
        ASSERT_EQ(VectorSqrt(x, y, 16), StatusOk);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(y[i], std::sqrt(x[i])) << i;
        // Negative elements give the default NaN and the warning; -0 and NaN alone do not,
        // except a NaN with the sign bit set as the single last element.
        alignas(16) float v[5] = {4.0f, -1.0f, -0.0f, NAN, 9.0f};
        float w[5];
        // -1 gives 0xFFC00000, the processor's default NaN with the sign bit set, and -0 keeps its
        // sign. Both need a bit comparison, as NaN equals nothing and -0 equals +0.
        EXPECT_EQ(VectorSqrt(v, w, 5), StatusSqrtNegative);
        EXPECT_EQ(Bits(w[1]), 0xFFC00000u);
        EXPECT_EQ(Bits(w[2]), 0x80000000u);
        alignas(16) float u[3] = {-0.0f, 1.0f, FromBits(0xFFC00001u)};
        EXPECT_EQ(VectorSqrt(u, w, 2), StatusOk);
        EXPECT_EQ(VectorSqrt(u, w, 3), StatusSqrtNegative);
    }
}

// The control word: exceptions are masked inside (an unmasked invalid never traps) and the
// caller's own flags stay set; sqrt and exp add only what they may raise.
TEST(Ssse3OwnComputation, ControlWordComesBackWithTheCallersFlags)
{
    // MXCSR bits 0 to 5 are the sticky exception flags and bits 7 to 12 the masks. The saved word
    // is put back after each call, before the flags are checked, so an opened mask does not reach
    // the arithmetic that follows.
    const uint32_t saved = _mm_getcsr();
    for (int32_t path : kSsse3Paths) {
        kern::SetCpuPathForTest(path);
        alignas(16) float x[20], y[20];
        // Elements 0 to 2 are -3, -2 and -1, which would raise invalid in a plain square root;
        // with the caller's mask open, that would end the test with a trap.
        for (int i = 0; i < 20; ++i)
            x[i] = static_cast<float>(i) - 3.0f;
        // Invalid unmasked, overflow flag already set by the caller.
        _mm_setcsr((saved & ~0x3Fu & ~(1u << 7)) | (1u << 3));
        EXPECT_EQ(VectorSqrt(x, y, 20), StatusSqrtNegative);
        uint32_t after = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_EQ(after & (1u << 7), 0u) << "masks are the caller's";
        EXPECT_EQ(after & 1u, 0u) << "no invalid flag from the negative elements";
        EXPECT_EQ(after & (1u << 3), 1u << 3) << "the caller's overflow flag stays";
        // exp: the caller's invalid and underflow flags survive.
        _mm_setcsr((saved & ~0x3Fu) | 1u | (1u << 4));
        EXPECT_EQ(VectorExp(x, y, 20), StatusOk);
        after = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_EQ(after & 0x11u, 0x11u);
        // Divide: the caller's clear divide-by-zero flag stays clear after zero divisors.
        float d[20] = {}, n[20];
        for (int i = 0; i < 20; ++i)
            n[i] = 1.0f;
        _mm_setcsr(saved & ~0x3Fu);
        EXPECT_EQ(VectorDivideInPlace(d, n, 20), StatusDivideByZero);
        after = _mm_getcsr();
        _mm_setcsr(saved);
        // Bit 0 is invalid and bit 2 divide-by-zero: neither may appear in the caller's word
        // although all twenty divisors are zero.
        EXPECT_EQ(after & 0x5u, 0u);
    }
}

TEST(Ssse3OwnComputation, DivisionByTheRefinedReciprocalWhereItIsSafe)
{
    for (int32_t path : kSsse3Paths) {
        kern::SetCpuPathForTest(path);
        float a[3] = {1, 2, 3};
        const float b[3] = {2, 4, 8};
        // The divisor comes first; the second vector holds the dividends and receives the
        // quotients: 1/2, 2/4 and 3/8.
        ASSERT_EQ(VectorDivideInPlace(b, a, 3), StatusOk);
        EXPECT_EQ(std::vector<float>(a, a + 3), (std::vector<float>{0.5f, 0.5f, 0.375f}));
        // Zero divisors in a block and in the tail: the fixed results, status 6; a NaN
        // divisor gives NaN without the warning.
        alignas(16) float d[20], x[20];
        for (int i = 0; i < 20; ++i)
            d[i] = 2.0f, x[i] = static_cast<float>(i + 1);
        // Indices 0 to 15 form the block of 16 and 16 to 19 the tail, so the specials at 1, 2 and
        // 3 and those at 18 and 19 check the two places.
        d[1] = 0.0f, x[1] = 1.0f;
        d[2] = -0.0f, x[2] = -1.0f;
        d[3] = 0.0f, x[3] = 0.0f;
        d[18] = -0.0f, x[18] = NAN;
        d[19] = NAN;
        ASSERT_EQ(VectorDivideInPlace(d, x, 20), StatusDivideByZero);
        EXPECT_EQ(x[1], INFINITY);
        // The sign follows the dividend alone: -1 over -0 is expected as -inf, where IEEE division
        // would give +inf.
        EXPECT_EQ(x[2], -INFINITY);
        // 0x7FBFFFFF is a NaN with the quiet bit clear, compared as bits so that it is told apart
        // from the default NaN. 0 / 0 and NaN / -0 both give it.
        EXPECT_EQ(Bits(x[3]), 0x7FBFFFFFu);
        EXPECT_EQ(Bits(x[18]), 0x7FBFFFFFu);
        EXPECT_TRUE(std::isnan(x[19]));
        EXPECT_EQ(x[4], 2.5f);
        // Infinite and huge divisors and infinite dividends inside a block of 16 divide
        // exactly, as in the tail: 5 / inf = 0, 3e38 / 1e38 = 3, inf / 2 = inf.
        for (int i = 0; i < 20; ++i)
            d[i] = 1.5f, x[i] = 3.0f;
        d[2] = INFINITY, x[2] = 5.0f;
        d[5] = 1e38f, x[5] = 3e38f;
        d[7] = 2.0f, x[7] = INFINITY;
        // A subnormal divisor is not zero, so the status stays StatusOk. It is about 1.04e-40, and
        // 3 divided by it exceeds the float range, so the expected quotient is infinity.
        d[9] = FromBits(0x00012345u);
        ASSERT_EQ(VectorDivideInPlace(d, x, 20), StatusOk);
        EXPECT_EQ(x[2], 0.0f);
        EXPECT_EQ(x[5], 3.0f);
        EXPECT_EQ(x[7], INFINITY);
        EXPECT_EQ(x[9], 3.0f / FromBits(0x00012345u));
        // Blocks of normal divisors: the model's bits on this processor (within 2 ULP of the
        // exact quotient), exact in the tail.
        std::mt19937 rng(4);
        std::vector<float> dv(40), xv(40), q;
        for (int i = 0; i < 40; ++i)
            dv[static_cast<size_t>(i)] = 0.5f + static_cast<float>(rng() % 1000) / 7.0f,
            xv[static_cast<size_t>(i)] = static_cast<float>(rng() % 1000) - 500.0f;
        q = xv;
        alignas(16) float qa[40];
        // The aligned copy lets blocks start at element 0, so 40 elements split into two blocks of
        // 16 and a tail of 8 from index 32.
        std::copy(q.begin(), q.end(), qa);
        ASSERT_EQ(VectorDivideInPlace(dv.data(), qa, 40), StatusOk);
        for (int i = 0; i < 40; ++i) {
            const float x = xv[static_cast<size_t>(i)], d = dv[static_cast<size_t>(i)];
            const float want = i < 32 ? ktest::QuotientRefined(x, d, ktest::Form::Packed) : x / d;
            ASSERT_EQ(Bits(qa[i]), Bits(want)) << i;
            ASSERT_LE(ktest::UlpDistance(qa[i], x / d), 2) << i;
        }
    }
}

TEST(Ssse3Tables, TileSwapListsOfTheBitReversal)
{
    // The largest case, m = 12, fills 1025 entries and returns the place 1032, both within 1100.
    // The prefill of -1, which no table entry equals, exposes writes past the end.
    alignas(32) int32_t t[1100];
    for (int32_t m : {2, 3, 10, 12}) {
        std::fill(std::begin(t), std::end(t), -1);
        const int32_t b = 1 << (m - 2);
        const int32_t* end = kern::BuildTileSwapTableSsse3(m, t);
        const int32_t bits = m - 2;
        // Reverses the low m - 2 bits. For m = 10 that is 8 bits, so 1 becomes 128 and the first
        // pair is 4 and 512.
        auto rev = [bits](int32_t a) {
            int32_t r = 0;
            for (int32_t i = 0; i < bits; ++i)
                r |= ((a >> i) & 1) << (bits - 1 - i);
            return r;
        };
        // Expected table: pairs a < rev(a) in rising order, a zero, the self-reversed indices in
        // falling order, a zero. Entries are scaled by 4 and a = 0 is left out, so a zero can only
        // be an end mark. Each of the b - 1 other indices appears once, which with two marks makes
        // b + 1.
        std::vector<int32_t> want;
        for (int32_t a = 1; a < b; ++a)
            if (a < rev(a))
                want.push_back(4 * a), want.push_back(4 * rev(a));
        want.push_back(0);
        for (int32_t a = b - 1; a >= 1; --a)
            if (a == rev(a))
                want.push_back(4 * a);
        want.push_back(0);
        ASSERT_EQ(static_cast<int32_t>(want.size()), b + 1) << m;
        EXPECT_EQ(std::vector<int32_t>(t, t + b + 1), want) << m;
        const uintptr_t tableEnd = reinterpret_cast<uintptr_t>(t + b + 1);
        // The returned address is the table's end rounded up to 32 bytes: for m = 10, 257 entries
        // are 1028 bytes and the result lies at 1056. The padding stays untouched, as the next
        // check shows.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(end), (tableEnd + 31) & ~uintptr_t{31});
        EXPECT_EQ(t[b + 1], -1);
    }
    // m = 10: 120 pairs from (4, 512), (8, 256); the self-reversed 1020 first, 96 last.
    kern::BuildTileSwapTableSsse3(10, t);
    EXPECT_EQ(t[0], 4);
    EXPECT_EQ(t[1], 512);
    EXPECT_EQ(t[2], 8);
    EXPECT_EQ(t[3], 256);
    // Of the 8-bit indices 16 read the same reversed, 0 among them, so 240 belong to pairs and
    // fill t[0] to t[239]; 15 follow the mark, from 1020 = 4 * 255 down to 96 = 4 * 24.
    EXPECT_EQ(t[240], 0);
    EXPECT_EQ(t[241], 1020);
    EXPECT_EQ(t[255], 96);
    EXPECT_EQ(kern::BuildTileSwapTableSsse3(12, t) - t, 4128 / 4);
    // Ten-bit indices have 32 palindromes, which leaves 1024 - 32 = 992 entries of pairs before
    // the first mark.
    EXPECT_EQ(t[992], 0);
    EXPECT_EQ(kern::BuildTileSwapTableSsse3(1, t), t);
}

// What only the paths' own kernels give: extended-precision totals, and a fast sum that
// takes an unaligned head one by one before its blocks.
TEST(Ssse3OwnComputation, SumsKeepTheirTotalsInExtendedPrecision)
{
    // The exact sum is 100000006. Floats near 1e8 are 8 apart, so one final rounding gives
    // 100000008, while adding 3 to 1e8 in single precision falls back to 1e8 each time.
    alignas(16) float a[8] = {1e8f, 0, 3, 0, 3, 0, 0, 0};
    alignas(16) float b[4] = {1.0f, std::ldexp(1.0f, -60), -1.0f, 0.0f};
    for (int32_t path : {CpuPathSse2, CpuPathSsse3, CpuPathSsse3Movbe}) {
        kern::SetCpuPathForTest(path);
        float s = 0;
        ASSERT_EQ(VectorSum(a, 8, &s, AlgHintAccurate), StatusOk);
        EXPECT_EQ(s, 100000008.0f) << path;
        ASSERT_EQ(VectorSum(a, 8, &s, AlgHintFast), StatusOk);
        EXPECT_EQ(s, 100000000.0f) << path;
        // 1 + 2^-60 is exact in 64 significant bits, not in 53.
        ASSERT_EQ(VectorSum(b, 3, &s, AlgHintAccurate), StatusOk);
        EXPECT_EQ(s, path == CpuPathSse2 ? 0.0f : std::ldexp(1.0f, -60)) << path;
    }
}

// ---- Median --------------------------------------------------------------------------------

std::vector<float> MedianBySort(const std::vector<float>& x, int32_t mask)
{
    // An even mask is reduced by one: 4 becomes a window of 3 with h = 1.
    const int32_t c = mask % 2 ? mask : mask - 1, h = c / 2, n = static_cast<int32_t>(x.size());
    std::vector<float> y(x.size()), w(static_cast<size_t>(c));
    for (int32_t i = 0; i < n; ++i) {
        // Indices beyond the ends repeat the border element: x = {5, 1, 4, 2, 3} with mask 3 gives
        // the first window {5, 5, 1}, whose median is 5.
        for (int32_t j = -h; j <= h; ++j)
            w[static_cast<size_t>(j + h)] = x[static_cast<size_t>(std::clamp(i + j, 0, n - 1))];
        std::nth_element(w.begin(), w.begin() + h, w.end());
        y[static_cast<size_t>(i)] = w[static_cast<size_t>(h)];
    }
    return y;
}

TEST(Ssse3Median, EveryWindowGivesItsMedianAtEveryAddress)
{
    std::mt19937 rng(5);
    for (int32_t path : kSsse3Paths) {
        kern::SetCpuPathForTest(path);
        for (int32_t mask : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 31, 33, 41}) {
            for (int32_t n : {1, 2, 3, 4, 5, 7, 8, 9, 13, 16, 17, 40, 100, 1000}) {
                std::vector<float> x(static_cast<size_t>(n));
                // Half-integers between -99.5 and 100.5 repeat often in long vectors, which tests
                // ties, and are never zero, so the byte comparison cannot trip over the sign of a
                // zero.
                for (auto& v : x)
                    v = static_cast<float>(static_cast<int32_t>(rng() % 201) - 100) + 0.5f;
                // Up to two elements or a mask up to 2 means a plain copy. The sorted reference
                // would agree: with two elements the border value fills h + 1 of 2h + 1 places and
                // is the median.
                const std::vector<float> want = n <= 2 || mask <= 2 ? x : MedianBySort(x, mask);
                for (size_t off : {0, 1, 4, 8, 12}) {
                    Placed src(4 * n, (off + 4) & 15), dst(4 * n, off);
                    std::memcpy(src.Data(), x.data(), 4 * n);
                    const int32_t status = FilterMedian(src.as<float>(), dst.as<float>(), n, mask);
                    ASSERT_EQ(status, mask % 2 ? StatusOk : StatusEvenMaskReduced);
                    ASSERT_EQ(std::memcmp(dst.Data(), want.data(), 4 * n), 0)
                        << "path " << path << " mask " << mask << " n " << n << " offset " << off;
                    ASSERT_TRUE(dst.GuardsIntact());
                    // In place (the copy onto itself changes nothing).
                    ASSERT_EQ(FilterMedian(src.as<float>(), src.as<float>(), n, mask), status);
                    ASSERT_EQ(std::memcmp(src.Data(), want.data(), 4 * n), 0);
                }
            }
        }
    }
}

TEST(Ssse3Median, TheExamplesOfTheNetworksAndTheWindow)
{
    for (int32_t path : kSsse3Paths) {
        kern::SetCpuPathForTest(path);
        const float x[5] = {5, 1, 4, 2, 3};
        float y[5];
        ASSERT_EQ(FilterMedian(x, y, 5, 3), StatusOk);
        EXPECT_EQ(std::vector<float>(y, y + 5), (std::vector<float>{5, 4, 2, 3, 3}));
        ASSERT_EQ(FilterMedian(x, y, 5, 5), StatusOk);
        EXPECT_EQ(std::vector<float>(y, y + 5), (std::vector<float>{5, 4, 3, 3, 3}));
        // Mask 31 reaches far past a vector of five. At index 1 the window holds fifteen 5s,
        // thirteen 3s, and 1, 2 and 4; the sixteenth in order is 4.
        ASSERT_EQ(FilterMedian(x, y, 5, 31), StatusOk);
        EXPECT_EQ(std::vector<float>(y, y + 5), (std::vector<float>{5, 4, 3, 3, 3}));
        for (int32_t mask : {5, 7, 9}) {
            const float t[3] = {7, -2, 1};
            float u[3];
            ASSERT_EQ(FilterMedian(t, u, 3, mask), StatusOk);
            EXPECT_EQ(std::vector<float>(u, u + 3), (std::vector<float>{7, 1, 1})) << mask;
        }
        ASSERT_EQ(FilterMedian(x, y, 5, 2), StatusEvenMaskReduced);
        EXPECT_EQ(std::vector<float>(y, y + 5), std::vector<float>(x, x + 5));
        EXPECT_EQ(kern::MedianInPlaceSsse3(nullptr, 3, 3), StatusNullPointer);
        EXPECT_EQ(kern::MedianInPlaceSsse3Movbe(y, 0, 3), StatusSizeError);
    }
}

TEST(Ssse3Median, AFailedWindowLeavesTheCopiedSourceAndNothingAllocated)
{
    // Plain data matters because y is compared with x by ==, which a NaN would fail even after a
    // perfect copy.
    std::vector<float> x = Data(300, 4, true), y(300, 0.0f);
    for (int32_t path : kSsse3Paths) {
        kern::SetCpuPathForTest(path);
        const int64_t live = kern::LiveAllocationsForTest();
        kern::FailAllocationsForTest(0);
        // Mask 41 takes the way that allocates a working window; the copy of the source is made
        // first and is what remains in y after the failure.
        EXPECT_EQ(FilterMedian(x.data(), y.data(), 300, 41), StatusAllocFailed);
        kern::FailAllocationsForTest(-1);
        EXPECT_EQ(y, x);
        EXPECT_EQ(kern::LiveAllocationsForTest(), live);
    }
}

// ---- Memory --------------------------------------------------------------------------------

std::vector<unsigned char> Bytes(size_t n, uint32_t seed)
{
    std::vector<unsigned char> b(n);
    std::mt19937 rng(seed);
    for (auto& v : b)
        v = static_cast<unsigned char>(rng());
    return b;
}

// Copies, clears and fills of every kernel equal memcpy and memset and touch nothing else.
TEST(Ssse3Memory, CopyZeroAndFillEqualTheLibraryRoutines)
{
    std::vector<size_t> sizes;
    for (size_t n = 1; n <= 160; ++n)
        sizes.push_back(n);
    for (size_t n : {255, 256, 257, 32767, 32768, 32769})
        sizes.push_back(n);
    const std::vector<size_t> large = {131071, 131072, 131073, 524287, 524288, 524289, 1048575, 1048576, 1048577};
    // An ASSERT in this lambda leaves the lambda alone, so after a mismatch the loops go on with
    // the next combination.
    auto check = [](size_t n, size_t so, size_t d) {
        const std::vector<unsigned char> src = Bytes(n, static_cast<uint32_t>(n + so));
        Placed s(n, so), a(n, d), b(n, d), z(n, d, 0x5A);
        std::memcpy(s.Data(), src.data(), n);
        kern::BlockCopySsse3(s.Data(), a.Data(), n);
        ASSERT_EQ(std::memcmp(a.Data(), src.data(), n), 0) << n << " " << so << " " << d;
        ASSERT_EQ(kern::CopyBytesSsse3(s.Data(), b.Data(), static_cast<int64_t>(n)), StatusOk);
        ASSERT_EQ(std::memcmp(b.Data(), src.data(), n), 0) << "merge " << n << " " << so << " " << d;
        // Non-zero bytes beforehand make sure that the zeros found are the kernel's.
        std::memset(z.Data(), 0x77, n);
        kern::BlockZeroSsse3(z.Data(), n);
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(z.Data()[i], 0) << n << " " << d;
        ASSERT_TRUE(a.GuardsIntact() && b.GuardsIntact() && z.GuardsIntact()) << n << " " << so << " " << d;
        // The fill counts words, so it is run for multiples of four bytes. Its destination may
        // still be at an odd byte address, and the words are read back through memcpy for that
        // reason.
        if (n % 4 == 0) {
            Placed f(n, d);
            kern::FillWord32Ssse3(0xFFC12345u, f.Data(), n / 4);
            for (size_t i = 0; i < n; i += 4) {
                uint32_t w;
                std::memcpy(&w, f.Data() + i, 4);
                ASSERT_EQ(w, 0xFFC12345u) << n << " " << d;
            }
            ASSERT_TRUE(f.GuardsIntact());
        }
    };
    for (size_t n : sizes)
        for (size_t so = 0; so < 16; ++so)
            for (size_t d = 0; d < 16; ++d)
                check(n, so, d);
    for (size_t n : large)
        for (size_t so : {0, 4, 8, 13})
            for (size_t d : {0, 4, 7})
                check(n, so, d);
    // A copy onto itself changes nothing.
    std::vector<unsigned char> self = Bytes(5000, 9), keep = self;
    ASSERT_EQ(kern::CopyBytesSsse3(self.data() + 3, self.data() + 3, 4990), StatusOk);
    EXPECT_EQ(self, keep);
    EXPECT_EQ(kern::CopyBytesSsse3(nullptr, self.data(), 4), StatusNullPointer);
    EXPECT_EQ(kern::CopyBytesSsse3Movbe(self.data(), self.data() + 8, 0), StatusSizeError);
    EXPECT_EQ(self, keep);
}

TEST(Ssse3Memory, LargeFillsOfWholeVectorsAndLongCounts)
{
    // 262,144 elements and one more, 349,534 and 2^22: the entry points on long vectors.
    for (int32_t path : kSsse3Paths) {
        kern::SetCpuPathForTest(path);
        for (int32_t n : {262143, 262144, 262145, 349534, 1 << 22}) {
            // Elements 0 and n + 1 lie outside the filled range and keep 9, which the checks use
            // as a sentinel at the far end. Starting at index 1 also moves the fill one float off
            // the allocation's start.
            std::vector<float> v(static_cast<size_t>(n) + 2, 9.0f), w(v.size(), 0.0f);
            ASSERT_EQ(VectorSet(-0.0f, v.data() + 1, n), StatusOk);
            EXPECT_EQ(Bits(v[1]), 0x80000000u);
            EXPECT_EQ(Bits(v[static_cast<size_t>(n)]), 0x80000000u);
            EXPECT_EQ(v[static_cast<size_t>(n) + 1], 9.0f);
            ASSERT_EQ(VectorCopy(v.data(), w.data(), n + 2), StatusOk);
            EXPECT_EQ(std::memcmp(v.data(), w.data(), 4 * v.size()), 0);
            ASSERT_EQ(VectorZero(w.data() + 1, n), StatusOk);
            EXPECT_EQ(Bits(w[static_cast<size_t>(n)]), 0u);
            EXPECT_EQ(w[static_cast<size_t>(n) + 1], 9.0f);
        }
    }
}

class Ssse3Streaming : public ::testing::Test {
protected:
    // Installs a made-up processor whose cache descriptor the test chooses; cpu_ is handed over by
    // address, so it has to live as long as the provider is in use.
    void UseCache(uint8_t descriptor, bool intel = true)
    {
        cpu_.descriptor = descriptor;
        kern::CpuidProvider p{ktest::LeafTwoCpu::Has, intel ? ktest::LeafTwoCpu::Cpuid : OtherVendorCpuid,
                              ktest::LeafTwoCpu::Xgetbv, &cpu_};
        kern::SetCpuidProviderForTest(&p);
    }
    static void OtherVendorCpuid(void* c, uint32_t leaf, uint32_t sub, uint32_t regs[4])
    {
        // The other leaves answer as before; leaf 0 alone gets different first vendor letters, so
        // the cache descriptor is still there but no longer comes from an Intel processor.
        ktest::LeafTwoCpu::Cpuid(c, leaf, sub, regs);
        if (leaf == 0)
            regs[1] = 0x68747541u; // "Auth"
    }
    // Removing the provider here, while cpu_ still exists, keeps later tests from asking a
    // destroyed object.
    void TearDown() override { kern::SetCpuidProviderForTest(nullptr); }
    template <typename F> bool Streams(F f)
    {
        // Compares the counter of streaming runs around f, so the answer is whether at least one
        // happened, not how many.
        const uint64_t before = kern::StreamingRunsForTest();
        f();
        return kern::StreamingRunsForTest() != before;
    }
    ktest::LeafTwoCpu cpu_{};
};

// The thresholds of each kernel against a probed cache of 512 KiB, with exact bytes either
// way; another vendor never streams.
TEST_F(Ssse3Streaming, EachKernelStreamsFromItsThreshold)
{
    constexpr size_t kMiB = 1 << 20;
    std::vector<unsigned char> src = Bytes(16 * kMiB + 64, 3), dst(src.size());
    auto* s = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(src.data()) + 15) & ~uintptr_t{15});
    auto* d = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(dst.data()) + 15) & ~uintptr_t{15});
    UseCache(0x43);
    // Copy: more than 128 KiB after the alignment and more than half the cache.
    EXPECT_FALSE(Streams([&] { kern::BlockCopySsse3(s, d, 262144); }));
    // 262144 bytes are exactly half of 512 KiB, so the condition of more than half fails there and
    // one byte more meets it.
    EXPECT_TRUE(Streams([&] { kern::BlockCopySsse3(s, d, 262145); }));
    EXPECT_EQ(std::memcmp(s, d, 262145), 0);
    // Zero: more than 512 KiB and at least the cache.
    EXPECT_FALSE(Streams([&] { kern::BlockZeroSsse3(d, 524288); }));
    EXPECT_TRUE(Streams([&] { kern::BlockZeroSsse3(d, 524289); }));
    EXPECT_EQ(d[524288], 0);
    // Fill: more than 262,144 elements and more bytes than the cache.
    EXPECT_FALSE(Streams([&] { kern::FillWord32Ssse3(1u, d, 262144); }));
    // 262144 words are 1 MiB, already more than the cache, so here the element count is what
    // decides.
    EXPECT_TRUE(Streams([&] { kern::FillWord32Ssse3(1u, d, 262145); }));
    // The merging copy: from 1 MiB and at least half the cache, counted after the alignment.
    EXPECT_TRUE(Streams([&] { kern::CopyBytesSsse3(s, d, 2 * kMiB); }));
    EXPECT_EQ(std::memcmp(s, d, 2 * kMiB), 0);
    EXPECT_FALSE(Streams([&] { kern::CopyBytesSsse3(s + 4, d + 4, 2 * kMiB); }));
    // Twelve bytes bring d + 4 to a 16-byte boundary, and the remaining 1048567 are short of 1 MiB
    // = 1048576.
    EXPECT_FALSE(Streams([&] { kern::CopyBytesSsse3(s + 8, d + 4, 1048579); }));
    EXPECT_EQ(std::memcmp(s + 8, d + 4, 1048579), 0);
    UseCache(0x4D, false);
    std::fill(dst.begin(), dst.end(), 0);
    EXPECT_FALSE(Streams([&] { kern::BlockCopySsse3(s, d, 16 * kMiB); }));
    EXPECT_FALSE(Streams([&] { kern::CopyBytesSsse3(s, d, 16 * kMiB); }));
    EXPECT_FALSE(Streams([&] { kern::BlockZeroSsse3(d, 16 * kMiB); }));
    EXPECT_EQ(d[16 * kMiB - 1], 0);
}

// The aligned merging copy picks its direction from the low twelve address bits; both
// directions give the same bytes.
TEST(Ssse3Memory, MergingCopyInBothDirections)
{
    std::vector<unsigned char> src = Bytes(20000, 8), dst(20000);
    auto* s = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(src.data()) + 4095) & ~uintptr_t{4095});
    auto* d0 = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(dst.data()) + 4095) & ~uintptr_t{4095});
    for (size_t shift : {0, 16, 160, 176, 4000}) {
        for (size_t n : {64, 79, 80, 143, 4097}) {
            // Places d so that s - d is shift modulo 4096: shift 16 gives d0 + 4080, shift 0 gives
            // d0. The largest end, 4080 + 4097 past a start rounded up by at most 4095, stays
            // inside 20000.
            unsigned char* d = d0 + (4096 - shift) % 4096;
            std::memset(dst.data(), 0, dst.size());
            ASSERT_EQ(kern::CopyBytesSsse3(s, d, static_cast<int64_t>(n)), StatusOk);
            ASSERT_EQ(std::memcmp(s, d, n), 0) << shift << " " << n;
            ASSERT_EQ(d[n], 0);
        }
    }
}

// ---- IIR -----------------------------------------------------------------------------------

std::vector<double> Taps(int32_t order, uint32_t seed)
{
    // A stable filter: a0 = 1 and small feedback taps.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Layout: b0 to b_order, then a0 at index order + 1, then a1 to a_order, 2 * order + 2 values
    // in all.
    std::vector<double> t(2 * static_cast<size_t>(order) + 2);
    for (int32_t i = 0; i <= order; ++i)
        t[static_cast<size_t>(i)] = u(rng);
    // a0 is 1.5, so results depend on the division by the leading coefficient. The feedback taps
    // together stay within 0.4 in magnitude, well below a0, which keeps the poles inside the unit
    // circle.
    t[static_cast<size_t>(order) + 1] = 1.5;
    for (int32_t i = 1; i <= order; ++i)
        t[static_cast<size_t>(order) + 1 + static_cast<size_t>(i)] = 0.4 * u(rng) / order;
    return t;
}

// y[n] = (sum b_k x[n-k] - sum a_k y[n-k]) / a0 in long double, from a zero history.
std::vector<double> DirectForm(const std::vector<double>& taps, int32_t order, const std::vector<double>& x)
{
    // The feedback uses the long double outputs; they become doubles at the return, so the
    // reference's own rounding stays far below the tolerance of the test.
    std::vector<long double> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        long double acc = 0;
        // The limit k <= n drops terms before the first sample, which equals a zero history.
        for (int32_t k = 0; k <= order && static_cast<size_t>(k) <= n; ++k)
            acc += static_cast<long double>(taps[static_cast<size_t>(k)]) * x[n - static_cast<size_t>(k)];
        for (int32_t k = 1; k <= order && static_cast<size_t>(k) <= n; ++k)
            acc -= static_cast<long double>(taps[static_cast<size_t>(order) + 1 + static_cast<size_t>(k)]) *
                   y[n - static_cast<size_t>(k)];
        y[n] = acc / taps[static_cast<size_t>(order) + 1];
    }
    return std::vector<double>(y.begin(), y.end());
}

TEST(Ssse3Iir, PathsTwoAndThreeAgreeBitForBitAndFollowTheDirectForm)
{
    for (int32_t order : {1, 2, 3, 4, 5, 6, 7, 8, 13, 64, 300}) {
        const std::vector<double> taps = Taps(order, static_cast<uint32_t>(order));
        for (int32_t len : {1, 4 * order, 4 * order + 1, 1023, 1024, 1025, 2500}) {
            std::vector<double> x(static_cast<size_t>(len));
            std::mt19937 rng(static_cast<uint32_t>(len));
            for (auto& v : x)
                v = std::uniform_real_distribution<double>(-1, 1)(rng);
            const std::vector<double> want = DirectForm(taps, order, x);
            std::vector<double> first;
            for (int32_t path : kSsse3Paths) {
                kern::SetCpuPathForTest(path);
                IirState* s = nullptr;
                ASSERT_EQ(IirCreate(&s, taps.data(), order, nullptr), StatusOk);
                std::vector<double> y(x.size()), z(x);
                ASSERT_EQ(IirFilter(x.data(), y.data(), len, s), StatusOk);
                // Filtering leaves its history in the state. Resetting it to zero lets the
                // in-place run start from the same point, so the outputs can be required to be
                // equal.
                ASSERT_EQ(IirSetDelayLine(s, nullptr), StatusOk);
                ASSERT_EQ(IirFilter(z.data(), z.data(), len, s), StatusOk); // in place
                EXPECT_TRUE(y == z) << "order " << order << " len " << len;
                // The first path's output is kept and the second compared with it; lengths are at
                // least 1, so an empty vector means that no path has run yet.
                if (first.empty())
                    first = y;
                else
                    EXPECT_TRUE(first == y) << "paths 2 and 3 differ, order " << order << " len " << len;
                double err = 0, scale = 0;
                for (size_t i = 0; i < y.size(); ++i) {
                    err = std::max(err, std::fabs(y[i] - want[i]));
                    scale = std::max(scale, std::fabs(want[i]));
                }
                // The bound is relative to the largest output, but never tighter than 1e-12
                // absolute, so small outputs do not make it vanish.
                EXPECT_LT(err, 1e-12 * std::max(1.0, scale)) << "order " << order << " len " << len;
                IirRelease(s);
            }
        }
    }
}

TEST(Ssse3Iir, ZeroLeadingCoefficientAndFailedCreationsLeaveNothing)
{
    for (int32_t path : kSsse3Paths) {
        kern::SetCpuPathForTest(path);
        std::vector<double> taps = Taps(3, 1), bad = taps;
        // With order 3 the leading coefficient a0 is at index 4. Negative zero must count as zero
        // too.
        bad[4] = -0.0;
        IirState* s = reinterpret_cast<IirState*>(&taps); // anything but null
        EXPECT_EQ(IirCreate(&s, bad.data(), 3, nullptr), StatusZeroCoefficient);
        EXPECT_EQ(s, nullptr);
        const int64_t live = kern::LiveAllocationsForTest();
        kern::FailAllocationsForTest(0);
        s = reinterpret_cast<IirState*>(&taps);
        EXPECT_EQ(IirCreate(&s, taps.data(), 3, nullptr), StatusAllocFailed);
        kern::FailAllocationsForTest(-1);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(kern::LiveAllocationsForTest(), live);
        // A rejected tap set keeps the filter as it was.
        ASSERT_EQ(IirCreate(&s, taps.data(), 3, nullptr), StatusOk);
        // A unit impulse gives the first eight values of the impulse response, so taps changed by
        // the rejected call would show in y2.
        double x[8] = {1, 0, 0, 0, 0, 0, 0, 0}, y[8], y2[8];
        ASSERT_EQ(IirFilter(x, y, 8, s), StatusOk);
        EXPECT_EQ(IirSetTaps(bad.data(), s), StatusZeroCoefficient);
        // Without the reset the first run's history would flow into y2 and the comparison would
        // fail for that reason.
        ASSERT_EQ(IirSetDelayLine(s, nullptr), StatusOk);
        ASSERT_EQ(IirFilter(x, y2, 8, s), StatusOk);
        EXPECT_EQ(std::memcmp(y, y2, sizeof y), 0);
        IirRelease(s);
        EXPECT_EQ(kern::LiveAllocationsForTest(), live);
    }
}

} // namespace
