// Controls hosted by class id, with their events sunk by dispatch id through MFC and ATL sink maps.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <tuple>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QTreeWidget>
#include <QThread>
#include <QWidget>

#include "afx/afxwin.h"
#include "afx/qtbridge.h"
#include "filedialog_impl.h"
#include "gdi/qtbridge.h"
#include "win/lasterror.h"

#include "AfxTestSupport.h"

using namespace afxtest;

// ===== controls hosted by class id, with events by dispatch id =====

#include "afx/afxdlgs.h"
#include "afx/atlwin.h"
#include "afx/axhost.h"
#include "afx/olectl.h"
#include "com/runtime.h"
#include "afxtest/testpage.h"
#include "registry/registry.h"
#include "com/atl/base.h"

namespace {

// Hosts a COM test control by class id in dialogs and plain windows, and checks that its events
// reach C++ handlers picked by control id and dispatch id. Each test calls CoInitialize and then
// RegisterTestServer, which stores the server library's path under the class's InprocServer32 key
// so that a class id in a template can be resolved. A BM_CLICK on the control's inner button makes
// it fire event 1, and the sink map of KnobDialog or AtlKnobs appends to an events vector that the
// test compares. KnobDialog needs no connecting call in the test, while AtlKnobs connects and
// disconnects through AtlAdviseSinkMap. Windows are destroyed before CoUninitialize, while COM is
// still up for the controls they host.
void RegisterTestServer(const char16_t* clsid)
{
    std::u16string keyPath = std::u16string(u"CLSID\\") + clsid + u"\\InprocServer32";
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    std::u16string path = win::Utf8ToUtf16(HARMOLITH_AFX_PAGESERVER);
    // REG_SZ data is sized in bytes and includes the terminator: a path of 10 UTF-16 units is
    // written as (10 + 1) * 2 = 22 bytes.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * 2));
    RegCloseKey(key);
}

class KnobDialog : public CDialog {
public:
    static const afx::DialogTemplate& Template()
    {
        // Static because the constructor and CreateIndirect both take its address. A class id in
        // braces where a window class name would stand makes the item a hosted control.
        static const afx::DialogTemplate t{
            0,
            u"Knobs",
            0,
            0,
            120,
            60,
            WS_POPUP | WS_CAPTION,
            0,
            u"MS Shell Dlg",
            8,
            {{u"{5A1C0E3D-6D2F-4B8E-9A41-2C7E18D3056B}", 70, u"", 5, 5, 60, 30, WS_TABSTOP},
             {WC_BUTTON, IDOK, u"OK", 65, 40, 50, 14, BS_DEFPUSHBUTTON}}};
        return t;
    }
    KnobDialog() : CDialog(&Template(), nullptr) {}
    std::vector<std::pair<short, long>> events;

protected:
    DECLARE_EVENTSINK_MAP()
    void OnKnobChanged(short index, long value) { events.emplace_back(index, value); }
};

// The VTS list must match the handler's parameters, since the event's arguments are unpacked by
// it: VTS_I2 for the short, VTS_I4 for the long.
BEGIN_EVENTSINK_MAP(KnobDialog, CDialog)
ON_EVENT(KnobDialog, 70, 1, &KnobDialog::OnKnobChanged, VTS_I2 VTS_I4)
END_EVENTSINK_MAP()

TEST(HostedControls, TemplateHostsAControlByClassIdAndSinksItsEvents)
{
    CoInitialize(nullptr);
    RegisterTestServer(u"{5A1C0E3D-6D2F-4B8E-9A41-2C7E18D3056B}");
    KnobDialog dlg;
    ASSERT_TRUE(dlg.CreateIndirect(&KnobDialog::Template()));
    HWND host = ::GetDlgItem(dlg.m_hWnd, 70);
    ASSERT_NE(host, nullptr);
    // The dialog item is the host window; the control itself is reached through HostedControl or
    // QueryHostedControl.
    EXPECT_EQ(ClassOf(host), u"AtlAxWin");
    IUnknown* unk = afx::HostedControl(host);
    ASSERT_NE(unk, nullptr);
    CComPtr<IWindowedControl> windowed;
    EXPECT_EQ(afx::QueryHostedControl(dlg.m_hWnd, 70, IID_IWindowedControl, reinterpret_cast<void**>(&windowed)), S_OK);
    EXPECT_TRUE(windowed != nullptr);
    // Gives back the first query's reference before the pointer's address is passed out again, as
    // the next call writes straight into it.
    windowed.Release();
    EXPECT_EQ(afx::QueryHostedControl(dlg.m_hWnd, IDOK, IID_IWindowedControl, reinterpret_cast<void**>(&windowed)),
              E_NOINTERFACE);

    // The button is not a direct child of the host: the control puts its own panel between them,
    // so the search has to go deeper than GetDlgItem.
    HWND button = FindDescendant(host, IDC_TEST_KNOB_BUTTON);
    ASSERT_NE(button, nullptr);
    // A sent message returns only after it is handled, so both events are in the vector without
    // pumping a loop.
    SendMessageW(button, BM_CLICK, 0, 0);
    SendMessageW(button, BM_CLICK, 0, 0);
    ASSERT_EQ(dlg.events.size(), 2u);
    // The knob sends a fixed index of 3 and a counter that starts at 100 and is raised before
    // firing, hence 101 and then 102.
    EXPECT_EQ(dlg.events[0], (std::pair<short, long>{3, 101}));
    EXPECT_EQ(dlg.events[1].second, 102);
    dlg.DestroyWindow();
    QCoreApplication::processEvents();

    // CWnd::CreateControl hosts one in any window.
    CWnd frame, knob;
    ASSERT_TRUE(frame.CreateEx(0, nullptr, u"frame", WS_POPUP, CRect(0, 0, 200, 100), nullptr, 0));
    ASSERT_TRUE(knob.CreateControl(CLSID_TestKnob, u"", WS_VISIBLE, CRect(0, 0, 80, 40), &frame, 1027));
    EXPECT_NE(knob.GetControlUnknown(), nullptr);
    EXPECT_EQ(::GetDlgItem(frame.m_hWnd, 1027), knob.m_hWnd);
    // Flipping one bit turns 0x5A1C0E3D into 0x5A1C0F3D, a class id that RegisterTestServer was
    // not given, so creation has to fail.
    CLSID missing = CLSID_TestKnob;
    missing.Data1 ^= 0x100;
    CWnd none;
    EXPECT_FALSE(none.CreateControl(missing, u"", WS_VISIBLE, CRect(0, 0, 10, 10), &frame, 1028));
    frame.DestroyWindow();
    CoUninitialize();
}

} // namespace

