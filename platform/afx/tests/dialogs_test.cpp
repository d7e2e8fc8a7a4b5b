// Dialog templates and every control kind, control messages and notifications, dialog data
// exchange, modal dialogs answered by script, and the golden picture of the test dialog.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <tuple>
#include <typeinfo>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QThread>
#include <QTreeWidget>
#include <QWidget>

#include "afx/afxwin.h"
#include "afx/qtbridge.h"
#include "filedialog_impl.h"
#include "gdi/qtbridge.h"
#include "win/lasterror.h"

#include "AfxTestSupport.h"

using namespace afxtest;

namespace {

// Ids count up from 1000, so a new one belongs at the end if the others are to keep their numbers.
// The three radio buttons must stay adjacent (1006 to 1008), because the message map takes them as
// one range.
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

// One template serves both to create the dialog and to compute where its controls should be. The
// order of the items carries meaning: WS_GROUP on the first radio button opens its group and
// WS_GROUP on the check box closes it, and the up-down comes right after its edit because
// UDS_AUTOBUDDY takes the preceding control as buddy. The table is a function static, so the
// returned reference stays valid for the whole run.
const afx::DialogTemplate& EveryControlTemplate()
{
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

// Dialog with a member for what the tests want to observe: the handlers count notifications and
// keep their last data, while the exchange members are loaded into the controls on creation and
// read back by UpdateData(TRUE). The starting values are part of the tests, which compare the
// controls with them.
class TestDialog : public CDialogEx {
public:
    TestDialog() : CDialogEx(&EveryControlTemplate(), nullptr) {}
    int editChanges = 0;
    int comboSelChanges = 0;
    int radioClicks = 0;
    int listSelChanges = 0;
    int spinDeltas = 0;
    int lastDelta = 0;
    // Scroll codes start at 0, so -1 means that no WM_HSCROLL has arrived.
    int hscrollCode = -1;
    int itemChanged = 0;
    int treeSelChanged = 0;
    int linkClicks = 0;
    std::u16string linkUrl;
    // While set, OnSpinDelta answers 1 and the up-down must stay where it is.
    bool refuseSpin = false;

    // Data exchange
    int number = 42;
    float gain = 1.5f;
    CString name = u"Take 1";
    int loop = 1;
    // Index within the radio group, counted from 0: 1 is IDC_RADIO2, the button marked "Second".
    int mode = 1;
    // Index in the order the strings were added, as this combo box is not sorted: 2 is "MP3".
    int format = 2;
    CString genre = u"Jazz";
    CString preset = u"Bright";
    // Upper bound that DoDataExchange applies to number.
    int maxNumber = 512;

    // Runs in both directions, from members to controls and back. A DDV check belongs directly
    // after the DDX call of its field, since it reports on the control exchanged last. A failure
    // ends the exchange there, so the order of the lines decides which members have already taken
    // new values: a bad number leaves name updated and gain untouched.
    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Text(dx, IDC_EDIT, name);
        DDV_MaxChars(dx, name, 20);
        DDX_Text(dx, IDC_NUMBER, number);
        DDV_MinMaxInt(dx, number, 1, maxNumber);
        DDX_Text(dx, IDC_FLOAT, gain);
        DDV_MinMaxFloat(dx, gain, 0.0f, 10.0f);
        DDX_Check(dx, IDC_CHECK, loop);
        DDX_Radio(dx, IDC_RADIO1, mode);
        DDX_CBIndex(dx, IDC_COMBO_LIST, format);
        DDX_CBString(dx, IDC_COMBO_EDIT, genre);
        DDX_LBString(dx, IDC_LIST, preset);
    }

    // The lists are filled before the base class is called, because that call loads the members
    // into the controls. With empty lists, index 2 of the format box and the string "Bright" of
    // the list box would have nothing to select.
    BOOL OnInitDialog() override
    {
        auto* fmt = static_cast<CComboBox*>(GetDlgItem(IDC_COMBO_LIST));
        for (const char16_t* s : {u"WAV", u"FLAC", u"MP3", u"Ogg Vorbis"})
            fmt->AddString(s);
        auto* genres = static_cast<CComboBox*>(GetDlgItem(IDC_COMBO_EDIT));
        for (const char16_t* s : {u"Blues", u"Jazz", u"Jazz Fusion", u"Rock"})
            genres->AddString(s);
        auto* presets = static_cast<CListBox*>(GetDlgItem(IDC_LIST));
        for (const char16_t* s : {u"Warm", u"Bright", u"Flat"})
            presets->AddString(s);
        return CDialogEx::OnInitDialog();
    }

protected:
    DECLARE_MESSAGE_MAP()
    void OnEditChange() { ++editChanges; }
    void OnComboChange() { ++comboSelChanges; }
    void OnRadio(UINT) { ++radioClicks; }
    void OnListChange() { ++listSelChanges; }
    // UDN_DELTAPOS arrives before the position changes, and a nonzero result stops the change. The
    // call is counted and its delta kept even when the move is refused.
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
    // Copies the address into a string of the dialog, since the notification structure is only
    // good during the call.
    void OnLink(NMHDR* hdr, LRESULT*)
    {
        ++linkClicks;
        linkUrl = reinterpret_cast<NMLINK*>(hdr)->item.szUrl;
    }
};

// A handler is reached only through its entry here. Most entries pick out one control by code and
// id; ON_CONTROL_RANGE passes the id on to OnRadio, and ON_WM_HSCROLL names no control, so a
// scroll message from any of them lands in OnHScroll.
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

TEST(Dialogs, TemplateMakesEveryControlKindAtItsDialogUnits)
{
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
        // MapDialogRect turns the four edges into pixels, but only the left and top ones are
        // compared below; width and height are computed separately.
        RECT dlu{item.x, item.y, item.x + item.cx, item.y + item.cy};
        ASSERT_TRUE(MapDialogRect(h, &dlu));
        RECT wr;
        GetWindowRect(GetDlgItem(h, item.id), &wr);
        POINT tl{wr.left, wr.top};
        ScreenToClient(h, &tl);
        EXPECT_EQ(tl.x, dlu.left) << item.id;
        EXPECT_EQ(tl.y, dlu.top) << item.id;
        // Rounding makes the difference. With a base width of 7, the link's 70 units are
        // MulDiv(70, 7, 4) = 123 pixels (122.5 rounded up), while its edges at 245 and 315 units
        // would round to 429 and 551, which are 122 apart.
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
    // Base units come from the measured size of the template font, so they are held to a range and
    // not to one exact pair.
    EXPECT_GE(base.cx, 5);
    EXPECT_LE(base.cx, 8);
    EXPECT_GE(base.cy, 12);
    EXPECT_LE(base.cy, 15);
    // The template font is the dialog's, given to its controls, and goes with the dialog
    // (every dialog opened would leave one behind otherwise).
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0));
    LOGFONTW lf{};
    ASSERT_EQ(GetObjectW(font, sizeof lf, &lf), static_cast<int>(sizeof lf));
    EXPECT_EQ(reinterpret_cast<HFONT>(SendDlgItemMessageW(h, IDC_EDIT, WM_GETFONT, 0, 0)), font);
    dlg.DestroyWindow();
    // The handle was kept across DestroyWindow on purpose: GetObjectW filled the structure while
    // the dialog lived, and 0 now shows that the font object is gone.
    EXPECT_EQ(GetObjectW(font, sizeof lf, &lf), 0);
}

