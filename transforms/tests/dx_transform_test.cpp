// The wrapper that runs a system audio effect as an effect: blocks through a private
// graph around an effect filter of ours (a gain with settings of 100 bytes), the
// stream format with the CLSID first, refused classes and streams, and an effect that
// fails ending the call instead of hanging it.
#include "DXTransform.h"

#include "dshow/baseclasses.h"
#include "fernlace/Fernlace.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Each test hands a wrapper its own filter through SetDXFilter, keeps a direct pointer to that
// filter, and so can change its gain or failure flag from outside and see what the wrapper does
// with it. Audio travels as SAFEARRAYs of float built by Array, goes through Transform and
// GetEndOfStream, and is gathered by Append into one vector to compare with the input. Settings
// travel as plain bytes through memory streams, so a test can cut or alter them before loading.
// SetDXFilter has to come before Initialize, which otherwise answers E_UNEXPECTED.
const CLSID CLSID_TestGainFilter = {0x7b1e0c55, 0x3a2d, 0x4f6e, {0x91, 0x0c, 0x5e, 0x27, 0x44, 0x6a, 0x13, 0xd8}};

// A gain in place on 32-bit float audio; its settings are the gain and 96 bytes of
// padding (GetSizeMax 100). `fail` makes Transform fail and tell the graph.
class CTestGainFilter : public CTransInPlaceFilter, public IPersistStream {
public:
    explicit CTestGainFilter(HRESULT* phr) : CTransInPlaceFilter(u"Test gain", nullptr, CLSID_TestGainFilter, phr) {}
    // IUnknown is inherited through both bases; the macro supplies one set of its three methods
    // for both, forwarding to the owner.
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        // The base filter derives from IPersist as well, so the cast to IPersistStream names which
        // base answers for both ids. GetInterface adds the reference the caller receives.
        if (riid == IID_IPersistStream || riid == IID_IPersist)
            return GetInterface(static_cast<IPersistStream*>(this), ppv);
        return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT CheckInputType(const CMediaType* mt) override
    {
        // The format pointer is tested last but before the cast below, so a media type without a
        // format block is refused instead of read.
        if (mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat)
            return VFW_E_TYPE_NOT_ACCEPTED;
        const auto* w = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
        return w->wFormatTag == WAVE_FORMAT_IEEE_FLOAT && w->wBitsPerSample == 32 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Transform(IMediaSample* sample) override
    {
        // As the system's transform filters do, a failure is also reported to the graph.
        if (fail) {
            NotifyEvent(EC_ERRORABORT, E_ABORT, 0);
            return E_ABORT;
        }
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        auto* f = reinterpret_cast<float*>(p);
        // The length is in bytes and each sample takes 4, so 32768 bytes are 8192 values. Channels
        // stay interleaved, as every value gets the same gain.
        const long n = sample->GetActualDataLength() / 4;
        for (long i = 0; i < n; ++i)
            f[i] *= gain;
        return S_OK;
    }
    // IPersistStream
    STDMETHODIMP GetClassID(CLSID* id) override
    {
        *id = CLSID_TestGainFilter;
        return S_OK;
    }
    STDMETHODIMP IsDirty() override { return S_FALSE; }
    // The gain is written only after all 100 bytes have arrived, so a refused load leaves the old
    // gain in place. The count is checked as well because a stream can report success for a short
    // read.
    STDMETHODIMP Load(IStream* s) override
    {
        BYTE bytes[100];
        ULONG got = 0;
        HRESULT hr = s->Read(bytes, sizeof bytes, &got);
        if (FAILED(hr) || got != sizeof bytes)
            return E_FAIL;
        std::memcpy(&gain, bytes, 4);
        return S_OK;
    }
    STDMETHODIMP Save(IStream* s, BOOL) override
    {
        BYTE bytes[100] = {};
        std::memcpy(bytes, &gain, 4);
        return s->Write(bytes, sizeof bytes, nullptr);
    }
    // The wrapper's GetMaxSettingsLength is expected to be this size plus the 16 bytes of the
    // CLSID: 116.
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override
    {
        size->QuadPart = 100;
        return S_OK;
    }

    // Halving is exact for the test signal in binary floating point, which lets the tests compare
    // output with equality instead of a tolerance.
    float gain = 0.5f;
    // Atomic because the test sets it from its own thread while Transform may run on another.
    std::atomic<bool> fail{false};
};

// Holds one counted reference to the filter for the length of a test. The base class starts the
// count at zero, so the constructor adds the first reference itself; the destructor gives back
// only that one, and the filter lives on while anyone else holds it.
struct Filter {
    Filter()
    {
        HRESULT hr = S_OK;
        p = new CTestGainFilter(&hr);
        p->NonDelegatingAddRef();
    }
    ~Filter() { p->NonDelegatingRelease(); }
    // A direct conversion to IUnknown would be ambiguous between the two bases, so the path goes
    // through IBaseFilter. For an identity comparison the result must still be queried for
    // IID_IUnknown.
    IUnknown* unknown() { return static_cast<IBaseFilter*>(p); }
    CTestGainFilter* p;
};

void RegisterServers()
{
    // The static initialiser runs the registration once per process, however many wrappers are
    // made. The library handles are not closed, so the code of the registered classes stays
    // loaded.
    static const bool done = [] {
        CoInitialize(nullptr);
        for (const char* path : {DSHOW_SYSTEM, FERNLACE_LIBRARY}) {
            void* h = dlopen(path, RTLD_NOW);
            // A library that does not load gives a null function, which fails the expectation with
            // its path instead of crashing.
            auto fn = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
            EXPECT_TRUE(fn && fn() == S_OK) << path;
        }
        return true;
    }();
    (void)done;
}

CComPtr<IAudioTransform> NewWrapper()
{
    RegisterServers();
    CComPtr<IAudioTransform> t;
    EXPECT_EQ(com::atl::CreateInstance<CDXTransform>(nullptr, IID_IAudioTransform, reinterpret_cast<void**>(&t)), S_OK);
    return t;
}

CComPtr<IDXTransform> DX(IAudioTransform* t)
{
    CComPtr<IDXTransform> dx;
    t->QueryInterface(IID_IDXTransform, reinterpret_cast<void**>(&dx));
    return dx;
}

// A fixed seed makes the signal the same on every run, so two runs can be compared with each
// other.
std::vector<float> Noise(std::size_t n)
{
    std::vector<float> v(n);
    unsigned s = 7;
    for (float& x : v) {
        s = s * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which fit an int, and the result is a multiple of 1/1024
        // between -1000/1024 and 1000/1024, exact in a float. The first value: s becomes
        // 1025555898, shifted 4006077, modulo 2001 gives 75, minus 1000 is -925, so -0.9033203125.
        x = static_cast<float>(static_cast<int>(s >> 8) % 2001 - 1000) / 1024.0f;
    }
    return v;
}

// The caller owns the returned array and must destroy it.
SAFEARRAY* Array(const float* p, std::size_t n)
{
    SAFEARRAY* a = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n));
    float* d = nullptr;
    SafeArrayAccessData(a, reinterpret_cast<void**>(&d));
    std::memcpy(d, p, n * sizeof(float));
    SafeArrayUnaccessData(a);
    return a;
}

