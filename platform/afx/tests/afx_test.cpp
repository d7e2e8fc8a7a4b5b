/*
 * Drives the window framework through its Win32-shaped calls and checks the results in live Qt
 * widgets, from dialogs, messages and resources to property sheets, file dialogs and hosted
 * controls. A global environment makes the one QApplication before the tests run. Modal calls have
 * no user: a test installs a handler in afx::ModalService, which plays the user's part while the
 * dialog is open, and Reset must follow so the handler does not reach the next test. Posted
 * messages and timers arrive only while a test pumps the queue. The COM tests first write the test
 * server's path to the registry.
 */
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

namespace {

// The application is made in SetUp, not at namespace scope, so it exists before the first widget
// but after the test framework has started.
struct QtEnv : ::testing::Environment {
    void SetUp() override
    {
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // and outlive this call.
        static int argc = 1;
        static char name[] = "platform_afx_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
};
// Registered by this initializer, before main runs the tests. The framework takes ownership of the
// environment object and deletes it.
const auto* const env = ::testing::AddGlobalTestEnvironment(new QtEnv);

// Runs the UI thread's queue until `done` holds; bounded by rounds, not by time.
template <class F> bool PumpUntil(F done, int rounds = 2000)
{
    // The condition is tested before each round, so one that already holds costs no pumping. A
    // round handles events for up to 5 ms and then sleeps 1 ms, which makes the default 2000
    // rounds at least two seconds of waiting.
    for (int i = 0; i < rounds && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    // Asked once more, so a condition met in the last round still counts. The function is
    // therefore called several times and must not change what it tests.
    return done();
}

// The values count up from 1000, which puts the three radio buttons at 1006, 1007 and 1008. The
// ON_CONTROL_RANGE entry of TestDialog needs them next to each other, so new ids must not go
// between them.
enum : int {
    IDC_TITLE = 1000,
    IDC_EDIT,
    IDC_MULTI,
    IDC_PASSWORD,
    IDC_NUMBER,
    IDC_CHECK,
    IDC_RADIO1,
    IDC_RADIO2,
    IDC_RADIO3,
    IDC_GROUP,
    IDC_COMBO_LIST,
    IDC_COMBO_EDIT,
    IDC_COMBO_SORTED,
    IDC_COMBOEX,
    IDC_LIST,
    IDC_LIST_MULTI,
    IDC_LISTVIEW,
    IDC_TREE,
    IDC_SLIDER,
    IDC_SPIN_EDIT,
    IDC_SPIN,
    IDC_PROGRESS,
    IDC_TAB,
    IDC_DATE,
    IDC_LINK,
    IDC_PICTURE,
    IDC_FLOAT,
};

// One template with the control kinds the dialog tests need. Positions and sizes are dialog units,
// which the first test converts back to pixels to check the layout.
const afx::DialogTemplate& EveryControlTemplate()
{
    // The order of the items carries meaning. The radio group runs from the button with WS_GROUP
    // to the next item that has it, the check box, so the three radio buttons must stay together.
    // The up-down has UDS_AUTOBUDDY and takes the item before it as its buddy, so it must directly
    // follow its edit control. The template is static because dialogs are given its address.
    static const afx::DialogTemplate t{
        100,
        u"Every Control",
        0,
        0,
        320,
        230,
        WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
        0,
        u"MS Shell Dlg",
        8,
        {
            {WC_STATIC, IDC_TITLE, u"&Name:", 7, 9, 40, 8, SS_LEFT},
            {WC_EDIT, IDC_EDIT, u"", 50, 7, 100, 14, ES_AUTOHSCROLL | WS_TABSTOP | WS_BORDER},
            {WC_EDIT, IDC_MULTI, u"", 160, 7, 150, 30, ES_MULTILINE | ES_WANTRETURN | WS_TABSTOP | WS_BORDER},
            {WC_EDIT, IDC_PASSWORD, u"", 50, 25, 100, 14, ES_PASSWORD | WS_TABSTOP | WS_BORDER},
            {WC_EDIT, IDC_NUMBER, u"", 50, 43, 45, 14, ES_NUMBER | WS_TABSTOP | WS_BORDER},
            {WC_EDIT, IDC_FLOAT, u"", 100, 43, 50, 14, WS_TABSTOP | WS_BORDER},
            {WC_BUTTON, IDC_GROUP, u"Mode", 7, 60, 143, 52, BS_GROUPBOX},
            {WC_BUTTON, IDC_RADIO1, u"&First", 14, 72, 60, 10, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
            {WC_BUTTON, IDC_RADIO2, u"&Second", 14, 84, 60, 10, BS_AUTORADIOBUTTON},
            {WC_BUTTON, IDC_RADIO3, u"&Third", 14, 96, 60, 10, BS_AUTORADIOBUTTON},
            {WC_BUTTON, IDC_CHECK, u"&Loop playback", 80, 72, 66, 10, BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP},
            {WC_COMBOBOX, IDC_COMBO_LIST, u"", 160, 42, 70, 60, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
            {WC_COMBOBOX, IDC_COMBO_EDIT, u"", 240, 42, 70, 60, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP},
            {WC_COMBOBOX, IDC_COMBO_SORTED, u"", 160, 60, 70, 60,
             CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP},
            {WC_COMBOBOXEX, IDC_COMBOEX, u"", 240, 60, 70, 60, CBS_DROPDOWNLIST | WS_TABSTOP},
            {WC_LISTBOX, IDC_LIST, u"", 160, 78, 70, 40, LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER | WS_TABSTOP},
            {WC_LISTBOX, IDC_LIST_MULTI, u"", 240, 78, 70, 40,
             LBS_NOTIFY | LBS_EXTENDEDSEL | WS_VSCROLL | WS_BORDER | WS_TABSTOP},
            {WC_LISTVIEW, IDC_LISTVIEW, u"", 7, 118, 143, 50, LVS_REPORT | LVS_EDITLABELS | WS_BORDER | WS_TABSTOP},
            {WC_TREEVIEW, IDC_TREE, u"", 160, 122, 150, 46,
             TVS_HASBUTTONS | TVS_LINESATROOT | TVS_CHECKBOXES | WS_BORDER | WS_TABSTOP},
            {TRACKBAR_CLASS, IDC_SLIDER, u"", 7, 172, 100, 15, TBS_AUTOTICKS | WS_TABSTOP},
            {WC_EDIT, IDC_SPIN_EDIT, u"", 112, 172, 40, 14, ES_NUMBER | WS_BORDER | WS_TABSTOP},
            {UPDOWN_CLASS, IDC_SPIN, u"", 0, 0, 10, 14,
             UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS},
            {PROGRESS_CLASS, IDC_PROGRESS, u"", 160, 174, 150, 10, 0},
            {WC_TABCONTROL, IDC_TAB, u"", 7, 190, 143, 14, WS_TABSTOP},
            {DATETIMEPICK_CLASS, IDC_DATE, u"", 160, 190, 80, 14, DTS_SHORTDATEFORMAT | WS_TABSTOP},
            {WC_LINK, IDC_LINK, u"See <a href=\"https://example.org/help\" id=\"help\">the help</a>.", 245, 192, 70, 10,
             WS_TABSTOP},
            {WC_STATIC, IDC_PICTURE, u"", 7, 210, 16, 16, SS_BITMAP},
            {WC_BUTTON, IDOK, u"OK", 206, 210, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
            {WC_BUTTON, IDCANCEL, u"Cancel", 263, 210, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
        }};
    return t;
}

// Counts the notifications its controls send, and holds one member for each value DoDataExchange
// moves. The initial values are what the controls must show once the dialog has been made.
class TestDialog : public CDialogEx {
public:
    TestDialog() : CDialogEx(&EveryControlTemplate(), nullptr) {}
    int editChanges = 0;
    int comboSelChanges = 0;
    int radioClicks = 0;
    int listSelChanges = 0;
    int spinDeltas = 0;
    int lastDelta = 0;
    int hscrollCode = -1;
    int itemChanged = 0;
    int treeSelChanged = 0;
    int linkClicks = 0;
    std::u16string linkUrl;
    bool refuseSpin = false;

    // Data exchange
    int number = 42;
    float gain = 1.5f;
    CString name = u"Take 1";
    int loop = 1;
    int mode = 1;
    int format = 2;
    CString genre = u"Jazz";
    CString preset = u"Bright";
    // The upper limit of the number field. It also appears in the message the range test expects,
    // "between 1 and 512".
    int maxNumber = 512;

    // Runs in both directions: UpdateData(FALSE) fills the controls and UpdateData(TRUE) reads
    // them. Each check directly follows the exchange of its own value, because a failed check
    // refers to the control exchanged last. A failure ends the exchange, so the members further
    // down keep their old values.
    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Text(dx, IDC_EDIT, name);
        DDV_MaxChars(dx, name, 20);
        DDX_Text(dx, IDC_NUMBER, number);
        DDV_MinMaxInt(dx, number, 1, maxNumber);
        DDX_Text(dx, IDC_FLOAT, gain);
        DDV_MinMaxFloat(dx, gain, 0.0f, 10.0f);
        DDX_Check(dx, IDC_CHECK, loop);
        // Stores the position within the group that starts at IDC_RADIO1, not a control id: mode 1
        // is the second button.
        DDX_Radio(dx, IDC_RADIO1, mode);
        DDX_CBIndex(dx, IDC_COMBO_LIST, format);
        DDX_CBString(dx, IDC_COMBO_EDIT, genre);
        DDX_LBString(dx, IDC_LIST, preset);
    }

    // The lists are filled before the base class runs, because the base class loads the members
    // into the controls. With the order turned round, format 2 and the preset "Bright" would be
    // looked up in empty lists and nothing would be selected.
    BOOL OnInitDialog() override
    {
        auto* fmt = static_cast<CComboBox*>(GetDlgItem(IDC_COMBO_LIST));
        // This combo box does not sort, so the order here gives the index in format: 2 is MP3 and
        // 3 is Ogg Vorbis.
        for (const char16_t* s : {u"WAV", u"FLAC", u"MP3", u"Ogg Vorbis"})
            fmt->AddString(s);
        auto* genres = static_cast<CComboBox*>(GetDlgItem(IDC_COMBO_EDIT));
        for (const char16_t* s : {u"Blues", u"Jazz", u"Jazz Fusion", u"Rock"})
            genres->AddString(s);
        auto* presets = static_cast<CListBox*>(GetDlgItem(IDC_LIST));
        // The list box has LBS_SORT, so its indexes follow the alphabet and not this order.
        for (const char16_t* s : {u"Warm", u"Bright", u"Flat"})
            presets->AddString(s);
        return CDialogEx::OnInitDialog();
    }

protected:
    DECLARE_MESSAGE_MAP()
    void OnEditChange() { ++editChanges; }
    void OnComboChange() { ++comboSelChanges; }
    // One handler serves the three radio buttons; the range entry passes the id, which is not
    // needed for counting.
    void OnRadio(UINT) { ++radioClicks; }
    void OnListChange() { ++listSelChanges; }
    // The answer is a veto: 1 makes the up-down keep its position, 0 lets the step happen. The
    // delta is recorded in both cases, so a refused step is still counted.
    void OnSpinDelta(NMHDR* hdr, LRESULT* result)
    {
        ++spinDeltas;
        lastDelta = reinterpret_cast<NMUPDOWN*>(hdr)->iDelta;
        *result = refuseSpin ? 1 : 0;
    }
    void OnHScroll(UINT code, UINT, CScrollBar*) { hscrollCode = static_cast<int>(code); }
    void OnItemChanged(NMHDR*, LRESULT* result)
    {
        ++itemChanged;
        *result = 0;
    }
    void OnTreeSel(NMHDR*, LRESULT*) { ++treeSelChanged; }
    // The notification carries the link's address, so the handler does not have to look into the
    // control's markup.
    void OnLink(NMHDR* hdr, LRESULT*)
    {
        ++linkClicks;
        linkUrl = reinterpret_cast<NMLINK*>(hdr)->item.szUrl;
    }
};

// Each entry ties a notification code and control id to one of the counters above. The entry for
// radio clicks covers the ids from IDC_RADIO1 to IDC_RADIO3 inclusive.
BEGIN_MESSAGE_MAP(TestDialog, CDialogEx)
ON_EN_CHANGE(IDC_EDIT, &TestDialog::OnEditChange)
ON_CBN_SELCHANGE(IDC_COMBO_LIST, &TestDialog::OnComboChange)
ON_CONTROL_RANGE(BN_CLICKED, IDC_RADIO1, IDC_RADIO3, &TestDialog::OnRadio)
ON_LBN_SELCHANGE(IDC_LIST, &TestDialog::OnListChange)
ON_NOTIFY(UDN_DELTAPOS, IDC_SPIN, &TestDialog::OnSpinDelta)
ON_WM_HSCROLL()
ON_NOTIFY(LVN_ITEMCHANGED, IDC_LISTVIEW, &TestDialog::OnItemChanged)
ON_NOTIFY(TVN_SELCHANGED, IDC_TREE, &TestDialog::OnTreeSel)
ON_NOTIFY(NM_CLICK, IDC_LINK, &TestDialog::OnLink)
END_MESSAGE_MAP()

struct Boxes {
    // The requests in the order they came. Tests compare text, caption and type with what a user
    // would have been shown.
    std::vector<afx::MessageBoxRequest> seen;
    int answer = IDOK;
    Boxes()
    {
        // The handler holds a pointer to this object, so it must not outlive it; the destructor
        // removes it. The answer is read at each call, so a test can change it between two boxes.
        afx::ModalService::SetMessageBoxHandler([this](afx::MessageBoxRequest& r) {
            seen.push_back(r);
            return answer;
        });
    }
    // Reset drops the dialog handlers too, not only this one. ModalDialogIsAnsweredByScript
    // depends on that for its unattended case.
    ~Boxes() { afx::ModalService::Reset(); }
};

// Builds the string from the returned length, which does not include the terminator.
std::u16string ClassOf(HWND h)
{
    WCHAR buf[64];
    int n = GetClassNameW(h, buf, 64);
    return std::u16string(buf, static_cast<size_t>(n));
}

// Text beyond 255 units is cut off by the buffer. A missing control gives length 0 and so an empty
// string.
std::u16string TextOf(HWND dlg, int id)
{
    WCHAR buf[256];
    UINT n = GetDlgItemTextW(dlg, id, buf, 256);
    return std::u16string(buf, n);
}

TEST(Dialogs, TemplateMakesEveryControlKindAtItsDialogUnits)
{
    // The dialog is modeless here: CreateIndirect returns with the window made, and the test
    // destroys it itself at the end.
    TestDialog dlg;
    ASSERT_TRUE(dlg.CreateIndirect(&EveryControlTemplate()));
    HWND h = dlg.m_hWnd;
    struct Kind {
        int id;
        const char16_t* cls;
    } kinds[] = {{IDC_EDIT, u"Edit"},
                 {IDC_CHECK, u"Button"},
                 {IDC_COMBOEX, u"ComboBoxEx32"},
                 {IDC_LIST, u"ListBox"},
                 {IDC_LISTVIEW, u"SysListView32"},
                 {IDC_TREE, u"SysTreeView32"},
                 {IDC_SLIDER, u"msctls_trackbar32"},
                 {IDC_SPIN, u"msctls_updown32"},
                 {IDC_PROGRESS, u"msctls_progress32"},
                 {IDC_TAB, u"SysTabControl32"},
                 {IDC_DATE, u"SysDateTimePick32"},
                 {IDC_LINK, u"SysLink"},
                 {IDC_PICTURE, u"Static"}};
    for (const Kind& k : kinds)
        EXPECT_EQ(ClassOf(GetDlgItem(h, k.id)), k.cls) << k.id;

    // Every control sits where its dialog units say, with the template font's base units.
    for (const afx::DialogItem& item : EveryControlTemplate().items) {
        if (item.id == IDC_SPIN || item.id == IDC_SPIN_EDIT)
            continue; // the up-down takes its place beside its buddy
        // The rectangle goes from dialog units to pixels with the dialog's own font. The control's
        // place is then read from the screen and brought into the dialog's client coordinates,
        // because GetWindowRect answers in screen coordinates.
        RECT dlu{item.x, item.y, item.x + item.cx, item.y + item.cy};
        ASSERT_TRUE(MapDialogRect(h, &dlu));
        RECT wr;
        GetWindowRect(GetDlgItem(h, item.id), &wr);
        POINT tl{wr.left, wr.top};
        ScreenToClient(h, &tl);
        EXPECT_EQ(tl.x, dlu.left) << item.id;
        EXPECT_EQ(tl.y, dlu.top) << item.id;
        // A quarter of cx is one horizontal unit, and an eighth of cy one vertical unit. Rounding
        // edges and rounding sizes can differ by a pixel: with cy 13, the group box at y 60 with
        // height 52 is 85 pixels high, while its rounded edges, 98 and 182, lie 84 apart. Only the
        // left and top edges are therefore taken from the mapped rectangle.
        SIZE base = afx::detail::DialogBaseUnits(h);
        // Sizes convert on their own, as the dialog manager does.
        EXPECT_EQ(wr.right - wr.left, MulDiv(item.cx, base.cx, 4)) << item.id;
        bool combo = std::u16string_view(item.cls).compare(WC_COMBOBOX) == 0 ||
                     std::u16string_view(item.cls).compare(WC_COMBOBOXEX) == 0;
        if (!combo) { // a combo box's height in the template includes its list
            EXPECT_EQ(wr.bottom - wr.top, MulDiv(item.cy, base.cy, 8)) << item.id;
        }
    }
    SIZE base = afx::detail::DialogBaseUnits(h);
    // A range rather than exact values: the base units follow the font that is really used, and
    // that can vary between machines.
    EXPECT_GE(base.cx, 5);
    EXPECT_LE(base.cx, 8);
    EXPECT_GE(base.cy, 12);
    EXPECT_LE(base.cy, 15);
    dlg.DestroyWindow();
}

TEST(Dialogs, ControlsAnswerTheirMessagesAndNotifyTheirParent)
{
    TestDialog dlg;
    ASSERT_TRUE(dlg.CreateIndirect(&EveryControlTemplate()));
    HWND h = dlg.m_hWnd;
    // Loading the members into the controls already causes EN_CHANGE, so later counts are compared
    // with this value and not with zero.
    int initialChanges = dlg.editChanges;

    // Edit: text round trip, EN_CHANGE, limit.
    SetDlgItemTextW(h, IDC_EDIT, u"Overdub");
    EXPECT_EQ(TextOf(h, IDC_EDIT), u"Overdub");
    EXPECT_GT(dlg.editChanges, initialChanges);
    SetDlgItemTextW(h, IDC_MULTI, u"one\r\ntwo");
    EXPECT_EQ(TextOf(h, IDC_MULTI), u"one\r\ntwo");
    // The CR LF pair counts as one line break, so the text has two lines, and reading it back
    // returns the pair unchanged.
    EXPECT_EQ(SendDlgItemMessageW(h, IDC_MULTI, EM_GETLINECOUNT, 0, 0), 2);

    // Combo boxes: prefix selection, no CBN_SELCHANGE for programmatic selection, sorting.
    HWND combo = GetDlgItem(h, IDC_COMBO_EDIT);
    // A start of -1 searches from the first item. The match is by prefix and ignores case: "jazz
    // f" passes over "Jazz" at index 1 and selects "Jazz Fusion" at 2.
    EXPECT_EQ(SendMessageW(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"jazz f")), 2);
    EXPECT_EQ(TextOf(h, IDC_COMBO_EDIT), u"Jazz Fusion");
    EXPECT_EQ(SendMessageW(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"Polka")),
              CB_ERR);
    HWND fmt = GetDlgItem(h, IDC_COMBO_LIST);
    SendMessageW(fmt, CB_SETCURSEL, 1, 0);
    EXPECT_EQ(dlg.comboSelChanges, 0);
    // There are four items, so index 9 is refused. The failed call also clears the selection,
    // which is why CB_GETCURSEL then answers CB_ERR instead of the 1 set before.
    EXPECT_EQ(SendMessageW(fmt, CB_SETCURSEL, 9, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(fmt, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(fmt, CB_SETITEMDATA, 2, 1234), TRUE);
    EXPECT_EQ(SendMessageW(fmt, CB_GETITEMDATA, 2, 0), 1234);
    EXPECT_EQ(SendMessageW(fmt, CB_GETITEMDATA, 7, 0), CB_ERR);
    HWND sorted = GetDlgItem(h, IDC_COMBO_SORTED);
    for (const char16_t* s : {u"beta", u"Alpha", u"gamma"})
        SendMessageW(sorted, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    WCHAR buf[32];
    // "Alpha" was added second but is found at index 0, since the box has CBS_SORT.
    SendMessageW(sorted, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(buf));
    EXPECT_EQ(std::u16string(buf), u"Alpha");
    EXPECT_EQ(SendMessageW(sorted, CB_DELETESTRING, 5, 0), CB_ERR);

    // ComboBoxEx items carry indent, text and data.
    COMBOBOXEXITEMW item{CBEIF_TEXT | CBEIF_INDENT | CBEIF_LPARAM, -1, const_cast<LPWSTR>(u"Music"), 0, 0, 0, 0, 1, 77};
    // The item's index of -1 means append. The answer is the index it got, 0 in the empty box.
    EXPECT_EQ(SendDlgItemMessageW(h, IDC_COMBOEX, CBEM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)), 0);
    WCHAR exText[32] = {};
    // When reading, the caller brings the buffer and its size, and the mask says which fields are
    // to be filled.
    COMBOBOXEXITEMW got{CBEIF_TEXT | CBEIF_LPARAM, 0, exText, 32, 0, 0, 0, 0, 0};
    ASSERT_TRUE(SendDlgItemMessageW(h, IDC_COMBOEX, CBEM_GETITEMW, 0, reinterpret_cast<LPARAM>(&got)));
    EXPECT_EQ(std::u16string(exText), u"Music");
    EXPECT_EQ(got.lParam, 77);

    // Radio group: a click checks one and clears the rest of its group only.
    CheckDlgButton(h, IDC_CHECK, BST_CHECKED);
    // BM_CLICK behaves as a user's click and raises BN_CLICKED, so the two clicks give a count of
    // 2. The check box lies behind the next WS_GROUP and keeps its mark.
    SendDlgItemMessageW(h, IDC_RADIO1, BM_CLICK, 0, 0);
    SendDlgItemMessageW(h, IDC_RADIO3, BM_CLICK, 0, 0);
    EXPECT_EQ(IsDlgButtonChecked(h, IDC_RADIO1), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(IsDlgButtonChecked(h, IDC_RADIO3), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(h, IDC_CHECK), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(dlg.radioClicks, 2);

    // List boxes: single selection answers, multiple selection counts.
    HWND list = GetDlgItem(h, IDC_LIST);
    EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 3);
    // Index 1 is the place of "Flat" in the sorted list, found by prefix without regard to case.
    EXPECT_EQ(SendMessageW(list, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"fl")), 1);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1);
    // A count of selected items exists only for lists with multiple selection; a single-selection
    // list answers LB_ERR.
    EXPECT_EQ(SendMessageW(list, LB_GETSELCOUNT, 0, 0), LB_ERR);
    HWND multi = GetDlgItem(h, IDC_LIST_MULTI);
    for (const char16_t* s : {u"a", u"b", u"c"})
        SendMessageW(multi, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    // An index of -1 applies to all the items. After item 1 is taken out again, 0 and 2 remain, so
    // the second entry of the answer is 2.
    SendMessageW(multi, LB_SETSEL, TRUE, -1);
    SendMessageW(multi, LB_SETSEL, FALSE, 1);
    int sel[3] = {};
    EXPECT_EQ(SendMessageW(multi, LB_GETSELITEMS, 3, reinterpret_cast<LPARAM>(sel)), 2);
    EXPECT_EQ(sel[1], 2);
    // The other way round, LB_SETCURSEL is refused by a list with multiple selection.
    EXPECT_EQ(SendMessageW(multi, LB_SETCURSEL, 0, 0), LB_ERR);
    EXPECT_EQ(dlg.listSelChanges, 0);

    // Trackbar: range and position by message.
    HWND slider = GetDlgItem(h, IDC_SLIDER);
    SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, 200));
    SendMessageW(slider, TBM_SETPOS, TRUE, 150);
    EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), 150);
    // Positions are held inside the range: 999 becomes 200.
    SendMessageW(slider, TBM_SETPOS, TRUE, 999);
    EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), 200);

