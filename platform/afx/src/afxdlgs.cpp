// Property sheets over a tab control with pages as child dialogs; file and
// folder dialogs through the modal service.
#include "afx/afxdlgs.h"

#include <algorithm>

#include "win/strings.h"

// Runs tabbed property sheets and file and folder choosers. A sheet computes an in-memory dialog
// template from its pages, creates its window with itself as the pending message sink, and makes a
// page's child dialog when that page is first activated. Tab changes, SetActivePage and the
// sheet's buttons go through the same page calls, which may refuse. A file dialog turns
// OPENFILENAMEW into a request for the modal service and packs the chosen paths back into the
// caller's buffer, which CFileDialog's getters then parse. RunFileDialog resets the shared error
// value on entry.
IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)
IMPLEMENT_DYNAMIC(CPropertySheet, CWnd)

// ===== pages =====

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId) : CDialog(templateId, nullptr), m_nCaptionId(captionId) {}

// A null caption is stored as an empty string, which GetCaption takes as none given before it
// turns to the template's own.
CPropertyPage::CPropertyPage(const afx::DialogTemplate* tmpl, LPCTSTR caption)
    : CDialog(tmpl, nullptr),
      m_strCaption(caption ? caption : u"")
{}

// The first source with something to offer wins: explicit text, then the string resource, then the
// template's caption. A page with none of them gets an empty tab label.
CString CPropertyPage::GetCaption() const
{
    if (!m_strCaption.IsEmpty())
        return m_strCaption;
    if (m_nCaptionId)
        return AfxLoadString(m_nCaptionId);
    const afx::DialogTemplate* t = ResolveTemplate();
    return t && t->caption ? CString(t->caption) : CString();
}

// Brings the members' values into the controls when the page comes forward again.
// CPropertySheet::DoModal sets the flag back after a run, so the next run's first activation
// counts as first once more.
BOOL CPropertyPage::OnSetActive()
{
    // The first activation loads the data through OnInitDialog already.
    if (m_bFirstSetActive)
        m_bFirstSetActive = FALSE;
    else
        UpdateData(FALSE);
    return TRUE;
}

// Moves the controls' values into the members. A failed exchange returns FALSE, and the callers
// (tab change, SetActivePage, ApplyAll) then leave the page where it is.
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }

// An override that returns FALSE makes ApplyAll stop and bring this page to the front.
BOOL CPropertyPage::OnApply()
{
    OnOK();
    return TRUE;
}

// The sheet looks at the flags of its whole page list again, so clearing one page does not grey
// Apply while another is still modified. Before AddPage there is no sheet to tell.
void CPropertyPage::SetModified(BOOL changed)
{
    m_bModified = changed;
    if (m_pSheet)
        m_pSheet->PageChanged();
}

void CPropertyPage::CancelToClose()
{
    if (m_pSheet && m_pSheet->m_hWnd) {
        m_pSheet->SetDlgItemText(IDCANCEL, u"Close");
        if (CWnd* ok = m_pSheet->GetDlgItem(IDOK))
            ok->EnableWindow(FALSE);
    }
}

BOOL CPropertyPage::OnCommand(WPARAM wp, LPARAM lp)
{
    // OK and Cancel belong to the sheet.
    UINT id = LOWORD(wp);
    // A page with a control of its own under that id keeps the command. Otherwise the original
    // parameters go on to the sheet, so its OnCommand sees the press as if it came from its own
    // button.
    if ((id == IDOK || id == IDCANCEL) && !::GetDlgItem(m_hWnd, static_cast<int>(id)) && m_pSheet && m_pSheet->m_hWnd)
        return static_cast<BOOL>(m_pSheet->SendMessage(WM_COMMAND, wp, lp));
    return CDialog::OnCommand(wp, lp);
}

// ===== sheets =====

CPropertySheet::CPropertySheet(LPCTSTR caption, CWnd* parent, UINT selectPage)
    : parent_(parent),
      caption_(caption ? caption : u""),
      start_(selectPage)
{
    // OnInitDialog reads the start page from here, and SetActivePage overwrites it as long as the
    // sheet has no window.
    m_psh.nStartPage = selectPage;
}

// The temporary string lives until the delegated constructor has finished, so the pointer is good
// while caption_ is built from it.
CPropertySheet::CPropertySheet(UINT captionId, CWnd* parent, UINT selectPage)
    : CPropertySheet(AfxLoadString(captionId).GetString(), parent, selectPage)
{}

// The sheet stores the pointer as given, and RemovePage drops it without deleting the object. The
// page must stay alive for as long as it is in the list.
void CPropertySheet::AddPage(CPropertyPage* page)
{
    if (!page)
        return;
    page->m_pSheet = this;
    // Appended before the tab is inserted, because the tab's position is taken as size() - 1: with
    // two pages present, the new one gets index 2.
    pages_.push_back(page);
    if (m_hWnd) {
        CWnd* tab = GetTabControl();
        TCITEMW it{TCIF_TEXT, 0, 0, const_cast<LPWSTR>(page->GetCaption().GetString()), 0, -1, 0};
        tab->SendMessage(TCM_INSERTITEMW, pages_.size() - 1, reinterpret_cast<LPARAM>(&it));
    }
}

