/*
 * Lists the markers of the active wave view's document and turns clicks, keys and label edits into
 * selections and undoable edits. Each row owns a heap record whose handle the click, delete and
 * rename paths use to look the marker up again in the edited audio. A new active view or a refresh
 * throws the rows away and rebuilds them from the document. The mode has to be set before the pane
 * is created, because the columns are chosen then and Refresh fills them by the same flag.
 */
#include "AnchorBar.h"

#include "document/AudioDoc.h"
#include "ViewResources.h"
#include "WaveView.h"
#include "com/atl/base.h"
#include "com/com.h"
#include "shared/TimeString.h"

namespace {

constexpr UINT kListId = 100;

// The record a row carries: the marker's handle and its position.
struct RowRecord {
    ULONGLONG handle;
    LONGLONG position;
};

// Gives an empty pointer both for a null source and for an unsupported interface, so callers need
// to test only the result.
template <class T> CComPtr<T> Query(IUnknown* from, REFIID iid)
{
    CComPtr<T> out;
    if (from && SUCCEEDED(from->QueryInterface(iid, reinterpret_cast<void**>(&out))))
        return out;
    return CComPtr<T>();
}

} // namespace

// The list control does not free item data, so the records are deleted here with their rows.
CAnchorBar::~CAnchorBar() { ClearRows(); }

BOOL CAnchorBar::CreatePane(LPCTSTR caption, CWnd* parent, UINT id)
{
    if (!Create(caption, parent, CRect(0, 0, 400, 200), TRUE, id,
                WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | CBRS_RIGHT | CBRS_FLOAT_MULTI))
        return FALSE;
    // The qualified call reaches the window-class version of Create, which CListCtrl's own Create
    // hides. LVS_EDITLABELS is what lets F2 open an edit.
    if (!m_list.CWnd::Create(WC_LISTVIEW, nullptr,
                             LVS_REPORT | LVS_EDITLABELS | LVS_SHOWSELALWAYS | WS_CHILD | WS_VISIBLE | WS_BORDER,
                             CRect(0, 0, 400, 200), this, kListId))
        return FALSE;
    m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    m_list.InsertColumn(0, u"Name", LVCFMT_LEFT, 150);
    if (m_bLabelMode) {
        m_list.InsertColumn(1, u"Position", LVCFMT_LEFT, 80);
    } else {
        m_list.InsertColumn(1, u"Begin", LVCFMT_LEFT, 80);
        m_list.InsertColumn(2, u"End", LVCFMT_LEFT, 80);
        m_list.InsertColumn(3, u"Duration", LVCFMT_LEFT, 80);
    }
    SetBody(m_list.m_hWnd);
    return TRUE;
}

void CAnchorBar::ActiveViewChanged(CView* view)
{
    // The cast gives null for no view or another kind of view, and Refresh then leaves the list
    // empty.
    m_pView = dynamic_cast<CWaveView*>(view);
    Refresh();
}

void CAnchorBar::ClearRows()
{
    if (!m_list.m_hWnd)
        return;
    // The records must go before DeleteAllItems, which drops the only pointers to them.
    for (int i = 0, n = m_list.GetItemCount(); i < n; ++i)
        delete reinterpret_cast<RowRecord*>(m_list.GetItemData(i));
    m_list.DeleteAllItems();
}

void CAnchorBar::Refresh()
{
    // Clearing comes first so that a missing document or view leaves an empty list, not the rows
    // of the previous one.
    ClearRows();
    CAudioDoc* doc = m_pView ? m_pView->GetDocument() : nullptr;
    CComPtr<IAnchorSupport> anchors =
        doc ? Query<IAnchorSupport>(doc->m_pEditedAudio, IID_IAnchorSupport) : CComPtr<IAnchorSupport>();
    if (!anchors || !m_list.m_hWnd) {
        anchors.Release();
        return;
    }
    // Handle 0 means no marker: it ends the walk, and at once if there is no first marker.
    ULONGLONG h = 0;
    anchors->GetFirstAnchor(&h);
    while (h) {
        CTimeString begin;
        doc->InitTimeString(begin);
        CTimeString end, duration;
        // End and duration take over the document's time settings from begin, so the columns read
        // alike.
        end.CopySettings(begin);
        duration.CopySettings(begin);
        CComPtr<IBaseAnchor> a;
        if (SUCCEEDED(anchors->GetAnchor(h, &a)) && a) {
            GUID clsid{};
            a->GetCLSID(&clsid);
            LONGLONG p = 0;
            a->GetPosition(&p);
            CComBSTR name;
            a->GetName(&name);
            CComPtr<IRegionAnchor> region = Query<IRegionAnchor>(a, IID_IRegionAnchor);
            // Label mode takes exactly the label class; region mode takes whatever offers
            // IRegionAnchor.
            bool take = m_bLabelMode ? clsid == CLSID_CLabelAnchor : region != nullptr;
            if (take) {
                // A sampler loop shows a fixed text instead of its own name. The loaded string is
                // a temporary, but it lives until InsertItem has returned.
                int row = m_list.InsertItem(m_list.GetItemCount(), clsid == CLSID_CLoopAnchor
                                                                       ? AfxLoadString(IDS_SAMPLER_LOOP).GetString()
                                                                       : (name ? name.m_str : u""));
                begin.FormatSamples(p);
                m_list.SetItemText(row, 1, begin);
                // The row owns this record until ClearRows deletes it.
                m_list.SetItemData(row, reinterpret_cast<DWORD_PTR>(new RowRecord{h, p}));
                if (region && !m_bLabelMode) {
                    LONGLONG d = 0;
                    region->GetDuration(&d);
                    // A region at 44100 lasting 22050 samples ends at 66150.
                    end.FormatSamples(p + d);
                    duration.FormatSamples(d);
                    m_list.SetItemText(row, 2, end);
                    m_list.SetItemText(row, 3, duration);
                }
            }
            region.Release();
            name.Empty();
            a.Release();
        }
        // The handle is advanced in place; stopping on failure keeps the loop from visiting the
        // same marker again and again.
        if (FAILED(anchors->GetNextHandle(&h)))
            break;
    }
    anchors.Release();
}