    // Up-down with its automatic buddy.
    HWND spin = GetDlgItem(h, IDC_SPIN);
    // The buddy was never set by message. UDS_AUTOBUDDY picked the control before the up-down in
    // the template.
    EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(spin, UDM_GETBUDDY, 0, 0)), GetDlgItem(h, IDC_SPIN_EDIT));
    SendMessageW(spin, UDM_SETRANGE32, 0, 1200);
    // UDS_SETBUDDYINT writes the position into the buddy. The next step crosses the thousand,
    // where UDS_NOTHOUSANDS keeps the text at "1000" without a separator.
    SendMessageW(spin, UDM_SETPOS32, 0, 999);
    EXPECT_EQ(TextOf(h, IDC_SPIN_EDIT), u"999");
    QWidget* spinWidget = afx::WidgetOf(spin);
    // The two arrow buttons come in the order they were made, with the upward one first.
    auto buttons = spinWidget->findChildren<QAbstractButton*>();
    ASSERT_EQ(buttons.size(), 2);
    buttons[0]->click(); // up
    EXPECT_EQ(dlg.spinDeltas, 1);
    EXPECT_EQ(dlg.lastDelta, 1);
    EXPECT_EQ(TextOf(h, IDC_SPIN_EDIT), u"1000");
    // From here OnSpinDelta answers 1. The click still sends its notification, but the position
    // must stay at 1000.
    dlg.refuseSpin = true;
    buttons[0]->click();
    EXPECT_EQ(SendMessageW(spin, UDM_GETPOS32, 0, 0), 1000) << "a nonzero answer to UDN_DELTAPOS keeps the position";

    // Progress bar.
    HWND progress = GetDlgItem(h, IDC_PROGRESS);
    SendMessageW(progress, PBM_SETRANGE32, 0, 100);
    // PBM_SETPOS answers the position from before the call: 0 first, then 40. The 140 is held to
    // the range, so 100 is read back.
    EXPECT_EQ(SendMessageW(progress, PBM_SETPOS, 40, 0), 0);
    EXPECT_EQ(SendMessageW(progress, PBM_SETPOS, 140, 0), 40);
    EXPECT_EQ(SendMessageW(progress, PBM_GETPOS, 0, 0), 100);

    // Tabs.
    HWND tab = GetDlgItem(h, IDC_TAB);
    TCITEMW ti{TCIF_TEXT, 0, 0, const_cast<LPWSTR>(u"General"), 0, 0, 0};
    SendMessageW(tab, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ti));
    ti.pszText = const_cast<LPWSTR>(u"Advanced");
    SendMessageW(tab, TCM_INSERTITEMW, 1, reinterpret_cast<LPARAM>(&ti));
    EXPECT_EQ(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0), 2);
    // The answer is the tab selected before. It is 0 because the first tab inserted became the
    // current one without being asked for.
    EXPECT_EQ(SendMessageW(tab, TCM_SETCURSEL, 1, 0), 0);
    EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 1);

    // List view: columns, items, states with LVN_ITEMCHANGED.
    auto* lv = static_cast<CListCtrl*>(dlg.GetDlgItem(IDC_LISTVIEW));
    EXPECT_EQ(lv->InsertColumn(0, u"Marker", LVCFMT_LEFT, 80), 0);
    EXPECT_EQ(lv->InsertColumn(1, u"Position", LVCFMT_RIGHT, 60), 1);
    EXPECT_EQ(lv->InsertItem(0, u"Intro"), 0);
    EXPECT_EQ(lv->InsertItem(1, u"Chorus"), 1);
    // The first index is the item and the second the column: this fills the Position column of
    // "Chorus".
    lv->SetItemText(1, 1, u"0:42.000");
    EXPECT_EQ(lv->GetItemText(1, 1), CString(u"0:42.000"));
    lv->SetItemData(1, 0xBEEF);
    EXPECT_EQ(lv->GetItemData(1), 0xBEEFu);
    // Inserting items and setting data may have sent notifications of their own, so only the
    // growth of the counter is tested.
    int changedBefore = dlg.itemChanged;
    lv->SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_GT(dlg.itemChanged, changedBefore);
    EXPECT_EQ(lv->GetNextItem(-1, LVNI_SELECTED), 1);
    EXPECT_FALSE(lv->DeleteItem(5));

    // Tree view with check boxes and selection notifications.
    auto* tree = static_cast<CTreeCtrl*>(dlg.GetDlgItem(IDC_TREE));
    // The handles returned here are the only way to name an item later. The root is inserted
    // without a parent and the child under it, which the two lookups below confirm in both
    // directions.
    HTREEITEM root = tree->InsertItem(u"Effects");
    HTREEITEM child = tree->InsertItem(u"Reverb", root);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(tree->GetChildItem(root), child);
    EXPECT_EQ(tree->GetParentItem(child), root);
    EXPECT_FALSE(tree->GetCheck(child));
    tree->SetCheck(child, TRUE);
    EXPECT_TRUE(tree->GetCheck(child));
    tree->SelectItem(child);
    EXPECT_EQ(tree->GetSelectedItem(), child);
    EXPECT_EQ(dlg.treeSelChanged, 1);
    EXPECT_EQ(tree->GetCount(), 2u);
    // A handle the tree never gave out is refused. The call answers FALSE and does not treat the
    // number as an item.
    EXPECT_FALSE(tree->SelectItem(reinterpret_cast<HTREEITEM>(0xDEAD)));

    // Date-time picker.
    SYSTEMTIME st{2026, 12, 0, 16, 20, 15, 0, 0};
    // The third field of SYSTEMTIME is the day of the week, so the values are 16 December 2026,
    // 20:15.
    EXPECT_TRUE(SendDlgItemMessageW(h, IDC_DATE, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st)));
    SYSTEMTIME back{};
    EXPECT_EQ(SendDlgItemMessageW(h, IDC_DATE, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&back)), GDT_VALID);
    EXPECT_EQ(back.wYear, 2026);
    EXPECT_EQ(back.wDay, 16);
    // Month 13 and day 40 do not exist; the control refuses the whole value.
    SYSTEMTIME bad{2026, 13, 0, 40, 0, 0, 0, 0};
    EXPECT_FALSE(SendDlgItemMessageW(h, IDC_DATE, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&bad)));

    // SysLink: activating the link reports its address.
    QWidget* link = afx::WidgetOf(GetDlgItem(h, IDC_LINK));
    // Raises the label's own signal instead of aiming a mouse at the text. The argument "#0" names
    // the first link by position, and the control turns it back into the address given in the
    // template.
    QMetaObject::invokeMethod(link, "linkActivated", Q_ARG(QString, QStringLiteral("#0")));
    EXPECT_EQ(dlg.linkClicks, 1);
    EXPECT_EQ(dlg.linkUrl, u"https://example.org/help");
    dlg.DestroyWindow();
}