void CPropertySheet::RemovePage(int index)
{
    if (index < 0 || index >= GetPageCount())
        return;
    CPropertyPage* page = pages_[static_cast<size_t>(index)];
    if (page->m_hWnd)
        page->DestroyWindow();
    pages_.erase(pages_.begin() + index);
    if (m_hWnd)
        GetTabControl()->SendMessage(TCM_DELETEITEM, static_cast<WPARAM>(index));
    // Keeps active_ on the same page after the indexes shift: with page 2 active, removing page 0
    // makes it 1. If the active page itself went, -1 keeps SetActivePage from taking the page that
    // moved into its place for the current one.
    if (active_ == index)
        active_ = -1;
    else if (active_ > index)
        --active_;
    // The page that moved into the gap comes forward, or the new last one: removing index 2 of
    // three pages activates index 1.
    if (m_hWnd && active_ < 0 && !pages_.empty())
        SetActivePage(std::min(index, GetPageCount() - 1));
}

CPropertyPage* CPropertySheet::GetPage(int index) const
{
    return index >= 0 && index < GetPageCount() ? pages_[static_cast<size_t>(index)] : nullptr;
}

int CPropertySheet::GetPageIndex(CPropertyPage* page) const
{
    auto it = std::find(pages_.begin(), pages_.end(), page);
    return it == pages_.end() ? -1 : static_cast<int>(it - pages_.begin());
}

// Called on each opening, so pages added or removed since the last one count. Fails without pages
// or when a page's template cannot be found, and the sheet is then not opened.
BOOL CPropertySheet::BuildTemplate()
{
    if (pages_.empty())
        return FALSE;
    // The sheet is sized for its largest page, in the dialog units of the pages' font.
    short cx = 0, cy = 0;
    const afx::DialogTemplate* first = nullptr;
    for (CPropertyPage* p : pages_) {
        const afx::DialogTemplate* t = p->ResolveTemplate();
        if (!t)
            return FALSE;
        // The first page's font serves the whole sheet, and with it fixes the size of a dialog
        // unit.
        if (!first)
            first = t;
        cx = std::max(cx, t->cx);
        cy = std::max(cy, t->cy);
    }
    const short margin = 7, tabTop = 14, button = 14;
    // For a largest page of 200 by 100 this gives 222 wide and 153 high. Across: two margins of 7
    // and 4 on either side of the page inside the tab control. Down: margin 7, tab control 118,
    // margin 7, buttons 14, margin 7.
    short sheetCx = static_cast<short>(cx + 2 * margin + 8);
    short sheetCy = static_cast<short>(cy + margin + tabTop + 4 + margin + button + margin);
    // Starting from a blank template drops the items of an earlier opening. The caption is a bare
    // pointer into caption_, so that string must not change before the window is created.
    template_ = afx::DialogTemplate{};
    template_.caption = caption_.GetString();
    template_.cx = sheetCx;
    template_.cy = sheetCy;
    template_.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
    template_.face = first->face;
    template_.pointSize = first->pointSize;
    short tabCy = static_cast<short>(cy + tabTop + 4);
    template_.items.push_back({WC_TABCONTROL, AFX_IDC_TAB_CONTROL, u"", margin, margin,
                               static_cast<short>(sheetCx - 2 * margin), tabCy, WS_TABSTOP | WS_VISIBLE});
    short by = static_cast<short>(margin + tabCy + margin);
    // The buttons are laid out from the right edge, 50 wide with gaps of 4. At a sheet width of
    // 222 Apply starts at 165, Cancel at 111 and OK at 57; without Apply, Cancel moves to 165 and
    // OK to 111.
    bool apply = !(m_psh.dwFlags & PSH_NOAPPLYNOW);
    short right = static_cast<short>(sheetCx - margin);
    if (apply) {
        template_.items.push_back({WC_BUTTON, ID_APPLY_NOW, u"&Apply", static_cast<short>(right - 50), by, 50, button,
                                   BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE | WS_DISABLED});
        right = static_cast<short>(right - 54);
    }
    template_.items.push_back({WC_BUTTON, IDCANCEL, u"Cancel", static_cast<short>(right - 50), by, 50, button,
                               BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE});
    template_.items.push_back({WC_BUTTON, IDOK, u"OK", static_cast<short>(right - 104), by, 50, button,
                               BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE});
    // Still in dialog units, since converting them needs the window; OnInitDialog does that once
    // per opening, on values set afresh here. The 200 by 100 page gets {11, 21, 211, 121}.
    pageArea_ = RECT{margin + 4, margin + tabTop, margin + 4 + cx, margin + tabTop + cy};
    return TRUE;
}

