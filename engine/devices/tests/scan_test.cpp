// The plug-in scans over fixture folders of the VST host's test plug-ins, Debian's DPF and
// LSP plug-ins (beside Ardour's scanner) and fake DirectShow filters, with the test host's
// objects served in process from the test's own registry.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "enginetest/TempDir.h"
#include "ComSupport.h"
#include "DShowFilterMgr.h"
#include "DeviceObjects.h"
#include "testhost/FakeFilters.h"
#include "Ostrand.h"
#include "dshow/dshow.h"
#include "registry/registry.h"
#include "testsupport/RegistryDump.h"
#include "win/strings.h"

namespace fs = std::filesystem;

namespace {

// Loads a COM server and calls its registration export, with E_FAIL if either the library or the
// export cannot be found. The handle is not closed, so the code stays loaded for the objects it
// serves later.
HRESULT RegisterLibrary(const char* path)
{
    void* h = dlopen(path, RTLD_NOW);
    if (h == nullptr)
        return E_FAIL;
    auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer"));
    return fn != nullptr ? fn() : E_FAIL;
}

std::string U8(const std::u16string& s) { return win::Utf16ToUtf8(s); }
std::u16string U16(const std::string& s) { return win::Utf8ToUtf16(s); }

std::set<std::string> Dump(const std::u16string& key) { return testsupport::DumpValues(key); }

// Packs four characters into one number, the first in the highest byte: "HtGn" is 0x4874476E, or
// 1215580014 as IdText prints it. The array parameter of size 5 accepts only four-character
// literals with their terminator.
LONG Id(const char (&c)[5]) { return LONG(c[0]) << 24 | LONG(c[1]) << 16 | LONG(c[2]) << 8 | LONG(c[3]); }
std::string IdText(LONG id) { return std::to_string(id); }

// The files a scan opened, in the order of their first opening (folders' own openings left out).
class OpenWatch {
public:
    // Non-blocking, because Opened reads until the queue is empty and would otherwise wait there
    // for an event that never comes.
    OpenWatch() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() { close(m_fd); }
    // An inotify watch covers one folder and not those below it, so each folder needs its own
    // call. The map turns the descriptor in an event back into the folder's path.
    void Watch(const fs::path& dir)
    {
        const int wd = inotify_add_watch(m_fd, dir.c_str(), IN_OPEN);
        ASSERT_GE(wd, 0) << dir;
        m_dirs[wd] = dir;
    }
    // Empties the event queue, so it belongs after the scan and a second call returns only what
    // was opened since. Paths come back relative to the base, and a file opened several times
    // keeps the place of its first opening.
    std::vector<std::string> Opened(const fs::path& base)
    {
        std::vector<std::string> order;
        // The bytes are read in place as inotify_event records, which needs the buffer aligned
        // like that type.
        alignas(inotify_event) char buffer[65536];
        for (;;) {
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                // An event without a name concerns the watched folder itself, and IN_ISDIR marks a
                // subfolder; neither is a plug-in candidate.
                if (!(e->mask & IN_ISDIR) && e->len > 0) {
                    const std::string rel = fs::relative(m_dirs[e->wd] / e->name, base).string();
                    if (std::find(order.begin(), order.end(), rel) == order.end())
                        order.push_back(rel);
                }
                // Records vary in length, since the name follows the fixed part and len counts it
                // with its padding. A step of the fixed size alone would land inside a name.
                p += sizeof(inotify_event) + e->len;
            }
        }
        return order;
    }

private:
    int m_fd;
    std::map<int, fs::path> m_dirs;
};

// Registers the system's DirectShow, the bridge library and the two test hosts once per suite, and
// gives the tests a way to run a plug-in scan. Suites derived from it repeat the registration,
// which has to succeed again in the same process.
class Scans : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CoInitialize(nullptr);
        for (const char* lib : {DSHOW_SYSTEM, FERNLACE_LIBRARY, VSTHOST_SERVER, TESTHOST_INPROC})
            ASSERT_EQ(RegisterLibrary(lib), S_OK) << lib;
    }
    static std::string Plugin(const char* name) { return std::string(VST2_TEST_PLUGIN_DIR) + "/" + name; }

    // Runs one scan of a folder with a new manager object. The results land in the subkey VST of
    // the given key, which is why the tests dump that and not the key itself.
    static void ScanVST(const std::string& folder, const std::u16string& key)
    {
        CComPtr<IVSTPlugInMgr> mgr;
        ASSERT_EQ(
            engine::CreateDeviceObject(CLSID_CVSTPlugInMgr, nullptr, IID_IVSTPlugInMgr, reinterpret_cast<void**>(&mgr)),
            S_OK);
        CComBSTR dir(U16(folder).c_str()), k(key.c_str());
        EXPECT_EQ(mgr->ScanFilters(dir, k, 0), S_OK);
    }
};

