// The click and crackle removal engine: per overlapping analysis block, linear-prediction
// click detection and repair and spectral gating around crackle samples.
//
// Threads: prepare, reset and process on the audio thread; parameters (atomics) and
// takeEventRates from the editor's thread.
#ifndef HARMOLITH_PLUGINS_DECLICKER_H
#define HARMOLITH_PLUGINS_DECLICKER_H

#include <atomic>
#include <vector>

#include "BaseAudioProcessor.h"
#include "FirKernel.h"
#include "RealFft.h"

namespace vorn::audio {

class Declicker : public BaseAudioProcessor {
public:
    static constexpr int numParameters = 8;
    // Repairs are sized for this longest click; longer settings are capped to it.
    static constexpr float maximumClickLengthMs = 10.0f;

    struct ClickEvent {
        int channel, start, end;
    };
    struct CrackleEvent {
        int channel, position;
    };

    bool prepare(int numChannels, double sampleRate) override;
    int getLatency() override { return contextLength + blockSize; }
    void getParameterRange(int index, float& minimum, float& maximum) override;
    float getParameter(int index) override;
    void setParameter(int index, float value) override;
    void reset() override;
    SignalDataPtr process(const SignalDataPtr& input) override;

    bool takeEventRates(float& crackleRate, float& clickRate);
    int getBlockSize() const { return blockSize; }
    int getContextLength() const { return contextLength; }
    int getDetectionGuard() const { return detectionGuard; }

private:
    SignalDataPtr makeSmoothingKernel(int length);
    SignalDataPtr makeFadeWindow(int length);
    void detectEvents(const SignalDataPtr& block, const SignalDataPtr& predictor, std::vector<ClickEvent>& clicks,
                      std::vector<CrackleEvent>& crackles, std::vector<float>& residualRms, std::vector<int>& clickEnd);
    SignalDataPtr repairClicks(const SignalDataPtr& block, const SignalDataPtr& predictor,
                               const std::vector<ClickEvent>& clicks);
    SignalDataPtr decrackle(const SignalDataPtr& work, const std::vector<CrackleEvent>& crackles,
                            const std::vector<float>& residualRms);
    SignalDataPtr firFilter(const SignalDataPtr& taps, const SignalDataPtr& x);

    RealFft fft;
    SignalDataQueue inputQueue;
    SignalDataQueue outputQueue;
    SignalDataPtr analysisWindow;
    SignalDataPtr fadeWindow;
    SignalDataPtr smoothingKernel;
    SignalDataPtr previousTail;
    int blockSize = 0;
    int contextLength = 0;
    int detectionGuard = 0;
    int smoothingLength = 1;
    const int shortPredictorLength = 24;
    const int longPredictorLength = 240;
    const float smoothingMs = 0.5f;
    const float marginFraction = 0.05f;
    // 64-bit: 32-bit counts overflow after hours of audio between two reads.
    std::atomic<int64_t> crackleCount{0};
    std::atomic<int64_t> clickCount{0};
    std::atomic<int64_t> countedSamples{0};
    std::vector<int> carryEnd;
    std::atomic<bool> enableDeclick{true};
    std::atomic<float> clickSensitivity{30.0f};
    std::atomic<float> clickLengthMs{2.0f};
    std::atomic<bool> detectDropouts{false};
    std::atomic<bool> enableDecrackle{true};
    std::atomic<float> crackleSensitivity{30.0f};
    std::atomic<float> crackleReduction{30.0f};
    const float fadeMs = 0.2f;
    std::atomic<bool> residualMode{false};
};

} // namespace vorn::audio

#endif
