/*
 * Checks loading, lookup and unloading of shared libraries, and the string tables that belong to
 * each module. The tests load a small helper library, call its exported functions and compare the
 * handle they get by several routes. The program's own table is set up by a static object before
 * any test runs, so a null module finds its texts, while the library's texts come and go with the
 * library. Loads are counted, and each needs its own FreeLibrary.
 */
#include <gtest/gtest.h>

#include <string>

#include "win/cstring.h"
#include "win/module.h"
#include "win/path.h"
#include "win/resources.h"

namespace {

// Building this object is all it takes for the loads below to find its texts. Of two entries with
// the same id the first wins.
const win::StringTable kProgramStrings{
    {101, u"Text of the program"},
    {102, u"%d files in %s"},
    {101, u"a second text for 101 is ignored"},
};

} // namespace

TEST(Modules, LoadFindAndFree)
{
    HMODULE m = LoadLibraryA(PLATFORM_WIN_TEST_MODULE);
    ASSERT_NE(m, nullptr) << win::LastLoadError();
    using Answer = int (*)();
    auto answer = reinterpret_cast<Answer>(GetProcAddress(m, "test_module_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(GetProcAddress(m, "no_such_symbol"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // A small number in place of a name pointer asks by ordinal, which is answered with null.
    EXPECT_EQ(GetProcAddress(m, reinterpret_cast<LPCSTR>(3)), nullptr); // an ordinal

    // The handle is the module's image, whichever way it is asked for.
    auto self = reinterpret_cast<HMODULE (*)()>(GetProcAddress(m, "test_module_self"));
    EXPECT_EQ(self(), m);
    HMODULE fromAddress = nullptr;
    // With this flag the name parameter carries an address inside the module, here that of one of
    // its functions, instead of a text.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                   reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(answer)), &fromAddress));
    EXPECT_EQ(fromAddress, m);
    EXPECT_EQ(GetModuleHandleA(PLATFORM_WIN_TEST_MODULE), m);
    EXPECT_EQ(LoadLibraryA(PLATFORM_WIN_TEST_MODULE), m); // a second reference

    char path[1024];
    const DWORD n = GetModuleFileNameA(m, path, sizeof path);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(win::FileNamePart(std::string_view(path, n)),
              win::FileNamePart(std::string_view(PLATFORM_WIN_TEST_MODULE)));
    char small[4];
    // A return equal to the buffer size marks a cut name: three characters and the terminator.
    EXPECT_EQ(GetModuleFileNameA(m, small, sizeof small), 4u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(small[3], '\0');

    // Its string table is its own.
    WCHAR text[64];
    // Id 101 exists in both tables and both texts have 19 characters, so only comparing the texts
    // shows which module answered.
    EXPECT_EQ(LoadStringW(m, 101, text, 64), 19);
    EXPECT_EQ(std::u16string(text), u"Text of the library");
    EXPECT_EQ(LoadStringW(nullptr, 101, text, 64), 19);
    EXPECT_EQ(std::u16string(text), u"Text of the program");

    // The library was loaded twice, so two calls succeed and the second unloads it; from then on m
    // is a stale handle.
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_FALSE(FreeLibrary(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(LoadStringW(m, 101, text, 64), 0); // unloaded with its library
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST(Modules, TheProgramAndBadNames)
{
    WCHAR path[1024];
    const DWORD n = GetModuleFileNameW(nullptr, path, 1024);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(win::FileNamePart(std::u16string_view(path, n)), u"platform_win_tests");
    EXPECT_EQ(GetModuleHandleW(nullptr), ThisModuleHandle());
    EXPECT_EQ(GetModuleHandleW(nullptr), win::ProgramModule());

    EXPECT_EQ(LoadLibraryW(u"no-such-library.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_NE(win::LastLoadError().find("no-such-library.so"), std::string::npos); // .dll names look for .so
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The address of a local variable stands for a handle that is no module at all.
    int local = 0;
    EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&local), "x"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FreeLibrary(ThisModuleHandle())); // not loaded through this layer
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&local), path, 1024), 0u);
}

TEST(StringResources, LoadStringShapes)
{
    WCHAR buf[8];
    // Seven characters and the terminator fill the buffer, and the return value counts what was
    // copied, not the full 19.
    EXPECT_EQ(LoadStringW(nullptr, 101, buf, 8), 7); // cut to the buffer
    EXPECT_EQ(std::u16string(buf), u"Text of");
    const WCHAR* direct = nullptr;
    // With a buffer size of 0 the call stores a pointer to the text itself in the variable passed
    // as buffer and returns its length. The string is built from that length, so no terminator is
    // relied on.
    EXPECT_EQ(LoadStringW(nullptr, 102, reinterpret_cast<LPWSTR>(&direct), 0), 14);
    EXPECT_EQ(std::u16string(direct, 14), u"%d files in %s");
    EXPECT_EQ(LoadStringW(nullptr, 999, buf, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    // The buffer still held "Text of" from the first call, so a failed load must have cleared it.
    EXPECT_EQ(buf[0], u'\0');
    EXPECT_EQ(LoadStringW(nullptr, 101, nullptr, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    CString s;
    EXPECT_TRUE(s.LoadString(101));
    EXPECT_EQ(s, u"Text of the program");
    // Unlike the raw call, a failed load into a CString keeps the text it had.
    EXPECT_FALSE(s.LoadString(999));
    EXPECT_EQ(s, u"Text of the program");
    // An unsigned first argument is taken as the id of the format text, here "%d files in %s".
    s.Format(102u, 3, u"/tmp");
    EXPECT_EQ(s, u"3 files in /tmp");
}
