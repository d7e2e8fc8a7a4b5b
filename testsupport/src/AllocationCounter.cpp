/*
 * Replaces the global operator new and delete with versions over malloc and free, and counts the
 * calls a thread makes while a CountingAllocations lives on it. The count is per thread, so it
 * must be read on the thread that constructed the object.
 */
#include "testsupport/AllocationCounter.h"

#include <cstdlib>
#include <new>

#include "com/audio_block.h"

namespace {

// Shared by all counters of a thread: constructing a second one restarts the count, and destroying
// it stops counting.
thread_local bool t_counting = false;
thread_local long t_allocations = 0;

void* Allocate(std::size_t n)
{
    if (t_counting)
        ++t_allocations;
    // malloc(0) may return null, which would look like a failure here.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace testsupport {

CountingAllocations::CountingAllocations() : m_arraysBefore(com::SafeArrayAllocationCount())
{
    t_allocations = 0;
    t_counting = true;
}

CountingAllocations::~CountingAllocations() { t_counting = false; }

long CountingAllocations::Allocations() const { return t_allocations; }

std::uint64_t CountingAllocations::Arrays() const { return com::SafeArrayAllocationCount() - m_arraysBefore; }

} // namespace testsupport
