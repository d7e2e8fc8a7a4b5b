// The wave window's commands that run as tasks on the selection: reverse, DC offset,
// normalize, and the pastes that the merge task does (mix paste, and pastes into single
// channels or from another format).
#include <algorithm>

#include "document/AudioDoc.h"
#include "app/HarmolithApp.h"
#include "MixPasteDlg.h"
#include "ViewResources.h"
#include "WaveView.h"
#include "processing/MergeTask.h"

void CWaveView::OnUpdateEffectRule(CCmdUI* cmdUI)
{
    CAudioDoc* doc = GetDocument();
    cmdUI->Enable(GetSelection().GetLength() > 0 && doc && doc->m_pEditedAudio && !doc->IsTaskRunning() &&
                  !IsPlaying());
}

void CWaveView::OnReverse()
{
    if (CAudioDoc* doc = GetDocument(); doc && GetSelection().GetLength() > 0)
        doc->Reverse(GetSelection(), GetMaskedChannelMask());
}

void CWaveView::OnRemoveDCOffset()
{
    if (CAudioDoc* doc = GetDocument(); doc && GetSelection().GetLength() > 0)
        doc->RemoveDCOffset(GetSelection(), GetMaskedChannelMask());
}

// Only a short stretch, under a tenth of a second: the declicker rebuilds it from ten times
// its length around it. Refused while a task reads the recording.
void CWaveView::OnUpdateInterpolate(CCmdUI* cmdUI)
{
    CAudioDoc* doc = GetDocument();
    LONGLONG n = GetSelection().GetLength();
    cmdUI->Enable(doc && doc->m_pEditedAudio && !doc->IsTaskRunning() && n > 0 && n < doc->GetSampleRate() / 10);
}

void CWaveView::OnInterpolate()
{
    CAudioDoc* doc = GetDocument();
    LONGLONG n = GetSelection().GetLength();
    if (doc && n > 0 && n < doc->GetSampleRate() / 10)
        doc->InterpolateSection(GetSelection(), GetMaskedChannelMask());
}

void CWaveView::OnNormalize()
{
    if (CAudioDoc* doc = GetDocument(); doc && GetSelection().GetLength() > 0)
        doc->Normalize(GetMaskedChannelMask(), GetSelection());
}

void CWaveView::StartMerge(const CSection& section, int mode, bool wholeClipboard, float clipboardGain,
                           float contentGain)
{
    CAudioDoc* doc = GetDocument();
    if (!doc || !doc->m_pEditedAudio || !doc->m_pAudioPool || !theApp.m_pClipboard || doc->IsTaskRunning() ||
        doc->GetChannelCount() <= 0)
        return;
    auto* task = new CMergeTask(section, doc->m_pEditedAudio, doc->m_pAudioPool, doc->GetSampleRate(),
                                doc->GetChannelCount(), theApp.m_pClipboard, theApp.m_dwPasteChannelMask,
                                GetMaskedChannelMask(), mode, wholeClipboard, clipboardGain, contentGain);
    if (!doc->StartTask(task))
        doc->OnTaskComplete();
}

void CWaveView::OnMixPaste()
{
    CAudioDoc* doc = GetDocument();
    if (!doc || !doc->m_pEditedAudio || doc->IsTaskRunning() || !theApp.m_pClipboard)
        return;
    if (doc->GetChannelCount() == 0) {
        OnPaste(); // a mix needs channels to mix into
        return;
    }
    CMixPasteDlg dlg(this);
    if (dlg.DoModal() != IDOK)
        return;
    StartMerge(GetSelection(), 2, dlg.m_nTarget == 1, dlg.m_fClipboardGain, dlg.m_fContentGain);
}
