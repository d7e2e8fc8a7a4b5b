// BSTR, SAFEARRAY and VARIANT as the rest of the suite relies on them.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "com/automation.h"

// Drives the BSTR, SAFEARRAY and VARIANT calls with ordinary, boundary and refused input, and
// compares results, error codes and in places the raw memory. Two tables cover array bounds and
// variant type changes; the other tests walk one value through a sequence of calls. Strings,
// arrays and variants are plain values here, so each test frees what it made by hand and depends
// on no other test. The constant is the highest index a LONG bound can express.
constexpr LONG kLongMax = 0x7FFFFFFF;

namespace {

TEST(Bstr, LengthsNullAndEmbeddedNuls)
{
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);

    BSTR s = SysAllocString(u"take\0two");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 4u) << "SysAllocString copies up to the first NUL";
    EXPECT_EQ(s[4], u'\0');
    // The byte count sits in the four bytes before the text, so four UTF-16 units give 8. memcpy
    // reads it without treating the text as another type.
    std::uint32_t prefix;
    std::memcpy(&prefix, reinterpret_cast<BYTE*>(s) - 4, 4);
    EXPECT_EQ(prefix, 8u) << "the prefix holds the byte length";
    SysFreeString(s);

    // With an explicit length the embedded NUL is copied as data, and a terminator is still added
    // after the last unit, at index 3.
    BSTR n = SysAllocStringLen(u"a\0b", 3);
    EXPECT_EQ(SysStringLen(n), 3u);
    EXPECT_EQ(n[2], u'b');
    EXPECT_EQ(n[3], u'\0');
    SysFreeString(n);

    // Without a source text only the length is promised, so the contents are not checked.
    BSTR zeros = SysAllocStringLen(nullptr, 5);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(SysStringLen(zeros), 5u);
    SysFreeString(zeros);

    // A byte string may have an odd length: 3 bytes count as 3 / 2 = 1 whole unit. The comparison
    // covers 5 bytes to include the two-byte terminator after the text.
    BSTR odd = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    EXPECT_EQ(SysStringLen(odd), 1u);
    EXPECT_EQ(std::memcmp(odd, "abc\0\0", 5), 0);
    SysFreeString(odd);
}

TEST(Bstr, OverflowingSizesFailCleanly)
{
    EXPECT_EQ(SysAllocStringLen(nullptr, UINT_MAX), nullptr);
    // 0x80000000 units of 2 bytes are exactly 2^32 bytes, which would wrap to 0 in the 32-bit
    // length prefix. The call must fail rather than allocate a tiny block.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, UINT_MAX), nullptr);
}

TEST(Bstr, ReallocFromItsOwnText)
{
    BSTR s = SysAllocString(u"prefix-tail");
    // The source points into the string being replaced, 7 units in, just past "prefix-". The new
    // text must be copied before the old block is freed.
    ASSERT_TRUE(SysReAllocString(&s, s + 7));
    EXPECT_EQ(std::u16string(s), u"tail");
    EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
    SysFreeString(s);
}

TEST(SafeArray, BoundsTable)
{
    // The upper bound is lbound + count - 1: -5 + 10 - 1 = 4. The empty array gives 7 + 0 - 1 = 6,
    // one below its lower bound, and the last row sits exactly on the LONG limit.
    struct Case {
        LONG lbound;
        ULONG count;
        LONG ubound;
    } cases[] = {{0, 1024, 1023}, {-5, 10, 4}, {100, 1, 100}, {7, 0, 6}, {kLongMax, 1, kLongMax}};
    for (const Case& c : cases) {
        SAFEARRAY* psa = SafeArrayCreateVector(VT_R4, c.lbound, c.count);
        ASSERT_NE(psa, nullptr) << c.lbound;
        LONG lb = 0, ub = 0;
        EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
        EXPECT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
        EXPECT_EQ(lb, c.lbound);
        EXPECT_EQ(ub, c.ubound);
        EXPECT_EQ(SafeArrayGetDim(psa), 1u);
        EXPECT_EQ(SafeArrayGetElemsize(psa), 4u);
        VARTYPE vt = VT_EMPTY;
        EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
        EXPECT_EQ(vt, VT_R4);
        // Dimensions are numbered from 1, so 0 and, for a vector, 2 are both out of range.
        EXPECT_EQ(SafeArrayGetLBound(psa, 0, &lb), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayGetUBound(psa, 2, &ub), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    }
}

TEST(SafeArray, RefusedCreations)
{
    // A last index past kLongMax, a product of counts that overflows, types an array cannot hold.
    EXPECT_EQ(SafeArrayCreateVector(VT_R4, kLongMax, 2), nullptr);
    // Each count alone already ends past kLongMax from lower bound 0, and both together times 8
    // bytes no longer fit in 64 bits.
    SAFEARRAYBOUND huge[2] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_R8, 2, huge), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 4), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_R4 | VT_BYREF, 0, 4), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_R4, 0, huge), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_R4, 1, nullptr), nullptr);
}

