/*
 * Exercises the shared base behaviour of the transforms through small concrete classes, with a
 * fake property page and a logging callback as observers. Each test creates a new transform, calls
 * it through its COM-style methods and then compares what the observers recorded or the getters
 * return. Output variables often start at a value the call must not leave behind, so an answer
 * that was not written is noticed. The callback log is global and has to be reset before it is
 * used.
 */
#include "BaseFFTTransform.h"
#include "transformstest/TestTransforms.h"
#include "com/atl/object.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A property page that records what the transform tells it.
class FakePageImpl : public CComObjectRootEx<CComSingleThreadModel>, public IPropertyPage {
public:
    BEGIN_COM_MAP(FakePageImpl)
    COM_INTERFACE_ENTRY(IPropertyPage)
    END_COM_MAP()

    std::vector<UINT> shows;

    STDMETHODIMP SetPageSite(IPropertyPageSite*) override { return S_OK; }
    STDMETHODIMP Activate(HWND, LPCRECT, BOOL) override { return S_OK; }
    STDMETHODIMP Deactivate() override { return S_OK; }
    STDMETHODIMP GetPageInfo(PROPPAGEINFO*) override { return S_OK; }
    STDMETHODIMP SetObjects(ULONG, IUnknown**) override { return S_OK; }
    STDMETHODIMP Show(UINT nCmdShow) override
    {
        // Appends instead of overwriting, so a test can check how many notifications came as well
        // as their values.
        shows.push_back(nCmdShow);
        return S_OK;
    }
    STDMETHODIMP Move(LPCRECT) override { return S_OK; }
    STDMETHODIMP IsPageDirty() override { return S_FALSE; }
    STDMETHODIMP Apply() override { return S_OK; }
    STDMETHODIMP Help(LPCOLESTR) override { return S_OK; }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }
};
using FakePage = CComObjectStackEx<FakePageImpl>;

// The smallest concrete spectral transform. It leaves SetParameters to its base class, which is
// the behaviour under test, and gives the remaining methods fixed answers.
class CCallbackSpectral : public CBaseFFTTransform {
public:
    STDMETHODIMP GetPages(CAUUID*) override { return E_NOTIMPL; }
    STDMETHODIMP WriteToStream(IStream*) override { return S_OK; }
    STDMETHODIMP ReadFromStream(IStream*) override { return S_OK; }
    STDMETHODIMP GetMaxSettingsLength(LONG* n) override
    {
        *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetParameters(BYTE** p) override
    {
        *p = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetName(BSTR* name) override
    {
        *name = nullptr;
        return S_OK;
    }

protected:
    void ProcessSpectrum(float**) override {}
};

// The first and third arguments start at a non-null marker because the test expects null for both;
// otherwise a callback that ran and one that did not would look alike.
struct CallbackLog {
    int calls = 0;
    void* first = reinterpret_cast<void*>(1);
    void* instance = nullptr;
    void* third = reinterpret_cast<void*>(1);
};
// Global because the callback is a plain function pointer and cannot capture a log object.
CallbackLog g_log;

void RecordCallback(void* a, void* instance, void* c)
{
    ++g_log.calls;
    g_log.first = a;
    g_log.instance = instance;
    g_log.third = c;
}

// A CComObject made with new starts without references; the CComPtr takes the first one and
// destroys the object when it lets go.
template <class T> CComPtr<CComObject<T>> Make()
{
    return CComPtr<CComObject<T>>(new CComObject<T>());
}

} // namespace

TEST(BaseTransform, PagesAreConnectedOnceAndToldToRefresh)
{
    auto t = Make<CGainTransform>();
    FakePage page, stranger;
    IAudioTransform* back = nullptr;
    ASSERT_EQ(t->ConnectPage(&page, &back), S_OK);
    EXPECT_EQ(back, static_cast<IAudioTransform*>(t));
    // Connecting the same page again succeeds but adds neither an entry nor a reference.
    ASSERT_EQ(t->ConnectPage(&page, &back), S_OK);
    EXPECT_EQ(t->GetConnectedPageCount(), 1u);
    EXPECT_EQ(page.RefCount(), 1) << "one reference, however often it connects";

    // Disconnecting a page that was not connected also succeeds and must not release that page.
    EXPECT_EQ(t->DisconnectPage(&stranger), S_OK);
    EXPECT_EQ(t->GetConnectedPageCount(), 1u);
    EXPECT_EQ(stranger.RefCount(), 0);

    // Initialize, presets and stored settings tell the pages to refresh (SW_SHOW = 5).
    t->Initialize(48000, 1);
    t->UsePreset(1);
    CComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    t->WriteToStream(stream);
    LARGE_INTEGER zero{};
    // Writing leaves the position behind the settings, so the stream has to be rewound before it
    // is read.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    t->ReadFromStream(stream);
    stream.Release();
    EXPECT_EQ(page.shows, (std::vector<UINT>{5, 5, 5}));

    // The page is destroyed before t because it was declared later, so it must be disconnected
    // while both still exist.
    EXPECT_EQ(t->DisconnectPage(&page), S_OK);
    EXPECT_EQ(page.RefCount(), 0);
    EXPECT_EQ(t->GetConnectedPageCount(), 0u);
}

TEST(BaseTransform, DefaultsAndCompanionFlags)
{
    auto t = Make<CPassThroughTransform>();
    LONG rate = 0;
    SHORT channels = 0;
    ASSERT_EQ(t->GetSampleFormat(&rate, &channels), S_OK);
    // Asked before Initialize, so these are the built-in defaults.
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);

