// The general argument checks of the API-level functions (required pointers, then the
// length), written once for every path. Included by baseline units.
#ifndef HARMOLITH_KERNELS_CORE_CHECKS_H
#define HARMOLITH_KERNELS_CORE_CHECKS_H

#include <kernels/kernels.h>

#include <cstdint>

namespace kern {

// StatusNullPointer when any pointer is null, else StatusSizeError for a length below 1,
// else StatusOk.
template <typename... P> static inline int32_t CheckPointersThenLength(int32_t len, const P*... pointers) noexcept
{
    if (((pointers == nullptr) || ...))
        return StatusNullPointer;
    return len < 1 ? StatusSizeError : StatusOk;
}

// The API-level function of an operation on (source, destination, length) or (vector,
// length): the general checks, then the kernel, then StatusOk.
template <auto Kernel, typename S, typename D>
static inline int32_t CheckedSourceDestination(const S* src, D* dst, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, dst))
        return status;
    Kernel(src, dst, len);
    return StatusOk;
}
template <auto Kernel, typename V> static inline int32_t CheckedVector(V* vec, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, vec))
        return status;
    Kernel(vec, len);
    return StatusOk;
}

} // namespace kern

#endif