TEST(SafeArray, LocksGuardDestroyAndRedim)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_I2, 0, 4);
    ASSERT_NE(psa, nullptr);
    void* data = nullptr;
    // Access gives the data pointer and also takes a lock; the SafeArrayLock below adds a second,
    // so two unlocking calls are needed before the array can be destroyed.
    ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    EXPECT_EQ(psa->cLocks, 1u);
    EXPECT_EQ(data, psa->pvData);
    EXPECT_EQ(SafeArrayLock(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    SAFEARRAYBOUND nb{8, 0};
    // A redim may move the data, which would leave the pointer from SafeArrayAccessData dangling.
    EXPECT_EQ(SafeArrayRedim(psa, &nb), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnlock(psa), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED) << "unlocking an unlocked array";
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, BadArgumentsAndDoubleDestroy)
{
    LONG l;
    VARTYPE vt;
    void* p;
    EXPECT_EQ(SafeArrayGetDim(nullptr), 0u);
    EXPECT_EQ(SafeArrayGetElemsize(nullptr), 0u);
    EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &l), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetVartype(nullptr, &vt), E_INVALIDARG);
    EXPECT_EQ(SafeArrayAccessData(nullptr, &p), E_INVALIDARG);
    EXPECT_EQ(SafeArrayLock(nullptr), E_INVALIDARG);
    // Destroying null succeeds, unlike the other calls here, so cleanup code need not test for it.
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);

    SAFEARRAY* psa = SafeArrayCreateVector(VT_R4, 0, 2);
    EXPECT_EQ(SafeArrayGetLBound(psa, 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayAccessData(psa, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);

    // A descriptor this layer never made is refused rather than freed.
    SAFEARRAY foreign{};
    // The fields look like a valid vector of 4-byte elements, yet the descriptor is on the stack,
    // so freeing it would corrupt memory.
    foreign.cDims = 1;
    foreign.cbElements = 4;
    EXPECT_EQ(SafeArrayDestroy(&foreign), E_INVALIDARG);
}

TEST(SafeArray, ElementsRedimAndCopy)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 1, 2);
    LONG i = 2;
    BSTR word = SysAllocString(u"two");
    // For VT_BSTR the string itself is passed, not a pointer to it. The array stores its own copy,
    // which is why word can be freed right after.
    ASSERT_EQ(SafeArrayPutElement(psa, &i, word), S_OK);
    SysFreeString(word);
    // Two elements from lower bound 1 make 1 and 2 the valid indices, so 3 and 0 test just past
    // each end.
    LONG outside = 3;
    EXPECT_EQ(SafeArrayPutElement(psa, &outside, nullptr), DISP_E_BADINDEX);
    LONG below = 0;
    BSTR got = nullptr;
    EXPECT_EQ(SafeArrayGetElement(psa, &below, &got), DISP_E_BADINDEX);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
    // Reading a string element returns a new copy that the caller must free, as each successful
    // read in this test does.
    ASSERT_EQ(SafeArrayGetElement(copy, &i, &got), S_OK);
    EXPECT_EQ(std::u16string(got), u"two");
    SysFreeString(got);

    // Five elements from lower bound 1 end at index 5. The old strings must move over intact when
    // the data grows.
    SAFEARRAYBOUND grown{5, 1};
    ASSERT_EQ(SafeArrayRedim(psa, &grown), S_OK);
    LONG ub;
    SafeArrayGetUBound(psa, 1, &ub);
    EXPECT_EQ(ub, 5);
    ASSERT_EQ(SafeArrayGetElement(psa, &i, &got), S_OK);
    EXPECT_EQ(std::u16string(got), u"two") << "redim keeps the elements it keeps";
    SysFreeString(got);
    // Leaves index 1 only, so the element holding "two" is dropped and index 2 is out of range
    // again.
    SAFEARRAYBOUND shrunk{1, 1};
    ASSERT_EQ(SafeArrayRedim(psa, &shrunk), S_OK);
    EXPECT_EQ(SafeArrayGetElement(psa, &i, &got), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
}

