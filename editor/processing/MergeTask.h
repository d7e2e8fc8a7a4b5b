// CMergeTask: brings the application's audio clipboard into a recording as a paste (insert
// at the selection's begin), a mix paste (clipboard x gain + content x gain on the selected
// channels) or an overwrite paste (the selected channels replaced). The clipboard is
// resampled to the document's rate, its selected channels mapped onto the document's
// selected channels in order; OnComplete splices the result in as one undo step.
//
// Thread: built, completed and deleted on the UI thread; Run on the task's worker.
#pragma once

#include <atomic>
#include <cstdint>

#include "AudioTask.h"

class CMergeTask : public CBaseTask {
public:
    enum Mode { kPaste = 1, kMix = 2, kOverwrite = 3 };
    // `audio` and `pool` are the document's, `rate` and `channels` its format; `clipboard`
    // holds the audio to bring in, copied from the channels of `clipboardMask`.
    CMergeTask(const CSection& section, IEditedAudio* audio, IAudioPool* pool, LONG rate, SHORT channels,
               IEditedAudio* clipboard, DWORD clipboardMask, DWORD destinationMask, int mode, bool wholeClipboard,
               float clipboardGain, float contentGain);
    ~CMergeTask() override;
    float GetProgress() override;
    CString GetName() override;
    void OnComplete() override;

    // The source channel that feeds destination channel `d` (selected in `destination`).
    static int SourceChannelFor(int d, DWORD destination, DWORD source, int sourceChannels);

protected:
    int Run() override;

private:
    bool RunCounts() { return m_bWroteStretch && !IsCancelled() && SUCCEEDED(GetResult()); }
    [[nodiscard]] HRESULT Combine(const float* source, std::int64_t frames, ULONGLONG docHandle, IAudioWriter* writer);

    CComPtr<IEditedAudio> m_pAudio;
    CComPtr<IAudioReader> m_pDocReader; // mix and overwrite only
    CComPtr<IAudioReader> m_pSource;
    CComPtr<IAudioWriter> m_pWriter;
    CComPtr<IAudioPool> m_pPool;
    int m_nMode;
    std::atomic<std::int64_t> m_nDocCursor{0};
    std::atomic<std::int64_t> m_nSourceCursor{0};
    std::atomic<std::int64_t> m_nTotal{1};
    LONGLONG m_nSourceLength = 0;
    DWORD m_dwDestMask;
    DWORD m_dwSourceMask;
    LONG m_nDocRate;
    SHORT m_nDocChannels;
    LONG m_nSourceRate = 0;
    SHORT m_nSourceChannels = 0;
    CSection m_section;
    float m_fSourceGain;
    float m_fDocGain;
    bool m_bWhole;
    bool m_bWroteStretch = false;
};
