// The audio block: what the borrowed view accepts and refuses, and the owning block's
// capacity kept across calls.
#include <gtest/gtest.h>

#include <memory>

#include "com/audio_block.h"

namespace {

// Checks a view that locks a caller's one-dimensional VT_R4 array and a block that owns such an
// array and reuses it. The view tests go by status codes and lock effects; the block tests compare
// array pointers and SafeArrayAllocationCount to tell reuse from a new array. ArrayPtr destroys
// arrays the test still owns, and its deleter ignores the result. Since a locked array is not
// destroyed, a view must end and hand-made locks must be undone before the owner goes.
struct ArrayDeleter {
    void operator()(SAFEARRAY* psa) const { SafeArrayDestroy(psa); }
};
using ArrayPtr = std::unique_ptr<SAFEARRAY, ArrayDeleter>;

TEST(AudioBlockView, ValidOneDimensionalFloatArrayGivesDataCountAndFrames)
{
    // Ten elements from lower bound 3 give the indices 3 to 12, which keeps array indices and data
    // offsets apart in the checks below.
    ArrayPtr psa(SafeArrayCreateVector(VT_R4, 3, 10));
    {
        com::AudioBlockView view(psa.get());
        ASSERT_EQ(view.Status(), S_OK);
        EXPECT_EQ(view.Count(), 10u);
        EXPECT_EQ(view.LowerBound(), 3);
        EXPECT_EQ(view.Frames(2), 5u);
        EXPECT_EQ(view.Frames(3), 3u) << "whole frames only";
        // Zero channels give zero frames instead of a division by zero.
        EXPECT_EQ(view.Frames(0), 0u);
        view.Data()[9] = 1.5f;
        EXPECT_EQ(SafeArrayDestroy(psa.get()), DISP_E_ARRAYISLOCKED) << "the view holds the data lock";
    }
    // Data() counts from 0 and SAFEARRAY indices from the lower bound, so the value written at
    // Data()[9] is read back at 3 + 9 = 12.
    LONG i = 12;
    float v = 0;
    ASSERT_EQ(SafeArrayGetElement(psa.get(), &i, &v), S_OK);
    EXPECT_EQ(v, 1.5f);
}

TEST(AudioBlockView, RefusesWhatIsNotOneDimensionOfFourByteFloats)
{
    EXPECT_EQ(com::AudioBlockView(nullptr).Status(), E_POINTER);

    ArrayPtr ints(SafeArrayCreateVector(VT_I4, 0, 4));
    EXPECT_EQ(com::AudioBlockView(ints.get()).Status(), E_INVALIDARG);

    // The element type is right here, so only the second dimension can cause the refusal.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    ArrayPtr square(SafeArrayCreate(VT_R4, 2, bounds));
    EXPECT_EQ(com::AudioBlockView(square.get()).Status(), E_INVALIDARG);

    // The cases a caller's hand-made descriptor can present.
    SAFEARRAY* raw = nullptr;
    // Allocates a descriptor without data, so the fields can be set by hand to combinations that
    // SafeArrayCreate would not produce.
    ASSERT_EQ(SafeArrayAllocDescriptorEx(VT_R4, 1, &raw), S_OK);
    ArrayPtr descriptor(raw);
    raw->cbElements = 8;
    raw->rgsabound[0] = {4, 0};
    EXPECT_EQ(com::AudioBlockView(raw).Status(), E_INVALIDARG) << "wrong element size";
    raw->cbElements = 4;
    // The last index would be 0x7FFFFFF0 + 0x20 - 1 = 0x8000000F, just past the largest LONG.
    raw->rgsabound[0] = {0x20, 0x7FFFFFF0};
    EXPECT_EQ(com::AudioBlockView(raw).Status(), E_INVALIDARG) << "upper bound past LONG: the bound query fails";
    // The count is 2^31 + 1 and the lower bound -2^31, so the upper bound is 0 and fits a LONG.
    // Only the count itself is out of range.
    raw->rgsabound[0] = {0x80000001u, static_cast<LONG>(-0x7FFFFFFF - 1)};
    EXPECT_EQ(com::AudioBlockView(raw).Status(), E_INVALIDARG) << "more than 2^31 - 1 elements";
    raw->rgsabound[0] = {4, 0};
    EXPECT_EQ(com::AudioBlockView(raw).Status(), E_INVALIDARG) << "elements but no data";
    // Each view above was a temporary that ended with its statement; a lock left behind would also
    // stop the descriptor from being destroyed.
    EXPECT_EQ(raw->cLocks, 0u) << "a refused view keeps no lock";
    raw->rgsabound[0] = {0, 0};
    EXPECT_EQ(com::AudioBlockView(raw).Status(), S_OK) << "nothing to read needs no data";
}

TEST(AudioBlock, KeepsItsArrayWithinCapacityAndGrowsOnlyPastIt)
{
    com::AudioBlock block;
    EXPECT_EQ(block.Data(), nullptr);
    // The counter is not reset for this test, so only differences between readings mean anything.
    const auto before = com::SafeArrayAllocationCount();
    SAFEARRAY* first = block.Array(256);
    ASSERT_NE(first, nullptr);
    const auto afterFirst = com::SafeArrayAllocationCount();
    EXPECT_GT(afterFirst, before);
    // Shrinks to nothing and returns to 256, which shows that capacity is remembered apart from
    // the current element count.
    for (std::size_t n : {256u, 100u, 1u, 0u, 256u}) {
        SAFEARRAY* psa = block.Array(n);
        EXPECT_EQ(psa, first);
        // The view's lock ends with each pass, before Array() has to change the bounds again.
        com::AudioBlockView view(psa);
        ASSERT_EQ(view.Status(), S_OK);
        EXPECT_EQ(view.Count(), n) << "a source sees exactly the size asked for";
        EXPECT_EQ(view.Data(), block.Data());
    }
    EXPECT_EQ(com::SafeArrayAllocationCount(), afterFirst) << "no array made within the capacity";
    EXPECT_EQ(block.Capacity(), 256u);

    ASSERT_NE(block.Array(1000), nullptr);
    EXPECT_EQ(block.Capacity(), 1000u);
    EXPECT_EQ(block.Count(), 1000u);
    // 2^40 does not fit the 32-bit element count of a SAFEARRAY bound.
    EXPECT_EQ(block.Array(std::size_t{1} << 40), nullptr) << "no array holds that many";

    // A callee that resizes the array it was given leaves the block holding what is there now.
    SAFEARRAYBOUND two{2, 0};
    // The redim goes behind the block's back and leaves room for 2 elements, so the earlier
    // capacity of 1000 no longer holds and asking for 3 needs a new array.
    ASSERT_EQ(SafeArrayRedim(block.Array(10), &two), S_OK);
    EXPECT_EQ(block.Count(), 2u);
    EXPECT_EQ(block.Array(3)->rgsabound[0].cElements, 3u) << "past what the callee left: a new array";
    EXPECT_EQ(block.Capacity(), 3u);
    ASSERT_NE(block.Array(1000), nullptr);

    com::AudioBlock moved(std::move(block));
    EXPECT_EQ(moved.Count(), 1000u);
    EXPECT_EQ(block.Data(), nullptr);
}

TEST(AudioBlock, AdoptsAFloatArrayAndGivesItUpAsItIs)
{
    com::AudioBlock block;
    SAFEARRAY* caller = SafeArrayCreateVector(VT_R4, 3, 10);
    ASSERT_NE(caller, nullptr);
    // On success the block owns the array; the raw pointer is kept only for comparison and must
    // not be destroyed here.
    ASSERT_EQ(block.Attach(caller), S_OK);
    EXPECT_EQ(block.Get(), caller);
    EXPECT_EQ(block.Count(), 10u);
    EXPECT_GE(block.Capacity(), 10u);
    EXPECT_EQ(caller->rgsabound[0].lLbound, 3) << "bounds kept until the block is asked for an array";
    // Attaching the held array again must not go through the usual replacement, which would
    // destroy the very array being kept.
    EXPECT_EQ(block.Attach(caller), S_OK) << "the array already held";

    const auto before = com::SafeArrayAllocationCount();
    EXPECT_EQ(block.Array(4), caller);
    // Array() resets the lower bound from 3 to 0 in place, and the unchanged allocation count
    // shows that no copy was made.
    EXPECT_EQ(caller->rgsabound[0].lLbound, 0);
    EXPECT_EQ(com::SafeArrayAllocationCount(), before);

    // Handed out, passed through a callee and taken back, the array keeps its capacity.
    ArrayPtr out(block.Detach());
    EXPECT_EQ(out.get(), caller);
    EXPECT_EQ(out->rgsabound[0].cElements, 4u) << "given up as it is now";
    EXPECT_EQ(block.Get(), nullptr);
    EXPECT_EQ(block.Data(), nullptr);
    EXPECT_EQ(block.Capacity(), 0u);
    EXPECT_EQ(block.Detach(), nullptr);
    ASSERT_EQ(block.Attach(out.release()), S_OK);
    // The descriptor says 4 elements after the round trip, yet 10 still fit its data, so no
    // allocation is needed.
    EXPECT_EQ(block.Array(10), caller);
    EXPECT_EQ(com::SafeArrayAllocationCount(), before);

    // An array taken in place of it destroys it; what its data can hold counts, not what
    // its descriptor says last.
    com::AudioBlock big;
    ASSERT_NE(big.Array(20000), nullptr);
    // Shrinks the descriptor to 17000 while the data still has room for 20000, so the next block
    // can learn the larger figure only from the data.
    SAFEARRAY* taken = big.Array(17000);
    ASSERT_EQ(block.Attach(big.Detach()), S_OK);
    EXPECT_GE(block.Capacity(), 20000u);
    const auto afterBig = com::SafeArrayAllocationCount();
    EXPECT_EQ(block.Array(20000), taken);
    EXPECT_EQ(com::SafeArrayAllocationCount(), afterBig);
}

TEST(AudioBlock, RefusesArraysItCannotOwnAndKeepsItsOwn)
{
    com::AudioBlock block;
    SAFEARRAY* held = block.Array(8);
    ASSERT_NE(held, nullptr);

    ArrayPtr ints(SafeArrayCreateVector(VT_I4, 0, 4));
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    ArrayPtr square(SafeArrayCreate(VT_R4, 2, bounds));
    ArrayPtr fixed(SafeArrayCreateVector(VT_R4, 0, 4));
    // Only this flag sets the array apart from one the block would accept.
    fixed->fFeatures |= FADF_FIXEDSIZE;
    float own[4] = {};
    ArrayPtr stat(SafeArrayCreateVector(VT_R4, 0, 0));
    // The array's own data is freed first, so that pvData can point at the local buffer without
    // losing the old block.
    SafeArrayDestroyData(stat.get());
    stat->fFeatures |= FADF_STATIC;
    stat->pvData = own;
    stat->rgsabound[0].cElements = 4;
    ArrayPtr locked(SafeArrayCreateVector(VT_R4, 0, 4));
    ASSERT_EQ(SafeArrayLock(locked.get()), S_OK);
    ArrayPtr noData(SafeArrayCreateVector(VT_R4, 0, 0));
    SafeArrayDestroyData(noData.get());
    noData->rgsabound[0].cElements = 4;

    const struct {
        SAFEARRAY* psa;
        HRESULT hr;
        const char* what;
    } cases[] = {
        {nullptr, E_POINTER, "none"},
        {ints.get(), E_INVALIDARG, "not floats"},
        {square.get(), E_INVALIDARG, "two dimensions"},
        {fixed.get(), E_INVALIDARG, "fixed size"},
        {stat.get(), E_INVALIDARG, "caller memory"},
        {locked.get(), DISP_E_ARRAYISLOCKED, "locked"},
        {noData.get(), E_INVALIDARG, "elements but no data"},
    };
    for (const auto& c : cases) {
        // Each refusal must leave both sides alone: the block keeps held, and the caller still
        // owns the array it offered.
        EXPECT_EQ(block.Attach(c.psa), c.hr) << c.what;
        EXPECT_EQ(block.Get(), held) << c.what;
    }
    // The hand-made states are undone before the ArrayPtr owners run. A locked array would not be
    // destroyed, and the one using own must let go of stack memory first.
    EXPECT_EQ(SafeArrayUnlock(locked.get()), S_OK);
    fixed->fFeatures &= ~FADF_FIXEDSIZE;
    stat->rgsabound[0].cElements = 0;
    stat->pvData = nullptr;
    stat->fFeatures &= ~FADF_STATIC;
    noData->rgsabound[0].cElements = 0;
}

} // namespace