// Takes ownership of the array and destroys it after copying. Null is accepted and adds nothing.
void Append(std::vector<float>& out, SAFEARRAY* a)
{
    if (!a)
        return;
    float* d = nullptr;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(a, 1, &lo);
    SafeArrayGetUBound(a, 1, &hi);
    SafeArrayAccessData(a, reinterpret_cast<void**>(&d));
    // Bounds are inclusive, hence the + 1; an empty array with bounds 0 and -1 adds nothing.
    out.insert(out.end(), d, d + (hi - lo + 1));
    SafeArrayUnaccessData(a);
    SafeArrayDestroy(a);
}

// Every block through the wrapper and its end of stream, in 4096-frame stereo blocks.
std::vector<float> RunThrough(IAudioTransform* t, const std::vector<float>& in)
{
    std::vector<float> out;
    for (std::size_t at = 0; at < in.size(); at += 8192) {
        // The last block may be shorter: 88200 values make ten blocks of 8192 and one of 6280.
        SAFEARRAY* a = Array(in.data() + at, std::min<std::size_t>(8192, in.size() - at));
        SAFEARRAY* o = nullptr;
        EXPECT_EQ(t->Transform(a, &o), S_OK);
        SafeArrayDestroy(a);
        Append(out, o);
    }
    SAFEARRAY* tail = nullptr;
    // Output need not come back with the block that caused it; what is still held is collected
    // here.
    EXPECT_EQ(t->GetEndOfStream(&tail), S_OK);
    Append(out, tail);
    return out;
}

