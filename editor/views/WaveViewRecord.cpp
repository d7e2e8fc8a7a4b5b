// The wave window's Record command: the recording window on the document's pool, and the
// kept take inserted at the cursor with its labels as one undo step.
#include "WaveView.h"

#include "app/HarmolithApp.h"
#include "document/AudioDoc.h"
#include "SampleFormatDlg.h"
#include "ViewResources.h"
#include "com/atl/base.h"
#include "com/com.h"
#include "processing/RecordDlg.h"
#include "win/strings.h"

void CWaveView::OnRecord()
{
    CAudioDoc* doc = GetDocument();
    if (!doc || !doc->m_pEditedAudio || doc->IsTaskRunning() || !doc->m_pAudioPool)
        return;
    if (doc->GetChannelCount() == 0) {
        // A new recording gets a format first; cancelled, nothing is recorded.
        CSampleFormatDlg format(IDD_SAMPLE_FORMAT, this);
        if (format.DoModal() != IDOK)
            return;
        doc->m_pEditedAudio->SetFormat(format.m_nSampleRate, static_cast<SHORT>(format.m_nChannels),
                                       static_cast<SHORT>(format.m_nResolution));
    }
    const LONG rate = doc->GetSampleRate();
    const SHORT channels = static_cast<SHORT>(doc->GetChannelCount());
    SHORT bits = 16;
    doc->m_pEditedAudio->GetBitsPerSample(&bits);
    if (!IsRecordableFormat(rate, channels)) {
        ShowAppMessage(u"Recordings of more than 8 channels or below 25 Hz cannot be recorded.",
                       MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    const LONGLONG cursor = GetCursor();
    CRecordDlg dlg(doc->m_pAudioPool, rate, channels, bits, this);
    if (dlg.DoModal() != IDOK)
        return;
    // Only a stretch this take wrote, and the thread closed, is the take.
    if (!dlg.m_bRecorded || dlg.m_params.recordedFrames.load() <= 0)
        return;
    CComPtr<IAudioReader> take;
    if (doc->m_pAudioPool->CreateLastReader(&take) != S_OK || !take)
        return;
    LONGLONG frames = 0;
    take->GetSampleCount(&frames);
    if (frames > 0 && doc->BeginEdit(IDS_RECORD_STEP)) {
        doc->m_pEditedAudio->InsertSegment(cursor, take, 0, frames);
        CComPtr<IAnchorSupport> anchors;
        doc->m_pEditedAudio->QueryInterface(IID_IAnchorSupport, reinterpret_cast<void**>(&anchors));
        if (anchors) {
            int n = 0;
            for (LONGLONG at : dlg.m_labels) {
                CComPtr<IBaseAnchor> label;
                if (FAILED(CoCreateInstance(CLSID_CLabelAnchor, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseAnchor,
                                            reinterpret_cast<void**>(&label))) ||
                    !label)
                    continue;
                CString name(win::Format(AfxLoadString(IDS_LABEL_N).GetString(), ++n).c_str());
                label->SetName(CComBSTR(name));
                label->SetPosition(cursor + at);
                ULONGLONG h = 0;
                anchors->AddAnchor(label, &h);
            }
        }
        doc->CommitEdit();
    }
}
