// The wave window's commands: editing, undo and redo, playback and winding, cursor,
// selection, channels, mouse modes, zoom and markers. An edit is one undoable transaction
// of the document's edited audio; none runs while the document's task does.
#include <cmath>

#include "document/AudioDoc.h"
#include "document/AudioFileDialogs.h"
#include "document/DocResources.h"
#include "app/HarmolithApp.h"
#include "SampleFormatDlg.h"
#include "ViewDialogs.h"
#include "ViewResources.h"
#include "ZoomBar.h"
#include "WaveView.h"
#include "com/atl/base.h"
#include "com/com.h"
#include "com/errorinfo.h"
#include "processing/EditTasks.h"
#include "ui/UndoBar.h"
#include "win/strings.h"

namespace {

// The reference that QueryInterface hands out goes straight into the CComPtr, which releases it on
// scope exit. A null source or a refused interface both come back as an empty pointer, so callers
// need one test only.
template <class T> CComPtr<T> Query(IUnknown* from, REFIID iid)
{
    CComPtr<T> out;
    if (from && SUCCEEDED(from->QueryInterface(iid, reinterpret_cast<void**>(&out))))
        return out;
    return CComPtr<T>();
}

// The three results are zeroed before the clipboard is asked, so a clipboard that is missing or
// cannot be read reports length 0. The paste update handlers rely on that: their test for length >
// 0 then greys the command.
void ClipboardFormat(LONG& rate, SHORT& channels, LONGLONG& length)
{
    rate = 0;
    channels = 0;
    length = 0;
    if (CComPtr<IAudioReader> r = Query<IAudioReader>(theApp.m_pClipboard, IID_IAudioReader)) {
        r->GetFormat(&rate, &channels);
        r->GetSampleCount(&length);
        r.Release();
    }
}

// The common gate for changing the document: it must exist, hold edited audio and have no task
// running. Command handlers test it again although the update handlers already grey the command,
// because the state can change between the two.
bool Editable(CAudioDoc* doc) { return doc && doc->m_pEditedAudio && !doc->IsTaskRunning(); }

} // namespace

// ===== editing =====

bool CWaveView::CanPasteDirectly() const
{
    // A direct paste inserts the clipboard as it is, for all channels at once. It is possible only
    // when all of the document's channels are selected, all of the clipboard's channels were
    // selected at copy time, and rate and channel count agree.
    CAudioDoc* doc = GetDocument();
    if (!doc || !AllChannelsSelected())
        return false;
    LONG rate = 0;
    SHORT channels = 0;
    LONGLONG length = 0;
    ClipboardFormat(rate, channels, length);
    // The clamp to 31 keeps the shifts below within 32 bits.
    int c = std::clamp<int>(channels, 0, 31);
    DWORD full = (1u << c) - 1;
    // True when the copy mask has a bit for each clipboard channel. Stereo gives c = 2 and full =
    // 3: a mask of 3 passes as 4 == 3 + 1, a mask of 1 fails as 4 != 1 + 1.
    if ((1u << c) != (theApp.m_dwPasteChannelMask & full) + 1)
        return false;
    return channels == doc->GetChannelCount() && rate == doc->GetSampleRate();
}

// Only the range is passed to the clipboard; which channels were selected is remembered beside it
// in m_dwPasteChannelMask. Both belong together, since CanPasteDirectly and OnPaste read the mask
// to interpret the clipboard.
void CWaveView::OnCopy()
{
    CAudioDoc* doc = GetDocument();
    if (!doc || !doc->m_pEditedAudio || !theApp.m_pClipboard)
        return;
    CSection s = GetSelection();
    doc->m_pEditedAudio->Copy(theApp.m_pClipboard, s.m_nBegin, s.m_nEnd);
    theApp.m_dwPasteChannelMask = GetMaskedChannelMask();
}

void CWaveView::OnCut()
{
    CAudioDoc* doc = GetDocument();
    if (!Editable(doc))
        return;
    // The copy must come before the deletion, which takes the samples away. It stays outside the
    // transaction because it changes the clipboard and not the document.
    OnCopy();
    CSection s = GetSelection();
    if (!doc->BeginEdit(IDS_OP_CUT))
        return;
    doc->m_pEditedAudio->Delete(s.m_nBegin, s.m_nEnd);
    doc->CommitEdit();
}

