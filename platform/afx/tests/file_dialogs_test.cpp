// File dialogs: filters, multiple selection, the buffer size, hooks and extra controls from a
// template.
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

#include "afx/afxdlgs.h"

namespace {

// The handler installed through ModalService stands in for the dialog: DoModal and
// GetOpenFileNameW hand it a request, it fills in the answer, and its return value decides the
// outcome. The blocks below replace the handler in turn, so the order of blocks matters.
TEST(FileDialogs, FiltersMultipleSelectionAndBufferSize)
{
    std::vector<afx::FileDialogRequest> seen;
    // The request is copied into `seen` because the handler gets it by reference and it is
    // examined after DoModal has returned.
    afx::ModalService::SetFileDialogHandler([&](afx::FileDialogRequest& r) {
        seen.push_back(r);
        r.chosen = {u"/music/a.wav", u"/music/b.flac"};
        r.filterIndex = 2;
        return IDOK;
    });
    CFileDialog open(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST,
                     u"Wave files|*.wav;*.wave|FLAC files|*.flac|All files|*.*||");
    // m_ofn stores a bare pointer, so this string has to outlive the dialog's use of it. nMaxFile
    // counts UTF-16 units, not bytes.
    std::u16string buffer(32768, u'\0');
    open.m_ofn.lpstrFile = buffer.data();
    open.m_ofn.nMaxFile = 32768;
    ASSERT_EQ(open.DoModal(), IDOK);
    ASSERT_EQ(seen.size(), 1u);
    // The bars split the string into label and pattern pairs and the double bar ends it, so six
    // parts make three filters: `first` is the label, `second` the patterns.
    ASSERT_EQ(seen[0].filters.size(), 3u);
    EXPECT_EQ(seen[0].filters[1].first, u"FLAC files");
    EXPECT_EQ(seen[0].filters[0].second, u"*.wav;*.wave");
    EXPECT_TRUE(seen[0].multiple && seen[0].mustExist && seen[0].open);
    // The filter index counts from one: 2 is "FLAC files", which sits at filters[1].
    EXPECT_EQ(open.m_ofn.nFilterIndex, 2u);
    // GetNextPathName advances `pos` and leaves it null after the last path, which ends the loop.
    POSITION pos = open.GetStartPosition();
    std::vector<CString> names;
    while (pos)
        names.push_back(open.GetNextPathName(pos));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], CString(u"/music/a.wav"));
    EXPECT_EQ(names[1], CString(u"/music/b.flac"));

    // A buffer too small for the answer fails with the system's error.
    afx::ModalService::SetFileDialogHandler([](afx::FileDialogRequest& r) {
        // This path has 31 characters and needs a terminator as well, so it cannot fit the 8 units
        // of `tiny`. The call fails although the handler answers IDOK.
        r.chosen = {u"/a/very/long/path/of/a/take.wav"};
        return IDOK;
    });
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
    struct Hooked : CFileDialog {
        using CFileDialog::CFileDialog;
        std::vector<DWORD> types;
        std::vector<CString> names;
        // Reading nFilterIndex here checks that the structure already holds the new filter when
        // the hook runs.
        void OnTypeChange() override { types.push_back(m_ofn.nFilterIndex); }
        void OnFileNameChange() override { names.push_back(GetPathName()); }
    };
    afx::ModalService::SetFileDialogHandler([](afx::FileDialogRequest& r) {
        EXPECT_FALSE(r.open);
        EXPECT_TRUE(r.overwritePrompt);
        // These callbacks run the hooks while DoModal is still in progress. The name reported here
        // is a passing selection; the result comes from `chosen`.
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
    // "/projects/session" has no extension, so the constructor's "hec" is appended. The title then
    // leaves the extension out and the folder has no trailing slash.
    EXPECT_EQ(save.GetPathName(), CString(u"/projects/session.hec"));
    EXPECT_EQ(save.GetFileTitle(), CString(u"session"));
    EXPECT_EQ(save.GetFileExt(), CString(u"hec"));
    EXPECT_EQ(save.GetFolderPath(), CString(u"/projects"));

    afx::ModalService::SetFileDialogHandler([](afx::FileDialogRequest& r) {
        // The folder picker goes through the same handler and is told apart by this flag.
        EXPECT_TRUE(r.folder);
        r.chosen = {u"/home/user/Music"};
        return IDOK;
    });
    CFolderPickerDialog folder(u"/home/user");
    ASSERT_EQ(folder.DoModal(), IDOK);
    EXPECT_EQ(folder.GetPathName(), CString(u"/home/user/Music"));

    // With the handler removed, DoModal must return at once with IDCANCEL instead of waiting for
    // an answer.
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
        // The flag makes the dialog read lpTemplateName. Both are set before DoModal, which
        // creates the extra controls.
        m_ofn.Flags |= OFN_ENABLETEMPLATE;
        m_ofn.lpTemplateName = MAKEINTRESOURCE(IDD_OPEN_EXTRA);
    }
    std::vector<std::string> log;
    // Asking for the check box here shows that the template's controls exist by the time
    // OnInitDone runs; "init:0" means present and not checked.
    void OnInitDone() override { log.push_back("init:" + std::to_string(IsDlgButtonChecked(IDC_EXTRA_PREVIEW))); }
    void OnTypeChange() override { log.push_back("type:" + std::to_string(m_ofn.nFilterIndex)); }
    void OnFileNameChange() override { log.push_back("name:" + win::Utf16ToUtf8(GetPathName().GetString())); }

protected:
    DECLARE_MESSAGE_MAP()
    void OnPlay() { log.push_back("play"); }
    void OnDestroy() { log.push_back("destroy"); }
};