TEST(Dialogs, DataExchangeRoundTripAndRangeError)
{
    Boxes boxes;
    TestDialog dlg;
    ASSERT_TRUE(dlg.CreateIndirect(&EveryControlTemplate()));
    HWND h = dlg.m_hWnd;
    // Loading put the members into the controls.
    EXPECT_EQ(TextOf(h, IDC_EDIT), u"Take 1");
    EXPECT_EQ(TextOf(h, IDC_NUMBER), u"42");
    EXPECT_EQ(TextOf(h, IDC_FLOAT), u"1.5");
    // Mode 1 counts from the first radio button, so it checks the second one.
    EXPECT_EQ(IsDlgButtonChecked(h, IDC_RADIO2), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(TextOf(h, IDC_COMBO_LIST), u"MP3");
    EXPECT_EQ(TextOf(h, IDC_COMBO_EDIT), u"Jazz");
    EXPECT_EQ(SendDlgItemMessageW(h, IDC_LIST, LB_GETCURSEL, 0, 0), 0) << "sorted: Bright, Flat, Warm";

    // The user's changes come back.
    SetDlgItemTextW(h, IDC_EDIT, u"Take 2");
    SetDlgItemTextW(h, IDC_NUMBER, u"128");
    SetDlgItemTextW(h, IDC_FLOAT, u"2.25");
    CheckDlgButton(h, IDC_CHECK, BST_UNCHECKED);
    SendDlgItemMessageW(h, IDC_RADIO3, BM_CLICK, 0, 0);
    SendDlgItemMessageW(h, IDC_COMBO_LIST, CB_SETCURSEL, 3, 0);
    SetDlgItemTextW(h, IDC_COMBO_EDIT, u"Ambient");
    // Index 2 in the sorted list is "Warm".
    SendDlgItemMessageW(h, IDC_LIST, LB_SETCURSEL, 2, 0);
    ASSERT_TRUE(dlg.UpdateData(TRUE));
    EXPECT_EQ(dlg.name, CString(u"Take 2"));
    EXPECT_EQ(dlg.number, 128);
    EXPECT_FLOAT_EQ(dlg.gain, 2.25f);
    EXPECT_EQ(dlg.loop, 0);
    EXPECT_EQ(dlg.mode, 2);
    EXPECT_EQ(dlg.format, 3);
    EXPECT_EQ(dlg.genre, CString(u"Ambient"));
    EXPECT_EQ(dlg.preset, CString(u"Warm"));
    // A successful exchange shows no message box; the cases below expect exactly one each.
    EXPECT_TRUE(boxes.seen.empty());

    // Two kinds of failure: text that is no number fails in the exchange itself, and a readable
    // value out of its limits fails in the check after it. The wording of the message tells them
    // apart.
    struct Case {
        int id;
        const char16_t* text;
        const char16_t* message;
    } cases[] = {
        {IDC_NUMBER, u"700", u"Please enter an integer between 1 and 512."},
        {IDC_NUMBER, u"12x", u"Please enter an integer."},
        {IDC_FLOAT, u"11", u"Please enter a number between 0 and 10."},
        {IDC_FLOAT, u"loud", u"Please enter a number."},
        {IDC_EDIT, u"a name much longer than twenty", u"Please enter no more than 20 characters."},
    };
    for (const Case& c : cases) {
        boxes.seen.clear();
        // A failed exchange leaves what it had read so far in the members, as the framework does.
        dlg.number = 128;
        dlg.gain = 2.25f;
        dlg.name = u"Take 2";
        dlg.UpdateData(FALSE);
        SetDlgItemTextW(h, c.id, c.text);
        EXPECT_FALSE(dlg.UpdateData(TRUE)) << win::Utf16ToUtf8(c.text);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, c.message);
        // The type holds buttons and icon together; the mask leaves the icon.
        EXPECT_EQ(boxes.seen[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
    }
    dlg.DestroyWindow();
}

TEST(Dialogs, ModalDialogIsAnsweredByScript)
{
    Boxes boxes;
    // The handler runs while DoModal is active and gets the window of the open dialog. The click
    // on OK reads the controls and ends the dialog, so DoModal returns IDOK with the new number in
    // the member.
    afx::ModalService::SetDialogHandler([](HWND dlg) {
        SetDlgItemTextW(dlg, IDC_NUMBER, u"64");
        SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0);
    });
    TestDialog dlg;
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.number, 64);
    EXPECT_EQ(dlg.m_hWnd, nullptr) << "the window is gone after the modal loop";

    // OK with a value out of range keeps the dialog open; Cancel ends it.
    afx::ModalService::SetDialogHandler([](HWND dlg) {
        // The minimum is 1, so the exchange fails, the box is answered by the fixture, and the
        // dialog stays. WM_CLOSE is then needed to end it, and it counts as Cancel.
        SetDlgItemTextW(dlg, IDC_NUMBER, u"0");
        SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0);
        EXPECT_TRUE(IsWindow(dlg));
        // The window still existing is not proof enough, because a dialog can be told to end
        // before it is destroyed; so the loop's state is asked for as well.
        EXPECT_FALSE(afx::detail::ModalEnded(dlg));
        SendMessageW(dlg, WM_CLOSE, 0, 0);
    });
    TestDialog again;
    EXPECT_EQ(again.DoModal(), IDCANCEL);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, u"Please enter an integer between 1 and 512.");

    // Nobody to answer: the offscreen platform cancels at once.
    afx::ModalService::Reset();
    TestDialog unattended;
    EXPECT_EQ(unattended.DoModal(), IDCANCEL);
}

// A window that records on which thread and in what order its messages are handled. Only its
// handlers write the members.
class Worker : public CWnd {
public:
    // Tests wait on this count while pumping, and read the other members once it has reached the
    // expected value.
    std::atomic<int> received{0};
    Qt::HANDLE handlerThread = nullptr;
    WPARAM lastValue = 0;
    UINT_PTR timerId = 0;
    int timerTicks = 0;

protected:
    DECLARE_MESSAGE_MAP()
    LRESULT OnProgress(WPARAM wp, LPARAM)
    {
        handlerThread = QThread::currentThreadId();
        lastValue = wp;
        // Raised last, so whoever sees the new count finds the thread and value of the same
        // message already stored.
        ++received;
        return 0;
    }
    void OnTimer(UINT_PTR id)
    {
        timerId = id;
        ++timerTicks;
    }
};

BEGIN_MESSAGE_MAP(Worker, CWnd)
ON_MESSAGE(WM_USER + 100, &Worker::OnProgress)
ON_WM_TIMER()
END_MESSAGE_MAP()

TEST(Messages, PostedFromAWorkerThreadArriveOnTheUiThread)
{
    Worker w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, u"worker", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 0));
    HWND h = w.m_hWnd;
    // Posting does not wait for the receiver, so the thread can finish and be joined before any
    // message has been handled. That makes the zero below a firm expectation and not a matter of
    // timing.
    std::thread t([h] {
        for (int i = 1; i <= 50; ++i)
            PostMessageW(h, WM_USER + 100, static_cast<WPARAM>(i), 0);
    });
    t.join();
    EXPECT_EQ(w.received.load(), 0) << "posted messages wait for the UI thread's loop";
    ASSERT_TRUE(PumpUntil([&] { return w.received.load() == 50; }));
    EXPECT_EQ(w.handlerThread, QThread::currentThreadId());
    // The worker posted 1 to 50, so a last value of 50 after fifty messages fits delivery in the
    // order of posting.
    EXPECT_EQ(w.lastValue, 50u) << "in order";

    // A blocking send from another thread is carried out on the UI thread too.
    std::atomic<bool> sent{false};
    // SendMessageW blocks this thread until the UI thread has handled the message. The UI thread
    // therefore has to pump before it joins; joining first would leave each waiting for the other.
    std::thread s([&] {
        SendMessageW(h, WM_USER + 100, 7, 0);
        sent = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return sent.load(); }));
    s.join();
    EXPECT_EQ(w.lastValue, 7u);
    EXPECT_EQ(w.handlerThread, QThread::currentThreadId());

    // The id asked for is the one returned, and the one the handler receives. Two ticks are
    // awaited, which shows that the timer repeats.
    EXPECT_EQ(w.SetTimer(100, 10), 100u);
    ASSERT_TRUE(PumpUntil([&] { return w.timerTicks >= 2; }));
    EXPECT_EQ(w.timerId, 100u);
    EXPECT_TRUE(w.KillTimer(100));
    // The second call finds no timer with this id left.
    EXPECT_FALSE(w.KillTimer(100));
    w.DestroyWindow();
    EXPECT_FALSE(PostMessageW(h, WM_USER + 100, 1, 0)) << "a destroyed window takes no posts";
}

// Records command ids in the order they ran. Its update handlers set state through whatever CCmdUI
// they are given, so the same handlers would serve a menu or, as here, a recorder.
class Commands : public CWnd {
public:
    std::vector<UINT> ran;
    bool canPaste = false;

protected:
    DECLARE_MESSAGE_MAP()
    void OnSave() { ran.push_back(57603); }
    // The range entry passes the id on, so one handler can tell 5000 to 5999 apart.
    void OnPlugIn(UINT id) { ran.push_back(id); }
    void OnUpdatePaste(CCmdUI* ui)
    {
        ui->Enable(canPaste);
        ui->SetText(u"Paste\tCtrl+V");
    }
    // Called for ids 32929 to 32936 and chooses just one of them, 32930.
    void OnUpdateMode(CCmdUI* ui) { ui->SetRadio(ui->m_nID == 32930); }
};

BEGIN_MESSAGE_MAP(Commands, CWnd)
ON_COMMAND(57603, &Commands::OnSave)
ON_COMMAND_RANGE(5000, 5999, &Commands::OnPlugIn)
ON_UPDATE_COMMAND_UI(57637, &Commands::OnUpdatePaste)
ON_UPDATE_COMMAND_UI_RANGE(32929, 32936, &Commands::OnUpdateMode)
END_MESSAGE_MAP()

struct RecordingUI : CCmdUI {
    // Starts enabled, so a disabled result can only come from the update itself. The check starts
    // at -1, which neither state of SetCheck uses.
    BOOL enabled = TRUE;
    int check = -1;
    CString text;
    void Enable(BOOL on) override
    {
        // DoUpdate looks at this flag to see whether a handler decided the state. Left unset, the
        // default rule, disable when there is no handler, would be applied over the handler's
        // choice.
        m_bEnableChanged = TRUE;
        enabled = on;
    }
    void SetCheck(int c) override { check = c; }
    void SetText(LPCTSTR t) override { text = t; }
};

