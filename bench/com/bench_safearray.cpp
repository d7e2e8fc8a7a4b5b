// Block arrays as a stream makes them: per block an input array filled from the source, an
// output array written from it, both destroyed. Run twice per size on the same calls: with the
// data taken from the C library (calloc and free, as SafeArrayAllocData and SafeArrayDestroy did
// before data was kept) and through SafeArrayCreateVector, whose data is kept for reuse. Prints
// page faults per block (getrusage) and time per block for each, and their ratios.
//
// bench_safearray [blocks]   (2000 by default)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "com/automation.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    double faults = 0; // minor and major page faults per block
    double micros = 0; // per block
};

long Faults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// The data as the C library gives it, on a descriptor of the array API, destroyed by it.
SAFEARRAY* LibraryArray(ULONG count)
{
    SAFEARRAY* psa = nullptr;
    if (FAILED(SafeArrayAllocDescriptorEx(VT_R4, 1, &psa)))
        return nullptr;
    psa->rgsabound[0] = {count, 0};
    psa->pvData = std::calloc(1, count * sizeof(float));
    return psa;
}

SAFEARRAY* KeptArray(ULONG count) { return SafeArrayCreateVector(VT_R4, 0, count); }

void Stream(SAFEARRAY* (*make)(ULONG), const std::vector<float>& source, int blocks)
{
    const auto count = static_cast<ULONG>(source.size());
    for (int b = 0; b < blocks; ++b) {
        SAFEARRAY* in = make(count);
        SAFEARRAY* out = make(count);
        if (in == nullptr || out == nullptr)
            std::exit(1);
        auto* x = static_cast<float*>(in->pvData);
        auto* y = static_cast<float*>(out->pvData);
        std::memcpy(x, source.data(), count * sizeof(float));
        for (ULONG i = 0; i < count; ++i)
            y[i] = 0.5f * x[i];
        SafeArrayDestroy(in);
        SafeArrayDestroy(out);
    }
}

Run Measure(SAFEARRAY* (*make)(ULONG), std::size_t samples, int blocks, int threads)
{
    const std::vector<float> source(samples, 0.25f);
    const long faults = Faults();
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t)
        workers.emplace_back(Stream, make, std::cref(source), blocks);
    Stream(make, source, blocks);
    for (auto& w : workers)
        w.join();
    const double total = double(blocks) * threads;
    return {double(Faults() - faults) / total,
            std::chrono::duration<double, std::micro>(Clock::now() - start).count() / total};
}

} // namespace

int main(int argc, char** argv)
{
    const int blocks = argc > 1 ? std::atoi(argv[1]) : 2000;
    struct Case {
        std::size_t frames;
        int channels;
        int threads;
    };
    const Case cases[] = {{1024, 2, 1},  {4096, 2, 1},  {16384, 2, 1}, {16384, 8, 1},
                          {65536, 2, 1}, {262144, 2, 1}, {16384, 2, 2}, {16384, 2, 4}};
    std::printf("%d blocks per stream: in and out arrays of VT_R4, filled, destroyed\n", blocks);
    std::printf("%8s %3s %7s %9s | %11s %11s | %9s %9s | %9s %9s\n", "frames", "ch", "threads", "KiB/array",
                "faults libc", "faults kept", "us libc", "us kept", "faults x", "time x");
    for (const Case& c : cases) {
        const std::size_t samples = c.frames * static_cast<std::size_t>(c.channels);
        // Warm both paths once so neither pays for first touches of the heap.
        Measure(LibraryArray, samples, 4, c.threads);
        Measure(KeptArray, samples, 4, c.threads);
        const Run library = Measure(LibraryArray, samples, blocks, c.threads);
        const Run kept = Measure(KeptArray, samples, blocks, c.threads);
        std::printf("%8zu %3d %7d %9zu | %11.2f %11.2f | %9.1f %9.1f | %9.1f %9.2f\n", c.frames, c.channels, c.threads,
                    samples * sizeof(float) / 1024, library.faults, kept.faults, library.micros, kept.micros,
                    kept.faults > 0 ? library.faults / kept.faults : library.faults, library.micros / kept.micros);
    }
    std::printf("faults x: page faults per block with the C library's data over kept data (the libc count when "
                "kept data faults none); time x: time per block likewise\n");
    return 0;
}
