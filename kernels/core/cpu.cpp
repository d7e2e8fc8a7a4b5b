// Processor check: feature mask, path selection and the largest-cache query.
#include "core/cpu.h"

#include "core/dispatch.h"

#include <cpuid.h>

#include <algorithm>
#include <atomic>

namespace kern {

// Asks the processor for its features and caches and chooses the path that indexes the dispatch
// tables. KernelLibraryInit calls SelectCpuPath, which gets the feature mask through
// GetCpuFeatures and ReadCpuFeatureMask and stores its choice in CpuPathIndex; until then the
// index holds CpuPathBelowSse2. The queries go through gProvider, so replacing the provider
// changes their answers. The mask and the largest cache size are worked out at the first request
// and kept; threads that race there repeat the same work and store the same values.
std::atomic<int32_t> CpuPathIndex{CpuPathBelowSse2};

namespace {

bool RealHasCpuid(void*) { return true; } // every x86-64 processor has cpuid

void RealCpuid(void*, uint32_t leaf, uint32_t subLeaf, uint32_t regs[4])
{
    unsigned a, b, c, d;
    __cpuid_count(leaf, subLeaf, a, b, c, d);
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
}

// XGETBV is an invalid instruction unless the operating system has enabled it, so IsOsAvxEnabled
// tests the OSXSAVE bit before coming here.
uint64_t RealXgetbv(void*, uint32_t index)
{
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

const CpuidProvider kRealProvider{RealHasCpuid, RealCpuid, RealXgetbv, nullptr};
CpuidProvider gProvider = kRealProvider;

// The caches are published after their values: a reader that sees the flag (or a status
// other than 1) with acquire ordering also sees the value stored before it.
std::atomic<uint64_t> gMask{0};
std::atomic<bool> gMaskValid{false};
std::atomic<int32_t> gCacheStatus{1}; // 1: the processor has not been asked yet
std::atomic<int32_t> gCacheSize{0};

constexpr int32_t KiB = 1024;
constexpr int32_t MiB = 1024 * 1024;
// Tied to the order of CacheDescriptorTable: index 42 is 0x43, its last 512 KiB row, and index 43
// starts the smaller ones. Inserting another row of that size or more means raising this.
constexpr int kStreamingRows = 43; // rows of 512 KiB and more

// Returns the size of the first table row whose descriptor the processor reports, or -1. The table
// runs from large to small, so with 0x43 and 0x7A both reported the 512 KiB row wins over the 256
// KiB one.
int32_t CacheSizeFromDescriptors(const CacheDescriptor* table, int rowLimit)
{
    uint32_t regs[4];
    ReadCpuid(regs, 2, 0);
    // The low byte of EAX says how often leaf 2 has to be asked; just the one-call form is
    // handled. That byte is no descriptor, so the loop below skips it, leaving at most 3 + 4 * 3 =
    // 15 bytes.
    if ((regs[0] & 0xFF) != 1)
        return -1;
    uint8_t bytes[15];
    int count = 0;
    for (int r = 0; r < 4; ++r) {
        if (regs[r] & 0x80000000u)
            continue; // marked as carrying no descriptors
        for (int b = (r == 0 ? 1 : 0); b < 4; ++b)
            bytes[count++] = static_cast<uint8_t>(regs[r] >> (8 * b));
    }
    if (count == 0)
        return -1;
    for (int row = 0; row < rowLimit && table[row].descriptor != 0; ++row) {
        if (std::find(bytes, bytes + count, table[row].descriptor) != bytes + count)
            return table[row].bytes;
    }
    return -1;
}

} // namespace

const CacheDescriptor CacheDescriptorTable[56] = {
    {0xEC, 24 * MiB},  {0xEB, 18 * MiB},  {0x4D, 16 * MiB},  {0xEA, 12 * MiB},
    {0x4C, 12 * MiB},  {0xE4, 8 * MiB},   {0xDE, 8 * MiB},   {0x4B, 8 * MiB},
    {0x47, 8 * MiB},   {0x4E, 6 * MiB},   {0x4A, 6 * MiB},   {0xE3, 4 * MiB},
    {0xDD, 4 * MiB},   {0xD8, 4 * MiB},   {0x49, 4 * MiB},   {0x29, 4 * MiB},
    {0x46, 4 * MiB},   {0x48, 3 * MiB},   {0xE2, 2 * MiB},   {0xDC, 2 * MiB},
    {0xD7, 2 * MiB},   {0xD2, 2 * MiB},   {0x25, 2 * MiB},   {0x7D, 2 * MiB},
    {0x85, 2 * MiB},   {0x45, 2 * MiB},   {0xD6, 1 * MiB},   {0xD1, 1 * MiB},
    {0x23, 1 * MiB},   {0x87, 1 * MiB},   {0x7C, 1 * MiB},   {0x78, 1 * MiB},
    {0x84, 1 * MiB},   {0x44, 1 * MiB},   {0xD0, 512 * KiB}, {0x22, 512 * KiB},
    {0x7B, 512 * KiB}, {0x80, 512 * KiB}, {0x86, 512 * KiB}, {0x3E, 512 * KiB},
    {0x7F, 512 * KiB}, {0x83, 512 * KiB}, {0x43, 512 * KiB}, {0x3D, 384 * KiB},
    {0x21, 256 * KiB}, {0x7A, 256 * KiB}, {0x82, 256 * KiB}, {0x3C, 256 * KiB},
    {0x3F, 256 * KiB}, {0x42, 256 * KiB}, {0x3A, 192 * KiB}, {0x79, 128 * KiB},
    {0x39, 128 * KiB}, {0x3B, 128 * KiB}, {0x41, 128 * KiB}, {0, 0},
};

// CpuPathIndex keeps its old value; SelectCpuPath has to run again before dispatch follows the new
// provider.
void SetCpuidProviderForTest(const CpuidProvider* provider) noexcept
{
    gProvider = provider ? *provider : kRealProvider;
    gMaskValid.store(false, std::memory_order_relaxed);
    gMask.store(0, std::memory_order_relaxed);
    gCacheSize.store(0, std::memory_order_relaxed);
    gCacheStatus.store(1, std::memory_order_relaxed);
}

int32_t SetCpuPathForTest(int32_t path) noexcept
{
    int32_t old = CpuPathIndex.load(std::memory_order_relaxed);
    if (path >= 0 && path < kPathCount)
        CpuPathIndex.store(path, std::memory_order_relaxed);
    return old;
}

bool HasCpuidInstruction() noexcept { return gProvider.hasCpuid(gProvider.context); }

void ReadCpuid(uint32_t regs[4], uint32_t leaf, uint32_t subLeaf) noexcept
{
    gProvider.cpuid(gProvider.context, leaf, subLeaf, regs);
}

uint32_t GetMaxCpuidLeaf() noexcept
{
    uint32_t regs[4];
    ReadCpuid(regs, 0, 0);
    return regs[0];
}

bool IsGenuineIntelVendor() noexcept
{
    uint32_t regs[4];
    ReadCpuid(regs, 0, 0);
    // "Genu" in EBX, "ineI" in EDX, "ntel" in ECX, little-endian.
    return regs[1] == 0x756E6547u && regs[3] == 0x49656E69u && regs[2] == 0x6C65746Eu;
}

bool IsOsAvxEnabled() noexcept
{
    uint32_t regs[4];
    ReadCpuid(regs, 1, 0);
    constexpr uint32_t kOsxsaveAvx = (1u << 27) | (1u << 28);
    if ((regs[2] & kOsxsaveAvx) != kOsxsaveAvx)
        return false;
    uint64_t xcr0 = gProvider.xgetbv(gProvider.context, 0);
    // Bits 1 and 2 of XCR0 say that the operating system saves the XMM and YMM registers; an XCR0
    // of 3 has only the first of them and fails.
    return (xcr0 & 6u) == 6u;
}

bool ReadCpuFeatureMask(uint64_t* mask) noexcept
{
    if (gMaskValid.load(std::memory_order_acquire)) {
        *mask = gMask.load(std::memory_order_relaxed);
        return true;
    }
    if (!HasCpuidInstruction())
        return false;
    uint32_t regs[4];
    ReadCpuid(regs, 1, 0);
    const uint32_t eax = regs[0], ecx = regs[2], edx = regs[3];
    auto bit = [](uint32_t reg, int n) -> uint64_t { return (reg >> n) & 1u; };
    uint64_t m = 0;
    // Repacks leaf 1 bits into the CpuFeature order of the header, so each shift has to match its
    // enumerator: ECX bit 19, for example, goes to bit 6, CpuFeatureSse41.
    m |= bit(edx, 23) << 0;
    m |= bit(edx, 25) << 1;
    m |= bit(edx, 26) << 2;
    m |= bit(ecx, 0) << 3;
    m |= bit(ecx, 9) << 4;
    m |= bit(ecx, 22) << 5;
    m |= bit(ecx, 19) << 6;
    m |= bit(ecx, 20) << 7;
    m |= bit(ecx, 28) << 8;
    if (bit(ecx, 27) && bit(ecx, 28) && IsOsAvxEnabled())
        m |= CpuFeatureOsAvx;
    m |= bit(ecx, 25) << 10;
    m |= bit(ecx, 1) << 11;
    // Bits 8 to 11 of EAX are the base family; an EAX of 0xB10 gives 11, and only then is leaf
    // 0x20000001 asked.
    if (((eax >> 8) & 0xF) == 11) {
        uint32_t ext[4];
        ReadCpuid(ext, 0x20000001u, 0);
        m |= bit(ext[3], 1) << 12;
    }
    gMask.store(m, std::memory_order_relaxed);
    gMaskValid.store(true, std::memory_order_release);
    *mask = m;
    return true;
}

int32_t GetCpuFeatures(uint64_t* mask) noexcept
{
    uint64_t m;
    // Asked before the null test, so a null mask still reports StatusCpuBelowSse2 when cpuid is
    // missing.
    if (!ReadCpuFeatureMask(&m))
        return StatusCpuBelowSse2;
    if (!mask)
        return StatusNullPointer;
    *mask = m;
    return StatusOk;
}

int32_t SelectCpuPath() noexcept
{
    uint64_t m = 0;
    int32_t path = CpuPathBelowSse2;
    int32_t status = GetCpuFeatures(&m);
    if (status == StatusOk) {
        // Tested from the highest path down. A processor with AVX whose operating system does not
        // save the wide registers falls to the SSE4.1 test.
        if ((m & CpuFeatureAvx) && (m & CpuFeatureOsAvx))
            path = CpuPathAvx;
        else if (m & CpuFeatureSse41)
            path = CpuPathSse41;
        else if ((m & CpuFeatureSsse3) && (m & CpuFeatureMovbe))
            path = CpuPathSsse3Movbe;
        else if (m & CpuFeatureSsse3)
            path = CpuPathSsse3;
        else if (m & CpuFeatureSse2)
            path = CpuPathSse2;
        else
            status = StatusCpuBelowSse2;
    }
    // The vendor test overrides every other status but never the path.
    if (!HasCpuidInstruction() || !IsGenuineIntelVendor())
        status = StatusNotGenuineIntel;
    // Stored whatever the status: another vendor's processor with SSE4.1 but no AVX gets the
    // SSE4.1 path although StatusNotGenuineIntel is returned.
    CpuPathIndex.store(path, std::memory_order_relaxed);
    return status;
}

int32_t GetCacheSizeFromDescriptors(const CacheDescriptor* table) noexcept
{
    // The limit is out of reach; the table's 0 row ends the search, so a table without one would
    // be overrun.
    return CacheSizeFromDescriptors(table, 1 << 30);
}

int32_t GetStreamingCacheSize() noexcept
{
    if (!IsGenuineIntelVendor())
        return -1;
    return CacheSizeFromDescriptors(CacheDescriptorTable, kStreamingRows);
}

int32_t GetLargestCacheSize(int32_t* size) noexcept
{
    if (!size)
        return StatusNullPointer;
    int32_t cached = gCacheStatus.load(std::memory_order_acquire);
    // Failures are cached as well, with size 0, and a later call returns the same status.
    if (cached != 1) {
        *size = gCacheSize.load(std::memory_order_relaxed);
        return cached;
    }
    int32_t status;
    int32_t bytes = 0;
    uint32_t maxLeaf = HasCpuidInstruction() ? GetMaxCpuidLeaf() : 0;
    if (!HasCpuidInstruction() || maxLeaf < 2 || !IsGenuineIntelVendor()) {
        status = StatusCpuBelowSse2;
    } else if (maxLeaf >= 4) {
        int64_t largest = 0;
        // Type 0 ends the list of caches; the bound of 32 stops a provider that never reports it.
        for (uint32_t sub = 0; sub < 32; ++sub) {
            uint32_t regs[4];
            ReadCpuid(regs, 4, sub);
            uint32_t type = regs[0] & 0x1F;
            if (type == 0)
                break;
            if (type == 2)
                continue; // instruction cache
            // The fields hold each value less one: 7, 0, 63 and 1023 mean 8 ways, 1 partition,
            // 64-byte lines and 1024 sets, or 524288 bytes.
            int64_t ways = ((regs[1] >> 22) & 0x3FF) + 1;
            int64_t partitions = ((regs[1] >> 12) & 0x3FF) + 1;
            int64_t line = (regs[1] & 0xFFF) + 1;
            int64_t sets = static_cast<int64_t>(regs[2]) + 1;
            // Formed in 64 bits so that a bogus leaf cannot wrap into a small or negative size.
            largest = std::max(largest, std::min<int64_t>(ways * partitions * line * sets, INT32_MAX));
        }
        bytes = static_cast<int32_t>(largest);
        status = bytes > 0 ? StatusOk : StatusCacheSizeUnknown;
    } else {
        int32_t found = GetCacheSizeFromDescriptors(CacheDescriptorTable);
        status = found < 0 ? StatusCacheSizeUnknown : StatusOk;
        bytes = found < 0 ? 0 : found;
    }
    gCacheSize.store(bytes, std::memory_order_relaxed);
    gCacheStatus.store(status, std::memory_order_release);
    *size = bytes;
    return status;
}

} // namespace kern

extern "C" int32_t KernelLibraryInit(void) noexcept { return kern::SelectCpuPath(); }
