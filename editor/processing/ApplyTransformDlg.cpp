/*
 * Shows an effect's property pages in tabs, with presets and, when a reader is given, a preview.
 * The constructor builds the preview graph and creates the pages; OnInitDialog then sizes the
 * dialog to the largest page and activates the first. `m_pages`, `m_titles` and `m_pageSizes`
 * share their index with the tabs, and `m_nShownPage` with `m_bActive` tells which page is up.
 * Presets act directly on the effect, after which the active page is shown again. OK and Cancel
 * both stop the preview before closing.
 */
#include "ApplyTransformDlg.h"

#include <algorithm>

#include "AddPresetDlg.h"
#include "EffectPresets.h"
#include "app/HarmolithApp.h"
#include "app/RegistryLayout.h"
#include "VSTHost.h"
#include "afx/afxdlgs.h"
#include "com/persist.h"
#include "ui/RemovePresetDlg.h"

namespace {

// Null when the object is null or does not answer the interface, so callers test the result
// instead of an HRESULT. The returned pointer owns its reference.
template <class T> CComPtr<T> Query(IUnknown* unk, REFIID iid)
{
    CComPtr<T> p;
    if (unk)
        unk->QueryInterface(iid, reinterpret_cast<void**>(&p));
    return p;
}

// A control's rectangle in the dialog's client coordinates.
CRect ChildRect(CWnd* dlg, int id)
{
    // A control that the template lacks gives an empty rectangle.
    CRect rc(0, 0, 0, 0);
    if (CWnd* w = dlg->GetDlgItem(id)) {
        w->GetWindowRect(&rc);
        dlg->ScreenToClient(&rc);
    }
    return rc;
}

// Moves by (dx, dy) and widens by (grow_x, grow_y), both relative to the present place. A control
// that is not in the template is skipped.
void MoveChild(CWnd* dlg, int id, int dx, int dy, int grow_x, int grow_y)
{
    CWnd* w = dlg->GetDlgItem(id);
    if (!w)
        return;
    CRect rc = ChildRect(dlg, id);
    w->MoveWindow(rc.left + dx, rc.top + dy, rc.Width() + grow_x, rc.Height() + grow_y);
}

} // namespace

BEGIN_MESSAGE_MAP(CApplyTransformDlg, CBaseDialog)
ON_NOTIFY(TCN_SELCHANGE, IDC_PAGE_TABS, &CApplyTransformDlg::OnTabChange)
ON_BN_CLICKED(IDC_PREVIEW, &CApplyTransformDlg::OnPreview)
ON_BN_CLICKED(IDC_BYPASS, &CApplyTransformDlg::OnBypass)
ON_CBN_SELCHANGE(IDC_PRESET_COMBO, &CApplyTransformDlg::OnPresetChange)
ON_BN_CLICKED(IDC_PRESET_MORE, &CApplyTransformDlg::OnMore)
END_MESSAGE_MAP()

STDMETHODIMP CApplyTransformDlg::XPropertyPageSite::GetLocaleID(DWORD* lcid)
{
    if (!lcid)
        return E_POINTER;
    *lcid = 0x0409;
    return S_OK;
}

STDMETHODIMP CApplyTransformDlg::XPropertyPageSite::GetPageContainer(IUnknown** unk)
{
    // The out pointer is cleared even though the call fails, as COM expects of a failing method.
    if (unk)
        *unk = nullptr;
    return E_NOTIMPL;
}

