// The Windows C runtime's rand()/srand(): a 15-bit linear congruential generator
// (state = state * 214013 + 2531011, result bits 16..30, RAND_MAX 32767, state 1
// before the first seed). Algorithms whose output is specified against that runtime
// (dither noise, temporary names) use it instead of the C library's rand, whose
// range and sequence differ.
//
// Names: win::MsvcRandom is a generator object; give each stream or pool its own
// where shared state would be a fault. win_rand()/win_srand() are the free pair; like
// the Windows runtime, their state is kept per thread (a new thread starts at 1), so
// no two threads ever race on it. They are prefixed so they never clash with the C
// library's rand/srand/RAND_MAX.
#pragma once

#include <cstdint>

#define WIN_RAND_MAX 32767

namespace win {

class MsvcRandom {
public:
    static constexpr int kMax = WIN_RAND_MAX;

    explicit MsvcRandom(std::uint32_t seed = 1) noexcept : state_(seed) {}
    void Seed(std::uint32_t seed) noexcept { state_ = seed; }
    int Next() noexcept
    {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7FFF);
    }
    std::uint32_t State() const noexcept { return state_; }

private:
    std::uint32_t state_;
};

} // namespace win

int win_rand() noexcept;
void win_srand(unsigned int seed) noexcept;
