/*
 * Hosts three child controls (waveform, ruler and level scale) in one MFC view and keeps them in
 * step with the document. The waveform control holds the cursor, selection, view range and channel
 * mask, so the getters and setters here mostly forward to it and fall back to defaults when it
 * could not be created. Document changes come in through OnUpdate as numbered hints, and control
 * changes come in as events that refresh the ruler, the scale and the two history lists. Two
 * timers drive the rest: one polls a running task until the document can complete it, the other
 * moves the cursor while winding. The channel icon rectangles are written during background erase
 * and read by the mouse handlers.
 */
#include "WaveView.h"
#include "WaveViewClass.h"

#include <algorithm>
#include <cmath>

#include "document/AudioDoc.h"
#include "document/AudioFileDialogs.h"
#include "document/DocResources.h"
#include "app/HarmolithApp.h"
#include "app/Resources.h"
#include "ViewDialogs.h"
#include "ViewResources.h"
#include "ui/AlphaBitmap.h"
#include "ZoomBar.h"
#include "afx/testscript.h"
#include "com/com.h"
#include "win/strings.h"

IMPLEMENT_DYNCREATE(CWaveView, CView)

namespace {

constexpr COLORREF kBack = RGB(232, 238, 255);
constexpr COLORREF kFore = RGB(120, 150, 180);
// Both ids belong to the same window and OnTimer tells them apart by value, so they must stay
// different.
constexpr UINT_PTR kTaskTimer = 100;
constexpr UINT_PTR kWindTimer = 101;
constexpr LONGLONG kLargest = 0x7FFFFFFFFFFFFFFFLL;

// Rebuilds a 64-bit sample position from the two halves an event carries. The high half is widened
// before the shift, because shifting a 32-bit value by 32 is undefined; high 1 and low 0 give
// 4294967296.
LONGLONG Join(ULONG high, ULONG low) { return static_cast<LONGLONG>((static_cast<ULONGLONG>(high) << 32) | low); }

// Asks an object for another interface and returns it as an owning pointer. A null source or a
// refused interface both give an empty pointer, so callers need only one test.
template <class T> CComPtr<T> Query(IUnknown* from, REFIID iid)
{
    CComPtr<T> out;
    if (from && SUCCEEDED(from->QueryInterface(iid, reinterpret_cast<void**>(&out))))
        return out;
    return CComPtr<T>();
}

// The value is narrowed to int before formatting, so the string resource behind the id must hold a
// single int placeholder.
CString Format1(UINT id, long long value)
{
    return CString(win::Format(AfxLoadString(id).GetString(), static_cast<int>(value)).c_str());
}

} // namespace

