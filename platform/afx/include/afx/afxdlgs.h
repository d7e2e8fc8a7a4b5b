// Property sheets and pages, and the file and folder dialogs (our own
// non-native Qt dialogs, reached through the modal service).
#pragma once

#include <vector>

#include "afx/afxwin.h"

#define PSBTN_BACK 0
#define PSBTN_NEXT 1
#define PSBTN_FINISH 2
#define PSBTN_OK 3
#define PSBTN_APPLYNOW 4
#define PSBTN_CANCEL 5
#define PSH_NOAPPLYNOW 0x00000080u
#define ID_APPLY_NOW 0x3021
#define AFX_IDC_TAB_CONTROL 0x3020

class CPropertySheet;

class CPropertyPage : public CDialog {
    DECLARE_DYNAMIC(CPropertyPage)
public:
    explicit CPropertyPage(UINT templateId, UINT captionId = 0);
    CPropertyPage(const afx::DialogTemplate* tmpl, LPCTSTR caption);

    // The page becomes the visible one; the first time its data are loaded by OnInitDialog.
    virtual BOOL OnSetActive();
    // The page is left: its data are read back and checked; FALSE keeps it.
    virtual BOOL OnKillActive();
    // OK or Apply: the changes take effect. The default calls OnOK.
    virtual BOOL OnApply();
    virtual BOOL OnQueryCancel() { return TRUE; }
    virtual void OnReset() { OnCancel(); }
    void OnOK() override {}
    void OnCancel() override {}
    void SetModified(BOOL changed = TRUE);
    BOOL IsModified() const { return m_bModified; }
    void CancelToClose();
    CPropertySheet* GetSheet() const { return m_pSheet; }
    CString GetCaption() const;
    BOOL OnCommand(WPARAM wp, LPARAM lp) override;

protected:
    friend class CPropertySheet;
    CPropertySheet* m_pSheet = nullptr;
    BOOL m_bModified = FALSE;
    BOOL m_bFirstSetActive = TRUE;
    CString m_strCaption;
    UINT m_nCaptionId = 0;
};

struct PROPSHEETHEADERW_LITE {
    DWORD dwSize = 0;
    DWORD dwFlags = 0;
    UINT nStartPage = 0;
};

class CPropertySheet : public CWnd {
    DECLARE_DYNAMIC(CPropertySheet)
public:
    explicit CPropertySheet(LPCTSTR caption = nullptr, CWnd* parent = nullptr, UINT selectPage = 0);
    explicit CPropertySheet(UINT captionId, CWnd* parent = nullptr, UINT selectPage = 0);

    void AddPage(CPropertyPage* page);
    void RemovePage(int index);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    CPropertyPage* GetPage(int index) const;
    CPropertyPage* GetActivePage() const { return GetPage(active_); }
    int GetActiveIndex() const { return active_; }
    int GetPageIndex(CPropertyPage* page) const;
    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage* page) { return SetActivePage(GetPageIndex(page)); }
    void SetTitle(LPCTSTR title) { caption_ = title ? title : u""; }
    virtual INT_PTR DoModal();
    BOOL Create(CWnd* parent = nullptr, DWORD style = static_cast<DWORD>(-1), DWORD exStyle = 0);
    BOOL PressButton(int button);
    void PageChanged();
    CWnd* GetTabControl() const { return GetDlgItem(AFX_IDC_TAB_CONTROL); }
    PROPSHEETHEADERW_LITE m_psh;

    BOOL OnWndMsg(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) override;
    BOOL OnCommand(WPARAM wp, LPARAM lp) override;
    BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;
    virtual BOOL OnInitDialog();

protected:
    BOOL BuildTemplate();
    BOOL CreatePage(int index);
    bool ApplyAll();
    CWnd* parent_ = nullptr;
    CString caption_;
    std::vector<CPropertyPage*> pages_;
    int active_ = -1;
    UINT start_ = 0;
    bool modal_ = false;
    afx::DialogTemplate template_;
    RECT pageArea_{};
};

