// Entry 5 of every table: path 5's own function, except where path 5 shares the baseline's
// (allocation, release and the two read-only queries, by design).
#include <kernels/kernels.h>

#include "core/dispatch.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Compares entry 5 with entry 1, the baseline's, for each operation KERN_OPS_ALL expands, so an
// entry left on the baseline function fails under its own name.
TEST(AvxDispatch, EntryFiveIsPathFivesOwnUnlessShared)
{
    // Names must match the operation names exactly, because the macro looks them up by their
    // stringized form.
    const std::set<std::string> shared = {
        "AlignedAlloc", "AlignedFree",        "FirGetDelayLine",    "FirRelease",
        "IirRelease",   "FftRealGetWorkSize", "FftRealReleaseSpec", "RandomGaussianStateRelease"};
    // Counts operations outside the shared set. With 70 operations, a listed name that matches
    // none would give 63, not 62.
    int own = 0;
#define KERN_CHECK_FIVE(ret, name, params, args, entry)                                                                \
    if (shared.count(#name)) {                                                                                         \
        EXPECT_EQ(kern::name##Table[5], kern::name##Table[1]) << #name;                                                \
    } else {                                                                                                           \
        EXPECT_NE(kern::name##Table[5], kern::name##Table[1]) << #name;                                                \
        ++own;                                                                                                         \
    }
    KERN_OPS_ALL(KERN_CHECK_FIVE)
#undef KERN_CHECK_FIVE
    EXPECT_EQ(own, 70 - 8);
}

} // namespace