// A document without channels first takes its format from the clipboard. After that the paste is
// either a plain insertion at the cursor or, when CanPasteDirectly refuses, a merge task.
void CWaveView::OnPaste()
{
    CAudioDoc* doc = GetDocument();
    if (!Editable(doc) || !theApp.m_pClipboard)
        return;
    if (doc->GetChannelCount() == 0) {
        LONG rate = 0;
        SHORT channels = 0;
        LONGLONG length = 0;
        ClipboardFormat(rate, channels, length);
        SHORT bits = 16;
        theApp.m_pClipboard->GetBitsPerSample(&bits);
        int c = 0;
        // Counts the clipboard channels that were selected at copy time; they decide the new
        // document's channel count. A stereo clipboard copied with mask 1 gives a mono document,
        // and CanPasteDirectly then refuses it, so the merge picks out the one channel.
        for (int i = 0; i < std::clamp<int>(channels, 0, 31); ++i)
            if (theApp.m_dwPasteChannelMask & (1u << i))
                ++c;
        // A mask with no matching bit would otherwise ask for a format with zero channels.
        c = std::max(c, 1);
        doc->m_pEditedAudio->SetFormat(rate, static_cast<SHORT>(c), bits);
        // The audio pool's writer is given the same rate and channel count as the edited audio, so
        // that the two agree from the start.
        if (CComPtr<IAudioWriter> w = Query<IAudioWriter>(doc->m_pAudioPool, IID_IAudioWriter)) {
            w->SetFormat(rate, static_cast<SHORT>(c));
            w.Release();
        }
        // Selects the channels just created, for example mask 3 for c = 2. CanPasteDirectly below
        // requires all channels to be selected.
        if (m_pWave)
            m_pWave->SetChannelMask(static_cast<LONG>((1u << c) - 1));
    }
    if (!CanPasteDirectly()) {
        // Into some channels or from another format: the merge task maps and resamples.
        StartMerge(CSection(GetCursor(), INT64_MAX), 1, false, 1.0f, 1.0f);
        return;
    }
    if (!doc->BeginEdit(IDS_OP_PASTE))
        return;
    doc->m_pEditedAudio->Insert(GetCursor(), theApp.m_pClipboard);
    doc->CommitEdit();
}

// Replaces the selection with the start of the clipboard, never inserting more samples than the
// selection held.
void CWaveView::OnOverwritePaste()
{
    CAudioDoc* doc = GetDocument();
    if (!Editable(doc) || !theApp.m_pClipboard)
        return;
    CSection s = GetSelection();
    if (!CanPasteDirectly()) {
        StartMerge(s, 3, false, 1.0f, 1.0f);
        return;
    }
    LONG rate = 0;
    SHORT channels = 0;
    LONGLONG n = 0;
    ClipboardFormat(rate, channels, n);
    // With 1000 samples on the clipboard and 400 selected, 400 go in and the length stays. With
    // only 200 on the clipboard, 400 are deleted and 200 inserted, so the audio becomes 200
    // shorter.
    n = std::min(n, s.GetLength());
    // Insert takes a whole audio object and no length, so the first n samples are copied to a
    // temporary one. This happens before BeginEdit, and a failure to create the object leaves no
    // edit open.
    CComPtr<IEditedAudio> part;
    if (FAILED(CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_INPROC_SERVER, IID_IEditedAudio,
                                reinterpret_cast<void**>(&part))) ||
        !part)
        return;
    theApp.m_pClipboard->Copy(part, 0, n);
    // Deletion and insertion share one transaction, so a single undo brings the old audio back.
    if (doc->BeginEdit(IDS_OP_OVERWRITE_PASTE)) {
        doc->m_pEditedAudio->Delete(s.m_nBegin, s.m_nEnd);
        doc->m_pEditedAudio->Insert(s.m_nBegin, part);
        doc->CommitEdit();
    }
    part.Release();
}

void CWaveView::OnDelete()
{
    CAudioDoc* doc = GetDocument();
    if (!Editable(doc))
        return;
    // Deleting shortens the time line, which the channels share, so it cannot be done for some of
    // them alone.
    if (!AllChannelsSelected()) {
        ShowAppMessageById(IDS_DELETE_ALL_CHANNELS);
        return;
    }
    CSection s = GetSelection();
    if (!doc->BeginEdit(IDS_OP_DELETE))
        return;
    doc->m_pEditedAudio->Delete(s.m_nBegin, s.m_nEnd);
    doc->CommitEdit();
}

void CWaveView::OnCrop()
{
    CAudioDoc* doc = GetDocument();
    if (!Editable(doc))
        return;
    CSection s = GetSelection();
    // The length is taken before the edit, because the first deletion changes it.
    LONGLONG length = GetLength();
    if (!doc->BeginEdit(IDS_OP_CROP))
        return;
    // The tail goes first so that the selection's begin is still valid for the second call. With
    // 1000 samples and 200 to 500 selected, this leaves 500 and the next line leaves 300. Cutting
    // the head first would have moved the selection's end to 300.
    doc->m_pEditedAudio->Delete(s.m_nEnd, length);
    doc->m_pEditedAudio->Delete(0, s.m_nBegin);
    doc->CommitEdit();
}

