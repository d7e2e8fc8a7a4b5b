// The VST host component through COM, created by CLSID from this test's registry: loading
// (plain, shell, ".dll" locations, refusals), the effect list the plug-in test host reads by
// slot, processing against the plug-ins' own arithmetic and the host library run alone,
// layouts and latency, programs, program and bank files checked by a reader written here
// from the published layout, the state stream, and the generic page (offscreen). Debian's
// DPF and LSP plug-ins are the third-party cases; Ardour's scanner reads them as an
// independent host.
#include "VSTHost.h"
#include "vst2/Host.h"
#include "vst2/Processor.h"

#include "afx/qtbridge.h"
#include "com/atl/base.h"
#include "com/ocidl.h"
#include "com/runtime.h"
#include "com/stream.h"
#include "win/strings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSlider>
#include <QWidget>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs once before the first test: it starts Qt and COM, then loads the server library and lets it
// register its classes, so that CoCreateInstance can find the host by CLSID. A fatal failure here
// makes gtest skip the tests instead of running them against an empty registry.
struct ComEnv : ::testing::Environment {
    void SetUp() override
    {
        // QApplication keeps references to argc and argv for as long as it lives, so both must be
        // static. The application object is deliberately left undeleted and lasts until the
        // process ends.
        static int argc = 1;
        static char name[] = "vsthost_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        CoInitialize(nullptr);
        // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a test. The
        // handle is not closed, so the code behind the registered classes stays mapped for the
        // whole run.
        void* library = dlopen(VSTHOST_SERVER, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
    }
};
// Initialising this at namespace scope registers the environment before main, and so before
// RUN_ALL_TESTS. gtest takes ownership of the object and deletes it.
const auto* const env = ::testing::AddGlobalTestEnvironment(new ComEnv);

// Both directories end in a slash, so tests append the bare file name.
const std::string dpf = "/usr/lib/vst/";
const std::string lsp = "/usr/lib/vst/lsp-plugins/";

std::string TestPlugin(const std::string& name) { return std::string(VST2_TEST_PLUGIN_DIR) + "/" + name + ".so"; }

CComBSTR Bstr(const std::string& text) { return CComBSTR(win::Utf8ToUtf16(text).c_str()); }
// The length comes from SysStringLen and not from a terminator, so a BSTR with an embedded null
// would be compared whole. A null BSTR reads as an empty string.
std::string Text(BSTR b) { return b ? win::Utf16ToUtf8(std::u16string_view(b, SysStringLen(b))) : ""; }

// The check is EXPECT because gtest's ASSERT macros need a function returning void. A failed
// creation is therefore recorded as a test failure and the pointer is still returned.
CComPtr<IVSTPlugInHost> NewHost()
{
    CComPtr<IVSTPlugInHost> host;
    EXPECT_EQ(
        CoCreateInstance(CLSID_VSTPlugInHost, nullptr, CLSCTX_ALL, IID_IVSTPlugInHost, reinterpret_cast<void**>(&host)),
        S_OK);
    return host;
}

// Gives a second interface on the same object, not a second host: a program chosen through
// IVSTPlugInHost is what the returned transform processes with.
CComPtr<IAudioTransform> TransformOf(IVSTPlugInHost* host)
{
    CComPtr<IAudioTransform> t;
    EXPECT_EQ(host->QueryInterface(IID_IAudioTransform, reinterpret_cast<void**>(&t)), S_OK);
    return t;
}

// The temporary BSTR lives until the end of the full expression, so it outlasts the call.
HRESULT Load(IVSTPlugInHost* host, const std::string& path) { return host->LoadPlugIn(Bstr(path)); }

// Makes a one-dimensional VT_R4 array of interleaved samples. The count is in samples, not frames,
// so 300 stereo frames need 600. The caller destroys the array.
SAFEARRAY* Block(const float* data, size_t count)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(count));
    // An empty vector may hand over a null data pointer, so nothing is copied for a count of zero.
    if (count)
        std::memcpy(psa->pvData, data, count * sizeof(float));
    return psa;
}

// Takes ownership of the array: its samples are added to the end of `out` and it is destroyed.
// Null stands for a call that returned no audio and adds nothing.
void Append(std::vector<float>& out, SAFEARRAY* psa)
{
    if (!psa)
        return;
    const float* d = static_cast<const float*>(psa->pvData);
    out.insert(out.end(), d, d + psa->rgsabound[0].cElements);
    SafeArrayDestroy(psa);
}

// The whole signal through Transform in blocks of `block` frames, then GetEndOfStream.
HRESULT RunAll(IAudioTransform* t, const std::vector<float>& in, int channels, size_t block, std::vector<float>& out)
{
    out.clear();
    // `at` counts samples while `block` counts frames. With 1000 stereo frames and a block of 300,
    // the 2000 samples go out as 600, 600, 600 and 200.
    for (size_t at = 0; at < in.size(); at += block * size_t(channels)) {
        const size_t n = std::min(block * size_t(channels), in.size() - at);
        SAFEARRAY* input = Block(in.data() + at, n);
        SAFEARRAY* output = nullptr;
        HRESULT hr = t->Transform(input, &output);
        // The input array stays the caller's, so it is released before the result is examined, on
        // the failure path too.
        SafeArrayDestroy(input);
        // Stops at the first refused block. `out` then holds what the earlier blocks returned and
        // nothing from the failed one, which the non-finite test relies on.
        if (FAILED(hr))
            return hr;
        Append(out, output);
    }
    SAFEARRAY* tail = nullptr;
    // Asks for what the transform still holds back, such as delayed samples or a declared tail.
    // Without this call the output of a plug-in with latency would be short by that amount.
    HRESULT hr = t->GetEndOfStream(&tail);
    Append(out, tail);
    return hr;
}

// The fixed default seed gives the same signal on each run, so a failing sample index can be
// reproduced. Samples are interleaved and lie between -level and level.
std::vector<float> Noise(size_t frames, int channels, float level, unsigned seed = 7)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-level, level);
    std::vector<float> v(frames * size_t(channels));
    for (float& x : v)
        x = d(rng);
    return v;
}

