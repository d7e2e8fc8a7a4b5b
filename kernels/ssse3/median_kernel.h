// The median-filter kernel entry of paths 2 and 3, compiled into each path's unit
// (internal linkage): fixed networks for masks 3 to 9, the running window above.
//
// Thread: any thread; the window lives in the call's own scratch.
#ifndef HARMOLITH_KERNELS_SSSE3_MEDIAN_KERNEL_H
#define HARMOLITH_KERNELS_SSSE3_MEDIAN_KERNEL_H

#include "shared/median.h"
#include "shared/median_networks.h"

namespace kern {
namespace {

template <bool kKeys> inline int32_t MedianFilterKernelOf(float* x, int32_t len, int32_t mask)
{
    const int32_t status = (mask % 2 == 0) ? StatusEvenMaskReduced : StatusOk;
    const size_t c = static_cast<size_t>(mask % 2 == 0 ? mask - 1 : mask);
    const size_t n = static_cast<size_t>(len);
    if (c == 1 || n <= 2)
        return status;
    if (c <= 9) {
        shared::MedianFixedNetwork<kKeys>(x, n, static_cast<int>(c / 2));
        return status;
    }
    const int32_t r = shared::MedianRunningWindow(x, n, c);
    return r == StatusOk ? status : r;
}

} // namespace
} // namespace kern

#endif
