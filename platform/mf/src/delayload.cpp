/*
 * Loads a library at run time and fills one shared table with its entry points; a mutex serialises
 * callers, and once a load succeeds they all get the same table.
 */
#include "mf/delayload.h"

#include <mutex>

#include "win/module.h"

namespace mf {

const Api* Bind()
{
    static std::mutex lock;
    static Api api{};
    static bool bound = false;
    std::lock_guard<std::mutex> guard(lock);
    if (bound)
        return &api;
    HMODULE module = LoadLibraryW(kLibraryName);
    if (module == nullptr)
        return nullptr;
    // Filled aside and copied to the shared table only when every name resolved, so a partial set
    // is never handed out.
    Api a{};
    bool complete = true;
    auto get = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(GetProcAddress(module, name));
        complete = complete && fn != nullptr;
    };
    get(a.MFStartup, "MFStartup");
    get(a.MFShutdown, "MFShutdown");
    get(a.MFCreateMediaType, "MFCreateMediaType");
    get(a.MFCreateWaveFormatExFromMFMediaType, "MFCreateWaveFormatExFromMFMediaType");
    get(a.MFCreateSample, "MFCreateSample");
    get(a.MFCreateMemoryBuffer, "MFCreateMemoryBuffer");
    get(a.MFCreateSourceReaderFromURL, "MFCreateSourceReaderFromURL");
    get(a.MFCreateSinkWriterFromURL, "MFCreateSinkWriterFromURL");
    get(a.PropVariantToInt64, "PropVariantToInt64");
    if (!complete) {
        // `bound` is still false here, so the next call tries the whole load again.
        FreeLibrary(module);
        return nullptr;
    }
    api = a;
    bound = true; // the module stays loaded for the entry points handed out
    return &api;
}

} // namespace mf
