// Allocation, copy/zero/set, precision conversion, random fill and tone generation.
#include <kernels/kernels.h>

#include "core/core_ops.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "kernel_test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <random>
#include <sstream>

namespace {

using ktest::Bits;
using ktest::FromBits;
using ktest::Placed;

// Blocks are taken and released through the public calls while the forced path changes in between,
// so the way a block is freed must not depend on the path that was current when it was allocated.
TEST(AlignedAlloc, BlocksAreAlignedAndFreedOnAnyPath)
{
    // 31, 32 and 33 sit on both sides of the 32-byte alignment, and 1 and 3 are far smaller than
    // it, so rounding mistakes in the size show up here.
    for (int32_t size : {1, 3, 31, 32, 33, 1000, 1 << 20}) {
        void* p = AlignedAlloc(size);
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        std::memset(p, 0x5A, static_cast<size_t>(size)); // the whole block is writable
        AlignedFree(p);
    }
    EXPECT_EQ(AlignedAlloc(0), nullptr);
    EXPECT_EQ(AlignedAlloc(-5), nullptr);
    // INT64_MAX is the largest signed 64-bit size, so adding even one byte for alignment would
    // overflow it. The request has to fail with null and must not wrap to a small block.
    EXPECT_EQ(kern::AllocateAligned32(INT64_MAX), nullptr);
    AlignedFree(nullptr);
    // A block allocated before the processor check can be freed after it chose a path.
    void* early = AlignedAlloc(100);
    kern::SetCpuPathForTest(CpuPathAvx);
    AlignedFree(early);
    // The opposite direction of the step above: this block is allocated under the AVX path and
    // freed under the lowest one.
    void* late = AlignedAlloc(100);
    kern::SetCpuPathForTest(CpuPathBelowSse2);
    AlignedFree(late);
}

// Every length 1..100 at every source and destination alignment 0..15: exactly the
// requested bytes are written, nothing around them.
TEST(CopyZeroSet, EveryLengthAndAlignmentWritesExactlyTheElements)
{
    // The longest case, ComplexCopy with 100 elements, reads 8 * 100 = 800 bytes, and 208 floats
    // give 832. Raising the length limit past 104 needs a larger pattern.
    std::vector<float> pattern(208);
    // Every element gets different bits, all of them ordinary finite floats a little above 0.5, so
    // a shifted, repeated or skipped element changes the comparison.
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = FromBits(0x3F000000u + static_cast<uint32_t>(i) * 7919u);
    for (int32_t len = 1; len <= 100; ++len) {
        for (size_t so = 0; so < 16; ++so) {
            for (size_t d = 0; d < 16; ++d) {
                Placed src(8 * len, so, 0x11), dst(8 * len, d);
                // The source is filled for the complex copy, which reads two floats per element.
                // VectorCopy uses only the first 4 * len bytes of it.
                std::memcpy(src.Data(), pattern.data(), 8 * len);
                ASSERT_EQ(VectorCopy(src.as<float>(), dst.as<float>(), len), StatusOk);
                ASSERT_EQ(std::memcmp(dst.Data(), pattern.data(), 4 * len), 0) << len << " " << so << " " << d;
                Placed dst2(8 * len, d);
                ASSERT_EQ(ComplexCopy(src.as<KernelComplex>(), dst2.as<KernelComplex>(), len), StatusOk);
                ASSERT_EQ(std::memcmp(dst2.Data(), pattern.data(), 8 * len), 0);
                ASSERT_TRUE(dst2.GuardsIntact());
                Placed z(4 * len, d, 0xFF);
                std::memset(z.Data(), 0x80, 4 * len); // -0.0 in every element
                ASSERT_EQ(VectorZero(z.as<float>(), len), StatusOk);
                // The bits are compared because -0.0 == 0.0 holds for floats: a clear that left
                // the sign bit set would pass an ordinary comparison.
                for (int32_t i = 0; i < len; ++i)
                    ASSERT_EQ(Bits(z.as<float>()[i]), 0u);
                ASSERT_TRUE(z.GuardsIntact());
                // A fill has no source, so one round per destination alignment is enough; the
                // other 15 source offsets would only repeat it.
                if (so == 0) {
                    Placed f(4 * len, d);
                    ASSERT_EQ(VectorSet(FromBits(0xFFC12345u), f.as<float>(), len), StatusOk); // NaN payload kept
                    for (int32_t i = 0; i < len; ++i) {
                        uint32_t b;
                        // The destination may lie at an odd address, and the bytes must not pass
                        // through a float on the way, so they are copied into an integer.
                        std::memcpy(&b, f.Data() + 4 * i, 4);
                        ASSERT_EQ(b, 0xFFC12345u) << len << " at offset " << d;
                    }
                    ASSERT_TRUE(f.GuardsIntact());
                }
            }
        }
    }
    Placed neg(4, 0);
    // The sign of zero must survive the fill. An implementation that tested value == 0 and cleared
    // the block instead would give 0x00000000 here.
    ASSERT_EQ(VectorSet(-0.0f, neg.as<float>(), 1), StatusOk);
    EXPECT_EQ(Bits(neg.as<float>()[0]), 0x80000000u);
}

TEST(CopyZeroSet, ChecksComeFirstAndWriteNothing)
{
    float a[2] = {1, 2}, b[2] = {7, 7};
    // Both arguments are wrong here, a null source and a length of 0, and the null pointer is the
    // one reported. The complex copy, clear and fill below keep the same order.
    EXPECT_EQ(VectorCopy(nullptr, b, 0), StatusNullPointer);
    EXPECT_EQ(VectorCopy(a, nullptr, 1), StatusNullPointer);
    EXPECT_EQ(VectorCopy(a, b, 0), StatusSizeError);
    EXPECT_EQ(ComplexCopy(nullptr, nullptr, -1), StatusNullPointer);
    EXPECT_EQ(VectorZero(nullptr, 0), StatusNullPointer);
    EXPECT_EQ(VectorZero(b, -1), StatusSizeError);
    EXPECT_EQ(VectorSet(1.0f, nullptr, 0), StatusNullPointer);
    EXPECT_EQ(VectorSet(1.0f, b, 0), StatusSizeError);
    EXPECT_EQ(b[0], 7.0f);
    EXPECT_EQ(b[1], 7.0f);
    EXPECT_EQ(kern::ByteCopy(a, nullptr, 4), StatusNullPointer);
    EXPECT_EQ(kern::ByteCopy(a, b, 0), StatusSizeError);
}

using ktest::LeafTwoCpu;

// Tests of the cache-bypassing routes. A substituted CPUID provider reports a chosen cache
// descriptor, which sets the size the kernels compare against, and a counter in the library tells
// whether a call streamed. The expected results therefore do not depend on the host's own caches,
// though they still depend on its path.
class Streaming : public ::testing::Test {
protected:
    void UseCache(uint8_t descriptor)
    {
        cpu_.descriptor = descriptor;
        // The provider carries a pointer to cpu_, so the fixture object has to live as long as the
        // provider is installed.
        kern::CpuidProvider p{LeafTwoCpu::Has, LeafTwoCpu::Cpuid, LeafTwoCpu::Xgetbv, &cpu_};
        kern::SetCpuidProviderForTest(&p);
    }
    // Runs before cpu_ is destroyed, so no provider pointing to it stays installed for later
    // tests.
    void TearDown() override { kern::SetCpuidProviderForTest(nullptr); }
    // Runs f and reports whether it took a streaming route.
    template <typename F> bool Streams(F f)
    {
        // The counter is shared by the whole library, so only its change across f means anything.
        // Kernel calls outside f must not be placed between the two readings.
        const uint64_t before = kern::StreamingRunsForTest();
        f();
        return kern::StreamingRunsForTest() != before;
    }
    LeafTwoCpu cpu_{};
};

TEST_F(Streaming, LargeBlocksBypassTheCacheByTheSizeOfTheLargestCache)
{
    constexpr size_t kMiB = 1 << 20;
    // The 64 spare floats leave room for the skew and for elements past the end that must stay
    // unwritten.
    std::vector<float> src(4 * kMiB / 4 + 64), dst(src.size(), -1.0f);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<float>(i);
    // skew counts floats and is applied to both buffers, so 3 moves each by 12 bytes and their
    // alignment relative to each other stays the same. Refilling with -1 on every call removes
    // what the previous copy left behind.
    auto copy = [&](size_t bytes, size_t skew) {
        std::fill(dst.begin(), dst.end(), -1.0f);
        return Streams([&] {
            EXPECT_EQ(VectorCopy(src.data() + skew, dst.data() + skew, static_cast<int32_t>(bytes / 4)), StatusOk);
        });
    };
    // Path 5 streams only ranges above 1 MiB (copies) or 2 MiB (clears, fills) that exceed
    // the whole cache (avx_vector_test.cpp); none of the ranges here do.
    const bool avx = kern::CurrentPath() == CpuPathAvx;
    UseCache(0x49); // 4 MiB
    // Path 4 never streams buffers that become co-aligned after the destination's head.
    EXPECT_EQ(copy(4 * kMiB, 3), kern::CurrentPath() != CpuPathSse41 && !avx); // reaches half the cache
    EXPECT_EQ(std::memcmp(dst.data() + 3, src.data() + 3, 4 * kMiB), 0);
    // Just under the cache size, yet well above the half of it, 2 MiB, from which copies stream.
    // Without a skew, path 4 streams as well, so only the AVX path is left out.
    EXPECT_EQ(copy(4 * kMiB - 64, 0), !avx);
    // The copy wrote 4 MiB - 64 bytes, or 1048560 floats. Index 3 + 1048576 = 1048579 lies beyond
    // them and keeps the -1.
    EXPECT_EQ(dst[3 + kMiB], -1.0f);
    // 1 MiB is below half of the 4 MiB cache, so this copy takes the ordinary route on every path.
    EXPECT_FALSE(copy(1 * kMiB, 1));
    EXPECT_EQ(std::memcmp(dst.data() + 1, src.data() + 1, kMiB), 0);

    UseCache(0x43); // 512 KiB
    // 153600 floats are 614400 bytes, more than the 524288 of the cache now reported. Clears and
    // fills are measured against the whole cache, not half of it.
    const int32_t len = 600 * 1024 / 4;
    std::fill(dst.begin(), dst.end(), 5.0f);
    EXPECT_EQ(Streams([&] { VectorZero(dst.data() + 1, len); }), !avx);
    // The clear starts at element 1, so elements 0 and len + 1 are the neighbours that must keep
    // their 5, and element len is the last one cleared.
    EXPECT_EQ(dst[0], 5.0f);
    EXPECT_EQ(dst[len], 0.0f);
    EXPECT_EQ(dst[len + 1], 5.0f);
    // 300000 floats are 1200000 bytes: above the 512 KiB cache, but below the 2 MiB the AVX path
    // asks for.
    EXPECT_EQ(Streams([&] { VectorSet(2.5f, dst.data() + 1, 300000); }), !avx);
    EXPECT_EQ(dst[300000], 2.5f);
    EXPECT_EQ(dst[300001], 5.0f);

    UseCache(0x2C); // no cache the table knows: never streams
    EXPECT_FALSE(Streams([&] { VectorZero(dst.data(), len); }));
    EXPECT_FALSE(copy(4 * kMiB, 0));
    EXPECT_FALSE(Streams([&] { VectorSet(1.0f, dst.data(), 300000); }));
}

TEST_F(Streaming, WideFillsRepeatTheirPatternAndStreamLongRuns)
{
    for (size_t count = 1; count <= 40; ++count) {
        for (size_t off = 0; off < 16; ++off) {
            Placed a(2 * count, off), b(8 * count, off), c(16 * count, off);
            // No pattern here equals itself when rotated by fewer bytes than its width. A fill
            // that first writes a few bytes to align the destination and then resumes at the wrong
            // byte of the pattern is caught.
            kern::BlockFill16(0xBEEF, a.Data(), count);
            kern::BlockFill64(0x0123456789ABCDEFull, b.Data(), count);
            kern::BlockFill128(0x1111222233334444ull, 0x5555666677778888ull, c.Data(), count);
            for (size_t i = 0; i < count; ++i) {
                uint16_t x;
                uint64_t y, z[2];
                std::memcpy(&x, a.Data() + 2 * i, 2);
                std::memcpy(&y, b.Data() + 8 * i, 8);
                std::memcpy(z, c.Data() + 16 * i, 16);
                ASSERT_EQ(x, 0xBEEF);
                ASSERT_EQ(y, 0x0123456789ABCDEFull);
                ASSERT_TRUE(z[0] == 0x1111222233334444ull && z[1] == 0x5555666677778888ull);
            }
            ASSERT_TRUE(a.GuardsIntact() && b.GuardsIntact() && c.GuardsIntact());
        }
    }
    UseCache(0x43); // 512 KiB
    std::vector<uint64_t> big(300000);
    // 140000 * 8 = 1120000 bytes stream, while the 131072 * 8 = 1048576 bytes below, exactly 1
    // MiB, do not, although they exceed the reported 512 KiB. The 16-bit fill writes 600000 * 2 =
    // 1200000 bytes and streams again. These results are expected on every path.
    EXPECT_TRUE(Streams([&] { kern::BlockFill64(7, big.data(), 140000); }));
    EXPECT_EQ(big[139999], 7u);
    EXPECT_EQ(big[140000], 0u);
    EXPECT_FALSE(Streams([&] { kern::BlockFill64(7, big.data(), 131072); }));
    EXPECT_TRUE(Streams([&] { kern::BlockFill16(3, big.data(), 600000); }));
}

TEST(Conversion, SixteenBitIntegersWidenExactly)
{
    std::vector<int16_t> in(60000);
    // The step 7919 is odd, so the products do not repeat modulo 65536: the 60000 inputs are all
    // different and spread over the whole 16-bit range, negative values included.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<int16_t>(i * 7919u);
    std::vector<double> d(in.size() + 1);
    std::vector<float> f(in.size() + 1);
    // Both scales are powers of two, so the products are exact and can be compared with ==. A
    // scale such as 0.1 would bring rounding into the comparison.
    const double ds = 1.0 / 32768;
    const float fs = 0.5f;
    // Writing from element 1 moves the destination by 8 bytes against the start of the vector, so
    // it differs in alignment from the scaled call below.
    kern::ConvertInt16ToDoubleKernel(in.data(), d.data() + 1, in.size());
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(d[i + 1], in[i]);
    kern::ConvertInt16ToDoubleScaledKernel(in.data(), d.data(), in.size(), &ds);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(d[i], in[i] * ds);
    kern::ConvertInt16ToFloatKernel(in.data(), f.data(), in.size());
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(f[i], static_cast<float>(in[i]));
    kern::ConvertInt16ToFloatScaledKernel(in.data(), f.data(), in.size(), &fs);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(f[i], static_cast<float>(in[i]) * 0.5f);
}

TEST(Conversion, NarrowingSaturatesAndWideningIsExact)
{
    // Expected results are float bits. Values out of range, infinities included, stop at the
    // largest finite float of their sign, and NaN becomes the positive one. 1e-46 is less than
    // half the smallest denormal and rounds to zero, whereas 0x1p-149 is that denormal and must
    // not be flushed. The double just above 1.0 rounds back to 1.0.
    struct Case {
        double in;
        uint32_t out;
    } cases[] = {
        {1e39, 0x7F7FFFFFu},
        {INFINITY, 0x7F7FFFFFu},
        {-1e39, 0xFF7FFFFFu},
        {-INFINITY, 0xFF7FFFFFu},
        {3.4028235e38, 0x7F7FFFFFu},
        {1.0e-46, 0u},
        {-0.0, 0x80000000u},
        {NAN, 0x7F7FFFFFu},
        {1.5, 0x3FC00000u},
        {0x1p-149, 1u},
        {std::nextafter(1.0, 2.0), 0x3F800000u},
    };
    for (size_t offset : {0u, 4u, 8u}) {
        std::vector<double> in(64 + 2);
        // The 11 cases repeat along the input. As 11 is odd, each case moves through all positions
        // of a two- or four-element vector within the 64 outputs.
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = cases[i % std::size(cases)].in;
        Placed out(4 * 64, offset);
        ASSERT_EQ(ConvertDoubleToFloat(in.data() + 1, out.as<float>(), 64), StatusOk);
        // The conversion starts at in[1], so output i belongs to case (i + 1) % 11.
        for (size_t i = 0; i < 64; ++i)
            EXPECT_EQ(Bits(out.as<float>()[i]), cases[(i + 1) % std::size(cases)].out) << i;
        EXPECT_TRUE(out.GuardsIntact());
    }
    // Round trip of floats of every exponent, long enough for the streaming widening.
    std::mt19937 rng(7);
    const int32_t n = 50000;
    std::vector<float> f(n + 1), back(n + 1);
    for (auto& x : f) {
        uint32_t b;
        // Infinities and NaNs, whose exponent bits are all ones, are drawn again: narrowing turns
        // them into finite values, so they could not make the round trip. Denormals are kept.
        do
            b = rng();
        while ((b & 0x7F800000u) == 0x7F800000u);
        x = FromBits(b);
    }
    std::vector<double> d(n + 1);
    ASSERT_EQ(ConvertFloatToDouble(f.data() + 1, d.data() + 1, n), StatusOk);
    for (int32_t i = 1; i <= n; ++i)
        ASSERT_EQ(d[i], static_cast<double>(f[i]));
    ASSERT_EQ(ConvertDoubleToFloat(d.data() + 1, back.data(), n), StatusOk);
    EXPECT_EQ(std::memcmp(back.data(), f.data() + 1, 4 * n), 0);
    float denorm = FromBits(1u);
    double wide = 0;
    ASSERT_EQ(ConvertFloatToDouble(&denorm, &wide, 1), StatusOk);
    EXPECT_EQ(wide, 0x1p-149);
    EXPECT_EQ(ConvertFloatToDouble(&denorm, nullptr, 0), StatusNullPointer);
    EXPECT_EQ(ConvertFloatToDouble(&denorm, &wide, 0), StatusSizeError);
    EXPECT_EQ(ConvertDoubleToFloat(nullptr, &denorm, 1), StatusNullPointer);
}

// The generator against an independent reference written from its definition.
TEST(RandomFill, MatchesTheReferenceGenerator)
{
    // The cases cover reversed and equal bounds, negative seeds, even and odd Gaussian lengths and
    // a negative second parameter.
    struct Case {
        const char* kind;
        int32_t seed, len;
        float a, b;
    } cases[] = {
        {"uniform", 0, 1, 0.0f, 1.0f},
        {"uniform", -123456789, 37, -2.0f, 3.0f},
        {"uniform", 2147483647, 1000, 5.0f, -5.0f},
        {"uniform", 42, 10, 0.25f, 0.25f},
        {"gaussian", 5, 2, 0.0f, 1.0f},
        {"gaussian", 5, 3, 0.0f, 1.0f},
        {"gaussian", -7, 501, 10.0f, -2.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " seed " + std::to_string(c.seed) + " len " + std::to_string(c.len));
        // std::to_string prints six decimals, which is exact for the bounds above. A new bound
        // needing more digits would reach the script as a different number than the one the
        // library gets.
        const std::string out = ktest::RunPython("ref_random.py", std::string(c.kind) + " " + std::to_string(c.seed) +
                                                                      " " + std::to_string(c.len) + " " +
                                                                      std::to_string(c.a) + " " + std::to_string(c.b));
        std::vector<double> ref = ktest::ParseNumbers(out);
        // The script returns the bits of each sample as a number, followed by the new seed, which
        // makes len + 1 values. A double holds any 32-bit integer exactly.
        ASSERT_EQ(ref.size(), static_cast<size_t>(c.len) + 1) << "reference script failed";
        // One element more than is filled: its 99 must survive the call.
        std::vector<float> got(c.len + 1, 99.0f);
        int32_t seed = c.seed;
        const int32_t st = c.kind[0] == 'u' ? RandomUniformFill(got.data(), c.len, c.a, c.b, &seed)
                                            : KERN_CALL(RandomGaussianFill)(got.data(), c.len, c.a, c.b, &seed);
        ASSERT_EQ(st, StatusOk);
        for (int32_t i = 0; i < c.len; ++i)
            ASSERT_EQ(Bits(got[i]), static_cast<uint32_t>(ref[i])) << i;
        EXPECT_EQ(got[c.len], 99.0f);
        EXPECT_EQ(seed, static_cast<int32_t>(ref[c.len]));
    }
    // Equal bounds fill the bound itself; the congruential part restarts at every call.
    float v[4];
    int32_t seed = 9;
    ASSERT_EQ(RandomUniformFill(v, 4, 0.25f, 0.25f, &seed), StatusOk);
    for (float x : v)
        EXPECT_EQ(x, 0.25f);
    float once[8], twice[8];
    seed = 3;
    RandomUniformFill(once, 8, 0, 1, &seed);
    seed = 3;
    RandomUniformFill(twice, 4, 0, 1, &seed);
    RandomUniformFill(twice + 4, 4, 0, 1, &seed);
    // 16 bytes are four floats. The first halves agree because both fills start from seed 3; the
    // second halves differ although the seed was carried on, so splitting one fill into two calls
    // changes the samples.
    EXPECT_EQ(std::memcmp(once, twice, 16), 0);
    EXPECT_NE(std::memcmp(once + 4, twice + 4, 16), 0);
}

TEST(RandomFill, Checks)
{
    float v[2] = {1, 1};
    int32_t seed = 1;
    EXPECT_EQ(RandomUniformFill(nullptr, 1, 0, 1, &seed), StatusNullPointer);
    EXPECT_EQ(RandomUniformFill(v, 1, 0, 1, nullptr), StatusNullPointer);
    EXPECT_EQ(RandomUniformFill(v, 0, 0, 1, &seed), StatusSizeError);
    EXPECT_EQ(KERN_CALL(RandomGaussianFill)(v, -1, 0, 1, &seed), StatusSizeError);
    EXPECT_EQ(KERN_CALL(RandomGaussianFill)(v, 1, 0, 1, nullptr), StatusNullPointer);
    // The failed calls must leave the seed as it was, or a caller's sequence would shift after an
    // error.
    EXPECT_EQ(seed, 1);
    EXPECT_EQ(v[0], 1.0f);
}

// Largest absolute distance from m * cos(phi + 2 pi f n). Each angle is computed afresh in double
// from n, so the reference gathers no error along the signal.
double MaxToneError(const std::vector<float>& y, double m, double f, double phi)
{
    double err = 0;
    for (size_t n = 0; n < y.size(); ++n)
        err = std::max(err, std::fabs(y[n] - m * std::cos(phi + static_cast<double>(n) * f * 6.283185307179586)));
    return err;
}

TEST(Tone, BothMethodsFollowTheCosineAndAdvanceThePhase)
{
    // tol is relative: it is multiplied by the magnitude m before it is compared with the largest
    // error.
    struct Case {
        int32_t len;
        float m, f, phi;
        int32_t hint;
        double tol;
    } cases[] = {
        {1, 1.0f, 0.25f, 6.0f, 0, 1e-6},
        {3, 2.0f, 0.1f, 1.0f, 0, 1e-6},
        {1000, 1.0f, 0.25f, 0.0f, 0, 1e-5},
        {4096, 0.5f, 0.013f, 2.0f, 0, 1e-4},
        {1, 1.0f, 0.01f, 0.5f, AlgHintFast, 1e-6},
        {1024, 1.0f, 0.01f, 0.5f, AlgHintFast, 2e-5},
        {1040, 3.0f, 0.2f, 3.0f, AlgHintFast, 2e-4},
        {2048, 1.0f, 0.37f, 6.2f, AlgHintFast, 5e-5},
        {17, 1.0f, 0.0f, 1.0f, AlgHintFast, 1e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.len) + " " + std::to_string(c.f) + " hint " + std::to_string(c.hint));
        std::vector<float> y(c.len);
        float phase = c.phi;
        ASSERT_EQ(KERN_CALL(ToneGenerate)(y.data(), c.len, c.m, c.f, &phase, c.hint), StatusOk);
        EXPECT_LE(MaxToneError(y, c.m, c.f, c.phi), c.tol * c.m);
        const double x = c.len * (c.f * 6.283185307179586) + c.phi;
        // The new phase is the angle of the next sample, brought into [0, 2 pi) by taking off
        // whole turns. For length 1, f = 0.25 and phi = 6 this is 6 + 1.5708 - 6.2832 = 1.2876.
        const double want = x - std::floor(x / 6.283185307179586) * 6.283185307179586;
        // An angle that completes a whole turn may come out a hair below 2 pi here where the
        // library gives 0, so such a value is taken as 0.
        EXPECT_NEAR(phase, want >= 6.283185307179586 - 1e-6 ? 0.0 : want, 1e-5);
    }
    // The block method restarts every 1024 samples from exact cosines.
    std::vector<float> blocks(2048);
    float start = 0.7f;
    ASSERT_EQ(KERN_CALL(ToneGenerate)(blocks.data(), 2048, 1.5f, 0.123f, &start, AlgHintFast), StatusOk);
    // The frequency and phase are widened from float, since the library receives them as floats.
    // Using the double 0.123 would miss the exact comparisons below.
    const double w = static_cast<double>(0.123f) * 6.283185307179586;
    EXPECT_EQ(blocks[1024], static_cast<float>(std::cos(1024.0 * w + static_cast<double>(0.7f)) * 1.5));
    EXPECT_EQ(blocks[1025], static_cast<float>(std::cos(1025.0 * w + static_cast<double>(0.7f)) * 1.5));
    float y[4], phase = 1.0f;
    ASSERT_EQ(KERN_CALL(ToneGenerate)(y, 4, 2.0f, 0.0f, &phase, 0), StatusOk);
    EXPECT_EQ(phase, 1.0f);
    for (float v : y)
        EXPECT_FLOAT_EQ(v, static_cast<float>(2.0 * std::cos(1.0)));
    // 1000 samples at a quarter turn each are 250 whole turns, so the phase must return to exactly
    // 0 and not to a value just under 2 pi.
    phase = 0.0f;
    std::vector<float> big(1000);
    KERN_CALL(ToneGenerate)(big.data(), 1000, 1.0f, 0.25f, &phase, 0);
    EXPECT_EQ(phase, 0.0f);
    phase = 6.0f;
    KERN_CALL(ToneGenerate)(y, 1, 1.0f, 0.25f, &phase, 0);
    EXPECT_FLOAT_EQ(phase, 1.287611f);
}

