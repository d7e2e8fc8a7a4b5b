// Input: a stored system-effect wrapper stream (the effect's CLSID, then its own data), as
// presets and effect chain files carry it. It is read into a wrapper that holds the bridge's
// transform wrapper filter over a volume effect, so a stream naming that class reaches the
// filter's and the effect's readers; every other class is refused. A stream that loads must
// then run audio through the graph.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "../driver/FuzzScratch.h"
#include "DXTransform.h"
#include "fernlace/Fernlace.h"

namespace {

HRESULT Register(const char* path)
{
    void* h = dlopen(path, RTLD_NOW);
    auto fn = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
    return fn ? fn() : E_FAIL;
}

// A registry of the target's own with the graph and the bridge registered.
bool Setup()
{
    static const bool ready = [] {
        const std::string registry = fuzzscratch::File("registry");
        if (mkdir(registry.c_str(), 0700) != 0)
            return false;
        setenv("VORNWERK_REGISTRY_DIR", registry.c_str(), 1);
        CoInitialize(nullptr);
        return Register(DSHOW_SYSTEM) == S_OK && Register(FERNLACE_LIBRARY) == S_OK &&
               Register(TRANSFORMS_SERVER_PATH) == S_OK;
    }();
    return ready;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!Setup())
        return 0;
    CComPtr<IAudioTransform> wrapper;
    if (FAILED(
            com::atl::CreateInstance<CDXTransform>(nullptr, IID_IAudioTransform, reinterpret_cast<void**>(&wrapper))))
        return 0;
    CComPtr<IBaseFilter> filter;
    CComPtr<IAudioTransform> volume;
    if (FAILED(CoCreateInstance(CLSID_TransformWrapper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&filter))) ||
        FAILED(CoCreateInstance(CLSID_CVolumeTransform, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioTransform,
                                reinterpret_cast<void**>(&volume))))
        return 0;
    CComPtr<IAudioTransformWrapper> inner;
    filter->QueryInterface(IID_IAudioTransformWrapper, reinterpret_cast<void**>(&inner));
    if (!inner || FAILED(inner->SetTransform(volume)))
        return 0;
    CComPtr<IDXTransform> dx;
    wrapper->QueryInterface(IID_IDXTransform, reinterpret_cast<void**>(&dx));
    if (FAILED(dx->SetDXFilter(filter, CLSID_TransformWrapper)))
        return 0;
    CComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (size > 0)
        stream->Write(data, static_cast<ULONG>(size), nullptr);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (wrapper->ReadFromStream(stream) != S_OK)
        return 0;
    if (FAILED(wrapper->Initialize(44100, 2)))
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
