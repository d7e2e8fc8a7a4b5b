// ATL-shaped dialogs with message maps, and property sheets whose pages activate, validate
// and apply.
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

// ===== ATL-shaped dialogs, property sheets, file dialogs =====

#include "afx/afxdlgs.h"
#include "afx/atlwin.h"

namespace {

// Drives dialogs and property sheets the way a user would, by setting edit texts and clicking
// buttons, then checks the counters their handlers keep. AtlPage gets its messages through an ATL
// message map and is run both modeless and modal. Two GainPage objects share one template inside a
// CPropertySheet, where a page's value moves from its edit through DoDataExchange into value and,
// on apply, out to an int of the test. Modal runs are steered by a handler given to ModalService
// before DoModal, since DoModal returns only after the dialog is closed.
constexpr UINT IDD_ATL_PAGE = 210;

class AtlPage : public CAxDialogImpl<AtlPage> {
public:
    enum { IDD = IDD_ATL_PAGE };
    int inits = 0, clicks = 0, changes = 0, refreshes = 0;
    UINT lastCode = 0;

    // COMMAND_ID_HANDLER matches the id with whatever code comes, while COMMAND_HANDLER and
    // NOTIFY_HANDLER need both id and code to match. A handler counts as having dealt with the
    // message unless it clears its last argument.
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
        SetDlgItemText(41, u"-6.0");
        return 1;
    }
    LRESULT OnRefresh(UINT, WPARAM, LPARAM, BOOL& handled)
    {
        ++refreshes;
        handled = refreshes < 2; // the second one falls through to the default
        return 0;
    }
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
        // The cast holds because UDN_DELTAPOS sends an NMUPDOWN, which begins with the NMHDR. A
        // nonzero result refuses the step: a delta of 1 returns 1, a delta of -1 returns 0.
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
    // Built by hand with position 0 and delta 1, so the map is tested without working the up-down
    // control itself.
    NMUPDOWN nm{{page.GetDlgItem(42), 42, UDN_DELTAPOS}, 0, 1};
    EXPECT_EQ(page.SendMessage(WM_NOTIFY, 42, reinterpret_cast<LPARAM>(&nm)), 1);
    nm.iDelta = -1;
    EXPECT_EQ(page.SendMessage(WM_NOTIFY, 42, reinterpret_cast<LPARAM>(&nm)), 0);
    page.DestroyWindow();
    EXPECT_EQ(page.m_hWnd, nullptr);

    // Runs while DoModal is waiting. The click on OK reaches OnOK, whose EndDialog(IDOK) becomes
    // DoModal's result.
    afx::ModalService::SetDialogHandler([](HWND dlg) { SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0); });
    AtlPage modal;
    EXPECT_EQ(modal.DoModal(nullptr), IDOK);
    EXPECT_EQ(modal.clicks, 1);
    EXPECT_EQ(modal.lastCode, BN_CLICKED);
    // The handler is global to the process, so it is taken out again before another test opens a
    // dialog.
    afx::ModalService::Reset();
}

class GainPage : public CPropertyPage {
public:
    GainPage(const afx::DialogTemplate* t, LPCTSTR caption, int* applied) : CPropertyPage(t, caption), applied_(applied)
    {}
    int value = 10;
    int activations = 0;
    int applies = 0;
    void DoDataExchange(CDataExchange* dx) override
    {
        // The range check must follow the exchange directly: it tests the value just read, and a
        // failure is reported on the control exchanged last. With limits 0 and 100, 500 fails and
        // 55 passes.
        DDX_Text(dx, 51, value);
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
        // The pointer may be null. The number passed on is the one the last exchange read from the
        // edit.
        if (applied_)
            *applied_ = value;
        return CPropertyPage::OnApply();
    }

private:
    // Not owned: the int must outlive the page.
    int* applied_;
};

// Both pages are built from this one template, so id 51 exists in each, and a test has to address
// it through the page's own window.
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

    // Runs inside DoModal below, so the references it captures are still alive.
    afx::ModalService::SetDialogHandler([&](HWND dlg) {
        HWND tab = GetDlgItem(dlg, AFX_IDC_TAB_CONTROL);
        EXPECT_EQ(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0), 2);
        EXPECT_EQ(editor.activations, 1);
        EXPECT_EQ(view.m_hWnd, nullptr) << "pages are made when first shown";
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, ID_APPLY_NOW)));

        // A value out of range keeps the page: the tab does not change.
        SetDlgItemTextW(editor.m_hWnd, 51, u"500");
        // Leaving a page reads and checks its fields first. 500 fails, one message box is recorded
        // and the index stays 0.
        EXPECT_FALSE(sheet.SetActivePage(1));
        EXPECT_EQ(sheet.GetActiveIndex(), 0);
        ASSERT_EQ(boxes.seen.size(), 1u);
        SetDlgItemTextW(editor.m_hWnd, 51, u"55");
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
        // Apply reaches both pages, not just the visible one: Editor is hidden by now and still
        // delivers 55.
        EXPECT_EQ(appliedEditor, 55);
        EXPECT_EQ(appliedView, 7);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, ID_APPLY_NOW)));
        EXPECT_TRUE(IsWindow(dlg)) << "Apply keeps the sheet open";
        SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    // Once for the Apply button and once more for OK, which applies before it closes the sheet.
    EXPECT_EQ(editor.applies, 2);
    EXPECT_EQ(view.value, 7);
    afx::ModalService::Reset();
}

} // namespace
