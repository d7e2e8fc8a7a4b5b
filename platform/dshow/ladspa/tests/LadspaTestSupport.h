// What the system audio effect tests share: a plug-in folder of their own, registration
// into the case's own registry (stderr kept), audio through the effect wrapper, and raw
// float files for the outside judges.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DXTransform.h"
#include "dshow/ladspa_filters.h"
#include "fernlace/Fernlace.h"
#include "win/strings.h"

namespace ladspatest {

inline std::string TempFolder()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/harmolith-ladspa.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const char* made = mkdtemp(buf.data());
    EXPECT_NE(made, nullptr);
    return made ? made : "";
}

inline void RemoveTree(const std::string& folder)
{
    if (!folder.empty()) {
        EXPECT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
    }
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline HRESULT CallEntry(const char* library, const char* entry)
{
    void* h = dlopen(library, RTLD_NOW);
    auto fn = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, entry)) : nullptr;
    return fn ? fn() : E_FAIL;
}

// The graph and the bridge, once per process (each case has a registry of its own, and
// each case runs in a process of its own).
inline void RegisterGraph()
{
    static const bool done = [] {
        CoInitialize(nullptr);
        EXPECT_EQ(CallEntry(DSHOW_SYSTEM, "DllRegisterServer"), S_OK);
        EXPECT_EQ(CallEntry(FERNLACE_LIBRARY, "DllRegisterServer"), S_OK);
        return true;
    }();
    (void)done;
}

// Registers the system effects found on `path`; what registration printed on stderr goes
// to *errors.
inline HRESULT RegisterEffects(const std::string& path, std::string* errors = nullptr, bool unregister = false)
{
    RegisterGraph();
    setenv("LADSPA_PATH", path.c_str(), 1);
    const std::string folder = TempFolder();
    const std::string file = folder + "/stderr.txt";
    fflush(stderr);
    const int saved = dup(2);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    const HRESULT hr = CallEntry(DSHOW_LADSPA, unregister ? "DllUnregisterServer" : "DllRegisterServer");
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    if (errors)
        *errors = ReadText(file);
    RemoveTree(folder);
    return hr;
}

// A folder with the two swh plug-ins the tests use and our test plug-ins.
inline std::string PluginFolder()
{
    const std::string folder = TempFolder();
    for (const std::string& lib :
         {std::string(SYSTEM_LADSPA_DIR) + "/amp_1181.so",
          std::string(SYSTEM_LADSPA_DIR) + "/fast_lookahead_limiter_1913.so", std::string(TEST_PLUGINS)}) {
        const std::string name = lib.substr(lib.rfind('/') + 1);
        EXPECT_EQ(symlink(lib.c_str(), (folder + "/" + name).c_str()), 0) << lib;
    }
    return folder;
}

inline const CLSID kAmp = ladspa::ClassOf(1181, "amp");
inline const CLSID kLimiter = ladspa::ClassOf(1913, "fastLookaheadLimiter");
inline const CLSID kGainLatency = ladspa::ClassOf(901, "harmolithGainLatency");

inline CComPtr<IAudioTransform> NewWrapper()
{
    CComPtr<IAudioTransform> t;
    EXPECT_EQ(com::atl::CreateInstance<CDXTransform>(nullptr, IID_IAudioTransform, reinterpret_cast<void**>(&t)), S_OK);
    return t;
}

inline CComPtr<IDXTransform> DX(IAudioTransform* t)
{
    CComPtr<IDXTransform> dx;
    t->QueryInterface(IID_IDXTransform, reinterpret_cast<void**>(&dx));
    return dx;
}

// The effect filter a wrapper holds, as its plug-in interface.
inline CComPtr<ILadspaPlugin> PluginOf(IAudioTransform* t)
{
    CComPtr<ITransformWrapInfo> info;
    t->QueryInterface(IID_ITransformWrapInfo, reinterpret_cast<void**>(&info));
    CComPtr<IUnknown> object;
    if (info)
        info->GetObjectForPropertyPage(&object);
    CComPtr<ILadspaPlugin> plugin;
    if (object)
        object->QueryInterface(IID_ILadspaPlugin, reinterpret_cast<void**>(&plugin));
    return plugin;
}

inline SAFEARRAY* Array(const float* p, std::size_t n)
{
    SAFEARRAY* a = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n));
    float* d = nullptr;
    SafeArrayAccessData(a, reinterpret_cast<void**>(&d));
    if (n)
        std::memcpy(d, p, n * sizeof(float));
    SafeArrayUnaccessData(a);
    return a;
}

inline std::size_t Append(std::vector<float>& out, SAFEARRAY* a)
{
    if (!a)
        return 0;
    float* d = nullptr;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(a, 1, &lo);
    SafeArrayGetUBound(a, 1, &hi);
    SafeArrayAccessData(a, reinterpret_cast<void**>(&d));
    out.insert(out.end(), d, d + (hi - lo + 1));
    SafeArrayUnaccessData(a);
    SafeArrayDestroy(a);
    return static_cast<std::size_t>(hi - lo + 1);
}

// Every block through the wrapper in the editor's 16384-frame blocks, then its end of
// stream; *fromBlocks gets what the blocks gave before the end.
inline std::vector<float> RunThrough(IAudioTransform* t, const std::vector<float>& in, int channels,
                                     std::size_t* fromBlocks = nullptr)
{
    std::vector<float> out;
    const std::size_t block = 16384 * static_cast<std::size_t>(channels);
    for (std::size_t at = 0; at < in.size(); at += block) {
        SAFEARRAY* a = Array(in.data() + at, std::min(block, in.size() - at));
        SAFEARRAY* o = nullptr;
        EXPECT_EQ(t->Transform(a, &o), S_OK);
        SafeArrayDestroy(a);
        Append(out, o);
    }
    if (fromBlocks)
        *fromBlocks = out.size();
    SAFEARRAY* tail = nullptr;
    EXPECT_EQ(t->GetEndOfStream(&tail), S_OK);
    Append(out, tail);
    return out;
}

inline std::vector<float> ReadFloats(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

inline void WriteFloats(const std::string& path, const std::vector<float>& v)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
}

inline int Shell(const std::string& command) { return std::system(command.c_str()); }

// Stereo noise and a sine sweep from sox, within +-1, as raw 32-bit floats.
inline std::vector<float> SoxNoise(const std::string& folder, double seconds, int channels = 2)
{
    const std::string file = folder + "/noise.f32";
    EXPECT_EQ(Shell("sox -R -n -r 44100 -c " + std::to_string(channels) + " -e floating-point -b 32 -t raw '" + file +
                    "' synth " + std::to_string(seconds) + " whitenoise sine 50-8000 vol 0.5 2>/dev/null"),
              0);
    return ReadFloats(file);
}

inline CComPtr<IStream> StreamOf(const std::vector<BYTE>& bytes)
{
    CComPtr<IStream> s;
    CreateStreamOnHGlobal(nullptr, TRUE, &s);
    if (!bytes.empty())
        s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    return s;
}

inline std::vector<BYTE> BytesOf(IStream* s)
{
    STATSTG st{};
    s->Stat(&st, STATFLAG_NONAME);
    std::vector<BYTE> bytes(static_cast<std::size_t>(st.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG got = 0;
    if (!bytes.empty())
        s->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
    return bytes;
}

} // namespace ladspatest