TEST(Tone, RecurrenceFromASeparateStart)
{
    // The first 16 samples of joined are the start of the recurrence, lying directly in front of
    // its output. The second kernel gets the same start through a pointer of its own, and its 100
    // outputs (400 bytes) must match bit for bit.
    std::vector<float> joined(16 + 100), apart(100);
    for (int i = 0; i < 16; ++i)
        joined[i] = std::sin(0.3f * static_cast<float>(i));
    kern::ToneRecurrenceKernel(joined.data() + 16, 100, 1.7f);
    kern::ToneRecurrenceFromKernel(joined.data(), apart.data(), 100, 1.7f);
    EXPECT_EQ(std::memcmp(apart.data(), joined.data() + 16, 400), 0);
}

// Both tone methods are fixed to the bit by their formulas and the C library's cosine;
// an independent model must agree on every sample and on the new phase.
TEST(Tone, BitsMatchAReferenceModel)
{
    struct Case {
        int32_t n;
        float m, f, phi;
        int32_t hint;
    } cases[] = {{1, 1.0f, 0.1f, 0.0f, 0},     {2, 2.0f, 0.1f, 1.0f, 0},      {5, 0.5f, 0.37f, 6.0f, 0},
                 {3000, 1.0f, 0.01f, 0.5f, 0}, {1, 1.0f, 0.2f, 0.3f, 1},      {15, 1.0f, 0.2f, 0.3f, 1},
                 {17, 3.0f, 0.2f, 0.3f, 1},    {2050, 0.7f, 0.013f, 2.5f, 1}, {1024, 1.0f, 0.25f, 0.0f, 1}};
    std::string args = "1";
    char buf[128];
    for (const Case& c : cases) {
        // Nine significant digits are enough to restore any float exactly, so the model computes
        // from the same inputs as the library.
        std::snprintf(buf, sizeof buf, " tone:%d:%.9g:%.9g:%.9g:%d", c.n, static_cast<double>(c.m),
                      static_cast<double>(c.f), static_cast<double>(c.phi), c.hint);
        args += buf;
    }
    std::istringstream out(ktest::RunPython("ref_models.py", args));
    for (const Case& c : cases) {
        std::string inLine, outLine;
        // The script prints two lines per case, and only the second holds the results. The first
        // must still be read, or the cases after it fall out of step.
        ASSERT_TRUE(std::getline(out, inLine) && std::getline(out, outLine)) << "reference script failed";
        const auto want = ktest::ParseNumbers(outLine);
        ASSERT_EQ(want.size(), static_cast<size_t>(c.n) + 1);
        std::vector<float> y(c.n);
        float phase = c.phi;
        ASSERT_EQ(KERN_CALL(ToneGenerate)(y.data(), c.n, c.m, c.f, &phase, c.hint), StatusOk);
        for (int32_t i = 0; i < c.n; ++i)
            ASSERT_EQ(Bits(y[i]), static_cast<uint32_t>(want[i])) << c.n << " hint " << c.hint << " at " << i;
        // The last number of the line, after the n samples, is the bits of the advanced phase.
        EXPECT_EQ(Bits(phase), static_cast<uint32_t>(want[c.n]));
    }
}

