// Crossfade curves: one mapper per 16-bit transition shape, giving the fade-in and fade-out gain
// at progress x in [0, 1]. Results are single-precision, with pi as the float 3.1415927.
//
// Thread: any thread; the mappers keep no state.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

namespace engine {

class CAudioTransitionMapper {
public:
    virtual ~CAudioTransitionMapper() = default;
    virtual float MapFadeIn(float x) const = 0;
    virtual float MapFadeOut(float x) const = 0;
};

class CConstantPowerMapper final : public CAudioTransitionMapper {
public:
    float MapFadeIn(float x) const override { return std::sqrt(x); }
    float MapFadeOut(float x) const override { return std::sqrt(1.0f - x); }
};

class CSinusoidalMapper final : public CAudioTransitionMapper {
public:
    static constexpr float kPi = 3.1415927f;
    float MapFadeIn(float x) const override { return 0.5f - 0.5f * std::cos(kPi * x); }
    float MapFadeOut(float x) const override { return 0.5f + 0.5f * std::cos(kPi * x); }
};

class CLinearMapper final : public CAudioTransitionMapper {
public:
    float MapFadeIn(float x) const override { return x; }
    float MapFadeOut(float x) const override { return 1.0f - x; }
};

// Falls by 40 dB over the fade; its fade-in therefore ends at 0.9, not 1.
class CExponentialMapper final : public CAudioTransitionMapper {
public:
    float MapFadeIn(float x) const override { return 1.0f - std::sqrt(MapFadeOut(x)); }
    float MapFadeOut(float x) const override { return std::pow(10.0f, x * -40.0f / 20.0f); }
};

class CLogarithmicMapper final : public CAudioTransitionMapper {
public:
    float MapFadeIn(float x) const override { return 1.0f - std::sqrt(MapFadeOut(x)); }
    float MapFadeOut(float x) const override
    {
        const float v = 100.0f - 99.0f * x;
        return v > 0.01f ? std::log10(v) * 20.0f / 40.0f : -40.0f / 40.0f;
    }
};

// 1 sinusoidal, 2 linear, 3 exponential, 4 logarithmic; anything else constant power.
inline std::unique_ptr<CAudioTransitionMapper> CreateTransitionMapper(std::int16_t shape)
{
    switch (shape) {
    case 1: return std::make_unique<CSinusoidalMapper>();
    case 2: return std::make_unique<CLinearMapper>();
    case 3: return std::make_unique<CExponentialMapper>();
    case 4: return std::make_unique<CLogarithmicMapper>();
    default: return std::make_unique<CConstantPowerMapper>();
    }
}

} // namespace engine