TEST(Messages, CommandRoutingAndUpdateHandlers)
{
    Commands c;
    ASSERT_TRUE(c.CreateEx(0, nullptr, u"frame", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 0));
    c.SendMessage(WM_COMMAND, MAKEWPARAM(57603, 0), 0);
    c.SendMessage(WM_COMMAND, MAKEWPARAM(5042, 0), 0);
    // 6000 lies just past the range that ends at 5999, so nothing is recorded, and OnCmdMsg
    // reports below that no handler exists.
    c.SendMessage(WM_COMMAND, MAKEWPARAM(6000, 0), 0);
    EXPECT_EQ(c.ran, (std::vector<UINT>{57603, 5042}));
    EXPECT_FALSE(c.OnCmdMsg(6000, CN_COMMAND, nullptr, nullptr));

    RecordingUI paste;
    paste.m_nID = 57637;
    // The second argument asks for items without a handler to be disabled. This one has a handler,
    // which disables it because canPaste is false, and also sets its text.
    EXPECT_TRUE(paste.DoUpdate(&c, TRUE));
    EXPECT_FALSE(paste.enabled);
    EXPECT_EQ(paste.text, CString(u"Paste\tCtrl+V"));
    RecordingUI orphan;
    orphan.m_nID = 40000;
    // The answer is FALSE since no update handler ran; the disabling is the default.
    EXPECT_FALSE(orphan.DoUpdate(&c, TRUE));
    EXPECT_FALSE(orphan.enabled) << "no handler: disabled";
    // 57603 has a command handler but no update handler.
    RecordingUI save;
    save.m_nID = 57603;
    save.DoUpdate(&c, TRUE);
    EXPECT_TRUE(save.enabled) << "a command handler keeps it enabled";
    RecordingUI mode;
    mode.m_nID = 32930;
    mode.DoUpdate(&c, TRUE);
    // SetRadio is not overridden in the recorder; it arrives here as SetCheck with 1.
    EXPECT_EQ(mode.check, 1);
    c.DestroyWindow();
}

TEST(Messages, BadHandlesAndMissingControlsAnswerAsTheSystemDoes)
{
    // A number that was never given out as a window handle. The calls below must refuse it by
    // looking it up, not by reading memory at that address.
    HWND bogus = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7777777));
    // Cleared first, so the error read afterwards must have been set by the call under test.
    SetLastError(0);
    EXPECT_EQ(SendMessageW(bogus, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"x")), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(IsWindow(bogus));
    EXPECT_FALSE(SetWindowTextW(bogus, u"x"));
    EXPECT_EQ(GetDlgItem(bogus, 1), nullptr);
    EXPECT_FALSE(DestroyWindow(bogus));
    EXPECT_FALSE(EnableWindow(bogus, TRUE));
    EXPECT_FALSE(ShowWindow(bogus, SW_SHOW));
    EXPECT_FALSE(MoveWindow(bogus, 0, 0, 1, 1, TRUE));
    RECT rc{};
    EXPECT_FALSE(GetClientRect(bogus, &rc));
    EXPECT_EQ(CWnd::FromHandle(bogus), nullptr);
    EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(CreateWindowExW(0, WC_EDIT, u"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr)
        << "a child needs a parent";

    // Zero-size and overlapping controls are made as written.
    afx::DialogTemplate t{
        7,
        u"Odd",
        0,
        0,
        50,
        40,
        WS_POPUP | WS_CAPTION,
        0,
        u"MS Shell Dlg",
        8,
        {{WC_BUTTON, 10, u"A", 5, 5, 0, 0, BS_PUSHBUTTON},
         {WC_BUTTON, 11, u"B", 5, 5, 30, 12, BS_PUSHBUTTON},
         {WC_COMBOBOX, 14, u"", 5, 20, 40, 50, CBS_DROPDOWNLIST, 0, false, {u"44100", u"48000", u"96000"}},
         {WC_EDIT, 12, u"", 5, 5, 30, 12, 0},
         {u"Bogus", 13, u"", 0, 0, 10, 10, 0}}};
    // The template mixes a button of size zero, controls that lie on each other and one item of an
    // unknown class. The dialog is made all the same, and only the unknown item is left out.
    HWND dlg = CreateDialogIndirectParamW(nullptr, &t, nullptr, nullptr, 0);
    ASSERT_NE(dlg, nullptr);
    EXPECT_NE(GetDlgItem(dlg, 10), nullptr);
    EXPECT_NE(GetDlgItem(dlg, 12), nullptr);
    EXPECT_EQ(SendDlgItemMessageW(dlg, 14, CB_GETCOUNT, 0, 0), 3) << "the template's initial strings";
    SetLastError(0);
    EXPECT_EQ(GetDlgItem(dlg, 13), nullptr) << "an unknown class leaves its control out";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CONTROL_ID_NOT_FOUND));
    EXPECT_FALSE(SetDlgItemTextW(dlg, 99, u"x"));
    // Starts with a character in it, so the zero found after the failed call shows that the buffer
    // was emptied and not just left alone.
    WCHAR buf[8] = {u'z'};
    EXPECT_EQ(GetDlgItemTextW(dlg, 99, buf, 8), 0u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(IsDlgButtonChecked(dlg, 99), 0u);
    // Fetched while the dialog lives. After the parent is destroyed, this old handle is used to
    // show that it no longer leads anywhere.
    HWND edit = GetDlgItem(dlg, 12);
    ASSERT_TRUE(DestroyWindow(dlg));
    EXPECT_FALSE(IsWindow(edit)) << "children go with their parent";
    EXPECT_EQ(SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0), 0);
    EXPECT_FALSE(DestroyWindow(dlg));
    QCoreApplication::processEvents();
}

TEST(Messages, RegisteredMessagesClassesAndFindWindow)
{
    UINT a = RegisterWindowMessageW(u"{29B21CF1-F5A3-4bdd-88C9-423BBA7754D3}");
    // Registered messages get numbers from 0xC000 up, above WM_USER and the private application
    // range, so they cannot meet an application's own message numbers.
    EXPECT_GE(a, 0xC000u);
    // The same name with other letter case must give the same number, since two modules agree on a
    // message only through its name.
    EXPECT_EQ(RegisterWindowMessageW(u"{29b21cf1-f5a3-4bdd-88c9-423bba7754d3}"), a) << "names compare without case";
    EXPECT_NE(RegisterWindowMessageW(u"Other"), a);
    EXPECT_EQ(RegisterWindowMessageW(u""), 0u);

    WNDCLASSW wc{};
    // A lambda without captures converts to the plain function pointer the class needs. It leaves
    // all messages to the default procedure.
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT { return DefWindowProcW(h, m, w, l); };
    wc.lpszClassName = u"Harmolith:Test-Main";
    ASSERT_NE(RegisterClassW(&wc), 0);
    EXPECT_EQ(RegisterClassW(&wc), 0) << "a class registers once";
    HWND main = CreateWindowExW(0, u"Harmolith:Test-Main", u"Main", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                nullptr, nullptr, nullptr);
    ASSERT_NE(main, nullptr);
    // A null title matches a window with any title. The class name alone finds the window, and the
    // two lookups that follow add the title, one right and one wrong.
    EXPECT_EQ(FindWindowW(u"Harmolith:Test-Main", nullptr), main);
    EXPECT_EQ(FindWindowW(u"harmolith:test-main", u"Main"), main);
    EXPECT_EQ(FindWindowW(u"Harmolith:Test-Main", u"Other"), nullptr);
    EXPECT_EQ(ClassOf(main), u"Harmolith:Test-Main");
    // Destroyed by hand: the window has no framework object, and the last lookup expects it gone.
    DestroyWindow(main);
    EXPECT_EQ(FindWindowW(u"Harmolith:Test-Main", nullptr), nullptr);
}

