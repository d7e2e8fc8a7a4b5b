/*
 * Exercises CSafeArrayWrapper beside the raw SAFEARRAY API, so each result can be checked on the
 * array itself as well as through the wrapper. Ownership shapes the tests: an array given to the
 * constructor stays with the caller, while one handed out by Detach must be destroyed by the test
 * or attached again. The resize tests read com::SafeArrayAllocationCount before and after a step
 * to tell a reused array from a new one. The last test covers ConvertPcm16ToFloat, which needs no
 * wrapper.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "shared/SafeArrayWrapper.h"

TEST(SafeArrayWrapper, CreateResizeAndCount)
{
    CSafeArrayWrapper w;
    EXPECT_TRUE(w.IsEmpty());
    ASSERT_TRUE(w.Create(VT_R4, 1024));
    {
        auto* data = static_cast<float*>(w.AccessData());
        ASSERT_TRUE(data);
        data[5] = 0.5f;
        w.UnaccessData();
    }
    EXPECT_EQ(w.GetCount(), 1024u);
    EXPECT_EQ(w.GetVarType(), VT_R4);
    EXPECT_FALSE(w.Create(VT_I2, 8)); // already holds one: left alone
    EXPECT_EQ(w.GetVarType(), VT_R4);

    // The round trip through Detach and Attach makes the next Resize work on an attached array,
    // not on one the wrapper has just created.
    SAFEARRAY* first = w.Detach();
    ASSERT_TRUE(w.Attach(first));
    ASSERT_TRUE(w.Resize(1024)); // same count: same array, same contents
    EXPECT_EQ(static_cast<float*>(w.AccessData())[5], 0.5f);
    w.UnaccessData();
    ASSERT_TRUE(w.Resize(1176));
    EXPECT_EQ(w.GetCount(), 1176u);
    EXPECT_EQ(w.GetVarType(), VT_R4);
    SAFEARRAY* fresh = w.Detach();
    EXPECT_NE(fresh, nullptr);
    // Starts at -1 so that a call that left it unwritten could not pass for a lower bound of 0.
    LONG lower = -1;
    EXPECT_EQ(SafeArrayGetLBound(fresh, 1, &lower), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(SafeArrayDestroy(fresh), S_OK);
}

TEST(SafeArrayWrapper, AttachTakesOnlyOneDimension)
{
    CSafeArrayWrapper w;
    ASSERT_TRUE(w.Create(VT_R4, 4));
    // Each bound is {element count, lower bound}: 2 by 3 elements, both counted from 0.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 0}};
    SAFEARRAY* matrix = SafeArrayCreate(VT_R4, 2, bounds);
    ASSERT_TRUE(matrix);
    // A refused Attach leaves both sides as they were: the wrapper keeps its 4 elements, and the
    // matrix still belongs to the test, which destroys it.
    EXPECT_FALSE(w.Attach(matrix));
    EXPECT_EQ(w.GetCount(), 4u);
    EXPECT_EQ(SafeArrayDestroy(matrix), S_OK);
    EXPECT_FALSE(w.Attach(nullptr));

    // An array with another lower bound counts its elements from that bound.
    SAFEARRAY* offset = SafeArrayCreateVector(VT_I2, 10, 6);
    // Unlike Create, Attach succeeds while the wrapper already holds an array, and replaces it.
    // This one has indexes 10 to 15, so a count taken from the upper bound alone would be wrong.
    ASSERT_TRUE(w.Attach(offset));
    EXPECT_EQ(w.GetCount(), 6u);
    EXPECT_EQ(w.GetVarType(), VT_I2);
}

TEST(SafeArrayWrapper, AccessLocksOnceAndWrapsWithoutOwning)
{
    SAFEARRAY* caller = SafeArrayCreateVector(VT_R4, 0, 16);
    ASSERT_TRUE(caller);
    {
        CSafeArrayWrapper w(caller);
        void* a = w.AccessData();
        // The second access returns the same pointer and adds no lock, so a single UnaccessData
        // takes cLocks from 1 to 0.
        void* b = w.AccessData();
        ASSERT_TRUE(a);
        EXPECT_EQ(a, b);
        EXPECT_EQ(caller->cLocks, 1u);
        w.UnaccessData();
        EXPECT_EQ(caller->cLocks, 0u);
        w.UnaccessData(); // not accessed: nothing to undo
        EXPECT_EQ(caller->cLocks, 0u);
    }
    EXPECT_EQ(SafeArrayDestroy(caller), S_OK); // the wrapper did not own it

    // A wrapper that goes while still accessing a caller's array gives its lock back,
    // or the caller could never destroy the array.
    caller = SafeArrayCreateVector(VT_R4, 0, 16);
    ASSERT_TRUE(caller);
    {
        CSafeArrayWrapper w(caller);
        ASSERT_TRUE(w.AccessData());
    }
    EXPECT_EQ(caller->cLocks, 0u);
    EXPECT_EQ(SafeArrayDestroy(caller), S_OK);

    CSafeArrayWrapper detached;
    ASSERT_TRUE(detached.Create(VT_R4, 8));
    // Left accessed on purpose: SafeArrayDestroy refuses a locked array, so its S_OK below shows
    // that Detach released the lock.
    ASSERT_NE(detached.AccessData(), nullptr);
    SAFEARRAY* mine = detached.Detach(); // hands over unlocked
    EXPECT_TRUE(detached.IsEmpty());
    EXPECT_EQ(SafeArrayDestroy(mine), S_OK);

    CSafeArrayWrapper empty;
    EXPECT_EQ(empty.AccessData(), nullptr);
    EXPECT_FALSE(empty.Resize(4));
    EXPECT_EQ(empty.GetCount(), 0u);
}

TEST(SafeArrayWrapper, FloatResizeWithinCapacityMakesNoArray)
{
    CSafeArrayWrapper w;
    // This first size sets the capacity that the later sizes stay within or exceed.
    ASSERT_TRUE(w.Create(VT_R4, 4096));
    // A fatal assertion returns only from the lambda, not from the test, and needs the void return
    // type.
    auto fill = [&](float v) {
        auto* data = static_cast<float*>(w.AccessData());
        ASSERT_TRUE(data);
        for (ULONG i = 0; i < w.GetCount(); ++i)
            data[i] = v;
        w.UnaccessData();
    };
    // Returns false if there is no data pointer. At 0 elements the loop does not run, so the
    // result then rests on AccessData giving a non-null pointer.
    auto allZero = [&] {
        const auto* data = static_cast<const float*>(w.AccessData());
        bool zero = data != nullptr;
        for (ULONG i = 0; zero && i < w.GetCount(); ++i)
            zero = data[i] == 0.0f;
        w.UnaccessData();
        return zero;
    };
    fill(1.0f);
    const auto made = com::SafeArrayAllocationCount();
    // The sizes shrink and grow again; the last step, from 1 to 4096, exposes elements that the
    // test filled with ones earlier.
    for (ULONG n : {1000u, 4096u, 0u, 1u, 4096u}) {
        ASSERT_TRUE(w.Resize(n)) << n;
        EXPECT_EQ(w.GetCount(), n);
        EXPECT_EQ(w.GetVarType(), VT_R4);
        EXPECT_TRUE(allZero()) << n << ": a resized array reads as a new one";
        fill(1.0f);
    }
    EXPECT_EQ(com::SafeArrayAllocationCount(), made) << "no array made within the capacity";

    // Through a callee and back (Detach, then Attach), as readers are called.
    ASSERT_TRUE(w.Resize(100));
    SAFEARRAY* out = w.Detach();
    ASSERT_TRUE(out);
    // A callee sees the raw array and not the wrapper, so the descriptor itself must carry the
    // reduced count.
    EXPECT_EQ(out->rgsabound[0].cElements, 100u);
    ASSERT_TRUE(w.Attach(out));
    // The array came back describing 100 elements, yet its room for 4096 is still known.
    ASSERT_TRUE(w.Resize(4096));
    EXPECT_EQ(com::SafeArrayAllocationCount(), made);

    // Accessed data is let go before the array changes size.
    ASSERT_TRUE(w.AccessData());
    ASSERT_TRUE(w.Resize(10));
    EXPECT_EQ(w.GetCount(), 10u);

    ASSERT_TRUE(w.Resize(5000));
    EXPECT_GT(com::SafeArrayAllocationCount(), made) << "past the capacity: a new array";
    EXPECT_EQ(w.GetCount(), 5000u);

    // An attached array with another lower bound is resized to one counted from 0.
    ASSERT_TRUE(w.Attach(SafeArrayCreateVector(VT_R4, 7, 16)));
    ASSERT_TRUE(w.Resize(8));
    out = w.Detach();
    LONG lower = -1;
    EXPECT_EQ(SafeArrayGetLBound(out, 1, &lower), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(out->rgsabound[0].cElements, 8u);
    EXPECT_EQ(SafeArrayDestroy(out), S_OK);
}

TEST(SafeArrayWrapper, OtherArraysAreReplacedOnResize)
{
    // Other element types, and float arrays the block cannot hold, are made anew.
    SAFEARRAY* fixed = SafeArrayCreateVector(VT_R4, 0, 16);
    ASSERT_TRUE(fixed);
    // FADF_FIXEDSIZE marks an array that must not change size, so even a smaller count needs a new
    // one.
    fixed->fFeatures |= FADF_FIXEDSIZE;
    for (SAFEARRAY* psa : {SafeArrayCreateVector(VT_I2, 0, 16), fixed}) {
        CSafeArrayWrapper w;
        ASSERT_TRUE(w.Attach(psa));
        const VARTYPE vt = w.GetVarType();
        // Resizing to the same count comes before the counter is read, so only the step to 8 is
        // measured.
        ASSERT_TRUE(w.Resize(16));
        const auto made = com::SafeArrayAllocationCount();
        ASSERT_TRUE(w.Resize(8));
        EXPECT_GT(com::SafeArrayAllocationCount(), made) << vt;
        EXPECT_EQ(w.GetCount(), 8u);
        EXPECT_EQ(w.GetVarType(), vt);
    }
}

TEST(SafeArrayWrapper, FailedCreationLeavesItEmpty)
{
    CSafeArrayWrapper w;
    EXPECT_FALSE(w.Create(VT_EMPTY, 4)); // no such element type
    EXPECT_TRUE(w.IsEmpty());
    EXPECT_TRUE(w.Create(VT_R4, 4));
}

TEST(SafeArrayWrapper, Pcm16ToFloatDividesBy32767)
{
    const SHORT in[7] = {32767, -32768, 0, 1, -1, 16384, 12345};
    float out[7] = {};
    // The negative range is one step longer, so -32768 gives about -1.00003: the result is not
    // clamped to -1.
    ConvertPcm16ToFloat(out, 7, in);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(out[i], static_cast<float>(in[i]) / 32767.0f) << i;
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_NEAR(out[1], -1.0000305f, 1e-7f);
    float untouched = 9.0f;
    ConvertPcm16ToFloat(&untouched, 0, in);
    EXPECT_EQ(untouched, 9.0f);
}