// Builds each case's folder tree on disk, scans it, and compares both the registry values written
// and the files opened on the way. The second check tells a file that was tried and refused from
// one that was passed over, which the registry alone cannot show.
TEST_F(Scans, VSTFolderCases)
{
    TempDir tmp;
    const fs::path root = fs::path(tmp.path);
    const std::string gain = Plugin("gain.so");
    const LONG gainId = Id("HtGn");
    struct Case {
        const char* what;
        // The second string picks how the entry is made: one of the special words, or otherwise
        // the path of a plug-in to copy. A link's target is stored as written, so it is resolved
        // from the link's own folder.
        std::vector<std::pair<std::string, std::string>> files; // fixture path, copy of (or "dir", "fifo", "link:T")
        std::set<std::string> values; // "subkey|file[id]=name", file relative to the case's folder
        std::vector<std::string> opened; // the candidates tried, in order
    };
    const std::string g = IdText(gainId);
    const std::string longName(100, 'l');
    // The file name has 243 characters and stays within the usual limit of 255 for a single name.
    // With three folders of 100 characters and the separators, the relative path comes to 546.
    const std::string longFile = std::string(240, 'f') + ".so";
    const Case cases[] = {
        {"a subfolder's files before the folder's own, suffix of any case",
         {{"b.SO", gain}, {"Synths/a.so", gain}},
         {"|b.SO[" + g + "]=Test Gain", "Synths|Synths/a.so[" + g + "]=Test Gain"},
         {"Synths/a.so", "b.SO"}},
        {"a shell's two effects",
         {{"shell.so", Plugin("shell.so")}},
         {"|shell.so[1000]=Shell Gain Half", "|shell.so[1001]=Shell Gain Double"},
         {"shell.so"}},
        {"an empty effect name is the file's name without .so",
         {{"unnamed.so", Plugin("shell-unnamed.so")}},
         {"|unnamed.so[2000]=unnamed", "|unnamed.so[2001]=Unnamed Shell Second"},
         {"unnamed.so"}},
        {"another suffix after .so is not tried", {{"a.so.bak", gain}, {"a.sox", gain}}, {}, {}},
        {"a folder named x.so is scanned as a folder",
         {{"x.so/gain.so", gain}},
         {"x.so|x.so/gain.so[" + g + "]=Test Gain"},
         {"x.so/gain.so"}},
        {"a link to a folder is not followed; a link to a plug-in file is",
         {{"real/gain.so", gain}, {"up", "link:.."}, {"again", "link:real"}, {"linked.so", "link:real/gain.so"}},
         {"real|real/gain.so[" + g + "]=Test Gain", "|linked.so[" + g + "]=Test Gain"},
         {"real/gain.so"}},
        {"link loops and dangling links",
         {{"loop.so", "link:loop.so"},
          {"a.so", "link:b.so"},
          {"b.so", "link:a.so"},
          {"gone.so", "link:nothing.so"},
          {"ok.so", gain}},
         {"|ok.so[" + g + "]=Test Gain"},
         {"ok.so"}},
        {"a FIFO named like a plug-in is never opened",
         {{"fifo.so", "fifo"}, {"ok.so", gain}},
         {"|ok.so[" + g + "]=Test Gain"},
         {"ok.so"}},
        {"paths and names past 255 characters",
         {{longName + "/" + longName + "/" + longName + "/" + longFile, gain}},
         {longName + "\\" + longName + "\\" + longName + "|" + longName + "/" + longName + "/" + longName + "/" +
          longFile + "[" + g + "]=Test Gain"},
         {longName + "/" + longName + "/" + longName + "/" + longFile}},
        {"files the host refuses are left out, the scan goes on",
         {{"a-null.so", Plugin("null-effect.so")},
          {"b-magic.so", Plugin("bad-magic.so")},
          {"c-entry.so", Plugin("no-entry.so")},
          {"d-counts.so", Plugin("negative-counts.so")},
          {"e-text.so", Plugin("not-elf.so")},
          {"f-empty.so", Plugin("empty.so")},
          {"g-machine.so", Plugin("other-machine.so")},
          {"h-ok.so", gain}},
         {"|h-ok.so[" + g + "]=Test Gain"},
         {"a-null.so", "b-magic.so", "c-entry.so", "d-counts.so", "e-text.so", "f-empty.so", "g-machine.so",
          "h-ok.so"}},
        {"an empty folder adds nothing", {{"empty", "dir"}}, {}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = root / ("case" + std::to_string(n));
        // Each case has a key of its own, so values left by one case cannot appear in the next
        // one's dump.
        const std::u16string key = u"Software\\Scan Test\\Case" + win::Format(u"%d", n++);
        fs::create_directories(dir);
        for (const auto& [path, source] : c.files) {
            const fs::path p = dir / path;
            fs::create_directories(p.parent_path());
            if (source == "dir")
                fs::create_directories(p);
            else if (source == "fifo")
                ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
            else if (source.rfind("link:", 0) == 0)
                fs::create_symlink(source.substr(5), p);
            else
                fs::copy_file(source, p);
        }
        // The watches start after the files are in place, so that only openings from here on are
        // counted, not those made by the copying above.
        OpenWatch watch;
        // The iterator does not yield the top folder, which is added after the loop. Links are
        // skipped since is_directory follows them: watching "again" would return the descriptor
        // already held for "real" and rename its files to again/gain.so in the map, and "up" would
        // watch the folder above the case.
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (!e.is_symlink() && e.is_directory())
                watch.Watch(e.path());
        watch.Watch(dir);

        ScanVST(dir.string(), key);

        std::set<std::string> expected;
        for (const std::string& v : c.values) {
            // "sub|rel[id]=name": the value's name is the file's full path.
            const size_t bar = v.find('|');
            // Puts the case's folder in front of the file part only: "Synths|Synths/a.so[id]=Test
            // Gain" keeps its subkey Synths and gets the full path after the bar.
            expected.insert(v.substr(0, bar) + "|" + (dir / v.substr(bar + 1)).string());
        }
        std::set<std::string> got;
        for (const std::string& v : Dump(key + u"\\VST"))
            got.insert(v);
        EXPECT_EQ(got, expected);
        // A file reached through a link is reported in the folder that really holds it. The link
        // case therefore lists real/gain.so once, although linked.so leads to it as well.
        EXPECT_EQ(watch.Opened(dir), c.opened);
    }
}

// A second scan of the same folder sets the same values again: nothing doubles or goes.
TEST_F(Scans, VSTRescanWritesEachValueOnce)
{
    TempDir tmp;
    const fs::path dir = fs::path(tmp.path);
    fs::create_directories(dir / "Synths");
    fs::copy_file(Plugin("shell.so"), dir / "Synths" / "shell.so");
    fs::copy_file(Plugin("gain.so"), dir / "gain.so");
    const std::u16string key = u"Software\\Scan Test";
    ScanVST(tmp.path, key);
    const std::set<std::string> first = Dump(key);
    // One value for gain.so in the folder itself and two for the shell's effects under Synths.
    ASSERT_EQ(first.size(), 3u);
    // A trailing separator names the same folder and the same values.
    ScanVST(tmp.path + "/", key);
    EXPECT_EQ(Dump(key), first);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (key + u"\\VST\\Synths").c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD values = 0;
    // The dumps are sets and would hide a repeated entry, so the values of the Synths key are also
    // counted through the registry itself: two, one for each shell effect.
    RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(k);
    EXPECT_EQ(values, 2u);
}

// Ardour's scanner, as an outside host: the unique id and name of one plug-in file ("" when
// it reads none).
std::pair<std::string, std::string> ArdourReads(const fs::path& home, const std::string& file)
{
    // HOME and the cache folder point into the test's temporary folder, so no earlier scan result
    // is picked up and the user's own settings stay untouched. DISPLAY is removed so the scanner
    // runs without a screen. The error stream is joined in because the record is searched for in
    // all the output.
    const std::string command =
        "env -u DISPLAY HOME=" + home.string() + " XDG_CACHE_HOME=" + (home / "cache").string() +
        " LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst-scanner -f -v '" + file + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        text += buffer;
    if (pipe)
        pclose(pipe);
    std::smatch record;
    // The match runs to the first ">", which relies on that character being escaped inside
    // attribute values. Without a record, also when the command could not be started, both strings
    // come back empty.
    if (!std::regex_search(text, record, std::regex("<VST2Info ([^>]*)>")))
        return {};
    // A named copy, because the matches below hold iterators into the string they searched and
    // need it alive until the function returns.
    const std::string attributes = record[1];
    std::smatch id, name;
    // The word boundary keeps an attribute such as "uid" from being taken for "id".
    std::regex_search(attributes, id, std::regex("\\bid=\"([^\"]*)\""));
    std::regex_search(attributes, name, std::regex("\\bname=\"([^\"]*)\""));
    std::string shown = name[1];
    // Each search resumes behind the character just put in, so a replacement is not decoded twice:
    // "&amp;amp;" becomes "&amp;" and stays so.
    for (const auto& [entity, c] : {std::pair<std::string, std::string>{"&lt;", "<"},
                                    {"&gt;", ">"},
                                    {"&quot;", "\""},
                                    {"&apos;", "'"},
                                    {"&amp;", "&"}}) // &amp; last: "&amp;lt;" is "&lt;"
        for (size_t at = shown.find(entity); at != std::string::npos; at = shown.find(entity, at + c.size()))
            shown.replace(at, entity.size(), c);
    return {id[1], shown};
}

// Debian's plug-ins as a user's folder holds them: every file listed under its folder's key
// with the id and name Ardour's scanner reads, the LSP core library (no entry point) left out.
TEST_F(Scans, VSTDebianPlugInsAsArdourReadsThem)
{
    const std::string vst = "/usr/lib/vst";
    // One file from each package stands for the whole package; without both the test is skipped,
    // as the fixed counts below could not be met.
    if (!fs::exists(vst + "/3BandEQ-vst.so") || !fs::exists(vst + "/lsp-plugins/para-equalizer-x16-stereo.so"))
        GTEST_SKIP() << "dpf-plugins-vst and lsp-plugins-vst are not installed";
    const std::u16string key = u"Software\\Scan Test";
    ScanVST(vst, key);
    const std::set<std::string> got = Dump(key + u"\\VST");

    TempDir home;
    fs::create_directories(fs::path(home.path) / "cache");
    std::set<std::string> expected;
    size_t dpf = 0, lsp = 0;
    for (const auto& e : fs::recursive_directory_iterator(vst)) {
        const std::string file = e.path().string();
        if (!e.is_regular_file() || e.path().extension() != ".so")
            continue;
        if (e.path().filename() == "lsp-plugins-vst2-1.2.5.so")
            continue; // the LSP plug-ins' shared code: no entry point
        const auto [id, name] = ArdourReads(home.path, file);
        // Stops at the first file the scanner cannot read. An empty id would otherwise go into the
        // expected set and show up only as a confusing difference at the end.
        ASSERT_FALSE(id.empty()) << file << ": Ardour read nothing";
        // The path relative to the scanned folder is also the subkey: ProM.vst/ProM.so belongs
        // under "ProM.vst". For the folder itself fs::relative gives ".", while the dump shows an
        // empty subkey.
        std::string sub = fs::relative(e.path().parent_path(), vst).string();
        if (sub == ".")
            sub.clear();
        expected.insert(sub + "|" + file + "[" + id + "]=" + name);
        (sub == "lsp-plugins" ? lsp : dpf)++;
    }
    // The counts make sure that the comparison below covers the full set of files and does not
    // pass on a short or empty list.
    EXPECT_EQ(dpf, 15u); // 14 files and ProM.vst/ProM.so
    EXPECT_EQ(lsp, 134u);
    EXPECT_EQ(got, expected);
}

// ---- DirectShow effects -------------------------------------------------------------------

class EffectScan : public Scans {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                   reinterpret_cast<void**>(&mapper)),
                  S_OK);
    }
    // A fake filter of this kind under this name, with an audio input and an audio output
    // (only an input for kNoOutput).
    void Register(fakefilters::Kind kind, unsigned index, const char16_t* name, DWORD merit = MERIT_DO_NOT_USE,
                  const CLSID* category = &CLSID_LegacyAmFilterCategory)
    {
        // The class id follows from kind and index, so registering the same pair again under
        // another category puts one filter into both categories.
        const CLSID clsid = fakefilters::Clsid(kind, index);
        const std::u16string key = u"CLSID\\" + com::GuidToString(clsid) + u"\\InprocServer32";
        HKEY k = nullptr;
        // COM finds the filter's library through the default value of this InprocServer32 key. The
        // mapper's registration below does not name the library, so both steps are needed before
        // the filter can be created.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        const std::u16string path = U16(TESTHOST_FAKE_FILTERS);
        // The size is in bytes and includes the terminator, as REG_SZ data requires.
        RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * sizeof(char16_t)));
        RegCloseKey(k);
        const REGPINTYPES audio = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
        WCHAR in[] = u"In", out[] = u"Out";
        // The TRUE in the third place marks the second pin as an output. The input has to come
        // first, because a filter without an output is registered by cutting the count to one.
        const REGFILTERPINS pins[] = {{in, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &audio},
                                      {out, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &audio}};
        REGFILTER2 rf{};
        rf.dwVersion = 1;
        rf.dwMerit = merit;
        rf.cPins = kind == fakefilters::kNoOutput ? 1 : 2;
        rf.rgPins = pins;
        ASSERT_EQ(mapper->RegisterFilter(clsid, name, nullptr, category, name, &rf), S_OK);
    }
    // Returns the scan's result instead of checking it, since one test expects a failure. The dump
    // of DirectX below the given key shows what was written.
    HRESULT Scan(const std::u16string& key)
    {
        CComPtr<IDShowFilterMgr> mgr;
        // ASSERT cannot be used in a function that returns a value, so a failed creation is
        // recorded here and the null check below ends the call before the pointer is used.
        EXPECT_EQ(engine::CreateDeviceObject(CLSID_CDShowFilterMgr, nullptr, IID_IDShowFilterMgr,
                                             reinterpret_cast<void**>(&mgr)),
                  S_OK);
        if (!mgr)
            return E_UNEXPECTED;
        CComBSTR k(key.c_str());
        return mgr->ScanFilters(k, 0);
    }
    static std::string Clsid(fakefilters::Kind kind, unsigned index)
    {
        return U8(com::GuidToString(fakefilters::Clsid(kind, index)));
    }
    CComPtr<IFilterMapper2> mapper;
};

