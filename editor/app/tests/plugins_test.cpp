// "Refresh Plug-In List" in the running program, offscreen, over a copy of the build's
// registry: Debian's VST plug-ins and a fixture folder of test plug-ins, a fake DirectShow
// effect, the command refused while its own scan runs, the program answering afterwards.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testhost/FakeFilters.h"
#include "Ostrand.h"
#include "com/atl/base.h"
#include "dshow/dshow.h"
#include "registry/registry.h"
#include "win/strings.h"

namespace fs = std::filesystem;

namespace {

// Where the scan writes what it found. VST plug-ins go below "\VST", with a subkey for a subfolder
// and one value per plug-in: "path[id]" as the name and the plug-in's title as the data. DirectX
// effects go below "\DirectX" as title and class id.
const std::u16string kPlugIns = u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\Plug Ins";

// Creates the key when it is missing and stores one string in it. A null name writes the key's
// default value. The ASSERT leaves only this helper when it fails: the calling test is marked
// failed but runs on.
void SetString(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ is in bytes and counts the ending null: "/usr/lib/vst" has 12
    // characters, so 26 bytes are written.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
}

// name -> data of the values of one HKCU key.
std::map<std::string, std::string> Values(const std::u16string& path)
{
    // A missing key and a key without values both give an empty map, so a test that expects
    // empty() accepts either. The data is read as UTF-16 text, so this suits only keys that hold
    // strings.
    std::map<std::string, std::string> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    for (DWORD i = 0;; ++i) {
        char16_t name[4096];
        BYTE data[4096];
        // Both sizes are overwritten by the call with the lengths it found, so they must be set
        // again for each value. Kept outside the loop, a short value would shrink the room for the
        // next one.
        DWORD n = 4096, bytes = sizeof data, type = 0;
        if (RegEnumValueW(key, i, name, &n, nullptr, &type, data, &bytes) != ERROR_SUCCESS)
            break;
        out[win::Utf16ToUtf8(name)] = win::Utf16ToUtf8(reinterpret_cast<const char16_t*>(data));
    }
    RegCloseKey(key);
    return out;
}

// The status stays -1 unless the program exits by itself. The output is stdout and stderr
// together, shown when a check fails; the answers are what the script's queries wrote.
struct ScriptRun {
    int status = -1;
    std::string output, answers;
};

// Runs the real program once over a script and returns after it has ended, so a script has to
// finish with "quit". The program finds the script through the environment and leaves its answers
// in a file of the same path with ".answers" added.
ScriptRun RunScript(const std::string& script)
{
    const fs::path dir = std::getenv("VORNWERK_REGISTRY_DIR");
    const fs::path path = dir / "plugins-script.txt";
    std::ofstream(path) << script;
    const std::string cmd =
        "HARMOLITH_TEST_SCRIPT='" + path.string() + "' QT_QPA_PLATFORM=offscreen " + HARMOLITH_BIN + " 2>&1";
    ScriptRun r;
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 4096> buf{};
    // Reads to the end of the pipe before pclose waits for the program. The other way round, a
    // program with much to print could block on a full pipe.
    while (size_t n = fread(buf.data(), 1, buf.size(), p))
        r.output.append(buf.data(), n);
    const int st = pclose(p);
    // A program ended by a signal has no exit code and counts as -1, so a crash fails the callers'
    // check for 0.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream in(path.string() + ".answers");
    std::stringstream ss;
    ss << in.rdbuf();
    r.answers = ss.str();
    return r;
}

} // namespace