namespace {

constexpr UINT IDD_ATL_KNOBS = 211;
constexpr UINT IDD_ATL_KNOBS_NO_70 = 212;

// Knob 70 is sunk on the interface the code names, knob 72 on its default source.
template <UINT Idd>
class AtlKnobs : public CAxDialogImpl<AtlKnobs<Idd>>,
                 public IDispEventImpl<70, AtlKnobs<Idd>, &DIID_TestKnobEvents>,
                 public IDispEventImpl<72, AtlKnobs<Idd>> {
public:
    enum { IDD = Idd };
    std::vector<std::string> events;
    // E_PENDING tells a dialog whose WM_INITDIALOG never ran from one where connecting succeeded
    // or failed.
    HRESULT advised = E_PENDING;

    BEGIN_MSG_MAP(AtlKnobs)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    END_MSG_MAP()

    BEGIN_SINK_MAP(AtlKnobs)
    SINK_ENTRY_EX(70, DIID_TestKnobEvents, 2, &AtlKnobs::OnOther)
    SINK_ENTRY_EX(70, DIID_TestKnobEvents, 1, &AtlKnobs::OnKnob70)
    SINK_ENTRY_EX(70, DIID_TestKnobEvents, 1, &AtlKnobs::OnOther)
    SINK_ENTRY(72, 1, &AtlKnobs::OnKnob72)
    END_SINK_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
    {
        // The template's controls exist by WM_INITDIALOG, so there is something to connect to. The
        // result is kept in a field because the handler's return value only decides the focus.
        advised = AtlAdviseSinkMap(this, true);
        return 1;
    }
    HRESULT OnKnob70(short index, long value)
    {
        events.push_back("70:" + std::to_string(index) + ":" + std::to_string(value));
        return S_OK;
    }
    void OnKnob72(short, long value) { events.push_back("72:" + std::to_string(value)); }
    // Mapped for an event the knob does not fire and as a second entry for event 1, so an "other"
    // in the vector would show a wrong match.
    void OnOther(short, long) { events.push_back("other"); }
};

// An ASSERT in here leaves only this helper, so the calling test goes on and fails at its own
// checks.
void ClickKnob(HWND dlg, int id)
{
    HWND button = FindDescendant(::GetDlgItem(dlg, id), IDC_TEST_KNOB_BUTTON);
    ASSERT_NE(button, nullptr);
    SendMessageW(button, BM_CLICK, 0, 0);
}

TEST(HostedControls, AtlSinkMapRoutesEventsByControlAndDispatchId)
{
    CoInitialize(nullptr);
    RegisterTestServer(u"{5A1C0E3D-6D2F-4B8E-9A41-2C7E18D3056B}");
    // The template must be added before Create, which finds it through the class's IDD.
    afx::Resources(AfxGetResourceHandle())
        .AddDialog({IDD_ATL_KNOBS,
                    u"Knobs",
                    0,
                    0,
                    140,
                    60,
                    WS_POPUP | WS_CAPTION,
                    0,
                    u"MS Shell Dlg",
                    8,
                    {{u"{5A1C0E3D-6D2F-4B8E-9A41-2C7E18D3056B}", 70, u"", 5, 5, 60, 30, 0},
                     {u"{5A1C0E3D-6D2F-4B8E-9A41-2C7E18D3056B}", 72, u"", 70, 5, 60, 30, 0}}});
    AtlKnobs<IDD_ATL_KNOBS> dlg;
    ASSERT_NE(dlg.Create(nullptr), nullptr);
    EXPECT_EQ(dlg.advised, S_OK);
    // Each hosted knob has its own counter from 100, so knob 70 reports 101 while the two clicks
    // on knob 72 report 101 and 102.
    ClickKnob(dlg.m_hWnd, 70);
    ClickKnob(dlg.m_hWnd, 72);
    ClickKnob(dlg.m_hWnd, 72);
    // The first entry for a control and event wins; an entry for an event the
    // control never raises is never called.
    EXPECT_EQ(dlg.events, (std::vector<std::string>{"70:3:101", "72:101", "72:102"}));

    EXPECT_EQ(AtlAdviseSinkMap(&dlg, false), S_OK);
    // These clicks reach no sink but still raise the counters: knob 70 goes to 102 and knob 72 to
    // 103. That is why the next event seen from knob 72 carries 104.
    ClickKnob(dlg.m_hWnd, 70);
    ClickKnob(dlg.m_hWnd, 72);
    EXPECT_EQ(dlg.events.size(), 3u) << "no events once unadvised";
    EXPECT_EQ(AtlAdviseSinkMap(&dlg, true), S_OK);
    EXPECT_EQ(AtlAdviseSinkMap(&dlg, true), S_OK) << "connected sinks are left as they are";
    ClickKnob(dlg.m_hWnd, 72);
    EXPECT_EQ(dlg.events.back(), "72:104");
    EXPECT_EQ(dlg.events.size(), 4u) << "one connection per sink";

    // Destroying the window cuts the sinks, so a new window connects afresh.
    dlg.DestroyWindow();
    // Both event bases have a GetEventCookie, so the cast picks the one for control 70. A cookie
    // of 0 means not connected.
    EXPECT_EQ((static_cast<IDispEventImpl<70, AtlKnobs<IDD_ATL_KNOBS>, &DIID_TestKnobEvents>&>(dlg).GetEventCookie()),
              0u);
    ASSERT_NE(dlg.Create(nullptr), nullptr);
    EXPECT_EQ(dlg.advised, S_OK);
    ClickKnob(dlg.m_hWnd, 70);
    // The new window hosts a new knob, whose count starts over at 101. The vector still holds the
    // old entries, so only the last one is checked.
    EXPECT_EQ(dlg.events.back(), "70:3:101");
    dlg.DestroyWindow();
    CoUninitialize();
}

TEST(HostedControls, AtlSinkMapStopsAtAnItemWithoutControl)
{
    CoInitialize(nullptr);
    RegisterTestServer(u"{5A1C0E3D-6D2F-4B8E-9A41-2C7E18D3056B}");
    // Item 70 is a plain button: connecting fails there, and knob 72 after it stays silent.
    afx::Resources(AfxGetResourceHandle())
        .AddDialog({IDD_ATL_KNOBS_NO_70,
                    u"Knobs",
                    0,
                    0,
                    140,
                    60,
                    WS_POPUP | WS_CAPTION,
                    0,
                    u"MS Shell Dlg",
                    8,
                    {{WC_BUTTON, 70, u"Plain", 5, 5, 60, 14, BS_PUSHBUTTON},
                     {u"{5A1C0E3D-6D2F-4B8E-9A41-2C7E18D3056B}", 72, u"", 70, 5, 60, 30, 0}}});
    AtlKnobs<IDD_ATL_KNOBS_NO_70> dlg;
    ASSERT_NE(dlg.Create(nullptr), nullptr);
    // The entries for 70 come before the one for 72 in the sink map, so the failure at 70 ends the
    // pass before 72 is tried.
    EXPECT_EQ(dlg.advised, E_FAIL);
    ClickKnob(dlg.m_hWnd, 72);
    EXPECT_TRUE(dlg.events.empty());
    EXPECT_EQ(AtlAdviseSinkMap(&dlg, false), S_OK) << "nothing connected, nothing to cut";
    dlg.DestroyWindow();
    CoUninitialize();
}

} // namespace