TEST_F(EffectScan, UsableFiltersGroupedByTheirLeadingWords)
{
    using namespace fakefilters;
    // Three names share the first word Acme and form a group with a subkey. Zeta Chorus is alone
    // in its group, so it is written directly under DirectX without one.
    Register(kPass, 0, u"Acme Echo");
    Register(kPass, 1, u"Acme Echo Stereo");
    Register(kPass, 2, u"Acme Reverb");
    Register(kPass, 3, u"Zeta Chorus");
    Register(kPass, 4, u"beta Echo 2");
    Register(kPass, 5, u"beta  Echo");
    // Each of these would pass its test: not listed means not tried.
    Register(kPass, 6, u"Acme Squeeze"); // an audio compressor as well
    Register(kPass, 6, u"Acme Squeeze", MERIT_DO_NOT_USE, &CLSID_AudioCompressorCategory);
    // MERIT_DO_NOT_USE itself is still accepted, as the default of Register shows; one less is the
    // first value to be left out.
    Register(kPass, 7, u"Acme Unwanted", MERIT_DO_NOT_USE - 1);
    // Tried and refused: a connection error, the exclusion interface (S_FALSE).
    Register(kConnectError, 0, u"Acme Broken");
    Register(kExcluded, 0, u"Acme Excluded");
    Register(kNoOutput, 0, u"Acme Sink");

    const std::u16string key = u"Software\\Scan Test";
    // The previous list goes, whatever it held.
    HKEY old = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (key + u"\\DirectX\\Old").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &old, nullptr),
              ERROR_SUCCESS);
    // Four bytes are one UTF-16 character and its terminator.
    RegSetValueExW(old, u"Gone", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"x"), 4);
    RegCloseKey(old);

    ASSERT_EQ(Scan(key), S_OK);
    const std::set<std::string> expected = {
        "Acme|Acme Echo=" + Clsid(kPass, 0),
        "Acme|Acme Echo Stereo=" + Clsid(kPass, 1),
        "Acme|Acme Reverb=" + Clsid(kPass, 2),
        "|Zeta Chorus=" + Clsid(kPass, 3),
        // "beta  Echo" sorts first; runs of spaces are one separator, yet the next word must
        // follow a single space in every name: the group keeps only its key.
        "beta|beta  Echo=" + Clsid(kPass, 5),
        "beta|beta Echo 2=" + Clsid(kPass, 4),
    };
    // The whole subkey is compared, so a leftover of the Old key or a refused filter fails the
    // test just as a missing entry would.
    EXPECT_EQ(Dump(key + u"\\DirectX"), expected);
    // A second scan writes the same list.
    ASSERT_EQ(Scan(key), S_OK);
    EXPECT_EQ(Dump(key + u"\\DirectX"), expected);
}

