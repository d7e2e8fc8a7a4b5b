// CWaveView: the editing window of a wave document. It hosts the control library's
// waveform display, the time ruler above it and the level scale at its left, paints the
// channel icons, and turns the wave window's commands into calls on the waveform control,
// the document and its tasks. Everything here runs on the UI thread.
#pragma once

#include <vector>

#include "HarmolithControls.h"
#include "app/ChildFrame.h"
#include "afx/afxframe.h"
#include "afx/axhost.h"
#include "com/atl/base.h"
#include "engine/Section.h"
#include "ui/BaseDialog.h"

class CAudioDoc;

class CWaveView : public CView, public CChildPaneSource {
    DECLARE_DYNCREATE(CWaveView)
public:
    CWaveView() = default;
    ~CWaveView() override;
    CAudioDoc* GetDocument() const;

    BOOL PreTranslateMessage(MSG* msg) override;
    // The effect and plug-in commands (built-in effects, 5000 to 5999) under the effect rule.
    BOOL OnCmdMsg(UINT id, int code, void* extra, void* handlerInfo) override;
    // Runs an effect command as the menu does; false when the command is no effect's.
    bool OnEffectCommand(UINT id);
    // Whether the effect rule enables the command.
    bool IsEffectEnabled(UINT id);
    BOOL OnWndMsg(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) override;
    void OnActivateView(BOOL activate, CView* activated, CView* deactivated) override;
    void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject) override;
    void OnInitialUpdate() override;
    void OnDraw(CDC*) override {}

    CSection GetSelection() const;
    CSection GetViewRange() const;
    LONGLONG GetLength() const;
    LONGLONG GetCursor() const;
    void SetCursor(LONGLONG position);
    BOOL IsPlaying() const;
    int GetMouseMode() const;
    DWORD GetMaskedChannelMask() const;
    BOOL IsPlaybackDeviceLocked() const;
    CString GetFormatText() const;
    void SetSelection(LONGLONG begin, LONGLONG end);

    // What the child frame's status panes show.
    Kind PaneKind() const override { return kWave; }
    void SetupTimeString(CTimeString& ts) override;
    void GetSelection(LONGLONG& begin, LONGLONG& end) override;
    void GetViewRange(LONGLONG& begin, LONGLONG& end) override;
    LONGLONG GetCursor() override { return static_cast<const CWaveView*>(this)->GetCursor(); }
    CString GetPropertiesText() override { return GetFormatText(); }
    BOOL IsEmptyRecording() override { return GetLength() == 0; }
    BOOL GetTask(CString& name, double& progress) override;

    CComPtr<IWaveformControl> m_pWave;
    CComPtr<IRulerControl> m_pRuler;
    CComPtr<IScaleControl> m_pScale;
    std::vector<CSection> m_viewHistory, m_selectionHistory;
    LONG m_nLabelCounter = 1;
    LONG m_nRegionCounter = 1;
    int m_nWindMode = 0;
    RECT m_channelIcons[8] = {};

    // Commands, public so the tests and the script driver reach them like a menu does.
    void OnCopy();
    void OnCut();
    void OnPaste();
    void OnOverwritePaste();
    void OnDelete();
    void OnCrop();
    void OnMute();
    void OnInsertSilence();
    void OnRecord();
    void OnInsertAudioFile();
    void OnUndo();
    void OnRedo();
    void OnAddLabel();
    void OnAddNamedLabel();
    void OnAddRegion();
    void OnAddNamedRegion();
    void OnAddSamplerLoop();
    // The recording's fine tune (a 32-bit fraction of a semitone) in whole cents, and back.
    static LONG CentsFromFineTune(ULONG fineTune);
    static ULONG FineTuneFromCents(LONG cents);
    void OnDefineSelection();
    void OnMixPaste();
    void OnReverse();
    void OnInterpolate();
    void OnRemoveDCOffset();
    void OnNormalize();
    // Analysis of the selection.
    void OnStatistics();
    void OnNoiseAnalysis();
    void OnAutomaticNoiseReduction();
    // A noise analysis of `doc` that made a profile, on the UI thread.
    static void OnNoiseAnalysisComplete(CAudioDoc* doc, const class CNoiseAnalysisTask& task);
    bool CanPasteDirectly() const;
    void StartNoiseAnalysis(bool statistical);
    bool AllChannelsSelected() const;