// Naming CFileDialog as the base map passes on the messages that this map does not take.
BEGIN_MESSAGE_MAP(PreviewOpenDialog, CFileDialog)
ON_BN_CLICKED(IDC_EXTRA_PLAY, &PreviewOpenDialog::OnPlay)
ON_WM_DESTROY()
END_MESSAGE_MAP()

TEST(FileDialogs, ExtraControlsFromATemplateBelongToTheDialogObject)
{
    // The template has to be registered before DoModal looks it up. It has the child and control
    // styles because it is placed inside another dialog.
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
    // The window of `dlg` exists just while DoModal runs, so its controls are examined from inside
    // the handler.
    afx::ModalService::SetFileDialogHandler([&](afx::FileDialogRequest& r) {
        EXPECT_NE(r.extra, nullptr);
        EXPECT_EQ(r.extra, dlg.m_hWnd) << "the extra controls' dialog is the object's window";
        EXPECT_NE(dlg.GetDlgItem(IDC_EXTRA_PREVIEW), nullptr);
        ::CheckDlgButton(r.extra, IDC_EXTRA_PREVIEW, BST_CHECKED);
        ::SendMessageW(::GetDlgItem(r.extra, IDC_EXTRA_PLAY), BM_CLICK, 0, 0);
        r.typeChanged(2);
        r.nameChanged(u"/takes/one.wav");
        // Our Qt dialog shows them below its own controls, and gives them back.
        QFileDialog qt;
        qt.setOption(QFileDialog::DontUseNativeDialog, true);
        // The embedding is judged by ancestry: the Play button's widget must be a descendant of
        // the Qt dialog afterwards, and no longer one after the release.
        embedded = afx::detail::EmbedExtraControls(qt, r.extra);
        QWidget* play = afx::WidgetOf(::GetDlgItem(r.extra, IDC_EXTRA_PLAY));
        inside = play && qt.isAncestorOf(play);
        // This must come before `qt` goes out of scope, since a Qt parent deletes its child
        // widgets and the controls still belong to `dlg`.
        afx::detail::ReleaseExtraControls(r.extra);
        EXPECT_FALSE(play && qt.isAncestorOf(play));
        r.chosen = {u"/takes/two.wav"};
        return IDOK;
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(embedded);
    EXPECT_TRUE(inside);
    // The order is part of the check: the controls are ready before any event, and the window is
    // destroyed after the last notification but before DoModal returns.
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"init:0", "play", "type:2", "name:/takes/one.wav", "destroy"}));
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(dlg.GetPathName(), CString(u"/takes/two.wav"));

    // A template the module does not have fails the dialog with the system's error.
    afx::ModalService::SetFileDialogHandler([](afx::FileDialogRequest&) {
        // The missing template must be noticed before the handler is called, so reaching this line
        // is itself a failure.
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
    hooked.clear();
    ofn.lpTemplateName = MAKEINTRESOURCE(IDD_OPEN_EXTRA);
    ofn.Flags = OFN_ENABLETEMPLATE | OFN_ENABLEHOOK;
    ofn.lpfnHook = [](HWND, UINT msg, WPARAM, LPARAM lp) -> UINT_PTR {
        if (msg == WM_INITDIALOG)
            initParam = lp;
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
    // WM_INITDIALOG carries the address of the caller's own structure, not of a copy.
    EXPECT_EQ(initParam, reinterpret_cast<LPARAM>(&ofn));
    // The handler reports a filter change but no name change, so just two notifications are
    // expected.
    EXPECT_EQ(hooked, (std::vector<UINT>{CDN_INITDONE, CDN_TYPECHANGE}));
    afx::ModalService::Reset();
}

} // namespace