BOOL CPropertySheet::OnWndMsg(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result)
{
    if (msg == WM_INITDIALOG) {
        LRESULT r = OnInitDialog();
        if (result)
            *result = r;
        return TRUE;
    }
    // Closing by the caption counts as Cancel, so the active page may object and a modal sheet
    // ends through EndDialog instead of just losing its window.
    if (msg == WM_CLOSE) {
        PressButton(PSBTN_CANCEL);
        return TRUE;
    }
    return CWnd::OnWndMsg(msg, wp, lp, result);
}

BOOL CPropertySheet::OnInitDialog()
{
    CWnd* tab = GetTabControl();
    for (size_t i = 0; i < pages_.size(); ++i) {
        CString caption = pages_[i]->GetCaption();
        TCITEMW it{TCIF_TEXT, 0, 0, const_cast<LPWSTR>(caption.GetString()), 0, -1, 0};
        tab->SendMessage(TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&it));
    }
    ::MapDialogRect(m_hWnd, &pageArea_);
    // A start page beyond the list falls back to the first: 5 with three pages gives 0. The tabs
    // are in place by now, as SetActivePage selects one of them.
    int start = static_cast<int>(m_psh.nStartPage < pages_.size() ? m_psh.nStartPage : 0);
    SetActivePage(start);
    return TRUE;
}

// Makes the page's window at its first activation and reports success at once if it exists, so
// callers may call it freely. Pages that are not visited stay without a window, which ApplyAll and
// Cancel use to skip them.
BOOL CPropertySheet::CreatePage(int index)
{
    CPropertyPage* page = GetPage(index);
    if (!page)
        return FALSE;
    if (page->m_hWnd)
        return TRUE;
    const afx::DialogTemplate* t = page->ResolveTemplate();
    if (!t)
        return FALSE;
    // Works on a copy, so the page's own template keeps its style and position. As a child the
    // page loses its frame and caption, and WS_VISIBLE goes too, so it stays hidden until placed
    // and filled.
    afx::DialogTemplate child = *t;
    child.style = (child.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE | DS_CENTER)) |
                  WS_CHILD | DS_CONTROL;
    child.x = 0;
    child.y = 0;
    child.caption = u"";
    if (!page->CreateIndirect(&child, this))
        return FALSE;
    ::SetWindowPos(page->m_hWnd, nullptr, pageArea_.left, pageArea_.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    return TRUE;
}

BOOL CPropertySheet::SetActivePage(int index)
{
    if (index < 0 || index >= GetPageCount())
        return FALSE;
    // Without a window the request is just remembered as the start page, and no page is asked or
    // created.
    if (!m_hWnd) {
        m_psh.nStartPage = static_cast<UINT>(index);
        return TRUE;
    }
    if (index == active_)
        return TRUE;
    if (CPropertyPage* cur = GetActivePage(); cur && cur->m_hWnd) {
        // The page being left gets its say before anything changes, so a refusal leaves selection
        // and visibility as they were.
        if (!cur->OnKillActive())
            return FALSE;
        cur->ShowWindow(SW_HIDE);
    }
    if (!CreatePage(index))
        return FALSE;
    CPropertyPage* page = GetPage(index);
    active_ = index;
    GetTabControl()->SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(index));
    // Called while the page is still hidden, so refreshed values are in the controls when it
    // appears.
    page->OnSetActive();
    page->ShowWindow(SW_SHOW);
    return TRUE;
}

void CPropertySheet::PageChanged()
{
    if (!m_hWnd)
        return;
    bool any = std::any_of(pages_.begin(), pages_.end(), [](CPropertyPage* p) { return p->m_bModified; });
    // A sheet built with PSH_NOAPPLYNOW has no such button, hence the test.
    if (CWnd* apply = GetDlgItem(ID_APPLY_NOW))
        apply->EnableWindow(any);
}

bool CPropertySheet::ApplyAll()
{
    CPropertyPage* cur = GetActivePage();
    // The page in front may hold input that has not been moved to its members, so it is validated
    // before OnApply is called on a page.
    if (cur && cur->m_hWnd && !cur->OnKillActive())
        return false;
    // Every page that was shown applies its changes; a refusal keeps the sheet open there.
    for (size_t i = 0; i < pages_.size(); ++i) {
        CPropertyPage* p = pages_[i];
        if (!p->m_hWnd)
            continue;
        if (!p->OnApply()) {
            // Pages before this one are already applied and unmarked, later ones have not been
            // asked: if page 1 of three refuses, page 0 is done and page 2 untouched.
            SetActivePage(static_cast<int>(i));
            return false;
        }
        p->m_bModified = FALSE;
    }
    PageChanged();
    return true;
}

