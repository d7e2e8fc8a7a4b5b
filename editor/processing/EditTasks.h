// The edit tasks that rewrite a section of a recording without changing its length:
// reverse, mute, DC offset removal and normalize. Each reads the section from the edited
// audio in blocks of 16384 frames on its worker thread and writes the result into the
// document's pool; the document (or, for mute, the task's own OnComplete) splices that
// stretch in as one undo step.
//
// A run counts only when every engine call succeeded, it was not cancelled and it closed a
// stretch of at least one frame: otherwise the task reports no change, so neither a stale
// stretch nor half-processed audio reaches the recording.
//
// Thread: built, completed and deleted on the UI thread; Run on the task's worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "AudioTask.h"
#include "com/atl/base.h"

// One-dimensional VT_R4 block of interleaved frames, made anew when its size changes.
class CAudioBlockBuffer {
public:
    CAudioBlockBuffer() = default;
    ~CAudioBlockBuffer();
    CAudioBlockBuffer(const CAudioBlockBuffer&) = delete;
    CAudioBlockBuffer& operator=(const CAudioBlockBuffer&) = delete;
    // False when the array cannot be made.
    [[nodiscard]] bool Resize(ULONG elements);
    SAFEARRAY* Get() const { return m_pArray; }
    float* Data() const { return m_pData; }
    ULONG Count() const { return m_nCount; }

private:
    void Destroy();
    SAFEARRAY* m_pArray = nullptr;
    float* m_pData = nullptr;
    ULONG m_nCount = 0;
};

// What the four edit tasks share: the reader handle and writer of one run, the section,
// the channel mask and the run's outcome.
class CSectionTask : public CBaseTask {
public:
    ~CSectionTask() override;
    // The section when the run succeeded and wrote a stretch.
    bool GetChangedSection(CSection& section) override;

protected:
    // `reader` is any engine object answering IAudioReader; one reference is kept to each.
    CSectionTask(IUnknown* reader, IAudioWriter* writer, const CSection& section, DWORD mask);
    // Format from the reader (unless `rate` is given), writer SetFormat and OpenDevice, a read
    // handle. False, with the failure kept, when any of it fails.
    [[nodiscard]] bool Open(LONG rate = 0, SHORT channels = 0);
    // Closes what Open opened; a closed stretch of at least one frame is remembered.
    void Close();
    // Seek and read one block at `position`; false (failure kept) when either fails.
    [[nodiscard]] bool ReadAt(CAudioBlockBuffer& block, LONGLONG position);
    [[nodiscard]] bool Write(CAudioBlockBuffer& block);
    bool Selected(int channel) const { return (m_dwMask >> channel) & 1u; }
    bool AllSelected() const;
    // The run succeeded, was not cancelled and left a stretch in the pool.
    bool RunCounts() { return m_bWroteStretch && !IsCancelled() && SUCCEEDED(GetResult()); }

    CComPtr<IAudioReader> m_pReader;
    CComPtr<IAudioWriter> m_pWriter;
    CSection m_section;
    DWORD m_dwMask = 0;
    LONG m_nRate = 0;
    SHORT m_nChannels = 0;
    std::atomic<std::int64_t> m_nCursor{0};

private:
    ULONGLONG m_hRead = 0;
    bool m_bReadOpen = false;
    bool m_bWriterOpen = false;
    bool m_bWroteStretch = false;
};

constexpr LONG kTaskBlockFrames = 16384;

namespace processing {
// The markers of an edited audio, duplicated, and put back in their places: a splice that
// deletes a stretch and inserts one of the same length would otherwise drop those inside it.
std::vector<CComPtr<IBaseAnchor>> CopyMarkers(IEditedAudio* audio);
void PutMarkersBack(IEditedAudio* audio, std::vector<CComPtr<IBaseAnchor>>& markers);
} // namespace processing

class CReverseTask : public CSectionTask {
public:
    CReverseTask(IUnknown* reader, IAudioWriter* writer, const CSection& section, DWORD mask);
    float GetProgress() override;
    CString GetName() override;

protected:
    int Run() override;
};

// Mutes the selected channels of a section; with a strict subset of the channels selected,
// as the view silences whole sections itself. Its own OnComplete splices the result in.
class CMuteTask : public CSectionTask {
public:
    // The document's edited audio and pool, and its format when the task is built.
    CMuteTask(IEditedAudio* audio, IAudioPool* pool, LONG rate, SHORT channels, const CSection& section, DWORD mask);
    ~CMuteTask() override;
    float GetProgress() override;
    CString GetName() override;
    bool GetChangedSection(CSection&) override { return false; }
    void OnComplete() override;

protected:
    int Run() override;

private:
    CComPtr<IEditedAudio> m_pAudio;
    CComPtr<IAudioPool> m_pPool;
};

class CDCOffsetTask : public CSectionTask {
public:
    CDCOffsetTask(IUnknown* reader, IAudioWriter* writer, const CSection& section, DWORD mask);
    float GetProgress() override;
    CString GetName() override;
    // The per-channel means the last run measured (tests read them).
    std::vector<double> m_means;

protected:
    int Run() override;
};

class CNormalizeTask : public CSectionTask {
public:
    CNormalizeTask(IUnknown* reader, IAudioWriter* writer, const CSection& section, DWORD mask, float targetLevel,
                   bool rms);
    float GetProgress() override;
    CString GetName() override;
    // Measured level (peak, or the RMS over the section's frames) and the gain applied.
    float GetPeak() const { return m_fPeak; }
    float GetRms() const { return m_fRms; }
    float GetGain() const { return m_fGain; }

protected:
    int Run() override;

private:
    float m_fTarget;
    bool m_bRms;
    float m_fPeak = 0.0f;
    float m_fRms = 0.0f;
    float m_fGain = 1.0f;
    std::atomic<int> m_nPass{0};
};