// Commands that share an enabling rule share one update handler, so changing such a handler
// affects each command listed with it. The range entries pass the command id on, which lets one
// handler serve several commands.
BEGIN_MESSAGE_MAP(CWaveView, CView)
ON_WM_CREATE()
ON_WM_SIZE()
ON_WM_ERASEBKGND()
ON_WM_TIMER()
ON_WM_LBUTTONDOWN()
ON_WM_SETCURSOR()
// Editing.
ON_COMMAND(ID_EDIT_CUT, &CWaveView::OnCut)
ON_COMMAND(ID_EDIT_COPY, &CWaveView::OnCopy)
ON_COMMAND(ID_EDIT_PASTE, &CWaveView::OnPaste)
ON_COMMAND(ID_OVERWRITE_PASTE, &CWaveView::OnOverwritePaste)
ON_COMMAND(ID_MIX_PASTE, &CWaveView::OnMixPaste)
ON_COMMAND(ID_DELETE, &CWaveView::OnDelete)
ON_COMMAND(ID_CROP, &CWaveView::OnCrop)
ON_COMMAND(ID_MUTE, &CWaveView::OnMute)
ON_COMMAND(ID_INSERT_SILENCE, &CWaveView::OnInsertSilence)
ON_COMMAND(ID_RECORD, &CWaveView::OnRecord)
ON_COMMAND(ID_INSERT_AUDIO_FILE, &CWaveView::OnInsertAudioFile)
ON_COMMAND(ID_EDIT_UNDO, &CWaveView::OnUndo)
ON_COMMAND(ID_EDIT_REDO, &CWaveView::OnRedo)
ON_UPDATE_COMMAND_UI(ID_EDIT_CUT, &CWaveView::OnUpdateNeedsSelection)
ON_UPDATE_COMMAND_UI(ID_EDIT_COPY, &CWaveView::OnUpdateNeedsSelection)
ON_UPDATE_COMMAND_UI(ID_DELETE, &CWaveView::OnUpdateNeedsSelection)
ON_UPDATE_COMMAND_UI(ID_EDIT_PASTE, &CWaveView::OnUpdatePaste)
ON_UPDATE_COMMAND_UI(ID_OVERWRITE_PASTE, &CWaveView::OnUpdateOverwritePaste)
ON_UPDATE_COMMAND_UI(ID_MIX_PASTE, &CWaveView::OnUpdatePaste)
ON_UPDATE_COMMAND_UI(ID_CROP, &CWaveView::OnUpdateCrop)
ON_UPDATE_COMMAND_UI(ID_MUTE, &CWaveView::OnUpdateMute)
ON_UPDATE_COMMAND_UI(ID_INSERT_SILENCE, &CWaveView::OnUpdateEditAlways)
ON_UPDATE_COMMAND_UI(ID_RECORD, &CWaveView::OnUpdateEditAlways)
ON_UPDATE_COMMAND_UI(ID_INSERT_AUDIO_FILE, &CWaveView::OnUpdateEditAlways)
ON_UPDATE_COMMAND_UI(ID_EDIT_UNDO, &CWaveView::OnUpdateUndo)
ON_UPDATE_COMMAND_UI(ID_EDIT_REDO, &CWaveView::OnUpdateRedo)
// Edits that run as tasks.
ON_COMMAND(ID_REVERSE, &CWaveView::OnReverse)
ON_COMMAND(ID_REMOVE_DC_OFFSET, &CWaveView::OnRemoveDCOffset)
ON_COMMAND(ID_NORMALIZE, &CWaveView::OnNormalize)
ON_UPDATE_COMMAND_UI(ID_REVERSE, &CWaveView::OnUpdateEffectRule)
ON_UPDATE_COMMAND_UI(ID_REMOVE_DC_OFFSET, &CWaveView::OnUpdateEffectRule)
ON_UPDATE_COMMAND_UI(ID_NORMALIZE, &CWaveView::OnUpdateEffectRule)
ON_COMMAND(ID_INTERPOLATE, &CWaveView::OnInterpolate)
// Analysis.
ON_COMMAND(ID_STATISTICS, &CWaveView::OnStatistics)
ON_UPDATE_COMMAND_UI(ID_STATISTICS, &CWaveView::OnUpdateNeedsSelection)
ON_COMMAND(ID_NOISE_ANALYSIS, &CWaveView::OnNoiseAnalysis)
ON_UPDATE_COMMAND_UI(ID_NOISE_ANALYSIS, &CWaveView::OnUpdateNeedsSelection)
ON_COMMAND(ID_AUTO_NOISE_REDUCTION, &CWaveView::OnAutomaticNoiseReduction)
ON_UPDATE_COMMAND_UI(ID_AUTO_NOISE_REDUCTION, &CWaveView::OnUpdateEffectRule)
ON_UPDATE_COMMAND_UI(ID_INTERPOLATE, &CWaveView::OnUpdateInterpolate)
// Playback.
ON_COMMAND(ID_PLAY_FROM_CURSOR, &CWaveView::OnPlayFromCursor)
ON_COMMAND(ID_PLAY_ALL, &CWaveView::OnPlayAll)
ON_COMMAND(ID_PLAY_LOOPED, &CWaveView::OnPlayLooped)
ON_COMMAND(ID_STOP, &CWaveView::OnStop)
ON_COMMAND(ID_PAUSE, &CWaveView::OnPause)
ON_COMMAND(ID_REWIND, &CWaveView::OnRewind)
ON_COMMAND(ID_FAST_FORWARD, &CWaveView::OnFastForward)
ON_UPDATE_COMMAND_UI(ID_PLAY_FROM_CURSOR, &CWaveView::OnUpdateDeviceFree)
ON_UPDATE_COMMAND_UI(ID_PLAY_ALL, &CWaveView::OnUpdateDeviceFree)
ON_UPDATE_COMMAND_UI(ID_PLAY_LOOPED, &CWaveView::OnUpdatePlayLooped)
ON_UPDATE_COMMAND_UI(ID_STOP, &CWaveView::OnUpdateStop)
ON_UPDATE_COMMAND_UI(ID_PAUSE, &CWaveView::OnUpdateStop)
ON_UPDATE_COMMAND_UI(ID_REWIND, &CWaveView::OnUpdateRewind)
ON_UPDATE_COMMAND_UI(ID_FAST_FORWARD, &CWaveView::OnUpdateFastForward)
// Cursor and selection.
ON_COMMAND_RANGE(ID_CURSOR_BEGIN, ID_CURSOR_END, &CWaveView::OnCursorCommand)
ON_COMMAND_RANGE(ID_CURSOR_SEL_END, ID_CURSOR_SEL_END, &CWaveView::OnCursorCommand)
ON_COMMAND_RANGE(ID_CURSOR_SEL_BEGIN, ID_CURSOR_SEL_BEGIN, &CWaveView::OnCursorCommand)
ON_UPDATE_COMMAND_UI_RANGE(ID_CURSOR_BEGIN, ID_CURSOR_END, &CWaveView::OnUpdateCursorCommand)
ON_UPDATE_COMMAND_UI(ID_CURSOR_SEL_END, &CWaveView::OnUpdateCursorCommand)
ON_UPDATE_COMMAND_UI(ID_CURSOR_SEL_BEGIN, &CWaveView::OnUpdateCursorCommand)
ON_COMMAND(ID_NEXT_LABEL, &CWaveView::OnNextLabel)
ON_COMMAND(ID_PREVIOUS_LABEL, &CWaveView::OnPreviousLabel)
ON_COMMAND(ID_SELECT_TO_NEXT, &CWaveView::OnSelectToNext)
ON_COMMAND(ID_SELECT_TO_PREVIOUS, &CWaveView::OnSelectToPrevious)
ON_COMMAND(ID_SET_SEL_BEGIN, &CWaveView::OnSetSelBegin)
ON_COMMAND(ID_SET_SEL_END, &CWaveView::OnSetSelEnd)
ON_COMMAND(ID_SELECT_ALL, &CWaveView::OnSelectAll)
ON_COMMAND(ID_SELECT_PREVIOUS, &CWaveView::OnSelectPrevious)
ON_COMMAND(ID_SELECT_VIEW, &CWaveView::OnSelectView)
ON_COMMAND(ID_EXPAND_ZERO, &CWaveView::OnExpandZero)
ON_COMMAND(ID_DEFINE_SELECTION, &CWaveView::OnDefineSelection)
ON_UPDATE_COMMAND_UI(ID_SELECT_PREVIOUS, &CWaveView::OnUpdateSelectPrevious)
ON_UPDATE_COMMAND_UI(ID_SELECT_VIEW, &CWaveView::OnUpdateSelectView)
ON_UPDATE_COMMAND_UI(ID_EXPAND_ZERO, &CWaveView::OnUpdateExpandZero)
ON_COMMAND_RANGE(ID_CHANNEL_FIRST, ID_CHANNEL_LAST, &CWaveView::OnChannel)
ON_UPDATE_COMMAND_UI_RANGE(ID_CHANNEL_FIRST, ID_CHANNEL_LAST, &CWaveView::OnUpdateChannel)
ON_COMMAND(ID_SELECT_ALL_CHANNELS_VIEW, &CWaveView::OnSelectAllChannels)
ON_UPDATE_COMMAND_UI(ID_SELECT_ALL_CHANNELS_VIEW, &CWaveView::OnUpdateSelectAllChannels)
ON_COMMAND_RANGE(ID_MODE_ZOOM, ID_MODE_ZOOM, &CWaveView::OnMouseMode)
ON_COMMAND_RANGE(ID_MODE_SELECT, ID_MODE_SELECT, &CWaveView::OnMouseMode)
ON_COMMAND_RANGE(ID_MODE_SCRUB, ID_MODE_SCRUB, &CWaveView::OnMouseMode)
ON_UPDATE_COMMAND_UI(ID_MODE_ZOOM, &CWaveView::OnUpdateMouseMode)
ON_UPDATE_COMMAND_UI(ID_MODE_SELECT, &CWaveView::OnUpdateMouseMode)
ON_UPDATE_COMMAND_UI(ID_MODE_SCRUB, &CWaveView::OnUpdateMouseMode)
ON_COMMAND(ID_VIEW_OR_SELECT_ALL, &CWaveView::OnViewOrSelectAll)
ON_UPDATE_COMMAND_UI(ID_VIEW_OR_SELECT_ALL, &CWaveView::OnUpdateViewOrSelectAll)
ON_COMMAND(ID_GOTO_PREVIOUS, &CWaveView::OnGotoPrevious)
ON_UPDATE_COMMAND_UI(ID_GOTO_PREVIOUS, &CWaveView::OnUpdateGotoPrevious)
// Zoom.
ON_COMMAND(ID_VIEW_ALL, &CWaveView::OnViewAll)
ON_COMMAND(ID_VIEW_SELECTION, &CWaveView::OnViewSelection)
ON_COMMAND(ID_VIEW_PREVIOUS, &CWaveView::OnViewPrevious)
ON_COMMAND(ID_ZOOM_IN, &CWaveView::OnZoomIn)
ON_COMMAND(ID_ZOOM_OUT, &CWaveView::OnZoomOut)
ON_UPDATE_COMMAND_UI(ID_VIEW_ALL, &CWaveView::OnUpdateViewAll)
ON_UPDATE_COMMAND_UI(ID_VIEW_SELECTION, &CWaveView::OnUpdateViewSelection)
ON_UPDATE_COMMAND_UI(ID_VIEW_PREVIOUS, &CWaveView::OnUpdateViewPrevious)
ON_UPDATE_COMMAND_UI(ID_ZOOM_IN, &CWaveView::OnUpdateZoomIn)
ON_CONTROL(CBN_SELCHANGE, ID_ZOOM_COMBO, &CWaveView::OnZoomCombo)
ON_CONTROL(CBN_EDITCHANGE, ID_ZOOM_COMBO, &CWaveView::OnZoomCombo)
ON_UPDATE_COMMAND_UI(ID_ZOOM_OUT, &CWaveView::OnUpdateZoomOut)
// Markers.
ON_COMMAND(ID_ADD_LABEL, &CWaveView::OnAddLabel)
ON_COMMAND(ID_ADD_NAMED_LABEL, &CWaveView::OnAddNamedLabel)
ON_COMMAND(ID_ADD_REGION, &CWaveView::OnAddRegion)
ON_COMMAND(ID_ADD_NAMED_REGION, &CWaveView::OnAddNamedRegion)
ON_UPDATE_COMMAND_UI(ID_ADD_LABEL, &CWaveView::OnUpdateMarkerEdit)
ON_UPDATE_COMMAND_UI(ID_ADD_NAMED_LABEL, &CWaveView::OnUpdateMarkerEdit)
ON_UPDATE_COMMAND_UI(ID_ADD_REGION, &CWaveView::OnUpdateAddRegion)
ON_UPDATE_COMMAND_UI(ID_ADD_NAMED_REGION, &CWaveView::OnUpdateAddRegion)
ON_COMMAND(ID_ADD_LOOP, &CWaveView::OnAddSamplerLoop)
ON_UPDATE_COMMAND_UI(ID_ADD_LOOP, &CWaveView::OnUpdateMarkerEdit)
ON_UPDATE_COMMAND_UI(ID_CD_FROM_REGIONS, &CWaveView::OnUpdateDisabled)
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CWaveView, CView)
ON_EVENT(CWaveView, IDC_WAVEFORM_HOST, 2, &CWaveView::OnSelectionLeft, VTS_I4 VTS_I4 VTS_I4 VTS_I4)
ON_EVENT(CWaveView, IDC_WAVEFORM_HOST, 3, &CWaveView::OnViewChanged, VTS_I4 VTS_I4 VTS_I4 VTS_I4)
ON_EVENT(CWaveView, IDC_WAVEFORM_HOST, 4, &CWaveView::OnViewLeft, VTS_I4 VTS_I4 VTS_I4 VTS_I4)
ON_EVENT(CWaveView, IDC_WAVEFORM_HOST, 5, &CWaveView::OnContextMenu, VTS_NONE)
ON_EVENT(CWaveView, IDC_WAVEFORM_HOST, 6, &CWaveView::OnControlDrop, VTS_I4 VTS_UNKNOWN VTS_I4 VTS_I4 VTS_I4 VTS_I2)
ON_EVENT(CWaveView, IDC_WAVEFORM_HOST, 7, &CWaveView::OnContentChanged, VTS_NONE)
END_EVENTSINK_MAP()

