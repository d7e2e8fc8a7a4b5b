// The library on a processor model of its own. CTest runs these cases, with a quick share of
// the others, under qemu-user with the models of each path (kernels/CMakeLists.txt); the
// environment says what the model must show:
//   KERNELS_CPU_MODEL_PATH, KERNELS_CPU_MODEL_STATUS  what KernelLibraryInit must choose;
//   KERNELS_CPU_MODEL_TRAPS   instruction sets (ssse3, movbe, sse41, sse42, avx, fma) that trap;
//   KERNELS_CPU_MODEL_STREAMING=1   the model's cache descriptors make large copies stream.
// Without them the cases check the host against its own feature mask.
#include <kernels/kernels.h>

#include "core/cpu.h"
#include "core/dispatch.h"
#include "core/memory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* Env(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

uint64_t Features()
{
    uint64_t mask = 0;
    kern::GetCpuFeatures(&mask);
    return mask;
}

TEST(CpuModel, InitChoosesThePathOfTheProcessor)
{
    const int32_t status = KernelLibraryInit();
    const int32_t path = kern::CurrentPath();
    if (const char* want = Env("KERNELS_CPU_MODEL_PATH")) {
        EXPECT_EQ(path, std::atoi(want));
        ASSERT_NE(Env("KERNELS_CPU_MODEL_STATUS"), nullptr);
        EXPECT_EQ(status, std::atoi(Env("KERNELS_CPU_MODEL_STATUS")));
        return;
    }
    const uint64_t m = Features();
    const int32_t expected = (m & kern::CpuFeatureAvx) && (m & kern::CpuFeatureOsAvx)     ? CpuPathAvx
                             : (m & kern::CpuFeatureSse41)                                ? CpuPathSse41
                             : (m & kern::CpuFeatureSsse3) && (m & kern::CpuFeatureMovbe) ? CpuPathSsse3Movbe
                             : (m & kern::CpuFeatureSsse3)                                ? CpuPathSsse3
                                                                                          : CpuPathSse2;
    EXPECT_EQ(path, expected);
    EXPECT_TRUE(status == StatusOk || status == StatusNotGenuineIntel) << status;
}

// One instruction of each set, written in assembly so that no compile flag is needed.
struct Probe {
    const char* set;
    uint64_t feature;
    void (*run)();
};
void RunSsse3() { asm volatile("pshufb %%xmm0, %%xmm0" ::: "xmm0"); }
void RunMovbe()
{
    static uint32_t word = 0x01020304u;
    uint32_t out;
    asm volatile("movbe %1, %0" : "=r"(out) : "m"(word));
    (void)out;
}
void RunSse41() { asm volatile("pmulld %%xmm0, %%xmm0" ::: "xmm0"); }
void RunSse42() { asm volatile("pcmpgtq %%xmm0, %%xmm0" ::: "xmm0"); }
void RunAvx() { asm volatile("vxorps %%xmm0, %%xmm0, %%xmm0" ::: "xmm0"); }
void RunFma() { asm volatile("vfmadd231ps %%xmm0, %%xmm0, %%xmm0" ::: "xmm0"); }
const Probe kProbes[] = {
    {"ssse3", kern::CpuFeatureSsse3, RunSsse3},
    {"movbe", kern::CpuFeatureMovbe, RunMovbe},
    {"sse41", kern::CpuFeatureSse41, RunSse41},
    {"sse42", kern::CpuFeatureSse42, RunSse42},
    {"avx", kern::CpuFeatureAvx | kern::CpuFeatureOsAvx, RunAvx},
    // The library never asks for FMA, so the feature mask has no bit for it.
    {"fma", 0, RunFma},
};

bool Listed(const char* list, const char* set)
{
    const std::string l = std::string(",") + list + ",";
    return l.find(std::string(",") + set + ",") != std::string::npos;
}

TEST(CpuModelDeathTest, InstructionsAboveTheModelTrap)
{
    // The fast style forks without running the program again, so under qemu-user the child
    // stays on the emulated processor.
    GTEST_FLAG_SET(death_test_style, "fast");
    const char* traps = Env("KERNELS_CPU_MODEL_TRAPS");
    const uint64_t m = Features();
    for (const Probe& p : kProbes) {
        const bool trap = traps != nullptr ? Listed(traps, p.set)
                          : p.feature == 0 ? !__builtin_cpu_supports("fma")
                                           : (m & p.feature) != p.feature;
        if (trap) {
            EXPECT_EXIT(p.run(), testing::KilledBySignal(SIGILL), "") << p.set;
        } else {
            p.run();
            SCOPED_TRACE(p.set);
        }
    }
}

// A copy far above every threshold streams exactly when the processor is a "GenuineIntel"
// one whose descriptors name a cache of the streaming rows.
TEST(CpuModel, LargeCopiesStreamByTheProcessorsOwnDescriptors)
{
    KernelLibraryInit();
    const int32_t cache = kern::GetStreamingCacheSize();
    if (Env("KERNELS_CPU_MODEL_STREAMING") != nullptr) {
        EXPECT_GT(cache, 0);
    }
    const int32_t floats = 24 << 20 >> 2; // 24 MiB
    std::vector<float> src(floats), dst(floats);
    for (int32_t i = 0; i < floats; i += 4099)
        src[i] = static_cast<float>(i);
    const uint64_t beforeCopy = kern::StreamingRunsForTest();
    ASSERT_EQ(VectorCopy(src.data(), dst.data(), floats), StatusOk);
    const bool copyStreamed = kern::StreamingRunsForTest() > beforeCopy;
    EXPECT_EQ(std::memcmp(src.data(), dst.data(), src.size() * sizeof(float)), 0);
    // Copies of aligned buffers stream from half the cache on (the baseline's, the SSSE3 paths'
    // and path 4's).
    const int32_t path = kern::CurrentPath();
    if (path <= CpuPathSse41) {
        EXPECT_EQ(copyStreamed, cache > 0 && cache / 2 < floats * 4) << "cache " << cache;
    }
    // Clearing streams from the whole cache on.
    const uint64_t beforeZero = kern::StreamingRunsForTest();
    ASSERT_EQ(VectorZero(dst.data(), floats), StatusOk);
    if (path <= CpuPathSse41) {
        EXPECT_EQ(kern::StreamingRunsForTest() > beforeZero, cache > 0 && cache <= floats * 4) << "cache " << cache;
    }
    EXPECT_EQ(dst[4099], 0.0f);
}

} // namespace
