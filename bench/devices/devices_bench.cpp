// Playback device costs: what one 40 ms block costs the writing thread (conversion, device
// buffer, the layer's queue and the capture device's file write), and the time from opening
// the device and writing the first block to the first frame leaving it, over many runs
// (printed as min / median / max), directly and through an edited audio's Play. Asserts
// nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DeviceObjects.h"


namespace {

std::string TempFolder()
{
    std::string t = std::filesystem::temp_directory_path().string() + "/bench-devices.XXXXXX";
    if (!mkdtemp(t.data()))
        std::abort();
    return t;
}

CComPtr<IAudioPlayback> MakeDevice(SHORT bits)
{
    CComPtr<IAudioPlayback> device;
    engine::CreateDeviceObject(CLSID_CAudioPlayback, nullptr, IID_IAudioPlayback, reinterpret_cast<void**>(&device));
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
    CComPtr<IAudioWriter> writer = CComQIPtr<IAudioWriter>(device);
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

// A constant source for an edited audio.
class ConstantReaderImpl : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IAudioReader {
public:
    BEGIN_COM_MAP(ConstantReaderImpl)
    COM_INTERFACE_ENTRY(IAudioReader)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IAudioReader)
    END_COM_MAP()
    explicit ConstantReaderImpl(LONGLONG frames) : m_frames(frames) {}
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP ReadAudio(ULONGLONG, SAFEARRAY* psa) override
    {
        std::fill_n(static_cast<float*>(psa->pvData), psa->rgsabound[0].cElements, 0.25f);
        return S_OK;
    }
    STDMETHODIMP Seek(ULONGLONG, LONGLONG) override { return S_OK; }
    STDMETHODIMP GetFormat(LONG* r, SHORT* c) override
    {
        *r = 44100;
        *c = 2;
        return S_OK;
    }
    STDMETHODIMP GetSampleCount(LONGLONG* n) override
    {
        *n = m_frames;
        return S_OK;
    }
    STDMETHODIMP OpenDevice(ULONGLONG* h) override
    {
        *h = 1;
        return S_OK;
    }
    STDMETHODIMP CloseDevice(ULONGLONG) override { return S_OK; }

private:
    LONGLONG m_frames;
};
using ConstantReader = CComObjectStackEx<ConstantReaderImpl>;

// The edited audio's playback thread into the capture device, which takes blocks as fast as
// they come: the time per 40 ms block is the thread's whole cost (segment reading, device
// buffers, conversion, the layer and the file write).
void BM_EditedPlaybackPerBlock(benchmark::State& state)
{
    const std::string folder = TempFolder();
    setenv("HARMOLITH_MME_CAPTURE_FILE", (folder + "/edited.wav").c_str(), 1);
    const LONGLONG frames = 44100LL * 60;
    ConstantReader source(frames);
    CComPtr<IEditedAudio> audio;
    if (FAILED(engine::CreateEngineObject(CLSID_CEditedAudio, &audio))) {
        state.SkipWithError("no edited audio");
        std::filesystem::remove_all(folder);
        return;
    }
    audio->SetFormat(44100, 2, 16);
    audio->InsertSegment(0, &source, 0, frames);
    auto device = MakeDevice(16);
    audio->SetPlaybackDevice(device.p);
    for (auto _ : state) {
        audio->Play(0, frames, 0xFFFFFFFF, VARIANT_FALSE);
        VARIANT_BOOL playing = VARIANT_TRUE, locked;
        LONGLONG pos;
        while (playing) {
            audio->GetPlayStatus(&playing, &locked, &pos);
            if (playing)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    state.counters["time_per_block"] = benchmark::Counter(static_cast<double>(state.iterations()) * (frames / 1764.0),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    audio->StopPlay();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_EditedPlaybackPerBlock)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Open, write one block, and wait until the device reports a frame played.
void StartLatency(const char* label, int runs)
{
    std::vector<double> ms;
    SAFEARRAY* block = Block(1764);
    for (int i = 0; i < runs; ++i) {
        auto device = MakeDevice(16);
        CComPtr<IAudioWriter> writer = CComQIPtr<IAudioWriter>(device);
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

// Play on an edited audio until the device reports its first frame played.
void PlayLatency(const char* label, int runs)
{
    const LONGLONG frames = 44100;
    ConstantReader source(frames);
    CComPtr<IEditedAudio> audio;
    if (FAILED(engine::CreateEngineObject(CLSID_CEditedAudio, &audio))) {
        std::fprintf(stderr, "%s: no edited audio\n", label);
        std::exit(1);
    }
    audio->SetFormat(44100, 2, 16);
    audio->InsertSegment(0, &source, 0, frames);
    auto device = MakeDevice(16);
    audio->SetPlaybackDevice(device.p);
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        audio->Play(0, frames, 0xFFFFFFFF, VARIANT_FALSE);
        LONGLONG pos = 0;
        VARIANT_BOOL playing = VARIANT_TRUE, locked;
        LONGLONG cursor;
        // A capture device may play the whole second before the first look: an ended
        // playback has played its first frame too.
        while (pos == 0 && playing && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2)) {
            device->GetPlaybackPos(&pos);
            audio->GetPlayStatus(&playing, &locked, &cursor);
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        audio->StopPlay();
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-40s runs %d  min %.3f ms  median %.3f ms  max %.3f ms\n", label, runs, ms.front(), ms[ms.size() / 2],
                ms.back());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const std::string folder = TempFolder();
    setenv("HARMOLITH_MME_CAPTURE_FILE", (folder + "/latency.wav").c_str(), 1);
    StartLatency("open+write to first frame, capture device", 200);
    PlayLatency("Play to first frame, capture device", 200);
    unsetenv("HARMOLITH_MME_CAPTURE_FILE");
    setenv("HARMOLITH_MME_DEVICE", "Null Device", 1);
    StartLatency("open+write to first frame, null device", 200);
    PlayLatency("Play to first frame, null device", 200);
    std::filesystem::remove_all(folder);
    return 0;
}