// A null reader selects the edit template and leaves out the preview graph; the pages and presets
// work the same either way.
CApplyTransformDlg::CApplyTransformDlg(IUnknown* reader, const CSection& section, DWORD channelMask, IUnknown* effect,
                                       BOOL loadLastSettings, REFCLSID clsid, CWnd* parent)
    : CBaseDialog(reader ? IDD_APPLY_TRANSFORM : IDD_EDIT_TRANSFORM, parent),
      m_section(section),
      m_clsid(clsid),
      m_dwChannelMask(channelMask)
{
    processing::EnsureEffectResources();
    if (CComPtr<IEditedAudio> audio = Query<IEditedAudio>(reader, IID_IEditedAudio)) {
        SHORT bits = 16;
        // `bits` is handed on only if the call succeeds; otherwise the player keeps its own depth.
        if (SUCCEEDED(audio->GetBitsPerSample(&bits)))
            m_player.m_nBitsPerSample = bits;
        audio.Release();
    }
    m_pEffect = effect;
    m_pReader = reader;

    if (CComPtr<IAudioReader> r = Query<IAudioReader>(reader, IID_IAudioReader)) {
        // The preview graph also sets the effect up for the document's format (the wrapper
        // initialises it as it connects).
        m_player.AddEffect(effect);
        bool built = m_player.BuildGraph(section, r, channelMask, theApp.m_pPlayback);
        r.Release();
        if (!built) {
            // A constructor cannot end the dialog, so the failure is noted for OnInitDialog.
            // Returning here leaves the page lists empty, which the destructor copes with.
            m_bPreviewFailed = true;
            return;
        }
    }

    CAUUID pages{0, nullptr};
    if (CComPtr<ISpecifyPropertyPages> spp = Query<ISpecifyPropertyPages>(effect, IID_ISpecifyPropertyPages)) {
        spp->GetPages(&pages);
        spp.Release();
    }
    // Pages named by IAudioTransform replace those of ISpecifyPropertyPages. The caller owns both
    // arrays, so the one not used is freed here and the other after the loop.
    if (CComPtr<IAudioTransform> t = Query<IAudioTransform>(effect, IID_IAudioTransform)) {
        CAUUID mine{0, nullptr};
        if (SUCCEEDED(t->GetPages(&mine))) {
            CoTaskMemFree(pages.pElems);
            pages = mine;
        } else {
            CoTaskMemFree(mine.pElems);
        }
        t.Release();
    }
    IUnknown* object = effect;
    // The pages are to edit the object that a wrapper names, not the wrapper itself. If it names
    // none, they get the effect.
    if (CComPtr<ITransformWrapInfo> wrap = Query<ITransformWrapInfo>(effect, IID_ITransformWrapInfo)) {
        CComPtr<IUnknown> named;
        if (SUCCEEDED(wrap->GetObjectForPropertyPage(&named)) && named)
            object = named;
        wrap.Release();
        // Used borrowed below: the effect keeps the object alive while it is in use.
        named.Release();
    }
    for (ULONG i = 0; pages.pElems && i < pages.cElems; ++i) {
        CComPtr<IPropertyPage> page;
        // A page that cannot be created is left out before anything is added to the lists, which
        // keeps their indices in step.
        if (FAILED(CoCreateInstance(pages.pElems[i], nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                    IID_IPropertyPage, reinterpret_cast<void**>(&page))) ||
            !page)
            continue;
        m_pages.push_back(page);
        // Site and objects are set before the page is ever activated, the order that property
        // pages require.
        page->SetPageSite(&m_xPropertyPageSite);
        page->SetObjects(1, &object);
        PROPPAGEINFO info{};
        info.cb = sizeof info;
        CString title;
        SIZE size{0, 0};
        // The page allocates these strings and the caller frees them, so the title is copied into
        // a CString first. If the call fails, an empty title and a zero size are still added to
        // keep the lists parallel.
        if (SUCCEEDED(page->GetPageInfo(&info))) {
            if (info.pszTitle)
                title = info.pszTitle;
            size = info.size;
            for (LPOLESTR s : {info.pszTitle, info.pszDocString, info.pszHelpFile})
                if (s)
                    CoTaskMemFree(s);
        }
        m_titles.push_back(title);
        m_pageSizes.push_back(size);
    }
    CoTaskMemFree(pages.pElems);

    // Without stored last settings the effect keeps its own.
    if (loadLastSettings)
        (void)presets::LoadPreset(presets::LastSettingsRoot(), PresetKey(), 0, effect);
    // The flag set here also decides the menu, the way built-in presets are chosen and whether
    // program files are offered. The root tells where the user's presets are stored.
    if (CComPtr<IVSTPlugInHost> vst = Query<IVSTPlugInHost>(effect, IID_IVSTPlugInHost)) {
        m_bIsVSTPlugIn = true;
        vst.Release();
        m_strPresetRoot = CString(harmolith::kRegistryRoot) + presets::kVstRootTail;
    } else {
        m_strPresetRoot = presets::kDirectShowRoot;
    }
}

