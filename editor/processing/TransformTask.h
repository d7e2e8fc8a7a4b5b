// CTransformTask: runs effect transforms over a section of a document's edited audio and
// writes the result into the document's pool as one stretch, which the document then puts
// in place of the section as one undo step. Channels outside the mask keep their samples.
// Thread: constructed, polled and deleted on the UI thread; Run alone on the worker.
// The transforms are set up (format, section, parameters) by their owner beforehand.
#pragma once

#include <atomic>
#include <vector>

#include "AudioTask.h"
#include "Zezevezovi5.h"

class CTransformTask : public CBaseTask {
public:
    // Every frame count the task reads at once (the last block of a section is shorter).
    static constexpr LONGLONG kBlockFrames = 16384;

    CTransformTask(IUnknown* reader, IAudioWriter* writer, IAudioTransform* transform, const CSection& section,
                   DWORD channelMask);
    ~CTransformTask() override;

    // Appends a further transform (each holds a reference); before Start only.
    void AddTransform(IAudioTransform* transform);

    float GetProgress() override;
    CString GetName() override;
    // The section, once the run ended without cancel or failure and wrote a stretch.
    bool GetChangedSection(CSection& section) override;

protected:
    int Run() override;

private:
    [[nodiscard]] bool Write(SAFEARRAY* block);

    std::vector<CComPtr<IAudioTransform>> m_transforms;
    CComPtr<IAudioReader> m_pReader;
    CComPtr<IAudioWriter> m_pWriter;
    std::atomic<LONGLONG> m_nPosition{0};
    CSection m_section;
    DWORD m_dwChannelMask;
    SHORT m_nChannels = 1;
    LONGLONG m_nFramesWritten = 0;
    bool m_bStretchClosed = false;
};

namespace processing {
// True when `block` is a one-dimensional VT_R4 array of whole frames of `channels`.
bool IsAudioBlock(SAFEARRAY* block, SHORT channels);
} // namespace processing