// TRUE means the button is known, not that the sheet closed; a refusal by a page also returns
// TRUE. A modal sheet ends with EndDialog, which gives RunModalLoop its result, a modeless one by
// destroying its window.
BOOL CPropertySheet::PressButton(int button)
{
    switch (button) {
    case PSBTN_OK:
        if (ApplyAll()) {
            if (modal_)
                ::EndDialog(m_hWnd, IDOK);
            else
                DestroyWindow();
        }
        return TRUE;
    case PSBTN_APPLYNOW: ApplyAll(); return TRUE;
    case PSBTN_CANCEL: {
        CPropertyPage* cur = GetActivePage();
        if (cur && cur->m_hWnd && !cur->OnQueryCancel())
            return TRUE;
        // OnReset goes to the pages that have a window, while those windows still exist.
        for (CPropertyPage* p : pages_)
            if (p->m_hWnd)
                p->OnReset();
        if (modal_)
            ::EndDialog(m_hWnd, IDCANCEL);
        else
            DestroyWindow();
        return TRUE;
    }
    default: return FALSE;
    }
}

BOOL CPropertySheet::OnCommand(WPARAM wp, LPARAM lp)
{
    switch (LOWORD(wp)) {
    case IDOK: return PressButton(PSBTN_OK);
    case IDCANCEL: return PressButton(PSBTN_CANCEL);
    case ID_APPLY_NOW: return PressButton(PSBTN_APPLYNOW);
    default: return CWnd::OnCommand(wp, lp);
    }
}

BOOL CPropertySheet::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result)
{
    auto* hdr = reinterpret_cast<NMHDR*>(lp);
    if (hdr && hdr->idFrom == AFX_IDC_TAB_CONTROL) {
        if (hdr->code == TCN_SELCHANGING) {
            // Sent before the tab changes. A TRUE result tells the control to stay, and no page
            // has been hidden at this point.
            CPropertyPage* cur = GetActivePage();
            // A page that refuses to be left keeps its tab.
            *result = cur && cur->m_hWnd && !cur->OnKillActive() ? TRUE : FALSE;
            return TRUE;
        }
        if (hdr->code == TCN_SELCHANGE) {
            int index = static_cast<int>(GetTabControl()->SendMessage(TCM_GETCURSEL));
            // Hidden here because SetActivePage, with active_ at -1, sees no current page: it
            // neither hides one nor runs OnKillActive a second time.
            if (CPropertyPage* cur = GetActivePage(); cur && cur->m_hWnd)
                cur->ShowWindow(SW_HIDE);
            int previous = active_;
            active_ = -1; // the old page was checked when its tab was left
            if (!SetActivePage(index))
                active_ = previous;
            return TRUE;
        }
    }
    return CWnd::OnNotify(wp, lp, result);
}

INT_PTR CPropertySheet::DoModal()
{
    if (m_hWnd || !BuildTemplate())
        return -1;
    CWnd* parent = parent_ ? parent_ : AfxGetMainWnd();
    HWND owner = parent && parent->m_hWnd ? parent->m_hWnd : nullptr;
    modal_ = true;
    // A value left from an earlier run could equal the start page, and SetActivePage would then
    // return without creating it.
    active_ = -1;
    // Makes this object receive the messages sent during creation, WM_INITDIALOG among them. It is
    // cleared right after the call so that the next window created does not get this sink.
    afx::detail::SetPendingSink(this);
    HWND dlg = ::CreateDialogIndirectParamW(AfxGetResourceHandle(), &template_, owner, nullptr, 0);
    afx::detail::SetPendingSink(nullptr);
    if (!dlg) {
        modal_ = false;
        return -1;
    }
    INT_PTR r = afx::detail::RunModalLoop(dlg, owner);
    modal_ = false;
    for (CPropertyPage* p : pages_)
        p->m_bFirstSetActive = TRUE;
    return r;
}

BOOL CPropertySheet::Create(CWnd* parent, DWORD style, DWORD exStyle)
{
    if (m_hWnd || !BuildTemplate())
        return FALSE;
    // A style of -1 asks for the default from BuildTemplate. A caller's style gets DS_SETFONT
    // added because the template carries a font.
    if (style != static_cast<DWORD>(-1))
        template_.style = style | DS_SETFONT;
    template_.style |= WS_VISIBLE;
    template_.exStyle = exStyle;
    modal_ = false;
    active_ = -1;
    afx::detail::SetPendingSink(this);
    HWND dlg =
        ::CreateDialogIndirectParamW(AfxGetResourceHandle(), &template_, parent ? parent->m_hWnd : nullptr, nullptr, 0);
    afx::detail::SetPendingSink(nullptr);
    return dlg != nullptr;
}

// ===== file dialogs =====