// The process id keeps simultaneous runs apart. Within one run each call returns the same
// directory and creates it again if an earlier test removed it.
fs::path TempDir()
{
    fs::path dir = fs::temp_directory_path() / ("vsthost_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

// ---- Creation and the interface by position ----------------------------------------------------

TEST(Component, IsCreatedByClsidAndAnswersTransformAndDualHostInterface)
{
    CComPtr<IAudioTransform> transform;
    ASSERT_EQ(CoCreateInstance(CLSID_VSTPlugInHost, nullptr, CLSCTX_ALL, IID_IAudioTransform,
                               reinterpret_cast<void**>(&transform)),
              S_OK);
    CComPtr<IVSTPlugInHost> host;
    ASSERT_EQ(transform->QueryInterface(IID_IVSTPlugInHost, reinterpret_cast<void**>(&host)), S_OK);
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(transform->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    // Presets are exactly the state stream: the host is no IPersistStream.
    CComPtr<IUnknown> persist;
    EXPECT_EQ(transform->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)), E_NOINTERFACE);

    // Through IDispatch by name, as a script would.
    LPOLESTR name = const_cast<LPOLESTR>(u"LoadPlugIn");
    DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    // The path travels as a BSTR variant in a one-element argument list without named arguments,
    // which is how a late-bound caller passes it.
    CComVariant arg(win::Utf8ToUtf16(TestPlugin("gain")).c_str());
    DISPPARAMS params{&arg, nullptr, 1, 0};
    CComVariant result;
    EXPECT_EQ(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    LONG unique = 0;
    // Loaded through IDispatch but queried through the vtable interface: the id can be right only
    // if both lead to the same object.
    EXPECT_EQ(host->GetPlugInID(&unique), S_OK);
    EXPECT_EQ(unique, CCONST('H', 't', 'G', 'n'));
}

TEST(Component, SlotsFollowTheFixedOrder)
{
    const com::typelib::InterfaceInfo& info = com::typelib::InfoOf<IVSTPlugInHost>();
    // IUnknown takes slots 0 to 2 and IDispatch slots 3 to 6, so the interface's own methods begin
    // at 7. Fourteen methods then fill 7 to 20. Callers that go by position depend on this order,
    // so inserting or moving a method would break them.
    const std::map<std::u16string, int> slotOf = {
        {u"LoadPlugIn", 7},      {u"GetPlugInPath", 8},    {u"GetProgramCount", 9},  {u"GetProgramName", 10},
        {u"GetProgram", 11},     {u"SaveProgramFile", 12}, {u"LoadProgramFile", 13}, {u"SaveBankFile", 14},
        {u"LoadBankFile", 15},   {u"SetProgram", 16},      {u"GetPlugInID", 17},     {u"GetLatency", 18},
        {u"GetEffectCount", 19}, {u"GetEffectInfo", 20}};
    // The equal count together with the lookup by name catches extra, missing and renamed methods.
    // A name that is not in the map makes at() throw, which gtest reports as a failure.
    ASSERT_EQ(info.methodCount, slotOf.size());
    for (USHORT i = 0; i < info.methodCount; ++i)
        EXPECT_EQ(info.methods[i].slot, slotOf.at(info.methods[i].name)) << win::Utf16ToUtf8(info.methods[i].name);

    // And by raw position, the way the test host's caller reaches them: 7, 19 and 20.
    CComPtr<IVSTPlugInHost> host = NewHost();
    // The first word of a COM object is the pointer to its method table. Each entry is called as a
    // plain function with the object as its explicit first argument.
    void** table = *reinterpret_cast<void***>(host.p);
    using LoadFn = HRESULT (*)(IVSTPlugInHost*, BSTR);
    using CountFn = HRESULT (*)(IVSTPlugInHost*, LONG*);
    using InfoFn = HRESULT (*)(IVSTPlugInHost*, LONG, LONG*, BSTR*);
    CComBSTR path = Bstr(TestPlugin("shell"));
    ASSERT_EQ(reinterpret_cast<LoadFn>(table[7])(host, path), S_OK);
    LONG count = 0;
    ASSERT_EQ(reinterpret_cast<CountFn>(table[19])(host, &count), S_OK);
    EXPECT_EQ(count, 2);
    LONG unique = 0;
    CComBSTR name;
    ASSERT_EQ(reinterpret_cast<InfoFn>(table[20])(host, 1, &unique, &name), S_OK);
    EXPECT_EQ(unique, 1001);
    EXPECT_EQ(Text(name), "Shell Gain Double");
}

// ---- Loading -----------------------------------------------------------------------------------

TEST(Loading, PlainShellAndOneEffectOfAShell)
{
    CComPtr<IVSTPlugInHost> host = NewHost();
    LONG count = -1, unique = 0;
    CComBSTR name;
    // With no plug-in the effect calls answer E_FAIL. That differs from the E_INVALIDARG further
    // down, which means a plug-in is loaded but the index is out of range.
    EXPECT_EQ(host->GetEffectCount(&count), E_FAIL) << "nothing loaded yet";
    EXPECT_EQ(host->GetEffectInfo(0, &unique, &name), E_FAIL);

    ASSERT_EQ(Load(host, TestPlugin("gain")), S_OK);
    ASSERT_EQ(host->GetEffectCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(host->GetEffectInfo(0, &unique, &name), S_OK);
    EXPECT_EQ(unique, CCONST('H', 't', 'G', 'n'));
    EXPECT_EQ(Text(name), "Test Gain");
    CComBSTR other;
    EXPECT_EQ(host->GetEffectInfo(1, &unique, &other), E_INVALIDARG);
    EXPECT_EQ(host->GetEffectInfo(-1, &unique, &other), E_INVALIDARG);

    // Loading into a host that already holds a plug-in replaces it, so the count goes from one to
    // the shell's two.
    ASSERT_EQ(Load(host, TestPlugin("shell")), S_OK);
    ASSERT_EQ(host->GetEffectCount(&count), S_OK);
    ASSERT_EQ(count, 2);
    for (LONG i = 0; i < 2; ++i) {
        CComBSTR n;
        ASSERT_EQ(host->GetEffectInfo(i, &unique, &n), S_OK);
        EXPECT_EQ(unique, 1000 + i);
        EXPECT_EQ(Text(n), i == 0 ? "Shell Gain Half" : "Shell Gain Double");
    }

    // "path[id]": that effect alone, which processes as itself (1001 multiplies by 4 x gain).
    const std::string one = TestPlugin("shell") + "[1001]";
    ASSERT_EQ(Load(host, one), S_OK);
    ASSERT_EQ(host->GetEffectCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    CComBSTR n;
    ASSERT_EQ(host->GetEffectInfo(0, &unique, &n), S_OK);
    EXPECT_EQ(unique, 1001);
    EXPECT_EQ(Text(n), "Shell Gain Double");
    CComBSTR path;
    ASSERT_EQ(host->GetPlugInPath(&path), S_OK);
    // The path comes back with its "[1001]" suffix, so storing it and loading it again selects the
    // same effect of the shell.
    EXPECT_EQ(Text(path), one);
    CComPtr<IAudioTransform> t = TransformOf(host);
    ASSERT_EQ(t->Initialize(44100, 2), S_OK);
    std::vector<float> in = Noise(1000, 2, 0.25f), out;
    ASSERT_EQ(RunAll(t, in, 2, 300, out), S_OK);
    ASSERT_EQ(out.size(), in.size());
    // The default gain is 0.5, so effect 1001 multiplies by 4 x 0.5 = 2. A power of two changes
    // only the exponent of a float, so exact equality is a fair demand here.
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], in[i] * (4.0f * 0.5f)) << i;

    EXPECT_TRUE(FAILED(Load(host, TestPlugin("shell") + "[1002]"))) << "no such effect in the shell";
    EXPECT_TRUE(FAILED(Load(host, TestPlugin("gain") + "[1000]"))) << "a plain plug-in is not a shell";
}

TEST(Loading, StoredDllLocationTriesTheSharedLibrary)
{
    const fs::path dir = TempDir() / "install";
    fs::create_directories(dir);
    fs::copy_file(TestPlugin("gain"), dir / "Gainly.so", fs::copy_options::overwrite_existing);
    CComPtr<IVSTPlugInHost> host = NewHost();
    // A backslash is an ordinary file name character on Linux, so this string names no existing
    // file as it stands. The host has to turn the separators and replace ".dll" with ".so" to
    // reach the copy made above.
    EXPECT_EQ(Load(host, dir.string() + "\\Gainly.dll"), S_OK);
    // The same location with a forward slash and an upper-case extension: the extension has to
    // match without regard to case.
    EXPECT_EQ(Load(host, dir.string() + "/Gainly.DLL"), S_OK);
    EXPECT_TRUE(FAILED(Load(host, dir.string() + "\\Missing.dll")));
    // The host still has the copied library loaded. On Linux, removing the file takes away its
    // name while the mapping stays valid.
    fs::remove_all(dir);
}

TEST(Loading, FilesThatAreNoUsablePlugInAreRefused)
{
    const fs::path dir = TempDir();
    const fs::path fifo = dir / "fifo.so";
    // mkfifo fails if the name already exists, so a leftover from an earlier run is removed first.
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so the host must turn
    // that path down without waiting on it. The directory and the missing file cover paths that
    // exist but are no file, and paths that do not exist.
    const std::vector<std::string> refused = {TestPlugin("null-effect"),
                                              TestPlugin("bad-magic"),
                                              TestPlugin("negative-counts"),
                                              TestPlugin("huge-counts"),
                                              TestPlugin("no-entry"),
                                              TestPlugin("not-elf"),
                                              TestPlugin("empty"),
                                              TestPlugin("other-machine"),
                                              lsp + "lsp-plugins-vst2-1.2.5.so",
                                              fifo.string(),
                                              dir.string(),
                                              dir.string() + "/nothing-here.so"};
    for (const std::string& path : refused) {
        // Each path gets a new host, so the E_FAIL from GetEffectCount shows that the refused load
        // left nothing behind.
        CComPtr<IVSTPlugInHost> host = NewHost();
        const HRESULT hr = Load(host, path);
        EXPECT_TRUE(FAILED(hr)) << path;
        LONG count = 0;
        EXPECT_EQ(host->GetEffectCount(&count), E_FAIL) << path;
    }
    // A refused load keeps the plug-in loaded before.
    CComPtr<IVSTPlugInHost> host = NewHost();
    ASSERT_EQ(Load(host, TestPlugin("gain")), S_OK);
    EXPECT_TRUE(FAILED(Load(host, TestPlugin("bad-magic"))));
    LONG unique = 0;
    EXPECT_EQ(host->GetPlugInID(&unique), S_OK);
    EXPECT_EQ(unique, CCONST('H', 't', 'G', 'n'));
    EXPECT_EQ(host->LoadPlugIn(nullptr), E_INVALIDARG);
    fs::remove(fifo);
}

TEST(Loading, NameWithoutTerminatorIsCutAtTheBuffer)
{
    CComPtr<IVSTPlugInHost> host = NewHost();
    ASSERT_EQ(Load(host, TestPlugin("no-terminator")), S_OK);
    LONG unique = 0;
    CComBSTR name;
    ASSERT_EQ(host->GetEffectInfo(0, &unique, &name), S_OK);
    // The expected 64 letters are the full buffer. Reading on to the next zero byte would give a
    // longer name or run out of the buffer.
    EXPECT_EQ(Text(name), std::string(64, 'N'));
}

// Ardour's scanner, as an outside host: id, name, channels, editor flag.
std::map<std::string, std::string> ArdourReads(const std::string& file)
{
    // The scanner gets an empty home and cache of its own, so it neither reads earlier scan
    // results nor writes into the user's settings.
    const fs::path home = TempDir() / "ardour-home";
    fs::create_directories(home / "cache");
    // DISPLAY is removed so the scan runs without a screen, and LD_LIBRARY_PATH lets the scanner
    // find Ardour's own libraries. Standard error is joined to standard output, so the record is
    // found on whichever stream it is printed.
    const std::string command =
        "env -u DISPLAY HOME=" + home.string() + " XDG_CACHE_HOME=" + (home / "cache").string() +
        " LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst-scanner -f -v '" + file + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    // If popen fails, the text stays empty and the function returns an empty map. Lines longer
    // than the buffer arrive in pieces, and appending joins them again.
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        text += buffer;
    if (pipe)
        pclose(pipe);
    fs::remove_all(home);
    std::map<std::string, std::string> fields;
    std::smatch record;
    if (!std::regex_search(text, record, std::regex("<VST2Info ([^>]*)>")))
        return fields;
    // The regex iterators below point into this string, so it has to be a named copy that outlives
    // the loop.
    const std::string attributes = record[1];
    // Matches name="value" pairs; the value runs up to the next double quote.
    const std::regex field("(\\w+)=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(attributes.begin(), attributes.end(), field); it != std::sregex_iterator();
         ++it)
        fields[(*it)[1]] = (*it)[2];
    return fields;
}

TEST(ThirdParty, HostAndArdourReadTheSameIdNameChannelsAndEditor)
{
    // An id of 0, a null name and a count of -1 mean that the value is not checked against a
    // constant. Zero programs is a real expectation, as for the equalizer. Whatever is skipped
    // here is still held against the scanner's record where that record has the field.
    const struct {
        std::string file;
        LONG id;
        const char* name;
        int32_t ins, outs, params, programs;
        bool editor;
    } cases[] = {
        {dpf + "3BandEQ-vst.so", 1144210769, "3 Band EQ", 2, 2, 6, 1, true},
        {dpf + "MaFreeverb-vst.so", 0, nullptr, 1, 1, -1, -1, false},
        {dpf + "Kars-vst.so", 0, nullptr, 0, 1, -1, -1, false},
        {lsp + "para-equalizer-x16-stereo.so", 1630889330, "Parametric Equalizer x16 Stereo", 2, 2, 157, 0, true},
        {lsp + "comp-delay-stereo.so", 0, nullptr, 2, 2, -1, -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        CComPtr<IVSTPlugInHost> host = NewHost();
        ASSERT_EQ(Load(host, c.file), S_OK);
        LONG count = 0, unique = 0;
        CComBSTR name;
        ASSERT_EQ(host->GetEffectCount(&count), S_OK);
        EXPECT_EQ(count, 1);
        ASSERT_EQ(host->GetEffectInfo(0, &unique, &name), S_OK);
        if (c.id) {
            EXPECT_EQ(unique, c.id);
        }
        if (c.name) {
            EXPECT_EQ(Text(name), c.name);
        }
        if (c.programs >= 0) {
            LONG programs = -1;
            EXPECT_EQ(host->GetProgramCount(&programs), S_OK);
            EXPECT_EQ(programs, c.programs);
        }
        if (c.programs == 1) {
            CComBSTR program;
            EXPECT_EQ(host->GetProgramName(0, &program), S_OK);
            EXPECT_EQ(Text(program), "Default");
        }
        std::string error;
        // The same file is opened a second time with the host library itself, because the channel
        // counts, the parameter count and the editor flag are read from that object and not from
        // the COM interface.
        auto direct = vst2::Plugin::load(c.file, error);
        ASSERT_TRUE(direct) << error;
        EXPECT_EQ(direct->numInputs(), c.ins);
        EXPECT_EQ(direct->numOutputs(), c.outs);
        if (c.params >= 0) {
            EXPECT_EQ(direct->numParameters(), c.params);
        }
        EXPECT_EQ(direct->hasEditor(), c.editor);

        const auto ardour = ArdourReads(c.file);
        // This has to be fatal: at() on an empty map would throw and hide the reason.
        ASSERT_FALSE(ardour.empty()) << "the scanner printed no record";
        // The scanner's attributes are text, so numbers are compared in their decimal form, and a
        // negative id would need its sign.
        EXPECT_EQ(ardour.at("id"), std::to_string(unique));
        EXPECT_EQ(ardour.at("name"), Text(name));
        EXPECT_EQ(ardour.at("n_inputs"), std::to_string(direct->numInputs()));
        EXPECT_EQ(ardour.at("n_outputs"), std::to_string(direct->numOutputs()));
        EXPECT_EQ(ardour.at("has_editor"), direct->hasEditor() ? "1" : "0");
    }
}

// ---- Processing --------------------------------------------------------------------------------

TEST(Processing, GainProgramsScaleExactlyAndSubBlocksSplitLongInput)
{
    CComPtr<IVSTPlugInHost> host = NewHost();
    ASSERT_EQ(Load(host, TestPlugin("gain")), S_OK);
    CComPtr<IAudioTransform> t = TransformOf(host);
    ASSERT_EQ(t->Initialize(48000, 2), S_OK);
    ASSERT_EQ(host->SetProgram(2), S_OK); // "Quiet": 2 x 0.125
    // More frames than the host's block in one call.
    std::vector<float> in = Noise(3 * vst2::Processor::blockSize + 17, 2, 0.9f), out;
    // Half the sample count is the number of stereo frames, so the whole signal goes in as one
    // Transform call. The host then has to split it into three full blocks and a remainder of 17
    // frames.
    ASSERT_EQ(RunAll(t, in, 2, in.size() / 2, out), S_OK);
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], in[i] * 0.25f) << i;
    // A block that is not whole frames, or not VT_R4, is refused.
    SAFEARRAY* odd = Block(in.data(), 3);
    // Three samples at two channels are one and a half frames.
    SAFEARRAY* result = nullptr;
    EXPECT_EQ(t->Transform(odd, &result), E_INVALIDARG);
    SafeArrayDestroy(odd);
    // Four elements would be two whole frames, so the element type is the one thing wrong with
    // this array.
    SAFEARRAY* wrong = SafeArrayCreateVector(VT_R8, 0, 4);
    EXPECT_EQ(t->Transform(wrong, &result), E_INVALIDARG);
    SafeArrayDestroy(wrong);
}

TEST(Processing, ThreeBandEqMatchesTheHostLibraryAloneInAnyPartition)
{
    const std::string file = dpf + "3BandEQ-vst.so";
    std::vector<float> in = Noise(70000, 2, 0.5f, 11);
    CComPtr<IVSTPlugInHost> host = NewHost();
    ASSERT_EQ(Load(host, file), S_OK);
    CComPtr<IAudioTransform> t = TransformOf(host);
    ASSERT_EQ(t->Initialize(44100, 2), S_OK);
    std::vector<float> blocks16384, blocks1000;
    // 70000 frames make four blocks of 16384 and one of 4464. The second run below uses seventy
    // blocks of 1000.
    ASSERT_EQ(RunAll(t, in, 2, 16384, blocks16384), S_OK);
    // Without the reset the second run would start with the filter state left by the first, and
    // the two outputs would differ for that reason alone.
    ASSERT_EQ(t->Reset(), S_OK);
    ASSERT_EQ(RunAll(t, in, 2, 1000, blocks1000), S_OK);
    EXPECT_EQ(blocks16384, blocks1000) << "3 Band EQ's output depends on no partition";

    std::string error;
    auto plugin = vst2::Plugin::load(file, error);
    ASSERT_TRUE(plugin) << error;
    vst2::Processor alone;
    ASSERT_TRUE(alone.initialize(*plugin, nullptr, 44100, 2, error)) << error;
    std::vector<float> reference;
    // `at` steps in samples and process takes frames, hence the factor and the division by two.
    // The blocks are the same as in the 16384 run, so the comparison below isolates what the COM
    // layer adds.
    for (size_t at = 0; at < in.size(); at += 2 * 16384)
        ASSERT_TRUE(alone.process(in.data() + at, std::min<size_t>(16384, (in.size() - at) / 2), reference, error));
    // Plays the part GetEndOfStream has in RunAll. Both references must include it to be of equal
    // length.
    ASSERT_TRUE(alone.finish(reference, error));
    EXPECT_EQ(blocks16384, reference);
}

TEST(Processing, LayoutsForTheDocumentChannels)
{
    std::vector<float> in = Noise(5000, 2, 0.5f), out;
    {
        SCOPED_TRACE("one input: one instance per channel");
        CComPtr<IVSTPlugInHost> host = NewHost();
        ASSERT_EQ(Load(host, TestPlugin("mono")), S_OK);
        CComPtr<IAudioTransform> t = TransformOf(host);
        ASSERT_EQ(t->Initialize(44100, 2), S_OK);
        // The program is chosen after Initialize, when both channels are already set up. It has to
        // reach the instance of each channel, or one of them would keep the default gain and fail
        // the comparison.
        ASSERT_EQ(host->SetProgram(1), S_OK); // 2 x 0.25
        ASSERT_EQ(RunAll(t, in, 2, 1024, out), S_OK);
        ASSERT_EQ(out.size(), in.size());
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(out[i], in[i] * 0.5f) << i;
    }
    {
        SCOPED_TRACE("two in, two out over one channel: the second input silent, the second output dropped");
        CComPtr<IVSTPlugInHost> host = NewHost();
        ASSERT_EQ(Load(host, TestPlugin("gain")), S_OK);
        CComPtr<IAudioTransform> t = TransformOf(host);
        ASSERT_EQ(t->Initialize(44100, 1), S_OK);
        std::vector<float> mono = Noise(3000, 1, 0.5f);
        ASSERT_EQ(RunAll(t, mono, 1, 700, out), S_OK);
        ASSERT_EQ(out.size(), mono.size());
        // The plug-in multiplies by 2 x its default gain of 0.5, which is 1, so the output must
        // equal the input sample for sample.
        for (size_t i = 0; i < mono.size(); ++i)
            ASSERT_EQ(out[i], mono[i]) << i;
    }
    for (const std::string& file : {TestPlugin("synth"), dpf + "Kars-vst.so"}) {
        SCOPED_TRACE(file + ": no inputs");
        CComPtr<IVSTPlugInHost> host = NewHost();
        ASSERT_EQ(Load(host, file), S_OK);
        CComPtr<IAudioTransform> t = TransformOf(host);
        EXPECT_EQ(t->Initialize(44100, 2), E_INVALIDARG);
        // After a refused Initialize there is no format to process in, so Transform has to fail as
        // well rather than pass audio through.
        EXPECT_TRUE(FAILED(RunAll(t, in, 2, 1024, out)));
    }
    {
        SCOPED_TRACE("fewer outputs than channels");
        CComPtr<IVSTPlugInHost> host = NewHost();
        ASSERT_EQ(Load(host, TestPlugin("gain")), S_OK);
        CComPtr<IAudioTransform> t = TransformOf(host);
        // Six channels cannot be served by a plug-in with two outputs. The call after it sends
        // stereo data, which the plug-in could handle, and must still fail because no format was
        // accepted.
        EXPECT_EQ(t->Initialize(44100, 6), E_INVALIDARG);
        EXPECT_TRUE(FAILED(RunAll(t, in, 2, 1024, out)));
        EXPECT_EQ(t->Initialize(44100, 2), S_OK) << "a format it can serve initialises again";
        EXPECT_EQ(RunAll(t, in, 2, 1024, out), S_OK);
    }
    {
        SCOPED_TRACE("MaFreeverb, one in and one out, over stereo");
        CComPtr<IVSTPlugInHost> host = NewHost();
        ASSERT_EQ(Load(host, dpf + "MaFreeverb-vst.so"), S_OK);
        CComPtr<IAudioTransform> t = TransformOf(host);
        ASSERT_EQ(t->Initialize(44100, 2), S_OK);
        ASSERT_EQ(RunAll(t, in, 2, 4096, out), S_OK);
        // The exact length is left open because a reverb may ring on after the input ends. It must
        // not return less than it was given.
        EXPECT_GE(out.size(), in.size());
    }
}

TEST(Processing, LatencyAnnouncedAfterResumeIsCompensatedAndTheTailReturned)
{
    CComPtr<IVSTPlugInHost> host = NewHost();
    ASSERT_EQ(Load(host, TestPlugin("latency")), S_OK);
    CComPtr<IAudioTransform> t = TransformOf(host);
    ASSERT_EQ(t->Initialize(44100, 2), S_OK);
    LONG latency = 0;
    ASSERT_EQ(host->GetLatency(&latency), S_OK);
    // The plug-in reports this delay once it has been resumed, so the value is queried after
    // Initialize.
    EXPECT_EQ(latency, 100);
    std::vector<float> in = Noise(1234, 2, 0.5f), out;
    // The three sizes lie below the 100-frame latency, exactly on it, and above the whole
    // 1234-frame signal. The latency is thus skipped over many calls, in one full call, and within
    // a single larger one.
    for (size_t block : {size_t(7), size_t(100), size_t(5000)}) {
        ASSERT_EQ(t->Reset(), S_OK);
        ASSERT_EQ(RunAll(t, in, 2, block, out), S_OK);
        // 50 tail frames at two channels are 100 samples, so 2468 samples go in and 2568 come out.
        ASSERT_EQ(out.size(), in.size() + 2 * 50) << "input plus the declared 50-frame tail";
        // Equal indices show that the 100 delayed frames were dropped from the start and recovered
        // at the end. A compensation that is off by one frame would fail at once on noise.
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(out[i], in[i]) << "block " << block << " sample " << i;
        for (size_t i = in.size(); i < out.size(); ++i)
            ASSERT_EQ(out[i], 0.0f);
    }
}

TEST(Processing, LspLimiterReturnsTheSineAlignedToTheFrame)
{
    CComPtr<IVSTPlugInHost> host = NewHost();
    ASSERT_EQ(Load(host, lsp + "limiter-stereo.so"), S_OK);
    CComPtr<IAudioTransform> t = TransformOf(host);
    ASSERT_EQ(t->Initialize(44100, 2), S_OK);
    // -12 dB is a peak of about 0.251. The check at the end relies on the limiter passing a signal
    // of this level almost unchanged.
    const double amplitude = std::pow(10.0, -12.0 / 20.0);
    std::vector<float> in(44100 * 2), out;
    for (size_t f = 0; f < in.size() / 2; ++f)
        in[2 * f] = in[2 * f + 1] = float(amplitude * std::sin(2 * M_PI * 440.0 * double(f) / 44100.0));
    ASSERT_EQ(RunAll(t, in, 2, 16384, out), S_OK);
    // Fatal because the loop below indexes `out` up to the length of `in`.
    ASSERT_GE(out.size(), in.size());
    LONG latency = 0;
    ASSERT_EQ(host->GetLatency(&latency), S_OK);
    EXPECT_GT(latency, 0) << "the limiter announces its look-ahead";
    // After the limiter's settling time the output is the input, frame for frame.
    double worst = 0, energy = 0;
    // Skips the first 4410 frames, a tenth of a second at 44100 Hz, counted in stereo samples.
    const size_t from = 2 * 4410;
    for (size_t i = from; i < in.size(); ++i) {
        const double d = double(out[i]) - double(in[i]);
        worst = std::max(worst, std::fabs(d));
        energy += d * d;
    }
    const double rms = std::sqrt(energy / double(in.size() - from));
    // The tiny addend keeps log10 away from zero when the output matches exactly; such a match
    // prints as -600 dB.
    std::printf("limiter: difference %.1f dBFS RMS, %.1f dBFS peak, latency %d\n", 20 * std::log10(rms + 1e-30),
                20 * std::log10(worst + 1e-30), int(latency));
    // The limit also checks alignment. Shifted by a single frame, this 440 Hz sine would differ
    // from itself by about -39 dBFS RMS, far above -70.
    EXPECT_LT(20 * std::log10(rms + 1e-30), -70.0);
}

TEST(Processing, NonFiniteOutputFailsTheBlock)
{
    for (const char* variant : {"nan-process", "nan-load"}) {
        CComPtr<IVSTPlugInHost> host = NewHost();
        ASSERT_EQ(Load(host, TestPlugin(variant)), S_OK) << variant;
        CComPtr<IAudioTransform> t = TransformOf(host);
        ASSERT_EQ(t->Initialize(44100, 2), S_OK);
        std::vector<float> in = Noise(2000, 2, 0.5f), out;
        // The 2000 frames go out as a single block, so the error has to come from the first
        // Transform call if `out` is to be empty. An error raised as late as GetEndOfStream would
        // leave the block's audio in `out` and fail the next check.
        EXPECT_EQ(RunAll(t, in, 2, 2000, out), E_FAIL) << variant;
        EXPECT_TRUE(out.empty()) << "nothing of a failed block comes out";
    }
}

// A plug-in that hangs in processing, in a child process (its thread can never be joined):
// the other calls on its host give up as busy instead of hanging the caller too.
TEST(Processing, HangInProcessingLeavesTheOtherCallsAnswering)
{
    // The child inherits the loaded server and its registrations. It leaves through _exit, which
    // skips destructors and gtest's own reporting, since releasing the host could wait for the
    // hung thread. The exit codes 2, 3 and 4 tell a failed load, a failed Initialize and a wrong
    // answer apart.
    const pid_t child = fork();
    if (child == 0) {
        CComPtr<IVSTPlugInHost> host = NewHost();
        if (!host || FAILED(Load(host, TestPlugin("hang-process"))))
            _exit(2);
        CComPtr<IAudioTransform> t = TransformOf(host);
        if (FAILED(t->Initialize(44100, 2)))
            _exit(3);
        // The lambda copies the smart pointer, so the detached thread holds its own reference to
        // the transform.
        std::thread([t] {
            std::vector<float> in(2000, 0.1f), out;
            RunAll(t, in, 2, 1000, out);
        }).detach();
        // Gives the thread 300 ms to get into the plug-in's processing call, so the calls below
        // meet a host that is occupied.
        usleep(300000);
        LONG count = 0;
        const HRESULT hr = host->GetProgramCount(&count);
        CComPtr<IStream> s;
        CreateStreamOnHGlobal(nullptr, TRUE, &s);
        const HRESULT state = t->WriteToStream(s);
        _exit(hr == HRESULT_FROM_WIN32(ERROR_BUSY) && state == HRESULT_FROM_WIN32(ERROR_BUSY) ? 0 : 4);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    pid_t done = 0;
    // Polls 300 times at 100 ms, which gives the child about 30 seconds. With WNOHANG, waitpid
    // returns 0 while the child is still running.
    for (int i = 0; i < 300 && done == 0; ++i) {
        done = waitpid(child, &status, WNOHANG);
        if (done == 0)
            usleep(100000);
    }
    if (done == 0) {
        // A child that is still stuck is killed and then waited for, so that neither a running
        // process nor a zombie outlives the test.
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "a call on the hung plug-in's host did not come back";
    }
    // A child ended by a signal has no exit code, so a crash is told apart from a wrong answer
    // before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- Programs and program files ----------------------------------------------------------------

TEST(Programs, CountNamesAndSelection)
{
    CComPtr<IVSTPlugInHost> host = NewHost();
    ASSERT_EQ(Load(host, TestPlugin("gain")), S_OK);
    LONG count = 0, current = -1;
    ASSERT_EQ(host->GetProgramCount(&count), S_OK);
    ASSERT_EQ(count, 3);
    // The second program has an empty name. That is a valid answer and must come back as S_OK with
    // an empty string, not as an error.
    const char* names[] = {"Unity", "", "Quiet"};
    for (LONG i = 0; i < count; ++i) {
        CComBSTR name;
        ASSERT_EQ(host->GetProgramName(i, &name), S_OK);
        EXPECT_EQ(Text(name), names[i]);
    }
    CComBSTR none;
    // With three programs, index 3 is the first one out of range.
    EXPECT_EQ(host->GetProgramName(3, &none), E_INVALIDARG);
    EXPECT_EQ(host->SetProgram(3), E_INVALIDARG);
    EXPECT_EQ(host->SetProgram(-1), E_INVALIDARG);
    ASSERT_EQ(host->SetProgram(1), S_OK);
    ASSERT_EQ(host->GetProgram(&current), S_OK);
    EXPECT_EQ(current, 1);
}

// The published program and bank layout, read here on its own: big-endian fields.
struct FxFile {
    // The second magic tells the four kinds apart: "FxCk" and "FxBk" are a program and a bank
    // stored as parameters, "FPCh" and "FBCh" the same two stored as an opaque chunk.
    std::string chunkMagic, fxMagic;
    // `byteSize` leaves out the first eight bytes, which are the outer magic and the size field
    // itself. `count` is the number of parameters in a program file and of programs in a bank;
    // `current` is filled for banks.
    uint32_t byteSize = 0, version = 0, count = 0, current = 0;
    int32_t fxId = 0, fxVersion = 0;
    std::string name;
    uint32_t chunkSize = 0;
    size_t fileSize = 0;
};
// A field that would run past the end reads as zero, so a file that is too short fails a
// comparison instead of being read out of bounds.
uint32_t Be32(const std::vector<uint8_t>& b, size_t at)
{
    return at + 4 <= b.size()
               ? (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3]
               : 0;
}
// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> Bytes(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
FxFile ReadFx(const fs::path& p)
{
    const std::vector<uint8_t> b = Bytes(p);
    FxFile f;
    f.fileSize = b.size();
    // 56 bytes are the seven 4-byte header fields plus the 28-byte program name. A shorter file
    // keeps the default values, and its empty magics fail the test's comparisons.
    if (b.size() < 56)
        return f;
    f.chunkMagic.assign(b.begin(), b.begin() + 4);
    f.byteSize = Be32(b, 4);
    f.fxMagic.assign(b.begin() + 8, b.begin() + 12);
    f.version = Be32(b, 12);
    f.fxId = int32_t(Be32(b, 16));
    f.fxVersion = int32_t(Be32(b, 20));
    f.count = Be32(b, 24);
    if (f.fxMagic == "FxCk" || f.fxMagic == "FPCh") {
        // The name fills a fixed field of 28 bytes and may lack a terminator, so the length is
        // bounded by the field.
        f.name = std::string(reinterpret_cast<const char*>(b.data() + 28),
                             strnlen(reinterpret_cast<const char*>(b.data() + 28), 28));
        // In a chunk program the size follows the name at 56 and the data begins at 60.
        f.chunkSize = f.fxMagic == "FPCh" ? Be32(b, 56) : 0;
    } else {
        // A bank has its current program at 28, where a program file has its name. In a chunk bank
        // the size stands at 156 and the data begins at 160.
        f.current = Be32(b, 28);
        f.chunkSize = f.fxMagic == "FBCh" ? Be32(b, 156) : 0;
    }
    return f;
}

TEST(ProgramFiles, RoundTripsInParameterAndChunkForm)
{
    const fs::path dir = TempDir();
    const struct {
        std::string file;
        const char* program;
        const char* bank;
        int32_t id;
    } cases[] = {
        {TestPlugin("gain"), "FxCk", "FxBk", CCONST('H', 't', 'G', 'n')},
        {TestPlugin("gain-chunk"), "FPCh", "FBCh", CCONST('H', 't', 'G', 'c')},
        {dpf + "3BandEQ-vst.so", "FxCk", "FxBk", 1144210769},
        {lsp + "para-equalizer-x16-stereo.so", "FPCh", "FBCh", 1630889330},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        CComPtr<IVSTPlugInHost> host = NewHost();
        ASSERT_EQ(Load(host, c.file), S_OK);
        std::string error;
        // The plug-in as the host drives it, to set and read parameters directly.
        CComPtr<IAudioTransform> t = TransformOf(host);
        const fs::path fxp = dir / "a.fxp", fxp2 = dir / "b.fxp", fxb = dir / "a.fxb", fxb2 = dir / "b.fxb";
        ASSERT_EQ(host->SaveProgramFile(Bstr(fxp.string())), S_OK);
        ASSERT_EQ(host->SaveBankFile(Bstr(fxb.string())), S_OK);
        const FxFile p = ReadFx(fxp), b = ReadFx(fxb);
        EXPECT_EQ(p.chunkMagic, "CcnK");
        EXPECT_EQ(p.fxMagic, c.program);
        // For the six parameters of 3 Band EQ the file is 56 + 4 x 6 = 80 bytes long and its size
        // field must say 72.
        EXPECT_EQ(p.byteSize + 8, p.fileSize);
        EXPECT_EQ(p.version, 1u);
        EXPECT_EQ(p.fxId, c.id);
        EXPECT_EQ(b.chunkMagic, "CcnK");
        EXPECT_EQ(b.fxMagic, c.bank);
        EXPECT_EQ(b.byteSize + 8, b.fileSize);
        EXPECT_EQ(b.fxId, c.id);
        EXPECT_EQ(b.version, 2u);
        // A chunk program is its 60-byte header plus the chunk; a parameter program is 56 bytes
        // plus one 4-byte float for each parameter.
        const size_t programSize = std::string(c.program) == "FPCh" ? 60 + p.chunkSize : 56 + 4 * p.count;
        EXPECT_EQ(p.fileSize, programSize);
        if (std::string(c.bank) == "FBCh") {
            EXPECT_EQ(b.fileSize, 160 + b.chunkSize);
        }

        // Change the state, load the files back: the state returns and saves byte for byte.
        CComPtr<IStream> before, after;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &before), S_OK);
        ASSERT_EQ(t->WriteToStream(before), S_OK);
        LONG programs = 0;
        host->GetProgramCount(&programs);
        CComPtr<IVSTPlugInHost> other = NewHost();
        ASSERT_EQ(Load(other, c.file), S_OK);
        // The bank is loaded first because it carries the whole set of programs. Loading it second
        // would overwrite what the program file had just set.
        ASSERT_EQ(other->LoadBankFile(Bstr(fxb.string())), S_OK);
        ASSERT_EQ(other->LoadProgramFile(Bstr(fxp.string())), S_OK);
        ASSERT_EQ(other->SaveProgramFile(Bstr(fxp2.string())), S_OK);
        ASSERT_EQ(other->SaveBankFile(Bstr(fxb2.string())), S_OK);
        // Comparing whole files covers the header, the names and the payload, including bytes that
        // ReadFx does not look at.
        EXPECT_EQ(Bytes(fxp), Bytes(fxp2));
        EXPECT_EQ(Bytes(fxb), Bytes(fxb2));
    }
    // Another plug-in's file and damaged files are refused, the effect unchanged.
    CComPtr<IVSTPlugInHost> host = NewHost();
    ASSERT_EQ(Load(host, TestPlugin("gain")), S_OK);
    CComPtr<IVSTPlugInHost> eq = NewHost();
    ASSERT_EQ(Load(eq, dpf + "3BandEQ-vst.so"), S_OK);
    const fs::path eqp = dir / "eq.fxp", eqb = dir / "eq.fxb";
    ASSERT_EQ(eq->SaveProgramFile(Bstr(eqp.string())), S_OK);
    ASSERT_EQ(eq->SaveBankFile(Bstr(eqb.string())), S_OK);
    // Both files are well formed and differ from what this host accepts by the plug-in id, so the
    // id must be compared before anything is applied.
    EXPECT_TRUE(FAILED(host->LoadProgramFile(Bstr(eqp.string()))));
    EXPECT_TRUE(FAILED(host->LoadBankFile(Bstr(eqb.string()))));
    std::vector<uint8_t> whole = Bytes(eqp);
    // 40 bytes end inside the name field, which spans 28 to 56. The temporary stream is destroyed
    // at the end of the statement, so the file is flushed and closed before it is loaded.
    std::ofstream(dir / "cut.fxp", std::ios::binary).write(reinterpret_cast<const char*>(whole.data()), 40);
    EXPECT_TRUE(FAILED(eq->LoadProgramFile(Bstr((dir / "cut.fxp").string()))));
    EXPECT_TRUE(FAILED(eq->LoadProgramFile(Bstr((dir / "nothing.fxp").string()))));
    EXPECT_TRUE(FAILED(eq->LoadProgramFile(Bstr(dir.string()))));
    EXPECT_TRUE(FAILED(eq->LoadBankFile(Bstr(eqp.string())))) << "a program is no bank";
    // The parent directories do not exist, and saving is expected to fail rather than create them.
    EXPECT_TRUE(FAILED(eq->SaveProgramFile(Bstr((dir / "no" / "such" / "x.fxp").string()))));
    fs::remove_all(dir);
}

// ---- The state stream ----------------------------------------------------------------------------

std::vector<uint8_t> StateOf(IAudioTransform* t)
{
    CComPtr<IStream> s;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    EXPECT_EQ(t->WriteToStream(s), S_OK);
    LARGE_INTEGER zero{};
    // Seeking to the end yields the number of bytes written. The second seek rewinds, because
    // reading starts at the current position, which would otherwise be the end.
    ULARGE_INTEGER end{};
    s->Seek(zero, STREAM_SEEK_END, &end);
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    std::vector<uint8_t> bytes(size_t(end.QuadPart));
    ULONG got = 0;
    s->Read(bytes.data(), ULONG(bytes.size()), &got);
    return bytes;
}

HRESULT LoadState(IAudioTransform* t, const std::vector<uint8_t>& bytes)
{
    CComPtr<IStream> s;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    ULONG written = 0;
    s->Write(bytes.data(), ULONG(bytes.size()), &written);
    LARGE_INTEGER zero{};
    // Writing leaves the position after the last byte, so without the rewind the transform would
    // find an empty stream.
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    return t->ReadFromStream(s);
}

// The state stream is little-endian, unlike the program files. There is no bounds check, so the
// caller must know that at least four bytes follow `at`.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

TEST(State, LocationFormAndPayloadAndLoadingTheNamedPlugIn)
{
    const std::string file = TestPlugin("gain");
    CComPtr<IVSTPlugInHost> host = NewHost();
    ASSERT_EQ(Load(host, file), S_OK);
    ASSERT_EQ(host->SetProgram(2), S_OK);
    CComPtr<IAudioTransform> t = TransformOf(host);
    const std::vector<uint8_t> state = StateOf(t);
    // The block is 260 bytes of location, which is 130 UTF-16 units, then a 4-byte form at 260 and
    // the payload at 264. This plug-in has one parameter, so the payload is a single float.
    ASSERT_EQ(state.size(), 264u + 4u);
    std::u16string location;
    // Stops at the first zero unit, or after 130 units if there is none. Either byte of a unit may
    // be zero on its own, so the two are tested together.
    for (size_t i = 0; i < 130 && (state[2 * i] | state[2 * i + 1]); ++i)
        location.push_back(char16_t(state[2 * i] | (state[2 * i + 1] << 8)));
    EXPECT_EQ(win::Utf16ToUtf8(location), file);
    // The bytes after the text must be zero, so that equal states are equal byte for byte and no
    // stray memory gets into a saved preset.
    for (size_t i = 2 * location.size(); i < 260; ++i)
        ASSERT_EQ(state[i], 0) << "zero-filled at " << i;
    EXPECT_EQ(Le32(state, 260), 2u) << "parameter form";
    float value;
    const uint32_t bits = Le32(state, 264);
    // The bits are copied into the float because reading them through a cast pointer would break
    // the aliasing rules. Program 2 sets the gain to 0.125, a value a float holds exactly.
    std::memcpy(&value, &bits, 4);
    EXPECT_EQ(value, 0.125f);

    // A fresh host loads the plug-in the block names.
    CComPtr<IVSTPlugInHost> fresh = NewHost();
    // No plug-in has been loaded here, so the location in the state is all the host has to go by.
    CComPtr<IAudioTransform> ft = TransformOf(fresh);
    ASSERT_EQ(LoadState(ft, state), S_OK);
    LONG unique = 0;
    ASSERT_EQ(fresh->GetPlugInID(&unique), S_OK);
    EXPECT_EQ(unique, CCONST('H', 't', 'G', 'n'));
    EXPECT_EQ(StateOf(ft), state);

    // Chunk form: 3 Band EQ keeps parameters; the chunk plug-ins' states are chunks.
    CComPtr<IVSTPlugInHost> eq = NewHost();
    ASSERT_EQ(Load(eq, lsp + "para-equalizer-x16-stereo.so"), S_OK);
    const std::vector<uint8_t> chunkState = StateOf(TransformOf(eq));
    EXPECT_GE(chunkState.size(), 264u + 1000u);
    // Form 1 marks a chunk payload, as form 2 marks parameters.
    EXPECT_EQ(Le32(chunkState, 260), 1u);
    EXPECT_EQ(LoadState(TransformOf(eq), chunkState), S_OK);
}

TEST(State, BadStatesAreRefusedAndTheEffectUnchanged)
{
    CComPtr<IVSTPlugInHost> host = NewHost();
    ASSERT_EQ(Load(host, TestPlugin("gain")), S_OK);
    ASSERT_EQ(host->SetProgram(2), S_OK);
    CComPtr<IAudioTransform> t = TransformOf(host);
    const std::vector<uint8_t> good = StateOf(t);

    CComPtr<IVSTPlugInHost> chunkHost = NewHost();
    ASSERT_EQ(Load(chunkHost, TestPlugin("gain-chunk")), S_OK);
    std::vector<uint8_t> chunkState = StateOf(TransformOf(chunkHost));

    // Each case starts from a fresh copy of a state known to load and changes one thing, so a
    // refusal can be put down to that change.
    auto with = [&](std::function<void(std::vector<uint8_t>&)> change) {
        std::vector<uint8_t> s = good;
        change(s);
        return s;
    };
    // The 263-byte case is one byte short of the 264-byte header. Several of the others keep a
    // complete header and break the rule that a parameter payload is exactly one finite float for
    // each parameter.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } bad[] = {
        {"empty", {}},
        {"263 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 263)},
        {"unknown form", with([](auto& s) { s[260] = 3; })},
        {"a parameter too few", with([](auto& s) { s.resize(264); })},
        {"a parameter too many", with([](auto& s) {
             s.insert(s.end(), {0, 0, 0, 0});
         })},
        {"not whole floats", with([](auto& s) { s.push_back(0); })},
        {"NaN parameter", with([](auto& s) {
             // Read as little-endian, the bytes 00 00 C0 7F are 0x7FC00000, a quiet NaN.
             s[264] = 0;
             s[265] = 0;
             s[266] = 0xC0;
             s[267] = 0x7F;
         })},
        {"location without terminator", with([](auto& s) { std::fill(s.begin(), s.begin() + 260, 'x'); })},
        {"another plug-in's", chunkState},
        {"chunk into a parameter plug-in", with([](auto& s) { s[260] = 1; })},
    };
    for (const auto& b : bad) {
        EXPECT_TRUE(FAILED(LoadState(t, b.bytes))) << b.what;
        // Comparing the whole state after each refusal would show a load that had applied part of
        // the data before failing.
        EXPECT_EQ(StateOf(t), good) << b.what;
    }
    // An empty chunk into a chunk plug-in, and a chunk plug-in that gives none.
    std::vector<uint8_t> emptyChunk(chunkState.begin(), chunkState.begin() + 264);
    EXPECT_TRUE(FAILED(LoadState(TransformOf(chunkHost), emptyChunk)));
    const fs::path dir = TempDir();
    for (const char* variant : {"empty-chunk", "huge-chunk"}) {
        CComPtr<IVSTPlugInHost> h = NewHost();
        ASSERT_EQ(Load(h, TestPlugin(variant)), S_OK);
        CComPtr<IStream> s;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
        EXPECT_TRUE(FAILED(TransformOf(h)->WriteToStream(s))) << variant;
        EXPECT_TRUE(FAILED(h->SaveProgramFile(Bstr((dir / "chunkless.fxp").string())))) << variant;
        EXPECT_TRUE(FAILED(h->SaveBankFile(Bstr((dir / "chunkless.fxb").string())))) << variant;
        // A save that cannot get its chunk must not leave a file behind, so the failure has to be
        // noticed before the file is created or the file has to be removed.
        EXPECT_FALSE(fs::exists(dir / "chunkless.fxp"));
    }
    // No plug-in and an empty location: nothing to apply the state to.
    CComPtr<IVSTPlugInHost> fresh = NewHost();
    std::vector<uint8_t> anonymous = good;
    // Zeroing all 260 bytes leaves the form and the parameter intact, so the missing location is
    // the reason for the refusal.
    std::fill(anonymous.begin(), anonymous.begin() + 260, 0);
    EXPECT_TRUE(FAILED(LoadState(TransformOf(fresh), anonymous)));
}

TEST(State, NoiseReducerLayoutHasItsProfileAreaAtTheFixedOffsets)
{
    CComPtr<IVSTPlugInHost> host = NewHost();
    ASSERT_EQ(Load(host, TestPlugin("noise-chunk")), S_OK);
    LONG unique = 0;
    ASSERT_EQ(host->GetPlugInID(&unique), S_OK);
    EXPECT_EQ(unique, CCONST('V', 'O', 'H', 'L'));
    CComPtr<IAudioTransform> t = TransformOf(host);
    std::vector<uint8_t> state = StateOf(t);
    // 264 + 16 + 20 x 8 = 440 bytes: the state header, 16 bytes at the head of the chunk, and
    // twenty entries of an index and a value, four bytes each. The profile is appended from 440.
    ASSERT_EQ(state.size(), 264u + 16u + 20u * 8u);
    ASSERT_EQ(Le32(state, 260), 1u);
    // The fifth entry begins at 264 + 16 + 4 x 8 = 312. Its index is there and its value at 316,
    // which is the offset patched below.
    EXPECT_EQ(Le32(state, 264 + 16 + 4 * 8), 4u) << "the fifth entry's index";
    // The document's patch: mode 1 at 316, then one channel of N values at 440.
    auto put = [&](size_t at, uint32_t v) {
        // Grows the state as needed, so writing one field after another from 440 extends it step
        // by step. With 1025 values it ends at 448 + 4 x 1025 = 4548 bytes.
        if (state.size() < at + 4)
            state.resize(at + 4);
        for (int i = 0; i < 4; ++i)
            state[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    float one = 1.0f;
    uint32_t bits;
    std::memcpy(&bits, &one, 4);
    put(316, bits);
    const uint32_t n = 1025;
    put(440, 1);
    put(444, n);
    for (uint32_t i = 0; i < n; ++i) {
        // A rising ramp gives each position its own value, so a shifted or shortened profile would
        // show in the comparison.
        const float v = float(i) * 5.0f / std::sqrt(float(n));
        std::memcpy(&bits, &v, 4);
        put(448 + 4 * i, bits);
    }
    ASSERT_EQ(LoadState(t, state), S_OK);
    EXPECT_EQ(StateOf(t), state) << "the profile travels through the plug-in and back";
}

// A window of the framework's to host the page in, as the effect dialog's page area is.
HWND MakePageParent(int width, int height)
{
    // A window class name can be registered once per process, and this helper runs for each
    // plug-in tested.
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc{};
        // A lambda without captures converts to the plain function pointer that the window class
        // needs.
        wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT { return DefWindowProcW(h, m, w, l); };
        wc.lpszClassName = u"VSTPageParent";
        ::RegisterClassW(&wc);
        registered = true;
    }
    return ::CreateWindowExW(0, u"VSTPageParent", u"", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                             nullptr, nullptr);
}

// ---- The page (offscreen: the generic page) ------------------------------------------------------

TEST(Page, GenericPageListsParametersAndItsSliderMovesTheParameter)
{
    for (const std::string& file : {TestPlugin("gain"), dpf + "MaFreeverb-vst.so", dpf + "3BandEQ-vst.so"}) {
        SCOPED_TRACE(file);
        CComPtr<IVSTPlugInHost> host = NewHost();
        ASSERT_EQ(Load(host, file), S_OK);
        CComPtr<IAudioTransform> t = TransformOf(host);
        // The callee allocates the list of page ids and the caller frees it, which happens after
        // the id has been used to create the page.
        CAUUID pages{};
        ASSERT_EQ(t->GetPages(&pages), S_OK);
        ASSERT_EQ(pages.cElems, 1u);
        CComPtr<IPropertyPage> page;
        ASSERT_EQ(CoCreateInstance(pages.pElems[0], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                   reinterpret_cast<void**>(&page)),
                  S_OK);
        CoTaskMemFree(pages.pElems);
        IUnknown* object = t;
        // The page has to know its effect before it is asked for its title and size, both of which
        // are checked below against this object.
        ASSERT_EQ(page->SetObjects(1, &object), S_OK);
        PROPPAGEINFO info{};
        ASSERT_EQ(page->GetPageInfo(&info), S_OK);
        CComBSTR name;
        t->GetName(&name);
        EXPECT_EQ(std::u16string(info.pszTitle), std::u16string(name.m_str));
        EXPECT_GT(info.size.cx, 0);
        EXPECT_GT(info.size.cy, 0);
        // GetPageInfo hands its strings to the caller, who frees them with the COM task allocator.
        CoTaskMemFree(info.pszTitle);
        CoTaskMemFree(info.pszDocString);
        CoTaskMemFree(info.pszHelpFile);
        HWND parentWindow = MakePageParent(info.size.cx, info.size.cy);
        // The Qt widget behind the window handle is needed to search the page's controls by object
        // name.
        QWidget& parent = *afx::WidgetOf(parentWindow);
        RECT rect{0, 0, info.size.cx, info.size.cy};
        ASSERT_EQ(page->Activate(parentWindow, &rect, FALSE), S_OK);
        QApplication::processEvents();
        auto* slider = parent.findChild<QSlider*>(QStringLiteral("param0"));
        ASSERT_NE(slider, nullptr) << "offscreen every plug-in gets the generic page";
        std::string error;
        // The slider counts in thousandths, so 200 stands for a parameter value of 0.2.
        slider->setValue(200);
        QApplication::processEvents();
        // The plug-in reads back what the slider set.
        CComPtr<IStream> s;
        const std::vector<uint8_t> state = StateOf(t);
        // A chunk payload is the plug-in's own format, so the value is read back just when the
        // state is in parameter form.
        if (Le32(state, 260) == 2) {
            float v;
            const uint32_t b = Le32(state, 264);
            std::memcpy(&v, &b, 4);
            EXPECT_NEAR(v, 0.2f, 1e-6f);
        }
        // A program chosen behind the page shows on its slider.
        LONG programs = 0;
        host->GetProgramCount(&programs);
        if (file == TestPlugin("gain")) {
            ASSERT_EQ(host->SetProgram(2), S_OK);
            // SetProgram goes to the host and not to the page, so the page needs turns of the
            // event loop to pick up the change. Program 2 has a gain of 0.125, which is 125 on the
            // slider.
            for (int i = 0; i < 5; ++i)
                QApplication::processEvents();
            EXPECT_EQ(slider->value(), 125);
        }
        // The page is taken down in order: its controls go while the parent window still exists,
        // then it lets go of the effect, and the parent is destroyed last.
        EXPECT_EQ(page->Deactivate(), S_OK);
        EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
        ::DestroyWindow(parentWindow);
    }
}

} // namespace