CWaveView::~CWaveView()
{
    // The host windows are declared after these pointers and members are destroyed in reverse
    // order, so without these calls the hosts would go first while the view still held references
    // to their controls.
    m_pScale.Release();
    m_pWave.Release();
    m_pRuler.Release();
}

// Gives null when there is no document or it is of another class, which is why callers test the
// result.
CAudioDoc* CWaveView::GetDocument() const { return dynamic_cast<CAudioDoc*>(m_pDocument); }

int CWaveView::OnCreate(LPCREATESTRUCT cs)
{
    if (CView::OnCreate(cs) == -1)
        return -1;
    views::EnsureViewResources();
    // The class ids are set first because the Create calls below name no control themselves.
    m_wndWave.SetClassId(CLSID_Waveform);
    m_wndRuler.SetClassId(CLSID_Ruler);
    m_wndScale.SetClassId(CLSID_Scale);
    // The children start with no size; OnSize gives them their real places.
    CRect none(0, 0, 0, 0);
    // The waveform comes first, since the ruler is linked to it and takes its first range from it.
    // If creation fails, m_pWave stays empty and the view goes on without it.
    if (m_wndWave.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, none, this, IDC_WAVEFORM_HOST))
        m_pWave = Query<IWaveformControl>(m_wndWave.GetControlUnknown(), IID_IWaveformControl);
    if (m_wndRuler.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, none, this, 0)) {
        m_pRuler = Query<IRulerControl>(m_wndRuler.GetControlUnknown(), IID_IRulerControl);
        if (m_pRuler) {
            CSection v = GetViewRange();
            m_pRuler->SetRangeBegin(v.m_nBegin);
            m_pRuler->SetRangeEnd(v.m_nEnd);
            m_pRuler->SetBackColor(kBack);
            m_pRuler->SetForeColor(kFore);
            m_pRuler->SetLeftMargin(0);
            // The ruler gets the waveform's link interface, so the two controls can work together
            // directly. Without a waveform the query gives an empty pointer and the link is
            // skipped.
            if (CComPtr<IWaveformLink> link = Query<IWaveformLink>(m_pWave, IID_IWaveformLink)) {
                m_pRuler->SetWaveform(link);
                link.Release();
            }
        }
    }
    if (m_wndScale.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, none, this, 0)) {
        m_pScale = Query<IScaleControl>(m_wndScale.GetControlUnknown(), IID_IScaleControl);
        if (m_pScale) {
            // The scale window starts at the top of the view while the waveform starts at 35, so
            // the top margin has to skip the ruler's band. The bottom margin of 7 is the one
            // OnViewChanged uses when no scroll bar shows.
            m_pScale->SetTopMargin(37);
            m_pScale->SetChannelGap(2);
            m_pScale->SetBottomMargin(7);
            // These limits match what UpdateRulerAndScale computes at a vertical zoom of 100:
            // 10000 / 100 = 100 either way.
            m_pScale->SetMinimum(-100);
            m_pScale->SetMaximum(100);
            m_pScale->SetFontSize(8);
            m_pScale->SetBackColor(kBack);
            m_pScale->SetForeColor(kFore);
            m_pScale->SetLabelOffset(0);
            m_pScale->SetDecibelAxis(theApp.GetProfileInt(u"General", u"DBVerticalAxis", 1) ? VARIANT_TRUE
                                                                                            : VARIANT_FALSE);
        }
    }
    // The sunken edge is removed from both the frame and the view. SWP_FRAMECHANGED makes Windows
    // recalculate the frame, without which the style change would not show.
    if (CFrameWnd* f = GetParentFrame())
        f->ModifyStyleEx(WS_EX_CLIENTEDGE, 0, SWP_FRAMECHANGED);
    ModifyStyleEx(WS_EX_CLIENTEDGE, 0, SWP_FRAMECHANGED);
    ApplyWaveformSettings();
    // Sinks are connected last, once the controls exist and have their settings.
    afx::ConnectEventSinks(this, GetEventSinkMap());
    return 0;
}