CApplyTransformDlg::~CApplyTransformDlg()
{
    // Deactivate is owed only to a page whose Activate succeeded.
    if (m_bActive && m_nShownPage >= 0 && m_nShownPage < static_cast<int>(m_pages.size()))
        m_pages[m_nShownPage]->Deactivate();
    for (CComPtr<IPropertyPage>& p : m_pages) {
        // The pages let go of the effect and of the site before they are released. The site is a
        // member of this dialog, so a page that outlived the dialog would otherwise hold a
        // dangling pointer.
        p->SetObjects(0, nullptr);
        p->SetPageSite(nullptr);
        p.Release();
    }
    m_pages.clear();
    m_pEffect.Release();
    m_pReader.Release();
}

// VST plug-ins are told apart by their own ID, other effects by the class ID given to the
// constructor. Saving, loading, listing and removing all use this key, so they meet at the same
// place.
CString CApplyTransformDlg::PresetKey() const
{
    if (CComPtr<IVSTPlugInHost> vst = Query<IVSTPlugInHost>(m_pEffect, IID_IVSTPlugInHost)) {
        LONG id = 0;
        vst->GetPlugInID(&id);
        vst.Release();
        return presets::VstKeyName(id);
    }
    return presets::KeyName(m_clsid);
}

BOOL CApplyTransformDlg::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    // Comes before the controls are attached, since a failed constructor left no pages or presets
    // to show.
    if (m_bPreviewFailed) {
        AfxMessageBox(IDS_PLUGIN_INIT_FAILED, MB_OK);
        EndDialog(IDCANCEL);
        return TRUE;
    }
    m_tabs.Attach(GetDlgItem(IDC_PAGE_TABS)->m_hWnd);
    m_presets.Attach(GetDlgItem(IDC_PRESET_COMBO)->m_hWnd);
    // The largest width and height over all pages, so that switching tabs never needs a resize.
    LONG width = 0, height = 0;
    for (size_t i = 0; i < m_pages.size(); ++i) {
        m_tabs.InsertItem(static_cast<int>(i), m_titles[i]);
        width = std::max<LONG>(width, m_pageSizes[i].cx);
        height = std::max<LONG>(height, m_pageSizes[i].cy);
    }
    CRect area = ChildRect(this, IDC_PAGE_AREA);
    // The width grows just by what the page area lacks: a 360 wide page in a 300 wide area gives
    // 60. The height is added in full.
    int dx = std::max<int>(0, width - area.Width());
    int h = height;
    m_rcPage = CRect(area.left, area.top, area.left + area.Width() + dx, area.top + h);
    CRect self;
    GetWindowRect(&self);
    SetWindowPos(nullptr, 0, 0, self.Width() + dx, self.Height() + h, SWP_NOMOVE | SWP_NOZORDER);
    // The buttons are moved only in the template that has a preview.
    if (m_pReader) {
        MoveChild(this, IDOK, 0, h, 0, 0);
        MoveChild(this, IDCANCEL, 0, h, 0, 0);
        MoveChild(this, IDC_PREVIEW, dx, h, 0, 0);
        MoveChild(this, IDC_BYPASS, dx, h, 0, 0);
    }
    MoveChild(this, IDC_PAGE_TABS, 0, 0, dx, h);
    MoveChild(this, IDC_PRESET_MORE, dx, 0, 0, 0);
    MoveChild(this, IDC_PRESET_COMBO, 0, 0, dx, 0);

    if (!m_pages.empty()) {
        m_nShownPage = 0;
        // If activation fails, `m_bActive` stays false and later code neither shows nor
        // deactivates the page.
        m_bActive = SUCCEEDED(m_pages[0]->Activate(m_hWnd, &m_rcPage, FALSE));
        if (m_bActive)
            m_pages[0]->Show(SW_SHOW);
    }
    FillPresets();
    m_moreMenu.LoadMenu(m_bIsVSTPlugIn ? IDR_VST_PRESET_MENU : IDR_PRESET_MENU);
    if (m_pReader && theApp.m_pPlayback) {
        // While playback is locked the preview button is disabled. This is asked once, as the
        // dialog opens.
        VARIANT_BOOL locked = VARIANT_FALSE;
        theApp.m_pPlayback->IsLocked(&locked);
        if (locked == VARIANT_TRUE)
            if (CWnd* w = GetDlgItem(IDC_PREVIEW))
                w->EnableWindow(FALSE);
    }
    return TRUE;
}