// Muting all channels swaps the range for a segment of silence, without a task. Muting some of
// them needs new samples that mix silence with the kept channels, which is left to CMuteTask.
void CWaveView::OnMute()
{
    CAudioDoc* doc = GetDocument();
    if (!Editable(doc))
        return;
    CSection s = GetSelection();
    if (s.GetLength() <= 0)
        return;
    if (!AllChannelsSelected()) {
        // Single channels: the mute task silences them and keeps the others.
        auto* task = new CMuteTask(doc->m_pEditedAudio, doc->m_pAudioPool, doc->GetSampleRate(), doc->GetChannelCount(),
                                   s, GetMaskedChannelMask());
        if (!doc->StartTask(task))
            doc->OnTaskComplete();
        return;
    }
    CComPtr<INullReader> silence;
    if (FAILED(CoCreateInstance(CLSID_CNullReader, nullptr, CLSCTX_INPROC_SERVER, IID_INullReader,
                                reinterpret_cast<void**>(&silence))) ||
        !silence)
        return;
    // The silence has the document's own rate and channel count and exactly the selection's
    // length, so what follows the range keeps its position.
    silence->Create(s.GetLength(), doc->GetSampleRate(), doc->GetChannelCount());
    // The reader holds its own reference to the object, so the INullReader pointer can be released
    // at once.
    CComPtr<IAudioReader> reader = Query<IAudioReader>(silence, IID_IAudioReader);
    silence.Release();
    if (!reader)
        return;
    // The markers are saved before the range is deleted and put back after the commit, so that
    // muting does not cost the user the markers inside the selection.
    doc->CopyAnchorsFrom(doc->m_pEditedAudio);
    if (doc->BeginEdit(IDS_OP_MUTE)) {
        doc->m_pEditedAudio->Delete(s.m_nBegin, s.m_nEnd);
        doc->m_pEditedAudio->InsertSegment(s.m_nBegin, reader, 0, s.GetLength());
        doc->CommitEdit();
        doc->RestoreAnchors(doc->m_pEditedAudio, s, s.GetLength());
    } else {
        // No edit was opened, so RestoreAnchors will not run; the saved markers are released and
        // the list emptied here.
        for (CComPtr<IBaseAnchor>& a : doc->m_anchorSnapshot)
            a.Release();
        doc->m_anchorSnapshot.clear();
    }
    reader.Release();
}

void CWaveView::OnInsertSilence()
{
    CAudioDoc* doc = GetDocument();
    if (!Editable(doc))
        return;
    CInsertSilenceDlg dlg(this);
    if (dlg.DoModal() != IDOK)
        return;
    // This has to come before the length is worked out: FramesFor and the silence reader both use
    // the document's rate and channel count.
    if (doc->GetChannelCount() == 0) {
        // A new recording gets a format first.
        CSampleFormatDlg format(IDD_SAMPLE_FORMAT, this);
        if (format.DoModal() != IDOK)
            return;
        doc->m_pEditedAudio->SetFormat(format.m_nSampleRate, static_cast<SHORT>(format.m_nChannels),
                                       static_cast<SHORT>(format.m_nResolution));
    }
    // Converts the typed length to sample frames at the document's rate. A negative result ends
    // the command before an edit is opened.
    LONGLONG n = CInsertSilenceDlg::FramesFor(doc->GetSampleRate(), dlg.m_fLength);
    if (n < 0)
        return;
    CComPtr<INullReader> silence;
    if (FAILED(CoCreateInstance(CLSID_CNullReader, nullptr, CLSCTX_INPROC_SERVER, IID_INullReader,
                                reinterpret_cast<void**>(&silence))) ||
        !silence)
        return;
    silence->Create(n, doc->GetSampleRate(), doc->GetChannelCount());
    CComPtr<IAudioReader> reader = Query<IAudioReader>(silence, IID_IAudioReader);
    silence.Release();
    // The reader is tested first, so a failed query opens no transaction. Releasing the empty
    // pointer afterwards does nothing.
    if (reader && doc->BeginEdit(IDS_OP_INSERT_SILENCE)) {
        doc->m_pEditedAudio->InsertSegment(GetCursor(), reader, 0, n);
        doc->CommitEdit();
    }
    reader.Release();
}

void CWaveView::OnInsertAudioFile()
{
    CAudioDoc* doc = GetDocument();
    if (!Editable(doc))
        return;
    std::vector<CString> paths;
    if (!PromptForAudioFile(paths, TRUE, AfxLoadString(IDS_INSERT_AUDIO_FILE), TRUE, TRUE))
        return;
    // The cursor is read anew for each file rather than once before the loop.
    for (const CString& p : paths)
        doc->InsertAudioFile(p, GetCursor(), FALSE);
}

// Undo and redo share UndoRedo, the sign giving the direction: a count of 3 in the undo bar
// becomes -3 here and 3 in OnRedo. The count is reset afterwards, even without a document, so that
// the next command does not repeat a choice of several steps.
void CWaveView::OnUndo()
{
    if (CAudioDoc* doc = GetDocument())
        doc->UndoRedo(-CUndoBar::GetActionCount());
    CUndoBar::ResetActionCount();
}

void CWaveView::OnRedo()
{
    if (CAudioDoc* doc = GetDocument())
        doc->UndoRedo(CUndoBar::GetActionCount());
    CUndoBar::ResetActionCount();
}

void CWaveView::OnUpdateNeedsSelection(CCmdUI* cmdUI)
{
    // Copying leaves the document unchanged, so it stays available while a task runs. The other
    // commands that use this handler need an editable document.
    bool needsEdit = cmdUI->m_nID != ID_EDIT_COPY;
    cmdUI->Enable(GetSelection().GetLength() > 0 && (!needsEdit || Editable(GetDocument())));
}

void CWaveView::OnUpdatePaste(CCmdUI* cmdUI)
{
    LONG rate = 0;
    SHORT channels = 0;
    LONGLONG length = 0;
    ClipboardFormat(rate, channels, length);
    cmdUI->Enable(length > 0 && Editable(GetDocument()));
}

void CWaveView::OnUpdateOverwritePaste(CCmdUI* cmdUI)
{
    LONG rate = 0;
    SHORT channels = 0;
    LONGLONG length = 0;
    ClipboardFormat(rate, channels, length);
    cmdUI->Enable(length > 0 && GetSelection().GetLength() != 0 && Editable(GetDocument()));
}