// Reads the stored preferences afresh on each call, so it serves both creation and hint 4, which
// OnUpdate handles after settings change.
void CWaveView::ApplyWaveformSettings()
{
    if (!m_pWave)
        return;
    m_pWave->SetChannelSelection(theApp.GetProfileInt(u"General", u"AllowChannelSelection", 1) ? VARIANT_TRUE
                                                                                               : VARIANT_FALSE);
    m_pWave->SetDragAndDrop(theApp.GetProfileInt(u"General", u"EnableDragAndDrop", 1) ? VARIANT_TRUE : VARIANT_FALSE);
    int grid = theApp.GetProfileInt(u"General", u"GridLineCount", 4);
    // A line count of 0 turns the grid off. With nothing stored the grid is off, although the
    // count itself defaults to 4.
    m_pWave->SetGridLines(theApp.GetProfileInt(u"General", u"ShowSelectionGrid", 0) ? grid : 0);
    m_pWave->SetPlayFromCursor(theApp.GetProfileInt(u"General", u"PlayFromCursor", 0) ? VARIANT_TRUE : VARIANT_FALSE);
    m_pWave->SetScrollMode(theApp.GetProfileInt(u"General", u"PlaybackScrollMode", 2));
}

void CWaveView::OnSize(UINT type, int cx, int cy)
{
    // WM_SIZE can arrive before the children exist, so each one is tested for a window handle
    // before it is moved.
    CView::OnSize(type, cx, cy);
    // In an 800 by 600 client area the waveform gets 745 by 561 at (55, 35). It ends at y 596, and
    // OnEraseBkgnd paints the 4 pixels left below it. The max calls keep a tiny window from
    // producing negative sizes.
    if (m_wndWave.m_hWnd)
        m_wndWave.SetWindowPos(nullptr, 55, 35, std::max(cx - 55, 0), std::max(cy - 39, 0),
                               SWP_NOZORDER | SWP_NOREDRAW);
    if (m_wndRuler.m_hWnd)
        m_wndRuler.SetWindowPos(nullptr, 56, 0, std::max(cx - 56, 0), 35, SWP_NOZORDER);
    // Starting at x 20 leaves a free column at the left edge for the channel icons.
    if (m_wndScale.m_hWnd)
        m_wndScale.SetWindowPos(nullptr, 20, 0, 37, std::max(cy, 0), SWP_NOZORDER);
}