// A control without an object of its own is looked up as the wrapper of its kind, so the
// usual cast of GetDlgItem to that wrapper names what the object is.
TEST(Dialogs, LookedUpControlsAreWrappersOfTheirKind)
{
    TestDialog dlg;
    ASSERT_TRUE(dlg.CreateIndirect(&EveryControlTemplate()));
    // The last two rows expect a plain CWnd: the link control and the extended combo box get no
    // more specific wrapper, so a cast of theirs to another class would be wrong.
    const std::pair<int, const std::type_info*> kinds[] = {
        {IDC_EDIT, &typeid(CEdit)},         {IDC_CHECK, &typeid(CButton)},
        {IDC_COMBO_LIST, &typeid(CComboBox)}, {IDC_LIST, &typeid(CListBox)},
        {IDC_LISTVIEW, &typeid(CListCtrl)}, {IDC_TREE, &typeid(CTreeCtrl)},
        {IDC_SLIDER, &typeid(CSliderCtrl)}, {IDC_SPIN, &typeid(CSpinButtonCtrl)},
        {IDC_PROGRESS, &typeid(CProgressCtrl)}, {IDC_TAB, &typeid(CTabCtrl)},
        {IDC_DATE, &typeid(CDateTimeCtrl)}, {IDC_PICTURE, &typeid(CStatic)},
        {IDC_LINK, &typeid(CWnd)},          {IDC_COMBOEX, &typeid(CWnd)}};
    for (const auto& [id, type] : kinds) {
        CWnd* w = dlg.GetDlgItem(id);
        ASSERT_NE(w, nullptr) << id;
        // Dereferencing matters here. CWnd has virtual functions, so typeid(*w) gives the class of
        // the object itself, while typeid(w) would give CWnd* for every row.
        EXPECT_EQ(typeid(*w), *type) << id;
        EXPECT_EQ(dlg.GetDlgItem(id), w) << id; // one wrapper per window
        // The wrappers have no runtime class of their own.
        EXPECT_EQ(w->GetRuntimeClass(), RUNTIME_CLASS(CWnd)) << id;
    }
    // A window with an object of its own is answered with that object.
    CEdit edit;
    ASSERT_TRUE(edit.SubclassDlgItem(IDC_MULTI, &dlg));
    EXPECT_EQ(dlg.GetDlgItem(IDC_MULTI), &edit);
    // Detached while the window still exists. The edit object is declared after dlg and is
    // destroyed before it, so it must not remain the window's object.
    edit.UnsubclassWindow();
    dlg.DestroyWindow();
}