// Gives each test the build's machine hive, the plug-in test host's registration and a small
// folder of plug-ins whose scan has one known result, which ExpectFixtureListed checks. The tests
// differ in which registry root names that folder.
class PlugInList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before the other registry work: the settings below are added to this hive and
        // would be lost if the copy came after them.
        fs::copy_file(fs::path(HARMOLITH_BUILD_REGISTRY) / "HKEY_LOCAL_MACHINE.hive", dir / "HKEY_LOCAL_MACHINE.hive",
                      fs::copy_options::overwrite_existing);
        SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\DirectX", u"Version", u"4.09.00.0904");
        // The test host's objects in process, unless its local server is registered in the build.
        HKEY local = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT,
                          (u"CLSID\\" + com::GuidToString(CLSID_CVSTPlugInTest) + u"\\LocalServer32").c_str(), 0,
                          KEY_READ, &local) == ERROR_SUCCESS) {
            RegCloseKey(local);
        } else {
            // RTLD_NOW resolves the library's symbols at once, so an unresolved one is reported
            // here by dlerror and not at some later call. The registration entry is looked up by
            // name, as for any COM server library.
            void* lib = dlopen(TESTHOST_INPROC, RTLD_NOW);
            ASSERT_NE(lib, nullptr) << dlerror();
            auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllRegisterServer"));
            ASSERT_TRUE(reg && reg() == S_OK);
        }
        // A folder of test plug-ins: a good one, a shell one folder down, two the host refuses,
        // one of another suffix, a FIFO and a link back up.
        const std::string plugins = VST2_TEST_PLUGIN_DIR;
        fs::create_directories(fixture / "Sub");
        // copy_file without an overwrite option throws when the target exists, so the registry
        // folder must not already hold a fixture from an earlier set-up.
        fs::copy_file(plugins + "/gain.so", fixture / "good.so");
        fs::copy_file(plugins + "/shell.so", fixture / "Sub" / "shell.so");
        fs::copy_file(plugins + "/null-effect.so", fixture / "null-effect.so");
        fs::copy_file(plugins + "/no-entry.so", fixture / "no-entry.so");
        fs::copy_file(plugins + "/gain.so", fixture / "good.so.bak");
        // The target is relative to the link's own folder, so "Sub/up" leads back to the fixture
        // folder. A scan that followed it would go round through Sub/up/Sub/up and list the same
        // plug-ins again.
        fs::create_directory_symlink("..", fixture / "Sub" / "up");
        // Opening a FIFO for reading waits for a writer, and none ever comes here: a scan that
        // opened every ".so" would hang.
        ASSERT_EQ(mkfifo((fixture / "fifo.so").c_str(), 0600), 0);
    }
    // What the scan of the fixture must list, below "\Plug Ins\VST".
    void ExpectFixtureListed(std::map<std::string, std::string> top)
    {
        const std::string f = fixture.string();
        // The plug-in's id is four characters packed with the first one highest: 'H', 't', 'G',
        // 'n' give 0x4874476E, so the value's name ends in "[1215580014]".
        const LONG gain = LONG('H') << 24 | LONG('t') << 16 | LONG('G') << 8 | LONG('n');
        // The whole map is compared, so a refused plug-in, the ".bak" copy or the FIFO fails the
        // test if it is listed. The caller must first take out entries from other folders.
        EXPECT_EQ(top,
                  (std::map<std::string, std::string>{{f + "/good.so[" + std::to_string(gain) + "]", "Test Gain"}}));
        // A shell holds several plug-ins in one file: the same path appears once for each id, 1000
        // and 1001.
        EXPECT_EQ(Values(kPlugIns + u"\\VST\\Sub"),
                  (std::map<std::string, std::string>{{f + "/Sub/shell.so[1000]", "Shell Gain Half"},
                                                      {f + "/Sub/shell.so[1001]", "Shell Gain Double"}}));
        EXPECT_TRUE(Values(kPlugIns + u"\\VST\\Sub\\up").empty());
    }
    // Must stay above the fixture path, which is built from it: members are initialized in the
    // order of their declaration.
    const fs::path dir = std::getenv("VORNWERK_REGISTRY_DIR");
    const fs::path fixture = dir / "vst";
};

