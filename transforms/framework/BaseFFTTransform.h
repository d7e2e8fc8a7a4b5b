// Short-time Fourier framework under the spectral effects: queues the interleaved
// input, cuts overlapping frames of N samples per channel every hop = N / K frames,
// windows and transforms them, hands the spectra to the derived class and builds the
// output by windowed overlap-add of the frames it returns. It owns the latency rules:
// how much a call returns, the optional leading zeros, the flush and an optional exact
// target length.
#pragma once

#include "shared/AudioQueue.h"
#include "BaseTransform.h"
#include "FFTSpec.h"

#include <array>
#include <deque>
#include <memory>
#include <vector>

class CBaseFFTTransform : public CBaseTransform {
public:
    static constexpr int kMaxChannels = 8;

    CBaseFFTTransform();
    ~CBaseFFTTransform() override;

    STDMETHOD(Transform)(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput) override;
    STDMETHOD(GetEndOfStream)(SAFEARRAY** ppsaOutput) override;
    STDMETHOD(Reset)() override;
    // More than 8 channels are refused with E_INVALIDARG; Transform then passes audio
    // through unchanged.
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(SetParameters)(BYTE* pParameters) override;

    // N a power of two, K one of 2, 4, 8 and N / K at least 1; E_INVALIDARG otherwise,
    // leaving the transform without a frame set-up (audio passes through).
    [[nodiscard]] HRESULT SetFFTSize(std::int32_t fftSize, std::int32_t overlap);

    std::int32_t GetFFTSize() const { return m_fftSize; }
    std::int32_t GetOverlap() const { return m_overlap; }
    std::int32_t GetHop() const { return m_overlap > 0 ? m_fftSize / m_overlap : 0; }
    const float* GetAnalysisWindow() const { return m_analysis.data(); }
    const float* GetSynthesisWindow() const { return m_synthesis.data(); }

protected:
    virtual void MakeWindows(float* analysis, float* synthesis, std::int32_t n);
    virtual void ForwardFFT(float* frame, std::int32_t n);
    virtual void InverseFFT(float* frame, std::int32_t n);
    // Once per analysed frame: one spectrum (N + 2 floats, packed) per channel, channel
    // order. The derived class must hand exactly one frame per channel to AddOutputFrame.
    virtual void ProcessSpectrum(float** spectra) = 0;
    void AddOutputFrame(float* spectrum, int channel);

    void SetWindowType(std::int32_t type) { m_windowType = type; }
    void SetReturnEverything(bool all) { m_returnEverything = all; }
    void SetTargetLength(LONGLONG frames) { m_targetLength = frames; }
    LONGLONG GetFramePosition() const { return m_framePosition; }
    std::int32_t GetBins() const { return m_bins; }

private:
    [[nodiscard]] bool Ready() const;
    void CollectFrames();
    [[nodiscard]] SAFEARRAY* TakeOutput(std::int64_t samples, bool appendInput);

    std::int32_t m_fftSize = 0;
    std::int32_t m_bins = 0;
    std::int32_t m_overlap = 1;
    bool m_firstFrame = true;
    std::int32_t m_windowType = 1;
    CAudioQueue m_input;
    CAudioQueue m_output;
    std::array<std::deque<std::vector<float>>, kMaxChannels> m_frames;
    FFTSpec m_fft;
    std::vector<float> m_analysis;
    std::vector<float> m_synthesis;
    bool m_returnEverything = false;
    LONGLONG m_targetLength = -1;
    LONGLONG m_framePosition = 0;
    LONGLONG m_framesProduced = 0;
    bool m_formatRefused = false;
};
