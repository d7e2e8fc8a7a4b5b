// RMS level follower with separate attack and release.
#pragma once

#include "AudioStreamOp.h"

class CMeasureRMS : public IAudioStreamOp {
public:
    virtual ~CMeasureRMS() = default;

    void SetSampleRate(std::int32_t rate) override;
    // The level is kept on purpose: a follower re-armed for a new run starts where it was.
    void Reset() override {}
    float Process(float x, std::int64_t position) override;
    virtual void SetLevel(float meanSquare) { m_meanSquare = meanSquare; }

    // After the given time the level has covered all but a thousandth of a step.
    void SetTimes(float attackSeconds, float releaseSeconds);
    float GetMeanSquare() const { return m_meanSquare; }

private:
    float m_meanSquare = 0.0f;
    float m_attack = 0.0f;
    float m_release = 0.0f;
    std::int32_t m_rate = 0;
};
