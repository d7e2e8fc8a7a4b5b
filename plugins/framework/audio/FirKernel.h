// Per-channel FIR filtering of blocks through the kernel library's FIR states, the delay
// lines carried from block to block.
#ifndef HARMOLITH_PLUGINS_FIRKERNEL_H
#define HARMOLITH_PLUGINS_FIRKERNEL_H

#include <vector>

#include "SignalData.h"

struct FirState;

namespace vorn::audio {

class FirKernel {
public:
    FirKernel() = default;
    ~FirKernel();
    FirKernel(const FirKernel&) = delete;
    FirKernel& operator=(const FirKernel&) = delete;

    void setImpulse(const SignalDataPtr& impulse);
    // Same shape: new taps, delay lines kept; another shape: states made anew from silence.
    void updateImpulse(const SignalDataPtr& impulse);
    SignalDataPtr filter(const SignalDataPtr& input);
    // history: at most taps samples per channel, oldest first.
    void loadHistory(const SignalDataPtr& history);
    SignalDataPtr getHistory();
    void clearHistory();
    int32_t tapCount() const { return taps; }

private:
    void releaseStates();

    std::vector<FirState*> states;
    int32_t taps = 0;
    int32_t numChannels = 0;
};

} // namespace vorn::audio

#endif
