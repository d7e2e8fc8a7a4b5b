// CApplyTransformDlg: the dialog in which the user sets up one effect before it is
// applied: the effect's property pages in tabs, its presets, and (in the document form,
// template 320) a looped preview of the selection through the playback device with a
// Bypass switch. OK keeps the settings as the effect's last settings ("(def)"). The chain
// form (template 403) has no audio, no preview and no OK or Cancel.
// Thread: UI thread; the preview streams on the graph's thread.
#pragma once

#include <vector>

#include "DShowPreviewPlayer.h"
#include "ProcessingResources.h"
#include "Zezevezovi5.h"
#include "afx/afxwin.h"
#include "afx/afxcmn.h"
#include "com/atl/object.h"
#include "com/ocidl.h"
#include "ui/BaseDialog.h"

class CApplyTransformDlg : public CBaseDialog {
public:
    // reader: the edited audio (none in the chain form); effect: one reference is taken.
    CApplyTransformDlg(IUnknown* reader, const CSection& section, DWORD channelMask, IUnknown* effect,
                       BOOL loadLastSettings, REFCLSID clsid, CWnd* parent = nullptr);
    ~CApplyTransformDlg() override;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    // What the dialog found and shows (read by its owner and its tests).
    bool PreviewFailed() const { return m_bPreviewFailed; }
    size_t PageCount() const { return m_pages.size(); }
    const std::vector<CString>& PageTitles() const { return m_titles; }
    int ShownPage() const { return m_nShownPage; }
    const CRect& PageRect() const { return m_rcPage; }
    int BuiltInPresetCount() const { return m_nBuiltInPresets; }
    CString PresetRoot() const { return m_strPresetRoot; }
    CString PresetKey() const;
    CDShowPreviewPlayer& Player() { return m_player; }

    // The More menu's commands.
    void OnAddPreset();
    void OnRemovePreset();
    // Save Program and Load Program of a plug-in: a .fxp file through the host.
    void OnProgramFile(bool save);
    // Picks combo entry `index` as the user would.
    void SelectPreset(int index);

protected:
    DECLARE_MESSAGE_MAP()
    void OnTabChange(NMHDR* hdr, LRESULT* result);
    void OnPreview();
    void OnBypass();
    void OnPresetChange();
    void OnMore();
    void StopPreview();
    void FillPresets();

    // The dialog's page site: pages report to it; it answers what a site must. It lives in the
    // dialog, so the pages' references are counted but never destroy it.
    class XPropertyPageSite : public CComObjectRootEx<CComSingleThreadModel>, public IPropertyPageSite {
    public:
        BEGIN_COM_MAP(XPropertyPageSite)
        COM_INTERFACE_ENTRY(IPropertyPageSite)
        END_COM_MAP()
        STDMETHODIMP OnStatusChange(DWORD) override { return S_OK; }
        STDMETHODIMP GetLocaleID(DWORD* lcid) override;
        STDMETHODIMP GetPageContainer(IUnknown** unk) override;
#pragma push_macro("TranslateAccelerator")
#undef TranslateAccelerator
        STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
#pragma pop_macro("TranslateAccelerator")
    };
    CComObjectStackEx<XPropertyPageSite> m_xPropertyPageSite;

    CDShowPreviewPlayer m_player;
    CTabCtrl m_tabs;
    std::vector<CComPtr<IPropertyPage>> m_pages;
    std::vector<CString> m_titles;
    std::vector<SIZE> m_pageSizes;
    CRect m_rcPage;
    CSection m_section;
    CComboBox m_presets;
    CButton m_bypass;
    CButton m_more;
    CMenu m_moreMenu;
    CComPtr<IUnknown> m_pReader;
    CComPtr<IUnknown> m_pEffect;
    CLSID m_clsid;
    int m_nBuiltInPresets = 0;
    UINT m_nMoreCommand = 0;
    DWORD m_dwChannelMask;
    int m_nShownPage = -1;
    bool m_bPreviewFailed = false;
    bool m_bIsVSTPlugIn = false;
    CString m_strPresetRoot;
    bool m_bActive = false;
};