BOOL CWaveView::OnEraseBkgnd(CDC* dc)
{
    CRect rc;
    GetClientRect(&rc);
    CBrush brush(kBack);
    // Only the bottom strip and the icon column are filled here; they must match the gaps that
    // OnSize leaves between the children.
    dc->FillRect(CRect(55, rc.bottom - 4, rc.right, rc.bottom), &brush);
    dc->FillRect(CRect(0, 0, 20, rc.bottom), &brush);
    CAudioDoc* doc = GetDocument();
    int n = doc ? doc->GetChannelCount() : 0;
    // Eight is the size of both the icon table and m_channelIcons, so further channels get no icon
    // and cannot be clicked.
    n = std::clamp(n, 0, 8);
    CSection v = GetViewRange();
    // The waveform shows a horizontal scroll bar only when part of the audio is out of view; its
    // height has to come off before the rest is shared among the channels.
    int scrollBar = v.GetLength() == GetLength() ? 0 : ::GetSystemMetrics(SM_CYHSCROLL);
    // 39 is the 35 pixels above the waveform plus the 4 below it. With a client height of 600, two
    // channels and no scroll bar, each channel gets (600 - 39) / 2 = 280 pixels. The max avoids
    // dividing by zero when there are no channels.
    int height = (rc.Height() - scrollBar - 39) / std::max(n, 1);
    static const UINT icons[8] = {IDB_CHANNEL_FRONT_LEFT, IDB_CHANNEL_FRONT_RIGHT, IDB_CHANNEL_CENTER,
                                  IDB_CHANNEL_LFE,        IDB_CHANNEL_BACK_LEFT,   IDB_CHANNEL_BACK_RIGHT,
                                  IDB_CHANNEL_AUX_LEFT,   IDB_CHANNEL_AUX_RIGHT};
    if (n > 0)
        views::EnsureChannelIcons();
    // All eight rectangles are emptied first, so a channel that has gone, or an icon that fails to
    // load, leaves no old area behind that still reacts to the mouse.
    for (int i = 0; i < 8; ++i)
        m_channelIcons[i] = RECT{};
    for (int i = 0; i < n; ++i) {
        AlphaBitmap ab;
        InitAlphaBitmap(ab);
        // A single channel takes the centre icon instead of front left.
        if (!LoadAlphaBitmap(AfxGetResourceHandle(), ab, i == 0 && n == 1 ? IDB_CHANNEL_CENTER : icons[i]))
            continue;
        // Centres the icon in its channel's band. With bands of 280 and an icon 24 high, the
        // second channel gives 128 + 280 + 35 = 443.
        int y = (height - GetAlphaBitmapHeight(ab)) / 2 + i * height + 35;
        DrawAlphaBitmapAt(dc->m_hDC, ab, 6, y);
        m_channelIcons[i] = RECT{6, y, 6 + GetAlphaBitmapWidth(ab), y + GetAlphaBitmapHeight(ab)};
        DeleteAlphaBitmap(ab);
    }
    // TRUE tells Windows the background is done, so it does no erasing of its own.
    return TRUE;
}

BOOL CWaveView::OnSetCursor(CWnd* wnd, UINT hitTest, UINT message)
{
    CAudioDoc* doc = GetDocument();
    int n = doc ? std::clamp<int>(doc->GetChannelCount(), 0, 8) : 0;
    POINT p{};
    ::GetCursorPos(&p);
    // The icon rectangles are in client coordinates while GetCursorPos reports screen coordinates.
    ScreenToClient(&p);
    for (int i = 0; i < n; ++i)
        if (::PtInRect(&m_channelIcons[i], p)) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
            // Returning here keeps the default handling from replacing the hand with the normal
            // cursor.
            return TRUE;
        }
    return CView::OnSetCursor(wnd, hitTest, message);
}

void CWaveView::OnLButtonDown(UINT flags, CPoint point)
{
    CView::OnLButtonDown(flags, point);
    CAudioDoc* doc = GetDocument();
    int n = doc ? std::clamp<int>(doc->GetChannelCount(), 0, 8) : 0;
    for (int i = 0; i < n; ++i) {
        if (!::PtInRect(&m_channelIcons[i], point))
            continue;
        LONG mask = 0;
        m_pWave->GetChannelMask(&mask);
        // Bits above the channel count are dropped, so the comparison below sees only real
        // channels.
        DWORD d = static_cast<DWORD>(mask) & ((1u << n) - 1);
        // A click toggles its channel unless it is the only one selected, so at least one stays
        // on. In stereo with mask 3, clicking the first icon gives 2; clicking the second then
        // changes nothing.
        if (d != (1u << i))
            m_pWave->SetChannelMask(static_cast<LONG>(GetMaskedChannelMask() ^ (1u << i)));
    }
}

BOOL CWaveView::PreTranslateMessage(MSG* msg)
{
    if (msg->message == WM_LBUTTONDOWN) {
        // Messages for child windows pass through here too, so a click on any of the controls also
        // gives this view the focus. Both the window rectangle and msg->pt are in screen
        // coordinates.
        CRect rc;
        GetWindowRect(&rc);
        if (rc.PtInRect(msg->pt))
            SetFocus();
    }
    // Escape goes to the waveform before normal translation, and its result decides whether the
    // key counts as consumed.
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE && m_wndWave.m_hWnd)
        return static_cast<BOOL>(::SendMessageW(m_wndWave.m_hWnd, msg->message, msg->wParam, msg->lParam));
    return CView::PreTranslateMessage(msg);
}

