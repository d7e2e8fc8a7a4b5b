// Kernel library operations on every processor path this machine has, beside plain -O3
// loops, glibc memcpy/memset and libm; reports bytes per second, time per element, and at
// the end the ratio of each path's time to its peer's.
#include <kernels/kernels.h>

#include "core/cpu.h"
#include "core/dispatch.h"
#include "peers.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// 4,194,304 elements, equal to the largest size registered below. A larger size would run past the
// ends of the buffers.
constexpr size_t kMax = size_t{1} << 22;

// The operands of all the benchmarks, shared and reused, so in-place operations see what earlier
// ones left behind. The generator has a fixed seed, which makes the initial contents the same in
// each run.
struct Data {
    std::vector<float> a, b, c, cx, cy;
    std::vector<double> d;
    Data() : a(kMax), b(kMax), c(kMax), cx(2 * kMax), cy(2 * kMax), d(kMax)
    {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> u(0.5f, 2.0f);
        // Values from 0.5 to 2 stay positive and away from zero, so roots, logarithms and
        // quotients of fresh data take no special cases.
        for (size_t i = 0; i < kMax; ++i)
            a[i] = u(rng), b[i] = u(rng), d[i] = u(rng);
        // Shifting by 1.25 gives parts between -0.75 and 0.75. With both signs present, the phase
        // benchmark meets all four quadrants.
        for (auto& v : cx)
            v = u(rng) - 1.25f;
        cy = cx;
    }
};
// Built on the first call, which RegisterAll makes before any timing, and alive until the program
// ends.
Data& D()
{
    static Data data;
    return data;
}
// The float buffer holds real and imaginary parts in turn, so its 2 x kMax floats are seen as kMax
// complex values.
KernelComplex* Cx() { return reinterpret_cast<KernelComplex*>(D().cx.data()); }
KernelComplex* Cy() { return reinterpret_cast<KernelComplex*>(D().cy.data()); }

std::vector<int32_t> UsablePaths()
{
    uint64_t m = 0;
    kern::GetCpuFeatures(&m);
    std::vector<int32_t> paths;
    if (m & kern::CpuFeatureSse2)
        paths.push_back(CpuPathSse2);
    if (m & kern::CpuFeatureSsse3)
        paths.push_back(CpuPathSsse3);
    // This path needs two features at once, so a processor with only the first gets the plain
    // variant above and not this one.
    if ((m & kern::CpuFeatureSsse3) && (m & kern::CpuFeatureMovbe))
        paths.push_back(CpuPathSsse3Movbe);
    if (m & kern::CpuFeatureSse41)
        paths.push_back(CpuPathSse41);
    // The processor bit alone is not enough for AVX: the operating system must also save the wide
    // registers, which the second bit covers.
    if ((m & kern::CpuFeatureAvx) && (m & kern::CpuFeatureOsAvx))
        paths.push_back(CpuPathAvx);
    return paths;
}

