// Path 5's checked internal functions and the table services its set-up uses (baseline
// units). Declarations only (see core/dispatch.h).
//
// Thread: any thread; the tables are constant and the set-up writes only the record it builds.
#ifndef HARMOLITH_KERNELS_AVX_AVX_API_H
#define HARMOLITH_KERNELS_AVX_AVX_API_H

#include "fft/KernelRecordLayout.h"

#include <cstdint>

namespace kern {

// sin(2 pi j / 1024) for j = 0 .. 256, each the nearest float.
extern const float BuiltinSineTable1024[257];
// The tile order table of 2^(m-12) tiles (entry i = rev_{m-12}(i) << shift), then the swap
// table of the 10-bit reversal; returns the first 32-byte boundary after the swap table.
int32_t* BuildTileOrderTable(int32_t m, int32_t shift, int32_t* position) noexcept;
int32_t* BuildTileSwapTable(int32_t bits, int32_t* position) noexcept;

int32_t FftRealGetSpecSizesAvx(int32_t order, int32_t flag, int32_t hint, int32_t* specBytes, int32_t* initBytes,
                               int32_t* workBytes) noexcept;
int32_t FftRealInitSpecAvx(FftRealSpec** spec, int32_t order, int32_t flag, int32_t hint, void* specMemory,
                           void* initBuffer) noexcept;
// The end-pair transforms of the FIR filter (checks, then path 5's kernels).
int32_t FftRealForwardPackAvx(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept;
int32_t FftRealInversePackAvx(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept;

// The checked division of path 5 (dst may be the dividend) and its in-place limit with a
// relation code (4; 0 and 4 pass, anything else gives -5).
int32_t DivideElementsAvx(const float* divisor, const float* dividend, float* dst, int32_t len) noexcept;
int32_t LimitAboveInPlaceAvx(float* vec, int32_t len, float level, int32_t relation) noexcept;

// The checked copies and clears of path 5: -8 for a null pointer, -6 for a count below 1.
int32_t CopyBytesAvx(const void* src, void* dst, int64_t bytes) noexcept;
int32_t ZeroDoublesAvx(double* vec, int64_t count) noexcept;

// D = H D in the end-pair layout: element 0 (and 1 for even n) alone, then complex pairs;
// -8 for a null pointer, -6 for n below 1.
int32_t SpectrumMultiplyPackAvx(const float* h, float* d, int32_t n) noexcept;

} // namespace kern

#endif