// A BMP file as the code would meet one: file header, info header, colour table, rows.
std::vector<BYTE> BmpFile(int w, int h, int bpp, const std::vector<RGBQUAD>& table, const std::vector<BYTE>& rows,
                          DWORD compression = BI_RGB)
{
    std::vector<BYTE> f;
    // BMP numbers are little-endian, so the low byte goes first. The 32-bit writer is two 16-bit
    // ones, lower half first.
    auto u16 = [&](unsigned v) {
        f.push_back(BYTE(v));
        f.push_back(BYTE(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    // Comes out as the bytes 'B', 'M'.
    u16('B' | ('M' << 8));
    // File header 14 bytes, info header 40, 4 per colour and then the rows. With three colours and
    // 8 bytes of rows that is 14 + 40 + 12 + 8 = 74, and the offset of the rows written below is
    // 66.
    u32(static_cast<uint32_t>(14 + 40 + 4 * table.size() + rows.size()));
    u32(0);
    u32(static_cast<uint32_t>(14 + 40 + 4 * table.size()));
    // A negative height goes out in two's complement and marks rows stored from the top down. The
    // rows are written as given, so the caller has to pad each to a multiple of four bytes.
    u32(40), u32(static_cast<uint32_t>(w)), u32(static_cast<uint32_t>(h)), u16(1), u16(static_cast<unsigned>(bpp)),
        u32(compression);
    u32(static_cast<uint32_t>(rows.size())), u32(2835), u32(2835), u32(static_cast<uint32_t>(table.size())), u32(0);
    // Table entries are stored as blue, green, red and a zero byte.
    for (const RGBQUAD& c : table)
        f.insert(f.end(), {c.rgbBlue, c.rgbGreen, c.rgbRed, 0});
    f.insert(f.end(), rows.begin(), rows.end());
    return f;
}

std::string WriteTemp(const std::string& name, const std::vector<BYTE>& bytes)
{
    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's files. Within one process, the same name is the same file, and the caller
    // removes it.
    std::string path = QDir::temp()
                           .filePath(QString::fromStdString("harmolith-" + std::to_string(getpid()) + "-" + name))
                           .toStdString();
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before its path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Each pixel as "r,g,b;" in reading order, as ImageMagick or our decoder sees it.
std::string PixelsOf(const QImage& img)
{
    // This text is compared with ImageMagick's output as it stands, so separators and order must
    // match the format built in PixelsByImageMagick.
    std::string out;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            QRgb c = img.pixel(x, y);
            out += std::to_string(qRed(c)) + "," + std::to_string(qGreen(c)) + "," + std::to_string(qBlue(c)) + ";";
        }
    return out;
}
// Asks identify for one expression per channel and pixel. A channel is a fraction there; 255 times
// it plus 0.5, cut to an integer, gives the byte value. A 3 by 2 picture takes 18 expressions, so
// the command grows with the picture and suits only tiny ones.
std::string PixelsByImageMagick(const std::string& path, int w, int h)
{
    std::string format;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (char ch : std::string("rgb"))
                format += "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}." + ch + "+0.5)]" +
                          (ch == 'b' ? ";" : ",");
    std::string cmd = "identify -format '" + format + "' '" + path + "' 2>/dev/null";
    std::string out;
    // If the program cannot be started the result is empty, which no picture with pixels can
    // equal.
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        size_t n;
        // Reads until the end, since the answer may come in several pieces.
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

TEST(Resources, LoadImageReadsBmpFilesAsImageMagickDoes)
{
    // 8-bit bottom-up with a short colour table and padded rows; 24-bit top-down.
    std::vector<RGBQUAD> table{{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};
    // The table holds red, green and blue. The first stored row is the bottom one, red, green,
    // blue; the second is the top one, blue, blue, green.
    std::vector<BYTE> rows8{0, 1, 2, 0, 2, 2, 1, 0}; // bottom row first, 3 pixels + 1 pad
    std::vector<BYTE> bmp8 = BmpFile(3, 2, 8, table, rows8);
    // Three pixels of three bytes make 9, padded to 12 for each row. The bytes are blue, green,
    // red, so the first pixel, 10, 20, 30, has red 30.
    std::vector<BYTE> rows24{10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
    std::vector<BYTE> bmp24 = BmpFile(3, -2, 24, {}, rows24);
    // Only the comparison needs the program. Loading, depth and size are checked without it.
    bool haveIdentify = std::system("identify -version >/dev/null 2>&1") == 0;
    for (const auto& [name, bytes, bpp] : {std::tuple{"8bit.bmp", bmp8, 8}, std::tuple{"24bit.bmp", bmp24, 24}}) {
        std::string path = WriteTemp(name, bytes);
        std::u16string wpath = win::Utf8ToUtf16(path);
        auto bmp = static_cast<HBITMAP>(
            LoadImageW(nullptr, wpath.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
        ASSERT_NE(bmp, nullptr) << name;
        DIBSECTION ds{};
        // Asking with the size of a DIBSECTION is answered in full only for a bitmap that is one,
        // as LR_CREATEDIBSECTION requested.
        ASSERT_EQ(GetObjectW(bmp, sizeof ds, &ds), static_cast<int>(sizeof ds));
        EXPECT_EQ(ds.dsBm.bmBitsPixel, bpp) << "the file's depth is kept";
        QImage img = gdi::BitmapToImage(bmp);
        ASSERT_EQ(img.size(), QSize(3, 2));
        if (haveIdentify) {
            EXPECT_EQ(PixelsOf(img), PixelsByImageMagick(path, 3, 2)) << name;
        }
        DeleteObject(bmp);
        std::remove(path.c_str());
    }
    // Placed after the loop, so the other checks have already run when the test is marked as
    // skipped.
    if (!haveIdentify)
        GTEST_SKIP() << "ImageMagick's identify is not installed";
}

TEST(Resources, LoadImageAnswersBadBmpFilesWithNullAndTheError)
{
    std::vector<RGBQUAD> table{{0, 0, 255, 0}, {0, 255, 0, 0}};
    // The starting point for the cases: 8 bits, 3 by 2, two colours and 8 bytes of rows, 70 bytes
    // in all. Each case changes one thing, so a refusal can be traced to that field.
    std::vector<BYTE> good = BmpFile(3, 2, 8, table, std::vector<BYTE>(8, 1));
    auto patched = [&](size_t at, std::vector<BYTE> bytes) {
        std::vector<BYTE> f = good;
        // Overwrites bytes in place. The file never grows here, so a patch must lie within its 70
        // bytes.
        std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<long>(at));
        return f;
    };
    // The offsets are those of the file's fields: 10 start of the rows, 14 header size, 18 width,
    // 26 planes, 28 depth, 30 compression, 46 number of colours. The bytes 0x2C, 1 give 300
    // colours, more than the 256 that 8 bits can name. 0xFF gives 255, which the depth allows, but
    // their 1020 bytes do not fit in the file. Rows starting at 20 would lie inside the 54 bytes
    // of headers.
    const std::vector<std::pair<const char*, std::vector<BYTE>>> cases{
        {"empty", {}},
        {"not a bitmap", patched(0, {'P', 'K'})},
        {"rows cut short", std::vector<BYTE>(good.begin(), good.end() - 1)},
        {"header cut short", std::vector<BYTE>(good.begin(), good.begin() + 30)},
        {"width 0", patched(18, {0, 0, 0, 0})},
        {"huge width", patched(18, {0, 0, 0, 0x40})},
        {"two planes", patched(26, {2, 0})},
        {"depth 7", patched(28, {7, 0})},
        {"run-length rows", patched(30, {1, 0, 0, 0})},
        {"colour table beyond the depth", patched(46, {0x2C, 1, 0, 0})},
        {"colour table beyond the file", patched(46, {0xFF, 0, 0, 0})},
        {"bits beyond the file", patched(10, {0xFF, 0xFF, 0, 0})},
        {"bits inside the headers", patched(10, {20, 0, 0, 0})},
        {"header size unknown", patched(14, {64, 0, 0, 0})},
    };
    for (const auto& [what, bytes] : cases) {
        std::string path = WriteTemp("bad.bmp", bytes);
        std::u16string wpath = win::Utf8ToUtf16(path);
        // Without this, the error left by the case before would satisfy the check.
        SetLastError(0);
        EXPECT_EQ(LoadImageW(nullptr, wpath.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr) << what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << what;
        std::remove(path.c_str());
    }
    // The control for the cases above: if this file did not load either, their refusals would say
    // nothing about the patched fields.
    std::string path = WriteTemp("good.bmp", good);
    std::u16string wpath = win::Utf8ToUtf16(path);
    HANDLE ok = LoadImageW(nullptr, wpath.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
    EXPECT_NE(ok, nullptr) << "the unpatched file loads";
    DeleteObject(static_cast<HBITMAP>(ok));
    std::remove(path.c_str());
    EXPECT_EQ(LoadImageW(nullptr, u"/nonexistent/take.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A directory exists but cannot be read as a file, and has to give another error than a
    // missing path or bad contents.
    std::u16string dir = win::Utf8ToUtf16(QDir::tempPath().toStdString());
    EXPECT_EQ(LoadImageW(nullptr, dir.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // A bitmap resource is checked the same way.
    HINSTANCE inst = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x7A00));
    // A bitmap resource has no file header, so the first 14 bytes are left off. The last byte is
    // cut as well, which makes the rows one byte too short.
    afx::Resources(inst).AddBitmap(700, std::vector<BYTE>(good.begin() + 14, good.end() - 1));
    EXPECT_EQ(LoadBitmapW(inst, MAKEINTRESOURCE(700)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

TEST(Resources, ModuleCursorsFromPicturesAndSystemStandIns)
{
    HINSTANCE inst = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x7B00));
    // A 4x4 cursor, top-down, opaque red with a transparent first row.
    std::vector<BYTE> rows;
    // Sixteen pixels in blue, green, red, alpha order. The first four, the top row, have alpha 0.
    for (int i = 0; i < 16; ++i)
        rows.insert(rows.end(), {0, 0, 255, static_cast<BYTE>(i < 4 ? 0 : 255)});
    std::vector<BYTE> file = BmpFile(4, -4, 32, {}, rows);
    // Without the 14-byte file header, as cursor pictures are handed to the module.
    std::vector<BYTE> dib(file.begin() + 14, file.end());
    afx::Resources(inst).AddCursorImage(1010, dib, POINT{1, 2});
    afx::Resources(inst).AddCursor(1013, IDC_CROSS);
    // Four bytes are missing at the end, the last pixel. Adding the picture raises nothing here;
    // the load further down is what fails.
    afx::Resources(inst).AddCursorImage(1014, std::vector<BYTE>(dib.begin(), dib.end() - 4), POINT{0, 0});

    HCURSOR own = LoadCursorW(inst, MAKEINTRESOURCE(1010));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(LoadCursorW(inst, MAKEINTRESOURCE(1010)), own) << "a module's cursor is made once and shared";
    EXPECT_EQ(static_cast<HCURSOR>(LoadImageW(inst, MAKEINTRESOURCE(1010), IMAGE_CURSOR, 0, 0, 0)), own);
    // Succeeds, yet the cursor stays: the next load must return the same handle.
    EXPECT_TRUE(DestroyCursor(own));
    EXPECT_EQ(LoadCursorW(inst, MAKEINTRESOURCE(1010)), own) << "shared cursors outlive DestroyCursor";
    SetLastError(0);
    EXPECT_EQ(LoadCursorW(inst, MAKEINTRESOURCE(1011)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(LoadCursorW(inst, MAKEINTRESOURCE(1014)), nullptr) << "a picture shorter than its header says";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    // Copies and pictures take their ids from one sequence: a copy never replaces a
    // module's cursor (the picture is still shown below).
    HCURSOR copy = CopyCursor(LoadCursorW(nullptr, IDC_CROSS));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, own);
    EXPECT_TRUE(DestroyCursor(copy));

    CWnd w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, u"cursor", WS_POPUP, CRect(0, 0, 50, 50), nullptr, 0));
    // The window holds the capture while the cursor is set, so SetCursor acts on its widget even
    // though no pointer is over it.
    SetCapture(w.m_hWnd);
    SetCursor(own);
    QCursor shown = afx::WidgetOf(w.m_hWnd)->cursor();
    EXPECT_EQ(shown.shape(), Qt::BitmapCursor);
    EXPECT_EQ(shown.hotSpot(), QPoint(1, 2));
    // A fixed format with alpha, so the transparent corner can be compared with an opaque pixel.
    QImage pic = shown.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(pic.size(), QSize(4, 4));
    EXPECT_EQ(qAlpha(pic.pixel(0, 0)), 0);
    EXPECT_EQ(pic.pixel(2, 3), qRgba(255, 0, 0, 255));
    SetCursor(LoadCursorW(inst, MAKEINTRESOURCE(1013)));
    EXPECT_EQ(afx::WidgetOf(w.m_hWnd)->cursor().shape(), Qt::CrossCursor);
    ReleaseCapture();
    w.DestroyWindow();
}

TEST(Resources, StringsMenusAndMessageBoxes)
{
    Boxes boxes;
    CWinApp app(u"Harmolith Test");
    HINSTANCE inst = AfxGetResourceHandle();
    afx::ResourceModule& res = afx::Resources(inst);
    res.AddString(126, u"Unable to open the file %s.");
    // The menu bar has one popup with three entries. The one in the middle is left empty and
    // becomes a separator, which still counts as an item and has id 0.
    res.AddMenu({569,
                 {{0,
                   u"Context",
                   MF_POPUP,
                   {{32771, u"&Cut\tCtrl+X", MF_STRING, {}}, {}, {32772, u"&Paste\tCtrl+V", MF_GRAYED, {}}}}}});

    WCHAR buf[64];
    // 27 is the length without the terminator. With a buffer of 10 the answer is 9, the units
    // really copied, and the missing string further down answers 0 and empties the buffer.
    EXPECT_EQ(LoadStringW(inst, 126, buf, 64), 27);
    EXPECT_EQ(std::u16string(buf), u"Unable to open the file %s.");
    EXPECT_EQ(LoadStringW(inst, 126, buf, 10), 9) << "truncated to the buffer";
    EXPECT_EQ(LoadStringW(inst, 9999, buf, 64), 0);
    EXPECT_EQ(buf[0], 0);

    CMenu menu;
    ASSERT_TRUE(menu.LoadMenu(569));
    CMenu* popup = menu.GetSubMenu(0);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->GetMenuItemCount(), 3);
    EXPECT_EQ(popup->GetMenuItemID(0), 32771u);
    EXPECT_EQ(popup->GetMenuItemID(1), 0u) << "separator";
    CString text;
    // Looked up by command id, so the position of the item does not matter.
    popup->GetMenuString(32772, text, MF_BYCOMMAND);
    EXPECT_EQ(text, CString(u"&Paste\tCtrl+V"));
    EXPECT_TRUE(popup->GetMenuState(32772, MF_BYCOMMAND) & MF_GRAYED);

    // Stands for a user who picks Cut.
    afx::ModalService::SetPopupMenuHandler([](const afx::PopupMenuRequest&) { return 32771u; });
    Commands owner;
    ASSERT_TRUE(owner.CreateEx(0, nullptr, u"owner", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 0));
    // With TPM_RETURNCMD the chosen id is the result. Without it, on the next line, the result
    // says only that the call succeeded.
    EXPECT_EQ(popup->TrackPopupMenu(TPM_RETURNCMD, 0, 0, &owner), 32771);
    EXPECT_TRUE(popup->TrackPopupMenu(0, 0, 0, &owner));

    boxes.answer = IDYES;
    CString msg;
    msg.Format(AfxLoadString(126), u"take.wav");
    EXPECT_EQ(AfxMessageBox(msg, MB_YESNO | MB_ICONQUESTION), IDYES);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, u"Unable to open the file take.wav.");
    // The box was given no caption, so it takes the application's name.
    EXPECT_EQ(boxes.seen[0].caption, u"Harmolith Test");
    EXPECT_EQ(boxes.seen[0].type, MB_YESNO | MB_ICONQUESTION);
    afx::ModalService::Reset();
    // MB_DEFBUTTON2 makes the second of Yes and No the default, hence IDNO. With only an OK
    // button, that is the answer.
    EXPECT_EQ(MessageBoxW(nullptr, u"?", nullptr, MB_YESNO | MB_DEFBUTTON2), IDNO) << "unattended: the default button";
    EXPECT_EQ(MessageBoxW(nullptr, u"!", nullptr, MB_OK), IDOK);
    owner.DestroyWindow();
}

// The dialog-unit layout as drawn: a golden picture with a tolerance, and a PNG for readers.
TEST(Screens, TestDialogMatchesItsGoldenPicture)
{
    TestDialog dlg;
    ASSERT_TRUE(dlg.CreateIndirect(&EveryControlTemplate()));
    QWidget* w = afx::WidgetOf(dlg.m_hWnd);
    dlg.ShowWindow(SW_SHOW);
    QCoreApplication::processEvents();
    // Both pictures are brought to the same format, so pixel values compare directly.
    QImage shot = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    dlg.DestroyWindow();
    std::string out = ::testing::TempDir() + "afx_test_dialog.png";
    // Saved before the comparison, so a failed test leaves a picture to look at.
    ASSERT_TRUE(shot.save(QString::fromStdString(out)));
    if (const char* dir = std::getenv("HARMOLITH_SCREENSHOT_DIR"))
        shot.save(QDir(QString::fromUtf8(dir)).filePath(QStringLiteral("afx_test_dialog.png")));

    const QString goldenPath = QStringLiteral(HARMOLITH_AFX_GOLDEN_DIR "/test_dialog.png");
    // With this variable set the current picture becomes the golden one, and the comparison below
    // then checks it against itself.
    if (std::getenv("HARMOLITH_UPDATE_GOLDEN"))
        shot.save(goldenPath);
    QImage golden(goldenPath);
    ASSERT_FALSE(golden.isNull()) << "golden picture missing";
    golden = golden.convertToFormat(QImage::Format_RGB32);
    // Must hold before the loop, which reads both pictures at the same coordinates.
    ASSERT_EQ(shot.size(), golden.size()) << "the dialog's pixel size follows from its dialog units and font";
    long long differing = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            QRgb a = shot.pixel(x, y), b = golden.pixel(x, y);
            // Adds the differences of the three channels. A pixel that is off by 16 in each, 48 in
            // sum, still passes; 17 in each, 51, counts as different. This and the 2 percent limit
            // leave room for small changes in how text is smoothed.
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 48)
                ++differing;
        }
    double share = static_cast<double>(differing) / (shot.width() * shot.height());
    EXPECT_LT(share, 0.02) << "pictures differ in " << differing << " pixels; see " << out;
}

} // namespace

// ===== ATL-shaped dialogs, property sheets, file dialogs =====

#include "afx/afxdlgs.h"
#include "afx/atlwin.h"

namespace {

constexpr UINT IDD_ATL_PAGE = 210;

// Passes itself to its base class, which reaches IDD and the message map through that type. The
// counters show which handlers ran.
class AtlPage : public CAxDialogImpl<AtlPage> {
public:
    // The base class reads this name to find the template, which must be in the module's resources
    // before Create or DoModal.
    enum { IDD = IDD_ATL_PAGE };
    int inits = 0, clicks = 0, changes = 0, refreshes = 0;
    UINT lastCode = 0;

    BEGIN_MSG_MAP(AtlPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_USER, OnRefresh)
    COMMAND_ID_HANDLER(IDOK, OnOK)
    COMMAND_HANDLER(41, EN_CHANGE, OnChange)
    NOTIFY_HANDLER(42, UDN_DELTAPOS, OnDelta)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
    {
        ++inits;
        // Setting the text makes the edit control notify its parent at once, so OnChange already
        // runs inside this handler.
        SetDlgItemText(41, u"-6.0");
        return 1;
    }
    LRESULT OnRefresh(UINT, WPARAM, LPARAM, BOOL& handled)
    {
        ++refreshes;
        // The flag decides whether the map treats the message as done. The second refresh sets it
        // to FALSE, and the message goes on to default handling although the handler ran.
        handled = refreshes < 2; // the second one falls through to the default
        return 0;
    }
    // For a click on the button the code is BN_CLICKED, which the modal half of the test checks.
    LRESULT OnOK(WORD code, WORD, HWND, BOOL&)
    {
        lastCode = code;
        ++clicks;
        EndDialog(IDOK);
        return 0;
    }
    LRESULT OnChange(WORD, WORD, HWND, BOOL&)
    {
        ++changes;
        return 0;
    }
    LRESULT OnDelta(int, LPNMHDR hdr, BOOL&)
    {
        // The return value becomes the answer to the notification, and anything but 0 refuses the
        // step.
        return reinterpret_cast<NMUPDOWN*>(hdr)->iDelta > 0 ? 1 : 0; // refuse upward steps
    }
};

TEST(Atl, DialogImplDispatchesThroughItsMessageMap)
{
    afx::Resources(AfxGetResourceHandle())
        .AddDialog({IDD_ATL_PAGE,
                    u"Gain",
                    0,
                    0,
                    120,
                    60,
                    WS_POPUP | WS_CAPTION,
                    0,
                    u"MS Sans Serif",
                    8,
                    {{WC_EDIT, 41, u"", 5, 5, 40, 12, WS_BORDER},
                     {UPDOWN_CLASS, 42, u"", 45, 5, 10, 12, UDS_AUTOBUDDY | UDS_SETBUDDYINT},
                     {WC_BUTTON, IDOK, u"OK", 5, 40, 50, 14, BS_DEFPUSHBUTTON}}});
    AtlPage page;
    HWND h = page.Create(nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(page.m_hWnd, h);
    EXPECT_EQ(page.inits, 1);
    EXPECT_GE(page.changes, 1) << "setting the text in WM_INITDIALOG is an EN_CHANGE";
    CString text;
    page.GetDlgItem(41).GetWindowText(text);
    EXPECT_EQ(text, CString(u"-6.0"));
    page.SendMessage(WM_USER);
    page.SendMessage(WM_USER);
    EXPECT_EQ(page.refreshes, 2);
    // Built by hand and sent straight to the dialog, so the map's answer can be read: 1 for a step
    // up, 0 for a step down.
    NMUPDOWN nm{{page.GetDlgItem(42), 42, UDN_DELTAPOS}, 0, 1};
    EXPECT_EQ(page.SendMessage(WM_NOTIFY, 42, reinterpret_cast<LPARAM>(&nm)), 1);
    nm.iDelta = -1;
    EXPECT_EQ(page.SendMessage(WM_NOTIFY, 42, reinterpret_cast<LPARAM>(&nm)), 0);
    page.DestroyWindow();
    EXPECT_EQ(page.m_hWnd, nullptr);

    // The click on OK goes through COMMAND_ID_HANDLER to OnOK, whose EndDialog call gives DoModal
    // its result.
    afx::ModalService::SetDialogHandler([](HWND dlg) { SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0); });
    AtlPage modal;
    EXPECT_EQ(modal.DoModal(nullptr), IDOK);
    EXPECT_EQ(modal.clicks, 1);
    EXPECT_EQ(modal.lastCode, BN_CLICKED);
    afx::ModalService::Reset();
}

// A page with one number, which OnApply copies to a variable of the test. That variable shows what
// was applied apart from the page's own member.
class GainPage : public CPropertyPage {
public:
    GainPage(const afx::DialogTemplate* t, LPCTSTR caption, int* applied) : CPropertyPage(t, caption), applied_(applied)
    {}
    int value = 10;
    int activations = 0;
    int applies = 0;
    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Text(dx, 51, value);
        // The limit of 100 is what holds the page when the test types 500.
        DDV_MinMaxInt(dx, value, 0, 100);
    }
    BOOL OnSetActive() override
    {
        ++activations;
        return CPropertyPage::OnSetActive();
    }
    BOOL OnApply() override
    {
        ++applies;
        // The target is optional; a page made with null only counts.
        if (applied_)
            *applied_ = value;
        return CPropertyPage::OnApply();
    }

private:
    int* applied_;
};

// Two pages are made from this one template. Its title is empty, and the tab text comes from the
// caption given to each page's constructor.
const afx::DialogTemplate& PageTemplate()
{
    static const afx::DialogTemplate t{
        0,
        u"",
        0,
        0,
        160,
        80,
        WS_CHILD | WS_CAPTION | DS_SETFONT,
        0,
        u"MS Shell Dlg",
        8,
        {{WC_STATIC, -1, u"Value:", 7, 9, 40, 8, SS_LEFT}, {WC_EDIT, 51, u"", 50, 7, 40, 14, WS_BORDER | WS_TABSTOP}}};
    return t;
}

TEST(PropertySheets, PagesActivateValidateAndApply)
{
    Boxes boxes;
    int appliedEditor = -1, appliedView = -1;
    GainPage editor(&PageTemplate(), u"Editor", &appliedEditor), view(&PageTemplate(), u"View", &appliedView);
    CPropertySheet sheet(u"Preferences");
    sheet.AddPage(&editor);
    sheet.AddPage(&view);
    EXPECT_EQ(sheet.GetPageCount(), 2);

    // The script runs inside DoModal while the sheet is open, and captures the pages and sheet by
    // reference; all of them live until the test ends.
    afx::ModalService::SetDialogHandler([&](HWND dlg) {
        HWND tab = GetDlgItem(dlg, AFX_IDC_TAB_CONTROL);
        EXPECT_EQ(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0), 2);
        EXPECT_EQ(editor.activations, 1);
        EXPECT_EQ(view.m_hWnd, nullptr) << "pages are made when first shown";
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, ID_APPLY_NOW)));

        // A value out of range keeps the page: the tab does not change.
        SetDlgItemTextW(editor.m_hWnd, 51, u"500");
        // Leaving a page reads and checks it first. The value 500 fails, so the change is refused,
        // one box appears and index 0 stays active.
        EXPECT_FALSE(sheet.SetActivePage(1));
        EXPECT_EQ(sheet.GetActiveIndex(), 0);
        ASSERT_EQ(boxes.seen.size(), 1u);
        SetDlgItemTextW(editor.m_hWnd, 51, u"55");
        // Tells the sheet that there is something to apply, which enables its Apply button.
        editor.SetModified();
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, ID_APPLY_NOW)));
        EXPECT_TRUE(sheet.SetActivePage(1));
        EXPECT_NE(view.m_hWnd, nullptr);
        EXPECT_FALSE(IsWindowVisible(editor.m_hWnd));
        EXPECT_TRUE(IsWindowVisible(view.m_hWnd));
        SetDlgItemTextW(view.m_hWnd, 51, u"7");
        if (const char* dir = std::getenv("HARMOLITH_SCREENSHOT_DIR"))
            afx::WidgetOf(dlg)->grab().save(
                QDir(QString::fromUtf8(dir)).filePath(QStringLiteral("property_sheet.png")));

        SendDlgItemMessageW(dlg, ID_APPLY_NOW, BM_CLICK, 0, 0);
        // Apply reaches the page that is not in front too: the editor's 55 is stored while View is
        // shown.
        EXPECT_EQ(appliedEditor, 55);
        EXPECT_EQ(appliedView, 7);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, ID_APPLY_NOW)));
        EXPECT_TRUE(IsWindow(dlg)) << "Apply keeps the sheet open";
        SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    // Once for the Apply button and once for OK.
    EXPECT_EQ(editor.applies, 2);
    EXPECT_EQ(view.value, 7);
    afx::ModalService::Reset();
}

