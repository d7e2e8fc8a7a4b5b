// Stand-ins for what the timeline reads: an in-memory reader, a clip source over it, and two
// effect transforms (a gain in place, and one that returns half of what it gets).
//
// Thread: reading on any thread: the samples and gains are fixed at construction and the
// reader's positions are in a locked handle table. A test sets a reader's failure switches and a
// clip source's client data before anything reads them.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "ClientData.h"
#include "ComSupport.h"
#include "HandleTable.h"
#include "Zezevezovi5.h"

namespace testing_timeline {

class MemReader : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IDispatchImpl<IAudioReader> {
public:
    BEGIN_COM_MAP(MemReader)
    COM_INTERFACE_ENTRY(IAudioReader)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IAudioReader)
    END_COM_MAP()

    MemReader(std::vector<float> samples, SHORT channels, LONG rate = 44100)
        : m_samples(std::move(samples)),
          m_channels(channels),
          m_rate(rate)
    {}
    STDMETHODIMP ReadAudio(ULONGLONG h, SAFEARRAY* psa) override
    {
        std::int64_t pos = 0;
        if (fail || !m_handles.Get(h, &pos))
            return E_FAIL;
        if (shrink) {
            // Filled, then cut to one element: what lies past it must not be read.
            {
                com::AudioBlockView a(psa);
                std::fill(a.Data(), a.Data() + a.Count(), 1.0f);
            }
            SAFEARRAYBOUND one{1, 0};
            return SafeArrayRedim(psa, &one);
        }
        com::AudioBlockView a(psa);
        const std::int64_t frames = static_cast<std::int64_t>(a.Count()) / m_channels;
        for (std::int64_t f = 0; f < frames; ++f)
            for (int c = 0; c < m_channels; ++c) {
                const std::int64_t i = (pos + f) * m_channels + c;
                a.Data()[f * m_channels + c] =
                    i >= 0 && i < static_cast<std::int64_t>(m_samples.size()) ? m_samples[i] : 0.0f;
            }
        (void)m_handles.Set(h, pos + frames); // found above
        return S_OK;
    }
    STDMETHODIMP Seek(ULONGLONG h, LONGLONG p) override { return m_handles.Set(h, p) ? S_OK : E_INVALIDARG; }
    STDMETHODIMP GetFormat(LONG* r, SHORT* c) override
    {
        *r = m_rate;
        *c = m_channels;
        return S_OK;
    }
    STDMETHODIMP GetSampleCount(LONGLONG* n) override
    {
        *n = static_cast<LONGLONG>(m_samples.size()) / m_channels;
        return S_OK;
    }
    STDMETHODIMP OpenDevice(ULONGLONG* h) override
    {
        *h = m_handles.Add(0);
        return S_OK;
    }
    STDMETHODIMP CloseDevice(ULONGLONG h) override { return m_handles.Remove(h) ? S_OK : E_INVALIDARG; }

    bool fail = false;
    bool shrink = false; // answers with a one-element array, as a faulty reader might

private:
    std::vector<float> m_samples;
    SHORT m_channels;
    LONG m_rate;
    engine::THandleTable<std::int64_t> m_handles;
};

