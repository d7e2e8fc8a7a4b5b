// Small filters and helpers for the graph tests: a renderer that keeps what it receives, a
// push source with a list of types, server registration into the test's registry, and
// fixture files made by sox.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dshow/baseclasses.h"
#include "win/strings.h"

namespace dshowtest {

// Finds DllRegisterServer by its plain C name and calls it; E_FAIL stands both for a library that
// does not load and for one without the function. The handle is not closed, so the library stays
// loaded.
inline HRESULT RegisterLibrary(const char* path)
{
    void* h = dlopen(path, RTLD_NOW);
    if (h == nullptr)
        return E_FAIL;
    auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer"));
    return fn != nullptr ? fn() : E_FAIL;
}

inline std::string TempDir()
{
    // Made once per process, on the first call; the tests of one program share the directory and
    // must use different file names. If mkdtemp fails, /tmp itself is used.
    static std::string dir = [] {
        char tmpl[] = "/tmp/dshow-test.XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d != nullptr ? d : "/tmp");
    }();
    return dir;
}

// Returns what std::system gives, a wait status and not a plain exit code; callers compare with 0.
// The redirection covers only the last command of a list.
inline int Shell(const std::string& cmd) { return std::system((cmd + " 2>/dev/null").c_str()); }

inline std::vector<BYTE> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline WAVEFORMATEX MakeWfx(WORD tag, WORD channels, DWORD rate, WORD bits)
{
    WAVEFORMATEX w{};
    w.wFormatTag = tag;
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    w.wBitsPerSample = bits;
    // For 2 channels of 16 bits: 2 * 16 / 8 = 4 bytes a frame, and 4 * 44100 = 176,400 bytes a
    // second.
    w.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    w.nAvgBytesPerSec = w.nBlockAlign * rate;
    return w;
}

inline void MakeAudioType(CMediaType* mt, const WAVEFORMATEX& w)
{
    // Resets the fields not set below, so that two types built from equal formats compare equal,
    // as CheckMediaType of the counting source needs.
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Audio);
    mt->SetSubtype(w.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? &MEDIASUBTYPE_IEEE_FLOAT : &MEDIASUBTYPE_PCM);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    mt->SetFormat(reinterpret_cast<const BYTE*>(&w), sizeof(w));
}

// Points into the media type's own format block: valid only while that type lives and is not
// reassigned.
inline const WAVEFORMATEX* Wfx(const CMediaType& mt) { return reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat); }

// Accepts PCM and float audio; optionally proposes one type of its own.
class CCollectingRenderer : public CBaseRenderer {
public:
    explicit CCollectingRenderer(HRESULT* phr) : CBaseRenderer(CLSID_NULL, u"Collector", nullptr, phr) {}
    HRESULT CheckMediaType(const CMediaType* mt) override
    {
        // 16 bytes reach to the end of wBitsPerSample, the last field the tests read. The subtype
        // is not looked at.
        if (mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx || mt->cbFormat < 16)
            return E_INVALIDARG;
        return S_OK;
    }
    HRESULT SetMediaType(const CMediaType* mt) override
    {
        format = *mt;
        return S_OK;
    }
    HRESULT DoRenderSample(IMediaSample* s) override
    {
        BYTE* p = nullptr;
        s->GetPointer(&p);
        // Appends on the streaming thread, so a test reads data after completion or a stop.
        // Nothing clears it between runs.
        data.insert(data.end(), p, p + s->GetActualDataLength());
        ++samples;
        return S_OK;
    }
    HRESULT OnStartStreaming() override
    {
        ++starts;
        return S_OK;
    }
    HRESULT OnStopStreaming() override
    {
        ++stops;
        return S_OK;
    }
    CMediaType format;
    std::vector<BYTE> data;
    int samples = 0, starts = 0, stops = 0;
};

// A renderer whose input pin proposes one type first.
class CProposingRenderer : public CCollectingRenderer {
public:
    CProposingRenderer(HRESULT* phr, const WAVEFORMATEX& proposal) : CCollectingRenderer(phr)
    {
        // Puts its own pin in place of the base's. This has to happen in the constructor, before
        // anyone can have been given the old pin.
        delete m_pInputPin;
        m_pInputPin = new ProposingPin(this, phr, proposal);
    }

private:
    class ProposingPin : public CRendererInputPin {
    public:
        ProposingPin(CBaseRenderer* r, HRESULT* phr, const WAVEFORMATEX& w) : CRendererInputPin(r, phr, u"In"), m_w(w)
        {}
        HRESULT GetMediaType(int i, CMediaType* mt) override
        {
            if (i < 0)
                return E_INVALIDARG;
            if (i > 0)
                return VFW_S_NO_MORE_ITEMS;
            MakeAudioType(mt, m_w);
            return S_OK;
        }

    private:
        WAVEFORMATEX m_w;
    };
};