// Row -1, which the selection mark gives when there is none, yields no record and the click does
// nothing. Position and duration are read from the marker itself, not from the row.
void CAnchorBar::OnRowClicked(int row)
{
    CAudioDoc* doc = m_pView ? m_pView->GetDocument() : nullptr;
    auto* rec = row >= 0 ? reinterpret_cast<RowRecord*>(m_list.GetItemData(row)) : nullptr;
    CComPtr<IAnchorSupport> anchors =
        doc ? Query<IAnchorSupport>(doc->m_pEditedAudio, IID_IAnchorSupport) : CComPtr<IAnchorSupport>();
    if (!rec || !anchors) {
        anchors.Release();
        return;
    }
    CComPtr<IBaseAnchor> a;
    if (SUCCEEDED(anchors->GetAnchor(rec->handle, &a)) && a) {
        // The duration stays 0 for a marker that is no region, so its selection runs from p to p.
        LONGLONG p = 0, d = 0;
        a->GetPosition(&p);
        if (CComPtr<IRegionAnchor> r = Query<IRegionAnchor>(a, IID_IRegionAnchor)) {
            r->GetDuration(&d);
            r.Release();
        }
        m_pView->SetSelection(p, p + d);
        m_pView->SetCursor(p);
        a.Release();
    }
    anchors.Release();
}

void CAnchorBar::DeleteSelected()
{
    CAudioDoc* doc = m_pView ? m_pView->GetDocument() : nullptr;
    if (!doc || doc->IsTaskRunning())
        return; // a running task puts its marker snapshot back when it ends
    // Handles are copied out before anything is removed, because a Refresh frees the records they
    // come from.
    std::vector<ULONGLONG> handles;
    for (POSITION pos = m_list.GetFirstSelectedItemPosition(); pos;) {
        int row = m_list.GetNextSelectedItem(pos);
        if (auto* rec = reinterpret_cast<RowRecord*>(m_list.GetItemData(row)))
            handles.push_back(rec->handle);
    }
    CComPtr<IAnchorSupport> anchors = Query<IAnchorSupport>(doc->m_pEditedAudio, IID_IAnchorSupport);
    // BeginEdit is tested last, so an empty selection or missing marker support opens no edit. All
    // removals share the one edit.
    if (!handles.empty() && anchors &&
        doc->BeginEdit(m_bLabelMode ? CString(u"Delete label") : CString(u"Delete region"))) {
        for (ULONGLONG h : handles)
            anchors->RemoveAnchor(h);
        doc->CommitEdit();
    }
    anchors.Release();
    theApp.RefreshViewLinks();
}

// The marker is fetched before BeginEdit, so a handle that no longer resolves starts no edit.
void CAnchorBar::RenameRow(int row, LPCTSTR name)
{
    CAudioDoc* doc = m_pView ? m_pView->GetDocument() : nullptr;
    auto* rec = row >= 0 ? reinterpret_cast<RowRecord*>(m_list.GetItemData(row)) : nullptr;
    if (!doc || !rec || doc->IsTaskRunning())
        return;
    CComPtr<IAnchorSupport> anchors = Query<IAnchorSupport>(doc->m_pEditedAudio, IID_IAnchorSupport);
    CComPtr<IBaseAnchor> a;
    if (anchors && SUCCEEDED(anchors->GetAnchor(rec->handle, &a)) && a &&
        doc->BeginEdit(m_bLabelMode ? CString(u"Rename label") : CString(u"Rename region"))) {
        {
            CComBSTR b(name ? name : u"");
            a->SetName(b);
        }
        doc->CommitEdit();
        // Only this cell is rewritten; the rows and their records stay in place.
        m_list.SetItemText(row, 0, name ? name : u"");
    }
    a.Release();
    anchors.Release();
}

BOOL CAnchorBar::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result)
{
    auto* n = reinterpret_cast<NMHDR*>(lp);
    if (!n || n->idFrom != kListId)
        return CDockablePane::OnNotify(wp, lp, result);
    switch (n->code) {
    case NM_CLICK: OnRowClicked(m_list.GetSelectionMark()); return TRUE;
    case LVN_KEYDOWN: {
        auto* k = reinterpret_cast<NMLVKEYDOWN*>(lp);
        // Delete acts on all selected rows, F2 only on the row with the selection mark. The edit
        // F2 opens comes back as LVN_ENDLABELEDIT.
        if (k->wVKey == VK_DELETE)
            DeleteSelected();
        else if (k->wVKey == VK_F2)
            m_list.SendMessage(LVM_EDITLABELW, static_cast<WPARAM>(m_list.GetSelectionMark()), 0);
        if (result)
            *result = 1;
        return TRUE;
    }
    case LVN_ENDLABELEDIT: {
        auto* e = reinterpret_cast<NMLVDISPINFOW*>(lp);
        // A cancelled edit (Escape) brings no text.
        if (e->item.pszText)
            RenameRow(m_list.GetSelectionMark(), e->item.pszText);
        // Zero tells the list not to take the typed text itself. RenameRow has already set it if
        // the edit went through, so a refused rename keeps the old name.
        if (result)
            *result = 0;
        return TRUE;
    }
    default: return CDockablePane::OnNotify(wp, lp, result);
    }
}
