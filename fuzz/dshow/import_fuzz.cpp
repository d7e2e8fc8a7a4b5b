// Input: one byte that picks the file's extension, then the file. The file is imported the way
// the editor imports one: the engine's import filter builds the media graph (the file source and
// FFmpeg's demuxers and decoders, into the engine render filter) and the task runs into a pool,
// whose stretch is then read back. Every input must end in a result or a clear failure, in
// bounded time, with every buffer inside its bounds.
#include <dlfcn.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../driver/FuzzScratch.h"
#include "ComSupport.h"
#include "Quillon.h"
#include "win/strings.h"


namespace {

HRESULT Register(const char* path)
{
    void* h = dlopen(path, RTLD_NOW);
    auto fn = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
    return fn ? fn() : E_FAIL;
}

// A registry and a temporary folder of the target's own, with the three servers registered.
bool Setup()
{
    static const bool ready = [] {
        const std::string registry = fuzzscratch::File("registry"), temp = fuzzscratch::File("pool");
        if (mkdir(registry.c_str(), 0700) != 0 || mkdir(temp.c_str(), 0700) != 0)
            return false;
        setenv("VORNWERK_REGISTRY_DIR", registry.c_str(), 1);
        setenv("TMPDIR", temp.c_str(), 1);
        CoInitialize(nullptr);
        return Register(DSHOW_SYSTEM) == S_OK && Register(FERNLACE_LIBRARY) == S_OK &&
               Register(QUILLON_LIBRARY) == S_OK;
    }();
    return ready;
}

void ReadBack(IAudioReader* reader)
{
    LONG rate = 0;
    SHORT channels = 0;
    LONGLONG frames = 0;
    reader->GetFormat(&rate, &channels);
    reader->GetSampleCount(&frames);
    if (channels <= 0 || frames <= 0)
        return;
    ULONGLONG h = 0;
    if (FAILED(reader->OpenDevice(&h)))
        return;
    const LONGLONG n = frames < 4096 ? frames : 4096;
    SAFEARRAY* block = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n * channels));
    reader->Seek(h, frames - n);
    reader->ReadAudio(h, block);
    SafeArrayDestroy(block);
    reader->CloseDevice(h);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char* const kExtensions[] = {"wav", "mp3", "flac", "m4a", "aiff", "au", "ogg", "w64", "caf", "mp2"};
    if (size < 1 || !Setup())
        return 0;
    const std::string path = fuzzscratch::File(std::string("input.") + kExtensions[data[0] % 10]);
    if (!fuzzscratch::Write(path, data + 1, size - 1))
        return 0;
    CComBSTR name(win::Utf8ToUtf16(path).c_str());
    {
        CComPtr<IImportFilter> filter;
        CComPtr<IAudioWriter> pool;
        if (CoCreateInstance(CLSID_CDShowImport, nullptr, CLSCTX_ALL, IID_IImportFilter,
                             reinterpret_cast<void**>(&filter)) != S_OK ||
            CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_ALL, IID_IAudioWriter,
                             reinterpret_cast<void**>(&pool)) != S_OK)
            abort();
        if (filter->Initialize(name, pool.p) == S_OK) {
            LONGLONG count = 0;
            filter->GetSourceSampleCount(&count);
            auto task = CComQIPtr<ICoreTask>(filter);
            if (task->Start() == S_OK) {
                VARIANT_BOOL running = VARIANT_TRUE;
                // A decode that never ends would be a fault of its own: the fuzzer's time-out sees it.
                while (SUCCEEDED(task->QueryIsTaskRunning(&running)) && running)
                    usleep(200);
                task->Cancel();
            }
            CComPtr<IAudioReader> stretch;
            if (CComQIPtr<IAudioPool>(pool)->CreateLastReader(&stretch) == S_OK && stretch)
                ReadBack(stretch.p);
        }
    }
    unlink(path.c_str());
    return 0;
}