BOOL CWaveView::OnWndMsg(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result)
{
    // The view's own handlers run first, then keys and wheel turns are passed to the waveform as
    // well. The waveform's result replaces the view's, but the returned flag is still the base
    // class's answer.
    BOOL handled = CView::OnWndMsg(msg, wp, lp, result);
    if (m_wndWave.m_hWnd && (msg == WM_KEYDOWN || msg == WM_MOUSEWHEEL)) {
        LRESULT r = ::SendMessageW(m_wndWave.m_hWnd, msg, wp, lp);
        if (result)
            *result = r;
    }
    return handled;
}

void CWaveView::OnActivateView(BOOL activate, CView* activated, CView* deactivated)
{
    CView::OnActivateView(activate, activated, deactivated);
    if (m_pWave)
        if (CZoomBar* bar = views::MainZoomBar()) {
            // The shared zoom bar has to show the zoom of the view being switched to or from; 100
            // stands if the control does not fill in a value.
            LONG z = 100;
            m_pWave->GetVerticalZoom(&z);
            bar->SetZoom(z);
        }
    if (activate) {
        // Sending the message tells the waveform to act as focused; it does not move the real
        // keyboard focus, which stays where Windows has it.
        if (m_wndWave.m_hWnd)
            ::SendMessageW(m_wndWave.m_hWnd, WM_SETFOCUS, 0, 0);
        theApp.SetActiveView(activated);
    } else {
        if (m_wndWave.m_hWnd)
            ::SendMessageW(m_wndWave.m_hWnd, WM_KILLFOCUS, 0, 0);
        // Cleared only while this view is still the registered one, so a view that has already
        // registered itself is not wiped out.
        if (deactivated && deactivated == theApp.m_pActiveView)
            theApp.SetActiveView(nullptr);
    }
}

namespace views {
void AddAnalysisScriptQueries();

void AddScriptQueries()
{
    AddAnalysisScriptQueries();
    // The lambda looks up the active view each time the query runs rather than capturing one, so
    // it cannot hold on to a closed view.
    afx::script::AddQuery(u"vertical-zoom", [](const std::vector<std::u16string>&) {
        auto* view = dynamic_cast<CWaveView*>(theApp.m_pActiveView);
        LONG z = 0;
        if (!view || !view->m_pWave)
            return std::u16string(u"no wave window");
        view->m_pWave->GetVerticalZoom(&z);
        return win::Utf8ToUtf16(std::to_string(z));
    });
}
} // namespace views

void CWaveView::OnInitialUpdate()
{
    // The content arrived before the view existed (hint 2 went out during the open).
    OnUpdate(nullptr, 2, nullptr);
}

// Hints are the document's signals to its views: 1 refreshes links, 2 delivers the audio, 3
// reports a started task, 4 changed settings and 5 a section to select. Each of them ends with a
// ruler and scale update and a repaint.
void CWaveView::OnUpdate(CView* sender, LPARAM hint, CObject* hintObject)
{
    CAudioDoc* doc = GetDocument();
    switch (hint) {
    case 1: theApp.RefreshViewLinks(); break;
    case 2:
        // Needs both the audio and the control; if either is absent, nothing is attached and the
        // hint only refreshes the display.
        if (doc && m_pWave && doc->m_pEditedAudio) {
            m_pWave->SetAudio(doc->m_pEditedAudio);
            if (m_pRuler)
                if (CComPtr<IAnchorSupport> a = Query<IAnchorSupport>(doc->m_pEditedAudio, IID_IAnchorSupport)) {
                    m_pRuler->SetAnchors(a);
                    a.Release();
                }
        }
        break;
    case 3:
        // Tasks are polled every 100 ms. SetTimer with an id already in use restarts that timer,
        // so a repeated hint does not create a second one.
        SetTimer(kTaskTimer, 100);
        if (auto* frame = dynamic_cast<CChildFrame*>(GetParentFrame()))
            frame->ShowTaskProgress();
        break;
    case 4:
        ApplyWaveformSettings();
        if (m_pScale)
            m_pScale->SetDecibelAxis(theApp.GetProfileInt(u"General", u"DBVerticalAxis", 1) ? VARIANT_TRUE
                                                                                            : VARIANT_FALSE);
        break;
    case 5:
        // The hint object must carry a section; otherwise the selection is left alone.
        if (const CSection* s = document::SectionOfHint(hintObject))
            SetSelection(s->m_nBegin, s->m_nEnd);
        break;
    default: CView::OnUpdate(sender, hint, hintObject); break;
    }
    UpdateRulerAndScale();
    Invalidate();
}

void CWaveView::UpdateRulerAndScale()
{
    CAudioDoc* doc = GetDocument();
    if (!doc)
        return;
    LONG z = 100;
    if (m_pWave)
        m_pWave->GetVerticalZoom(&z);
    // Zoom is a divisor below, so it is held at 1 or more.
    z = std::max<LONG>(z, 1);
    if (m_pScale) {
        m_pScale->SetChannelCount(doc->GetChannelCount());
        // The visible level range shrinks as the zoom grows: at 200 the scale runs from -50 to 50.
        m_pScale->SetMinimum(-10000 / z);
        m_pScale->SetMaximum(10000 / z);
    }
    if (m_pRuler) {
        CSection v = GetViewRange();
        m_pRuler->SetRangeBegin(v.m_nBegin);
        m_pRuler->SetRangeEnd(v.m_nEnd);
        m_pRuler->SetTimeFormat(theApp.GetProfileInt(u"TimeString", u"Mode", 0));
        m_pRuler->SetBeatsPerBar(doc->m_nMeterBeats);
        // The rate is raised to at least 1, so the ruler never gets a zero or negative one.
        m_pRuler->SetSampleRate(std::max<LONG>(doc->GetSampleRate(), 1));
        m_pRuler->SetSamplesPerBeat(doc->GetSamplesPerBeat());
    }
}

