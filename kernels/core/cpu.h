// Processor feature detection, path selection and cache-size queries.
//
// Thread: any thread; the feature mask and cache size are cached in atomics, each value
// stored before the flag that publishes it (release, read with acquire). The cpuid provider
// hook is for single-threaded tests.
#ifndef HARMOLITH_KERNELS_CORE_CPU_H
#define HARMOLITH_KERNELS_CORE_CPU_H

#include <cstdint>

namespace kern {

// Feature-mask bits.
enum : uint64_t {
    CpuFeatureMmx = 1u << 0,
    CpuFeatureSse = 1u << 1,
    CpuFeatureSse2 = 1u << 2,
    CpuFeatureSse3 = 1u << 3,
    CpuFeatureSsse3 = 1u << 4,
    CpuFeatureMovbe = 1u << 5,
    CpuFeatureSse41 = 1u << 6,
    CpuFeatureSse42 = 1u << 7,
    CpuFeatureAvx = 1u << 8,
    CpuFeatureOsAvx = 1u << 9,
    CpuFeatureAes = 1u << 10,
    CpuFeatureClmul = 1u << 11,
    CpuFeatureFamily11Ext = 1u << 12,
};

// Where the processor information comes from. The real provider executes cpuid and
// XGETBV; tests install a table-driven one to play any processor.
struct CpuidProvider {
    bool (*hasCpuid)(void* context);
    // EAX, EBX, ECX, EDX of cpuid for (leaf, subLeaf).
    void (*cpuid)(void* context, uint32_t leaf, uint32_t subLeaf, uint32_t regs[4]);
    // XGETBV of ECX = index (low 32 bits in the result's low half).
    uint64_t (*xgetbv)(void* context, uint32_t index);
    void* context;
};

// Installs a provider (null restores the real processor) and forgets the cached feature
// mask and cache size, so the next queries ask the new provider. For tests only: in normal
// use the caches are filled once and never cleared.
void SetCpuidProviderForTest(const CpuidProvider* provider) noexcept;

int32_t SelectCpuPath() noexcept;
int32_t GetCpuFeatures(uint64_t* mask) noexcept;
bool ReadCpuFeatureMask(uint64_t* mask) noexcept;
bool HasCpuidInstruction() noexcept;
bool IsGenuineIntelVendor() noexcept;
bool IsOsAvxEnabled() noexcept;
void ReadCpuid(uint32_t regs[4], uint32_t leaf, uint32_t subLeaf) noexcept;
uint32_t GetMaxCpuidLeaf() noexcept;
int32_t GetLargestCacheSize(int32_t* size) noexcept;

struct CacheDescriptor {
    uint8_t descriptor;
    int32_t bytes;
};
// Leaf 2 descriptors of second- and third-level caches, largest first, ended by a 0 row.
extern const CacheDescriptor CacheDescriptorTable[56];
int32_t GetCacheSizeFromDescriptors(const CacheDescriptor* table) noexcept;
int32_t GetStreamingCacheSize() noexcept;

} // namespace kern

#endif
