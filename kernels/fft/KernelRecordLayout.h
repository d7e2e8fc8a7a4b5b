// Layouts of the library's records: the real-FFT spec, the FIR state and the IIR state.
//
// Internal header shared by the FFT and filter families of every processor path. The spec
// and the IIR state have sizes that callers and the size tables rely on (an 84-byte spec
// header, an IIR block of 8400 + 64N + 16*ceil((N+1)/2) bytes), laid out for 32-bit
// fields. Where such a record refers to one of its own tables it therefore stores a 32-bit
// byte offset from the record's start (0 = none) instead of a pointer; the accessors below
// are the only code that turns offsets into addresses. Every record also stores the path
// that created it, so operations on it always run that path's kernels.
//
// Only declarations and internal-linkage helpers live here (see core/dispatch.h).
//
// Thread: a real-FFT spec is read-only once created and may be shared; a FIR or IIR state
// is written by every filtering call and belongs to one thread at a time.
#ifndef HARMOLITH_KERNELS_FFT_KERNELRECORDLAYOUT_H
#define HARMOLITH_KERNELS_FFT_KERNELRECORDLAYOUT_H

#include <kernels/kernels.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kern {

// Stores and loads 32-bit fields by byte offset; records are only 4-byte aligned in places.
static inline int32_t LoadI32(const void* record, size_t byteOffset) noexcept
{
    int32_t v;
    std::memcpy(&v, static_cast<const unsigned char*>(record) + byteOffset, 4);
    return v;
}
static inline void StoreI32(void* record, size_t byteOffset, int32_t v) noexcept
{
    std::memcpy(static_cast<unsigned char*>(record) + byteOffset, &v, 4);
}
static inline float LoadF32(const void* record, size_t byteOffset) noexcept
{
    float v;
    std::memcpy(&v, static_cast<const unsigned char*>(record) + byteOffset, 4);
    return v;
}
static inline void StoreF32(void* record, size_t byteOffset, float v) noexcept
{
    std::memcpy(static_cast<unsigned char*>(record) + byteOffset, &v, 4);
}
// An offset field: 0 is the null table, anything else lies inside the record's block.
template <typename T> static inline T* LoadTable(const void* record, size_t byteOffset) noexcept
{
    uint32_t off = static_cast<uint32_t>(LoadI32(record, byteOffset));
    if (off == 0)
        return nullptr;
    return reinterpret_cast<T*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(record)) + off);
}
static inline void StoreTable(void* record, size_t byteOffset, const void* table) noexcept
{
    uint32_t off = 0;
    if (table != nullptr)
        off = static_cast<uint32_t>(static_cast<const unsigned char*>(table) - static_cast<unsigned char*>(record));
    StoreI32(record, byteOffset, static_cast<int32_t>(off));
}

// ---------------------------------------------------------------------------------------
// FftRealSpec: 21 words (84 bytes), tables after it in the same block.
inline constexpr int32_t FftRealSpecKind = 6;
inline constexpr size_t kFftSpecHeaderBytes = 84;

enum FftSpecField : size_t {
    kSpecKind = 0,
    kSpecOrder = 4,
    kSpecScaleForward = 8,
    kSpecScaleInverse = 12,
    kSpecScaleFactor = 16,
    kSpecHint = 20,
    kSpecWorkBytes = 24,
    kSpecOwnedByCreate = 28,
    // The first reserved word holds the creating path.
    kSpecPath = 32,
    kSpecBitReverseTable = 36,
    kSpecTwiddleTable = 40,
    kSpecReserved0 = 44,
    kSpecReserved1 = 48,
    kSpecSplitForwardTable = 52,
    kSpecSplitInverseTable = 56,
    kSpecReserved2 = 60,
    kSpecReserved3 = 64,
    kSpecReserved4 = 68,
    kSpecLevelTwiddleTables = 72, // three offsets, outermost level first
};
inline constexpr int kFftLevelSlots = 3;