    BOOL flag = 7;
    t->GetBypassFlag(&flag);
    EXPECT_EQ(flag, 0);
    // Just the low 16 bits count, and a set flag reads back as -1. So 0x10000 has an empty low
    // half and gives 0, while 0xFFFF gives -1.
    struct {
        BOOL in;
        BOOL out;
    } flags[] = {{1, -1}, {0x10000, 0}, {-1, -1}, {0xFFFF, -1}, {0, 0}};
    for (const auto& f : flags) {
        t->SetBypassFlag(f.in);
        t->GetBypassFlag(&flag);
        EXPECT_EQ(flag, f.out) << f.in;
    }

    LONGLONG begin = 1, end = 1;
    t->GetSection(&begin, &end);
    EXPECT_EQ(begin, 0);
    EXPECT_EQ(end, 0);
    t->SetSection(441000, 882000);
    t->GetSection(&begin, &end);
    EXPECT_EQ(begin, 441000);
    EXPECT_EQ(end, 882000);

    FLOAT value = 0;
    EXPECT_EQ(t->SetParam(0, 1.0f), E_NOTIMPL);
    EXPECT_EQ(t->GetParam(0, &value), E_NOTIMPL);
}

TEST(BaseTransform, ParameterNames)
{
    auto t = Make<CGainTransform>();
    SHORT count = 0;
    t->GetParamCount(&count);
    ASSERT_EQ(count, 2);
    CComBSTR name;
    ASSERT_EQ(t->GetParamName(1, &name), S_OK);
    EXPECT_EQ(std::u16string(name, name.Length()), u"Invert");
}

TEST(SpectralBase, DefaultSetParametersCallsTheCallback)
{
    auto t = Make<CCallbackSpectral>();
    BYTE dummy = 0;
    // Restores the markers and the zero count, whatever ran earlier in the process.
    g_log = {};
    EXPECT_EQ(t->SetParameters(&dummy), S_OK);
    EXPECT_EQ(g_log.calls, 0);

    int instance = 0;
    // The parameters are typed IUnknown, but they carry a function address and an instance
    // pointer. Neither is a COM object, so they must not be reference counted.
    t->SetCallback(reinterpret_cast<IUnknown*>(&RecordCallback), reinterpret_cast<IUnknown*>(&instance));
    EXPECT_EQ(t->SetParameters(&dummy), S_OK);
    EXPECT_EQ(g_log.calls, 1);
    EXPECT_EQ(g_log.first, nullptr);
    EXPECT_EQ(g_log.instance, &instance);
    EXPECT_EQ(g_log.third, nullptr);

    t->ClearCallback();
    t->SetParameters(&dummy);
    EXPECT_EQ(g_log.calls, 1);
}

TEST(GainTransform, ClampsOutsideValues)
{
    auto t = Make<CGainTransform>();
    // Finite values and infinity are limited to -96 to 24, and NaN becomes 0. The last row lies
    // inside the range and has to pass unchanged.
    struct Case {
        float in;
        float kept;
    } cases[] = {{-200.0f, -96.0f}, {100.0f, 24.0f}, {NAN, 0.0f}, {INFINITY, 24.0f}, {-3.5f, -3.5f}};
    for (const auto& c : cases) {
        // Any non-zero invert value, here 12345, is expected to be stored as 1.
        CGainTransform::Parameters p{c.in, 12345};
        t->SetParameters(reinterpret_cast<BYTE*>(&p));
        EXPECT_EQ(t->Current().gainDb, c.kept) << c.in;
        EXPECT_EQ(t->Current().invert, 1);
    }
}
