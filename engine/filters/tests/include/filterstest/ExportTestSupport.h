// What the export tests share: a test reader of known signals that can fail, stall or count
// its calls; running a task to its end; the export chosen from the installed list as the
// editor chooses it; the outside judges' answers; a file's bytes and the folder's leftovers.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ComSupport.h"
#include "ImportFilterList.h"
#include "dshowtest/TestFilters.h"
#include "registry/registry.h"
#include "win/strings.h"

namespace exporttest {

template <class Itf> class Fake : public CComObjectRootEx<CComMultiThreadModelNoCS>, public Itf {
public:
    BEGIN_COM_MAP(Fake)
    COM_INTERFACE_ENTRY_IID(::com::IidOf<Itf>(), Itf)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, Itf)
    END_COM_MAP()
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
};

// Sweeps at -6 dBFS: even channels rise from 100 Hz to 8 kHz, odd ones fall from 8 kHz to
// 200 Hz, over the reader's length.
inline float Sweep(LONGLONG frame, int channel, LONGLONG length, LONG rate)
{
    const double t = static_cast<double>(frame) / rate, T = static_cast<double>(length) / rate;
    const double f0 = channel % 2 == 0 ? 100.0 : 8000.0, f1 = channel % 2 == 0 ? 8000.0 : 200.0;
    const double phase = 2.0 * M_PI * (f0 * t + (f1 - f0) * t * t / (2.0 * (T > 0 ? T : 1.0)));
    return static_cast<float>(0.5 * std::sin(phase + channel * 0.3));
}

class SweepReaderImpl : public Fake<IAudioReader> {
public:
    SweepReaderImpl(LONG rate, SHORT channels, LONGLONG length) : rate(rate), channels(channels), length(length) {}
    LONG rate;
    SHORT channels;
    LONGLONG length;
    LONGLONG position = 0;
    int failAtRead = -1; // ReadAudio call (0-based) answering E_FAIL
    int stallMs = 0; // each ReadAudio sleeps so long
    std::atomic<int> reads{0}, opens{0}, closes{0};

    std::vector<float> All() const
    {
        std::vector<float> v(static_cast<std::size_t>(length * channels));
        for (LONGLONG f = 0; f < length; ++f)
            for (int c = 0; c < channels; ++c)
                v[f * channels + c] = Sweep(f, c, length, rate);
        return v;
    }
    STDMETHODIMP ReadAudio(ULONGLONG, SAFEARRAY* psa) override
    {
        const int call = reads++;
        if (stallMs > 0)
            usleep(stallMs * 1000);
        if (call == failAtRead)
            return E_FAIL;
        auto* d = static_cast<float*>(psa->pvData);
        const ULONG n = psa->rgsabound[0].cElements / channels;
        for (ULONG i = 0; i < n; ++i, ++position)
            for (int c = 0; c < channels; ++c)
                d[i * channels + c] = position < length ? Sweep(position, c, length, rate) : 0.0f;
        return S_OK;
    }
    STDMETHODIMP Seek(ULONGLONG, LONGLONG p) override
    {
        position = p;
        return S_OK;
    }
    STDMETHODIMP GetFormat(LONG* r, SHORT* c) override
    {
        *r = rate;
        *c = channels;
        return S_OK;
    }
    STDMETHODIMP GetSampleCount(LONGLONG* n) override
    {
        *n = length;
        return S_OK;
    }
    STDMETHODIMP OpenDevice(ULONGLONG* h) override
    {
        ++opens;
        position = 0;
        *h = 7;
        return S_OK;
    }
    STDMETHODIMP CloseDevice(ULONGLONG) override
    {
        ++closes;
        return S_OK;
    }
};

inline CComBSTR B(const std::string& s) { return CComBSTR(win::Utf8ToUtf16(s).c_str()); }

// Runs the task to its end; the answer of the poll that read FALSE.
inline HRESULT RunTask(ICoreTask* task)
{
    HRESULT hr = task->Start();
    if (FAILED(hr))
        return hr;
    for (int i = 0; i < 60000; ++i) {
        VARIANT_BOOL running = VARIANT_TRUE;
        hr = task->QueryIsTaskRunning(&running);
        if (running == VARIANT_FALSE)
            return hr;
        usleep(1000);
    }
    return E_UNEXPECTED;
}