// ===== file dialogs =====

#define OFN_READONLY 0x00000001u
#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_NOCHANGEDIR 0x00000008u
#define OFN_ENABLEHOOK 0x00000020u
#define OFN_ENABLETEMPLATE 0x00000040u
#define OFN_ENABLETEMPLATEHANDLE 0x00000080u
#define OFN_ALLOWMULTISELECT 0x00000200u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u
#define OFN_EXPLORER 0x00080000u
#define OFN_ENABLESIZING 0x00800000u
#define FNERR_BUFFERTOOSMALL 0x3003
#define CDERR_FINDRESFAILURE 0x0006

// Notifications the extra-controls dialog receives (WM_NOTIFY with OFNOTIFYW).
#define CDN_FIRST (0u - 601u)
#define CDN_INITDONE (CDN_FIRST - 0u)
#define CDN_SELCHANGE (CDN_FIRST - 1u)
#define CDN_FOLDERCHANGE (CDN_FIRST - 2u)
#define CDN_TYPECHANGE (CDN_FIRST - 6u)

// The hook of the extra-controls dialog: a dialog procedure.
using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAMEW {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCWSTR lpstrFilter; // pairs of NUL-terminated texts, ended by an empty one
    LPWSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPWSTR lpstrFile;
    DWORD nMaxFile;
    LPWSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCWSTR lpstrInitialDir;
    LPCWSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCWSTR lpstrDefExt;
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;
    // With OFN_ENABLETEMPLATE the id of a dialog of module hInstance; with
    // OFN_ENABLETEMPLATEHANDLE hInstance is the afx::DialogTemplate itself.
    LPCWSTR lpTemplateName;
    void* pvReserved;
    DWORD dwReserved;
    DWORD FlagsEx;
};
using OPENFILENAME = OPENFILENAMEW;

struct OFNOTIFYW {
    NMHDR hdr;
    OPENFILENAMEW* lpOFN;
    LPWSTR pszFile;
};
BOOL GetOpenFileNameW(OPENFILENAMEW* ofn);
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn);
DWORD CommDlgExtendedError();
#define GetOpenFileName GetOpenFileNameW
#define GetSaveFileName GetSaveFileNameW

// With a template (OFN_ENABLETEMPLATE) the dialog's extra controls are a child
// dialog of this object: its message map sees their commands, GetDlgItem
// reaches them by id, and it is destroyed (WM_DESTROY) when the dialog ends.
class CFileDialog : public CDialog {
public:
    // `filter` is "desc|pattern|desc|pattern||" as the framework takes it.
    CFileDialog(BOOL open, LPCTSTR defExt = nullptr, LPCTSTR fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCTSTR filter = nullptr, CWnd* parent = nullptr);
    INT_PTR DoModal() override;
    CString GetPathName() const;
    CString GetFileName() const;
    CString GetFileExt() const;
    CString GetFileTitle() const;
    CString GetFolderPath() const;
    POSITION GetStartPosition() const;
    CString GetNextPathName(POSITION& pos) const;
    OPENFILENAMEW m_ofn{};
    // Hooks: the filter or the selected name changed while the dialog runs
    // (m_ofn.nFilterIndex and GetPathName tell the new state).
    virtual void OnTypeChange() {}
    virtual void OnFileNameChange() {}
    // The extra controls exist and the dialog is about to show.
    virtual void OnInitDone() {}
    BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;
    // While the dialog runs, the name box's text (control 1152 of the system's dialog).
    void SetControlText(int id, LPCTSTR text);

protected:
    BOOL open_;
    CWnd* parent_;
    std::u16string filterStore_;
    std::u16string defExt_;
    std::u16string fileBuffer_;
    std::vector<CString> chosen_;
    afx::FileDialogRequest* running_ = nullptr;
};

class CFolderPickerDialog : public CFileDialog {
public:
    explicit CFolderPickerDialog(LPCTSTR folder = nullptr, DWORD flags = 0, CWnd* parent = nullptr);
    INT_PTR DoModal() override;
};