// Feeds names straight into the manager's grouping functions, without registry or filters, to pin
// down the group name and the sort order separately from a scan.
TEST_F(EffectScan, GroupNamesAreTheSharedLeadingWords)
{
    using Mgr = engine::CDShowFilterMgr;
    const struct {
        std::vector<const char16_t*> names;
        const char16_t* group;
    } cases[] = {
        {{u"Acme Echo", u"Acme Echo Stereo", u"Acme Reverb"}, u"Acme"},
        {{u"Acme Echo", u"Acme Echo 2"}, u"Acme Echo"},
        {{u"Acme Echo 2", u"Acme Echo 2 Wide"}, u"Acme Echo 2"},
        {{u"Acme Echo", u"Acme Echoes"}, u"Acme Echo"}, // leading characters, as the names' own
        {{u"Acme", u"Acme Echo"}, u"Acme"},
    };
    for (const auto& c : cases) {
        std::vector<Mgr::Group> groups;
        for (const char16_t* n : c.names)
            Mgr::AddTo(groups, Mgr::Filter{n, u"{}"});
        // The names of each case start with the word Acme, which is the grouping key, so they must
        // end up in one group however long the shared part is.
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(U8(Mgr::GroupName(groups[0])), U8(c.group));
    }
    // Groups by key ignoring case (keys that differ in case only are groups of their own, in
    // the order made); names within a group likewise, a new equal name first.
    std::vector<Mgr::Group> groups;
    // "Alpha x" goes before the zeta group, "Zeta a" opens a group behind "zeta", and "alpha y"
    // one behind "Alpha". "Zeta A" equals "Zeta a" when case is ignored, so the newcomer is placed
    // ahead of it.
    for (const char16_t* n : {u"zeta b", u"Alpha x", u"Zeta a", u"alpha y", u"Zeta A"})
        Mgr::AddTo(groups, Mgr::Filter{n, n});
    std::vector<std::string> order;
    for (const auto& g : groups)
        for (const auto& f : g.filters)
            order.push_back(U8(g.key) + ":" + U8(f.name));
    EXPECT_EQ(order, (std::vector<std::string>{"Alpha:Alpha x", "alpha:alpha y", "zeta:zeta b", "Zeta:Zeta A",
                                               "Zeta:Zeta a"}));
}

