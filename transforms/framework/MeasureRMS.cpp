#include "MeasureRMS.h"

#include <cmath>

void CMeasureRMS::SetSampleRate(std::int32_t rate)
{
    m_rate = rate;
    SetLevel(0.0f);
}

void CMeasureRMS::SetTimes(float attackSeconds, float releaseSeconds)
{
    if (m_rate == 0)
        return;
    const double rate = m_rate;
    // A time of 0 follows at once. A negative or NaN time (or rate) would give a
    // coefficient outside [0, 1] and a level that runs off to infinity, so it follows at
    // once too: the limit as the time shrinks to 0.
    auto coefficient = [rate](float seconds) {
        const double samples = rate * seconds;
        if (!(samples > 0.0))
            return 1.0f;
        return static_cast<float>(1.0 - std::pow(10.0, -3.0 / samples));
    };
    m_attack = coefficient(attackSeconds);
    m_release = coefficient(releaseSeconds);
}

float CMeasureRMS::Process(float x, std::int64_t)
{
    const float s = x * x;
    const float c = m_meanSquare < s ? m_attack : m_release;
    m_meanSquare = m_meanSquare * (1.0f - c) + s * c;
    return std::sqrt(m_meanSquare);
}