void CApplyTransformDlg::FillPresets()
{
    // The count returned is the border in the combo: indices below it are the effect's own
    // presets, those from it on are stored ones. SelectPreset depends on it, so the list must be
    // refilled through here after each change.
    m_nBuiltInPresets = presets::FillPresetList(m_presets, m_pEffect, m_strPresetRoot, PresetKey());
}

void CApplyTransformDlg::OnTabChange(NMHDR*, LRESULT* result)
{
    if (result)
        *result = 0;
    int i = m_tabs.GetCurSel();
    // Selecting the shown tab again is ignored; it would needlessly tear the page down and rebuild
    // it.
    if (i < 0 || i >= static_cast<int>(m_pages.size()) || i == m_nShownPage)
        return;
    // The old page goes first, as both use the same rectangle and `m_bActive` describes a single
    // page.
    if (m_bActive && m_nShownPage >= 0)
        m_pages[m_nShownPage]->Deactivate();
    m_bActive = SUCCEEDED(m_pages[i]->Activate(m_hWnd, &m_rcPage, FALSE));
    if (m_bActive)
        m_pages[i]->Show(SW_SHOW);
    // Set even when activation failed; `m_bActive` then says that nothing is up.
    m_nShownPage = i;
}

// One button starts and stops: its text is changed to "stop" only after Run has succeeded, so a
// failed start leaves it as it was.
void CApplyTransformDlg::OnPreview()
{
    if (m_player.IsRunning()) {
        SetDlgItemText(IDC_PREVIEW, AfxLoadString(IDS_PREVIEW));
        m_player.Stop();
    } else if (m_player.Run()) {
        SetDlgItemText(IDC_PREVIEW, AfxLoadString(IDS_PREVIEW_STOP));
    } else {
        AfxMessageBox(IDS_PREVIEW_FAILED, MB_OK | MB_ICONEXCLAMATION);
    }
}

void CApplyTransformDlg::OnBypass()
{
    if (!m_pReader)
        return;
    bool on = IsDlgButtonChecked(IDC_BYPASS) == BST_CHECKED;
    // Bypass works by an empty channel mask, which selects no channel for the effect; unchecking
    // restores the mask given to the constructor.
    m_player.SetChannelMask(on ? 0 : m_dwChannelMask);
}

void CApplyTransformDlg::SelectPreset(int index)
{
    // The combo answers a negative index when nothing is selected.
    if (index < 0)
        return;
    if (index < m_nBuiltInPresets && m_bIsVSTPlugIn) {
        if (CComPtr<IVSTPlugInHost> vst = Query<IVSTPlugInHost>(m_pEffect, IID_IVSTPlugInHost)) {
            vst->SetProgram(index);
            vst.Release();
        }
    } else if (index < m_nBuiltInPresets) {
        if (CComPtr<IStaticFilterPreset> p = Query<IStaticFilterPreset>(m_pEffect, IID_IStaticFilterPreset)) {
            p->UsePreset(index);
            p.Release();
        }
    } else {
        // A preset that cannot be read leaves the effect as it was, which the page shows.
        (void)presets::LoadPreset(m_strPresetRoot, PresetKey(), static_cast<DWORD>(index - m_nBuiltInPresets),
                                  m_pEffect);
    }
    // The shown page shows what the preset set.
    if (m_bActive && m_nShownPage >= 0)
        m_pages[m_nShownPage]->Show(SW_SHOW);
}

void CApplyTransformDlg::OnPresetChange() { SelectPreset(m_presets.GetCurSel()); }

