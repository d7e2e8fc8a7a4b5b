// The document's edit routines that run as tasks: reverse, DC offset removal, normalize and
// the sample format conversion.
#include "AudioDoc.h"
#include "DocResources.h"
#include "processing/ConvertFormat.h"
#include "views/ConvertFormatDlg.h"
#include "processing/EditTasks.h"
#include "processing/NormalizeDlg.h"

namespace {

CComPtr<IAudioWriter> PoolWriter(IAudioPool* pool)
{
    CComPtr<IAudioWriter> w;
    if (pool && FAILED(pool->QueryInterface(IID_IAudioWriter, reinterpret_cast<void**>(&w))))
        w.Release();
    return w;
}

} // namespace

// Starts a task built over the edited audio and the pool's writer; a task that cannot be
// made or started is completed at once, so nothing waits on it.
template <class Task, class... Args> static BOOL StartSectionTask(CAudioDoc* doc, Args&&... args)
{
    if (!doc->m_pEditedAudio || !doc->m_pAudioPool || doc->IsTaskRunning())
        return FALSE;
    CComPtr<IAudioWriter> writer = PoolWriter(doc->m_pAudioPool);
    if (!writer)
        return FALSE;
    auto* task = new Task(doc->m_pEditedAudio, writer, std::forward<Args>(args)...);
    writer.Release();
    BOOL started = doc->StartTask(task);
    if (!started)
        doc->OnTaskComplete();
    return started;
}

BOOL CAudioDoc::Reverse(const CSection& section, DWORD mask)
{
    return StartSectionTask<CReverseTask>(this, section, mask);
}

BOOL CAudioDoc::RemoveDCOffset(const CSection& section, DWORD mask)
{
    return StartSectionTask<CDCOffsetTask>(this, section, mask);
}

BOOL CAudioDoc::Normalize(DWORD mask, const CSection& section)
{
    if (!m_pEditedAudio || IsTaskRunning())
        return FALSE;
    CNormalizeDlg dlg;
    if (dlg.DoModal() != IDOK)
        return FALSE;
    return StartSectionTask<CNormalizeTask>(this, section, mask, dlg.m_fLevel, dlg.m_bRms != 0);
}

void CAudioDoc::OnConvertSampleFormat()
{
    if (!m_pEditedAudio || !m_pAudioPool || IsTaskRunning())
        return;
    CConvertFormatDlg dlg;
    if (dlg.DoModal() != IDOK)
        return;
    auto* task =
        new CConvertFormatTask(m_pEditedAudio, m_pAudioPool, dlg.m_nSampleRate, static_cast<SHORT>(dlg.m_nChannels),
                               static_cast<SHORT>(dlg.m_nResolution), static_cast<SHORT>(dlg.m_nDitherMode));
    if (!StartTask(task))
        OnTaskComplete(); // its completion puts the pool's format back
}

void CAudioDoc::OnUpdateConvertSampleFormat(CCmdUI* cmdUI)
{
    cmdUI->Enable(m_pEditedAudio && !IsTaskRunning() && GetChannelCount() > 0);
}
