// Input: a system audio effect's stored settings (version, unique id, port count, one float
// per control input), as wrapper streams in presets and chains carry them after the class.
// The first byte picks the filter: our gain with latency (one control) or swh's limiter
// (three, with stated bounds). A stream that loads must save back to exactly GetSizeMax
// bytes and run audio through the wrapper.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../driver/FuzzScratch.h"
#include "DXTransform.h"
#include "dshow/ladspa_filters.h"

namespace {

HRESULT Register(const char* path)
{
    void* h = dlopen(path, RTLD_NOW);
    auto fn = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
    return fn ? fn() : E_FAIL;
}

// A registry and a plug-in folder of the target's own.
bool Setup()
{
    static const bool ready = [] {
        const std::string registry = fuzzscratch::File("registry");
        const std::string plugins = fuzzscratch::File("ladspa");
        if (mkdir(registry.c_str(), 0700) != 0 || mkdir(plugins.c_str(), 0700) != 0)
            return false;
        if (symlink(TEST_PLUGINS, (plugins + "/harmolith_test_plugins.so").c_str()) != 0 ||
            symlink("/usr/lib/ladspa/fast_lookahead_limiter_1913.so",
                    (plugins + "/fast_lookahead_limiter_1913.so").c_str()) != 0)
            return false;
        // The host unloads a plug-in library when its last filter goes, but libFuzzer clears the
        // coverage counters of every instrumented library it has seen before each run: the test
        // library stays mapped for the process.
        if (dlopen(TEST_PLUGINS, RTLD_NOW | RTLD_NODELETE) == nullptr)
            return false;
        setenv("VORNWERK_REGISTRY_DIR", registry.c_str(), 1);
        setenv("LADSPA_PATH", plugins.c_str(), 1);
        CoInitialize(nullptr);
        return Register(DSHOW_SYSTEM) == S_OK && Register(FERNLACE_LIBRARY) == S_OK && Register(DSHOW_LADSPA) == S_OK;
    }();
    return ready;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!Setup() || size < 1)
        return 0;
    const CLSID clsid =
        data[0] & 1 ? ladspa::ClassOf(1913, "fastLookaheadLimiter") : ladspa::ClassOf(901, "harmolithGainLatency");
    CComPtr<IBaseFilter> filter;
    if (FAILED(
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter))))
        std::abort();
    CComPtr<IPersistStream> persist;
    CComPtr<ILadspaPlugin> plugin;
    filter->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist));
    filter->QueryInterface(IID_ILadspaPlugin, reinterpret_cast<void**>(&plugin));
    CComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (size > 1)
        stream->Write(data + 1, static_cast<ULONG>(size - 1), nullptr);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (persist->Load(stream) != S_OK)
        return 0;
    // What loaded is finite and within the stated bounds, and saves back at its exact size.
    LONG count = 0;
    plugin->GetControlCount(&count);
    for (LONG k = 0; k < count; ++k) {
        float v = 0;
        LadspaControlInfo info{};
        plugin->GetControl(k, &v);
        plugin->GetControlInfo(k, &info);
        if (!std::isfinite(v) || ((info.flags & LADSPA_CONTROL_BOUNDED_BELOW) && v < info.lower) ||
            ((info.flags & LADSPA_CONTROL_BOUNDED_ABOVE) && v > info.upper))
            std::abort();
    }
    ULARGE_INTEGER max{};
    persist->GetSizeMax(&max);
    CComPtr<IStream> saved;
    CreateStreamOnHGlobal(nullptr, TRUE, &saved);
    persist->Save(saved, TRUE);
    STATSTG st{};
    saved->Stat(&st, STATFLAG_NONAME);
    if (st.cbSize.QuadPart != max.QuadPart)
        std::abort();

    CComPtr<IAudioTransform> wrapper;
    if (FAILED(
            com::atl::CreateInstance<CDXTransform>(nullptr, IID_IAudioTransform, reinterpret_cast<void**>(&wrapper))))
        return 0;
    CComPtr<IDXTransform> dx;
    wrapper->QueryInterface(IID_IDXTransform, reinterpret_cast<void**>(&dx));
    if (FAILED(dx->SetDXFilter(filter, clsid)) || FAILED(wrapper->Initialize(44100, 2)))
        return 0;
    SAFEARRAY* block = SafeArrayCreateVector(VT_R4, 0, 2048);
    float* p = nullptr;
    SafeArrayAccessData(block, reinterpret_cast<void**>(&p));
    for (int i = 0; i < 2048; ++i)
        p[i] = static_cast<float>(i % 64) / 64.0f - 0.5f;
    SafeArrayUnaccessData(block);
    SAFEARRAY* out = nullptr;
    if (SUCCEEDED(wrapper->Transform(block, &out)) && out)
        SafeArrayDestroy(out);
    SafeArrayDestroy(block);
    out = nullptr;
    if (SUCCEEDED(wrapper->GetEndOfStream(&out)) && out)
        SafeArrayDestroy(out);
    return 0;
}