TEST_F(PlugInList, RefreshScansTheVSTFoldersAndTheEffectsAndTheProgramAnswers)
{
    // One fake effect that passes its test.
    CoInitialize(nullptr);
    {
        const CLSID clsid = fakefilters::Clsid(fakefilters::kPass, 9);
        SetString(HKEY_CLASSES_ROOT, u"CLSID\\" + com::GuidToString(clsid) + u"\\InprocServer32", nullptr,
                  win::Utf8ToUtf16(TESTHOST_FAKE_FILTERS));
        // Lives in this inner block so that the mapper is released before the program is started.
        CComPtr<IFilterMapper2> mapper;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                   reinterpret_cast<void**>(&mapper)),
                  S_OK);
        const REGPINTYPES audio = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
        WCHAR in[] = u"In", out[] = u"Out";
        // The third field marks the output pin. One audio input and one audio output give the
        // filter the shape of an effect.
        const REGFILTERPINS pins[] = {{in, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &audio},
                                      {out, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &audio}};
        REGFILTER2 rf{};
        rf.dwVersion = 1;
        // This merit keeps the filter out of automatic graph building; the scan has to list it all
        // the same.
        rf.dwMerit = MERIT_DO_NOT_USE;
        rf.cPins = 2;
        rf.rgPins = pins;
        ASSERT_EQ(
            mapper->RegisterFilter(clsid, u"Zeta Chorus", nullptr, &CLSID_LegacyAmFilterCategory, u"Zeta Chorus", &rf),
            S_OK);
    }

    // The user's folders: Debian's plug-ins when installed, and the fixture.
    const bool debian = fs::exists("/usr/lib/vst/3BandEQ-vst.so") && fs::exists("/usr/lib/vst/lsp-plugins");
    const std::u16string user = u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\VST Directories";
    if (debian)
        SetString(HKEY_CURRENT_USER, user, u"1", u"/usr/lib/vst");
    SetString(HKEY_CURRENT_USER, user, u"2", win::Utf8ToUtf16(fixture.string()));
    // What an earlier scan left goes.
    SetString(HKEY_CURRENT_USER, kPlugIns + u"\\VST\\Old", u"/gone.so[1]", u"Gone");

    // The second command arrives while the first one's scan delivers messages: refused.
    const ScriptRun r = RunScript("dialog IDCANCEL 108\n"
                                  "wait idle\n"
                                  "query update 32949\n"
                                  "command 32949\n"
                                  "command 32949\n"
                                  "wait idle 600000\n"
                                  "query update 32949\n"
                                  "query plug-in-scans\n"
                                  "query title\n"
                                  "quit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    // One scan after two commands shows that the second was dropped and not queued. The command is
    // enabled before the scan and again after it.
    EXPECT_EQ(r.answers, "update 32949: enabled\n"
                         "update 32949: enabled\n"
                         "plug-in-scans: 1\n"
                         "title: Harmolith Lumen Edition\n")
        << r.output;

    std::map<std::string, std::string> top = Values(kPlugIns + u"\\VST");
    if (debian) {
        size_t dpf = 0;
        // Takes the system's plug-ins out of the map while counting them, so that what is left can
        // be compared exactly with the fixture. erase returns the next entry, so only the other
        // branch steps on.
        for (auto it = top.begin(); it != top.end();)
            if (it->first.rfind("/usr/lib/vst/", 0) == 0) {
                EXPECT_NE(it->first.find("-vst.so["), std::string::npos) << it->first;
                ++dpf;
                it = top.erase(it);
            } else {
                ++it;
            }
        // This count and those below belong to the installed plug-in packages and have to follow
        // when their contents change.
        EXPECT_EQ(dpf, 14u);
        EXPECT_EQ(Values(kPlugIns + u"\\VST\\ProM.vst").size(), 1u);
        const auto lsp = Values(kPlugIns + u"\\VST\\lsp-plugins");
        EXPECT_EQ(lsp.size(), 134u);
        for (const auto& [name, text] : lsp)
            EXPECT_EQ(name.find("lsp-plugins-vst2-1.2.5.so"), std::string::npos);
    }
    ExpectFixtureListed(top);
    EXPECT_TRUE(Values(kPlugIns + u"\\VST\\Old").empty());
    const auto effects = Values(kPlugIns + u"\\DirectX");
    // Stops the test here when the effect is missing, since at() below would throw.
    ASSERT_EQ(effects.count("Zeta Chorus"), 1u);
    EXPECT_EQ(effects.at("Zeta Chorus"),
              win::Utf16ToUtf8(com::GuidToString(fakefilters::Clsid(fakefilters::kPass, 9))));
}

// Without VST folders of the user's, the installation's are scanned.
TEST_F(PlugInList, WithoutUserFoldersTheInstallationsAreScanned)
{
    const std::u16string machine = u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\VST Directories";
    // Removes the build's own list first, so that the fixture is the one folder named for the
    // installation.
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, machine.c_str()), ERROR_SUCCESS);
    SetString(HKEY_LOCAL_MACHINE, machine, u"1", win::Utf8ToUtf16(fixture.string()));
    // What the scan found is on a wave window's plug-in menu the next time it opens.
    const fs::path wav = dir / "scanned.wav";
    // The plug-in menu belongs to a wave window, so a short sound is needed to open one.
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth 0.5 sine 440").c_str()), 0);
    // The file is opened only after the scan has gone idle, because the menu takes up the new
    // plug-ins when a window opens.
    const ScriptRun r = RunScript("dialog IDCANCEL 108\n"
                                  "wait idle\n"
                                  "command 32949\n"
                                  "wait idle 600000\n"
                                  "query plug-in-scans\n"
                                  "file \"" + wav.string() + "\"\n"
                                  "command 57601\n"
                                  "wait query active-document = \"scanned.wav\"\n"
                                  "wait idle\n"
                                  "menubar \"Effects\"\n"
                                  "wait idle\n"
                                  "query menu-texts Effects\n"
                                  "quit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    // rfind from position 0 compares only the start of the answers, so this is a test for the
    // prefix.
    EXPECT_EQ(r.answers.rfind("plug-in-scans: 1\nmenu-texts Effects: ", 0), 0u) << r.answers;
    for (const char* name : {"Test Gain", "Shell Gain Half", "Shell Gain Double"})
        EXPECT_NE(r.answers.find(std::string(">") + name), std::string::npos) << name << "\n" << r.answers;
    ExpectFixtureListed(Values(kPlugIns + u"\\VST"));
}
