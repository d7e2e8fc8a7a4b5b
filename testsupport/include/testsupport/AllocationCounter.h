// Counts what the calling thread allocates, for tests that show a steady-state path allocates
// nothing: a test program that uses it gets a global operator new that counts (the library
// replaces it), beside the object model's count of SAFEARRAYs.
#pragma once

#include <cstdint>

namespace testsupport {

class CountingAllocations {
public:
    CountingAllocations();
    ~CountingAllocations();
    CountingAllocations(const CountingAllocations&) = delete;
    CountingAllocations& operator=(const CountingAllocations&) = delete;

    // operator new calls made by this thread since construction.
    long Allocations() const;
    // SAFEARRAY allocations (descriptors and data) made since construction, by any thread.
    std::uint64_t Arrays() const;

private:
    std::uint64_t m_arraysBefore;
};

} // namespace testsupport