// Disabled when everything is selected, since cropping would then remove nothing.
void CWaveView::OnUpdateCrop(CCmdUI* cmdUI)
{
    cmdUI->Enable(GetSelection().GetLength() < GetLength() && Editable(GetDocument()));
}

void CWaveView::OnUpdateMute(CCmdUI* cmdUI) { OnUpdateEffectRule(cmdUI); }

void CWaveView::OnUpdateEditAlways(CCmdUI* cmdUI) { cmdUI->Enable(Editable(GetDocument())); }

void CWaveView::OnUpdateUndo(CCmdUI* cmdUI)
{
    std::vector<CString> names;
    CAudioDoc* doc = GetDocument();
    if (doc)
        doc->GetUndoNames(names);
    // The last name in the list is the one shown in the menu. An empty list fills the placeholder
    // with an empty string, because back() must not be called on it, and the item is disabled
    // below.
    CString text(
        win::Format(AfxLoadString(IDS_UNDO_MENU).GetString(), names.empty() ? u"" : names.back().GetString()).c_str());
    // m_pMenu is set only while a menu item is being updated. Without the test a toolbar button
    // would be given the menu's text as well.
    if (cmdUI->m_pMenu)
        cmdUI->SetText(text);
    cmdUI->Enable(!names.empty() && Editable(doc));
}

void CWaveView::OnUpdateRedo(CCmdUI* cmdUI)
{
    std::vector<CString> names;
    CAudioDoc* doc = GetDocument();
    if (doc)
        doc->GetRedoNames(names);
    CString text(
        win::Format(AfxLoadString(IDS_REDO_MENU).GetString(), names.empty() ? u"" : names.back().GetString()).c_str());
    if (cmdUI->m_pMenu)
        cmdUI->SetText(text);
    cmdUI->Enable(!names.empty() && Editable(doc));
}

// ===== playback and winding =====

// A device that does not open is named to the user with its reason; a device that stops
// while playing is reported to this window by the document.
void CWaveView::StartPlayback(LONG fromCursor, LONG looped)
{
    if (!m_pWave)
        return;
    CAudioDoc* doc = GetDocument();
    // The document has to know this window before Play is called, so that a device failing right
    // after the start can already be reported.
    if (doc)
        doc->SetPlaybackWindow(m_hWnd);
    SetErrorInfo(0, nullptr); // a reason left from elsewhere is not this start's
    const HRESULT hr = m_pWave->Play(fromCursor, looped);
    if (FAILED(hr) && doc)
        doc->ReportPlaybackNotStarted(hr);
}

void CWaveView::OnPlayFromCursor() { StartPlayback(1, 0); }

void CWaveView::OnPlayAll() { StartPlayback(0, 0); }

void CWaveView::OnPlayLooped() { StartPlayback(1, 1); }

// Timer 101 belongs to winding: m_nWindMode is 0 when idle, 1 for rewind and 2 for fast forward,
// and the timer runs while it is not 0. Stop and pause both come through here, so timer and mode
// end together.
void CWaveView::EndWind()
{
    if (m_nWindMode) {
        KillTimer(101);
        m_nWindMode = 0;
    }
}

void CWaveView::OnStop()
{
    EndWind();
    if (m_pWave)
        m_pWave->Stop();
}

void CWaveView::OnPause()
{
    EndWind();
    if (m_pWave)
        m_pWave->Pause();
}

// Playback is paused so that it does not move the cursor against the winding. The timer fires
// about every 20 ms; setting it again under the same number replaces it, so repeated commands do
// not add up.
void CWaveView::OnRewind()
{
    if (m_pWave)
        m_pWave->Pause();
    SetTimer(101, 20);
    m_nWindMode = 1;
}

void CWaveView::OnFastForward()
{
    if (m_pWave)
        m_pWave->Pause();
    SetTimer(101, 20);
    m_nWindMode = 2;
}

void CWaveView::OnUpdateDeviceFree(CCmdUI* cmdUI) { cmdUI->Enable(!IsPlaybackDeviceLocked()); }

void CWaveView::OnUpdatePlayLooped(CCmdUI* cmdUI)
{
    cmdUI->Enable(!IsPlaybackDeviceLocked() && GetSelection().GetLength() > 0);
}

// Stop is also offered while winding without playback, because OnStop ends the winding too.
void CWaveView::OnUpdateStop(CCmdUI* cmdUI) { cmdUI->Enable(IsPlaying() || m_nWindMode != 0); }

// Rewind is disabled during fast forward and the other way round, so the direction changes only
// after a stop or pause. The check mark shows the running direction.
void CWaveView::OnUpdateRewind(CCmdUI* cmdUI)
{
    cmdUI->Enable(m_nWindMode != 2);
    cmdUI->SetCheck(m_nWindMode == 1);
}

void CWaveView::OnUpdateFastForward(CCmdUI* cmdUI)
{
    cmdUI->Enable(m_nWindMode != 1);
    cmdUI->SetCheck(m_nWindMode == 2);
}

// ===== cursor and selection =====

void CWaveView::OnCursorCommand(UINT id)
{
    CSection s = GetSelection();
    switch (id) {
    case ID_CURSOR_BEGIN: SetCursor(0); break;
    case ID_CURSOR_END: SetCursor(GetLength()); break;
    case ID_CURSOR_SEL_BEGIN: SetCursor(s.m_nBegin); break;
    case ID_CURSOR_SEL_END: SetCursor(s.m_nEnd); break;
    default: break;
    }
}

