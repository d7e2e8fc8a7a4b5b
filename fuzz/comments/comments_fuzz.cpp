// Input: a whole FLAC or Ogg Vorbis file (COMMENTS_FORMAT names which). The format's own import
// opens it as the editor would, reading the stream information and the Vorbis comments, and
// hands back the five texts. Every input must end in texts or a clear refusal, every text a
// whole string, and the Ogg year at most four characters.
#include <dlfcn.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "../driver/FuzzScratch.h"
#include "ComSupport.h"
#include "Quillon.h"
#include "win/strings.h"

namespace {

bool Setup()
{
    static const bool ready = [] {
        const std::string registry = fuzzscratch::File("registry");
        if (mkdir(registry.c_str(), 0700) != 0)
            return false;
        setenv("VORNWERK_REGISTRY_DIR", registry.c_str(), 1);
        CoInitialize(nullptr);
        void* h = dlopen(QUILLON_LIBRARY, RTLD_NOW);
        auto fn = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
        return fn != nullptr && fn() == S_OK;
    }();
    return ready;
}

} // namespace

// libvorbisfile (1.3.7) loses a small list of its own when it refuses some damaged chained
// streams inside ov_open; the import has nothing it could free. Its leaks are not this target's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisfile.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool flac = std::strcmp(COMMENTS_FORMAT, "flac") == 0;
    if (!Setup())
        return 0;
    static const std::string path = fuzzscratch::File(flac ? "input.flac" : "input.ogg");
    if (!fuzzscratch::Write(path, data, size))
        return 0;
    CComBSTR name(win::Utf8ToUtf16(path).c_str());
    {
        CComPtr<IImportFilter> filter;
        if (CoCreateInstance(flac ? CLSID_CFlacImport : CLSID_COggImport, nullptr, CLSCTX_ALL, IID_IImportFilter,
                             reinterpret_cast<void**>(&filter)) != S_OK)
            abort();
        if (filter->Initialize(name, nullptr) == S_OK) {
            CComBSTR texts[5];
            if (CComQIPtr<IMetaDataReader>(filter)->GetMetaData(&texts[0], &texts[1], &texts[2], &texts[3],
                                                                &texts[4]) == S_OK) {
                for (BSTR t : texts)
                    if (t != nullptr && std::char_traits<char16_t>::length(t) > SysStringLen(t))
                        abort(); // a text longer than its string
                if (!flac && texts[3].m_str != nullptr && SysStringLen(texts[3]) > 4)
                    abort(); // the year is the date's first four characters
            }
        }
    }
    return 0;
}
