// Real FFT of the kernel library against FFTW's r2c/c2r (FFTW_MEASURE), and FIR filtering
// against an FFTW overlap-save of the same size and a plain direct loop. Both sides use
// the same 32-byte-aligned buffers. After the runs a table prints, per case, the time
// ratio ours/peer and, for the FFT, GFLOP/s = 2.5 N log2 N / t.
#include <kernels/kernels.h>

#include "core/cpu.h"
#include "core/dispatch.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Allocates and fills a buffer that the caller frees with AlignedFree. The fixed seed gives each
// buffer the same sequence from its start, so runs are repeatable. The byte count is passed as a
// 32-bit value, so the length must stay below 2^29 floats.
float* Buffer(int64_t floats)
{
    float* p = static_cast<float*>(AlignedAlloc(static_cast<int32_t>(4 * floats)));
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int64_t i = 0; i < floats; ++i)
        p[i] = dist(gen);
    return p;
}

// Ties one transform length to our spec, the two FFTW plans and the pair of buffers they share.
// The plans remember the buffer addresses, so in and out must not be replaced once the object is
// built.
struct FftCase {
    int n;
    float* in;
    float* out;
    FftRealSpec* spec = nullptr;
    void* work = nullptr;
    fftwf_plan forward, inverse;
    explicit FftCase(int order) : n(1 << order)
    {
        in = Buffer(n + 2);
        // The spectrum of n real samples has n/2 + 1 complex bins, which is n + 2 floats: 64
        // samples give 33 bins or 66 floats.
        out = Buffer(n + 2);
        // FFTW leaves its transforms unscaled, so ours is asked for no scaling either and neither
        // side does an extra multiplication.
        FftRealCreateSpec(&spec, order, FftScaleNone, AlgHintFast);
        int32_t bytes = 0;
        FftRealGetWorkSize(spec, &bytes);
        // A spec may need no work buffer, in which case the pointer stays null and is passed on as
        // such.
        if (bytes > 0)
            work = AlignedAlloc(bytes);
        forward = fftwf_plan_dft_r2c_1d(n, in, reinterpret_cast<fftwf_complex*>(out), FFTW_MEASURE);
        inverse = fftwf_plan_dft_c2r_1d(n, reinterpret_cast<fftwf_complex*>(out), in, FFTW_MEASURE);
        // Planning may have clobbered the buffers; give both sides the same data.
        std::vector<float> fresh(static_cast<size_t>(n) + 2);
        std::mt19937 gen(3);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        for (auto& v : fresh)
            v = dist(gen);
        std::copy(fresh.begin(), fresh.end(), in);
        // Leaves a real spectrum in out, so an inverse benchmark has valid input even when no
        // forward one ran before it.
        FftRealForward(in, out, spec, work);
    }
};

// One case per (path, order); a spec runs the kernels of the path that created it.
FftCase& Case(int order)
{
    // The path in force is part of the key, so the path must be switched before this is called.
    // The FFTW functions run without a switch and get the case of the default path.
    static std::map<std::pair<int, int>, FftCase*> cases;
    auto& c = cases[{kern::CurrentPath(), order}];
    // Cases are kept until the process ends. The benchmark library may call a function several
    // times while it settles on an iteration count, and the costly FFTW planning must not be
    // repeated for each call.
    if (c == nullptr)
        c = new FftCase(order);
    return *c;
}

