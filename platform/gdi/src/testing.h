// A seam for the handle tests only: moves the handle sequence forward, so a test reaches the
// end of the 32-bit range without creating a billion objects. Never moves back.
#pragma once

#include <cstdint>

namespace gdi::testing {
void SkipHandleIdsTo(std::uint32_t next) noexcept;
} // namespace gdi::testing
