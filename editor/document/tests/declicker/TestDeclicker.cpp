#include "TestDeclicker.h"

#include <atomic>

#include "Zezevezovi5.h"
#include "com/runtime.h"

namespace {

std::atomic<long> g_objects{0};
TestDeclickerCall g_last;

class Declicker final : public IAudioTransform, public IDeclicker {
public:
    Declicker() { ++g_objects; }
    ~Declicker() { --g_objects; }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IAudioTransform)
            *ppv = static_cast<IAudioTransform*>(this);
        else if (riid == IID_IDeclicker)
            *ppv = static_cast<IDeclicker*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }
    STDMETHODIMP Transform(SAFEARRAY*, SAFEARRAY**) override { return E_NOTIMPL; }
    STDMETHODIMP GetEndOfStream(SAFEARRAY**) override { return E_NOTIMPL; }
    STDMETHODIMP GetPages(CAUUID*) override { return E_NOTIMPL; }
    STDMETHODIMP Reset() override { return S_OK; }
    STDMETHODIMP Initialize(LONG rate, SHORT channels) override
    {
        rate_ = rate;
        channels_ = channels;
        return S_OK;
    }
    STDMETHODIMP WriteToStream(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP ReadFromStream(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP GetMaxSettingsLength(LONG* n) override
    {
        *n = 12;
        return S_OK;
    }
    STDMETHODIMP GetParameters(BYTE**) override { return E_NOTIMPL; }
    STDMETHODIMP SetParameters(BYTE*) override { return E_NOTIMPL; }
    STDMETHODIMP GetName(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSection(LONGLONG, LONGLONG) override { return S_OK; }
    STDMETHODIMP GetSection(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

    STDMETHODIMP Interpolate(SAFEARRAY* sa, LONG begin, LONG end, ULONG mask) override
    {
        if (!sa || channels_ <= 0)
            return E_INVALIDARG;
        const long count = static_cast<long>(sa->rgsabound[0].cElements);
        float* d = nullptr;
        SafeArrayAccessData(sa, reinterpret_cast<void**>(&d));
        ++g_last.calls;
        g_last.rate = rate_;
        g_last.channels = channels_;
        g_last.begin = begin;
        g_last.end = end;
        g_last.mask = mask;
        g_last.input.assign(d, d + count);
        const long frames = count / channels_;
        if (begin >= 0 && end <= frames && begin < end)
            for (int c = 0; c < channels_ && c < 32; ++c) {
                if (!(mask >> c & 1u))
                    continue;
                const bool left = begin > 0, right = end < frames;
                const float a = left ? d[(begin - 1) * channels_ + c] : right ? d[end * channels_ + c] : 0.0f;
                const float b = right ? d[end * channels_ + c] : a;
                const double span = static_cast<double>(end - begin + 1);
                for (long f = begin; f < end; ++f) {
                    double t = static_cast<double>(f - begin + 1) / span;
                    d[f * channels_ + c] = static_cast<float>(a + (b - a) * t);
                }
            }
        SafeArrayUnaccessData(sa);
        return S_OK;
    }

private:
    std::atomic<ULONG> refs_{1};
    LONG rate_ = 0;
    SHORT channels_ = 0;
};

class Factory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* d = new Declicker;
        HRESULT hr = d->QueryInterface(riid, ppv);
        d->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

} // namespace

extern "C" __attribute__((visibility("default"))) TestDeclickerCall* TestDeclickerLastCall() { return &g_last; }

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (clsid != CLSID_CDeclickerTransform)
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    return g_objects.load() == 0 ? S_OK : S_FALSE;
}