TEST(FileDialogs, FiltersMultipleSelectionAndBufferSize)
{
    std::vector<afx::FileDialogRequest> seen;
    afx::ModalService::SetFileDialogHandler([&](afx::FileDialogRequest& r) {
        seen.push_back(r);
        // Plays the user: two files and the second filter. Filter numbers count from 1, so 2 means
        // FLAC files.
        r.chosen = {u"/music/a.wav", u"/music/b.flac"};
        r.filterIndex = 2;
        return IDOK;
    });
    // The filter text is pairs of name and pattern divided by bars, closed by two bars; it becomes
    // three pairs in the request.
    CFileDialog open(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST,
                     u"Wave files|*.wav;*.wave|FLAC files|*.flac|All files|*.*||");
    // With several files the answer goes into one buffer, so this one is large. It belongs to the
    // caller and must live as long as the dialog object uses it.
    std::u16string buffer(32768, u'\0');
    open.m_ofn.lpstrFile = buffer.data();
    open.m_ofn.nMaxFile = 32768;
    ASSERT_EQ(open.DoModal(), IDOK);
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].filters.size(), 3u);
    EXPECT_EQ(seen[0].filters[1].first, u"FLAC files");
    EXPECT_EQ(seen[0].filters[0].second, u"*.wav;*.wave");
    EXPECT_TRUE(seen[0].multiple && seen[0].mustExist && seen[0].open);
    EXPECT_EQ(open.m_ofn.nFilterIndex, 2u);
    POSITION pos = open.GetStartPosition();
    std::vector<CString> names;
    // GetNextPathName moves the position on, and it becomes null after the last name.
    while (pos)
        names.push_back(open.GetNextPathName(pos));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], CString(u"/music/a.wav"));
    EXPECT_EQ(names[1], CString(u"/music/b.flac"));

    // A buffer too small for the answer fails with the system's error.
    afx::ModalService::SetFileDialogHandler([](afx::FileDialogRequest& r) {
        r.chosen = {u"/a/very/long/path/of/a/take.wav"};
        return IDOK;
    });
    // Eight units cannot hold the path the handler chooses. The call fails and leaves the reason
    // in CommDlgExtendedError.
    WCHAR tiny[8] = {};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = tiny;
    ofn.nMaxFile = 8;
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));

    // Save adds the default extension to a name without one.
    afx::ModalService::SetFileDialogHandler([](afx::FileDialogRequest& r) {
        EXPECT_FALSE(r.open);
        EXPECT_TRUE(r.overwritePrompt);
        r.chosen = {u"/projects/session"};
        return IDOK;
    });
    // Records what the object already knows when its notifications arrive: the filter index and
    // the path must be up to date by then.
    struct Hooked : CFileDialog {
        using CFileDialog::CFileDialog;
        std::vector<DWORD> types;
        std::vector<CString> names;
        void OnTypeChange() override { types.push_back(m_ofn.nFilterIndex); }
        void OnFileNameChange() override { names.push_back(GetPathName()); }
    };
    afx::ModalService::SetFileDialogHandler([](afx::FileDialogRequest& r) {
        EXPECT_FALSE(r.open);
        EXPECT_TRUE(r.overwritePrompt);
        // Calls back into the open dialog as its window would do when the user changes the type
        // and then the name.
        r.typeChanged(2);
        r.nameChanged(u"/projects/old.hec");
        r.chosen = {u"/projects/session"};
        return IDOK;
    });
    Hooked save(FALSE, u"hec", u"untitled", OFN_OVERWRITEPROMPT, u"Sessions|*.hec|Regions|*.txt||");
    ASSERT_EQ(save.DoModal(), IDOK);
    EXPECT_EQ(save.types, std::vector<DWORD>{2});
    ASSERT_EQ(save.names.size(), 1u);
    EXPECT_EQ(save.names[0], CString(u"/projects/old.hec"));
    // The chosen name has no extension, so the default "hec" is added. The name reported during
    // the dialog, old.hec, leaves no trace in the result.
    EXPECT_EQ(save.GetPathName(), CString(u"/projects/session.hec"));
    EXPECT_EQ(save.GetFileTitle(), CString(u"session"));
    EXPECT_EQ(save.GetFileExt(), CString(u"hec"));
    EXPECT_EQ(save.GetFolderPath(), CString(u"/projects"));

    afx::ModalService::SetFileDialogHandler([](afx::FileDialogRequest& r) {
        EXPECT_TRUE(r.folder);
        r.chosen = {u"/home/user/Music"};
        return IDOK;
    });
    CFolderPickerDialog folder(u"/home/user");
    ASSERT_EQ(folder.DoModal(), IDOK);
    EXPECT_EQ(folder.GetPathName(), CString(u"/home/user/Music"));

    afx::ModalService::Reset();
    CFileDialog unattended(TRUE);
    EXPECT_EQ(unattended.DoModal(), IDCANCEL) << "nobody to choose: cancelled";
}

constexpr UINT IDD_OPEN_EXTRA = 384;
constexpr int IDC_EXTRA_PREVIEW = 1200;
constexpr int IDC_EXTRA_PLAY = 1201;

// An open dialog with a template of extra controls, handled by its own message map.
class PreviewOpenDialog : public CFileDialog {
public:
    PreviewOpenDialog()
        : CFileDialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, u"Wave|*.wav|Any|*.*||")
    {
        // Set in the constructor because the template is read when DoModal starts. The controls it
        // names then belong to this object, and their messages come to its map.
        m_ofn.Flags |= OFN_ENABLETEMPLATE;
        m_ofn.lpTemplateName = MAKEINTRESOURCE(IDD_OPEN_EXTRA);
    }
    std::vector<std::string> log;
    // Logs the check box's state, which shows that the extra controls already exist at this point.
    void OnInitDone() override { log.push_back("init:" + std::to_string(IsDlgButtonChecked(IDC_EXTRA_PREVIEW))); }
    void OnTypeChange() override { log.push_back("type:" + std::to_string(m_ofn.nFilterIndex)); }
    void OnFileNameChange() override { log.push_back("name:" + win::Utf16ToUtf8(GetPathName().GetString())); }

protected:
    DECLARE_MESSAGE_MAP()
    void OnPlay() { log.push_back("play"); }
    void OnDestroy() { log.push_back("destroy"); }
};

BEGIN_MESSAGE_MAP(PreviewOpenDialog, CFileDialog)
ON_BN_CLICKED(IDC_EXTRA_PLAY, &PreviewOpenDialog::OnPlay)
ON_WM_DESTROY()
END_MESSAGE_MAP()

