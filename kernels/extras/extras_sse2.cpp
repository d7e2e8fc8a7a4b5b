// The kernel extras of the effect library: the baseline instances, the six-entry tables
// (paths that share an implementation share its entry) and the entry points. The in-place
// transforms run the forward or inverse of the path that made the FFT record with source = destination.
#include "core/cpu.h"
#include "core/dispatch.h"
#include "extras/extras.h"
#include "fft/KernelRecordLayout.h"

namespace kern {

// Gives each kernel extra a baseline instance and routes calls to the instance of the right path.
// The wrappers forward to the shared code in extras.h, so argument checks and status codes come
// from there. Below them, tables of kPathCount entries are indexed by path number, and the entry
// points at the end pick an entry and call it. The transform entries take the index from the spec,
// so a spec stays with its own transforms even when the current path differs.
int32_t VectorMultiplySse2(const float* a, const float* b, float* dst, int32_t len) noexcept
{
    return extras::Multiply(a, b, dst, len);
}

int32_t VectorAddSse2(const float* a, const float* b, float* dst, int32_t len) noexcept
{
    return extras::Add(a, b, dst, len);
}

// Both parts of a[i] and b[i] are copied to locals before dst[i] is written, so dst may be a or b
// itself: (1 + 2i)(3 + 4i) gives -5 + 10i either way.
int32_t ComplexMultiplySse2(const KernelComplex* a, const KernelComplex* b, KernelComplex* dst, int32_t len) noexcept
{
    return extras::ComplexProduct(a, b, dst, len);
}

// phase carries the sampling grid across blocks. With len 10, factor 4 and phase 1 it takes
// samples 1, 5 and 9, sets dstLen to 3 and phase to 1 + 3 * 4 - 10 = 3, the next grid point
// counted from the following block's start.
int32_t VectorDownsampleSse2(const float* src, int32_t len, float* dst, int32_t* dstLen, int32_t factor,
                             int32_t* phase) noexcept
{
    return extras::Downsample(src, len, dst, dstLen, factor, phase);
}

int32_t RandomGaussianStateCreateSse2(RandomGaussianState** state, float mean, float deviation, int32_t seed) noexcept
{
    return extras::GaussianCreate(state, mean, deviation, seed);
}

int32_t RandomGaussianStateReleaseSse2(RandomGaussianState* state) noexcept { return extras::GaussianRelease(state); }

// Deviates are made in pairs and an odd one left over stays in the state, so a request for 3
// followed by one for 1 gives the same four values as a single request for 4.
int32_t RandomGaussianGenerateSse2(float* dst, int32_t len, RandomGaussianState* state) noexcept
{
    return extras::GaussianGenerate(dst, len, state);
}

namespace {

// P is fixed at compile time, but the out-of-place table is read at each call, so filling the
// table below needs only this function's address.
template <int P> int32_t ForwardInPlace(float* buffer, const FftRealSpec* spec, void* work) noexcept
{
    return FftRealForwardTable[P](buffer, buffer, spec, work);
}
template <int P> int32_t InverseInPlace(float* buffer, const FftRealSpec* spec, void* work) noexcept
{
    return FftRealInverseTable[P](buffer, buffer, spec, work);
}

} // namespace

const FftRealForwardInPlaceFn FftRealForwardInPlaceTable[kPathCount] = {
    ForwardInPlace<0>, ForwardInPlace<0>, ForwardInPlace<2>, ForwardInPlace<3>, ForwardInPlace<4>, ForwardInPlace<5>};
const FftRealInverseInPlaceFn FftRealInverseInPlaceTable[kPathCount] = {
    InverseInPlace<0>, InverseInPlace<0>, InverseInPlace<2>, InverseInPlace<3>, InverseInPlace<4>, InverseInPlace<5>};
const VectorMultiplyFn VectorMultiplyTable[kPathCount] = {VectorMultiplySse2,  VectorMultiplySse2, VectorMultiplySsse3,
                                                          VectorMultiplySsse3, VectorMultiplySse2, VectorMultiplyAvx};
const VectorAddFn VectorAddTable[kPathCount] = {VectorAddSse2,  VectorAddSse2,  VectorAddSsse3,
                                                VectorAddSsse3, VectorAddSsse3, VectorAddAvx};
const ComplexMultiplyFn ComplexMultiplyTable[kPathCount] = {ComplexMultiplySse2,  ComplexMultiplySse2,
                                                            ComplexMultiplySsse3, ComplexMultiplySsse3,
                                                            ComplexMultiplySse41, ComplexMultiplyAvx};
const VectorDownsampleFn VectorDownsampleTable[kPathCount] = {VectorDownsampleSse2,  VectorDownsampleSse2,
                                                              VectorDownsampleSsse3, VectorDownsampleSsse3,
                                                              VectorDownsampleSse41, VectorDownsampleAvx};
const RandomGaussianStateCreateFn RandomGaussianStateCreateTable[kPathCount] = {
    RandomGaussianStateCreateSse2,  RandomGaussianStateCreateSse2,  RandomGaussianStateCreateSsse3,
    RandomGaussianStateCreateSsse3, RandomGaussianStateCreateSse41, RandomGaussianStateCreateAvx};
// Paths 4 and 5 can release through the baseline instance because the record layout, kind check
// and allocator come from extras.h and not from the path.
const RandomGaussianStateReleaseFn RandomGaussianStateReleaseTable[kPathCount] = {
    RandomGaussianStateReleaseSse2,  RandomGaussianStateReleaseSse2, RandomGaussianStateReleaseSsse3,
    RandomGaussianStateReleaseSsse3, RandomGaussianStateReleaseSse2, RandomGaussianStateReleaseSse2};
const RandomGaussianGenerateFn RandomGaussianGenerateTable[kPathCount] = {
    RandomGaussianGenerateSse2,  RandomGaussianGenerateSse2,  RandomGaussianGenerateSsse3,
    RandomGaussianGenerateSsse3, RandomGaussianGenerateSse41, RandomGaussianGenerateAvx};

} // namespace kern

// The in-place transforms dispatch on the path that made the spec; the others on the
// current path.
extern "C" int32_t FftRealForwardInPlace(float* buffer, const FftRealSpec* spec, void* work) noexcept
{
    return ::kern::FftRealForwardInPlaceTable[::kern::RecordDispatchPath(::kern::SpecPathOf(spec))](buffer, spec, work);
}

extern "C" int32_t FftRealInverseInPlace(float* buffer, const FftRealSpec* spec, void* work) noexcept
{
    return ::kern::FftRealInverseInPlaceTable[::kern::RecordDispatchPath(::kern::SpecPathOf(spec))](buffer, spec, work);
}

KERN_OPS_EXTRAS_CURRENT(KERN_DEFINE_ENTRY)

extern "C" int32_t GetLargestCacheSize(int32_t* size) noexcept { return ::kern::GetLargestCacheSize(size); }