TEST(SafeArray, TwoDimensionsIndexFirstDimensionFastest)
{
    // Bounds are given as count, then lower bound: indices 0 to 2 in the first dimension, 10 and
    // 11 in the second.
    SAFEARRAYBOUND b[2] = {{3, 0}, {2, 10}};
    SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, b);
    ASSERT_NE(psa, nullptr);
    LONG lb, ub;
    SafeArrayGetLBound(psa, 2, &lb);
    SafeArrayGetUBound(psa, 2, &ub);
    EXPECT_EQ(lb, 10);
    EXPECT_EQ(ub, 11);
    LONG idx[2] = {2, 11};
    LONG v = 42;
    ASSERT_EQ(SafeArrayPutElement(psa, idx, &v), S_OK);
    // The offset is 2 + (11 - 10) * 3 = 5: the first index moves by one element, the second by a
    // whole run of three.
    EXPECT_EQ(static_cast<LONG*>(psa->pvData)[2 + 1 * 3], 42);
    SafeArrayDestroy(psa);
}

// Sets only the type tag; a caller that picks a type with a payload must fill the matching union
// member before the variant is read.
VARIANT Make(VARTYPE vt)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}

TEST(Variant, ChangeTypeTable)
{
    // For rows whose hr is a failure, expect is a placeholder that is never compared.
    struct Case {
        VARIANT src;
        VARTYPE to;
        HRESULT hr;
        LONGLONG expect; // as a 64-bit value of the result, where numeric
    };
    auto i4 = [](LONG x) {
        VARIANT v = Make(VT_I4);
        v.lVal = x;
        return v;
    };
    auto r8 = [](double x) {
        VARIANT v = Make(VT_R8);
        v.dblVal = x;
        return v;
    };
    auto ui8 = [](ULONGLONG x) {
        VARIANT v = Make(VT_UI8);
        v.ullVal = x;
        return v;
    };
    auto b = [](bool x) {
        VARIANT v = Make(VT_BOOL);
        v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE;
        return v;
    };
    // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. True becomes
    // -1 because VARIANT_TRUE has all bits set. A tag that is no usable type gives
    // DISP_E_BADVARTYPE, while a valid type without a conversion gives DISP_E_TYPEMISMATCH.
    const Case cases[] = {
        {i4(40000), VT_I2, DISP_E_OVERFLOW, 0},
        {i4(-32768), VT_I2, S_OK, -32768},
        {i4(-1), VT_UI4, DISP_E_OVERFLOW, 0},
        {ui8(0xFFFFFFFFull), VT_UI4, S_OK, 0xFFFFFFFFll},
        {ui8(0x8000000000000000ull), VT_I8, DISP_E_OVERFLOW, 0},
        {r8(2.5), VT_I4, S_OK, 2},
        {r8(3.5), VT_I4, S_OK, 4},
        {r8(-2.5), VT_I2, S_OK, -2},
        {r8(1e300), VT_I8, DISP_E_OVERFLOW, 0},
        {r8(1e300), VT_R4, DISP_E_OVERFLOW, 0},
        {b(true), VT_I4, S_OK, -1},
        {i4(7), VT_BOOL, S_OK, VARIANT_TRUE},
        {Make(VT_EMPTY), VT_I8, S_OK, 0},
        {Make(VT_NULL), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {i4(1), VT_VARIANT, DISP_E_BADVARTYPE, 0},
        {i4(1), VT_I4 | VT_BYREF, DISP_E_BADVARTYPE, 0},
        {Make(0x7F), VT_I4, DISP_E_BADVARTYPE, 0},
        {i4(5), VT_UNKNOWN, DISP_E_TYPEMISMATCH, 0},
        {i4(5), VT_ARRAY | VT_R4, DISP_E_TYPEMISMATCH, 0},
    };
    for (const Case& c : cases) {
        VARIANT out;
        VariantInit(&out);
        HRESULT hr = VariantChangeType(&out, &c.src, 0, c.to);
        EXPECT_EQ(hr, c.hr) << "from vt " << c.src.vt << " to " << c.to;
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(out.vt, c.to);
            LONGLONG got = 0;
            // Reads the union member that matches the target type. A new row that succeeds with
            // another target needs its own case, or got stays 0 and the comparison means nothing.
            switch (c.to) {
            case VT_I2: got = out.iVal; break;
            case VT_I4: got = out.lVal; break;
            case VT_UI4: got = out.ulVal; break;
            case VT_I8: got = out.llVal; break;
            case VT_BOOL: got = out.boolVal; break;
            default: break;
            }
            EXPECT_EQ(got, c.expect) << "from vt " << c.src.vt << " to " << c.to;
        }
        VariantClear(&out);
    }
}