// Each case mirrors one in OnCursorCommand and disables the command when the cursor already stands
// at its target. A new command needs a case in both.
void CWaveView::OnUpdateCursorCommand(CCmdUI* cmdUI)
{
    LONGLONG c = GetCursor();
    CSection s = GetSelection();
    switch (cmdUI->m_nID) {
    case ID_CURSOR_BEGIN: cmdUI->Enable(c != 0); break;
    case ID_CURSOR_END: cmdUI->Enable(c != GetLength()); break;
    case ID_CURSOR_SEL_BEGIN: cmdUI->Enable(c != s.m_nBegin); break;
    case ID_CURSOR_SEL_END: cmdUI->Enable(c != s.m_nEnd); break;
    default: cmdUI->Enable(TRUE); break;
    }
}

// Returns how far the nearest marker lies ahead of or behind the cursor, as a positive number, or
// 0 when there is none. The callers add or subtract it, so with no marker the cursor stays where
// it is.
LONGLONG CWaveView::MarkerDistance(bool forward) const
{
    CAudioDoc* doc = GetDocument();
    CComPtr<IAnchorSupport> anchors =
        doc ? Query<IAnchorSupport>(doc->m_pEditedAudio, IID_IAnchorSupport) : CComPtr<IAnchorSupport>();
    if (!anchors)
        return 0;
    // A best of -1 means nothing found yet.
    LONGLONG c = GetCursor(), best = -1;
    ULONGLONG h = 0;
    anchors->GetFirstAnchor(&h);
    while (h) {
        CComPtr<IBaseAnchor> a;
        if (SUCCEEDED(anchors->GetAnchor(h, &a)) && a) {
            LONGLONG p = 0;
            a->GetPosition(&p);
            a.Release();
            // Positive only on the wanted side. With the cursor at 500 and markers at 200, 450 and
            // 900, forward gives -300, -50 and 400, so 400 wins; backward gives 300, 50 and -400,
            // so 50 wins.
            LONGLONG d = forward ? p - c : c - p;
            // Zero is left out, so a marker under the cursor does not hold it there and repeating
            // the command moves on.
            if (d > 0 && (best < 0 || d < best))
                best = d;
        }
        // After a failure the handle may be unchanged, and going on could visit the same marker
        // forever.
        if (FAILED(anchors->GetNextHandle(&h)))
            break;
    }
    anchors.Release();
    return best < 0 ? 0 : best;
}

void CWaveView::OnNextLabel() { SetCursor(GetCursor() + MarkerDistance(true)); }
void CWaveView::OnPreviousLabel() { SetCursor(GetCursor() - MarkerDistance(false)); }

// The cursor's old position becomes the begin before OnNextLabel moves it, and its new position
// becomes the end. With no marker ahead both are the same and the selection is empty.
void CWaveView::OnSelectToNext()
{
    if (!m_pWave)
        return;
    m_pWave->SetSelectionBegin(GetCursor());
    OnNextLabel();
    m_pWave->SetSelectionEnd(GetCursor());
}

void CWaveView::OnSelectToPrevious()
{
    if (!m_pWave)
        return;
    m_pWave->SetSelectionEnd(GetCursor());
    OnPreviousLabel();
    m_pWave->SetSelectionBegin(GetCursor());
}

void CWaveView::OnSetSelBegin()
{
    if (!m_pWave)
        return;
    LONGLONG c = GetCursor();
    m_pWave->SetSelectionBegin(c);
    // Keeps the range from being reversed. With 100 to 200 selected and the cursor at 300, the end
    // follows to 300 and leaves an empty selection there. OnSetSelEnd does the same for the begin.
    if (GetSelection().m_nEnd < c)
        m_pWave->SetSelectionEnd(c);
}

void CWaveView::OnSetSelEnd()
{
    if (!m_pWave)
        return;
    LONGLONG c = GetCursor();
    m_pWave->SetSelectionEnd(c);
    if (GetSelection().m_nBegin > c)
        m_pWave->SetSelectionBegin(c);
}

void CWaveView::OnSelectAll()
{
    if (!m_pWave)
        return;
    SetSelection(0, GetLength());
    CAudioDoc* doc = GetDocument();
    int n = doc ? std::clamp<int>(doc->GetChannelCount(), 0, 31) : 0;
    // One bit for each channel, so stereo gives mask 3. The clamp above keeps the shift within 32
    // bits, and no channels give mask 0.
    m_pWave->SetChannelMask(static_cast<LONG>((1u << n) - 1));
}

void CWaveView::OnSelectPrevious()
{
    if (m_selectionHistory.empty())
        return;
    CSection s = m_selectionHistory.back();
    m_selectionHistory.pop_back();
    // The audio may have become shorter since the selection was remembered, so it is limited to
    // the present length.
    s.ConstrainTo(0, GetLength());
    SetSelection(s.m_nBegin, s.m_nEnd);
    SetCursor(s.m_nBegin);
}

void CWaveView::OnSelectView()
{
    CSection v = GetViewRange();
    SetSelection(v.m_nBegin, v.m_nEnd);
}