namespace {
// Separates failure from cancelling: the dialog functions return FALSE for both, and this stays 0
// when the user cancelled.
DWORD g_commDlgError = 0;

// In "Text\0*.txt\0\0" the first step skips 5 characters to the pattern, the next 6 to the closing
// NUL, which ends the loop. A description without a pattern is dropped.
std::vector<std::pair<std::u16string, std::u16string>> ParseFilter(const char16_t* f)
{
    // NUL-separated pairs ending in an empty text.
    std::vector<std::pair<std::u16string, std::u16string>> out;
    if (!f)
        return out;
    while (*f) {
        std::u16string desc(f);
        f += desc.size() + 1;
        if (!*f)
            break;
        std::u16string pattern(f);
        f += pattern.size() + 1;
        out.emplace_back(desc, pattern);
    }
    return out;
}

// Fills the caller's buffer as the system does: one path, or the folder then
// each name, NUL-separated, ending in two NULs. False when it does not fit.
bool FillBuffer(OPENFILENAMEW* ofn, const std::vector<std::u16string>& chosen)
{
    // The list must not be empty. Two files /home/a.txt and /home/b.txt become
    // "/home\0a.txt\0b.txt\0\0"; the folder is taken from the first, so the paths are expected to
    // share it.
    std::u16string packed;
    if (chosen.size() == 1) {
        packed = chosen[0];
        packed.push_back(0);
    } else {
        std::u16string dir = chosen[0].substr(0, chosen[0].find_last_of(u'/'));
        packed = dir;
        packed.push_back(0);
        for (auto& c : chosen) {
            packed += c.substr(c.find_last_of(u'/') + 1);
            packed.push_back(0);
        }
    }
    packed.push_back(0);
    // The size includes both NULs: "/a/b.txt" has 8 characters and needs room for 10.
    if (!ofn->lpstrFile || packed.size() > ofn->nMaxFile) {
        if (ofn->lpstrFile && ofn->nMaxFile >= 2) {
            // The first two characters give the size needed.
            ofn->lpstrFile[0] = static_cast<WCHAR>(packed.size() & 0xFFFF);
            // The upper half of the size: 70000 is 0x11170, stored as 0x1170 and 1.
            ofn->lpstrFile[1] = static_cast<WCHAR>(packed.size() >> 16);
        }
        return false;
    }
    std::copy(packed.begin(), packed.end(), ofn->lpstrFile);
    size_t slash = chosen[0].find_last_of(u'/');
    size_t dot = chosen[0].find_last_of(u'.');
    // Position of the first file name in the buffer. For "/a/b.txt" it is 3, just past the last
    // slash; for several files under "/a" it is also 3, past the folder and its NUL.
    ofn->nFileOffset = static_cast<WORD>(chosen.size() == 1 ? (slash == std::u16string::npos ? 0 : slash + 1)
                                                            : chosen[0].substr(0, slash).size() + 1);
    // A dot counts when it comes after the last slash, so "/a.d/b" has no extension and gives 0,
    // while "/a/b.txt" gives 5. Several files also give 0.
    ofn->nFileExtension = static_cast<WORD>(
        chosen.size() == 1 && dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash) ? dot + 1
                                                                                                            : 0);
    return true;
}

// The template of the extra controls: null without one; `missing` when the
// caller asked for one that is not there.
const afx::DialogTemplate* ExtraTemplate(const OPENFILENAMEW* ofn, bool* missing)
{
    *missing = false;
    const afx::DialogTemplate* t = nullptr;
    if (ofn->Flags & OFN_ENABLETEMPLATEHANDLE) {
        // With this flag hInstance holds a pointer to the template itself, not a module.
        t = reinterpret_cast<const afx::DialogTemplate*>(ofn->hInstance);
    } else if (ofn->Flags & OFN_ENABLETEMPLATE) {
        auto id = reinterpret_cast<uintptr_t>(ofn->lpTemplateName);
        afx::ResourceModule* m = afx::FindResources(ofn->hInstance ? ofn->hInstance : AfxGetResourceHandle());
        // Ids from 1 to 0xFFFF are looked up; null or a name pointer gives no template, which the
        // caller sees as missing.
        t = m && id != 0 && id <= 0xFFFF ? m->Dialog(static_cast<UINT>(id)) : nullptr;
    } else {
        return nullptr;
    }
    *missing = t == nullptr;
    return t;
}

// The child's dialog procedure when the caller gives a hook: the hook answers with a
// UINT_PTR, a dialog procedure with an INT_PTR, so it is called through its own type. The
// frame holds the caller's structure.
INT_PTR CallHook(HWND dlg, UINT msg, WPARAM wp, LPARAM lp)
{
    // The parent of the child dialog is the frame, where Create stored the pointer. If it is not
    // set the answer is 0, meaning not handled.
    auto* ofn = reinterpret_cast<OPENFILENAMEW*>(::GetWindowLongPtrW(::GetParent(dlg), GWLP_USERDATA));
    return ofn && ofn->lpfnHook ? static_cast<INT_PTR>(ofn->lpfnHook(dlg, msg, wp, lp)) : 0;
}

