// The partitioned FFT convolver against the kernel library's FIR with the same
// response, the spectral framework's cost per frame, and the sample queue against a
// bare memcpy ring. Each pair runs in one process on the same data; compare their
// items_per_second.
#include "AudioArray.h"
#include "shared/AudioQueue.h"
#include "BaseFFTTransform.h"
#include "FFTFilter.h"
#include "KernelSeam.h"
#include "com/atl/object.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Times engine parts and their plain peers in Google Benchmark loops over noise with fixed seeds.
// Buffers and most objects are made before each loop, so only the repeated calls are measured, and
// the items reported are samples or frames, not calls. The convolver and the FIR share seeds 1 and
// 2, and the queue and the ring share seed 4, so each pair starts from equal data. A pass-through
// transform stands on the spectral framework so that its benchmark shows the framework's own cost.
std::vector<float> Noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, 0.3f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

void BM_PartitionedConvolution(benchmark::State& state)
{
    const auto length = static_cast<std::int32_t>(state.range(0));
    const auto response = Noise(static_cast<std::size_t>(length), 1);
    CFFTFilter filter;
    // SkipWithError only marks the run as failed; the return is needed to keep an unready filter
    // from being used.
    if (!filter.Init(length)) {
        state.SkipWithError("the filter cannot be set up");
        return;
    }
    filter.SetImpulseResponse(response.data());
    auto block = Noise(CFFTFilter::kBlock, 2);
    for (auto _ : state) {
        filter.Process(block.data());
        benchmark::DoNotOptimize(block.data());
    }
    // One iteration counts kBlock samples whatever the response length, so the rate shows directly
    // what a longer response costs.
    state.SetItemsProcessed(state.iterations() * CFFTFilter::kBlock);
}
BENCHMARK(BM_PartitionedConvolution)->Arg(1024)->Arg(16384)->Arg(131072);

// Peer: the kernel library's FIR with the same taps.
void BM_KernelFir(benchmark::State& state)
{
    const auto length = static_cast<std::int32_t>(state.range(0));
    const auto taps = Noise(static_cast<std::size_t>(length), 1);
    void* fir = nullptr;
    // The FIR's state lives behind this handle from here to FirRelease, with both calls outside
    // the timed loop.
    kseam::FirCreate(&fir, taps.data(), length);
    const auto in = Noise(CFFTFilter::kBlock, 2);
    std::vector<float> out(in.size());
    for (auto _ : state) {
        kseam::FirFilter(in.data(), out.data(), CFFTFilter::kBlock, fir);
        benchmark::DoNotOptimize(out.data());
    }
    kseam::FirRelease(fir);
    state.SetItemsProcessed(state.iterations() * CFFTFilter::kBlock);
}
// The lengths match the convolver's, so the results can be compared row by row.
BENCHMARK(BM_KernelFir)->Arg(1024)->Arg(16384)->Arg(131072);

// Hands every channel's spectrum back unchanged and has no settings to store. The field n must be
// set before Initialize, which passes it to SetFFTSize; a later change has no effect until
// Initialize runs again.
class CIdentity : public CBaseFFTTransform {
public:
    std::int32_t n = 2048;
    STDMETHODIMP Initialize(LONG rate, SHORT channels) override
    {
        CBaseFFTTransform::Initialize(rate, channels);
        return SetFFTSize(n, 4);
    }
    STDMETHODIMP GetPages(CAUUID*) override { return E_NOTIMPL; }
    STDMETHODIMP WriteToStream(IStream*) override { return S_OK; }
    STDMETHODIMP ReadFromStream(IStream*) override { return S_OK; }
    // A length of 0 goes with the null block from GetParameters: there is nothing to copy.
    STDMETHODIMP GetMaxSettingsLength(LONG* p) override
    {
        *p = 0;
        return S_OK;
    }
    STDMETHODIMP GetParameters(BYTE** p) override
    {
        *p = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetName(BSTR* p) override
    {
        *p = nullptr;
        return S_OK;
    }

protected:
    void ProcessSpectrum(float** spectra) override
    {
        for (int c = 0; c < m_channels; ++c)
            AddOutputFrame(spectra[c], c);
    }
};

void BM_SpectralIdentity(benchmark::State& state)
{
    // A new CComObject starts with no references; the smart pointer takes the first one and frees
    // the object at the end of the benchmark.
    CComPtr<CComObject<CIdentity>> t(new CComObject<CIdentity>());
    t->n = static_cast<std::int32_t>(state.range(0));
    t->Initialize(44100, 2);
    // Interleaved stereo: 32768 floats are 16384 frames, and the item count below is in frames.
    const auto samples = Noise(2 * 16384, 3);
    for (auto _ : state) {
        // Both arrays are made and destroyed in every pass, so their allocation is part of the
        // measured cost, and memory does not grow with the iterations.
        SAFEARRAY* in = CreateAudioArray(static_cast<LONG>(samples.size()), samples.data());
        SAFEARRAY* out = nullptr;
        t->Transform(in, &out);
        SafeArrayDestroy(in);
        SafeArrayDestroy(out);
    }
    state.SetItemsProcessed(state.iterations() * 16384);
}
BENCHMARK(BM_SpectralIdentity)->Arg(1024)->Arg(4096);

void BM_AudioQueue(benchmark::State& state)
{
    CAudioQueue queue;
    const auto block = Noise(1024, 4);
    std::vector<float> out(1024);
    for (auto _ : state) {
        // Each pass reads back as many samples as it wrote, so the queue's fill does not grow from
        // one iteration to the next.
        queue.Write(block.data(), 1024);
        queue.Read(out.data(), 1024);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_AudioQueue);

// Peer: two memcpy calls through a ring of the same size, no lock.
void BM_MemcpyRing(benchmark::State& state)
{
    std::vector<float> ring(2048);
    const auto block = Noise(1024, 4);
    std::vector<float> out(1024);
    std::size_t w = 0, r = 0;
    for (auto _ : state) {
        std::memcpy(ring.data() + w, block.data(), 1024 * sizeof(float));
        // The ring holds exactly two blocks, so the offset goes 0, 1024, 0 and a copy never has to
        // be split at the end.
        w = (w + 1024) % ring.size();
        std::memcpy(out.data(), ring.data() + r, 1024 * sizeof(float));
        r = (r + 1024) % ring.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_MemcpyRing);

} // namespace

BENCHMARK_MAIN();
