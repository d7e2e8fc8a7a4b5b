// Small helpers for the ring buffers of the stream blocks.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace streammath {

// Non-negative remainder, so a negative position still lands inside the ring.
inline std::int32_t Wrap(std::int64_t value, std::int32_t length)
{
    const std::int64_t r = value % length;
    return static_cast<std::int32_t>(r < 0 ? r + length : r);
}

// Truncation toward zero that never meets undefined behaviour: NaN gives 0 and
// values beyond the int32 range saturate.
inline std::int32_t TruncToInt(double v)
{
    if (!(v == v))
        return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

} // namespace streammath
