// Engine readers and writers, a test transform, and a renderer that keeps sample times, for
// the bridge filter tests.
//
// Thread: what the graph's streaming thread calls (reads, seeks, writes, rendered samples) and
// what the test checks of it go under each fake's own lock. Opens and closes are counted
// without it: a writer's come from the test's own Run and Pause, and a reader's are not read
// while the source's worker runs. The test graph belongs to the test's thread.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "AudioFormat.h"
#include "dshowtest/TestFilters.h"
#include "com/atl/object.h"
#include "fernlace/Fernlace.h"

namespace fltest {

// A test object held by the test; the filters take their own references.
template <class T, class... Args> CComPtr<T> New(Args&&... args)
{
    return com::atl::NewObject<T>(std::forward<Args>(args)...);
}

// IDispatch of a test object that is only called through its vtable.
#define FAKE_DISPATCH                                                                                                  \
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }                                                \
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }                                   \
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }                  \
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override                 \
    {                                                                                                                  \
        return E_NOTIMPL;                                                                                              \
    }

// Sample j of channel c is Value(j, c); reads past the end are silent.
class FakeReader : public CComObjectRootEx<CComMultiThreadModel>, public IAudioReader {
public:
    BEGIN_COM_MAP(FakeReader)
    COM_INTERFACE_ENTRY(IAudioReader)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IAudioReader)
    END_COM_MAP()

    FakeReader(LONG rate, SHORT channels, LONGLONG length) : rate(rate), channels(channels), length(length) {}
    static float Value(LONGLONG frame, int channel)
    {
        return static_cast<float>((frame % 20000) * 0.00004 - 0.4 + channel * 0.1);
    }
    FAKE_DISPATCH
    STDMETHODIMP ReadAudio(ULONGLONG, SAFEARRAY* sa) override
    {
        std::lock_guard<std::mutex> lock(m);
        ++reads;
        float* data = nullptr;
        SafeArrayAccessData(sa, reinterpret_cast<void**>(&data));
        LONG hi = -1;
        SafeArrayGetUBound(sa, 1, &hi);
        const LONGLONG frames = (hi + 1) / channels;
        for (LONGLONG j = 0; j < frames; ++j)
            for (int c = 0; c < channels; ++c)
                data[j * channels + c] = position + j < length ? Value(position + j, c) : 0.0f;
        position += frames;
        SafeArrayUnaccessData(sa);
        return S_OK;
    }
    STDMETHODIMP Seek(ULONGLONG, LONGLONG p) override
    {
        std::lock_guard<std::mutex> lock(m);
        seeks.push_back(p);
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
        *h = 7;
        return S_OK;
    }
    STDMETHODIMP CloseDevice(ULONGLONG) override
    {
        ++closes;
        return S_OK;
    }
    std::mutex m;
    LONG rate;
    SHORT channels;
    LONGLONG length;
    LONGLONG position = 0;
    std::vector<LONGLONG> seeks;
    int opens = 0, closes = 0, reads = 0;
};

class FakeWriter : public CComObjectRootEx<CComMultiThreadModel>, public IAudioWriter {
public:
    BEGIN_COM_MAP(FakeWriter)
    COM_INTERFACE_ENTRY(IAudioWriter)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IAudioWriter)
    END_COM_MAP()

    FAKE_DISPATCH
    STDMETHODIMP WriteAudio(SAFEARRAY* sa) override
    {
        fernlace::ArrayView v(sa);
        std::lock_guard<std::mutex> lock(m);
        blocks.emplace_back(v.Data(), v.Data() + v.Count());
        data.insert(data.end(), v.Data(), v.Data() + v.Count());
        return writeResult;
    }
    STDMETHODIMP OpenDevice() override
    {
        ++opens;
        return S_OK;
    }
    STDMETHODIMP CloseDevice() override
    {
        ++closes;
        return S_OK;
    }
    STDMETHODIMP SetFormat(LONG r, SHORT c) override
    {
        rate = r;
        channels = c;
        return S_OK;
    }
    STDMETHODIMP QueryIsReady(LONG* p) override
    {
        *p = 1;
        return S_OK;
    }
    std::mutex m;
    std::vector<std::vector<float>> blocks;
    std::vector<float> data;
    LONG rate = 0;
    SHORT channels = 0;
    int opens = 0, closes = 0;
    HRESULT writeResult = S_OK; // what WriteAudio answers, to stand for a full disk
};

// A renderer that keeps the data and time stamps of every sample, and refuses after `limit`.
class CTimedRenderer : public dshowtest::CCollectingRenderer {
public:
    explicit CTimedRenderer(HRESULT* phr, int limit = 1 << 30) : CCollectingRenderer(phr), m_limit(limit) {}
    HRESULT DoRenderSample(IMediaSample* s) override
    {
        REFERENCE_TIME a = -1, b = -1;
        if (FAILED(s->GetTime(&a, &b)))
            a = b = -1;
        std::lock_guard<std::mutex> lock(m);
        times.emplace_back(a, b);
        lengths.push_back(s->GetActualDataLength());
        CCollectingRenderer::DoRenderSample(s);
        return static_cast<int>(times.size()) >= m_limit ? E_FAIL : S_OK;
    }
    std::mutex m;
    std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> times;
    std::vector<LONG> lengths;

private:
    int m_limit;
};

// Registers the system library and the bridge library into the test's registry once.
inline void RegisterServers()
{
    static bool done = [] {
        CoInitialize(nullptr);
        EXPECT_EQ(dshowtest::RegisterLibrary(DSHOW_SYSTEM), S_OK);
        EXPECT_EQ(dshowtest::RegisterLibrary(FERNLACE_LIBRARY), S_OK);
        return true;
    }();
    (void)done;
}

template <class I> CComPtr<I> Create(const CLSID& clsid)
{
    CComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(I), reinterpret_cast<void**>(&p)), S_OK);
    return p;
}

// One graph with no clock, released at the end of the test.
struct TestGraph {
    TestGraph()
    {
        RegisterServers();
        graph = Create<IGraphBuilder>(CLSID_FilterGraph);
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
        CComPtr<IMediaFilter> mf;
        graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mf));
        mf->SetSyncSource(nullptr);
    }
    ~TestGraph()
    {
        control->Stop();
        for (IBaseFilter* f : added)
            graph->RemoveFilter(f);
    }
    void Add(IBaseFilter* f, const char16_t* name)
    {
        ASSERT_EQ(graph->AddFilter(f, name), S_OK);
        added.push_back(f);
    }
    [[nodiscard]] HRESULT Link(IBaseFilter* from, IBaseFilter* to, const AM_MEDIA_TYPE* mt = nullptr)
    {
        CComPtr<IPin> out = dshowtest::PinOf(from, PINDIR_OUTPUT);
        CComPtr<IPin> in = dshowtest::PinOf(to, PINDIR_INPUT);
        return graph->ConnectDirect(out, in, mt);
    }
    CComPtr<IGraphBuilder> graph;
    CComPtr<IMediaControl> control;
    CComPtr<IMediaEventEx> events;
    std::vector<IBaseFilter*> added;
};

} // namespace fltest
