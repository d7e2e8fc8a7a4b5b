// Format conversion of a whole recording: CConvertFormatTask streams the document through a
// CAudioResampler into its pool at the chosen rate, channels, resolution and dithering, and
// its OnComplete swaps content and format in one undo step. The dialog that asks for the
// format is CConvertFormatDlg (editor/views, beside the sample-format dialog it extends).
//
// The pool is set to the target format when the task is built; a cancelled or failed run
// sets it back to 32-bit floats in the document's own format, so later edits are neither
// resampled nor quantised.
//
// Thread: built, completed and deleted on the UI thread; Run on the task's worker.
#pragma once

#include <atomic>
#include <cstdint>

#include "AudioTask.h"

class CConvertFormatTask : public CBaseTask {
public:
    CConvertFormatTask(IEditedAudio* audio, IAudioPool* pool, LONG rate, SHORT channels, SHORT bits, SHORT dither);
    ~CConvertFormatTask() override;
    float GetProgress() override;
    CString GetName() override;
    // The whole source when the run converted it.
    bool GetChangedSection(CSection& section) override;
    void OnComplete() override;

protected:
    int Run() override;

private:
    // A stretch was written, or an empty recording was read to its end.
    bool RunCounts()
    {
        return (m_bWroteStretch || (m_bRanToEnd && m_nTotal.load() == 0)) && !IsCancelled() && SUCCEEDED(GetResult());
    }
    void RestorePool();

    CComPtr<IEditedAudio> m_pAudio;
    CComPtr<IAudioPool> m_pPool;
    std::atomic<std::int64_t> m_nCursor{0};
    std::atomic<std::int64_t> m_nTotal{1};
    LONG m_nSourceRate = 0;
    SHORT m_nSourceChannels = 0;
    LONG m_nDocRate = 0; // the document's format when the task was built
    SHORT m_nDocChannels = 0;
    LONG m_nTargetRate;
    SHORT m_nTargetChannels;
    SHORT m_nTargetBits;
    bool m_bWroteStretch = false;
    bool m_bRanToEnd = false; // every source frame went through without a failure
};