// A memory stream (the platform's) with the given bytes, positioned at the start.
CComPtr<IStream> StreamOf(const std::vector<BYTE>& bytes)
{
    CComPtr<IStream> s;
    CreateStreamOnHGlobal(nullptr, TRUE, &s);
    if (!bytes.empty())
        s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    return s;
}

// The size comes from Stat, so it does not depend on the position; the seek is needed because a
// stream just written to stands at its end.
std::vector<BYTE> BytesOf(IStream* s)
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

} // namespace

TEST(DXTransform, BlocksPassThroughTheEffectInOrder)
{
    auto t = NewWrapper();
    Filter effect;
    ASSERT_EQ(DX(t)->SetDXFilter(effect.unknown(), CLSID_TestGainFilter), S_OK);
    ASSERT_EQ(t->Initialize(44100, 2), S_OK);
    const std::vector<float> in = Noise(44100 * 2);
    const std::vector<float> out = RunThrough(t, in);
    ASSERT_EQ(out.size(), in.size()) << "every frame comes back, the rest at the end of the stream";
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], in[i] * 0.5f) << i;
    // After the end of the stream the next run starts the graph again.
    const std::vector<float> again = RunThrough(t, in);
    EXPECT_EQ(again, out);
}

TEST(DXTransform, WhatAWrapperAnswersOfItself)
{
    auto t = NewWrapper();
    LONG length = 0;
    EXPECT_EQ(t->GetMaxSettingsLength(&length), E_FAIL) << "no effect yet";
    // A non-null start value shows that the failing call itself clears the output pointer.
    SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(t->Transform(nullptr, &out), E_UNEXPECTED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(t->Initialize(44100, 2), E_UNEXPECTED);
    Filter effect;
    ASSERT_EQ(DX(t)->SetDXFilter(effect.unknown(), CLSID_TestGainFilter), S_OK);
    EXPECT_EQ(t->GetMaxSettingsLength(&length), S_OK);
    EXPECT_EQ(length, 116);
    EXPECT_EQ(t->Reset(), E_NOTIMPL);
    BYTE* p = nullptr;
    EXPECT_EQ(t->GetParameters(&p), E_NOTIMPL);
    EXPECT_EQ(t->SetParameters(nullptr), E_NOTIMPL);
    EXPECT_EQ(t->SetSection(0, 1), E_NOTIMPL);
    LONGLONG b = 0, e = 0;
    EXPECT_EQ(t->GetSection(&b, &e), E_NOTIMPL);
    CAUUID pages{};
    EXPECT_EQ(t->GetPages(&pages), E_FAIL) << "the effect has no pages";
    CComBSTR name;
    EXPECT_EQ(t->GetName(&name), S_OK);
    EXPECT_EQ(name.Length(), 0u) << "not registered as an audio filter";
    for (SHORT channels : {SHORT(0), SHORT(9)})
        EXPECT_EQ(t->Initialize(44100, channels), E_INVALIDARG);
    EXPECT_EQ(t->Initialize(0, 2), E_INVALIDARG);
    CComPtr<ITransformWrapInfo> info;
    ASSERT_EQ(t->QueryInterface(IID_ITransformWrapInfo, reinterpret_cast<void**>(&info)), S_OK);
    CComPtr<IUnknown> object;
    ASSERT_EQ(info->GetObjectForPropertyPage(&object), S_OK);
    CComPtr<IUnknown> effectIdentity;
    // COM promises a stable pointer only for IID_IUnknown, so both sides are compared in that
    // form.
    effect.unknown()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&effectIdentity));
    EXPECT_EQ(object.p, effectIdentity.p);
    EXPECT_NE(DX(t)->SetDXFilter(nullptr, CLSID_TestGainFilter), S_OK);
}

