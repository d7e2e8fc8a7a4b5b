// The order every change of the block takes in an effect whose parameters are
// declared as descriptors: the settings callback once per SetParameters and stream
// load, run with the lock released (another thread reads the block meanwhile) and
// after the new block is in place; the pages told after it; refused blocks change
// nothing and make no callback.
#include "EffectJudges.h"
#include "TransformClasses.h"
#include "com/atl/object.h"

#include <limits>
#include <string>
#include <thread>

namespace {

std::vector<std::string> g_events;
IAudioTransform* g_watched = nullptr;
std::vector<BYTE> g_seen; // the block the callback read from another thread

using judge::BlockBytes;

void OnSettings(void*, void*, void*)
{
    g_events.push_back("callback");
    // A reader on another thread takes the transform's lock: it gets through only
    // when the callback runs with the lock released.
    std::thread reader([] { g_seen = BlockBytes(g_watched); });
    reader.join();
}

class EventPage : public CComObjectRootEx<CComSingleThreadModel>, public IPropertyPage {
public:
    BEGIN_COM_MAP(EventPage)
    COM_INTERFACE_ENTRY(IPropertyPage)
    END_COM_MAP()
    STDMETHODIMP Show(UINT) override
    {
        g_events.push_back("show");
        return S_OK;
    }
    STDMETHODIMP SetPageSite(IPropertyPageSite*) override { return S_OK; }
    STDMETHODIMP Activate(HWND, LPCRECT, BOOL) override { return S_OK; }
    STDMETHODIMP Deactivate() override { return S_OK; }
    STDMETHODIMP GetPageInfo(PROPPAGEINFO*) override { return S_OK; }
    STDMETHODIMP SetObjects(ULONG, IUnknown**) override { return S_OK; }
    STDMETHODIMP Move(LPCRECT) override { return S_OK; }
    STDMETHODIMP IsPageDirty() override { return S_FALSE; }
    STDMETHODIMP Apply() override { return S_OK; }
    STDMETHODIMP Help(LPCOLESTR) override { return S_OK; }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }
};

template <class I> CComPtr<I> As(IUnknown* o, REFIID iid)
{
    CComPtr<I> p;
    o->QueryInterface(iid, reinterpret_cast<void**>(&p));
    return p;
}

using Events = std::vector<std::string>;

class DescribedOrder : public testing::TestWithParam<const char16_t*> {};

TEST_P(DescribedOrder, EveryChangeOfTheBlockKeepsTheDocumentedOrder)
{
    const CLSID* clsid = nullptr;
    for (const auto& c : kTransformClasses)
        if (std::u16string(c.name) == GetParam())
            clsid = c.clsid;
    ASSERT_TRUE(clsid);
    CComPtr<IAudioTransform> t = judge::CreateEffect(*clsid);
    ASSERT_TRUE(t);
    g_watched = t;
    CComObjectStackEx<EventPage> page;
    ASSERT_EQ(As<ITransformGUIConnect>(t, IID_ITransformGUIConnect)->ConnectPage(&page, nullptr), S_OK);
    ASSERT_EQ(As<ITransformCallback>(t, IID_ITransformCallback)
                  ->SetCallback(reinterpret_cast<IUnknown*>(&OnSettings), nullptr),
              S_OK);
    auto presets = As<IStaticFilterPreset>(t, IID_IStaticFilterPreset);
    auto named = As<IPlugInParams>(t, IID_IPlugInParams);
    ASSERT_TRUE(named);

    // Another block to change to: the second preset's, read back from a scratch instance.
    CComPtr<IAudioTransform> scratch = judge::CreateEffect(*clsid);
    As<IStaticFilterPreset>(scratch, IID_IStaticFilterPreset)->UsePreset(1);
    const std::vector<BYTE> other = BlockBytes(scratch);
    const std::vector<BYTE> original = BlockBytes(t);
    ASSERT_NE(other, original);

    std::vector<BYTE> bytes = other;
    g_events.clear();
    EXPECT_EQ(t->SetParameters(bytes.data()), S_OK);
    EXPECT_EQ(g_events, (Events{"callback"}));
    EXPECT_EQ(g_seen, other) << "the callback sees the new block";

    g_events.clear();
    g_seen.clear();
    EXPECT_EQ(t->ReadFromStream(judge::StreamHolding(original)), S_OK);
    EXPECT_EQ(g_events, (Events{"callback", "show"}));
    EXPECT_EQ(g_seen, original);

    // Refused: a short stream and a block holding NaN keep the old block, no callback.
    g_events.clear();
    EXPECT_NE(t->ReadFromStream(judge::StreamHolding(std::vector<BYTE>(other.begin(), other.end() - 1))), S_OK);
    EXPECT_EQ(g_events, (Events{"show"}));
    bytes = other;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(bytes.data(), &nan, sizeof nan);
    g_events.clear();
    EXPECT_EQ(t->SetParameters(bytes.data()), E_INVALIDARG);
    EXPECT_EQ(g_events, Events{});
    EXPECT_EQ(BlockBytes(t), original);

    // Presets and named parameters tell the pages and make no callback.
    g_events.clear();
    EXPECT_EQ(presets->UsePreset(1), S_OK);
    EXPECT_EQ(g_events, (Events{"show"}));
    EXPECT_EQ(BlockBytes(t), other);
    g_events.clear();
    EXPECT_EQ(named->SetValue(0, 0.25f, FALSE), S_OK);
    EXPECT_EQ(g_events, (Events{"show"}));

    As<ITransformCallback>(t, IID_ITransformCallback)->ClearCallback();
    As<ITransformGUIConnect>(t, IID_ITransformGUIConnect)->DisconnectPage(&page);
    g_watched = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Effects, DescribedOrder,
                         testing::Values(u"CSCompressorTransform", u"CSDynamicsTransform", u"CSModulatorTransform",
                                         u"CSLimiterTransform"),
                         [](const testing::TestParamInfo<const char16_t*>& info) {
                             std::string n;
                             for (const char16_t* c = info.param; *c; ++c)
                                 n += static_cast<char>(*c);
                             return n;
                         });

} // namespace