void CWaveView::OnExpandZero()
{
    CAudioDoc* doc = GetDocument();
    if (!doc)
        return;
    // The search reaches a tenth of a second, 4410 samples at 44100 Hz. It is negative for the
    // begin and positive for the end, so the selection is widened outwards on both sides.
    LONGLONG r = doc->GetSampleRate() / 10;
    CSection s = GetSelection();
    LONGLONG b = doc->FindZeroCrossing(s.m_nBegin, -r);
    LONGLONG e = doc->FindZeroCrossing(s.m_nEnd, r);
    SetSelection(b, e);
    SetCursor(b);
}

void CWaveView::OnDefineSelection()
{
    CAudioDoc* doc = GetDocument();
    if (!doc || !m_pWave)
        return;
    CSelectionDlg dlg(doc->GetSampleRate(), this);
    dlg.m_section = GetSelection();
    // Only an answer of 0 leaves the selection alone. Other answers apply the dialog's section,
    // which starts out as the current selection, and only IDOK may move the cursor as well.
    INT_PTR answer = dlg.DoModal();
    if (answer == 0)
        return;
    SetSelection(dlg.m_section.m_nBegin, dlg.m_section.m_nEnd);
    // A typed empty selection is a position, as a click makes it: the cursor goes there,
    // so what follows (a paste, inserted silence) lands where the user typed.
    CSection now = GetSelection();
    if (answer == IDOK && now.m_nBegin == now.m_nEnd)
        SetCursor(now.m_nBegin);
}

void CWaveView::OnUpdateSelectPrevious(CCmdUI* cmdUI) { cmdUI->Enable(!m_selectionHistory.empty()); }
void CWaveView::OnUpdateSelectView(CCmdUI* cmdUI) { cmdUI->Enable(!(GetSelection() == GetViewRange())); }
void CWaveView::OnUpdateExpandZero(CCmdUI* cmdUI) { cmdUI->Enable(GetLength() > 0); }

void CWaveView::OnChannel(UINT id)
{
    // The command's offset from ID_CHANNEL_FIRST is the channel's bit, which is toggled: with mask
    // 3, the second channel's command gives 3 ^ 2 = 1.
    if (m_pWave)
        m_pWave->SetChannelMask(static_cast<LONG>(GetMaskedChannelMask() ^ (1u << (id - ID_CHANNEL_FIRST))));
}

void CWaveView::OnUpdateChannel(CCmdUI* cmdUI)
{
    CAudioDoc* doc = GetDocument();
    UINT i = cmdUI->m_nID - ID_CHANNEL_FIRST;
    int n = doc ? doc->GetChannelCount() : 0;
    bool enable = static_cast<int>(i) < n;
    // The first channel stays enabled while the mask is not empty, even if the document reports no
    // channels.
    if (i == 0 && GetMaskedChannelMask() != 0)
        enable = true;
    cmdUI->Enable(enable);
    cmdUI->SetCheck((GetMaskedChannelMask() >> i) & 1u);
}

void CWaveView::OnSelectAllChannels()
{
    CAudioDoc* doc = GetDocument();
    int n = doc ? std::clamp<int>(doc->GetChannelCount(), 0, 31) : 0;
    if (m_pWave)
        m_pWave->SetChannelMask(static_cast<LONG>((1u << n) - 1));
}

void CWaveView::OnUpdateSelectAllChannels(CCmdUI* cmdUI)
{
    CAudioDoc* doc = GetDocument();
    cmdUI->Enable(doc && doc->GetChannelCount() > 1);
}

void CWaveView::OnMouseMode(UINT id)
{
    if (!m_pWave)
        return;
    // Both flags are written each time, so at most one mode is on; a command that is neither zoom
    // nor scrub clears both and returns to selecting.
    m_pWave->SetZoomMode(id == ID_MODE_ZOOM ? VARIANT_TRUE : VARIANT_FALSE);
    m_pWave->SetScrubMode(id == ID_MODE_SCRUB ? VARIANT_TRUE : VARIANT_FALSE);
}

void CWaveView::OnUpdateMouseMode(CCmdUI* cmdUI)
{
    int mode = GetMouseMode();
    // These numbers are those of GetMouseMode: 2 for zoom, 3 for scrub, 1 for the rest.
    int mine = cmdUI->m_nID == ID_MODE_ZOOM ? 2 : cmdUI->m_nID == ID_MODE_SCRUB ? 3 : 1;
    cmdUI->SetRadio(mode == mine);
}

// One command with two meanings: in zoom mode it shows the whole audio, otherwise it selects it.
// OnGotoPrevious divides in the same way between the view and the selection history, and the
// update handlers disable both commands in scrub mode.
void CWaveView::OnViewOrSelectAll()
{
    if (!m_pWave)
        return;
    if (GetMouseMode() == 2) {
        m_pWave->SetViewBegin(0);
        m_pWave->SetViewEnd(GetLength());
    } else {
        SetSelection(0, GetLength());
    }
}

void CWaveView::OnUpdateViewOrSelectAll(CCmdUI* cmdUI)
{
    switch (GetMouseMode()) {
    case 1: cmdUI->Enable(GetSelection().GetLength() != GetLength()); break;
    case 2: cmdUI->Enable(GetViewRange().GetLength() != GetLength()); break;
    default: cmdUI->Enable(FALSE); break;
    }
}

void CWaveView::OnGotoPrevious()
{
    if (GetMouseMode() == 2)
        OnViewPrevious();
    else
        OnSelectPrevious();
}

