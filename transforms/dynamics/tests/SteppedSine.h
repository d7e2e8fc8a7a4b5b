// The stepped sine the dynamics processors' and limiters' static curves are measured on.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace dynamics_test {

// Identical channels of a 997 Hz sine stepped from -80 to 0 dBFS in 2 dB steps of 0.5 s,
// after a 3 s lead-in at -80 dB that lets a follower starting at full scale fall.
inline std::vector<float> SteppedSine(int channels, int rate, std::size_t& lead, std::size_t& step)
{
    lead = 3 * rate;
    step = rate / 2;
    std::vector<float> v;
    v.reserve((lead + 41 * step) * channels);
    std::size_t i = 0;
    auto add = [&](double db, std::size_t frames) {
        const double a = std::pow(10.0, db / 20.0);
        for (std::size_t k = 0; k < frames; ++k, ++i)
            for (int c = 0; c < channels; ++c)
                v.push_back(static_cast<float>(a * std::sin(2.0 * M_PI * 997.0 * static_cast<double>(i) / rate)));
    };
    add(-80.0, lead);
    for (int s = 0; s <= 40; ++s)
        add(-80.0 + 2.0 * s, step);
    return v;
}

} // namespace dynamics_test
