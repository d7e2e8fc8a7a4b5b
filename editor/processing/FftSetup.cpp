/*
 * Holds the spec and work buffer of an in-place real FFT; Setup must succeed before Forward
 * transforms anything, and a failed Setup leaves all of it released.
 */
#include "FftSetup.h"

#include <atomic>

namespace {
std::atomic<int> g_statusForTest{0};
}

void FftSetup::SetStatusForTest(int status) { g_statusForTest.store(status); }

// Base-two logarithm rounded down: 1024 gives 10, 1000 gives 9, and 1 or less gives 0.
int FftSetup::OrderOf(std::int32_t n)
{
    int order = 0;
    for (; n > 1; n /= 2)
        ++order;
    return order;
}

void FftSetup::Release()
{
    if (spec)
        FftRealReleaseSpec(spec);
    if (work)
        AlignedFree(work);
    spec = nullptr;
    work = nullptr;
    ready = false;
}

bool FftSetup::Setup(std::int32_t n)
{
    Release();
    int status = FftRealCreateSpec(&spec, OrderOf(n), FftScaleSqrt, AlgHintFast);
    // A nonzero test status discards the real spec, so the failure path below runs as if creation
    // had failed.
    if (int forced = g_statusForTest.load()) {
        if (spec)
            FftRealReleaseSpec(spec);
        spec = nullptr;
        status = forced;
    }
    int32_t bytes = 0;
    if (status != StatusOk || !spec || FftRealGetWorkSize(spec, &bytes) != StatusOk || bytes < 0) {
        Release();
        return false;
    }
    // A work size of zero is valid and leaves work null.
    work = bytes > 0 ? AlignedAlloc(bytes) : nullptr;
    if (bytes > 0 && !work) {
        Release();
        return false;
    }
    size = n;
    ready = true;
    return true;
}

bool FftSetup::Forward(float* buffer) const { return ready && FftRealForwardInPlace(buffer, spec, work) == StatusOk; }