void CWaveView::OnUpdateGotoPrevious(CCmdUI* cmdUI)
{
    switch (GetMouseMode()) {
    case 1: cmdUI->Enable(!m_selectionHistory.empty()); break;
    case 2: cmdUI->Enable(!m_viewHistory.empty()); break;
    default: cmdUI->Enable(FALSE); break;
    }
}

// ===== zoom =====

void CWaveView::OnViewAll()
{
    if (!m_pWave)
        return;
    m_pWave->SetViewBegin(0);
    m_pWave->SetViewEnd(GetLength());
}

void CWaveView::OnViewSelection()
{
    CSection s = GetSelection();
    if (!m_pWave || s.GetLength() < 2)
        return;
    // The end first when the range moves right, so the control never sees a reversed range.
    if (s.m_nBegin >= GetViewRange().m_nEnd) {
        // With 0 to 1000 in view and 5000 to 6000 selected, setting the begin first would give
        // 5000 to 1000 for a moment.
        m_pWave->SetViewEnd(s.m_nEnd);
        m_pWave->SetViewBegin(s.m_nBegin);
    } else {
        // Here the new begin lies before the present end of the view, so it can go first. Moving
        // from 5000 to 6000 back to 100 to 200 passes through 100 to 6000.
        m_pWave->SetViewBegin(s.m_nBegin);
        m_pWave->SetViewEnd(s.m_nEnd);
    }
}

void CWaveView::OnViewPrevious()
{
    if (m_viewHistory.empty() || !m_pWave)
        return;
    CSection v = m_viewHistory.back();
    m_viewHistory.pop_back();
    // As with the selection history, a remembered view may reach past the end of audio that has
    // been shortened since.
    v.ConstrainTo(0, GetLength());
    m_pWave->SetViewBegin(v.m_nBegin);
    m_pWave->SetViewEnd(v.m_nEnd);
}

void CWaveView::OnZoomIn()
{
    if (m_pWave)
        m_pWave->ZoomIn();
}

void CWaveView::OnZoomOut()
{
    if (m_pWave)
        m_pWave->ZoomOut();
}

void CWaveView::OnZoomCombo()
{
    CZoomBar* bar = views::MainZoomBar();
    if (!m_pWave || !bar)
        return;
    m_pWave->SetVerticalZoom(bar->GetZoom());
    // A null sender means that no view is left out of the update, this one included.
    if (CAudioDoc* doc = GetDocument())
        doc->UpdateAllViews(nullptr, 0);
}

void CWaveView::OnUpdateViewAll(CCmdUI* cmdUI) { cmdUI->Enable(GetViewRange().GetLength() < GetLength()); }

void CWaveView::OnUpdateViewSelection(CCmdUI* cmdUI)
{
    CSection s = GetSelection();
    cmdUI->Enable(!(s == GetViewRange()) && s.GetLength() >= 2);
}

void CWaveView::OnUpdateViewPrevious(CCmdUI* cmdUI) { cmdUI->Enable(!m_viewHistory.empty()); }
// Zooming in is offered only while more than 100 samples are in view.
void CWaveView::OnUpdateZoomIn(CCmdUI* cmdUI) { cmdUI->Enable(GetViewRange().GetLength() > 100); }
void CWaveView::OnUpdateZoomOut(CCmdUI* cmdUI) { cmdUI->Enable(GetViewRange().GetLength() < GetLength()); }

// ===== markers =====

bool CWaveView::AddMarker(const CLSID& clsid, REFIID iid, const CString& name, LONGLONG position, LONGLONG duration,
                          UINT operation)
{
    // The marker is created, named and placed before the edit is opened, so a failed creation
    // leaves no empty undo step. The result is true only after an edit was opened and committed.
    CAudioDoc* doc = GetDocument();
    if (!Editable(doc))
        return false;
    CComPtr<IAnchorSupport> anchors = Query<IAnchorSupport>(doc->m_pEditedAudio, IID_IAnchorSupport);
    if (!anchors) {
        ShowAppMessageById(IDS_CREATE_INSTANCE_FAILED);
        return false;
    }
    CComPtr<IBaseAnchor> marker;
    bool added = false;
    if (SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&marker))) &&
        marker) {
        marker->SetName(CComBSTR(name));
        marker->SetPosition(position);
        // A negative duration means a marker without one; labels pass -1. Zero is a real duration
        // and is set.
        if (duration >= 0)
            if (CComPtr<IRegionAnchor> r = Query<IRegionAnchor>(marker, IID_IRegionAnchor)) {
                r->SetDuration(duration);
                r.Release();
            }
        if (doc->BeginEdit(operation)) {
            ULONGLONG h = 0;
            anchors->AddAnchor(marker, &h);
            doc->CommitEdit();
            added = true;
        }
        marker.Release();
    }
    anchors.Release();
    return added;
}

void CWaveView::OnAddLabel()
{
    CString name(win::Format(AfxLoadString(IDS_LABEL_N).GetString(), static_cast<int>(m_nLabelCounter)).c_str());
    // The number is used up whether or not the marker could be added, so a later label does not
    // get the same name.
    ++m_nLabelCounter;
    AddMarker(CLSID_CLabelAnchor, IID_IBaseAnchor, name, GetCursor(), -1, IDS_OP_ADD_LABEL);
}

