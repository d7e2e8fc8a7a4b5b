// Entry 5 of every table: path 5's own function, except where path 5 shares the baseline's
// (allocation, release and the two read-only queries, by design) and the operations it does
// not have kernels for yet.
#include <kernels/kernels.h>

#include "core/dispatch.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(AvxDispatch, EntryFiveIsPathFivesOwnUnlessShared)
{
    const std::set<std::string> shared = {
        "AlignedAlloc", "AlignedFree",        "FirGetDelayLine",    "FirRelease",
        "IirRelease",   "FftRealGetWorkSize", "FftRealReleaseSpec", "RandomGaussianStateRelease"};
    const std::set<std::string> baseline = {"ConvertFloatToDouble",
                                            "ConvertDoubleToFloat",
                                            "RandomGaussianFill",
                                            "ToneGenerate",
                                            "ComplexAddInPlace",
                                            "ComplexSubtractInPlace",
                                            "ComplexMultiplyInPlace",
                                            "ComplexDivideInPlace",
                                            "ComplexFromParts",
                                            "VectorLimitAbove",
                                            "VectorLimitBelow",
                                            "WindowKaiserInPlace",
                                            "WindowBartlettInPlace",
                                            "VectorMax",
                                            "VectorMin"};
    int own = 0;
#define KERN_CHECK_FIVE(ret, name, params, args, entry)                                                                \
    if (shared.count(#name) || baseline.count(#name)) {                                                                \
        EXPECT_EQ(kern::name##Table[5], kern::name##Table[1]) << #name;                                                \
    } else {                                                                                                           \
        EXPECT_NE(kern::name##Table[5], kern::name##Table[1]) << #name;                                                \
        ++own;                                                                                                         \
    }
    KERN_OPS_ALL(KERN_CHECK_FIVE)
#undef KERN_CHECK_FIVE
    EXPECT_EQ(own, 70 - 8 - 15);
}

} // namespace