protected:
    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()
    int OnCreate(LPCREATESTRUCT cs);
    void OnSize(UINT type, int cx, int cy);
    BOOL OnEraseBkgnd(CDC* dc);
    void OnTimer(UINT_PTR id);
    void OnLButtonDown(UINT flags, CPoint point);
    BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
    void ApplyWaveformSettings();
    void UpdateRulerAndScale();
    bool AddMarker(const CLSID& clsid, REFIID iid, const CString& name, LONGLONG position, LONGLONG duration,
                   UINT operation);

    // Events of the waveform control.
    void OnSelectionLeft(ULONG bh, ULONG bl, ULONG eh, ULONG el);
    void OnViewChanged(ULONG bh, ULONG bl, ULONG eh, ULONG el);
    void OnViewLeft(ULONG bh, ULONG bl, ULONG eh, ULONG el);
    void OnContextMenu();
    void OnControlDrop(ULONG r1, IUnknown* audio, ULONG r2, ULONG r3, ULONG mask, SHORT mode);
    void OnContentChanged();

    // Update handlers.
    void OnUpdateNeedsSelection(CCmdUI* cmdUI);
    void OnUpdatePaste(CCmdUI* cmdUI);
    void OnUpdateOverwritePaste(CCmdUI* cmdUI);
    void OnUpdateDisabled(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
    void OnUpdateCrop(CCmdUI* cmdUI);
    void OnUpdateMute(CCmdUI* cmdUI);
    // Commands that start a task on the selection: a selection, no task, no playback.
    void OnUpdateEffectRule(CCmdUI* cmdUI);
    void OnUpdateInterpolate(CCmdUI* cmdUI);
    void OnUpdateEditAlways(CCmdUI* cmdUI);
    void OnUpdateUndo(CCmdUI* cmdUI);
    void OnUpdateRedo(CCmdUI* cmdUI);
    void OnUpdateDeviceFree(CCmdUI* cmdUI);
    void OnUpdatePlayLooped(CCmdUI* cmdUI);
    void OnUpdateStop(CCmdUI* cmdUI);
    void OnUpdateRewind(CCmdUI* cmdUI);
    void OnUpdateFastForward(CCmdUI* cmdUI);
    void OnUpdateCursorCommand(CCmdUI* cmdUI);
    void OnUpdateSelectPrevious(CCmdUI* cmdUI);
    void OnUpdateSelectView(CCmdUI* cmdUI);
    void OnUpdateExpandZero(CCmdUI* cmdUI);
    void OnUpdateChannel(CCmdUI* cmdUI);
    void OnUpdateSelectAllChannels(CCmdUI* cmdUI);
    void OnUpdateMouseMode(CCmdUI* cmdUI);
    void OnUpdateViewOrSelectAll(CCmdUI* cmdUI);
    void OnUpdateGotoPrevious(CCmdUI* cmdUI);
    void OnUpdateViewAll(CCmdUI* cmdUI);
    void OnUpdateViewSelection(CCmdUI* cmdUI);
    void OnUpdateViewPrevious(CCmdUI* cmdUI);
    void OnUpdateZoomIn(CCmdUI* cmdUI);
    void OnUpdateZoomOut(CCmdUI* cmdUI);
    void OnUpdateAddRegion(CCmdUI* cmdUI);
    void OnUpdateMarkerEdit(CCmdUI* cmdUI);

    // Playback, cursor, selection and zoom commands.
    void StartPlayback(LONG fromCursor, LONG looped);
    void OnPlayFromCursor();
    void OnPlayAll();
    void OnPlayLooped();
    void OnStop();
    void OnPause();
    void OnRewind();
    void OnFastForward();
    void OnCursorCommand(UINT id);
    void OnNextLabel();
    void OnPreviousLabel();
    void OnSelectToNext();
    void OnSelectToPrevious();
    void OnSetSelBegin();
    void OnSetSelEnd();
    void OnSelectAll();
    void OnSelectPrevious();
    void OnSelectView();
    void OnExpandZero();
    void OnChannel(UINT id);
    void OnSelectAllChannels();
    void OnMouseMode(UINT id);
    void OnViewOrSelectAll();
    void OnGotoPrevious();
    void OnViewAll();
    void OnViewSelection();
    void OnViewPrevious();
    void OnZoomIn();
    void OnZoomOut();
    // The zoom bar's combo box changed: its magnification becomes the waveform's.
    void OnZoomCombo();
    LONGLONG MarkerDistance(bool forward) const;
    // A merge task of the clipboard into the document over `section`, started by the document.
    void StartMerge(const CSection& section, int mode, bool wholeClipboard, float clipboardGain, float contentGain);
    void EndWind();

    CAXControl m_wndRuler, m_wndScale, m_wndWave;
};
