// The VST host component's Transform (interleaved 16384-frame blocks through COM, as the
// editor's tasks hand them over) beside a bare processReplacing loop over the same plug-in
// and samples: what the de-interleaving, sub-blocks, checks and arrays cost. Prints both
// times and their ratio, the component's twice: with the C library's default allocation and
// with mapping and trimming thresholds raised. The C library alone would map and unmap every
// 128 KiB block array afresh (page faults on every block); the array layer keeps such data for
// reuse, so both runs should take the same time.
#include "VSTHost.h"
#include "com/atl/base.h"
#include "com/runtime.h"
#include "vst2/Host.h"
#include "win/strings.h"

#include <dlfcn.h>
#include <malloc.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int rate = 44100;
constexpr int block = 16384;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

} // namespace

int main(int argc, char** argv)
{
    const std::string file = argc > 1 ? argv[1] : "/usr/lib/vst/3BandEQ-vst.so";
    const double minutes = argc > 2 ? std::atof(argv[2]) : 10.0;
    const size_t frames = size_t(minutes * 60 * rate);
    char folder[] = "/tmp/bench_vsthost.XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    setenv("VORNWERK_REGISTRY_DIR", folder, 1);
    CoInitialize(nullptr);
    void* server = dlopen(VSTHOST_SERVER, RTLD_NOW | RTLD_LOCAL);
    auto reg = server ? reinterpret_cast<HRESULT (*)()>(dlsym(server, "DllRegisterServer")) : nullptr;
    if (!reg || reg() != S_OK) {
        std::fprintf(stderr, "cannot register %s\n", VSTHOST_SERVER);
        return 1;
    }

    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> interleaved(frames * 2);
    for (float& x : interleaved)
        x = noise(random);

    // The component, as the transform task drives it.
    CComPtr<IVSTPlugInHost> host;
    CComPtr<IAudioTransform> transform;
    if (FAILED(CoCreateInstance(CLSID_VSTPlugInHost, nullptr, CLSCTX_ALL, IID_IVSTPlugInHost,
                                reinterpret_cast<void**>(&host))) ||
        FAILED(host->LoadPlugIn(CComBSTR(win::Utf8ToUtf16(file).c_str()))) ||
        FAILED(host->QueryInterface(IID_IAudioTransform, reinterpret_cast<void**>(&transform))) ||
        FAILED(transform->Initialize(rate, 2))) {
        std::fprintf(stderr, "cannot load %s into the component\n", file.c_str());
        return 1;
    }
    auto runComponent = [&]() -> double {
        transform->Reset();
        const auto start = Clock::now();
        for (size_t at = 0; at < frames; at += block) {
            const size_t n = std::min<size_t>(block, frames - at);
            SAFEARRAY* in = SafeArrayCreateVector(VT_R4, 0, ULONG(n * 2));
            std::memcpy(in->pvData, interleaved.data() + at * 2, n * 2 * sizeof(float));
            SAFEARRAY* out = nullptr;
            if (FAILED(transform->Transform(in, &out)))
                std::exit(1);
            SafeArrayDestroy(in);
            SafeArrayDestroy(out);
        }
        return Seconds(start);
    };
    const double component = runComponent();
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    const double componentHeap = runComponent();

    // The bare loop: the plug-in's own calls on de-interleaved buffers of the same size.
    std::string error;
    auto plugin = vst2::Plugin::load(file, error);
    if (!plugin) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    plugin->setRecordHostCalls(false);
    plugin->setup(rate, block);
    plugin->resume();
    std::vector<float> l(block), r(block), ol(block), orr(block);
    float* ins[] = {l.data(), r.data()};
    float* outs[] = {ol.data(), orr.data()};
    const auto start = Clock::now();
    for (size_t at = 0; at < frames; at += block) {
        const int n = int(std::min<size_t>(block, frames - at));
        for (int i = 0; i < n; ++i) {
            l[size_t(i)] = interleaved[(at + size_t(i)) * 2];
            r[size_t(i)] = interleaved[(at + size_t(i)) * 2 + 1];
        }
        plugin->effect()->processReplacing(plugin->effect(), ins, outs, n);
    }
    const double bare = Seconds(start);

    std::printf("%s, %.1f min stereo at %d Hz in %d-frame blocks\n", file.c_str(), minutes, rate, block);
    std::printf("  component Transform, default allocation   %8.3f s\n", component);
    std::printf("  component Transform, arrays on the heap   %8.3f s\n", componentHeap);
    std::printf("  bare processReplacing                     %8.3f s\n", bare);
    std::printf("  ratio component / bare                    %8.3f (default allocation), %.3f (heap)\n",
                component / bare, componentHeap / bare);
    std::filesystem::remove_all(folder);
    return 0;
}
