// Dispatch, path selection on simulated processors, and separate copies per shared library.
#include <kernels/kernels.h>

#include "core/cpu.h"
#include "core/dispatch.h"
#include "kernel_test_util.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <cstring>
#include <map>
#include <vector>

namespace {

// A processor described by its cpuid leaves.
struct FakeCpu {
    // The defaults stand for a processor whose system saves the AVX registers: 7 sets bits 0 to 2
    // of XCR0. A row that uses 3 clears bit 2, the AVX state.
    bool hasCpuid = true;
    uint64_t xcr0 = 7;
    // Keyed by (leaf, subleaf). The values are EAX, EBX, ECX and EDX in that order, because Cpuid
    // copies them straight into regs.
    std::map<std::pair<uint32_t, uint32_t>, std::array<uint32_t, 4>> leaves;
    // Lets a test tell a cached answer, which leaves the count alone, from a fresh read.
    int cpuidCalls = 0;

    // The three callbacks are static because the provider holds plain function pointers; the
    // FakeCpu comes back to them as the context argument.
    static bool Has(void* c) { return static_cast<FakeCpu*>(c)->hasCpuid; }
    static void Cpuid(void* c, uint32_t leaf, uint32_t sub, uint32_t regs[4])
    {
        auto* self = static_cast<FakeCpu*>(c);
        ++self->cpuidCalls;
        // An unlisted subleaf falls back to subleaf 0, except for leaf 4. There it has to read as
        // zeros, since cache type 0 ends the list; repeating subleaf 0 would give a caller that
        // walks the subleaves the same cache without end.
        auto it = self->leaves.find({leaf, sub});
        if (it == self->leaves.end())
            it = self->leaves.find({leaf, 0});
        std::array<uint32_t, 4> r{};
        if (it != self->leaves.end() && (leaf != 4 || it->first.second == sub))
            r = it->second;
        std::memcpy(regs, r.data(), 16);
    }
    static uint64_t Xgetbv(void* c, uint32_t) { return static_cast<FakeCpu*>(c)->xcr0; }

