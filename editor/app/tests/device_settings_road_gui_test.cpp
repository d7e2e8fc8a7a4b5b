// "Device Settings..." in the real program, offscreen, driven by its test script: with a
// wave window open, the dialog's playback list is switched to the capture device and OK
// pressed; the open document then plays into it, and what the capture device wrote is the
// document sample for sample as sox reads both. The profile holds the choice for the next
// start, and Cancel in a second run leaves it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Quillon.h"
#include "registry/registry.h"
#include "win/strings.h"
#include "testsupport/ProgramRun.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Read;
using testsupport::Shell;

const std::u16string kRoot = u"Software\\Vornwerk\\Harmolith Lumen Edition 6";

// The samples as sox decodes them, as 32-bit integers.
std::string Samples(const fs::path& wav)
{
    const fs::path raw = wav.string() + ".s32";
    EXPECT_EQ(Shell("sox '" + wav.string() + "' -t s32 '" + raw.string() + "'"), 0) << wav;
    return Read(raw);
}

struct ProgramRun {
    int status = -1;
    std::string log;
};

ProgramRun Harmolith(const fs::path& script, const fs::path& heard)
{
    const std::string cmd = "QT_QPA_PLATFORM=offscreen HARMOLITH_MME_CAPTURE_FILE='" + heard.string() +
                            "' HARMOLITH_TEST_SCRIPT='" + script.string() + "' " + HARMOLITH_BIN + " 2>&1";
    ProgramRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    std::array<char, 4096> buf{};
    while (size_t n = fread(buf.data(), 1, buf.size(), p))
        r.log.append(buf.data(), n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The stored playback choice: the class's 16 bytes (empty when absent) and the index.
struct Choice {
    std::string driver;
    DWORD index = 0xffffffff;
};

Choice StoredPlayback()
{
    Choice c;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, (kRoot + u"\\Playback Device").c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return c;
    BYTE data[64];
    DWORD bytes = sizeof data, type = 0;
    if (RegQueryValueExW(key, u"DriverCLSID", nullptr, &type, data, &bytes) == ERROR_SUCCESS && type == REG_BINARY)
        c.driver.assign(reinterpret_cast<const char*>(data), bytes);
    DWORD index = 0;
    bytes = sizeof index;
    if (RegQueryValueExW(key, u"DeviceIndex", nullptr, &type, reinterpret_cast<BYTE*>(&index), &bytes) == ERROR_SUCCESS)
        c.index = index;
    RegCloseKey(key);
    return c;
}

} // namespace

TEST(DeviceSettingsRoad, TheChosenPlaybackDeviceIsGivenToTheOpenDocument)
{
    const fs::path reg = std::getenv("VORNWERK_REGISTRY_DIR");
    fs::copy_file(fs::path(HARMOLITH_BUILD_REGISTRY) / "HKEY_LOCAL_MACHINE.hive", reg / "HKEY_LOCAL_MACHINE.hive",
                  fs::copy_options::overwrite_existing);
    const fs::path dir = reg / "device_road";
    const fs::path temp = dir / "temp";
    fs::create_directories(temp);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Vornwerk\\Common\\Directories", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string folder = win::Utf8ToUtf16(temp.string());
    RegSetValueExW(key, u"Temporary", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * 2));
    RegCloseKey(key);

    const fs::path in = dir / "in.wav", heard = dir / "heard.wav";
    ASSERT_EQ(Shell("sox -D -n -r 44100 -c 2 -b 16 '" + in.string() + "' synth 2 sine 100:8000 whitenoise vol 0.5"), 0);
    const std::string open = "dialog IDCANCEL 108\n"
                             "wait idle\n"
                             "file \"" +
                             in.string() +
                             "\"\n"
                             "command 57601\n"
                             "wait query active-document = \"in.wav\"\n"
                             "wait idle\n";
    const fs::path script = dir / "choose.txt";
    std::ofstream(script) << open
                          << "dialog hold 315\n"
                             "command 1405\n"
                             "wait dialog\n"
                             "dlg select 1083 \"[MME] Capture Device\"\n"
                             "dlg click 1\n"
                             "wait idle\n"
                             "command 1403\n"
                             "wait update 1403 disabled\n"
                             "wait update 1403 enabled 120000\n"
                             "quit\n";
    const ProgramRun r = Harmolith(script, heard);
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_TRUE(fs::exists(heard)) << r.log;
    const std::string want = Samples(in), got = Samples(heard);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "what the capture device heard is not the document";

    const Choice chosen = StoredPlayback();
    ASSERT_EQ(chosen.driver.size(), sizeof(CLSID));
    EXPECT_EQ(std::memcmp(chosen.driver.data(), &CLSID_CAudioPlayback, sizeof(CLSID)), 0);
    // The capture device is the last of the MME devices, after the null device.
    EXPECT_GE(chosen.index, 2u);

    // Cancel keeps the choice: the next start plays into the capture device again.
    fs::remove(heard);
    const fs::path again = dir / "cancel.txt";
    std::ofstream(again) << open
                         << "dialog hold 315\n"
                            "command 1405\n"
                            "wait dialog\n"
                            "dlg select 1083 \"[MME] Null Device\"\n"
                            "dlg click 2\n"
                            "wait idle\n"
                            "command 1403\n"
                            "wait update 1403 disabled\n"
                            "wait update 1403 enabled 120000\n"
                            "quit\n";
    const ProgramRun second = Harmolith(again, heard);
    ASSERT_EQ(second.status, 0) << second.log;
    EXPECT_EQ(StoredPlayback().index, chosen.index);
    ASSERT_TRUE(fs::exists(heard)) << second.log;
    EXPECT_TRUE(Samples(heard) == want);
}