TEST(FileDialogs, ExtraControlsFromATemplateBelongToTheDialogObject)
{
    // Registered before the dialog object is used. DS_CONTROL and WS_CHILD make the template a
    // panel inside another dialog rather than a window of its own.
    afx::Resources(AfxGetResourceHandle())
        .AddDialog({IDD_OPEN_EXTRA,
                    u"",
                    0,
                    0,
                    200,
                    24,
                    WS_CHILD | DS_CONTROL | DS_SETFONT,
                    0,
                    u"MS Shell Dlg",
                    8,
                    {{WC_BUTTON, IDC_EXTRA_PREVIEW, u"Auto preview", 5, 5, 80, 12, BS_AUTOCHECKBOX | WS_TABSTOP},
                     {WC_BUTTON, IDC_EXTRA_PLAY, u"Play", 100, 4, 50, 14, BS_PUSHBUTTON | WS_TABSTOP}}});
    PreviewOpenDialog dlg;
    bool embedded = false, inside = false;
    afx::ModalService::SetFileDialogHandler([&](afx::FileDialogRequest& r) {
        EXPECT_NE(r.extra, nullptr);
        // The object has its window only while the dialog runs; after DoModal the handle is null
        // again.
        EXPECT_EQ(r.extra, dlg.m_hWnd) << "the extra controls' dialog is the object's window";
        EXPECT_NE(dlg.GetDlgItem(IDC_EXTRA_PREVIEW), nullptr);
        ::CheckDlgButton(r.extra, IDC_EXTRA_PREVIEW, BST_CHECKED);
        ::SendMessageW(::GetDlgItem(r.extra, IDC_EXTRA_PLAY), BM_CLICK, 0, 0);
        r.typeChanged(2);
        r.nameChanged(u"/takes/one.wav");
        // Our Qt dialog shows them below its own controls, and gives them back.
        QFileDialog qt;
        qt.setOption(QFileDialog::DontUseNativeDialog, true);
        embedded = afx::detail::EmbedExtraControls(qt, r.extra);
        QWidget* play = afx::WidgetOf(::GetDlgItem(r.extra, IDC_EXTRA_PLAY));
        inside = play && qt.isAncestorOf(play);
        // The controls must leave the Qt dialog before it goes out of scope here, since a Qt
        // widget deletes its children with it.
        afx::detail::ReleaseExtraControls(r.extra);
        EXPECT_FALSE(play && qt.isAncestorOf(play));
        r.chosen = {u"/takes/two.wav"};
        return IDOK;
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(embedded);
    EXPECT_TRUE(inside);
    // The order matters as much as the entries: the start comes before any control message, and
    // the destruction last. The check box was still clear at the start, because the script marks
    // it later.
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"init:0", "play", "type:2", "name:/takes/one.wav", "destroy"}));
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(dlg.GetPathName(), CString(u"/takes/two.wav"));

    // A template the module does not have fails the dialog with the system's error.
    afx::ModalService::SetFileDialogHandler([](afx::FileDialogRequest&) {
        ADD_FAILURE() << "no dialog without its template";
        return IDCANCEL;
    });
    WCHAR file[MAX_PATH] = {};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.Flags = OFN_ENABLETEMPLATE;
    ofn.hInstance = AfxGetResourceHandle();
    ofn.lpTemplateName = MAKEINTRESOURCE(9999);
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_FINDRESFAILURE));

    // A plain hook sees the dialog's start with the caller's structure, and its notifications.
    static std::vector<UINT> hooked;
    static LPARAM initParam;
    // Static because the hook is a plain function pointer and cannot capture. Cleared by hand, as
    // it would keep its entries if the test ran again in the same process.
    hooked.clear();
    ofn.lpTemplateName = MAKEINTRESOURCE(IDD_OPEN_EXTRA);
    ofn.Flags = OFN_ENABLETEMPLATE | OFN_ENABLEHOOK;
    ofn.lpfnHook = [](HWND, UINT msg, WPARAM, LPARAM lp) -> UINT_PTR {
        if (msg == WM_INITDIALOG)
            initParam = lp;
        // The notification starts with a header whose code tells the kind. Only start and type
        // change were raised here.
        if (msg == WM_NOTIFY)
            hooked.push_back(reinterpret_cast<OFNOTIFYW*>(lp)->hdr.code);
        return 0;
    };
    afx::ModalService::SetFileDialogHandler([](afx::FileDialogRequest& r) {
        r.typeChanged(1);
        r.chosen = {u"/takes/three.wav"};
        return IDOK;
    });
    EXPECT_TRUE(GetOpenFileNameW(&ofn));
    // The hook gets the caller's own structure, not a copy of it.
    EXPECT_EQ(initParam, reinterpret_cast<LPARAM>(&ofn));
    EXPECT_EQ(hooked, (std::vector<UINT>{CDN_INITDONE, CDN_TYPECHANGE}));
    afx::ModalService::Reset();
}

} // namespace

// ===== COM property pages of an in-process server in a sheet of ours =====

#include "afx/olectl.h"
#include "com/runtime.h"
#include "pageserver/testpage.h"
#include "registry/registry.h"

namespace {

// Lives on the test's stack, so Release only counts and never deletes. The count starts at 1 for
// the test's own reference, and a page that lets go of all it took brings it back there.
class Target final : public ITestTarget {
public:
    std::vector<std::u16string> log;
    LONG value = -6;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // Only these two interfaces are known. A reference is added before returning, and for
        // anything else the output is set to null.
        if (riid == IID_IUnknown || riid == IID_ITestTarget) {
            *ppv = static_cast<ITestTarget*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP Record(LPCOLESTR e) override
    {
        log.emplace_back(e);
        return S_OK;
    }
    STDMETHODIMP SetValue(LONG v) override
    {
        value = v;
        return S_OK;
    }
    STDMETHODIMP GetValue(LONG* v) override
    {
        *v = value;
        return S_OK;
    }
    ULONG refs = 1;
};

// Searches nested windows too, where GetDlgItem looks only at direct children. The callback
// returns FALSE to stop at the first match; without one the result is null.
HWND FindDescendant(HWND parent, int id)
{
    struct Search {
        int id;
        HWND found;
    } s{id, nullptr};
    EnumChildWindows(
        parent,
        [](HWND h, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            if (GetDlgCtrlID(h) == s->id) {
                s->found = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

TEST(ComPages, PageOfAnInProcessServerFollowsThePageContract)
{
    CoInitialize(nullptr);
    // Register the test server as an installation would.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{5A1C0E3B-6D2F-4B8E-9A41-2C7E18D3056B}\\InprocServer32", 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::u16string path = win::Utf8ToUtf16(HARMOLITH_AFX_PAGESERVER);
    // The size is in bytes and includes the terminator, two bytes for each unit.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * 2));
    RegCloseKey(key);

    Target target;
    IUnknown* objects[] = {&target};
    afx::ModalService::SetDialogHandler([&](HWND sheet) {
        HWND edit = FindDescendant(sheet, IDC_TEST_GAIN);
        ASSERT_NE(edit, nullptr) << "the page made its window inside our sheet";
        EXPECT_TRUE(IsWindowVisible(edit));
        // The edit control's parent is the page's own window, which is where the text has to be
        // looked up by id.
        EXPECT_EQ(TextOf(GetParent(edit), IDC_TEST_GAIN), u"-6") << "the page read its object";
        WCHAR tab[32] = {};
        TCITEMW ti{TCIF_TEXT, 0, 0, tab, 32, 0, 0};
        SendDlgItemMessageW(sheet, AFX_IDC_TAB_CONTROL, TCM_GETITEMW, 0, reinterpret_cast<LPARAM>(&ti));
        EXPECT_EQ(std::u16string(tab), u"Gain") << "the tab shows the page's title";
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(sheet, ID_APPLY_NOW)));
        // Changing the text makes the page report itself dirty, and the sheet answers by enabling
        // Apply.
        SetWindowTextW(edit, u"-3");
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(sheet, ID_APPLY_NOW))) << "a dirty page enables Apply";
        SendDlgItemMessageW(sheet, ID_APPLY_NOW, BM_CLICK, 0, 0);
        EXPECT_EQ(target.value, -3);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(sheet, ID_APPLY_NOW))) << "clean again after Apply";
        SendDlgItemMessageW(sheet, IDOK, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Effect", 1, objects, 1, &CLSID_TestGainPage, 0, 0, nullptr),
              S_OK);
    // Apply stands in the log once, although both Apply and OK were clicked.
    EXPECT_EQ(target.log,
              (std::vector<std::u16string>{u"SetObjects", u"Activate", u"Show(show)", u"Apply", u"Deactivate"}))
        << "a page that is not dirty is not applied again on OK";
    EXPECT_EQ(target.refs, 1u) << "the page let go of its object";

    afx::ModalService::Reset();
    CLSID unknown = CLSID_TestGainPage;
    // One changed bit gives a class id that is not registered, so the frame fails with an error
    // and shows nothing.
    unknown.Data1 ^= 1;
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Effect", 1, objects, 1, &unknown, 0, 0, nullptr),
              REGDB_E_CLASSNOTREG);
    CoUninitialize();
}

} // namespace

// ===== controls hosted by class id, with events by dispatch id =====

#include "afx/axhost.h"

namespace {

// Takes the class id as text with its braces and writes the server library's path as the key's
// default value. It must run before a control of that class is made.
void RegisterTestServer(const char16_t* clsid)
{
    std::u16string keyPath = std::u16string(u"CLSID\\") + clsid + u"\\InprocServer32";
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    std::u16string path = win::Utf8ToUtf16(HARMOLITH_AFX_PAGESERVER);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * 2));
    RegCloseKey(key);
}

class KnobDialog : public CDialog {
public:
    static const afx::DialogTemplate& Template()
    {
        // An item whose class is a class id in braces is made as a hosted control, under the
        // item's own id, 70.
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

// Ties control 70 and dispatch id 1 to the handler. The listed types must match the handler's
// parameters, a short and then a long, because the arguments are unpacked by them.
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
    // What the dialog holds at id 70 is the host window; the control's own windows lie inside it.
    EXPECT_EQ(ClassOf(host), u"AtlAxWin");
    IUnknown* unk = afx::HostedControl(host);
    ASSERT_NE(unk, nullptr);
    IWindowedControl* windowed = nullptr;
    EXPECT_EQ(afx::QueryHostedControl(dlg.m_hWnd, 70, IID_IWindowedControl, reinterpret_cast<void**>(&windowed)), S_OK);
    // The query handed out a reference of its own, which has to be given back.
    windowed->Release();
    EXPECT_EQ(afx::QueryHostedControl(dlg.m_hWnd, IDOK, IID_IWindowedControl, reinterpret_cast<void**>(&windowed)),
              E_NOINTERFACE);

    HWND button = FindDescendant(host, IDC_TEST_KNOB_BUTTON);
    ASSERT_NE(button, nullptr);
    // Each click raises one event. The value counts up with the clicks, 101 and then 102, while
    // the index stays 3.
    SendMessageW(button, BM_CLICK, 0, 0);
    SendMessageW(button, BM_CLICK, 0, 0);
    ASSERT_EQ(dlg.events.size(), 2u);
    EXPECT_EQ(dlg.events[0], (std::pair<short, long>{3, 101}));
    EXPECT_EQ(dlg.events[1].second, 102);
    dlg.DestroyWindow();
    QCoreApplication::processEvents();

    // CWnd::CreateControl hosts one in any window.
    CWnd frame, knob;
    ASSERT_TRUE(frame.CreateEx(0, nullptr, u"frame", WS_POPUP, CRect(0, 0, 200, 100), nullptr, 0));
    // The same hosting without a template: the host becomes a child of the frame under id 1027.
    ASSERT_TRUE(knob.CreateControl(CLSID_TestKnob, u"", WS_VISIBLE, CRect(0, 0, 80, 40), &frame, 1027));
    EXPECT_NE(knob.GetControlUnknown(), nullptr);
    EXPECT_EQ(::GetDlgItem(frame.m_hWnd, 1027), knob.m_hWnd);
    CLSID missing = CLSID_TestKnob;
    // An id that was not registered; the creation has to fail.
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
    // Starts with a value that neither success nor the failure under test gives, so the result
    // read later was set by OnInitDialog.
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
        // Connecting belongs here because the hosted controls exist by WM_INITDIALOG. It walks the
        // sink map and stops at the first failure.
        advised = AtlAdviseSinkMap(this, true);
        return 1;
    }
    HRESULT OnKnob70(short index, long value)
    {
        events.push_back("70:" + std::to_string(index) + ":" + std::to_string(value));
        return S_OK;
    }
    void OnKnob72(short, long value) { events.push_back("72:" + std::to_string(value)); }
    // Stands in the map twice, once for an event that is not raised and once behind another entry
    // for the same event. An "other" in the log means that the lookup went wrong.
    void OnOther(short, long) { events.push_back("other"); }
};

// The item is only the host, so the button is searched for inside it.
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
    ClickKnob(dlg.m_hWnd, 70);
    ClickKnob(dlg.m_hWnd, 72);
    ClickKnob(dlg.m_hWnd, 72);
    // The first entry for a control and event wins; an entry for an event the
    // control never raises is never called.
    EXPECT_EQ(dlg.events, (std::vector<std::string>{"70:3:101", "72:101", "72:102"}));

    EXPECT_EQ(AtlAdviseSinkMap(&dlg, false), S_OK);
    ClickKnob(dlg.m_hWnd, 70);
    ClickKnob(dlg.m_hWnd, 72);
    EXPECT_EQ(dlg.events.size(), 3u) << "no events once unadvised";
    EXPECT_EQ(AtlAdviseSinkMap(&dlg, true), S_OK);
    EXPECT_EQ(AtlAdviseSinkMap(&dlg, true), S_OK) << "connected sinks are left as they are";
    ClickKnob(dlg.m_hWnd, 72);
    // The knobs keep counting when nobody listens. The click made while disconnected was 103, so
    // the first one heard again is 104.
    EXPECT_EQ(dlg.events.back(), "72:104");
    EXPECT_EQ(dlg.events.size(), 4u) << "one connection per sink";

    // Destroying the window cuts the sinks, so a new window connects afresh.
    dlg.DestroyWindow();
    // Both event bases have this method, so the cast says which one is meant. A cookie of 0 means
    // not connected.
    EXPECT_EQ((static_cast<IDispEventImpl<70, AtlKnobs<IDD_ATL_KNOBS>, &DIID_TestKnobEvents>&>(dlg).GetEventCookie()),
              0u);
    ASSERT_NE(dlg.Create(nullptr), nullptr);
    EXPECT_EQ(dlg.advised, S_OK);
    ClickKnob(dlg.m_hWnd, 70);
    // The new window has new controls, whose count starts over at 101.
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
    // The sink for 70 comes first and finds a plain button, so the walk ends before 72 is
    // connected. The click on 72 therefore records nothing.
    EXPECT_EQ(dlg.advised, E_FAIL);
    ClickKnob(dlg.m_hWnd, 72);
    EXPECT_TRUE(dlg.events.empty());
    EXPECT_EQ(AtlAdviseSinkMap(&dlg, false), S_OK) << "nothing connected, nothing to cut";
    dlg.DestroyWindow();
    CoUninitialize();
}

