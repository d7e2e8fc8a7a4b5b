// Path 5's element-wise kernels give the baseline's bits (one IEEE operation per element)
// at every length around the vector widths, in place and at odd offsets, and check their
// arguments in the baseline's order.
#include <kernels/kernels.h>

#include "core/cpu.h"
#include "core/dispatch.h"
#include "kernel_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

bool HaveAvx()
{
    uint64_t mask = 0;
    kern::GetCpuFeatures(&mask);
    const uint64_t needs = kern::CpuFeatureAvx | kern::CpuFeatureOsAvx;
    return (mask & needs) == needs;
}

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
            auto binary = [&](auto op) {
                return [&, op] {
                    std::vector<float> t(b);
                    EXPECT_EQ(op(a.data() + off, t.data() + off, static_cast<int32_t>(n)), StatusOk);
                    return t;
                };
            };
            auto unary = [&](auto op) {
                return [&, op] {
                    std::vector<float> t(n + off, 7.0f);
                    EXPECT_EQ(op(a.data() + off, t.data() + off, static_cast<int32_t>(n)), StatusOk);
                    return t;
                };
            };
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
    EXPECT_EQ(VectorAddInPlace(nullptr, y, 0), StatusNullPointer);
    EXPECT_EQ(VectorSubtractInPlace(x, y, 0), StatusSizeError);
    EXPECT_EQ(VectorMultiplyInPlace(x, nullptr, 4), StatusNullPointer);
    EXPECT_EQ(VectorScaleInPlace(2.0f, nullptr, 0), StatusNullPointer);
    EXPECT_EQ(VectorScaleInPlace(2.0f, y, -1), StatusSizeError);
    EXPECT_EQ(VectorSquare(x, y, 0), StatusSizeError);
    EXPECT_EQ(VectorAbs(nullptr, y, 4), StatusNullPointer);
    EXPECT_EQ(VectorFlip(x, nullptr, 4), StatusNullPointer);
    EXPECT_EQ(VectorFlipInPlace(y, 0), StatusSizeError);
    EXPECT_EQ(std::vector<float>(y, y + 4), (std::vector<float>{5, 6, 7, 8}));
    EXPECT_EQ(kern::VectorSquareTable[CpuPathAvx], &kern::VectorSquareAvx);
}

} // namespace