// The extra controls live in a child dialog of a bare frame, as they live in
// a child of the system's dialog; the frame is what the Qt dialog embeds.
struct ExtraControls {
    // Owned by this object: the destructor destroys the frame, and the child window goes with it.
    HWND frame = nullptr;
    HWND child = nullptr;
    afx::DialogTemplate frameTemplate;
    afx::DialogTemplate childTemplate;

    bool Create(OPENFILENAMEW* ofn, const afx::DialogTemplate& t, CFileDialog* attach)
    {
        frameTemplate = afx::DialogTemplate{};
        frameTemplate.caption = u"";
        frameTemplate.cx = t.cx;
        frameTemplate.cy = t.cy;
        frameTemplate.style = WS_POPUP | DS_SETFONT;
        frameTemplate.face = t.face;
        frameTemplate.pointSize = t.pointSize;
        frame = ::CreateDialogIndirectParamW(AfxGetResourceHandle(), &frameTemplate, nullptr, nullptr, 0);
        if (!frame)
            return false;
        childTemplate = t;
        childTemplate.x = childTemplate.y = 0;
        childTemplate.style =
            (t.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | DS_CENTER)) | WS_CHILD |
            WS_VISIBLE | DS_CONTROL;
        DLGPROC hook = nullptr;
        // Stored before the child exists, because its first messages already pass through CallHook
        // and look for the structure on the frame.
        if ((ofn->Flags & OFN_ENABLEHOOK) && ofn->lpfnHook) {
            ::SetWindowLongPtrW(frame, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(ofn));
            hook = CallHook;
        }
        if (attach) {
            // The object's own message map stands in for the hook.
            if (attach->CreateIndirect(&childTemplate, CWnd::FromHandle(frame)))
                child = attach->m_hWnd;
        } else {
            // The structure is passed as the creation parameter, so the hook finds it in the
            // lParam of WM_INITDIALOG.
            child = ::CreateDialogIndirectParamW(ofn->hInstance ? ofn->hInstance : AfxGetResourceHandle(),
                                                 &childTemplate, frame, hook, reinterpret_cast<LPARAM>(ofn));
        }
        return child != nullptr;
    }
    void Notify(OPENFILENAMEW* ofn, UINT code)
    {
        // The child may have been destroyed by its own code while the dialog was open.
        if (!::IsWindow(child))
            return;
        OFNOTIFYW n{};
        n.hdr.hwndFrom = child;
        n.hdr.idFrom = 0;
        n.hdr.code = code;
        n.lpOFN = ofn;
        n.pszFile = ofn->lpstrFile;
        ::SendMessageW(child, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
    }
    ~ExtraControls()
    {
        if (frame && ::IsWindow(frame))
            ::DestroyWindow(frame);
    }
};