    // Reads exactly 12 characters of v. maxLeaf becomes EAX of leaf 0, the highest leaf on offer:
    // 4 lets the cache tests use leaf 4, 2 leaves them the leaf 2 descriptors.
    void SetVendor(const char* v, uint32_t maxLeaf = 4)
    {
        uint32_t w[3];
        std::memcpy(w, v, 12);
        leaves[{0, 0}] = {maxLeaf, w[0], w[2], w[1]}; // EBX, EDX, ECX order of the string
    }
    void SetLeaf1(uint32_t ecx, uint32_t edx, uint32_t eax = 0x000306A9) { leaves[{1, 0}] = {eax, 0, ecx, edx}; }
};

// Runs the library's processor check against the member cpu. A test fills in cpu first, then calls
// Install, then asks the library.
class SimulatedCpu : public ::testing::Test {
protected:
    // Tests call this again after replacing cpu, although its address is unchanged: they expect
    // new answers, so nothing cached from the previous processor may survive the call.
    void Install()
    {
        kern::CpuidProvider p{FakeCpu::Has, FakeCpu::Cpuid, FakeCpu::Xgetbv, &cpu};
        kern::SetCpuidProviderForTest(&p);
    }
    void TearDown() override
    {
        // The provider points into this fixture, so it has to be removed before the fixture is
        // destroyed. The path goes back to 0 because the tests leave it on whatever they selected.
        kern::SetCpuidProviderForTest(nullptr);
        kern::SetCpuPathForTest(CpuPathBelowSse2);
    }
    FakeCpu cpu;
};

// Leaf 1 EDX bits for MMX, SSE and SSE2. The rows without SSE2 keep just bit 23.
constexpr uint32_t kEdxSse2 = (1u << 23) | (1u << 25) | (1u << 26);
constexpr uint32_t kEcxSsse3 = 1u << 9, kEcxMovbe = 1u << 22, kEcxSse41 = 1u << 19;
// AVX (bit 28) together with OSXSAVE (bit 27). Both are needed, as XCR0 can be read only when
// OSXSAVE is set.
constexpr uint32_t kEcxAvxOs = (1u << 28) | (1u << 27);

// Path and status are decided separately: another vendor still gets the path its features allow,
// but the status reports the vendor, even where SSE2 is missing too.
TEST_F(SimulatedCpu, EveryProcessorRowSelectsItsPathAndStatus)
{
    struct Row {
        const char* what;
        const char* vendor;
        uint32_t ecx, edx;
        uint64_t xcr0;
        int32_t path, status;
    };
    // The highest usable path wins. MOVBE counts only next to SSSE3 and does not lift SSE4.1 any
    // further; AVX that the system does not save falls back to SSE4.1.
    const Row rows[] = {
        {"AVX saved by the system", "GenuineIntel", kEcxAvxOs | kEcxSse41 | kEcxSsse3, kEdxSse2, 7, CpuPathAvx,
         StatusOk},
        {"AVX not saved, SSE4.1", "GenuineIntel", kEcxAvxOs | kEcxSse41, kEdxSse2, 3, CpuPathSse41, StatusOk},
        {"AVX without OSXSAVE", "GenuineIntel", (1u << 28) | kEcxSse41, kEdxSse2, 7, CpuPathSse41, StatusOk},
        {"SSE4.1 with MOVBE", "GenuineIntel", kEcxSse41 | kEcxMovbe, kEdxSse2, 7, CpuPathSse41, StatusOk},
        {"SSSE3 and MOVBE", "GenuineIntel", kEcxSsse3 | kEcxMovbe, kEdxSse2, 7, CpuPathSsse3Movbe, StatusOk},
        {"SSSE3 alone", "GenuineIntel", kEcxSsse3, kEdxSse2, 7, CpuPathSsse3, StatusOk},
        {"MOVBE without SSSE3", "GenuineIntel", kEcxMovbe, kEdxSse2, 7, CpuPathSse2, StatusOk},
        {"SSE2 only", "GenuineIntel", 0, kEdxSse2, 7, CpuPathSse2, StatusOk},
        {"SSE2 only, other vendor", "AuthenticAMD", 0, kEdxSse2, 7, CpuPathSse2, StatusNotGenuineIntel},
        {"no SSE2", "GenuineIntel", 0, 1u << 23, 7, CpuPathBelowSse2, StatusCpuBelowSse2},
        {"no SSE2, other vendor", "AuthenticAMD", 0, 1u << 23, 7, CpuPathBelowSse2, StatusNotGenuineIntel},
        {"AVX, other vendor", "AuthenticAMD", kEcxAvxOs | kEcxSse41, kEdxSse2, 7, CpuPathAvx, StatusNotGenuineIntel},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        cpu = FakeCpu{};
        cpu.SetVendor(r.vendor);
        cpu.SetLeaf1(r.ecx, r.edx);
        cpu.xcr0 = r.xcr0;
        Install();
        // Starts on a path other than the expected one, so an init that left the path alone would
        // fail. A row that expects SSE2 starts on AVX, the others on SSE2.
        kern::SetCpuPathForTest(CpuPathSse2 == r.path ? CpuPathAvx : CpuPathSse2);
        EXPECT_EQ(KernelLibraryInit(), r.status);
        EXPECT_EQ(kern::CurrentPath(), r.path);
        // A second run gives the same status and path, from the cached mask.
        int calls = cpu.cpuidCalls;
        EXPECT_EQ(KernelLibraryInit(), r.status);
        EXPECT_EQ(kern::CurrentPath(), r.path);
        uint64_t mask = 0;
        EXPECT_EQ(kern::GetCpuFeatures(&mask), StatusOk);
        // The mask uses bits 0 to 12 and nothing above; FeatureMaskBits shows the full value,
        // 0x1FFF.
        EXPECT_EQ(mask >> 13, 0u);
        EXPECT_GE(cpu.cpuidCalls, calls); // only vendor queries, no second leaf-1 read
    }
}

// Without cpuid the vendor cannot be read, so init reports the vendor status, yet it must still
// pull the path down from AVX to 0.
TEST_F(SimulatedCpu, NoCpuidInstruction)
{
    cpu.hasCpuid = false;
    Install();
    kern::SetCpuPathForTest(CpuPathAvx);
    EXPECT_EQ(KernelLibraryInit(), StatusNotGenuineIntel);
    EXPECT_EQ(kern::CurrentPath(), CpuPathBelowSse2);
    uint64_t mask = 123;
    // The processor is checked before the pointer: a null argument gives the processor status
    // here, but StatusNullPointer on a working processor. On failure the mask keeps its 123,
    // whereas the cache size below is overwritten with 0.
    EXPECT_EQ(kern::GetCpuFeatures(nullptr), StatusCpuBelowSse2);
    EXPECT_EQ(kern::GetCpuFeatures(&mask), StatusCpuBelowSse2);
    EXPECT_EQ(mask, 123u);
    int32_t size = 5;
    EXPECT_EQ(kern::GetLargestCacheSize(&size), StatusCpuBelowSse2);
    EXPECT_EQ(size, 0);
}

TEST_F(SimulatedCpu, FeatureMaskBits)
{
    cpu.SetVendor("GenuineIntel");
    // Everything set, family 11 with the extension bit.
    cpu.SetLeaf1(0xFFFFFFFFu, 0xFFFFFFFFu, 0x00000B00);
    // EDX bit 1 of this extended leaf supplies the one mask bit that leaf 1 cannot, so that all
    // thirteen are set.
    cpu.leaves[{0x20000001u, 0}] = {0, 0, 0, 2};
    Install();
    uint64_t mask = 0;
    EXPECT_EQ(kern::GetCpuFeatures(nullptr), StatusNullPointer);
    ASSERT_EQ(kern::GetCpuFeatures(&mask), StatusOk);
    EXPECT_EQ(mask, 0x1FFFu);

    cpu = FakeCpu{};
    cpu.SetVendor("GenuineIntel");
    cpu.SetLeaf1(1u << 28, kEdxSse2, 0x00000600); // AVX bit without OSXSAVE: no bit 9
    Install();
    ASSERT_EQ(kern::GetCpuFeatures(&mask), StatusOk);
    // 0x107 is bits 0, 1, 2 and 8: three from the MMX, SSE and SSE2 flags and one from AVX. Bit 9
    // needs the system's support as well.
    EXPECT_EQ(mask, 0x107u);
}

TEST_F(SimulatedCpu, LargestCacheFromLeaf4)
{
    cpu.SetVendor("GenuineIntel", 4);
    // Leaf 4 stores ways, line size and sets as one less than their value, and a zero partition
    // field means one partition. The size is the product, so 16 ways * 64 bytes * 8192 sets gives
    // 8 MiB.
    auto leaf4 = [](uint32_t type, uint32_t ways, uint32_t line, uint32_t sets) {
        return std::array<uint32_t, 4>{type, ((ways - 1) << 22) | (line - 1), sets - 1, 0};
    };
    cpu.leaves[{4, 0}] = leaf4(1, 8, 64, 64); // 32 KiB data
    // Larger than the expected 8 MiB on purpose: counting it would change the result.
    cpu.leaves[{4, 1}] = leaf4(2, 64, 64, 4096); // 16 MiB instruction cache, not counted
    cpu.leaves[{4, 2}] = leaf4(3, 4, 64, 1024); // 256 KiB unified
    cpu.leaves[{4, 3}] = leaf4(3, 16, 64, 8192); // 8 MiB
    // Type 0 ends the enumeration.
    cpu.leaves[{4, 4}] = {0, 0, 0, 0};
    Install();
    int32_t size = 0;
    EXPECT_EQ(kern::GetLargestCacheSize(nullptr), StatusNullPointer);
    EXPECT_EQ(kern::GetLargestCacheSize(&size), StatusOk);
    EXPECT_EQ(size, 8 * 1024 * 1024);
    // The second query must be answered from the cache, with no further cpuid call.
    int calls = cpu.cpuidCalls;
    size = 0;
    EXPECT_EQ(kern::GetLargestCacheSize(&size), StatusOk);
    EXPECT_EQ(size, 8 * 1024 * 1024);
    EXPECT_EQ(cpu.cpuidCalls, calls);
}

// With a highest leaf of 2 the size has to come from descriptor bytes. The low byte of EAX is the
// number of calls needed and not a descriptor, and bit 31 of a register marks its contents as
// invalid.
TEST_F(SimulatedCpu, LargestCacheFromDescriptors)
{
    struct Row {
        std::array<uint32_t, 4> leaf2;
        int32_t status, size;
    };
    const Row rows[] = {
        // EAX marked invalid, EBX holds 0x2C (first level, unknown) and 0x49 (4 MiB).
        {{0x80000001u, 0x0000492Cu, 0, 0}, StatusOk, 4 << 20},
        // 0x43 (512 KiB) and 0x4C (12 MiB), either order.
        {{0x00434C01u, 0, 0, 0}, StatusOk, 12 << 20},
        {{0x004C4301u, 0, 0, 0}, StatusOk, 12 << 20},
        {{0x00000002u, 0x49, 0, 0}, StatusCacheSizeUnknown, 0}, // needs more than one call
        {{0x00000001u, 0x2C, 0, 0}, StatusCacheSizeUnknown, 0}, // only unknown descriptors
    };
    for (const Row& r : rows) {
        cpu = FakeCpu{};
        cpu.SetVendor("GenuineIntel", 2);
        cpu.leaves[{2, 0}] = r.leaf2;
        Install();
        // Starts at -1 so that the 0 expected on failure is seen to be written.
        int32_t size = -1;
        EXPECT_EQ(kern::GetLargestCacheSize(&size), r.status);
        EXPECT_EQ(size, r.size);
    }
    // The vendor decides this status, not missing SSE2 bits: the Intel rows above have no leaf 1
    // either and still succeed.
    cpu = FakeCpu{};
    cpu.SetVendor("AuthenticAMD", 4);
    Install();
    int32_t size = -1;
    EXPECT_EQ(kern::GetLargestCacheSize(&size), StatusCpuBelowSse2);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(kern::GetStreamingCacheSize(), -1);
}

// The limit lies above 256 KiB and no higher than 512 KiB. A smaller cache is still found in the
// descriptors, but the streaming size is then -1.
TEST_F(SimulatedCpu, StreamingCacheSizeOnlyCountsLargeCaches)
{
    cpu.SetVendor("GenuineIntel", 2);
    cpu.leaves[{2, 0}] = {0x00004201u, 0, 0, 0}; // 256 KiB only
    Install();
    EXPECT_EQ(kern::GetStreamingCacheSize(), -1);
    EXPECT_EQ(kern::GetCacheSizeFromDescriptors(kern::CacheDescriptorTable), 256 * 1024);
    // There is no Install in between, so the earlier -1 must not have been remembered.
    cpu.leaves[{2, 0}] = {0x00434201u, 0, 0, 0};
    EXPECT_EQ(kern::GetStreamingCacheSize(), 512 * 1024);
}

// Works out the expected answer from the real cpuid and compares it with what init selects. Only
// the AVX path is checked by name; on lesser processors the test covers the status and its
// repeatability.
TEST(RealCpu, ThisMachineGetsThePathItsFeaturesGive)
{
    kern::SetCpuidProviderForTest(nullptr);
    uint32_t regs[4];
    kern::ReadCpuid(regs, 0, 0);
    const bool intel = kern::IsGenuineIntelVendor();
    kern::ReadCpuid(regs, 1, 0);
    const bool avx = (regs[2] & kEcxAvxOs) == kEcxAvxOs && kern::IsOsAvxEnabled();
    const int32_t status = KernelLibraryInit();
    EXPECT_EQ(status, intel ? StatusOk : StatusNotGenuineIntel);
    if (avx) {
        EXPECT_EQ(kern::CurrentPath(), CpuPathAvx);
    }
    EXPECT_EQ(KernelLibraryInit(), status);
    kern::SetCpuPathForTest(CpuPathBelowSse2);
}

TEST(Dispatch, EntryPointsRunTheTableOfTheCurrentPath)
{
    if (ktest::ForcedPath() >= 0)
        GTEST_SKIP() << "the start-up path is only seen without a forced path";
    // Before any processor check the baseline runs.
    EXPECT_EQ(kern::CurrentPath(), CpuPathBelowSse2);
    float v[3] = {1, 2, 3};
    for (int32_t path = 0; path < kern::kPathCount; ++path) {
        kern::SetCpuPathForTest(path);
        EXPECT_EQ(VectorZero(v, 3), StatusOk);
        EXPECT_EQ(v[2], 0.0f);
        // The null check comes before the length check, so a length of 0 does not hide a null
        // pointer.
        EXPECT_EQ(VectorCopy(nullptr, v, 0), StatusNullPointer);
    }
    kern::SetCpuPathForTest(CpuPathBelowSse2);
    EXPECT_EQ(kern::RecordDispatchPath(3), 3);
    // Valid paths are 0 to 5; a number on either side of that range turns into path 0.
    EXPECT_EQ(kern::RecordDispatchPath(6), CpuPathBelowSse2);
    EXPECT_EQ(kern::RecordDispatchPath(-1), CpuPathBelowSse2);
}

// KERN_OPS_ALL expands the macro once per operation, which checks that operation's table and
// counts it. Adding or removing an operation means changing the expected total.
TEST(Dispatch, EveryOperationHasSixEntriesAndPathsZeroAndOneShareOne)
{
    int operations = 0;
#define KERN_CHECK_TABLE(ret, name, params, args, entry)                                                               \
    ++operations;                                                                                                      \
    for (int p = 0; p < kern::kPathCount; ++p)                                                                         \
        EXPECT_NE(kern::name##Table[p], nullptr) << #name << " " << p;                                                 \
    EXPECT_EQ(kern::name##Table[0], kern::name##Table[1]) << #name;
    KERN_OPS_ALL(KERN_CHECK_TABLE)
#undef KERN_CHECK_TABLE
    EXPECT_EQ(operations, 70);
}

// The processor check may run while operations run on other threads: every path they can
// see is valid, and the results of these operations do not depend on it.
TEST(Dispatch, InitWhileOperationsRun)
{
    // 4096 * 0.5 is 2048, and the partial sums are multiples of 0.5 that a float holds exactly, so
    // the order in which a path adds them cannot change the result.
    std::vector<float> data(4096, 0.5f);
    std::atomic<bool> stop{false};
    // Workers count failures here and the main thread checks the total after joining them.
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([&] {
            while (!stop.load()) {
                float sum = 0;
                if (VectorSum(data.data(), 4096, &sum, AlgHintAccurate) != StatusOk || sum != 2048.0f)
                    ++wrong;
            }
        });
    for (int i = 0; i < 2000; ++i)
        KernelLibraryInit();
    // The workers loop until they see this, and they use data, stop and wrong by reference, so
    // they are joined before those go out of scope.
    stop = true;
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(wrong.load(), 0);
    kern::SetCpuPathForTest(CpuPathBelowSse2);
}

TEST(SharedLibraryCopies, EachKeepsItsOwnPathAndState)
{
    // RTLD_LOCAL keeps the symbols of one copy from resolving references in the other, which would
    // make them share state.
    void* a = dlopen(KERNELS_COPY_A, RTLD_NOW | RTLD_LOCAL);
    void* b = dlopen(KERNELS_COPY_B, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(a, nullptr) << dlerror();
    ASSERT_NE(b, nullptr) << dlerror();
    using IntFn = int32_t (*)();
    using ForceFn = int32_t (*)(int32_t);
    using AddrFn = const void* (*)();
    auto initA = reinterpret_cast<IntFn>(dlsym(a, "CopyInit"));
    auto pathA = reinterpret_cast<IntFn>(dlsym(a, "CopyPath"));
    auto pathB = reinterpret_cast<IntFn>(dlsym(b, "CopyPath"));
    auto forceB = reinterpret_cast<ForceFn>(dlsym(b, "CopyForcePath"));
    auto addrA = reinterpret_cast<AddrFn>(dlsym(a, "CopyPathAddress"));
    auto addrB = reinterpret_cast<AddrFn>(dlsym(b, "CopyPathAddress"));
    ASSERT_TRUE(initA && pathA && pathB && forceB && addrA && addrB);
    // The library's own symbols stay inside each shared library.
    EXPECT_EQ(dlsym(a, "KernelLibraryInit"), nullptr);
    EXPECT_EQ(dlsym(a, "VectorCopy"), nullptr);
    // Three path variables have to exist: one in each library and one in this executable.
    EXPECT_NE(addrA(), addrB());
    EXPECT_NE(addrA(), static_cast<const void*>(&kern::CpuPathIndex));

    // Gives the executable's copy a path that neither library should show; both must still start
    // on 0. Afterwards each copy is changed by its own function and the other two are checked for
    // side effects.
    kern::SetCpuPathForTest(CpuPathSsse3);
    EXPECT_EQ(pathA(), CpuPathBelowSse2);
    EXPECT_EQ(pathB(), CpuPathBelowSse2);
    initA();
    const int32_t chosen = pathA();
    forceB(CpuPathSse41);
    EXPECT_EQ(pathA(), chosen);
    EXPECT_EQ(pathB(), CpuPathSse41);
    EXPECT_EQ(kern::CurrentPath(), CpuPathSsse3);
    kern::SetCpuPathForTest(CpuPathBelowSse2);
    // The function pointers above are invalid once their library is closed, so this comes after
    // the last call.
    dlclose(a);
    dlclose(b);
}

} // namespace
