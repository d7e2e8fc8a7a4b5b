// Playback device costs: what one 40 ms block costs the writing thread (conversion, device
// buffer, the layer's queue and the capture device's file write), and the time from opening
// the device and writing the first block to the first frame leaving it, over many runs
// (printed as min / median / max). Asserts nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DeviceObjects.h"

using engine::ComRef;

namespace {

std::string TempFolder()
{
    std::string t = std::filesystem::temp_directory_path().string() + "/bench-devices.XXXXXX";
    if (!mkdtemp(t.data()))
        std::abort();
    return t;
}

ComRef<IAudioPlayback> MakeDevice(SHORT bits)
{
    ComRef<IAudioPlayback> device;
    engine::CreateDeviceObject(CLSID_CAudioPlayback, nullptr, IID_IAudioPlayback, reinterpret_cast<void**>(device.put()));
    device->SetFormat(44100, 2, bits);
    return device;
}

SAFEARRAY* Block(std::size_t frames)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(frames * 2));
    auto* d = static_cast<float*>(psa->pvData);
    for (std::size_t i = 0; i < frames * 2; ++i)
        d[i] = 0.5f * std::sin(static_cast<float>(i) * 0.03f);
    return psa;
}

void BM_WriteBlock40ms(benchmark::State& state)
{
    const std::string folder = TempFolder();
    setenv("HARMOLITH_MME_CAPTURE_FILE", (folder + "/bench.wav").c_str(), 1);
    auto device = MakeDevice(static_cast<SHORT>(state.range(0)));
    ComRef<IAudioWriter> writer = device.As<IAudioWriter>();
    writer->OpenDevice();
    SAFEARRAY* block = Block(1764);
    for (auto _ : state)
        writer->WriteAudio(block);
    writer->CloseDevice();
    SafeArrayDestroy(block);
    std::filesystem::remove_all(folder);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteBlock40ms)->Arg(16)->Arg(24)->Arg(32)->Unit(benchmark::kMicrosecond);

// Open, write one block, and wait until the device reports a frame played.
void StartLatency(const char* label, int runs)
{
    std::vector<double> ms;
    SAFEARRAY* block = Block(1764);
    for (int i = 0; i < runs; ++i) {
        auto device = MakeDevice(16);
        ComRef<IAudioWriter> writer = device.As<IAudioWriter>();
        const auto t0 = std::chrono::steady_clock::now();
        writer->OpenDevice();
        writer->WriteAudio(block);
        LONGLONG pos = 0;
        while (pos == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2))
            device->GetPlaybackPos(&pos);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        writer->CloseDevice();
    }
    SafeArrayDestroy(block);
    std::sort(ms.begin(), ms.end());
    std::printf("%-40s runs %d  min %.3f ms  median %.3f ms  max %.3f ms\n", label, runs, ms.front(), ms[ms.size() / 2],
                ms.back());
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const std::string folder = TempFolder();
    setenv("HARMOLITH_MME_CAPTURE_FILE", (folder + "/latency.wav").c_str(), 1);
    StartLatency("open+write to first frame, capture device", 200);
    unsetenv("HARMOLITH_MME_CAPTURE_FILE");
    setenv("HARMOLITH_MME_DEVICE", "Null Device", 1);
    StartLatency("open+write to first frame, null device", 200);
    std::filesystem::remove_all(folder);
    return 0;
}