// Delivers `count` samples of `bytes` bytes (a running byte counter) in its first type, or
// one sample of each of `sizes` bytes.
class CCountingSource : public CSource {
public:
    CCountingSource(HRESULT* phr, std::vector<WAVEFORMATEX> types, int count, LONG bytes)
        : CSource(u"Counting source", nullptr, CLSID_NULL, phr)
    {
        // Not deleted here: a source stream enters itself in its CSource, which owns it from then
        // on.
        m_pin = new Pin(this, phr, std::move(types), count, bytes);
    }
    CCountingSource(HRESULT* phr, std::vector<WAVEFORMATEX> types, std::vector<LONG> sizes)
        : CSource(u"Counting source", nullptr, CLSID_NULL, phr)
    {
        // Starting at 1 keeps the buffer size positive for an empty list or zero sizes. Sizes 10,
        // 300 and 20 give a count of 3 and buffers of 300 bytes.
        LONG biggest = 1;
        for (LONG n : sizes)
            biggest = std::max(biggest, n);
        m_pin = new Pin(this, phr, std::move(types), static_cast<int>(sizes.size()), biggest);
        m_pin->m_sizes = std::move(sizes);
    }
    class Pin : public CSourceStream {
    public:
        Pin(CCountingSource* f, HRESULT* phr, std::vector<WAVEFORMATEX> types, int count, LONG bytes)
            : CSourceStream(u"Counting pin", phr, f, u"Output"),
              m_types(std::move(types)),
              m_count(count),
              m_bytes(bytes)
        {}
        HRESULT GetMediaType(int i, CMediaType* mt) override
        {
            if (i < 0)
                return E_INVALIDARG;
            if (i >= static_cast<int>(m_types.size()))
                return VFW_S_NO_MORE_ITEMS;
            MakeAudioType(mt, m_types[static_cast<std::size_t>(i)]);
            return S_OK;
        }
        HRESULT CheckMediaType(const CMediaType* mt) override
        {
            for (const auto& w : m_types) {
                CMediaType mine;
                MakeAudioType(&mine, w);
                if (mine == *mt)
                    return S_OK;
            }
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override
        {
            // Two buffers, each as large as the biggest sample FillBuffer will write; the
            // properties asked for by the other side are ignored.
            ALLOCATOR_PROPERTIES want{2, m_bytes, 1, 0}, actual{};
            HRESULT hr = a->SetProperties(&want, &actual);
            return FAILED(hr) ? hr : a->Commit();
        }
        HRESULT OnThreadCreate() override
        {
            // Each start sends the full count again, but m_counter runs on: after 300 bytes, the
            // last of them 43, the next run begins with 44.
            m_sent = 0;
            return S_OK;
        }
        HRESULT FillBuffer(IMediaSample* s) override
        {
            if (m_sent >= m_count)
                return S_FALSE;
            BYTE* p = nullptr;
            s->GetPointer(&p);
            const LONG n = m_sizes.empty() ? m_bytes : m_sizes[static_cast<std::size_t>(m_sent)];
            for (LONG i = 0; i < n; ++i)
                p[i] = static_cast<BYTE>(m_counter++);
            s->SetActualDataLength(n);
            ++m_sent;
            return S_OK;
        }
        std::vector<LONG> m_sizes;

    private:
        std::vector<WAVEFORMATEX> m_types;
        int m_count;
        LONG m_bytes;
        int m_sent = 0;
        BYTE m_counter = 0;
    };
    Pin* m_pin;
};

// Holds a filter made on the base classes with one reference.
template <class T> struct Held {
    template <class... A> explicit Held(A&&... a)
    {
        HRESULT hr = S_OK;
        p = new T(&hr, std::forward<A>(a)...);
        // The base classes start the count at zero; this is the first reference, and the release
        // in the destructor lets the filter go once no one else holds it.
        p->NonDelegatingAddRef();
    }
    ~Held() { p->NonDelegatingRelease(); }
    T* operator->() { return p; }
    IBaseFilter* filter() { return static_cast<IBaseFilter*>(p); }
    T* p;
};

// The filter's first pin of the direction, held.
inline CComPtr<IPin> PinOf(IBaseFilter* f, PIN_DIRECTION dir)
{
    CComPtr<IEnumPins> e;
    f->EnumPins(&e);
    for (;;) {
        // Declared inside the loop, so a pin of the wrong direction is released before the next is
        // fetched.
        CComPtr<IPin> p;
        if (e->Next(1, &p, nullptr) != S_OK)
            return {};
        PIN_DIRECTION d;
        p->QueryDirection(&d);
        if (d == dir)
            return p;
    }
}

// The same with a reference the caller releases.
inline IPin* FirstPin(IBaseFilter* f, PIN_DIRECTION dir) { return PinOf(f, dir).Detach(); }

// Waits for one of the graph's ending events, at most `ms`; 0 when none came.
inline LONG WaitForEnd(IMediaEventEx* ev, LONG ms = 20000)
{
    for (LONG waited = 0; waited < ms; waited += 50) {
        LONG code;
        LONG_PTR a, b;
        // Drains the queued events before the time moves on, so the limit counts only waits that
        // brought none: 20000 ms is 400 rounds of 50. The parameters of each event are freed, also
        // of those skipped.
        while (ev->GetEvent(&code, &a, &b, 50) == S_OK) {
            ev->FreeEventParams(code, a, b);
            if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT)
                return code;
        }
    }
    return 0;
}

} // namespace dshowtest