void CWaveView::OnTimer(UINT_PTR id)
{
    CAudioDoc* doc = GetDocument();
    if (id == kTaskTimer) {
        // The task may have been cleared since the last tick, in which case there is nothing to
        // complete and polling stops.
        if (!doc || !doc->m_pRunningTask) {
            KillTimer(kTaskTimer);
        } else if (!doc->m_pRunningTask->IsRunning()) {
            // The timer is stopped before completion runs. A later tick cannot then complete the
            // task twice, and a timer set again by a follow-up task during completion is not
            // killed by mistake.
            KillTimer(kTaskTimer);
            if (auto* frame = dynamic_cast<CChildFrame*>(GetParentFrame()))
                frame->ShowStandardPanes();
            doc->OnTaskComplete();
        }
        return;
    }
    if (id == kWindTimer) {
        if (m_nWindMode == 0 || !m_pWave) {
            KillTimer(kWindTimer);
            return;
        }
        LONGLONG c = GetCursor();
        // Playback moves the cursor itself, so winding gives way to it.
        if (IsPlaying()) {
            EndWind();
            return;
        }
        // Each tick moves a tenth of a second's worth of samples: 4410 at a rate of 44100. Mode 2
        // winds forward and any other nonzero mode winds back.
        LONGLONG step = (doc ? doc->GetSampleRate() : 0) / 10;
        if (m_nWindMode != 2)
            step = -step;
        LONGLONG p = c + step, length = GetLength();
        // The cursor stops at the ends of the audio, between 0 and the length.
        if (p > length)
            p = length;
        else if (p < 0)
            p = 0;
        SetCursor(p);
    }
}

// ===== queries =====

CSection CWaveView::GetSelection() const
{
    // Without a control the section keeps its default values, so callers get a result in either
    // case.
    CSection s;
    if (m_pWave) {
        m_pWave->GetSelectionBegin(&s.m_nBegin);
        m_pWave->GetSelectionEnd(&s.m_nEnd);
    }
    return s;
}

CSection CWaveView::GetViewRange() const
{
    CSection s;
    if (m_pWave) {
        m_pWave->GetViewBegin(&s.m_nBegin);
        m_pWave->GetViewEnd(&s.m_nEnd);
    }
    return s;
}

LONGLONG CWaveView::GetLength() const
{
    LONGLONG n = 0;
    if (m_pWave)
        m_pWave->GetLength(&n);
    return n;
}

LONGLONG CWaveView::GetCursor() const
{
    LONGLONG c = 0;
    if (m_pWave)
        m_pWave->GetCursor(&c);
    return c;
}

void CWaveView::SetupTimeString(CTimeString& ts)
{
    CAudioDoc* doc = GetDocument();
    if (!doc)
        return;
    // Uses the same mode, meter and minimum rate as UpdateRulerAndScale, so the ruler and the
    // status panes write a position the same way.
    ts.SetSettings(theApp.GetProfileInt(u"TimeString", u"Mode", 0), std::max<LONG>(doc->GetSampleRate(), 1),
                   doc->m_nMeterBeats, doc->GetSamplesPerBeat());
}

void CWaveView::GetSelection(LONGLONG& begin, LONGLONG& end)
{
    CSection s = static_cast<const CWaveView*>(this)->GetSelection();
    begin = s.m_nBegin;
    end = s.m_nEnd;
}

void CWaveView::GetViewRange(LONGLONG& begin, LONGLONG& end)
{
    CSection s = static_cast<const CWaveView*>(this)->GetViewRange();
    begin = s.m_nBegin;
    end = s.m_nEnd;
}

BOOL CWaveView::GetTask(CString& name, double& progress)
{
    CAudioDoc* doc = GetDocument();
    // On FALSE neither output is touched. A task that has finished still counts until the document
    // clears its pointer.
    if (!doc || !doc->m_pRunningTask)
        return FALSE;
    name = doc->m_pRunningTask->GetName();
    progress = doc->m_pRunningTask->GetProgress();
    return TRUE;
}

void CWaveView::SetCursor(LONGLONG position)
{
    if (m_pWave)
        m_pWave->SetCursor(position);
}

void CWaveView::SetSelection(LONGLONG begin, LONGLONG end)
{
    if (!m_pWave)
        return;
    // The end first when it grows past the old end, so the begin is never set past it.
    m_pWave->SetSelectionEnd(std::max(begin, end));
    // Going from 100-200 to 300-400 sets the end to 400 and then the begin to 300. The last call
    // matters when begin is larger than end, because the first one set the larger value and not
    // the end that was asked for.
    m_pWave->SetSelectionBegin(begin);
    m_pWave->SetSelectionEnd(end);
}

BOOL CWaveView::IsPlaying() const
{
    VARIANT_BOOL p = VARIANT_FALSE;
    if (m_pWave)
        m_pWave->IsPlaying(&p);
    // VARIANT_TRUE is -1, so it is turned into a plain TRUE for callers that compare.
    return p ? TRUE : FALSE;
}

int CWaveView::GetMouseMode() const
{
    VARIANT_BOOL zoom = VARIANT_FALSE, scrub = VARIANT_FALSE;
    if (m_pWave) {
        m_pWave->GetZoomMode(&zoom);
        m_pWave->GetScrubMode(&scrub);
    }
    // Zoom mode wins if the control reports both; 1 means neither is on.
    return zoom ? 2 : scrub ? 3 : 1;
}

DWORD CWaveView::GetMaskedChannelMask() const
{
    LONG mask = 0;
    if (m_pWave)
        m_pWave->GetChannelMask(&mask);
    CAudioDoc* doc = GetDocument();
    // The limit of 31 keeps the shift valid, since shifting a 32-bit 1 by 32 is undefined. Without
    // a document the count is 0 and so is the resulting mask.
    int n = doc ? std::clamp<int>(doc->GetChannelCount(), 0, 31) : 0;
    return static_cast<DWORD>(mask) & ((1u << n) - 1);
}