class IdleApp : public CWinApp {
public:
    IdleApp() : CWinApp(u"Idle Test") {}
    int idles = 0;
    // The count is 0 in the first idle round after messages. Returning FALSE says there is no more
    // idle work to do.
    BOOL OnIdle(LONG count) override
    {
        ++idles;
        if (count == 0)
            PostQuitMessage(7); // the loop ends after one idle round
        return FALSE;
    }
};

TEST(Application, RunPumpsUntilQuitAndIdlesBetween)
{
    IdleApp app;
    Worker w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, u"w", WS_POPUP, CRect(0, 0, 5, 5), nullptr, 0));
    PostMessageW(w.m_hWnd, WM_USER + 100, 5, 0);
    // Run returns the code given to PostQuitMessage. The message posted before Run is handled
    // first, since idling begins only once the queue is empty.
    EXPECT_EQ(app.Run(), 7);
    EXPECT_EQ(w.received.load(), 1) << "posted work ran before the loop ended";
    EXPECT_GE(app.idles, 1);
    EXPECT_EQ(AfxGetApp(), &app);
    w.DestroyWindow();
}

TEST(Windows, GeometryVisibilityCaptureAndNotifications)
{
    // Keeps five kinds of message and passes each on, because the framework still has to do its
    // own work for them.
    struct Log : CWnd {
        std::vector<UINT> seen;
        LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override
        {
            if (msg == WM_SIZE || msg == WM_MOVE || msg == WM_SHOWWINDOW || msg == WM_ENABLE ||
                msg == WM_CAPTURECHANGED)
                seen.push_back(msg);
            return CWnd::WindowProc(msg, wp, lp);
        }
    } parent, child;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, u"p", WS_POPUP, CRect(0, 0, 200, 100), nullptr, 0));
    ASSERT_TRUE(child.CreateEx(0, nullptr, u"c", WS_CHILD, CRect(10, 10, 60, 40), &parent, 5));
    EXPECT_FALSE(child.IsWindowVisible());
    // Creation sent messages of its own; the sequence checked below starts here.
    child.seen.clear();
    child.ShowWindow(SW_SHOW);
    EXPECT_FALSE(child.IsWindowVisible()) << "its parent is still hidden";
    parent.ShowWindow(SW_SHOW);
    EXPECT_TRUE(child.IsWindowVisible());
    child.MoveWindow(20, 15, 30, 30);
    CRect rc;
    child.GetClientRect(&rc);
    EXPECT_EQ(rc, CRect(0, 0, 30, 30));
    // The size is ignored because of SWP_NOSIZE, so only the position changes and only WM_MOVE
    // follows.
    child.SetWindowPos(nullptr, 0, 0, 30, 30, SWP_NOSIZE | SWP_NOZORDER); // moves only
    child.EnableWindow(FALSE);
    EXPECT_FALSE(child.IsWindowEnabled());
    // One entry for showing the child, two for MoveWindow, which changes place and size, then one
    // each for the plain move and the disabling. Showing the parent adds nothing to the child's
    // list.
    EXPECT_EQ(child.seen, (std::vector<UINT>{WM_SHOWWINDOW, WM_MOVE, WM_SIZE, WM_MOVE, WM_ENABLE}));
    POINT p{0, 0};
    child.ClientToScreen(&p);
    POINT q = p;
    // The child was moved to 0, 0, so its origin taken to the screen and back into the parent must
    // be 0, 0, wherever the parent stands.
    parent.ScreenToClient(&q);
    EXPECT_EQ(q.x, 0);
    EXPECT_EQ(q.y, 0);

    // The answer is the window that had the capture before, here none.
    EXPECT_EQ(SetCapture(child.m_hWnd), nullptr);
    EXPECT_EQ(GetCapture(), child.m_hWnd);
    ReleaseCapture();
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(child.seen.back(), static_cast<UINT>(WM_CAPTURECHANGED));
    HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
    EXPECT_NE(hand, nullptr);
    EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCE(1)), nullptr);
    SetCursor(hand);
    EXPECT_EQ(GetCursor(), hand);
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
    EXPECT_GT(GetSystemMetrics(SM_CXVSCROLL), 0);

    // Child enumeration in z-order.
    CWnd second;
    ASSERT_TRUE(second.CreateEx(0, nullptr, u"s", WS_CHILD, CRect(0, 0, 5, 5), &parent, 6));
    // New children go behind the existing ones, so the first one made is still at the front.
    EXPECT_EQ(GetWindow(parent.m_hWnd, GW_CHILD), child.m_hWnd);
    EXPECT_EQ(GetWindow(child.m_hWnd, GW_HWNDNEXT), second.m_hWnd);
    EXPECT_EQ(GetParent(second.m_hWnd), parent.m_hWnd);
    parent.DestroyWindow();
    EXPECT_EQ(child.m_hWnd, nullptr) << "the framework object lets go of a destroyed window";
}

TEST(Windows, OnlyWindowsWithASizingBorderCanBeResizedByTheUser)
{
    CWnd fixed, sizable;
    ASSERT_TRUE(fixed.CreateEx(0, nullptr, u"fixed", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                               CRect(10, 10, 210, 110), nullptr, 0));
    ASSERT_TRUE(sizable.CreateEx(0, nullptr, u"sizable", WS_OVERLAPPEDWINDOW, CRect(10, 10, 210, 110), nullptr, 0));
    QWidget* f = afx::WidgetOf(fixed.m_hWnd);
    QWidget* s = afx::WidgetOf(sizable.m_hWnd);
    // What the window manager is told: a fixed window's smallest and largest size are its size.
    EXPECT_EQ(f->minimumSize(), QSize(200, 100));
    EXPECT_EQ(f->maximumSize(), QSize(200, 100));
    EXPECT_EQ(s->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    // The program still sizes it, and the new size is kept fixed.
    fixed.MoveWindow(10, 10, 300, 150);
    CRect rc;
    fixed.GetClientRect(&rc);
    EXPECT_EQ(rc.Width(), 300);
    EXPECT_EQ(f->maximumSize(), QSize(300, 150));
    // Goes through the other sizing call, and the limits must follow there as well.
    fixed.SetWindowPos(nullptr, 0, 0, 250, 120, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(f->minimumSize(), QSize(250, 120));
    // Gaining or losing the border changes what the user may do.
    fixed.ModifyStyle(0, WS_THICKFRAME);
    EXPECT_EQ(f->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    sizable.ModifyStyle(WS_THICKFRAME, 0);
    // Without its border the window is fixed at whatever size it has at that moment.
    EXPECT_EQ(s->maximumSize(), s->size());
    fixed.DestroyWindow();
    sizable.DestroyWindow();
}

// Icon, small-icon and list modes: the items of the report view, drawn with the
// image list of the mode's size, and clicked by position.
TEST(Controls, ListViewModesShowTheImageListOfTheirSize)
{
    // A square of one colour inside a 2-pixel edge in the mask colour. 48 pixels leave 44 by 44 to
    // be seen, and 16 leave 12 by 12. The painter is a temporary, so it has finished before the
    // picture is converted.
    auto solid = [](int w, int h, QRgb rgb) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(QColor(255, 0, 255)); // the mask colour
        QPainter(&img).fillRect(2, 2, w - 4, h - 4, QColor(rgb));
        return gdi::ImageToBitmap(img);
    };
    HIMAGELIST large = ImageList_Create(48, 48, ILC_COLOR24 | ILC_MASK, 1, 1);
    HIMAGELIST small = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 1, 1);
    HBITMAP blue = solid(48, 48, qRgb(0, 0, 255)), red = solid(16, 16, qRgb(255, 0, 0));
    ASSERT_EQ(ImageList_AddMasked(large, blue, RGB(255, 0, 255)), 0);
    ASSERT_EQ(ImageList_AddMasked(small, red, RGB(255, 0, 255)), 0);
    int cx = 0, cy = 0;
    EXPECT_TRUE(ImageList_GetIconSize(large, &cx, &cy));
    EXPECT_EQ(cx, 48);

    // Collects the item numbers of clicks. The list is a child, so its notifications arrive at
    // this window.
    struct Parent : CWnd {
        std::vector<int> clicked;
        BOOL OnNotify(WPARAM, LPARAM lp, LRESULT* r) override
        {
            auto* hdr = reinterpret_cast<NMHDR*>(lp);
            if (hdr->code == NM_CLICK)
                clicked.push_back(reinterpret_cast<NMITEMACTIVATE*>(lp)->iItem);
            *r = 0;
            return TRUE;
        }
    } frame;
    ASSERT_TRUE(frame.CreateEx(0, nullptr, u"icons", WS_POPUP | WS_VISIBLE, CRect(0, 0, 320, 200), nullptr, 0));
    CListCtrl list;
    ASSERT_TRUE(list.Create(WC_LISTVIEW, u"", WS_CHILD | WS_VISIBLE | LVS_ICON, CRect(0, 0, 320, 200), &frame, 9));
    list.SendMessage(LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(large));
    list.SendMessage(LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(small));
    EXPECT_EQ(reinterpret_cast<HIMAGELIST>(list.SendMessage(LVM_GETIMAGELIST, LVSIL_NORMAL)), large);
    for (int i = 0; i < 3; ++i) {
        std::u16string text = u"Take " + std::u16string(1, static_cast<char16_t>(u'1' + i));
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        item.iItem = i;
        item.iImage = 0;
        item.pszText = text.data();
        ASSERT_EQ(list.SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)), i);
    }
    QWidget* box = afx::WidgetOf(list.m_hWnd);
    // The control may hold several views, one of them visible for the current mode. Visibility is
    // asked relative to the control itself, not to the screen.
    auto shown = [&] {
        for (auto* v : box->findChildren<QAbstractItemView*>())
            if (v->isVisibleTo(box))
                return v;
        return static_cast<QAbstractItemView*>(nullptr);
    };
    auto colours = [&] {
        QImage shot = box->grab().toImage();
        int blues = 0, reds = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                QRgb c = shot.pixel(x, y);
                // Counts exact colours only, so scaled or blended icons would change the totals.
                blues += c == qRgb(0, 0, 255);
                reds += c == qRgb(255, 0, 0);
            }
        return std::pair{blues, reds};
    };
    // Icon mode: three large icons in a row, no small ones.
    auto* view = qobject_cast<QListView*>(shown());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->viewMode(), QListView::IconMode);
    EXPECT_EQ(view->iconSize(), QSize(48, 48));
    auto [blues, reds] = colours();
    // Three icons of 44 by 44 visible pixels, 5808 in all. Any small icon would show up in the red
    // count.
    EXPECT_EQ(blues, 3 * 44 * 44);
    EXPECT_EQ(reds, 0);
    QRect second = view->visualRect(view->model()->index(1, 0));
    QRect first = view->visualRect(view->model()->index(0, 0));
    EXPECT_GT(second.left(), first.left());
    EXPECT_EQ(second.top(), first.top());
    QPoint c = second.center();
    // A click at the middle of the second item, sent as a message to the control; the parent must
    // hear item 1.
    list.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(c.x(), c.y()));

    // List mode: small icons in a column.
    list.ModifyStyle(LVS_TYPEMASK, LVS_LIST);
    // Fetched again after each change of mode, because another view may now be the visible one.
    view = qobject_cast<QListView*>(shown());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->viewMode(), QListView::ListMode);
    EXPECT_EQ(view->flow(), QListView::TopToBottom);
    std::tie(blues, reds) = colours();
    EXPECT_EQ(blues, 0);
    // Now the small list is in use: three times 12 by 12, 432 pixels, and nothing from the large
    // one.
    EXPECT_EQ(reds, 3 * 12 * 12);
    second = view->visualRect(view->model()->index(1, 0));
    first = view->visualRect(view->model()->index(0, 0));
    EXPECT_GT(second.top(), first.top());
    c = view->visualRect(view->model()->index(2, 0)).center();
    list.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(c.x(), c.y()));

    // Small-icon mode fills rows; the report view is the tree again.
    list.ModifyStyle(LVS_TYPEMASK, LVS_SMALLICON);
    EXPECT_EQ(qobject_cast<QListView*>(shown())->flow(), QListView::LeftToRight);
    list.ModifyStyle(LVS_TYPEMASK, LVS_REPORT);
    EXPECT_NE(qobject_cast<QTreeWidget*>(shown()), nullptr);
    // One click in icon mode on item 1 and one in list mode on item 2. The positions differ
    // between the modes, but the numbering stays the same.
    EXPECT_EQ(frame.clicked, (std::vector<int>{1, 2}));
    if (const char* dir = std::getenv("HARMOLITH_SCREENSHOT_DIR")) {
        list.ModifyStyle(LVS_TYPEMASK, LVS_ICON);
        box->grab().save(QDir(dir).filePath(QStringLiteral("list_view_icons.png")));
    }
    // The window goes first, since the list still refers to the image lists destroyed after it.
    frame.DestroyWindow();
    DeleteObject(blue);
    DeleteObject(red);
    ImageList_Destroy(large);
    ImageList_Destroy(small);
}

} // namespace