TEST(Dialogs, ControlsAnswerTheirMessagesAndNotifyTheirParent)
{
    TestDialog dlg;
    ASSERT_TRUE(dlg.CreateIndirect(&EveryControlTemplate()));
    HWND h = dlg.m_hWnd;
    // Loading the name member during creation can already raise EN_CHANGE, so the check below
    // compares with this count and not with zero.
    int initialChanges = dlg.editChanges;

    // Edit: text round trip, EN_CHANGE, limit.
    SetDlgItemTextW(h, IDC_EDIT, u"Overdub");
    EXPECT_EQ(TextOf(h, IDC_EDIT), u"Overdub");
    EXPECT_GT(dlg.editChanges, initialChanges);
    SetDlgItemTextW(h, IDC_MULTI, u"one\r\ntwo");
    EXPECT_EQ(TextOf(h, IDC_MULTI), u"one\r\ntwo");
    EXPECT_EQ(SendDlgItemMessageW(h, IDC_MULTI, EM_GETLINECOUNT, 0, 0), 2);

    // Combo boxes: prefix selection, no CBN_SELCHANGE for programmatic selection, sorting.
    HWND combo = GetDlgItem(h, IDC_COMBO_EDIT);
    // The search goes by prefix and ignores case, and -1 starts it at the top. "jazz f" passes
    // over "Jazz" at index 1 and stops at "Jazz Fusion", index 2.
    EXPECT_EQ(SendMessageW(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"jazz f")), 2);
    EXPECT_EQ(TextOf(h, IDC_COMBO_EDIT), u"Jazz Fusion");
    EXPECT_EQ(SendMessageW(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"Polka")),
              CB_ERR);
    HWND fmt = GetDlgItem(h, IDC_COMBO_LIST);
    SendMessageW(fmt, CB_SETCURSEL, 1, 0);
    EXPECT_EQ(dlg.comboSelChanges, 0);
    // An index past the end is an error that also clears the selection: after 9 is refused in a
    // list of four, CB_GETCURSEL no longer answers 1.
    EXPECT_EQ(SendMessageW(fmt, CB_SETCURSEL, 9, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(fmt, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(fmt, CB_SETITEMDATA, 2, 1234), TRUE);
    EXPECT_EQ(SendMessageW(fmt, CB_GETITEMDATA, 2, 0), 1234);
    EXPECT_EQ(SendMessageW(fmt, CB_GETITEMDATA, 7, 0), CB_ERR);
    HWND sorted = GetDlgItem(h, IDC_COMBO_SORTED);
    // Added second, "Alpha" still has to come out at index 0, because CBS_SORT chooses the place
    // and not the order of the calls.
    for (const char16_t* s : {u"beta", u"Alpha", u"gamma"})
        SendMessageW(sorted, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    WCHAR buf[32];
    SendMessageW(sorted, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(buf));
    EXPECT_EQ(std::u16string(buf), u"Alpha");
    EXPECT_EQ(SendMessageW(sorted, CB_DELETESTRING, 5, 0), CB_ERR);

    // ComboBoxEx items carry indent, text and data.
    COMBOBOXEXITEMW item{CBEIF_TEXT | CBEIF_INDENT | CBEIF_LPARAM, -1, const_cast<LPWSTR>(u"Music"), 0, 0, 0, 0, 1, 77};
    EXPECT_EQ(SendDlgItemMessageW(h, IDC_COMBOEX, CBEM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)), 0);
    WCHAR exText[32] = {};
    COMBOBOXEXITEMW got{CBEIF_TEXT | CBEIF_LPARAM, 0, exText, 32, 0, 0, 0, 0, 0};
    ASSERT_TRUE(SendDlgItemMessageW(h, IDC_COMBOEX, CBEM_GETITEMW, 0, reinterpret_cast<LPARAM>(&got)));
    EXPECT_EQ(std::u16string(exText), u"Music");
    EXPECT_EQ(got.lParam, 77);

    // Radio group: a click checks one and clears the rest of its group only.
    CheckDlgButton(h, IDC_CHECK, BST_CHECKED);
    SendDlgItemMessageW(h, IDC_RADIO1, BM_CLICK, 0, 0);
    SendDlgItemMessageW(h, IDC_RADIO3, BM_CLICK, 0, 0);
    EXPECT_EQ(IsDlgButtonChecked(h, IDC_RADIO1), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(IsDlgButtonChecked(h, IDC_RADIO3), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(h, IDC_CHECK), static_cast<UINT>(BST_CHECKED));
    // Two clicks give two notifications: a button that loses its mark because another was clicked
    // sends no BN_CLICKED.
    EXPECT_EQ(dlg.radioClicks, 2);

    // List boxes: single selection answers, multiple selection counts.
    HWND list = GetDlgItem(h, IDC_LIST);
    EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 3);
    // "fl" matches "Flat", which the sorted list holds at index 1 although it was added last.
    EXPECT_EQ(SendMessageW(list, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"fl")), 1);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(SendMessageW(list, LB_GETSELCOUNT, 0, 0), LB_ERR);
    HWND multi = GetDlgItem(h, IDC_LIST_MULTI);
    for (const char16_t* s : {u"a", u"b", u"c"})
        SendMessageW(multi, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    // Index -1 addresses all items. Selecting the three and then clearing index 1 leaves 0 and 2,
    // so LB_GETSELITEMS answers 2 and sel[1] holds 2.
    SendMessageW(multi, LB_SETSEL, TRUE, -1);
    SendMessageW(multi, LB_SETSEL, FALSE, 1);
    int sel[3] = {};
    EXPECT_EQ(SendMessageW(multi, LB_GETSELITEMS, 3, reinterpret_cast<LPARAM>(sel)), 2);
    EXPECT_EQ(sel[1], 2);
    // LB_SETCURSEL belongs to single-selection lists and is an error here.
    EXPECT_EQ(SendMessageW(multi, LB_SETCURSEL, 0, 0), LB_ERR);
    EXPECT_EQ(dlg.listSelChanges, 0);

    // Trackbar: range and position by message.
    HWND slider = GetDlgItem(h, IDC_SLIDER);
    SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, 200));
    SendMessageW(slider, TBM_SETPOS, TRUE, 150);
    EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), 150);
    // Clamped to the range set above: 999 becomes 200.
    SendMessageW(slider, TBM_SETPOS, TRUE, 999);
    EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), 200);

    // Up-down with its automatic buddy.
    HWND spin = GetDlgItem(h, IDC_SPIN);
    EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(spin, UDM_GETBUDDY, 0, 0)), GetDlgItem(h, IDC_SPIN_EDIT));
    SendMessageW(spin, UDM_SETRANGE32, 0, 1200);
    // UDS_SETBUDDYINT makes the up-down write its position into the buddy edit. Starting from 999,
    // the next step needs a fourth digit, which shows that UDS_NOTHOUSANDS is obeyed: the text
    // must be "1000" without a separator.
    SendMessageW(spin, UDM_SETPOS32, 0, 999);
    EXPECT_EQ(TextOf(h, IDC_SPIN_EDIT), u"999");
    QWidget* spinWidget = afx::WidgetOf(spin);
    // The click has to come from the widget's own buttons, as UDN_DELTAPOS is about the user's
    // steps. The up button is the first child, and the size is asserted before the list is
    // indexed.
    auto buttons = spinWidget->findChildren<QAbstractButton*>();
    ASSERT_EQ(buttons.size(), 2);
    buttons[0]->click(); // up
    EXPECT_EQ(dlg.spinDeltas, 1);
    EXPECT_EQ(dlg.lastDelta, 1);
    EXPECT_EQ(TextOf(h, IDC_SPIN_EDIT), u"1000");
    dlg.refuseSpin = true;
    buttons[0]->click();
    EXPECT_EQ(SendMessageW(spin, UDM_GETPOS32, 0, 0), 1000) << "a nonzero answer to UDN_DELTAPOS keeps the position";

    // Progress bar.
    HWND progress = GetDlgItem(h, IDC_PROGRESS);
    SendMessageW(progress, PBM_SETRANGE32, 0, 100);
    // PBM_SETPOS answers with the position before the call: 0 at first, then 40. The 140 is cut to
    // the upper bound, so PBM_GETPOS gives 100.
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
    // The answer is the tab selected before the call. It is 0 and not -1 because the first tab
    // inserted becomes the current one by itself.
    EXPECT_EQ(SendMessageW(tab, TCM_SETCURSEL, 1, 0), 0);
    EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 1);

    // List view: columns, items, states with LVN_ITEMCHANGED.
    auto* lv = static_cast<CListCtrl*>(dlg.GetDlgItem(IDC_LISTVIEW));
    EXPECT_EQ(lv->InsertColumn(0, u"Marker", LVCFMT_LEFT, 80), 0);
    EXPECT_EQ(lv->InsertColumn(1, u"Position", LVCFMT_RIGHT, 60), 1);
    EXPECT_EQ(lv->InsertItem(0, u"Intro"), 0);
    EXPECT_EQ(lv->InsertItem(1, u"Chorus"), 1);
    lv->SetItemText(1, 1, u"0:42.000");
    EXPECT_EQ(lv->GetItemText(1, 1), CString(u"0:42.000"));
    // A sub-item takes its column's alignment.
    auto* qtree = afx::WidgetOf(lv->m_hWnd)->findChild<QTreeWidget*>();
    ASSERT_NE(qtree, nullptr);
    EXPECT_TRUE(qtree->topLevelItem(1)->textAlignment(1) & Qt::AlignRight);
    EXPECT_FALSE(qtree->topLevelItem(1)->textAlignment(0) & Qt::AlignRight);
    lv->SetItemData(1, 0xBEEF);
    EXPECT_EQ(lv->GetItemData(1), 0xBEEFu);
    // Earlier changes to the items may have been counted already, and selecting and focusing may
    // come as one notification or more, so the check asks only for an increase.
    int changedBefore = dlg.itemChanged;
    lv->SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_GT(dlg.itemChanged, changedBefore);
    // Starting from -1 begins the search before the first item, so item 0 would be found too if it
    // were selected.
    EXPECT_EQ(lv->GetNextItem(-1, LVNI_SELECTED), 1);
    EXPECT_FALSE(lv->DeleteItem(5));

    // Tree view with check boxes and selection notifications.
    auto* tree = static_cast<CTreeCtrl*>(dlg.GetDlgItem(IDC_TREE));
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
    // Unlike the combo and list boxes above, a tree view also notifies for a selection made by the
    // program. Inserting and checking items must not have added to the count.
    EXPECT_EQ(dlg.treeSelChanged, 1);
    EXPECT_EQ(tree->GetCount(), 2u);
    // A handle the tree did not give out has to be refused without being followed as a pointer.
    EXPECT_FALSE(tree->SelectItem(reinterpret_cast<HTREEITEM>(0xDEAD)));

    // Date-time picker.
    SYSTEMTIME st{2026, 12, 0, 16, 20, 15, 0, 0};
    EXPECT_TRUE(SendDlgItemMessageW(h, IDC_DATE, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st)));
    SYSTEMTIME back{};
    EXPECT_EQ(SendDlgItemMessageW(h, IDC_DATE, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&back)), GDT_VALID);
    EXPECT_EQ(back.wYear, 2026);
    EXPECT_EQ(back.wDay, 16);
    // Month 13 and day 40 do not exist; the control has to answer FALSE.
    SYSTEMTIME bad{2026, 13, 0, 40, 0, 0, 0, 0};
    EXPECT_FALSE(SendDlgItemMessageW(h, IDC_DATE, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&bad)));

    // SysLink: activating the link reports its address.
    QWidget* link = afx::WidgetOf(GetDlgItem(h, IDC_LINK));
    // Emits the signal that the label sends when a link is clicked. The link is named by its
    // position, "#0" for the first, and the notification has to carry the address from the href
    // instead.
    QMetaObject::invokeMethod(link, "linkActivated", Q_ARG(QString, QStringLiteral("#0")));
    EXPECT_EQ(dlg.linkClicks, 1);
    EXPECT_EQ(dlg.linkUrl, u"https://example.org/help");
    dlg.DestroyWindow();
}