bool CWaveView::AllChannelsSelected() const
{
    CAudioDoc* doc = GetDocument();
    int n = doc ? std::clamp<int>(doc->GetChannelCount(), 0, 31) : 0;
    // A full mask is one less than the next power of two: two channels give 3 + 1 = 4 = 1 << 2.
    // With no channels both sides are 1, so the answer is true.
    return (1u << n) == GetMaskedChannelMask() + 1;
}

BOOL CWaveView::IsPlaybackDeviceLocked() const
{
    VARIANT_BOOL locked = VARIANT_FALSE;
    // With no playback object the device counts as unlocked.
    if (theApp.m_pPlayback)
        theApp.m_pPlayback->IsLocked(&locked);
    return locked ? TRUE : FALSE;
}

CString CWaveView::GetFormatText() const
{
    CAudioDoc* doc = GetDocument();
    if (!doc)
        return CString();
    // The resource string must take the sample rate first and the bit depth second, both as int.
    // The channel text is then appended to it.
    CString t(win::Format(AfxLoadString(IDS_FORMAT_TEXT).GetString(), static_cast<int>(doc->GetSampleRate()),
                          static_cast<int>(doc->GetBitsPerSample()))
                  .c_str());
    int n = doc->GetChannelCount();
    if (n == 1)
        t += AfxLoadString(IDS_MONO);
    else if (n == 2)
        t += AfxLoadString(IDS_STEREO);
    else
        t += Format1(IDS_N_CHANNELS, n);
    return t;
}

// ===== events =====

void CWaveView::OnSelectionLeft(ULONG bh, ULONG bl, ULONG eh, ULONG el)
{
    // The event carries the selection being left, so the newest entry at the back is the one to
    // return to.
    m_selectionHistory.emplace_back(Join(bh, bl), Join(eh, el));
}

void CWaveView::OnViewChanged(ULONG bh, ULONG bl, ULONG eh, ULONG el)
{
    LONGLONG b = Join(bh, bl), e = Join(eh, el);
    CAudioDoc* doc = GetDocument();
    if (m_pRuler) {
        // Falls back to a rate of 1 when there is no document.
        m_pRuler->SetSampleRate(std::max<LONG>(doc ? doc->GetSampleRate() : 1, 1));
        m_pRuler->SetRangeBegin(b);
        m_pRuler->SetRangeEnd(e);
    }
    // Showing the whole audio means no scroll bar, so the margin is 7; otherwise it grows by the
    // bar, for example 17 + 6 = 23. This test must agree with the one in OnEraseBkgnd, or scale
    // and icons drift apart.
    if (m_pScale)
        m_pScale->SetBottomMargin(b == 0 && e == GetLength() ? 7 : ::GetSystemMetrics(SM_CYHSCROLL) + 6);
    // The icons shift when the scroll bar comes or goes, so the background has to be painted
    // again.
    Invalidate();
}

void CWaveView::OnViewLeft(ULONG bh, ULONG bl, ULONG eh, ULONG el)
{
    m_viewHistory.emplace_back(Join(bh, bl), Join(eh, el));
}

void CWaveView::OnContextMenu()
{
    HMENU menu = ::LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCE(IDR_WAVE_CONTEXT));
    if (!menu)
        return;
    POINT p{};
    ::GetCursorPos(&p);
    CWnd* main = AfxGetMainWnd();
    if (HMENU popup = ::GetSubMenu(menu, 0)) {
        // TPM_RETURNCMD makes the call return the chosen id instead of posting it, and 0 when the
        // menu is dismissed. The id is then sent to the main window, so it takes the same route as
        // a menu bar command.
        UINT cmd = ::TrackPopupMenu(popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, p.x, p.y, 0, m_hWnd, nullptr);
        if (cmd && main)
            main->SendMessage(WM_COMMAND, cmd, 0);
    }
    ::DestroyMenu(menu);
}

void CWaveView::OnControlDrop(ULONG, IUnknown* audio, ULONG, ULONG, ULONG mask, SHORT mode)
{
    CAudioDoc* doc = GetDocument();
    CComPtr<IEditedAudio> dropped = Query<IEditedAudio>(audio, IID_IEditedAudio);
    // Drops are refused while a task is running, before the clipboard is touched, so a refused
    // drop leaves the clipboard as it was.
    if (!dropped || !doc || doc->IsTaskRunning()) {
        dropped.Release();
        return;
    }
    // A drop is carried out as a paste: the dropped audio and its channel mask replace the
    // clipboard contents, and the ordinary paste commands do the rest.
    theApp.m_pClipboard = std::move(dropped);
    theApp.m_dwPasteChannelMask = mask;
    if (CFrameWnd* f = GetParentFrame())
        f->ActivateFrame();
    int n = std::clamp<int>(doc->GetChannelCount(), 0, 31);
    // Mode 3 mixes the audio in and keeps the current channel selection.
    if (mode == 3 && n > 0) {
        OnMixPaste();
        return;
    }
    // Any other drop selects all channels before pasting; for two channels the mask is (1 << 2) -
    // 1 = 3.
    if (m_pWave && n > 0)
        m_pWave->SetChannelMask(static_cast<LONG>((1u << n) - 1));
    OnPaste();
}

// The null sender means no view is left out, so this one receives hint 1 as well.
void CWaveView::OnContentChanged() { GetDocument()->UpdateAllViews(nullptr, 1); }

// Lets other code refer to the view's class for dynamic creation without including its header.
const CRuntimeClass* WaveViewRuntimeClass() { return RUNTIME_CLASS(CWaveView); }
