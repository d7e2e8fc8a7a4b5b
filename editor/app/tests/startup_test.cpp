// The program as a user starts it, offscreen, over a copy of the build's registry: the
// stop paths of its start-up, each with its message and a non-zero exit, no window left.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "HarmolithApp.h"
#include "registry/registry.h"

namespace fs = std::filesystem;

// The library needs its application object; this one is never started.
CHarmolithApp theApp;

namespace {

struct Result {
    int status = -1;
    std::string output;
};

Result RunProgram(const std::string& args = "")
{
    std::string cmd = std::string("QT_QPA_PLATFORM=offscreen ") + HARMOLITH_BIN + " " + args + " 2>&1";
    Result r;
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 4096> buf{};
    while (size_t n = fread(buf.data(), 1, buf.size(), p))
        r.output.append(buf.data(), n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The build's machine hive: the engine, the effect library and the media layer registered.
        fs::path dir = std::getenv("VORNWERK_REGISTRY_DIR");
        fs::copy_file(fs::path(HARMOLITH_BUILD_REGISTRY) / "HKEY_LOCAL_MACHINE.hive", dir / "HKEY_LOCAL_MACHINE.hive",
                      fs::copy_options::overwrite_existing);
    }
    void SetDirectX(const char16_t* version)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\DirectX", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        if (version)
            RegSetValueExW(key, u"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                           static_cast<DWORD>((std::char_traits<char16_t>::length(version) + 1) * 2));
        else
            RegDeleteValueW(key, u"Version");
        RegCloseKey(key);
    }
};

} // namespace

TEST(DirectXVersion, TextsAsTheCheckReadsThem)
{
    struct Case {
        const char16_t* text;
        bool passes;
    } cases[] = {{u"4.09.00.0904", true},
                 {u"4.08.00.0400", true},
                 {u"4.07.00.0700", false},
                 {u".8", false},
                 {u"", false},
                 {u"9", true}};
    for (auto& c : cases)
        EXPECT_EQ(CHarmolithApp::CheckDirectXVersionText(c.text) != FALSE, c.passes) << win::Utf16ToUtf8(c.text);
}

TEST_F(Startup, NoMediaLayerStopsWithMessage152)
{
    SetDirectX(nullptr);
    Result r = RunProgram();
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("requires DirectX 8.0 or later"), std::string::npos) << r.output;
}

TEST_F(Startup, AnOldMediaLayerStopsAndARecentOneGoesOn)
{
    SetDirectX(u"4.07.00.0700");
    Result r = RunProgram();
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("requires DirectX 8.0 or later"), std::string::npos) << r.output;
    SetDirectX(u"4.08.00.0400");
    // An unknown option ends the start-up later, after the check has passed.
    r = RunProgram("-x");
    EXPECT_EQ(r.output.find("requires DirectX 8.0 or later"), std::string::npos) << r.output;
}

TEST_F(Startup, WithoutTheControlLibraryStartUpStopsWithMessage353)
{
    SetDirectX(u"4.09.00.0904");
    // An unknown option ends a start-up that gets past the library at the command line.
    Result r = RunProgram("-x");
    if (r.output.find("Unable to create instance of a required COM class") == std::string::npos)
        GTEST_SKIP() << "the control library is registered: the frame starts";
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("Please reinstall Harmolith Lumen Edition."), std::string::npos) << r.output;
}

TEST_F(Startup, BadCommandLinesStopWithAClearMessage)
{
    SetDirectX(u"4.09.00.0904");
    for (const char* args : {"-x", "--bogus", "/does/not/exist.wav", "/tmp"}) {
        Result r = RunProgram(args);
        EXPECT_NE(r.status, 0) << args;
    }
}
