// The direct-form FIR kernel of path 4 (shared/fir_direct.h): form 1 over the four shifted
// tap rows reduces each accumulator as (l0 + l2) + (l1 + l3); form 0 over the broadcast taps.
#include "sse41/sse41_kernels.h"

#include "shared/fir_direct.h"

namespace kern {

void FirDirectSse41(const float* taps, const float* x, float* y, int32_t n, int32_t a, int32_t form) noexcept
{
    if (form == 1)
        firdirect::DirectRows<true>(taps, x, y, n, a);
    else
        firdirect::DirectBroadcast(taps, x, y, n, a);
}

} // namespace kern