TEST(DXTransform, StreamsCarryTheClassFirstAndRefuseOthers)
{
    auto t = NewWrapper();
    Filter effect;
    // Differs from the default 0.5, so the saved bytes must come from this filter's current state.
    effect.p->gain = 0.25f;
    ASSERT_EQ(DX(t)->SetDXFilter(effect.unknown(), CLSID_TestGainFilter), S_OK);
    CComPtr<IStream> saved = StreamOf({});
    ASSERT_EQ(t->WriteToStream(saved), S_OK);
    const std::vector<BYTE> bytes = BytesOf(saved);
    ASSERT_EQ(bytes.size(), 116u);
    EXPECT_EQ(std::memcmp(bytes.data(), &CLSID_TestGainFilter, 16), 0);
    float gain = 0;
    std::memcpy(&gain, bytes.data() + 16, 4);
    EXPECT_EQ(gain, 0.25f);

    // The same class: the held effect takes the settings.
    effect.p->gain = 1.0f;
    EXPECT_EQ(t->ReadFromStream(StreamOf(bytes)), S_OK);
    EXPECT_EQ(effect.p->gain, 0.25f);

    // A class that is no registered audio effect, a COM class that is not a filter, a
    // cut CLSID: refused, nothing made, the held effect kept.
    auto fresh = NewWrapper();
    EXPECT_EQ(fresh->ReadFromStream(StreamOf(bytes)), E_FAIL);
    CComPtr<ITransformWrapInfo> info;
    fresh->QueryInterface(IID_ITransformWrapInfo, reinterpret_cast<void**>(&info));
    CComPtr<IUnknown> none;
    EXPECT_EQ(info->GetObjectForPropertyPage(&none), E_FAIL);
    std::vector<BYTE> foreign = bytes;
    std::memcpy(foreign.data(), &CLSID_CVolumeTransform, 16);
    EXPECT_EQ(t->ReadFromStream(StreamOf(foreign)), E_FAIL);
    EXPECT_NE(t->ReadFromStream(StreamOf(std::vector<BYTE>(bytes.begin(), bytes.begin() + 10))), S_OK);
    // A cut effect part of the right class: the effect's own refusal.
    effect.p->gain = 2.0f;
    // Of the 60 bytes, 16 are the CLSID and 44 remain, fewer than the 100 that Load needs; the
    // gain of 2 set above must survive.
    EXPECT_EQ(t->ReadFromStream(StreamOf(std::vector<BYTE>(bytes.begin(), bytes.begin() + 60))), E_FAIL);
    EXPECT_EQ(effect.p->gain, 2.0f);
    CComPtr<ITransformWrapInfo> held;
    t->QueryInterface(IID_ITransformWrapInfo, reinterpret_cast<void**>(&held));
    CComPtr<IUnknown> object;
    ASSERT_EQ(held->GetObjectForPropertyPage(&object), S_OK);
    CComPtr<IUnknown> effectIdentity;
    effect.unknown()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&effectIdentity));
    EXPECT_EQ(object.p, effectIdentity.p);
}

TEST(DXTransform, AFailingEffectEndsTheCall)
{
    auto t = NewWrapper();
    Filter effect;
    ASSERT_EQ(DX(t)->SetDXFilter(effect.unknown(), CLSID_TestGainFilter), S_OK);
    ASSERT_EQ(t->Initialize(44100, 2), S_OK);
    const std::vector<float> in = Noise(8192 * 4);
    effect.p->fail = true;
    HRESULT hr = S_OK;
    // The error may surface on a later push than the one that caused it, so any of the four may
    // return it.
    for (int i = 0; i < 4 && SUCCEEDED(hr); ++i) {
        SAFEARRAY* a = Array(in.data() + i * 8192, 8192);
        SAFEARRAY* o = nullptr;
        hr = t->Transform(a, &o);
        SafeArrayDestroy(a);
        if (o)
            SafeArrayDestroy(o);
    }
    EXPECT_TRUE(FAILED(hr)) << "the effect's error ends the push";
    // It recovers: the next run starts the graph again (after what the failed pushes
    // left queued).
    effect.p->fail = false;
    const std::vector<float> out = RunThrough(t, in);
    ASSERT_GE(out.size(), in.size());
    // Leftover output comes first, so the comparison is aligned to the end: with 8192 values left
    // over, out holds 40960 and checking starts at index 8192.
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[out.size() - in.size() + i], in[i] * 0.5f) << i;
}
