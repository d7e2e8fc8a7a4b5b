// The ASIO path over JACK, beside JACK's own tools on one jackd -d dummy -p 256 of the
// bench's own: round-trip latency out_1 -> in_1 through the JACK driver (at the driver, and
// from WriteAudio to ReadAudio with the shortest buffer length) beside jack_iodelay's figure
// for its own loop, and the CPU time per period of the driver's process callback (the
// engine's buffer switch included) beside a plain libjack client copying the same channels.
// Prints each ratio; asserts nothing.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ASIOHost.h"
#include "DeviceObjects.h"
#include "asio/jackasio.h"
#include "com/atl/object.h"
#include "registry/registry.h"
#include "testsupport/JackServer.h"

namespace {

std::string Capture(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

void SetSetting(const char16_t* name, DWORD value)
{
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, kJackASIOSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

LONG JackIndex()
{
    for (LONG i = 0; i < engine::GetASIODriverCount(); ++i)
        if (engine::GetASIODriverName(i) == u"JACK")
            return i;
    return -1;
}

SAFEARRAY* Block(std::size_t samples, std::size_t impulseAt = static_cast<std::size_t>(-1))
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(samples));
    auto* d = static_cast<float*>(psa->pvData);
    std::fill(d, d + samples, 0.0f);
    if (impulseAt < samples)
        d[impulseAt] = 0.75f;
    return psa;
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// jack_iodelay on a loop of its own: its reported round trip in frames.
double IoDelayFrames()
{
    const std::string log = std::filesystem::temp_directory_path().string() + "/iodelay_" + std::to_string(getpid());
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(log.c_str(), "w", stdout) || !freopen("/dev/null", "w", stderr))
            _exit(126);
        // Line-buffered: it is stopped by a signal, and a full buffer would be lost with it.
        execlp("stdbuf", "stdbuf", "-oL", "jack_iodelay", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 200 && Capture("jack_lsp").find("jack_delay:in") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::system("jack_connect jack_delay:out jack_delay:in > /dev/null 2>&1");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    // Lines such as "   256.000 frames      5.333 ms total roundtrip latency".
    std::string text = Capture("cat " + log);
    std::filesystem::remove(log);
    double frames = -1;
    for (std::size_t at = text.find(" frames"); at != std::string::npos; at = text.find(" frames", at + 1)) {
        std::size_t s = at;
        while (s > 0 && (std::isdigit(static_cast<unsigned char>(text[s - 1])) || text[s - 1] == '.'))
            --s;
        if (s < at)
            frames = std::atof(text.substr(s, at - s).c_str());
    }
    return frames;
}

// A plain libjack client that copies `channels` inputs to its outputs, timing each callback.
struct CopyClient {
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> in, out;
    std::vector<double> times;
    std::atomic<bool> keep{true};
    explicit CopyClient(int channels)
    {
        client = jack_client_open("copier", JackNoStartServer, nullptr);
        for (int i = 0; i < channels; ++i) {
            in.push_back(jack_port_register(client, ("in_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsInput, 0));
            out.push_back(jack_port_register(client, ("out_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                             JackPortIsOutput, 0));
        }
        times.reserve(100000);
        jack_set_process_callback(client, &Process, this);
        jack_activate(client);
    }
    ~CopyClient()
    {
        jack_deactivate(client);
        jack_client_close(client);
    }
    static int Process(jack_nframes_t n, void* self)
    {
        auto* c = static_cast<CopyClient*>(self);
        timespec a{}, b{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        for (std::size_t i = 0; i < c->in.size(); ++i)
            std::copy_n(static_cast<const float*>(jack_port_get_buffer(c->in[i], n)), n,
                        static_cast<float*>(jack_port_get_buffer(c->out[i], n)));
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        if (c->keep && c->times.size() < c->times.capacity())
            c->times.push_back(static_cast<double>((b.tv_sec - a.tv_sec) * 1000000000L + (b.tv_nsec - a.tv_nsec)));
        return 0;
    }
};

// Sees every played block with its position: where the impulses left the driver.
class ImpulseAnalyzer : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IAnalyzer {
public:
    BEGIN_COM_MAP(ImpulseAnalyzer)
    COM_INTERFACE_ENTRY(IAnalyzer)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IAnalyzer)
    END_COM_MAP()
    std::vector<LONGLONG> played;
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP WriteAudio(LONGLONG position, SAFEARRAY* block) override
    {
        const auto* d = static_cast<const float*>(block->pvData);
        const ULONG n = block->rgsabound[0].cElements;
        for (ULONG i = 0; i < n; i += 2)
            if (d[i] == 0.75f)
                played.push_back(position + i / 2);
        return S_OK;
    }
    STDMETHODIMP SetFormat(LONG, SHORT) override { return S_OK; }
    STDMETHODIMP Reset() override { return S_OK; }
    STDMETHODIMP GetMinSize(LONG*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_BackColor(OLE_COLOR*) override { return E_NOTIMPL; }
    STDMETHODIMP put_BackColor(OLE_COLOR) override { return E_NOTIMPL; }
};

void BM_AsioBesideJack(benchmark::State& state)
{
    const LONG index = JackIndex();
    if (index < 0) {
        state.SkipWithError("the JACK driver is not listed");
        return;
    }
    double driverFrames = 0, clientFrames = 0, ioDelay = 0;
    double ourMedian = 0, our99 = 0, plainMedian = 0, plain99 = 0;
    for (auto _ : state) {
        // Outlives the device, which holds a reference to it.
        CComObjectStackEx<ImpulseAnalyzer> analyzer;
        CComPtr<IAudioPlayback> device;
        engine::CreateDeviceObject(CLSID_CASIOPlayback, nullptr, IID_IAudioPlayback, reinterpret_cast<void**>(&device));
        CComBSTR key(u"Software\\Vornwerk\\Harmolith\\Bench");
        device->SetRegistryKey(key);
        device->SetDevice(static_cast<ULONG>(index));
        device->SetFormat(48000, 2, 16);
        device->SetBufferLength(1);
        CComQIPtr<IASIOPlayback>(device)->PrepareRecord(2, 16);
        device->AddAnalyzer(&analyzer);
        CComQIPtr<IAudioWriter> writer(device);
        CComQIPtr<IAudioReader> reader(device);
        if (writer->OpenDevice() != S_OK) {
            state.SkipWithError("the stream did not open");
            return;
        }
        std::system("jack_connect Harmolith:out_1 Harmolith:in_1 > /dev/null 2>&1");
        std::system("jack_connect Harmolith:out_2 Harmolith:in_2 > /dev/null 2>&1");
        // Impulses one period block at a time. At the driver: the frame at which the recording
        // holds an impulse less the frame at which the analyzer saw it played (both counted from
        // the stream's start). Through the client: the wall-clock time from the writer's call to
        // the reader's return, in frames.
        std::vector<double> atDriver, throughClient;
        std::vector<LONGLONG> recordedAt;
        LONGLONG read = 0;
        SAFEARRAY* rec = Block(512);
        for (int i = 0; i < 40; ++i) {
            SAFEARRAY* blk = Block(512, i % 4 == 0 ? 0 : static_cast<std::size_t>(-1));
            const auto t0 = std::chrono::steady_clock::now();
            writer->WriteAudio(blk);
            SafeArrayDestroy(blk);
            if (i % 4 != 0)
                continue;
            // Read until the impulse comes back.
            for (int k = 0; k < 200; ++k) {
                if (reader->ReadAudio(1, rec) != S_OK)
                    break;
                const auto* d = static_cast<const float*>(rec->pvData);
                const auto hit = std::find(d, d + 512, 0.75f);
                read += 256;
                if (hit != d + 512) {
                    const auto t1 = std::chrono::steady_clock::now();
                    throughClient.push_back(std::chrono::duration<double>(t1 - t0).count() * 48000.0);
                    recordedAt.push_back(read - 256 + (hit - d) / 2);
                    break;
                }
            }
        }
        SafeArrayDestroy(rec);
        LONG ready = 0;
        for (int k = 0; k < 100 && ready == 0; ++k)
            writer->QueryIsReady(&ready);
        for (std::size_t k = 0; k < std::min(recordedAt.size(), analyzer.played.size()); ++k)
            atDriver.push_back(static_cast<double>(recordedAt[k] - analyzer.played[k]));
        // The recording is drained while the callbacks are timed, as a recorder would.
        std::atomic<bool> draining{true};
        std::thread drain([&] {
            SAFEARRAY* b = Block(512);
            while (draining && reader->ReadAudio(1, b) == S_OK) {}
            SafeArrayDestroy(b);
        });
        // CPU per period inside the driver's callback, the engine's buffer switch included.
        IASIO* driver = nullptr;
        engine::AcquireASIODriver(index, &driver);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::vector<LONGLONG> raw(4096);
        LONG count = 0;
        CComQIPtr<IJackASIODiagnostics>(driver)->GetCallbackTimes(raw.data(), 4096, &count);
        draining = false;
        drain.join();
        std::vector<double> ours(raw.begin(), raw.begin() + count);
        writer->CloseDevice();
        reader->CloseDevice(1);
        engine::ReleaseASIODriver(driver);
        {
            CopyClient plain(2);
            std::system("jack_connect copier:out_1 copier:in_1 > /dev/null 2>&1");
            std::system("jack_connect copier:out_2 copier:in_2 > /dev/null 2>&1");
            std::this_thread::sleep_for(std::chrono::seconds(2));
            plain.keep = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            plainMedian = Percentile(plain.times, 0.5);
            plain99 = Percentile(plain.times, 0.99);
        }
        ioDelay = IoDelayFrames();
        driverFrames = Percentile(atDriver, 0.5);
        clientFrames = Percentile(throughClient, 0.5);
        ourMedian = Percentile(ours, 0.5);
        our99 = Percentile(ours, 0.99);
    }
    std::printf("round trip out_1 -> in_1: driver %.0f frames, WriteAudio->ReadAudio %.0f frames, "
                "jack_iodelay %.0f frames; ratios %.2f and %.2f\n",
                driverFrames, clientFrames, ioDelay, ioDelay > 0 ? driverFrames / ioDelay : 0.0,
                ioDelay > 0 ? clientFrames / ioDelay : 0.0);
    std::printf("CPU per period: driver callback median %.0f ns, p99 %.0f ns; plain client median %.0f ns, "
                "p99 %.0f ns; ratios %.2f and %.2f\n",
                ourMedian, our99, plainMedian, plain99, plainMedian > 0 ? ourMedian / plainMedian : 0.0,
                plain99 > 0 ? our99 / plain99 : 0.0);
    state.counters["driver_roundtrip_frames"] = driverFrames;
    state.counters["iodelay_frames"] = ioDelay;
    state.counters["cpu_ratio_median"] = plainMedian > 0 ? ourMedian / plainMedian : 0.0;
}
BENCHMARK(BM_AsioBesideJack)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    // A registry of the bench's own, with the driver registered and listed.
    const std::string registry =
        std::filesystem::temp_directory_path().string() + "/bench-asio-" + std::to_string(getpid());
    std::filesystem::create_directories(registry);
    setenv("VORNWERK_REGISTRY_DIR", registry.c_str(), 1);
    mmetest::JackServer jack;
    if (!jack.Up()) {
        std::fprintf(stderr, "jackd did not start\n");
        return 1;
    }
    SetSetting(u"AutoConnect", 0);
    if (void* h = dlopen(JACKASIO_LIBRARY, RTLD_NOW))
        if (auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")))
            reg();
    engine::BuildASIODriverList();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(registry);
    return 0;
}
