// Which paths share one implementation of an operation, for all 70 tables (the eight without
// entry points too): a path's entry is the same function as another path's exactly when the
// sharing table of the library puts them in one group.
#include "core/dispatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One operation's row: entry[p] is the function address in slot p of its table. The addresses are
// stored as untyped pointers, so operations with different signatures fit in one vector and can be
// compared.
struct Entries {
    const char* name;
    const void* entry[kern::kPathCount];
};

// The indexes 0 to 5 are written out by hand and have to cover kPathCount: a longer array would
// get null entries at its end.
#define KTEST_ENTRIES(ret, name, params, args, ep)                                                                     \
    Entries{#name,                                                                                                     \
            {reinterpret_cast<const void*>(kern::name##Table[0]), reinterpret_cast<const void*>(kern::name##Table[1]), \
             reinterpret_cast<const void*>(kern::name##Table[2]), reinterpret_cast<const void*>(kern::name##Table[3]), \
             reinterpret_cast<const void*>(kern::name##Table[4]),                                                      \
             reinterpret_cast<const void*>(kern::name##Table[5])}},
const std::vector<Entries> kAll = {KERN_OPS_ALL(KTEST_ENTRIES)};
#undef KTEST_ENTRIES

// Group of each path (equal numbers share one implementation). Most operations: 0 and 1 share,
// 2 and 3 share, 4 and 5 have one each.
struct Sharing {
    const char* name;
    int group[kern::kPathCount];
};
// A group is labelled by the lowest path in it, but only equality counts. Here 0 equals 1 and 2
// equals 3, while 4 and 5 match nothing.
constexpr int kUsual[kern::kPathCount] = {0, 0, 2, 2, 4, 5};
// Only operations that deviate from kUsual need a row, spelled exactly as in the operation list.
// In VectorAdd's {0, 0, 2, 2, 2, 5}, path 4 runs the function of paths 2 and 3.
const Sharing kExceptions[] = {
    {"AlignedAlloc", {0, 0, 2, 2, 0, 0}},
    {"AlignedFree", {0, 0, 2, 2, 0, 0}},
    {"FirGetDelayLine", {0, 0, 2, 2, 0, 0}},
    {"FirRelease", {0, 0, 2, 2, 0, 0}},
    {"IirRelease", {0, 0, 2, 2, 0, 0}},
    {"FftRealGetWorkSize", {0, 0, 0, 0, 0, 0}},
    {"FftRealForward", {0, 0, 2, 3, 4, 5}},
    {"FftRealInverse", {0, 0, 2, 3, 4, 5}},
    {"FftRealCreateSpec", {0, 0, 2, 3, 4, 5}},
    {"VectorScaleInPlace", {0, 0, 2, 3, 4, 5}},
    {"FilterMedian", {0, 0, 2, 3, 4, 5}},
    {"FftRealReleaseSpec", {0, 0, 0, 3, 0, 0}},
    {"VectorSubtractInPlace", {0, 0, 2, 2, 0, 5}},
    {"VectorMultiplyInPlace", {0, 0, 2, 2, 0, 5}},
    {"ComplexSubtractInPlace", {0, 0, 2, 2, 0, 5}},
    {"ComplexAddInPlace", {0, 0, 2, 2, 0, 5}},
    {"VectorAddInPlace", {0, 0, 0, 0, 0, 5}},
    {"FftRealForwardInPlace", {0, 0, 2, 3, 4, 5}},
    {"FftRealInverseInPlace", {0, 0, 2, 3, 4, 5}},
    {"VectorMultiply", {0, 0, 2, 2, 0, 5}},
    {"VectorAdd", {0, 0, 2, 2, 2, 5}},
    {"RandomGaussianStateRelease", {0, 0, 2, 2, 0, 0}},
};

// The result is never null and points into a constant array. A name without a row gets kUsual.
const int* GroupsOf(const char* name)
{
    for (const Sharing& s : kExceptions)
        if (std::strcmp(s.name, name) == 0)
            return s.group;
    return kUsual;
}

constexpr int kBuiltPaths[] = {0, 1, 2, 3, 4, 5};

TEST(DispatchSharing, EveryTableHoldsTheSharedAndTheOwnImplementations)
{
    EXPECT_EQ(kAll.size(), 70u);
    for (const Sharing& s : kExceptions) {
        // A misspelt exception would match no operation, and the real one would silently be held
        // to kUsual, so each name must occur in kAll.
        bool known = false;
        for (const Entries& e : kAll)
            known = known || std::strcmp(e.name, s.name) == 0;
        EXPECT_TRUE(known) << s.name;
    }
    for (const Entries& e : kAll) {
        const int* group = GroupsOf(e.name);
        for (int p : kBuiltPaths) {
            EXPECT_NE(e.entry[p], nullptr) << e.name << " path " << p;
            for (int q : kBuiltPaths) {
                // Takes each unordered pair once, which makes 15 pairs per operation.
                if (q <= p)
                    continue;
                // Both directions are checked, so sharing that the table does not list fails too.
                // A linker that folds identical functions into one address would also trip the
                // second check.
                if (group[p] == group[q])
                    EXPECT_EQ(e.entry[p], e.entry[q]) << e.name << ": paths " << p << " and " << q << " share one";
                else
                    EXPECT_NE(e.entry[p], e.entry[q]) << e.name << ": paths " << p << " and " << q << " differ";
            }
        }
    }
}

} // namespace
