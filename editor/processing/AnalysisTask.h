// CAnalysisTask: the averaged magnitude spectrum of a section (kind 2), per channel, from
// Kaiser-windowed (beta 8) half-overlapping frames of the "Spectrum" FFT size, scaled so that
// a sine at a bin centre reads its amplitude. The settings are read from the profile and held
// to what the buffers allow. A failed engine call, a refused FFT set-up or a cancel ends the
// run without a result (HasResult false); failures are kept for GetResult.
//
// Thread: built, completed and deleted on the UI thread; Run on the task's worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "AudioTask.h"

#define IDS_TASK_SPECTROGRAM 591
#define IDS_TASK_WAVELET 592
#define IDS_TASK_SPECTRUM 614

// The "Spectrum" settings as the task uses them.
struct CSpectrumSettings {
    int fftSize = 4096;
    int minimumFrequency = 20, maximumFrequency = 22050;
    int minimumAmplitude = -100, maximumAmplitude = 0;
    bool logarithmic = true;

    // From the profile, held: the FFT size to a power of two of 128 .. 131072 (the next
    // lower one), the frequencies to 0 .. rate / 2 with the minimum below the maximum (at
    // least 1 on a logarithmic axis), the maximum amplitude above the minimum.
    static CSpectrumSettings Read(LONG sampleRate);
    void Hold(LONG sampleRate);
};

class CAnalysisTask : public CBaseTask {
public:
    enum Kind { kSpectrogram = 0, kWavelet = 1, kSpectrum = 2 };

    // `audio` answers IAudioReader; `complete` runs in OnComplete after a run with a result.
    CAnalysisTask(IUnknown* audio, const CSection& section, int kind,
                  std::function<void(const CAnalysisTask&)> complete = {});
    ~CAnalysisTask() override;
    float GetProgress() override { return m_fProgress.load(); }
    CString GetName() override;
    void OnComplete() override;

    int GetKind() const { return m_nKind; }
    const CSection& GetSection() const { return m_section; }
    bool HasResult() const { return m_bHasResult; }
    const CSpectrumSettings& GetSpectrumSettings() const { return m_spectrum; }
    // Channel-major: channel c's bins start at c × GetBins().
    const std::vector<float>& GetSpectrum() const { return m_result; }
    int GetBins() const { return m_nBins; }
    SHORT GetChannels() const { return m_nChannels; }
    LONG GetSampleRate() const { return m_nSampleRate; }
    std::int64_t GetFrameCount() const { return m_nFrames; }

protected:
    int Run() override;

private:
    void RunSpectrum();

    CComPtr<IAudioReader> m_pReader;
    CSection m_section;
    int m_nKind;
    std::function<void(const CAnalysisTask&)> m_complete;
    std::atomic<float> m_fProgress{0.0f};
    SHORT m_nChannels = 0;
    LONG m_nSampleRate = 0;
    CSpectrumSettings m_spectrum;
    std::vector<float> m_result;
    int m_nBins = 0;
    std::int64_t m_nFrames = 0;
    bool m_bHasResult = false;
};