// The byte count per element adds what is read and what is written: a float copy counts 4 + 4 = 8,
// an in-place addition 4 + 4 + 4 = 12.
void Count(benchmark::State& st, size_t n, size_t bytesPerElement)
{
    const auto items = static_cast<double>(st.iterations()) * static_cast<double>(n);
    st.SetBytesProcessed(static_cast<int64_t>(items * static_cast<double>(bytesPerElement)));
    // Seconds per element (printed with an SI prefix: n, p).
    st.counters["time/elem"] = benchmark::Counter(items, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One operation: ours on every usable path, and its peer, at each size.
void Register(const std::string& op, size_t bytesPerElement, std::vector<int64_t> sizes,
              std::function<void(size_t)> ours, std::function<void(size_t)> peerRun)
{
    for (int32_t path : UsablePaths()) {
        // The lambda copies the operation and the byte count, because it runs long after Register
        // has returned. Both sides are called through a std::function, so that small overhead,
        // visible mainly at the shortest length, is the same for ours and the peer.
        auto* b =
            benchmark::RegisterBenchmark((op + "/kernels/p" + std::to_string(path)).c_str(), [=](benchmark::State& st) {
                // Set at the start of each run and not restored. Each benchmark of ours chooses
                // its own path this way, so the order in which they run does not matter.
                kern::SetCpuPathForTest(path);
                const auto n = static_cast<size_t>(st.range(0));
                for (auto _ : st) {
                    ours(n);
                    benchmark::ClobberMemory();
                }
                Count(st, n, bytesPerElement);
            });
        for (auto s : sizes)
            b->Arg(s);
    }
    // Registered once, not per path. The ending of the name is what the reporter uses to recognise
    // the divisor.
    auto* b = benchmark::RegisterBenchmark((op + "/peer").c_str(), [=](benchmark::State& st) {
        const auto n = static_cast<size_t>(st.range(0));
        for (auto _ : st) {
            peerRun(n);
            benchmark::ClobberMemory();
        }
        Count(st, n, bytesPerElement);
    });
    for (auto s : sizes)
        b->Arg(s);
}

// The kernels take 32-bit lengths; the largest here is 2^22, which fits easily.
int32_t I(size_t n) { return static_cast<int32_t>(n); }

void RegisterAll()
{
    const std::vector<int64_t> sizes = {64, 1024, 16384, 262144};
    const std::vector<int64_t> memSizes = {64, 1024, 16384, 262144, 1 << 22};
    // This refers to the static data, so the lambdas that capture it by reference stay valid after
    // this function returns. A local declared here would need to be static or captured by value.
    auto& d = D();
    Register(
        "copy", 8, memSizes, [&](size_t n) { VectorCopy(d.a.data(), d.c.data(), I(n)); },
        [&](size_t n) { peer::Copy(d.a.data(), d.c.data(), n); });
    Register(
        "zero", 4, memSizes, [&](size_t n) { VectorZero(d.c.data(), I(n)); },
        [&](size_t n) { peer::Zero(d.c.data(), n); });
    Register(
        "set", 4, memSizes, [&](size_t n) { VectorSet(1.5f, d.c.data(), I(n)); },
        [&](size_t n) { peer::Set(1.5f, d.c.data(), n); });
    Register(
        "widen", 12, sizes, [&](size_t n) { ConvertFloatToDouble(d.a.data(), d.d.data(), I(n)); },
        [&](size_t n) { peer::Widen(d.a.data(), d.d.data(), n); });
    Register(
        "narrow", 12, sizes, [&](size_t n) { ConvertDoubleToFloat(d.d.data(), d.c.data(), I(n)); },
        [&](size_t n) { peer::Narrow(d.d.data(), d.c.data(), n); });
    Register(
        "sqrt", 8, sizes, [&](size_t n) { VectorSqrt(d.a.data(), d.c.data(), I(n)); },
        [&](size_t n) { peer::Sqrt(d.a.data(), d.c.data(), n); });
    Register(
        "exp", 8, sizes, [&](size_t n) { VectorExp(d.a.data(), d.c.data(), I(n)); },
        [&](size_t n) { peer::Exp(d.a.data(), d.c.data(), n); });
    Register(
        "ln", 8, sizes, [&](size_t n) { VectorLn(d.a.data(), d.c.data(), I(n)); },
        [&](size_t n) { peer::Ln(d.a.data(), d.c.data(), n); });
    Register(
        "magnitude", 12, sizes, [&](size_t n) { ComplexMagnitude(Cx(), d.c.data(), I(n)); },
        [&](size_t n) { peer::Magnitude(d.cx.data(), d.c.data(), n); });
    Register(
        "phase", 12, sizes, [&](size_t n) { ComplexPhase(Cx(), d.c.data(), I(n)); },
        [&](size_t n) { peer::Phase(d.cx.data(), d.c.data(), n); });
    Register(
        "add", 12, sizes, [&](size_t n) { VectorAddInPlace(d.a.data(), d.c.data(), I(n)); },
        [&](size_t n) { peer::Add(d.a.data(), d.c.data(), n); });
    Register(
        "multiply", 12, sizes, [&](size_t n) { VectorMultiplyInPlace(d.b.data(), d.b.data(), I(n)); },
        [&](size_t n) { peer::Multiply(d.b.data(), d.b.data(), n); });
    // Dividing by ones keeps the dividends from drifting into subnormals over the iterations.
    static const std::vector<float> ones(kMax, 1.0f);
    Register(
        "divide", 12, sizes, [&](size_t n) { VectorDivideInPlace(ones.data(), d.b.data(), I(n)); },
        [&](size_t n) { peer::Divide(ones.data(), d.b.data(), n); });
    // The factor is the float just above 1, so a pass moves an ordinary value by only one or two
    // units in the last place and many passes do not overflow it.
    Register(
        "scale", 8, sizes, [&](size_t n) { VectorScaleInPlace(1.0000001f, d.c.data(), I(n)); },
        [&](size_t n) { peer::Scale(1.0000001f, d.c.data(), n); });
    Register(
        "complex_multiply", 24, sizes, [&](size_t n) { ComplexMultiplyInPlace(Cx(), Cy(), I(n)); },
        [&](size_t n) { peer::ComplexMultiply(d.cx.data(), d.cy.data(), n); });
    Register(
        "limit_above", 8, sizes, [&](size_t n) { VectorLimitAbove(d.a.data(), d.c.data(), I(n), 1.0f); },
        [&](size_t n) { peer::LimitAbove(d.a.data(), d.c.data(), n, 1.0f); });
    Register(
        "hann", 8, sizes, [&](size_t n) { WindowHannInPlace(d.c.data(), I(n)); },
        [&](size_t n) { peer::Hann(d.c.data(), n); });
    // Static, so it outlives this function and gives each computed result a place in memory that
    // the compiler must keep up to date.
    static float sink;
    Register(
        "sum", 4, sizes, [&](size_t n) { VectorSum(d.a.data(), I(n), &sink, AlgHintFast); },
        [&](size_t n) { sink = static_cast<float>(peer::Sum(d.a.data(), n)); });
    // Runs the other algorithm hint against the same peer as the plain sum, so the two ratios can
    // be compared directly.
    Register(
        "sum_accurate", 4, sizes, [&](size_t n) { VectorSum(d.a.data(), I(n), &sink, AlgHintAccurate); },
        [&](size_t n) { sink = static_cast<float>(peer::Sum(d.a.data(), n)); });
    Register(
        "norm_l2", 4, sizes, [&](size_t n) { VectorNormL2(d.a.data(), I(n), &sink); },
        [&](size_t n) { sink = peer::SumOfSquares(d.a.data(), n); });
    Register(
        "max", 4, sizes, [&](size_t n) { KERN_CALL(VectorMax)
                                         (d.a.data(), I(n), &sink); },
        [&](size_t n) { sink = peer::Max(d.a.data(), n); });
    static KernelComplex bin;
    Register(
        "goertzel", 4, sizes, [&](size_t n) { GoertzelBin(d.a.data(), I(n), &bin, 0.1f); },
        [&](size_t n) { peer::Bin(d.a.data(), n, 0.1f, &bin.re, &bin.im); });
    Register(
        "tone", 4, sizes,
        [&](size_t n) {
            // The generator takes the phase by pointer. A fresh variable makes each pass begin at
            // 0.5, as the peer does with its value argument.
            float phase = 0.5f;
            KERN_CALL(ToneGenerate)(d.c.data(), I(n), 1.0f, 0.01f, &phase, AlgHintFast);
        },
        [&](size_t n) { peer::Tone(d.c.data(), n, 1.0f, 0.01f, 0.5f); });
    // The lambdas copy the mask size because the loop variable is gone when they run.
    for (int32_t mask : {5, 31}) {
        Register(
            "median" + std::to_string(mask), 8, {1024, 16384},
            [&, mask](size_t n) { FilterMedian(d.a.data(), d.c.data(), I(n), mask); },
            [&, mask](size_t n) { peer::Median(d.a.data(), d.c.data(), n, static_cast<size_t>(mask)); });
    }
}

// Collects the per-run times and prints ours/peer ratios after the normal report.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            // Summary rows such as a mean are passed over; they would not stand for a single run.
            if (r.run_type != Run::RT_Iteration)
                continue;
            const std::string name = r.benchmark_name();
            const auto slash = name.find('/');
            const auto last = name.rfind('/');
            // Splits the name at its first and last slash. For copy/kernels/p1/64 these are at 4
            // and 15, giving the operation copy, the variant kernels/p1 and the key "copy n=64".
            const std::string op = name.substr(0, slash), variant = name.substr(slash + 1, last - slash - 1);
            times_[op + " n=" + name.substr(last + 1)][variant] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios()
    {
        std::printf("\nTime relative to the peer (below 1: ours is faster)\n");
        // The keys are ordered as text, so n=1024 comes before n=64. An operation whose peer did
        // not run has no divisor and is left out.
        for (const auto& [key, variants] : times_) {
            const auto peer = variants.find("peer");
            if (peer == variants.end())
                continue;
            std::printf("%-28s", key.c_str());
            // Dropping eight characters removes "kernels/" and leaves the path, such as p1. The
            // peer must be skipped first, as its name is shorter than that and substr would throw.
            for (const auto& [variant, t] : variants)
                if (variant != "peer")
                    std::printf("  %s %.2f", variant.substr(8).c_str(), t / peer->second);
            std::printf("\n");
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> times_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Registration has to be complete before the run starts. It also builds the shared data, so
    // the first benchmark does not pay for it.
    RegisterAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios need all variants of an operation, so they can only be printed once the whole run
    // is over.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
