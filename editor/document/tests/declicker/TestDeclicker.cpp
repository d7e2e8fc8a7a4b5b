/*
 * Builds an in-process COM server around one declicker class. DllGetClassObject hands out a static
 * factory, the factory makes a Declicker for each request, and Initialize must give it a channel
 * count above zero before Interpolate accepts an array. Interpolate copies its arguments and the
 * incoming samples into a record shared by all instances, then rewrites the gap in the caller's
 * own array. TestDeclickerLastCall exposes that record, so a later call from any instance
 * overwrites what an earlier one left, while the call counter keeps rising.
 */
#include "TestDeclicker.h"

#include <atomic>

#include "Zezevezovi5.h"
#include "com/atl/object.h"
#include "com/runtime.h"

namespace {

// Raised and lowered by the Declicker constructor and destructor; DllCanUnloadNow answers S_OK
// only at zero. The factory is not counted.
std::atomic<long> g_objects{0};
TestDeclickerCall g_last;

class Declicker : public CComObjectRootEx<CComMultiThreadModel>, public IAudioTransform, public IDeclicker {
public:
    BEGIN_COM_MAP(Declicker)
    COM_INTERFACE_ENTRY_IID(IID_IAudioTransform, IAudioTransform)
    COM_INTERFACE_ENTRY_IID(IID_IDeclicker, IDeclicker)
    END_COM_MAP()

    Declicker() { ++g_objects; }
    ~Declicker() { --g_objects; }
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
        // Copied before the loop below writes to the array, so the record holds the samples as
        // they arrived.
        g_last.input.assign(d, d + count);
        const long frames = count / channels_;
        // A gap that is empty or reaches outside the array leaves the samples alone, but the call
        // is still recorded and succeeds.
        if (begin >= 0 && end <= frames && begin < end)
            for (int c = 0; c < channels_ && c < 32; ++c) {
                if (!(mask >> c & 1u))
                    continue;
                const bool left = begin > 0, right = end < frames;
                // A gap touching one end of the recording has one neighbour, whose value then
                // serves for both a and b and gives a flat line. With no neighbour on either side
                // the gap becomes zero.
                const float a = left ? d[(begin - 1) * channels_ + c] : right ? d[end * channels_ + c] : 0.0f;
                const float b = right ? d[end * channels_ + c] : a;
                // The span counts the steps from the frame before the gap to the frame after it.
                // For begin 10 and end 12 it is 3, so with 0.0 at frame 9 and 0.3 at frame 12,
                // frames 10 and 11 become about 0.1 and 0.2.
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
    LONG rate_ = 0;
    SHORT channels_ = 0;
};

// The factory lives as long as the library: its references are counted, never freed.
class FactoryImpl : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IClassFactory {
public:
    BEGIN_COM_MAP(FactoryImpl)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return com::atl::CreateInstance<Declicker>(nullptr, riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

CComObjectStackEx<FactoryImpl> g_factory;

} // namespace

extern "C" __attribute__((visibility("default"))) TestDeclickerCall* TestDeclickerLastCall() { return &g_last; }

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // The out pointer is already null here, so a refused class leaves the caller with null.
    if (clsid != CLSID_CDeclickerTransform)
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    return g_objects.load() == 0 ? S_OK : S_FALSE;
}