void CApplyTransformDlg::OnMore()
{
    HMENU sub = m_moreMenu.m_hMenu ? ::GetSubMenu(m_moreMenu.m_hMenu, 0) : nullptr;
    if (!sub)
        return;
    CRect rc = ChildRect(this, IDC_PRESET_MORE);
    CPoint p(rc.left, rc.bottom);
    ClientToScreen(&p);
    // TPM_RETURNCMD makes the call return the chosen command instead of sending WM_COMMAND, so it
    // is dispatched below. Dismissing the menu returns 0, which falls to the default case.
    UINT id = static_cast<UINT>(::TrackPopupMenu(sub, TPM_RETURNCMD | TPM_LEFTALIGN, p.x, p.y, 0, m_hWnd, nullptr));
    m_nMoreCommand = id;
    switch (id) {
    case ID_ADD_PRESET: OnAddPreset(); break;
    case ID_REMOVE_PRESET: OnRemovePreset(); break;
    case ID_SAVE_PROGRAM: OnProgramFile(true); break;
    case ID_LOAD_PROGRAM: OnProgramFile(false); break;
    default: break;
    }
}

void CApplyTransformDlg::OnAddPreset()
{
    CAddPresetDlg dlg(CString(), this);
    if (dlg.DoModal() != IDOK)
        return;
    // The list is filled from what was stored, so a preset the user kept or that failed is not offered.
    (void)presets::SavePreset(m_strPresetRoot, PresetKey(), dlg.m_strName, m_pEffect, false, this);
    FillPresets();
}

void CApplyTransformDlg::OnRemovePreset()
{
    CRemovePresetDlg dlg(this);
    for (const CString& n : presets::PresetNames(m_strPresetRoot, PresetKey()))
        dlg.m_Names.AddTail(n);
    if (dlg.DoModal() != IDOK)
        return;
    // The dialog answers an empty name when nothing was selected; the unnamed value is
    // removed only when it is the one listed.
    bool listed = false;
    // The names are read afresh after the dialog closes, so the answer is checked against what is
    // stored now.
    for (const CString& n : presets::PresetNames(m_strPresetRoot, PresetKey()))
        listed = listed || n == dlg.m_strName;
    if (!listed)
        return;
    presets::RemovePreset(m_strPresetRoot, PresetKey(), dlg.m_strName);
    FillPresets();
}

void CApplyTransformDlg::OnProgramFile(bool save)
{
    CComPtr<IVSTPlugInHost> vst = m_bIsVSTPlugIn ? Query<IVSTPlugInHost>(m_pEffect, IID_IVSTPlugInHost)
                                                 : CComPtr<IVSTPlugInHost>();
    // Without the VST interface there is nothing that could read or write a program file.
    if (!vst)
        return;
    DWORD flags = save ? OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY : OFN_HIDEREADONLY;
    CFileDialog dlg(save ? FALSE : TRUE, u"fxp", nullptr, flags, AfxLoadString(IDS_VST_PROGRAMS_FILTER), this);
    if (dlg.DoModal() == IDOK) {
        CString path = dlg.GetPathName();
        CComBSTR p(path);
        HRESULT hr = save ? vst->SaveProgramFile(p) : vst->LoadProgramFile(p);
        p.Empty();
        // Anything but S_OK counts as failure, including success codes such as S_FALSE.
        if (hr != S_OK) {
            CString text = AfxLoadString(save ? IDS_SAVE_FILE_FAILED : IDS_LOAD_FILE_FAILED);
            text.Replace(u"%s", path);
            AfxMessageBox(text, MB_OK);
        } else if (!save && m_bActive && m_nShownPage >= 0) {
            m_pages[m_nShownPage]->Show(SW_SHOW);
        }
    }
    vst.Release();
}

// Called on both ways out of the dialog, before EndDialog; the graph is stopped before it is
// reset.
void CApplyTransformDlg::StopPreview()
{
    m_player.Stop();
    m_player.Reset();
}

void CApplyTransformDlg::OnOK()
{
    // The preview ends first, so the settings are stored from an effect that the preview no longer
    // runs.
    StopPreview();
    // The last settings are a convenience for the next opening; the effect is applied either way.
    (void)presets::SavePreset(presets::LastSettingsRoot(), PresetKey(), presets::kLastSettingsName, m_pEffect, true,
                              this);
    EndDialog(IDOK);
}

// Nothing is stored here, and changes already made to the effect through its pages or presets are
// not undone.
void CApplyTransformDlg::OnCancel()
{
    StopPreview();
    EndDialog(IDCANCEL);
}