void SetFlops(benchmark::State& state, int n)
{
    // A real transform is counted as half of the usual 5 N log2 N for a complex one. For N = 1024
    // that is 2.5 x 1024 x 10 = 25600 operations, so 2 us per transform gives 12.8 GFLOP/s. The
    // flag multiplies the value by the iterations and divides by the time.
    state.counters["GFLOP/s"] = benchmark::Counter(2.5 * n * std::log2(static_cast<double>(n)) / 1e9,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

void OursForward(benchmark::State& state)
{
    FftCase& c = Case(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        FftRealForward(c.in, c.out, c.spec, c.work);
        // Makes the compiler assume that memory was read and changed here, so it cannot drop or
        // merge the writes of successive passes.
        benchmark::ClobberMemory();
    }
    SetFlops(state, c.n);
}
void FftwForward(benchmark::State& state)
{
    FftCase& c = Case(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The plan already carries its buffers. This out-of-place forward transform keeps its
        // input, so each pass works on the same signal.
        fftwf_execute(c.forward);
        benchmark::ClobberMemory();
    }
    SetFlops(state, c.n);
}
// The inverse runs from the spectrum buffer into the signal buffer, like FFTW's c2r.
// FFTW's c2r destroys its input, so both sides run on a spectrum refreshed only by setup.
void OursInverse(benchmark::State& state)
{
    FftCase& c = Case(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        FftRealInverse(c.out, c.in, c.spec, c.work);
        benchmark::ClobberMemory();
    }
    SetFlops(state, c.n);
}
void FftwInverse(benchmark::State& state)
{
    FftCase& c = Case(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        fftwf_execute(c.inverse);
        benchmark::ClobberMemory();
    }
    SetFlops(state, c.n);
}

// Main registers each pair from these two lists and PrintTables looks the same pairs up, so a
// change here reaches both.
constexpr int kFirTaps[] = {16, 64, 256, 1024, 4096};
constexpr int kFirBlocks[] = {256, 511, 512, 4096};

void OursFir(benchmark::State& state)
{
    const int taps = static_cast<int>(state.range(0)), kFirBlock = static_cast<int>(state.range(1));
    float* h = Buffer(taps);
    float* x = Buffer(kFirBlock);
    float* y = Buffer(kFirBlock);
    // The filter state is made once per call, outside the timed loop, so the loop measures
    // filtering only.
    FirState* fir = nullptr;
    FirCreate(&fir, h, taps, nullptr);
    for (auto _ : state) {
        FirFilter(x, y, kFirBlock, fir);
        benchmark::ClobberMemory();
    }
    // One item is one output sample, whatever the number of taps, which makes the rates of the
    // three FIR benchmarks comparable.
    state.SetItemsProcessed(state.iterations() * kFirBlock);
    // The state goes before the coefficients, an order that holds whether or not it still points
    // at them.
    FirRelease(fir);
    AlignedFree(h);
    AlignedFree(x);
    AlignedFree(y);
}

// Overlap-save with FFTW at the FFT length the library picks (2n < N <= 4n).
void FftwOverlapSave(benchmark::State& state)
{
    const int taps = static_cast<int>(state.range(0)), kFirBlock = static_cast<int>(state.range(1));
    int order = 2;
    // Finds the smallest power of two above the tap count; the FFT length is twice that. For 16
    // taps it stops at 32, so n = 64 and each transform yields 64 - 16 + 1 = 49 usable samples.
    while ((1 << order) <= taps)
        ++order;
    const int n = 1 << (order + 1), kept = n - taps + 1;
    float* h = Buffer(n + 2);
    // The output at t reads the input from t to t + taps - 1, so the input needs taps - 1 samples
    // beyond the block length.
    float* x = Buffer(kFirBlock + taps);
    float* y = Buffer(kFirBlock);
    float* block = Buffer(n + 2);
    float* spectrum = Buffer(n + 2);
    // Both plans work in place, so block holds n samples at one moment and n/2 + 1 complex bins at
    // the next. That is why it has n + 2 floats.
    fftwf_plan fwd = fftwf_plan_dft_r2c_1d(n, block, reinterpret_cast<fftwf_complex*>(block), FFTW_MEASURE);
    fftwf_plan inv = fftwf_plan_dft_c2r_1d(n, reinterpret_cast<fftwf_complex*>(block), block, FFTW_MEASURE);
    // The coefficients are padded with zeros to the FFT length so that their spectrum has as many
    // bins as that of a signal block.
    for (int i = taps; i < n; ++i)
        h[i] = 0.0f;
    // FFTW_ESTIMATE plans without touching the arrays. A measuring plan would overwrite the
    // coefficients already prepared in h.
    fftwf_plan hp = fftwf_plan_dft_r2c_1d(n, h, reinterpret_cast<fftwf_complex*>(spectrum), FFTW_ESTIMATE);
    fftwf_execute(hp);
    fftwf_destroy_plan(hp);
    // An unscaled forward and inverse pair multiplies the signal by n. The correction is folded
    // into the spectral product to avoid another pass over the data.
    const float scale = 1.0f / static_cast<float>(n);
    for (auto _ : state) {
        // Each step moves on by the usable samples. With 256 taps and a block of 4096, n is 1024
        // and kept is 769, so there are six steps and the last one delivers 4096 - 3845 = 251
        // samples.
        for (int t = 0; t < kFirBlock; t += kept) {
            const int g = std::min(kept, kFirBlock - t);
            // Near the end fewer than n samples remain and the tail of block keeps old values.
            // They do no harm to the output, because the g samples kept below depend only on the
            // first g + taps - 1 inputs, which are always copied.
            std::copy(x + t, x + t + std::min(n, kFirBlock + taps - 1 - t), block);
            fftwf_execute(fwd);
            for (int k = 0; k <= n / 2; ++k) {
                // All four values are read before the product is stored, since it goes back into
                // the same bin of block.
                const float br = block[2 * k], bi = block[2 * k + 1], sr = spectrum[2 * k], si = spectrum[2 * k + 1];
                block[2 * k] = (br * sr - bi * si) * scale;
                block[2 * k + 1] = (br * si + bi * sr) * scale;
            }
            fftwf_execute(inv);
            // The product of the spectra is a circular convolution, so the first taps - 1 results
            // are mixed with samples wrapped from the end. They are skipped, and the rest equal
            // the direct filter.
            std::copy(block + taps - 1, block + taps - 1 + g, y + t);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFirBlock);
    fftwf_destroy_plan(fwd);
    fftwf_destroy_plan(inv);
    for (float* p : {h, x, y, block, spectrum})
        AlignedFree(p);
}

void DirectFir(benchmark::State& state)
{
    const int taps = static_cast<int>(state.range(0)), kFirBlock = static_cast<int>(state.range(1));
    float* h = Buffer(taps);
    float* x = Buffer(kFirBlock + taps);
    float* y = Buffer(kFirBlock);
    for (auto _ : state) {
        for (int i = 0; i < kFirBlock; ++i) {
            float acc = 0.0f;
            // The newest sample meets the first coefficient. With 16 taps and i = 0, k runs from
            // x[15] down to x[0], the same alignment as in the overlap-save version.
            for (int k = 0; k < taps; ++k)
                acc += h[k] * x[i + taps - 1 - k];
            y[i] = acc;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFirBlock);
    for (float* p : {h, x, y})
        AlignedFree(p);
}

// Keeps every run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Stored under the full name with its arguments, for example FftwForward/10. A later
        // report with the same name replaces the earlier time.
        for (const Run& r : runs)
            times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // One table per direction with a column of ours/FFTW per path; a ratio above 1.2 for
    // N = 2^6 .. 2^16 is marked with '!'. Then the FIR ratios per path.
    void PrintTables(const std::vector<int>& paths) const
    {
        for (const char* dir : {"Forward", "Inverse"}) {
            std::printf("\n%s, ours/FFTW\n%-8s", dir, "N");
            for (int p : paths)
                std::printf(" %9s", ("path " + std::to_string(p)).c_str());
            std::printf("\n");
            for (int order = 6; order <= 20; ++order) {
                // The key must match the registered name and argument exactly. If the peer was
                // filtered out there is nothing to divide by, and the whole row is left out.
                const auto peer = times_.find(std::string("Fftw") + dir + "/" + std::to_string(order));
                if (peer == times_.end())
                    continue;
                std::printf("%-8s", ("2^" + std::to_string(order)).c_str());
                for (int p : paths) {
                    const auto ours =
                        times_.find("Path" + std::to_string(p) + "Ours" + dir + "/" + std::to_string(order));
                    // A missing time of ours still prints a placeholder of the same width, so the
                    // later columns stay under their headings.
                    if (ours == times_.end()) {
                        std::printf(" %9s", "-");
                        continue;
                    }
                    const double r = ours->second / peer->second;
                    // Below 1 ours is faster. The mark takes one character and the number eight,
                    // together the nine of the heading. A ratio of 1.25 at order 16 is marked, at
                    // order 17 it is not.
                    std::printf(" %8.2f%c", r, order <= 16 && r > 1.2 ? '!' : ' ');
                }
                std::printf("\n");
            }
        }
        for (int p : paths) {
            const std::string tag = "Path" + std::to_string(p);
            std::printf("\nFIR, path %d\n%-12s %16s %16s\n", p, "taps/block", "ours/FFTW o-s", "ours/direct");
            for (int taps : kFirTaps)
                for (int block : kFirBlocks) {
                    const std::string arg = "/" + std::to_string(taps) + "/" + std::to_string(block);
                    const auto ours = times_.find(tag + "OursFir" + arg);
                    const auto os = times_.find("FftwOverlapSave" + arg);
                    const auto direct = times_.find("DirectFir" + arg);
                    // A row needs all three times, so a filtered run prints only the complete
                    // combinations.
                    if (ours == times_.end() || os == times_.end() || direct == times_.end())
                        continue;
                    std::printf("%-12s %16.2f %16.2f\n", (std::to_string(taps) + "/" + std::to_string(block)).c_str(),
                                ours->second / os->second, ours->second / direct->second);
                }
        }
    }

private:
    std::map<std::string, double> times_;
};

// Runs a benchmark function of ours on one processor path.
template <void (*Fn)(benchmark::State&)> void OnPath(benchmark::State& state, int path)
{
    // The setter returns the previous path, which is put back afterwards so that the FFTW
    // benchmarks and later lookups in Case see the default again. The function must fetch its case
    // or create its state while the switch is in force.
    const int32_t old = kern::SetCpuPathForTest(path);
    Fn(state);
    kern::SetCpuPathForTest(old);
}

// Every path this processor can run: the selected one and the ones below it that its
// features allow (path 0 runs path 1's code and is left out).
std::vector<int> PathsOfThisCpu()
{
    // Read before anything has switched paths, so this is the library's own choice and the upper
    // limit of the list.
    const int selected = kern::CurrentPath();
    uint64_t mask = 0;
    kern::GetCpuFeatures(&mask);
    std::vector<int> paths;
    for (int p = CpuPathSse2; p <= selected; ++p) {
        if (p == CpuPathSsse3Movbe && (mask & kern::CpuFeatureMovbe) == 0)
            continue;
        paths.push_back(p);
    }
    if (paths.empty())
        paths.push_back(CpuPathSse2);
    return paths;
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before the list of paths is made, because that list starts from the path the library
    // has selected.
    KernelLibraryInit();
    const std::vector<int> paths = PathsOfThisCpu();
    for (int p : paths) {
        const std::string tag = "Path" + std::to_string(p);
        for (int order = 6; order <= 20; ++order) {
            // The path is part of the name because the same function is registered once per path.
            // PrintTables builds identical names to find the results.
            benchmark::RegisterBenchmark((tag + "OursForward").c_str(), OnPath<OursForward>, p)->Arg(order);
            benchmark::RegisterBenchmark((tag + "OursInverse").c_str(), OnPath<OursInverse>, p)->Arg(order);
        }
        for (int taps : kFirTaps)
            for (int block : kFirBlocks)
                benchmark::RegisterBenchmark((tag + "OursFir").c_str(), OnPath<OursFir>, p)->Args({taps, block});
    }
    // The peers carry no path in their names: one run of each serves as the divisor for all paths.
    benchmark::RegisterBenchmark("FftwForward", FftwForward)->DenseRange(6, 20, 1);
    benchmark::RegisterBenchmark("FftwInverse", FftwInverse)->DenseRange(6, 20, 1);
    for (int taps : kFirTaps)
        for (int block : kFirBlocks) {
            benchmark::RegisterBenchmark("FftwOverlapSave", FftwOverlapSave)->Args({taps, block});
            benchmark::RegisterBenchmark("DirectFir", DirectFir)->Args({taps, block});
        }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintTables(paths);
    benchmark::Shutdown();
    return 0;
}