TEST(Dialogs, DataExchangeRoundTripAndRangeError)
{
    // Collects the message boxes raised during the test, so a failed check can be read from
    // boxes.seen.
    Boxes boxes;
    TestDialog dlg;
    ASSERT_TRUE(dlg.CreateIndirect(&EveryControlTemplate()));
    HWND h = dlg.m_hWnd;
    // Loading put the members into the controls.
    EXPECT_EQ(TextOf(h, IDC_EDIT), u"Take 1");
    EXPECT_EQ(TextOf(h, IDC_NUMBER), u"42");
    EXPECT_EQ(TextOf(h, IDC_FLOAT), u"1.5");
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
    SendDlgItemMessageW(h, IDC_LIST, LB_SETCURSEL, 2, 0);
    // Selections set by message are read back like typed text: format becomes 3, mode 2 for the
    // third radio button, and preset "Warm", the last entry of the sorted list.
    ASSERT_TRUE(dlg.UpdateData(TRUE));
    EXPECT_EQ(dlg.name, CString(u"Take 2"));
    EXPECT_EQ(dlg.number, 128);
    EXPECT_FLOAT_EQ(dlg.gain, 2.25f);
    EXPECT_EQ(dlg.loop, 0);
    EXPECT_EQ(dlg.mode, 2);
    EXPECT_EQ(dlg.format, 3);
    EXPECT_EQ(dlg.genre, CString(u"Ambient"));
    EXPECT_EQ(dlg.preset, CString(u"Warm"));
    EXPECT_TRUE(boxes.seen.empty());

    // A row spoils one field and leaves the others valid. Two kinds of failure are covered: "12x"
    // and "loud" cannot be converted and stop in DDX_Text, while 700, 11 and the name of 30
    // characters are read and then stopped by the DDV check that follows.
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
        // Puts good values back into the controls. Without this, the "12x" of the second row would
        // still be in the number field at the third row and would end the exchange with the
        // integer message before gain was reached.
        dlg.UpdateData(FALSE);
        SetDlgItemTextW(h, c.id, c.text);
        EXPECT_FALSE(dlg.UpdateData(TRUE)) << win::Utf16ToUtf8(c.text);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, c.message);
        EXPECT_EQ(boxes.seen[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
    }
    dlg.DestroyWindow();
}

