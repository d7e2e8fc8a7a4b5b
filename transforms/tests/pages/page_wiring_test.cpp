// The class set-up and event wiring every page shares: registration writes exactly its
// keys, interface maps answer in order with the page's identity first, aggregation
// delegates, a dialog that lacks one sink control opens with the earlier ones
// connected, and an event no entry lists changes nothing.
#include "transformstest/PageTestSupport.h"
#include "VolumeCurvePage.h"

#include "afx/resources.h"
#include "testsupport/BlindOuter.h"
#include "win/strings.h"

#include <dlfcn.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

using namespace pagetest;

namespace {

// The interface test below walks this list, so a new page is checked only once its class id is
// added here.
const CLSID* const kPages[] = {
    &CLSID_CVolumePage,       &CLSID_CVolumeFadePage, &CLSID_CVolumeCurvePage,    &CLSID_CStereoEnhancementPage,
    &CLSID_CPhonoPage,        &CLSID_CDelayPage,      &CLSID_CChorusPage,         &CLSID_CFlangerPage,
    &CLSID_CChannelMixerPage, &CLSID_CDistortionPage, &CLSID_CSignalGeneratorPage};

using Outer = testsupport::BlindOuter;

} // namespace

TEST(PageWiring, InterfaceMapsAnswerInOrderWithThePageFirst)
{
    for (const CLSID* clsid : kPages) {
        SCOPED_TRACE(win::Utf16ToUtf8(com::GuidToString(*clsid)));
        CComPtr<IUnknown> identity;
        ASSERT_EQ(
            CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&identity)),
            S_OK);
        CComPtr<IPropertyPage> page;
        ASSERT_EQ(identity->QueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
        // COM compares objects by their IUnknown pointer. The first entry of the interface map
        // supplies that pointer, so another interface placed ahead of IPropertyPage would break
        // this.
        EXPECT_EQ(static_cast<IUnknown*>(page.p), identity.p) << "IPropertyPage is the identity";
        CComPtr<IControlUpdate> update;
        ASSERT_EQ(identity->QueryInterface(IID_IControlUpdate, reinterpret_cast<void**>(&update)), S_OK);
        CComPtr<IDispatch> dispatch;
        ASSERT_EQ(identity->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
        // Comparing bare addresses shows that a script asking for IDispatch gets the very
        // interface that has UpdateControls, and not another dispatch base of the page.
        EXPECT_EQ(static_cast<void*>(dispatch.p), static_cast<void*>(update.p)) << "IDispatch is IControlUpdate's";
        // UpdateControls by dispatch id, as a script calls it: no window yet.
        OLECHAR name[] = u"UpdateControls";
        LPOLESTR names[] = {name};
        DISPID id = 0;
        ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
        // A caller that bound to the method earlier holds this number and not the name, so it has
        // to stay the same.
        EXPECT_EQ(id, 1610743808);
        CComPtr<IProvideClassInfo> info;
        ASSERT_EQ(identity->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&info)), S_OK);
        CComPtr<ITypeInfo> type;
        ASSERT_EQ(info->GetClassInfo(&type), S_OK);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(type->GetTypeAttr(&attr), S_OK);
        EXPECT_EQ(attr->guid, *clsid);
        // The attributes belong to the type info and must be given back through it while it is
        // still held.
        type->ReleaseTypeAttr(attr);
        for (const IID* other : {&IID_IAudioTransform, &IID_IPersistStream, &IID_ITransformGUIConnect}) {
            // The pointer starts as something other than null, so the check below proves that a
            // refused QueryInterface clears it, as COM requires.
            void* p = reinterpret_cast<void*>(1);
            EXPECT_EQ(identity->QueryInterface(*other, &p), E_NOINTERFACE);
            EXPECT_EQ(p, nullptr);
        }
    }
}