void CWaveView::OnAddNamedLabel()
{
    CAddAnchorDlg dlg(this, FALSE);
    if (dlg.DoModal() != IDOK)
        return;
    AddMarker(CLSID_CLabelAnchor, IID_IBaseAnchor, dlg.m_strName, GetCursor(), -1, IDS_OP_ADD_LABEL);
}

void CWaveView::OnAddRegion()
{
    CSection s = GetSelection();
    CString name(win::Format(AfxLoadString(IDS_REGION_N).GetString(), static_cast<int>(m_nRegionCounter)).c_str());
    ++m_nRegionCounter;
    AddMarker(CLSID_CRegionAnchor, IID_IRegionAnchor, name, s.m_nBegin, s.GetLength(), IDS_OP_ADD_REGION);
}

void CWaveView::OnAddNamedRegion()
{
    CAddAnchorDlg dlg(this, TRUE);
    if (dlg.DoModal() != IDOK)
        return;
    // A region named by the user also advances the counter for automatic names, while a label
    // named by the user leaves its counter alone.
    ++m_nRegionCounter;
    CSection s = GetSelection();
    AddMarker(CLSID_CRegionAnchor, IID_IRegionAnchor, dlg.m_strName, s.m_nBegin, s.GetLength(), IDS_OP_ADD_REGION);
}

// Scales the full 32-bit range to 0 to 100 cents, with half the divisor added to round to the
// nearest cent. 0x80000000 gives 50. The product needs 64 bits, as it exceeds 32 bits for all but
// small values.
LONG CWaveView::CentsFromFineTune(ULONG fineTune)
{
    return static_cast<LONG>((static_cast<ULONGLONG>(fineTune) * 100 + 0x7FFFFFFFull) / 0xFFFFFFFFull);
}

// The reverse of CentsFromFineTune, rounded down: 50 cents give 0x7FFFFFFF, which converts back to
// 50. Negative cents count as 0; more than 100 would not fit the 32-bit result.
ULONG CWaveView::FineTuneFromCents(LONG cents)
{
    return static_cast<ULONG>(static_cast<ULONGLONG>(std::max<LONG>(cents, 0)) * 0xFFFFFFFFull / 100);
}

void CWaveView::OnAddSamplerLoop()
{
    CAudioDoc* doc = GetDocument();
    if (!Editable(doc))
        return;
    CComPtr<IAnchorSupport> anchors = Query<IAnchorSupport>(doc->m_pEditedAudio, IID_IAnchorSupport);
    if (!anchors) {
        ShowAppMessageById(IDS_CREATE_INSTANCE_FAILED);
        return;
    }
    CComPtr<IGlobalMIDIData> midi = Query<IGlobalMIDIData>(doc->m_pEditedAudio, IID_IGlobalMIDIData);
    CAddLoopDlg dlg(this);
    ULONG note = 60, tune = 0;
    // The dialog shows the stored note and tuning only if the audio supplies them; otherwise it
    // keeps its own initial values.
    if (midi && SUCCEEDED(midi->GetGlobalLoopInfo(&note, &tune))) {
        dlg.m_nMidiNote = static_cast<int>(note);
        dlg.m_nFineTune = static_cast<int>(CentsFromFineTune(tune));
    }
    if (dlg.DoModal() == IDOK) {
        if (midi)
            midi->SetGlobalLoopInfo(static_cast<ULONG>(dlg.m_nMidiNote), FineTuneFromCents(dlg.m_nFineTune));
        CSection s = GetSelection();
        CComPtr<IBaseAnchor> loop;
        // The crossfade and the loop marker share one transaction, so one undo removes both.
        if (doc->BeginEdit(IDS_OP_ADD_LOOP)) {
            if (dlg.m_bCrossfade)
                doc->CrossfadeLoop(dlg.m_nCrossfadePercent, dlg.m_nCrossfadeKind == 1, s);
            if (SUCCEEDED(CoCreateInstance(CLSID_CLoopAnchor, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseAnchor,
                                           reinterpret_cast<void**>(&loop))) &&
                loop) {
                loop->SetPosition(s.m_nBegin);
                // The position is set through the general marker interface, while length and
                // repeat count belong to ILoopAnchor.
                if (CComPtr<ILoopAnchor> l = Query<ILoopAnchor>(loop, IID_ILoopAnchor)) {
                    l->SetDuration(s.GetLength());
                    // An endless loop (sustained while the key is held) is stored as count 0.
                    l->SetLoopCount(static_cast<SHORT>(dlg.m_nLoopMode == 0 ? 0 : dlg.m_nLoopCount));
                    l.Release();
                }
                ULONGLONG h = 0;
                anchors->AddAnchor(loop, &h);
                loop.Release();
            }
            // Reached even when the loop marker could not be created, so an edit once opened is
            // closed in either case.
            doc->CommitEdit();
        }
    }
    midi.Release();
    anchors.Release();
}

// A region takes its length from the selection, so it needs one that is not empty; the other
// marker commands ask only for an editable document.
void CWaveView::OnUpdateAddRegion(CCmdUI* cmdUI)
{
    cmdUI->Enable(GetSelection().GetLength() > 0 && Editable(GetDocument()));
}

void CWaveView::OnUpdateMarkerEdit(CCmdUI* cmdUI) { cmdUI->Enable(Editable(GetDocument())); }
