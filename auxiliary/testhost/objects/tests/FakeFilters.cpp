// Fake DirectShow filters for CheckFilter and the effect scan: a library of one factory that
// serves every kind of FakeFilters.h under CLSIDs of a fixed pattern. Registration writes
// only the class keys; tests register the filters with the mapper under names of their own.
#include "testhost/FakeFilters.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "com/atl/object.h"
#include "dshow/baseclasses.h"

namespace {

// Serves filters that each behave in one chosen way, so that tests can provoke every answer of a
// filter check. DllGetClassObject decodes the kind from the requested CLSID and hands it to a
// factory, which crashes, hangs or builds a CFakeFilter; the filter passes the kind on to its
// pins, and they decide by it which formats they accept and whether a connection completes. Two
// counters, one of filters made and one of filters still alive, are exported so that a test in the
// same process can see leaks and unwanted creations.
std::atomic<long> g_created{0};
std::atomic<long> g_alive{0};

// Must stay equal to IID_IDXFilterTestExclusion; if they differ, CheckFilter no longer recognises
// the kExcluded filter and goes on to connect it.
constexpr IID kExclusion = {0x5BBDF239, 0x3046, 0x4DAA, {0x8A, 0xDD, 0x3B, 0x93, 0x73, 0x54, 0x5B, 0x74}};

// Names this process in the file (written aside and renamed, so a reader never sees half a
// number), then waits for a kill.
[[noreturn]] void Hang()
{
    if (const char* file = std::getenv(fakefilters::kHangPidFileVariable)) {
        const std::string part = std::string(file) + ".part";
        if (FILE* f = std::fopen(part.c_str(), "w")) {
            std::fprintf(f, "%d\n", static_cast<int>(getpid()));
            std::fclose(f);
            std::rename(part.c_str(), file);
        }
    }
    // pause returns after a handled signal, hence the loop.
    for (;;)
        pause();
}

// The reverse of fakefilters::Clsid: the top 16 bits and the other fields must fit the pattern,
// the next byte is the kind, and the low byte, the index, is ignored. For example 0x7E570703 gives
// kind 7, kNoOutput, with index 3. On false `kind` is left unset.
bool KindOf(REFCLSID clsid, fakefilters::Kind& kind)
{
    const CLSID pattern = fakefilters::Clsid(fakefilters::kPass);
    if ((clsid.Data1 & 0xFFFF0000u) != 0x7E570000u || clsid.Data2 != pattern.Data2 || clsid.Data3 != pattern.Data3 ||
        std::memcmp(clsid.Data4, pattern.Data4, 8) != 0)
        return false;
    const unsigned k = (clsid.Data1 >> 8) & 0xFF;
    // Relies on the kinds being numbered without gaps; a kind added after kHang needs this bound
    // moved.
    if (k < fakefilters::kPass || k > fakefilters::kHang)
        return false;
    kind = static_cast<fakefilters::Kind>(k);
    return true;
}

// Decides by format tag and sample width; channel count and sample rate are not looked at, so they
// never cause a refusal.
bool Accepts(fakefilters::Kind kind, const CMediaType* mt)
{
    // 16 bytes reach to the end of wBitsPerSample, the last field read below.
    if (mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx || mt->cbFormat < 16 ||
        mt->pbFormat == nullptr)
        return false;
    const auto* w = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
    const bool isFloat = w->wFormatTag == WAVE_FORMAT_IEEE_FLOAT && w->wBitsPerSample == 32;
    const bool isPcm16 = w->wFormatTag == WAVE_FORMAT_PCM && w->wBitsPerSample == 16;
    switch (kind) {
    case fakefilters::kFloatOnly: return isFloat;
    // The float TestMediaType carries the PCM subtype, so this kind refuses both test types.
    case fakefilters::kFloatSubtypeOnly: return isFloat && mt->subtype == MEDIASUBTYPE_IEEE_FLOAT;
    default: return isFloat || isPcm16;
    }
}

class CFakeFilter;

// An input that can accept a format and still fail the connection: the refusal code, when it is an
// error, comes back from CompleteConnect, after the type was agreed. That keeps "takes test audio"
// and "can be connected" apart.
class CFakeInput : public CBaseInputPin {
public:
    CFakeInput(CBaseFilter* f, CCritSec* lock, HRESULT* phr, LPCWSTR name, fakefilters::Kind kind, HRESULT refusal)
        : CBaseInputPin(u"Fake input", f, lock, phr, name),
          m_kind(kind),
          m_refusal(refusal)
    {}
    HRESULT CheckMediaType(const CMediaType* mt) override { return Accepts(m_kind, mt) ? S_OK : S_FALSE; }
    HRESULT CompleteConnect(IPin* pin) override
    {
        return FAILED(m_refusal) ? m_refusal : CBaseInputPin::CompleteConnect(pin);
    }

private:
    fakefilters::Kind m_kind;
    HRESULT m_refusal;
};

class CFakeOutput : public CBaseOutputPin {
public:
    CFakeOutput(CBaseFilter* f, CCritSec* lock, HRESULT* phr, fakefilters::Kind kind, CBasePin* input)
        : CBaseOutputPin(u"Fake output", f, lock, phr, u"Out"),
          m_kind(kind),
          m_input(input)
    {}
    HRESULT CheckMediaType(const CMediaType* mt) override { return Accepts(m_kind, mt) ? S_OK : S_FALSE; }
    // Proposes what its input was connected with.
    HRESULT GetMediaType(int i, CMediaType* mt) override
    {
        if (i < 0)
            return E_INVALIDARG;
        // There is one type to offer, at position 0, and only while the input is connected,
        // because before that there is no type to copy.
        if (i > 0 || m_input == nullptr || !m_input->IsConnected())
            return VFW_S_NO_MORE_ITEMS;
        *mt = m_input->CurrentMediaType();
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override
    {
        // Two buffers of 65536 bytes, alignment 1, no prefix. What the allocator really granted is
        // not examined.
        ALLOCATOR_PROPERTIES want{2, 65536, 1, 0}, actual{};
        return a->SetProperties(&want, &actual);
    }

private:
    fakefilters::Kind m_kind;
    CBasePin* m_input;
};

class CFakeFilter : public CBaseFilter {
public:
    CFakeFilter(LPUNKNOWN outer, HRESULT* phr, REFCLSID clsid, fakefilters::Kind kind)
        : CBaseFilter(u"Fake filter", outer, &m_lock, clsid, phr),
          m_kind(kind)
    {
        ++g_created;
        ++g_alive;
        // The refusing pin goes in first, so a check that tried the first input would end with
        // kFirstPinFailure instead of S_OK.
        if (kind == fakefilters::kTwoInputs)
            m_pins.push_back(new CFakeInput(this, &m_lock, phr, u"In 1", kind, fakefilters::kFirstPinFailure));
        m_pins.push_back(new CFakeInput(this, &m_lock, phr, u"In", kind,
                                        kind == fakefilters::kConnectError ? fakefilters::kConnectFailure : S_OK));
        // back() is evaluated before the new pin is added, so the output is tied to the input just
        // pushed; with kTwoInputs that is the second one.
        if (kind != fakefilters::kNoOutput)
            m_pins.push_back(new CFakeOutput(this, &m_lock, phr, kind, m_pins.back()));
    }
    // The filter owns its pins. They are deleted in the destructor's body, while m_lock, which
    // they were given, still exists.
    ~CFakeFilter() override
    {
        for (CBasePin* p : m_pins)
            delete p;
        --g_alive;
    }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        // The caller only asks whether the interface is there, so the IBaseFilter pointer serves
        // as the answer.
        if (riid == kExclusion && m_kind == fakefilters::kExcluded)
            return GetInterface(static_cast<IBaseFilter*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    int GetPinCount() override { return static_cast<int>(m_pins.size()); }
    CBasePin* GetPin(int n) override
    {
        return n >= 0 && n < GetPinCount() ? m_pins[static_cast<std::size_t>(n)] : nullptr;
    }

private:
    CCritSec m_lock;
    fakefilters::Kind m_kind;
    std::vector<CBasePin*> m_pins;
};

// One factory for every CLSID of the pattern.
class CFakeFactory : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IClassFactory {
public:
    BEGIN_COM_MAP(CFakeFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    explicit CFakeFactory(const CLSID& clsid, fakefilters::Kind kind) : m_clsid(clsid), m_kind(kind) {}
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        // Crash and hang come before a filter is built, so neither counter moves.
        if (m_kind == fakefilters::kCrash)
            std::raise(SIGSEGV);
        if (m_kind == fakefilters::kHang)
            Hang();
        HRESULT hr = S_OK;
        auto* f = new (std::nothrow) CFakeFilter(nullptr, &hr, m_clsid, m_kind);
        if (f == nullptr)
            return E_OUTOFMEMORY;
        // A base class object starts with a count of zero. This reference keeps it alive through
        // the query; the release below then destroys it if the query failed, or leaves it to the
        // caller's reference.
        f->NonDelegatingAddRef();
        if (SUCCEEDED(hr))
            hr = f->NonDelegatingQueryInterface(riid, ppv);
        f->NonDelegatingRelease();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    CLSID m_clsid;
    fakefilters::Kind m_kind;
};

} // namespace

// C linkage keeps the names plain, so that dlsym finds them by kCreatedSymbol and kAliveSymbol.
extern "C" __attribute__((visibility("default"))) long FakeFiltersCreated() { return g_created.load(); }
extern "C" __attribute__((visibility("default"))) long FakeFiltersAlive() { return g_alive.load(); }

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    fakefilters::Kind kind;
    if (!KindOf(clsid, kind))
        return CLASS_E_CLASSNOTAVAILABLE;
    CComPtr<CFakeFactory> factory = com::atl::NewObject<CFakeFactory>(clsid, kind);
    if (!factory)
        return E_OUTOFMEMORY;
    return factory->QueryInterface(riid, ppv);
}

// Never ready to unload: the counters live in the library and would start again from zero if it
// were loaded anew.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_FALSE; }