BOOL RunFileDialog(OPENFILENAMEW* ofn, bool open, CFileDialog* owner = nullptr,
                   afx::FileDialogRequest** running = nullptr)
{
    g_commDlgError = 0;
    if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) {
        g_commDlgError = 0x0002; // CDERR_INITIALIZATION
        return FALSE;
    }
    bool missing = false;
    const afx::DialogTemplate* extraTemplate = ExtraTemplate(ofn, &missing);
    if (missing) {
        g_commDlgError = CDERR_FINDRESFAILURE;
        return FALSE;
    }
    afx::FileDialogRequest r;
    r.owner = ofn->hwndOwner;
    r.open = open;
    r.multiple = (ofn->Flags & OFN_ALLOWMULTISELECT) != 0;
    r.mustExist = (ofn->Flags & OFN_FILEMUSTEXIST) != 0;
    r.overwritePrompt = (ofn->Flags & OFN_OVERWRITEPROMPT) != 0;
    r.title = ofn->lpstrTitle ? ofn->lpstrTitle : u"";
    r.initialDir = ofn->lpstrInitialDir ? ofn->lpstrInitialDir : u"";
    // Stops at the first NUL or at the buffer's end, so an unterminated buffer is not read past
    // nMaxFile.
    r.fileName = std::u16string(ofn->lpstrFile, std::find(ofn->lpstrFile, ofn->lpstrFile + ofn->nMaxFile, u'\0'));
    r.defaultExt = ofn->lpstrDefExt ? ofn->lpstrDefExt : u"";
    r.filters = ParseFilter(ofn->lpstrFilter);
    // Filters count from 1, and 0 from the caller selects the first.
    r.filterIndex = ofn->nFilterIndex ? static_cast<int>(ofn->nFilterIndex) : 1;
    // The callbacks below refer to this local, so they may run no later than the ShowFileDialog
    // call. Its destructor removes the frame on each way out.
    ExtraControls extra;
    if (extraTemplate) {
        if (!extra.Create(ofn, *extraTemplate, owner)) {
            g_commDlgError = 0x0002; // CDERR_INITIALIZATION
            return FALSE;
        }
        r.extra = extra.child;
        // The extra controls hear of changes by notification, as the hook does.
        r.typeChanged = [ofn, &extra](int index) {
            ofn->nFilterIndex = static_cast<DWORD>(index);
            extra.Notify(ofn, CDN_TYPECHANGE);
        };
        r.nameChanged = [ofn, &extra](const std::u16string& path) {
            // The path goes into the caller's buffer before the notification, so a handler that
            // asks for the path sees the new selection. A path that does not fit brings no
            // notification.
            std::vector<std::u16string> one{path};
            if (!path.empty() && FillBuffer(ofn, one))
                extra.Notify(ofn, CDN_SELCHANGE);
        };
        extra.Notify(ofn, CDN_INITDONE);
    } else if (owner) {
        // Without extra controls there is no child window to take WM_NOTIFY, so the object's
        // handlers are called directly.
        r.typeChanged = [ofn, owner](int index) {
            ofn->nFilterIndex = static_cast<DWORD>(index);
            owner->OnTypeChange();
        };
        r.nameChanged = [ofn, owner](const std::u16string& path) {
            std::vector<std::u16string> one{path};
            if (!path.empty() && FillBuffer(ofn, one))
                owner->OnFileNameChange();
        };
    }
    // Points to a local of this function, so it is cleared as soon as the dialog returns.
    // SetControlText uses it to change the file name meanwhile.
    if (running)
        *running = &r;
    int answer = afx::ModalService::ShowFileDialog(r);
    if (running)
        *running = nullptr;
    if (answer != IDOK || r.chosen.empty())
        return FALSE;
    // A saved name without a dot after its last slash gets the default extension: "/a.b/file" with
    // "txt" becomes "/a.b/file.txt". This comes before packing so that the size check includes it.
    if (!open && !r.defaultExt.empty()) {
        std::u16string& p = r.chosen[0];
        size_t slash = p.find_last_of(u'/');
        size_t dot = p.find_last_of(u'.');
        if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash))
            p += u"." + r.defaultExt;
    }
    if (!FillBuffer(ofn, r.chosen)) {
        g_commDlgError = FNERR_BUFFERTOOSMALL;
        return FALSE;
    }
    ofn->nFilterIndex = static_cast<DWORD>(r.filterIndex);
    return TRUE;
}
} // namespace

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) { return RunFileDialog(ofn, true); }
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn) { return RunFileDialog(ofn, false); }
DWORD CommDlgExtendedError() { return g_commDlgError; }

CFileDialog::CFileDialog(BOOL open, LPCTSTR defExt, LPCTSTR fileName, DWORD flags, LPCTSTR filter, CWnd* parent)
    : open_(open),
      parent_(parent),
      defExt_(defExt ? defExt : u"")
{
    // "desc|pattern|desc|pattern||" becomes NUL-separated pairs.
    if (filter) {
        filterStore_ = filter;
        std::replace(filterStore_.begin(), filterStore_.end(), u'|', u'\0');
        // Together with the string's own terminator this gives the two closing NULs even if the
        // filter lacks the final bars: "A|*.a" ends properly too.
        filterStore_.push_back(0);
    }
    fileBuffer_.assign(MAX_PATH, u'\0');
    // Copies at most MAX_PATH - 1 characters, so the last place stays NUL; a longer name is cut.
    if (fileName)
        std::copy_n(fileName, std::min<size_t>(win::WideLength(fileName), MAX_PATH - 1), fileBuffer_.begin());
    m_ofn.lStructSize = sizeof m_ofn;
    m_ofn.hInstance = AfxGetResourceHandle();
    m_ofn.lpstrFilter = filter ? filterStore_.c_str() : nullptr;
    m_ofn.nFilterIndex = 1;
    // m_ofn holds bare pointers into this object's strings and buffer. If one of them is
    // reallocated, its pointer here must be set again.
    m_ofn.lpstrFile = fileBuffer_.data();
    m_ofn.nMaxFile = MAX_PATH;
    m_ofn.lpstrDefExt = defExt_.empty() ? nullptr : defExt_.c_str();
    m_ofn.Flags = flags | OFN_EXPLORER | OFN_ENABLESIZING;
}

INT_PTR CFileDialog::DoModal()
{
    CWnd* parent = parent_ ? parent_ : AfxGetMainWnd();
    m_ofn.hwndOwner = parent ? parent->m_hWnd : nullptr;
    BOOL ok = RunFileDialog(&m_ofn, open_ != FALSE, this, &running_);
    chosen_.clear();
    if (!ok)
        return IDCANCEL;
    // The paths are copied out of the buffer, so chosen_ does not depend on its later contents.
    // After a cancel it is left empty.
    POSITION pos = GetStartPosition();
    while (pos)
        chosen_.push_back(GetNextPathName(pos));
    return IDOK;
}