TEST_F(EffectScan, TheBridgeFiltersAreNotFoundAndNoTestHostKeepsTheOldList)
{
    const std::u16string key = u"Software\\Scan Test";
    // Only the bridge library's filters and the system's are registered here.
    ASSERT_EQ(Scan(key), S_OK);
    // A scan that finds nothing still succeeds, and leaves no values under the key.
    EXPECT_EQ(Dump(key), (std::set<std::string>{}));

    Register(fakefilters::kPass, 0, u"Zeta Chorus");
    ASSERT_EQ(Scan(key), S_OK);
    // The dump starts one level higher than in the test above, so DirectX itself appears as the
    // subkey of an ungrouped filter.
    const std::set<std::string> listed = {"DirectX|Zeta Chorus=" + Clsid(fakefilters::kPass, 0)};
    ASSERT_EQ(Dump(key), listed);
    // Without the test host the scan fails with the activation's answer and writes nothing.
    ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + com::GuidToString(CLSID_CDXFilterTest)).c_str()),
              ERROR_SUCCESS);
    // One more usable filter is added so that the outcome is telling: a scan that wrote anything
    // now would list Acme Echo too, and the dump would differ from the old list.
    Register(fakefilters::kPass, 1, u"Acme Echo");
    EXPECT_EQ(Scan(key), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(Dump(key), listed);
}

} // namespace
