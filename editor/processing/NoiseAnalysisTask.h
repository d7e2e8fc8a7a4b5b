// CNoiseAnalysisTask: a noise profile, one magnitude per bin of a Hamming-windowed
// 2048-point transform scaled by 1/sqrt(2048), measured over a stretch of audio for the
// noise reduction that follows. Two ways: the averaged spectrum of a stretch that holds only
// noise (the selected channels mixed), or a statistical estimate of the noise floor under
// programme material (all channels summed, about 5000 frames at most).
//
// A failed engine call, an FFT that cannot be set up or a cancel ends the run without a
// profile (HasProfile false); the failure is kept for GetResult.
//
// Thread: built, completed and deleted on the UI thread; Run on the task's worker.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "AudioTask.h"

#define IDS_TASK_NOISE_ANALYSIS 135

class CNoiseAnalysisTask : public CBaseTask {
public:
    static constexpr int kBins = 1025;
    static constexpr std::int64_t kFrameLength = 2048;
    using Profile = std::array<float, kBins>;

    // Over any engine object answering IAudioReader, all channels.
    CNoiseAnalysisTask(IUnknown* reader, const CSection& section, bool statistical);
    // Over a document's audio with its channel mask; `complete` runs in OnComplete after a
    // run that made a profile (the document stores it).
    CNoiseAnalysisTask(IUnknown* reader, const CSection& section, DWORD channelMask, bool statistical,
                       std::function<void(const CNoiseAnalysisTask&)> complete);
    ~CNoiseAnalysisTask() override;
    float GetProgress() override;
    CString GetName() override;
    void OnComplete() override;

    bool IsStatistical() const { return m_bStatistical; }
    const CSection& GetSection() const { return m_section; }
    // True once a run ended with a profile. Read after the task has stopped.
    bool HasProfile() const { return m_bHasProfile; }
    const Profile& GetProfile() const { return m_profile; }
    // The frame starts of the last run, for checks of the hop.
    std::int64_t GetFrameCount() const { return m_nFrames; }

protected:
    int Run() override;

private:
    CComPtr<IAudioReader> m_pReader;
    CSection m_section;
    DWORD m_dwMask;
    bool m_bStatistical;
    std::function<void(const CNoiseAnalysisTask&)> m_complete;
    std::atomic<std::int64_t> m_nCursor{0};
    Profile m_profile{};
    std::int64_t m_nFrames = 0;
    bool m_bHasProfile = false;
};

// Hands the task's profile to a transform that answers IDenoiserSetup; false (nothing
// changed) when it does not, or when the task has no profile.
bool ApplyNoiseProfile(const CNoiseAnalysisTask& task, IUnknown* transform);