TEST(Tone, ChecksInTheirOrderChangeNothing)
{
    float y[2] = {7, 7};
    float phase = 1.0f;
    auto tone = [&](float* dst, int32_t len, float m, float f, float* ph) {
        return KERN_CALL(ToneGenerate)(dst, len, m, f, ph, 0);
    };
    EXPECT_EQ(tone(nullptr, 0, 0.0f, 1.0f, nullptr), StatusNullPointer);
    // The destination is null and the length 0 as well, but the magnitude is reported: of the
    // pointers, only the phase is checked before it.
    EXPECT_EQ(tone(nullptr, 0, 0.0f, 1.0f, &phase), StatusMagnitudeError);
    // The frequency range is half-open: 0.5 is refused, while 0 is accepted and gives a constant
    // signal.
    EXPECT_EQ(tone(y, 2, 1.0f, 0.5f, &phase), StatusToneFreqError);
    EXPECT_EQ(tone(y, 2, 1.0f, -0.1f, &phase), StatusToneFreqError);
    float bad = 6.2831855f; // 2 pi rounded to float lies above 2 pi in 64 bits
    EXPECT_EQ(tone(y, 2, 1.0f, 0.1f, &bad), StatusPhaseError);
    // The next float below is the largest phase accepted, so this call pins the limit from the
    // other side.
    float ok = std::nextafter(6.2831855f, 0.0f);
    EXPECT_EQ(tone(y, 1, 1.0f, 0.1f, &ok), StatusOk);
    float negative = -0.5f;
    EXPECT_EQ(tone(y, 2, 1.0f, 0.1f, &negative), StatusPhaseError);
    EXPECT_EQ(tone(nullptr, 2, 1.0f, 0.1f, &phase), StatusNullPointer);
    EXPECT_EQ(tone(y + 1, 0, 1.0f, 0.1f, &phase), StatusSizeError);
    EXPECT_EQ(phase, 1.0f);
    // The one successful call above had length 1 and wrote y[0] only, so y[1] shows that neither
    // it nor the refused calls wrote further.
    EXPECT_EQ(y[1], 7.0f);
    float nanMag = NAN; // plain comparisons: a NaN magnitude passes
    // This call succeeds and advances phase, so it has to come after the check that phase is
    // unchanged.
    EXPECT_EQ(tone(y, 1, nanMag, 0.1f, &phase), StatusOk);
}

} // namespace