struct SpecView {
    const void* p;
    int32_t kind() const noexcept { return LoadI32(p, kSpecKind); }
    int32_t order() const noexcept { return LoadI32(p, kSpecOrder); }
    bool scaleForward() const noexcept { return LoadI32(p, kSpecScaleForward) != 0; }
    bool scaleInverse() const noexcept { return LoadI32(p, kSpecScaleInverse) != 0; }
    float scaleFactor() const noexcept { return LoadF32(p, kSpecScaleFactor); }
    int32_t workBytes() const noexcept { return LoadI32(p, kSpecWorkBytes); }
    bool ownedByCreate() const noexcept { return LoadI32(p, kSpecOwnedByCreate) != 0; }
    int32_t path() const noexcept { return LoadI32(p, kSpecPath); }
    const int32_t* bitReverseTable() const noexcept { return LoadTable<const int32_t>(p, kSpecBitReverseTable); }
    const float* twiddleTable() const noexcept { return LoadTable<const float>(p, kSpecTwiddleTable); }
    const float* splitForwardTable() const noexcept { return LoadTable<const float>(p, kSpecSplitForwardTable); }
    const float* splitInverseTable() const noexcept { return LoadTable<const float>(p, kSpecSplitInverseTable); }
    // Always inlined: the paths' units are built for different instruction sets, and an
    // out-of-line copy (clang's sanitized builds leave one) would be one weak function for all.
    [[gnu::always_inline]] const float* levelTwiddleTable(int slot) const noexcept
    {
        return LoadTable<const float>(p, kSpecLevelTwiddleTables + 4 * static_cast<size_t>(slot));
    }
};

// Path recorded in a spec, for dispatch; a null spec dispatches on the current path.
static inline int32_t SpecPathOf(const FftRealSpec* spec) noexcept
{
    return spec == nullptr ? -1 : LoadI32(spec, kSpecPath);
}

// ---------------------------------------------------------------------------------------
// FirState. Its size is not fixed by any caller; arrays inside its block are addressed by
// offsets like the other records, the separately allocated spec by a pointer.
inline constexpr uint32_t FirKindFI01 = 0x46493031u;
inline constexpr uint32_t FirKindFI03 = 0x46493033u;
inline constexpr uint32_t FirKindFI33 = 0x46493333u;
inline constexpr uint32_t FirKindFI34 = 0x46493334u;

struct FirRecord {
    uint32_t kind;
    uint32_t reversedTaps; // offset: n floats (paths 2..5: four shifted rows)
    uint32_t delayBuffer; // offset: room for 3n+4 floats rounded up to 4
    int32_t tapCount;
    int32_t upFactor; // FI03/FI34 only
    int32_t directBlockBound;
    int32_t downFactor; // FI03/FI34 only
    int32_t firstPassOutputs; // FI03 only
    uint32_t tapsSpectrum; // offset: fftLength floats, folded layout; 0 without FFT form
    int32_t fftLength; // -1 without FFT form
    uint32_t inputOffsetTable; // FI03 only; 0
    uint32_t fourFoldTaps; // offset: 4n floats
    int32_t driverTapCount; // FI03 only
    int32_t driverSelector; // FI03 only
    int32_t delayLength;
    uint32_t fftBlock; // offset: fftLength floats
    uint32_t fftWork; // offset: fftWorkSize bytes; 0 when none
    int32_t fftWorkSize;
    int32_t ownsStorage;
    int32_t phaseOffset0; // FI34 only
    int32_t phaseOffset1; // FI34 only
    int32_t path; // creating path
    FftRealSpec* fftSpec; // separate block owned by the record; null without FFT form
};

template <typename T> static inline T* FirArray(const FirRecord* r, uint32_t off) noexcept
{
    if (off == 0)
        return nullptr;
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(const_cast<FirRecord*>(r)) + off);
}
static inline int32_t FirPathOf(const FirState* s) noexcept
{
    return s == nullptr ? -1 : reinterpret_cast<const FirRecord*>(s)->path;
}

// ---------------------------------------------------------------------------------------
// IirState: ten 32-bit fields (40 bytes, padded to 48 in the block); the pad word holds
// the creating path. All tables are 64-bit values in the state's own block.
inline constexpr uint32_t IirKindII13 = 0x49493133u;
inline constexpr uint32_t IirKindII14 = 0x49493134u;

struct IirRecord {
    uint32_t kind;
    uint32_t taps; // offset: stored normalised taps
    uint32_t delayLine; // offset
    int32_t delayCount; // N (II13) or 2K (II14)
    uint32_t numeratorPairs; // offset
    uint32_t lookAhead; // offset
    int32_t sectionCount; // 0 (II13) or K (II14)
    uint32_t stepTable; // offset (II14 only)
    uint32_t workArea; // offset: 1024 values
    int32_t owned;
    int32_t path; // creating path (in the record's padding)
    int32_t pad;
};
static_assert(sizeof(IirRecord) == 48, "IIR record keeps its 48-byte footprint");
inline constexpr int32_t kIirWorkValues = 1024;

template <typename T> static inline T* IirArray(const IirRecord* r, uint32_t off) noexcept
{
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(const_cast<IirRecord*>(r)) + off);
}
static inline int32_t IirPathOf(const IirState* s) noexcept
{
    return s == nullptr ? -1 : reinterpret_cast<const IirRecord*>(s)->path;
}

} // namespace kern

#endif
