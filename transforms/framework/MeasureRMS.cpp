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
    m_attack = static_cast<float>(1.0 - std::pow(10.0, -3.0 / (rate * attackSeconds)));
    m_release = static_cast<float>(1.0 - std::pow(10.0, -3.0 / (rate * releaseSeconds)));
}

float CMeasureRMS::Process(float x, std::int64_t)
{
    const float s = x * x;
    const float c = m_meanSquare < s ? m_attack : m_release;
    m_meanSquare = m_meanSquare * (1.0f - c) + s * c;
    return std::sqrt(m_meanSquare);
}
