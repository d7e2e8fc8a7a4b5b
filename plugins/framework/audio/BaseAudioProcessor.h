// The engine interface every plug-in processor drives, and the short-time Fourier framework
// of the spectral engines (analysis windowing, FFT, inverse FFT, overlap-add).
//
// Threads: prepare, reset and process run on the host's audio thread; parameter calls come
// from any thread and store atomic values the next block reads. The rate and channel count
// are atomic too: parameter ranges and the editors read them while prepare sets them.
#ifndef HARMOLITH_PLUGINS_BASEAUDIOPROCESSOR_H
#define HARMOLITH_PLUGINS_BASEAUDIOPROCESSOR_H

#include <atomic>
#include <list>

#include "RealFft.h"
#include "SignalData.h"

namespace vorn::audio {

class BaseAudioProcessor {
public:
    virtual ~BaseAudioProcessor() = default;
    virtual bool prepare(int numChannels, double sampleRate);
    virtual int getLatency() { return 0; }
    virtual void getParameterRange(int index, float& minimum, float& maximum);
    // The values a stored state may bring back. A range that follows the sample rate is read
    // before the host prepares the rate the state was saved at, so it is its widest here.
    virtual void getStoredParameterRange(int index, float& minimum, float& maximum)
    {
        getParameterRange(index, minimum, maximum);
    }
    virtual float getParameter(int index);
    virtual void setParameter(int index, float value);
    virtual void reset() {}
    virtual SignalDataPtr process(const SignalDataPtr& input) = 0;

    int getNumChannels() const { return numChannels; }
    double getSampleRate() const { return sampleRate; }

protected:
    [[noreturn]] static void badIndex();

    std::atomic<int> numChannels{0};
    std::atomic<double> sampleRate{0.0};
};

class BaseSpectralProcessor : public BaseAudioProcessor {
public:
    int getLatency() override { return fftSize + fftSize / overlap; }
    void reset() override;
    SignalDataPtr process(const SignalDataPtr& input) override;

protected:
    // Called once per hop with the analysis-windowed spectrum; must call synthesizeFrame once.
    virtual void processSpectrum(const SpectrumDataPtr& spectrum, const SignalDataPtr& windowedFrame) = 0;
    void prepareWindows();
    void synthesizeFrame(const SpectrumDataPtr& spectrum);

    bool firstFrame = true;
    int fftSize = 0;
    int overlap = 1;
    SignalDataPtr analysisWindow;
    SignalDataPtr synthesisWindow;
    RealFft fft;
    std::list<SignalDataPtr> outputFrames;
    SignalDataQueue inputQueue;
};

} // namespace vorn::audio

#endif
