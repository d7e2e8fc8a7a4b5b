// GUID text forms, initialisation counting and task memory.
#include <gtest/gtest.h>

#include <thread>

#include "com/runtime.h"

namespace {

// Checks the runtime's basic services without any server: turning GUIDs into text and back,
// counting initialisation per thread, and allocating task memory. The GUID tests share this one
// sample value, so text written by one call can be compared with what another parses. The
// initialisation test runs on threads of its own, which start with no count.
constexpr GUID kSample = {0x85BEEFEC, 0xF3B5, 0x5B12, {0x4B, 0x53, 0xB7, 0x5D, 0xB0, 0x08, 0x84, 0x4F}};

TEST(Guid, TextRoundTrip)
{
    // 32 digits, 4 dashes and 2 braces make 38 characters, and the terminator makes 39; room for
    // 38 is therefore refused with 0.
    OLECHAR buf[39];
    EXPECT_EQ(StringFromGUID2(kSample, buf, 39), 39);
    EXPECT_EQ(std::u16string(buf), u"{85BEEFEC-F3B5-5B12-4B53-B75DB008844F}");
    EXPECT_EQ(StringFromGUID2(kSample, buf, 38), 0);

    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(kSample, &text), S_OK);
    CLSID back{};
    EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
    EXPECT_EQ(back, kSample);
    // StringFromCLSID allocates the text with the task allocator, so the caller frees it this way.
    CoTaskMemFree(text);

    IID lower{};
    EXPECT_EQ(IIDFromString(u"{85beefec-f3b5-5b12-4b53-b75db008844f}", &lower), S_OK);
    EXPECT_EQ(lower, kSample);
}

TEST(Guid, MalformedText)
{
    const char16_t* bad[] = {
        u"85BEEFEC-F3B5-5B12-4B53-B75DB008844F", // no braces
        u"{85BEEFEC-F3B5-5B12-4B53-B75DB008844}", // short
        u"{85BEEFEC-F3B5-5B12-4B53-B75DB008844FF}", // long
        u"{85BEEFEC-F3B5-5B12-4B53B75DB008844F}", // missing dash
        u"{85BEEFEG-F3B5-5B12-4B53-B75DB008844F}", // not hex
        u"",
    };
    for (const char16_t* s : bad) {
        IID iid;
        EXPECT_EQ(IIDFromString(s, &iid), E_INVALIDARG);
    }
    CLSID clsid;
    EXPECT_EQ(CLSIDFromString(u"{not a guid}", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(u"{85BEEFEC-F3B5-5B12-4B53-B75DB008844F}", nullptr), E_INVALIDARG);
    EXPECT_EQ(StringFromCLSID(kSample, nullptr), E_INVALIDARG);
    // Null text is not an error: it succeeds and gives the null CLSID.
    EXPECT_EQ(CLSIDFromString(nullptr, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_NULL);
}

TEST(CoInitialize, CountsPerThread)
{
    std::thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        // A refused model change adds nothing to the count, so two CoUninitialize calls balance
        // the two successes above.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();
        CoUninitialize(); // one too many is harmless
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "all released: a new model may start";
        CoUninitialize();
    }).join();
    std::thread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK) << "another thread counts on its own";
        CoUninitialize();
    }).join();
}

TEST(CoTaskMem, ZeroSizesAndRealloc)
{
    void* p = CoTaskMemAlloc(0);
    // A zero-byte request still gives a real block, which can be resized and must be freed.
    EXPECT_NE(p, nullptr);
    p = CoTaskMemRealloc(p, 64);
    ASSERT_NE(p, nullptr);
    CoTaskMemFree(p);
    CoTaskMemFree(nullptr);
}

} // namespace