TEST(Dialogs, ModalDialogIsAnsweredByScript)
{
    Boxes boxes;
    // The handler is called from inside DoModal with the dialog already initialised. Clicking OK
    // there reads the controls into the members and ends the modal loop, so number is 64 when
    // DoModal returns.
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
        // 0 is below the lower bound of 1, so the exchange started by OK fails and the dialog must
        // remain open. WM_CLOSE then ends it as Cancel does; without it the script would leave the
        // dialog unanswered.
        SetDlgItemTextW(dlg, IDC_NUMBER, u"0");
        SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0);
        EXPECT_TRUE(IsWindow(dlg));
        EXPECT_FALSE(afx::detail::ModalEnded(dlg));
        SendMessageW(dlg, WM_CLOSE, 0, 0);
    });
    TestDialog again;
    EXPECT_EQ(again.DoModal(), IDCANCEL);
    // One box for the failed OK; closing runs no further exchange and so raises no second one.
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, u"Please enter an integer between 1 and 512.");

    // Nobody to answer: the offscreen platform cancels at once.
    afx::ModalService::Reset();
    TestDialog unattended;
    EXPECT_EQ(unattended.DoModal(), IDCANCEL);
}

// The dialog-unit layout as drawn: a golden picture with a tolerance, and a PNG for readers.
TEST(Screens, TestDialogMatchesItsGoldenPicture)
{
    TestDialog dlg;
    ASSERT_TRUE(dlg.CreateIndirect(&EveryControlTemplate()));
    QWidget* w = afx::WidgetOf(dlg.m_hWnd);
    dlg.ShowWindow(SW_SHOW);
    // Lets pending layout and paint events run before the picture is taken.
    QCoreApplication::processEvents();
    // Both pictures are brought to the same format, so the comparison below sees colour values
    // without an alpha channel.
    QImage shot = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    dlg.DestroyWindow();
    // Saved before anything is compared, so a failing run leaves its picture to look at.
    std::string out = ::testing::TempDir() + "afx_test_dialog.png";
    ASSERT_TRUE(shot.save(QString::fromStdString(out)));
    if (const char* dir = std::getenv("HARMOLITH_SCREENSHOT_DIR"))
        shot.save(QDir(QString::fromUtf8(dir)).filePath(QStringLiteral("afx_test_dialog.png")));

    const QString goldenPath = QStringLiteral(HARMOLITH_AFX_GOLDEN_DIR "/test_dialog.png");
    // With this variable set, the new picture replaces the golden one before it is loaded, so the
    // comparison in that run is between the picture and itself.
    if (std::getenv("HARMOLITH_UPDATE_GOLDEN"))
        shot.save(goldenPath);
    QImage golden(goldenPath);
    ASSERT_FALSE(golden.isNull()) << "golden picture missing";
    golden = golden.convertToFormat(QImage::Format_RGB32);
    // Has to stop the test on a mismatch, since the loop uses the coordinates of one picture to
    // read the other.
    ASSERT_EQ(shot.size(), golden.size()) << "the dialog's pixel size follows from its dialog units and font";
    long long differing = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            QRgb a = shot.pixel(x, y), b = golden.pixel(x, y);
            // The three channel differences are added up. A grey shifted by 16 in every channel
            // gives 48 and still passes, while a shift of 17 gives 51 and counts as different;
            // this lets small changes in edge smoothing through.
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 48)
                ++differing;
        }
    // Under 2 percent of the pixels may differ: in a picture of 500 by 400, that is at most 3999
    // of 200000.
    double share = static_cast<double>(differing) / (shot.width() * shot.height());
    EXPECT_LT(share, 0.02) << "pictures differ in " << differing << " pixels; see " << out;
}

} // namespace