// The export for an extension from the installed list, by QuerySupportsExtension and the
// highest merit, as the editor's save chooses.
inline CComPtr<IExportFilter> ChooseExport(const std::string& extension)
{
    CComPtr<IExportFilter> best;
    SHORT bestMerit = -1;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, engine::kExportFiltersKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return best;
    CComBSTR ext = B(extension);
    for (DWORD i = 0;; ++i) {
        char16_t name[256], data[256];
        DWORD nameLen = 256, dataLen = sizeof data, type = 0;
        if (RegEnumValueW(key, i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataLen) !=
            ERROR_SUCCESS)
            break;
        CLSID clsid{};
        if (type != REG_SZ || FAILED(CLSIDFromString(data, &clsid)))
            continue;
        CComPtr<IExportFilter> f;
        if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IExportFilter, reinterpret_cast<void**>(&f))))
            continue;
        VARIANT_BOOL ok = VARIANT_FALSE;
        SHORT merit = 0;
        f->QuerySupportsExtension(ext, &ok);
        f->GetMerit(&merit);
        if (ok == VARIANT_TRUE && merit > bestMerit) {
            best = f;
            bestMerit = merit;
        }
    }
    RegCloseKey(key);
    return best;
}

inline std::string Output(const std::string& cmd)
{
    std::string out;
    FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

inline std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Interleaved floats a judge decoded from `path`: ffmpeg (any format it reads, MP3 included)
// or sox, at the file's own rate and channels; empty when the tool fails.
inline std::vector<float> DecodedFloats(const std::string& path, bool bySox = false)
{
    const std::string raw = path + ".f32";
    const std::string cmd = bySox ? "sox '" + path + "' -t f32 '" + raw + "'"
                                  : "ffmpeg -v error -y -i '" + path + "' -f f32le '" + raw + "'";
    if (dshowtest::Shell(cmd) != 0)
        return {};
    const auto b = dshowtest::ReadFile(raw);
    std::vector<float> v(b.size() / 4);
    if (!v.empty())
        std::memcpy(v.data(), b.data(), v.size() * 4);
    std::remove(raw.c_str());
    return v;
}

// Names in `dir` that are no files of the test: temporary targets left behind.
inline std::vector<std::string> Leftovers(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != ".." && n.find(".tmp") != std::string::npos)
                out.push_back(n);
        }
        closedir(d);
    }
    return out;
}

inline void WriteText(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

inline std::string ReadText(const std::string& path)
{
    const std::vector<BYTE> b = dshowtest::ReadFile(path);
    return std::string(b.begin(), b.end());
}

// Imports `path` through the installed list into a pool; the task's answer, the chosen
// filter, and the samples that arrived (also after a failure).
struct Imported {
    HRESULT hr = E_FAIL;
    CComPtr<IImportFilter> filter;
    LONG rate = 0;
    SHORT channels = 0;
    std::vector<float> samples;
};

inline Imported ImportThroughList(const std::string& path)
{
    Imported r;
    CComPtr<IFileFilterMgr> mgr;
    if (FAILED(CoCreateInstance(CLSID_CFileFilterMgr, nullptr, CLSCTX_ALL, IID_IFileFilterMgr,
                                reinterpret_cast<void**>(&mgr))))
        return r;
    CComBSTR key(engine::kImportFiltersKey);
    mgr->SetRegistryKey(key);
    CComBSTR p = B(path);
    mgr->CreateImportFilter(p, &r.filter);
    if (!r.filter) {
        return r;
    }
    CComPtr<IAudioWriter> pool;
    CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_ALL, IID_IAudioWriter, reinterpret_cast<void**>(&pool));
    r.hr = r.filter->Initialize(p, pool);
    if (FAILED(r.hr))
        return r;
    CComQIPtr<IExFormatInfo>(r.filter)->GetFormat(&r.rate, &r.channels);
    r.hr = RunTask(CComQIPtr<ICoreTask>(r.filter).p);
    CComPtr<IAudioReader> stretch;
    if (FAILED(CComQIPtr<IAudioPool>(pool)->CreateLastReader(&stretch)) || !stretch)
        return r;
    LONGLONG frames = 0;
    stretch->GetSampleCount(&frames);
    if (frames <= 0 || r.channels <= 0)
        return r;
    ULONGLONG h = 0;
    stretch->OpenDevice(&h);
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(frames * r.channels));
    stretch->ReadAudio(h, sa);
    const float* d = static_cast<const float*>(sa->pvData);
    r.samples.assign(d, d + frames * r.channels);
    SafeArrayDestroy(sa);
    stretch->CloseDevice(h);
    return r;
}

// The media graph's import is the one that answers IAnchorSupport among the imports of a
// file without markers; the format's own import does not.
inline bool IsGraphImport(IUnknown* p) { return static_cast<bool>(CComQIPtr<IAnchorSupport>(p)); }

} // namespace exporttest