TEST(Variant, TextConversionsAndByRef)
{
    VARIANT s = Make(VT_BSTR);
    // Spaces around the digits are skipped, while the "12x" below is refused whole instead of
    // being read as 12.
    s.bstrVal = SysAllocString(u" 1234 ");
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(VariantChangeType(&out, &s, 0, VT_I4), S_OK);
    EXPECT_EQ(out.lVal, 1234);
    ASSERT_EQ(VariantChangeType(&out, &s, 0, VT_R4), S_OK);
    EXPECT_EQ(out.fltVal, 1234.0f);
    SysReAllocString(&s.bstrVal, u"12x");
    EXPECT_EQ(VariantChangeType(&out, &s, 0, VT_I4), DISP_E_TYPEMISMATCH);
    SysReAllocString(&s.bstrVal, u"TRUE");
    ASSERT_EQ(VariantChangeType(&out, &s, 0, VT_BOOL), S_OK);
    EXPECT_EQ(out.boolVal, VARIANT_TRUE);

    VARIANT r = Make(VT_R4);
    // 0.1f is not exactly 0.1, so the text has to be formed at single precision; as a double it
    // would show the extra digits.
    r.fltVal = 0.1f;
    ASSERT_EQ(VariantChangeType(&out, &r, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(out.bstrVal), u"0.1");

    // A by-reference source converts from what it points at; a null one is refused.
    LONG target = -9;
    // The variant only points at target and owns nothing, so it needs no VariantClear.
    VARIANT ref = Make(VT_I4 | VT_BYREF);
    ref.plVal = &target;
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(out.bstrVal), u"-9");
    ref.plVal = nullptr;
    EXPECT_EQ(VariantChangeType(&out, &ref, 0, VT_I4), E_INVALIDARG);

    // In place: the string is freed only after it was read.
    ASSERT_EQ(VariantChangeType(&s, &s, VARIANT_ALPHABOOL, VT_I2), DISP_E_TYPEMISMATCH);
    // The refused conversion above must have left s a valid string, because this call frees and
    // replaces that string.
    SysReAllocString(&s.bstrVal, u"-3");
    // Source and destination are the same variant. Afterwards s holds a plain number and its
    // string is gone, so nothing of s is left to free at the end.
    ASSERT_EQ(VariantChangeType(&s, &s, 0, VT_I2), S_OK);
    EXPECT_EQ(s.vt, VT_I2);
    EXPECT_EQ(s.iVal, -3);
    VariantClear(&out);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(Variant, ArraysCopyDeepAndLockedArraysStay)
{
    VARIANT a = Make(VT_ARRAY | VT_R4);
    a.parray = SafeArrayCreateVector(VT_R4, 0, 3);
    static_cast<float*>(a.parray->pvData)[1] = 5.0f;
    VARIANT b;
    VariantInit(&b);
    // Copies the array with its data, so each variant owns one array and both are cleared
    // separately below.
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_NE(b.parray, a.parray);
    EXPECT_EQ(static_cast<float*>(b.parray->pvData)[1], 5.0f);
    ASSERT_EQ(SafeArrayLock(a.parray), S_OK);
    // Clearing would have to destroy the locked array, so it fails. Tag and pointer stay as they
    // were, so the clear can be repeated once the lock is gone.
    EXPECT_EQ(VariantClear(&a), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(a.vt, VT_ARRAY | VT_R4) << "a failed clear leaves the variant as it was";
    SafeArrayUnlock(a.parray);
    EXPECT_EQ(VariantClear(&a), S_OK);
    EXPECT_EQ(VariantClear(&b), S_OK);
}

} // namespace