TEST(PageWiring, AggregatedPagesDelegateToTheirOuter)
{
    Outer outer;
    // An aggregated object may only be created by asking for IUnknown. What comes back is the
    // page's own inner unknown, which the outer keeps in order to reach and finally release the
    // page.
    ASSERT_EQ(CoCreateInstance(CLSID_CChorusPage, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    CComPtr<IPropertyPage> page;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
    // The page pointer was handed out by the inner unknown, yet its reference is counted on the
    // outer. That count was 0 until now.
    EXPECT_EQ(outer.RefCount(), 1) << "counted on the controlling unknown";
    CComPtr<IUnknown> back;
    ASSERT_EQ(page->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
    // Asked for its identity, the page answers with the outer, so a client sees a single object.
    EXPECT_EQ(back, &outer);
    // The interface pointers go before the inner unknown, because releasing that one ends the page
    // and their Release has to run through it. A final count of 0 shows that the page took no
    // reference on the outer that it did not give back.
    back.Release();
    page.Release();
    outer.inner.Release();
    EXPECT_EQ(outer.RefCount(), 0);
}

namespace {

// A hive file as its keys with their value lines.
std::map<std::string, std::vector<std::string>> ReadHive(const std::string& path)
{
    // A file that cannot be opened yields an empty map, the same as a hive without keys.
    std::map<std::string, std::vector<std::string>> keys;
    std::ifstream in(path);
    std::string line, key;
    while (std::getline(in, line)) {
        if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
            key = line.substr(1, line.size() - 2);
            // Indexing creates the entry, so a key without values is still recorded. The
            // "Programmable" key below depends on this.
            keys[key];
        } else if (!key.empty() && !line.empty() && line.front() != ';') {
            // Blank lines, lines that start with a semicolon and anything ahead of the first key
            // are skipped. Values keep the order of the file, so comparing two keys also compares
            // the order of their values.
            keys[key].push_back(line);
        }
    }
    return keys;
}

// The environment variable must be set, since a std::string cannot be built from the null pointer
// that getenv otherwise returns.
std::string MachineHive() { return std::string(std::getenv("VORNWERK_REGISTRY_DIR")) + "/HKEY_LOCAL_MACHINE.hive"; }

// Loads the server, runs one exported function that takes no arguments, and lets the library go
// again. A library that does not load and an entry that does not exist both come back as E_FAIL.
HRESULT CallServer(const char* entry)
{
    void* library = dlopen(TRANSFORMS_SERVER_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return E_FAIL;
    auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(library, entry));
    // The call has to finish before dlclose, which may unmap the code that fn points to.
    const HRESULT hr = fn ? fn() : E_FAIL;
    dlclose(library);
    return hr;
}

} // namespace

TEST(PageWiring, RegistrationWritesExactlyTheClassKeysAndUnregistrationKeepsClsid)
{
    // Unregistering first removes what an earlier registration left behind. Otherwise those keys
    // would already be in the first snapshot and would be missing from the difference.
    ASSERT_EQ(CallServer("DllUnregisterServer"), S_OK);
    const auto before = ReadHive(MachineHive());
    ASSERT_EQ(CallServer("DllRegisterServer"), S_OK);
    const auto after = ReadHive(MachineHive());
    // What registering added for one page and one transform, key by key.
    char resolved[4096];
    // The expected InprocServer32 value is the full path with links resolved, so the build's path
    // is resolved in the same way.
    ASSERT_NE(realpath(TRANSFORMS_SERVER_PATH, resolved), nullptr);
    const std::string app = "{B99E321F-8FE3-285A-FB8D-53049BA6739E}";
    struct Case {
        std::string clsid, progId, friendly;
    };
    for (const Case& c :
         {Case{"{3E778660-CD56-074C-6770-8EEC57CEEAFE}", "Diduzizuro.VolumeFadePage", "CVolumeFadePage Object"},
          Case{"{ED1E65F7-0237-C139-D1CE-2CFFA4B767A9}", "Diduzizuro.SignalGeneratorTrans",
               "CSignalGeneratorTransform Object"}}) {
        SCOPED_TRACE(c.progId);
        const std::string classes = "Software\\Classes\\", key = classes + "CLSID\\" + c.clsid;
        const std::string v6 = c.progId + ".6";
        // There are two program ids for each class. The one ending in ".6" names this version,
        // while the plain one points to it through CurVer; both lead to the same class id.
        const std::map<std::string, std::vector<std::string>> expected = {
            {classes + v6, {"@=sz:\"" + c.friendly + "\""}},
            {classes + v6 + "\\CLSID", {"@=sz:\"" + c.clsid + "\""}},
            {classes + c.progId, {"@=sz:\"" + c.friendly + "\""}},
            {classes + c.progId + "\\CLSID", {"@=sz:\"" + c.clsid + "\""}},
            {classes + c.progId + "\\CurVer", {"@=sz:\"" + v6 + "\""}},
            {key, {"@=sz:\"" + c.friendly + "\"", "\"AppID\"=sz:\"" + app + "\""}},
            {key + "\\ProgID", {"@=sz:\"" + v6 + "\""}},
            {key + "\\VersionIndependentProgID", {"@=sz:\"" + c.progId + "\""}},
            {key + "\\Programmable", {}},
            {key + "\\InprocServer32",
             {"@=sz:\"" + std::string(resolved) + "\"", "\"ThreadingModel\"=sz:\"apartment\""}},
            {key + "\\TypeLib", {"@=sz:\"" + app + "\""}},
        };
        // Keeps the new keys that belong to this class. rfind with position 0 tests for a prefix,
        // and the plain program id must match whole or be followed by a backslash, so a longer id
        // with the same beginning is not taken in. Comparing whole maps makes a surplus key fail
        // just as a missing one does.
        std::map<std::string, std::vector<std::string>> added;
        for (const auto& [k, values] : after)
            if (!before.count(k) && (k.find(c.clsid) != std::string::npos || k == classes + c.progId ||
                                     k.rfind(classes + c.progId + "\\", 0) == 0 || k.rfind(classes + v6, 0) == 0))
                added[k] = values;
        EXPECT_EQ(added, expected);
    }
    ASSERT_EQ(CallServer("DllUnregisterServer"), S_OK);
    const auto removed = ReadHive(MachineHive());
    // Other classes keep their entries under these two parent keys, so unregistering this server
    // may remove only its own subkeys.
    EXPECT_TRUE(removed.count("Software\\Classes\\CLSID")) << "the CLSID key stays";
    EXPECT_TRUE(removed.count("Software\\Classes\\AppID"));
    for (const auto& [k, values] : removed)
        EXPECT_EQ(k.find("{3E778660-CD56-074C-6770-8EEC57CEEAFE}"), std::string::npos) << k;
    EXPECT_FALSE(removed.count("Software\\Classes\\Diduzizuro.VolumeFadePage"));
}

namespace {

// A page whose dialog lacks the second of its three control sinks (the title's comes
// first, as on every page).
const CLSID CLSID_WiringTestPage = {0x5d2c4b7e, 0x1f0a, 0x4c3b, {0x9a, 0x61, 0x27, 0x0d, 0x3e, 0x55, 0x81, 0x42}};

// Each control id is a template argument and so gives a separate event base. The sink map lists
// 501, 502 and 503, but the dialog below has only 501 and 503 beside the title control, so
// connecting fails halfway through.
class CWiringTestPage : public CBaseTransformPage<CWiringTestPage>,
                        public CComCoClass<CWiringTestPage, &CLSID_WiringTestPage>,
                        public IDispEventImpl<501, CWiringTestPage, &DIID__IValueEvents>,
                        public IDispEventImpl<502, CWiringTestPage, &DIID__IValueEvents>,
                        public IDispEventImpl<503, CWiringTestPage, &DIID__IValueEvents> {
public:
    // Must equal the id of the dialog that GetResourceInstance adds, or the page finds no template
    // to open.
    enum { IDD = 900 };
    static const char16_t* Title() { return u"Wiring"; }
    static const char16_t* HelpTopic() { return u"Wiring"; }
    static HINSTANCE GetResourceInstance()
    {
        // The static initialiser runs once, so the dialog is added a single time however often the
        // instance is asked for.
        static HINSTANCE instance = [] {
            HINSTANCE h = afx::MakeModuleHandle("WiringTest");
            const char16_t* fader = u"{F7499266-0951-71B8-7757-00A9379793CB}";
            afx::Resources(h).AddDialog(
                {900,
                 u"",
                 0,
                 0,
                 200,
                 100,
                 WS_CHILD | DS_CONTROL | DS_SETFONT,
                 0,
                 u"MS Shell Dlg",
                 8,
                 {{u"{EFFEB3F1-BD95-E8EA-146D-CC9B7DAA2797}", 247, u"", 100, 0, 90, 20, 0},
                  {fader, 501, u"", 0, 0, 90, 30, WS_TABSTOP, 0, false, {u"Min=0", u"Max=10"}},
                  {fader, 503, u"", 0, 40, 90, 30, WS_TABSTOP, 0, false, {u"Min=0", u"Max=10"}}}});
            return h;
        }();
        return instance;
    }

    DECLARE_BASE_PAGE_EVENTS()
    BEGIN_SINK_MAP(CWiringTestPage)
    BASE_PAGE_SINK_ENTRIES(CWiringTestPage)
    SINK_ENTRY_EX(501, DIID__IValueEvents, 1, &CWiringTestPage::OnFirst)
    SINK_ENTRY_EX(502, DIID__IValueEvents, 1, &CWiringTestPage::OnSecond)
    SINK_ENTRY_EX(503, DIID__IValueEvents, 1, &CWiringTestPage::OnThird)
    END_SINK_MAP()

    BEGIN_MSG_MAP(CWiringTestPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(CBaseTransformPage<CWiringTestPage>)
    END_MSG_MAP()

    HRESULT __stdcall OnFirst(LONG) { return ++first, S_OK; }
    // Each handler only counts its calls. This one has no control in the dialog that could fire
    // it, so its count has to stay 0.
    HRESULT __stdcall OnSecond(LONG) { return ++second, S_OK; }
    HRESULT __stdcall OnThird(LONG) { return ++third, S_OK; }
    void OnConnected() {}
    HRESULT Refresh() { return S_OK; }

    int first = 0, second = 0, third = 0;
    // Holds the result of connecting the sinks. It starts as S_OK while the test expects E_FAIL,
    // so the check also proves that OnInitDialog ran.
    HRESULT advised = S_OK;

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
    {
        InitBase();
        // The map is worked through in order and stops at the first control that is missing. The
        // result is only stored, so the failure does not keep the dialog from opening.
        advised = AtlAdviseSinkMap(this, true);
        return TRUE;
    }
};

} // namespace

TEST(PageWiring, AMissingSinkControlLeavesTheEarlierOnesConnected)
{
    CComObjectStackEx<CWiringTestPage> page;
    HWND parent =
        CreateWindowExW(0, WC_STATIC, u"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    RECT rc{0, 0, 300, 150};
    ASSERT_EQ(page.Activate(parent, &rc, FALSE), S_OK) << "the dialog still opens";
    EXPECT_EQ(page.advised, E_FAIL) << "item 502 is missing";
    // Both faders get the same key, so a count of 0 for the third means that its events are not
    // connected, not that it had no input.
    for (int id : {501, 503}) {
        HWND host = GetDlgItem(page.m_hWnd, id);
        ASSERT_NE(host, nullptr);
        // The dialog item is only the host window; the control that handles the key is its child.
        SendMessageW(GetWindow(host, GW_CHILD), WM_KEYDOWN, VK_END, 0);
    }
    EXPECT_EQ(page.first, 1) << "connected before the missing control";
    EXPECT_EQ(page.second, 0);
    EXPECT_EQ(page.third, 0) << "silent after it";
    // The page's window is a child of this parent, so the page is closed before the parent is
    // destroyed.
    EXPECT_EQ(page.Deactivate(), S_OK);
    DestroyWindow(parent);
}

TEST(PageWiring, AnEventNoEntryListsChangesNothing)
{
    auto transform = Create(CLSID_CVolumeCurveTransform);
    ASSERT_TRUE(transform);
    transform->SetSection(0, 1000);
    transform->Initialize(44100, 2);
    CComPtr<IStaticFilterPreset> presets;
    transform->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&presets));
    presets->UsePreset(3);
    // Taken before the page opens, so the comparison below also shows that merely opening the page
    // writes nothing to the block.
    const VolumeCurveBlock before = BlockOf<VolumeCurveBlock>(transform);
    InFrame(transform, CLSID_CVolumeCurvePage, [&](HWND sheet) {
        // A press on a point only selects it: event 4, which the page does not list.
        auto graph = Control<IGraphControl>(sheet, 310, IID_IGraphControl);
        ASSERT_TRUE(graph);
        LONG l = 0, t = 0, r = 0, b = 0;
        graph->GetPlotRect(&l, &t, &r, &b);
        // Aims at the point at 0.1 across and 0.5 up. The right and bottom edges lie just outside
        // the plot, hence the - 1, and adding 0.5 before the cast rounds to the nearest pixel.
        // With l = 10 and r = 211 this is 10 + 20 + 0.5, cut to 30.
        const int x = static_cast<int>(l + 0.1f * static_cast<float>(r - l - 1) + 0.5f);
        // Window coordinates grow downwards, so the height is taken off the last row. With t = 10
        // and b = 111 this is 110 - 50 + 0.5, cut to 60.
        const int y = static_cast<int>(b - 1 - 0.5f * static_cast<float>(b - t - 1) + 0.5f);
        HWND window = ControlWindow(sheet, 310);
        SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        // The button comes up at the same place with no move between, so the press cannot turn
        // into a drag.
        SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
        const VolumeCurveBlock now = BlockOf<VolumeCurveBlock>(transform);
        EXPECT_EQ(std::memcmp(&before, &now, sizeof now), 0);
        LONG n = 0;
        graph->GetPointCount(&n);
        EXPECT_EQ(n, 4);
    });
}

TEST(PageWiring, TheTitleOpensThePageTopicInTheHelpFile)
{
    const std::string file = ::testing::TempDir() + "harmolith-help.chm";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the page is asked for help.
    std::ofstream(file) << "help";
    std::vector<std::string> launched;
    // Records the command line instead of starting a viewer, and returns true to report that the
    // launch worked.
    afx::SetHelpLauncher([&](const std::vector<std::string>& argv) {
        launched = argv;
        return true;
    });
    CComPtr<ITransformMgr> manager;
    ASSERT_EQ(CoCreateInstance(CLSID_CTransformMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ITransformMgr,
                               reinterpret_cast<void**>(&manager)),
              S_OK);
    ASSERT_EQ(manager->SetHelpFilePath(CComBSTR(win::Utf8ToUtf16(file).c_str())), S_OK);
    auto transform = Create(CLSID_CVolumeTransform);
    ASSERT_TRUE(transform);
    // P + "::/Volume.html": the viewer gets the file and the topic apart.
    InFrame(transform, CLSID_CVolumePage, [&](HWND sheet) { Key(sheet, 247, VK_SPACE); });
    EXPECT_EQ(launched, (std::vector<std::string>{"xchm", file, "Volume.html"}));
    // Without a path ("::/Volume.html") nothing is started and the user is told.
    launched.clear();
    // The page reads the path through the transform manager, so clearing it on this object is
    // enough for the next page to find none.
    ASSERT_EQ(manager->SetHelpFilePath(nullptr), S_OK);
    std::u16string said;
    InFrame(transform, CLSID_CVolumePage, [&](HWND sheet) {
        // Answers the message box at once and keeps its text. Without a handler the key press
        // below could wait for a user.
        afx::ModalService::SetMessageBoxHandler([&](afx::MessageBoxRequest& r) {
            said = r.text;
            return IDOK;
        });
        Key(sheet, 247, VK_SPACE);
    });
    // The list was emptied after the first launch, so it can only be filled if the second press
    // starts a viewer.
    EXPECT_TRUE(launched.empty());
    EXPECT_EQ(said, u"Help is not installed.");
    // The launcher refers to a local variable of this test and must be taken out before that
    // variable goes away.
    afx::SetHelpLauncher(nullptr);
}