class ClipSource : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                   public IDispatchImpl<IAudioSource>,
                   public engine::CAbstractDataImpl {
public:
    BEGIN_COM_MAP(ClipSource)
    COM_INTERFACE_ENTRY(IAudioSource)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IAudioSource)
    COM_INTERFACE_ENTRY_IID(IID_ITimelineSource, IAudioSource)
    COM_INTERFACE_ENTRY(IAbstractData)
    END_COM_MAP()

    explicit ClipSource(CComPtr<MemReader> reader, LONGLONG duration = -1)
        : m_reader(reader.p),
          m_mem(reader.p),
          m_duration(duration)
    {}
    // Over any reader, such as a pool's.
    explicit ClipSource(CComPtr<IAudioReader> reader) : m_reader(std::move(reader)) {}
    static CComPtr<ITimelineSource> Make(std::vector<float> samples, SHORT channels, LONGLONG duration = -1)
    {
        CComPtr<MemReader> r = com::atl::NewObject<MemReader>(std::move(samples), channels);
        CComPtr<ClipSource> source = com::atl::NewObject<ClipSource>(r, duration);
        return CComPtr<ITimelineSource>(source.p);
    }
    STDMETHODIMP GetBitmap(LONGLONG, LONGLONG, LONGLONG, LONG, LONG, VARIANT_BOOL, LONG, IPictureDisp**) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetDuration(LONGLONG* d) override
    {
        if (m_duration >= 0) {
            *d = m_duration;
            return S_OK;
        }
        return m_reader->GetSampleCount(d);
    }
    STDMETHODIMP Duplicate(ITimelineSource** pp) override
    {
        CComPtr<ClipSource> copy = com::atl::NewObject<ClipSource>(m_reader);
        copy->m_mem = m_mem;
        copy->m_duration = m_duration;
        (void)CopyBlocksTo(copy.p); // a store of ours takes every block
        *pp = copy.Detach();
        return S_OK;
    }
    STDMETHODIMP SupportsTransitions(VARIANT_BOOL* b) override { return *b = VARIANT_TRUE, S_OK; }
    STDMETHODIMP SupportsScaling(VARIANT_BOOL* b) override { return *b = VARIANT_TRUE, S_OK; }
    // No reference on the parent: the track already holds the source.
    STDMETHODIMP SetParent(IUnknown* p) override
    {
        parent = p;
        ++setParentCalls;
        return S_OK;
    }
    STDMETHODIMP GetParent(IUnknown** pp) override { return *pp = parent, S_OK; }
    STDMETHODIMP SetScale(DOUBLE, VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP Open(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetCLSID(GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP StoreState(IUBRFWriter*) override { return E_NOTIMPL; }
    STDMETHODIMP LoadState(IUBRFReader*) override { return E_NOTIMPL; }
    STDMETHODIMP GetReader(IUnknown** pp) override
    {
        return m_reader->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pp));
    }
    STDMETHODIMP SetTimelineFormat(LONG, SHORT, SHORT) override { return S_OK; }

    MemReader* Reader() { return m_mem; }
    IUnknown* parent = nullptr;
    int setParentCalls = 0;

private:
    CComPtr<IAudioReader> m_reader;
    MemReader* m_mem = nullptr; // the same reader, when it is an in-memory one
    LONGLONG m_duration = -1;
};

// Multiplies in place (no output array), or, with half set, returns a new array holding the
// first half of its input times the gain.
class TestTransform : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IAudioTransform {
public:
    BEGIN_COM_MAP(TestTransform)
    COM_INTERFACE_ENTRY(IAudioTransform)
    END_COM_MAP()

    explicit TestTransform(float g, bool h = false) : gain(g), half(h) {}
    STDMETHODIMP Transform(SAFEARRAY* in, SAFEARRAY** out) override
    {
        ++calls;
        if (shrinkInPlace) {
            SAFEARRAYBOUND bound{1, 0};
            *out = nullptr;
            return SafeArrayRedim(in, &bound);
        }
        com::AudioBlockView a(in);
        if (!half) {
            for (std::size_t i = 0; i < a.Count(); ++i)
                a.Data()[i] *= gain;
            *out = nullptr;
            return S_OK;
        }
        *out = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(a.Count() / 2));
        float* p = nullptr;
        SafeArrayAccessData(*out, reinterpret_cast<void**>(&p));
        for (std::size_t i = 0; i < a.Count() / 2; ++i)
            p[i] = a.Data()[i] * gain;
        SafeArrayUnaccessData(*out);
        return S_OK;
    }
    STDMETHODIMP GetEndOfStream(SAFEARRAY** out) override { return *out = nullptr, S_OK; }
    STDMETHODIMP GetPages(CAUUID*) override { return E_NOTIMPL; }
    STDMETHODIMP Reset() override { return ++resets, S_OK; }
    STDMETHODIMP Initialize(LONG, SHORT) override { return S_OK; }
    STDMETHODIMP WriteToStream(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP ReadFromStream(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP GetMaxSettingsLength(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetParameters(BYTE**) override { return E_NOTIMPL; }
    STDMETHODIMP SetParameters(BYTE*) override { return E_NOTIMPL; }
    STDMETHODIMP GetName(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSection(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetSection(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

    float gain;
    bool half;
    bool shrinkInPlace = false; // cuts its input to one element instead of returning an array
    int calls = 0, resets = 0;
};

inline std::vector<float> Constant(std::size_t frames, int channels, float v)
{
    return std::vector<float>(frames * static_cast<std::size_t>(channels), v);
}

inline std::vector<float> Tone(std::size_t frames, double freq, float amp, double rate = 44100)
{
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(amp * std::sin(2 * 3.14159265358979323846 * freq * static_cast<double>(i) / rate));
    return out;
}

} // namespace testing_timeline
