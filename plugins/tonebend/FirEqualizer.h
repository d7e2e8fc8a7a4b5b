// The six-band linear-phase equalizer engine: one FIR filter of 0.24 s designed from the
// product of the band responses, cross-faded over one block when the bands change, then a
// master gain; its output is analysed into a smoothed spectrum for the editor.
//
// Threads: prepare, reset and process on the audio thread; parameters from any thread
// (atomics, with a change flag the audio thread exchanges before it reads the bands); the
// display spectrum is handed over as a whole block under a short lock.
#ifndef HARMOLITH_PLUGINS_FIREQUALIZER_H
#define HARMOLITH_PLUGINS_FIREQUALIZER_H

#include <array>
#include <atomic>
#include <mutex>

#include "BaseAudioProcessor.h"
#include "FirKernel.h"
#include "RealFft.h"

namespace vorn::audio {

class FirEqualizer : public BaseAudioProcessor {
public:
    static constexpr int numBands = 6;
    static constexpr int numParameters = 33;

    FirEqualizer();
    bool prepare(int numChannels, double sampleRate) override;
    int getLatency() override { return firLength / 2; }
    void getParameterRange(int index, float& minimum, float& maximum) override;
    void getStoredParameterRange(int index, float& minimum, float& maximum) override;
    float getParameter(int index) override;
    void setParameter(int index, float value) override;
    void reset() override;
    SignalDataPtr process(const SignalDataPtr& input) override;
    virtual void addSpectrumClient() { ++spectrumClients; }
    virtual void removeSpectrumClient() { --spectrumClients; }

    SignalDataPtr getDisplaySpectrum();
    // The impulse the current taps came from (one channel, firLength taps), for tests.
    SignalDataPtr designTaps();

private:
    void designFilter();
    void prepareCrossfade(int n);
    void analyseFrame(const SignalDataPtr& frame, int hop);

    std::atomic<int> spectrumClients{0};
    FirKernel kernel;
    int firLength = 0;
    int fftSize = 0;
    int samplesToDrop = 0;
    RealFft designFft;
    std::atomic<bool> filterChanged{true};
    SignalDataPtr fadeIn, fadeOut;
    std::vector<float> binFrequencies;
    SignalDataQueue analysisQueue;
    int analysisSize = 0;
    RealFft analysisFft;
    SignalDataPtr analysisWindow;
    SignalDataPtr displaySpectrum;
    std::mutex displayLock;
    std::atomic<float> masterGain{0.0f};
    std::atomic<float> displayDecay{12.0f};
    std::atomic<bool> showSpectrum{true};
    std::array<std::atomic<int>, numBands> bandTypes;
    std::array<std::atomic<float>, numBands> bandFrequencies, bandGains, bandWidths, bandSlopes;
    SignalDataPtr currentTaps;
};

} // namespace vorn::audio

#endif