POSITION CFileDialog::GetStartPosition() const
{
    // A position is simply an address inside the file buffer, and an empty buffer has none.
    return m_ofn.lpstrFile && m_ofn.lpstrFile[0] ? reinterpret_cast<POSITION>(m_ofn.lpstrFile) : nullptr;
}

CString CFileDialog::GetNextPathName(POSITION& pos) const
{
    auto* p = reinterpret_cast<const WCHAR*>(pos);
    const WCHAR* buf = m_ofn.lpstrFile;
    if (!p || !buf) {
        pos = nullptr;
        return CString();
    }
    size_t firstLen = win::WideLength(buf);
    // A second text after the first NUL means a folder followed by names, provided several files
    // were allowed. This relies on the two NULs FillBuffer writes.
    bool multi = buf[firstLen + 1] != 0 && (m_ofn.Flags & OFN_ALLOWMULTISELECT);
    if (!multi) {
        pos = nullptr;
        return CString(buf);
    }
    // From "/home\0a.txt\0b.txt\0\0" the first call skips the folder, returns "/home/a.txt" and
    // leaves pos at index 12. The second returns "/home/b.txt", finds the NUL at 18 and sets pos
    // to null.
    if (p == buf)
        p = buf + firstLen + 1;
    CString name(p);
    const WCHAR* next = p + name.GetLength() + 1;
    pos = *next ? reinterpret_cast<POSITION>(const_cast<WCHAR*>(next)) : nullptr;
    CString dir(buf);
    return dir + u"/" + name;
}

CString CFileDialog::GetPathName() const
{
    POSITION pos = GetStartPosition();
    return pos ? GetNextPathName(pos) : CString();
}

CString CFileDialog::GetFileName() const
{
    CString p = GetPathName();
    // Without a slash ReverseFind gives -1, so Mid starts at 0 and returns the whole text.
    return p.Mid(p.ReverseFind(u'/') + 1);
}

// The last dot decides: "a.tar.gz" has the extension "gz" here and the title "a.tar" in
// GetFileTitle.
CString CFileDialog::GetFileExt() const
{
    CString n = GetFileName();
    int dot = n.ReverseFind(u'.');
    return dot < 0 ? CString() : n.Mid(dot + 1);
}

CString CFileDialog::GetFileTitle() const
{
    CString n = GetFileName();
    int dot = n.ReverseFind(u'.');
    return dot < 0 ? n : n.Left(dot);
}

CString CFileDialog::GetFolderPath() const
{
    CString p = GetPathName();
    int slash = p.ReverseFind(u'/');
    return slash < 0 ? CString() : p.Left(slash);
}

void CFileDialog::SetControlText(int id, LPCTSTR text)
{
    // The name box is the one control of our dialog the code writes; other ids
    // are the extra controls'.
    if (running_ && id == 1152)
        running_->fileName = text ? text : u"";
    else if (m_hWnd)
        ::SetDlgItemTextW(m_hWnd, id, text);
}

BOOL CFileDialog::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result)
{
    auto* n = reinterpret_cast<const NMHDR*>(lp);
    // Matches the notifications ExtraControls::Notify sends, which name this window as sender with
    // id 0. Those from the controls inside carry their own handles and go to CDialog.
    if (n && n->hwndFrom == m_hWnd && n->idFrom == 0) {
        switch (n->code) {
        case CDN_TYPECHANGE: OnTypeChange(); break;
        case CDN_SELCHANGE: OnFileNameChange(); break;
        case CDN_INITDONE: OnInitDone(); break;
        default: return CDialog::OnNotify(wp, lp, result);
        }
        if (result)
            *result = 0;
        return TRUE;
    }
    return CDialog::OnNotify(wp, lp, result);
}

CFolderPickerDialog::CFolderPickerDialog(LPCTSTR folder, DWORD flags, CWnd* parent)
    : CFileDialog(TRUE, nullptr, nullptr, flags, nullptr, parent)
{
    // Kept as a bare pointer, so the caller's text must stay valid until DoModal has read it.
    if (folder)
        m_ofn.lpstrInitialDir = folder;
}

INT_PTR CFolderPickerDialog::DoModal()
{
    afx::FileDialogRequest r;
    CWnd* parent = parent_ ? parent_ : AfxGetMainWnd();
    r.owner = parent ? parent->m_hWnd : nullptr;
    r.folder = true;
    r.initialDir = m_ofn.lpstrInitialDir ? m_ofn.lpstrInitialDir : u"";
    if (afx::ModalService::ShowFileDialog(r) != IDOK || r.chosen.empty())
        return IDCANCEL;
    // Packed like a single file, so GetPathName answers the folder itself. A path too long for the
    // buffer is reported as a cancel.
    std::vector<std::u16string> one{r.chosen[0]};
    if (!FillBuffer(&m_ofn, one))
        return IDCANCEL;
    return IDOK;
}
