#include <gtest/gtest.h>

#include "win/errors.h"
#include "win/strings.h"

TEST(Utf, RoundTripsEveryPlane)
{
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"; // a, e-acute, euro, musical note
    const std::u16string wide = win::Utf8ToUtf16(text);
    ASSERT_EQ(wide, std::u16string(u"a\u00E9\u20AC\U0001F3B5"));
    EXPECT_EQ(win::Utf16ToUtf8(wide), text);
}

TEST(Utf, BadInputBecomesReplacementCharacter)
{
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"\xFF", u"\uFFFD"},
        {"\xC3", u"\uFFFD"},             // truncated
        {"\xC0\xAF", u"\uFFFD\uFFFD"},   // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {"x\xE2\x82", u"x\uFFFD\uFFFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win::Utf8ToUtf16(c.in), c.out) << c.in;
    EXPECT_EQ(win::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(HResult, Win32ErrorsMapToFacility7)
{
    EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)), 0x80070026u);
    EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_DISK_FULL)), 0x80070070u);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
}
