// The system audio effects' generic page in a property frame over a plug-in filter held by
// the effect wrapper: a fader per control input ranged by its bounds, keys on the faders and
// clicks on a toggle change the plug-in's controls, the page follows changes made elsewhere,
// refused calls, and the pictures over swh's amp and limiter.
#include "LadspaTestSupport.h"
#include "transformstest/PageTestSupport.h"
#include "testsupport/QtTestApplication.h"

#include <QApplication>

using namespace ladspatest;
using namespace pagetest;

namespace {

// Holds the folder the effects were registered from. It has to exist until the last test is done,
// because a filter loads its plug-in from there when it is created.
std::string g_plugins;

// Runs once around all tests. The Qt application and COM come first, then the controls library and
// the effects are registered, since the tests create both by class. A fatal failure here makes
// GoogleTest skip the tests.
struct QtEnv : ::testing::Environment {
    void SetUp() override
    {
        testsupport::MakeQtTestApplication();
        CoInitialize(nullptr);
        ASSERT_EQ(CallEntry(CONTROLS_LIBRARY, "DllRegisterServer"), S_OK);
        g_plugins = PluginFolder();
        ASSERT_EQ(RegisterEffects(g_plugins), S_OK);
    }
    void TearDown() override { RemoveTree(g_plugins); }
};
// GoogleTest takes ownership of the environment and deletes it. The constant exists so that the
// call runs during static initialisation, before main starts the tests.
const auto* const env = ::testing::AddGlobalTestEnvironment(new QtEnv);

// Dialog id of the page's first control. Control k of the plug-in has id kFirstItem + k, so the
// limiter's three inputs are 1000 to 1002.
constexpr int kFirstItem = 1000;

// Opens the generic page over the filter a wrapper holds, as the effect dialog does.
void InPage(IAudioTransform* wrapper, const std::function<void(HWND)>& body)
{
    CAUUID pages{};
    ASSERT_EQ(wrapper->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    // Copied out before the array is freed; the caller owns pElems.
    const CLSID page = pages.pElems[0];
    CoTaskMemFree(pages.pElems);
    CComPtr<ITransformWrapInfo> info;
    wrapper->QueryInterface(IID_ITransformWrapInfo, reinterpret_cast<void**>(&info));
    CComPtr<IUnknown> object;
    // The frame gets the held filter, not the wrapper, which the page refuses with E_NOINTERFACE.
    ASSERT_EQ(info->GetObjectForPropertyPage(&object), S_OK);
    IUnknown* objects[] = {object};
    bool ran = false;
    // Runs while OleCreatePropertyFrame has its sheet open, so body works on a live page. The
    // click on OK afterwards closes the sheet and lets that call return.
    afx::ModalService::SetDialogHandler([&](HWND sheet) {
        ran = true;
        body(sheet);
        SendDlgItemMessageW(sheet, IDOK, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Effect", 1, objects, 1, &page, 0, 0, nullptr), S_OK);
    // The handler refers to locals of this function, so it is removed before they go. Checking ran
    // catches a frame that returned without running body, which would otherwise pass with nothing
    // tested.
    afx::ModalService::Reset();
    EXPECT_TRUE(ran);
}

// Uses EXPECT because GoogleTest's ASSERT cannot be used in a function that returns a value. Two
// channels suit both plug-ins used with it: the limiter takes no other count.
CComPtr<IAudioTransform> Wrapper(const CLSID& clsid)
{
    auto t = NewWrapper();
    EXPECT_EQ(DX(t)->CreateDXFilterFromCLSID(clsid), S_OK);
    EXPECT_EQ(t->Initialize(44100, 2), S_OK);
    return t;
}

// -999 is outside the bounds of the controls tested here, so a read that leaves v unwritten shows
// up as a wrong value.
float ControlOf(IAudioTransform* t, LONG k)
{
    float v = -999;
    PluginOf(t)->GetControl(k, &v);
    return v;
}

// Returns -99999, which no test expects, when the item offers no fader interface.
LONG Range(HWND sheet, int id, bool max)
{
    LONG v = -99999;
    if (auto fader = Control<IFaderControl>(sheet, id, IID_IFaderControl))
        max ? fader->GetMaximum(&v) : fader->GetMinimum(&v);
    return v;
}

} // namespace

TEST(LadspaPage, FadersFollowTheBoundsAndMoveTheControls)
{
    auto t = Wrapper(kLimiter);
    InPage(t, [&](HWND sheet) {
        // Input gain -20..20 dB and limit -20..0 dB in 0.01 steps, release 0.01..2 s in 0.001
        // (its default 0.5075 a float just below the half).
        const struct {
            int id;
            // Positions are control values divided by the step: 20 / 0.01 = 2000 and 0.01 / 0.001
            // = 10. The release default gives 507.5 on paper but lands on 507.
            LONG min, max, value;
        } faders[] = {{kFirstItem, -2000, 2000, 0}, {kFirstItem + 1, -2000, 0, 0}, {kFirstItem + 2, 10, 2000, 507}};
        for (const auto& f : faders) {
            EXPECT_EQ(Range(sheet, f.id, false), f.min) << f.id;
            EXPECT_EQ(Range(sheet, f.id, true), f.max) << f.id;
            EXPECT_EQ(FaderValue(sheet, f.id), f.value) << f.id;
        }
        EXPECT_EQ(FindItem(sheet, kFirstItem + 3), nullptr) << "outputs get no fader";
        // End goes to the maximum 2000 (20 dB), Home to the minimum -2000 (-20 dB), and Right goes
        // one step from 507 to 508 (0.508 s).
        Key(sheet, kFirstItem, VK_END);
        Key(sheet, kFirstItem + 1, VK_HOME);
        Key(sheet, kFirstItem + 2, VK_RIGHT);
        Pump(50);
        EXPECT_FLOAT_EQ(ControlOf(t, 0), 20.0f);
        EXPECT_FLOAT_EQ(ControlOf(t, 1), -20.0f);
        EXPECT_FLOAT_EQ(ControlOf(t, 2), 0.508f);
        ExpectPageMatchesGolden(sheet, kFirstItem, "ladspa-limiter-page.png");
    });
}

TEST(LadspaPage, TheAmpPageAndItsAudio)
{
    auto t = Wrapper(kAmp);
    // What was set before the page opened is what it shows.
    PluginOf(t)->SetControl(0, -2.5f);
    // -2.5 dB in 0.1 dB steps is position -25.
    InPage(t, [&](HWND sheet) { EXPECT_EQ(FaderValue(sheet, kFirstItem), -25); });
    // Back to zero, so that the six page keys below start from position 0 and end at 60, which is
    // 6.0 dB.
    PluginOf(t)->SetControl(0, 0.0f);
    InPage(t, [&](HWND sheet) {
        // -70..70 dB in 0.1 dB steps; a page key is ten steps.
        EXPECT_EQ(Range(sheet, kFirstItem, false), -700);
        EXPECT_EQ(Range(sheet, kFirstItem, true), 700);
        for (int i = 0; i < 6; ++i)
            Key(sheet, kFirstItem, VK_PRIOR);
        Pump(50);
        EXPECT_FLOAT_EQ(ControlOf(t, 0), 6.0f);
        ExpectPageMatchesGolden(sheet, kFirstItem, "ladspa-amp-page.png");
    });
    // The page's setting is what the audio gets.
    const std::vector<float> in(4096, 0.25f);
    const std::vector<float> out = RunThrough(t, in, 2);
    ASSERT_EQ(out.size(), in.size());
    // 6 dB is a factor of about 1.995, so 0.25 becomes about 0.499. The input is constant, so one
    // sample is enough.
    EXPECT_NEAR(out[100], 0.25f * std::pow(10.0f, 6.0f / 20.0f), 1e-6f);
}

TEST(LadspaPage, TogglesAreOptionControlsThatFlipOnEachClick)
{
    auto t = NewWrapper();
    ASSERT_EQ(DX(t)->CreateDXFilterFromCLSID(ladspa::ClassOf(905, "harmolithInvert")), S_OK);
    ASSERT_EQ(t->Initialize(44100, 1), S_OK);
    InPage(t, [&](HWND sheet) {
        EXPECT_FALSE(OptionOn(sheet, kFirstItem));
        ASSERT_TRUE(Control<IButtonState>(sheet, kFirstItem, IID_IButtonState));
        // Three presses in all: on, off, on. The toggle is seen going both ways and is left on for
        // the audio check after the page has closed.
        Key(sheet, kFirstItem, VK_SPACE);
        Pump(50);
        EXPECT_TRUE(OptionOn(sheet, kFirstItem));
        EXPECT_EQ(ControlOf(t, 0), 1.0f);
        Key(sheet, kFirstItem, VK_SPACE);
        Pump(50);
        EXPECT_FALSE(OptionOn(sheet, kFirstItem));
        EXPECT_EQ(ControlOf(t, 0), 0.0f);
        Key(sheet, kFirstItem, VK_SPACE);
        Pump(50);
        EXPECT_EQ(ControlOf(t, 0), 1.0f);
        // The gain's upper bound 4.0 at position 4000 means steps of 0.001.
        EXPECT_EQ(Range(sheet, kFirstItem + 1, true), 4000) << "the gain is a fader";
    });
    const std::vector<float> out = RunThrough(t, std::vector<float>(2048, 0.5f), 1);
    ASSERT_EQ(out.size(), 2048u);
    // Invert on makes the factor -1 times the default gain of 1. This plug-in has no delay, so the
    // very first sample is already inverted.
    EXPECT_EQ(out[0], -0.5f);
}

TEST(LadspaPage, RefusesWhatItCannotShow)
{
    CComPtr<IPropertyPage> page;
    ASSERT_EQ(CoCreateInstance(CLSID_LadspaPropertyPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               reinterpret_cast<void**>(&page)),
              S_OK);
    auto t = Wrapper(kAmp);
    CComPtr<ITransformWrapInfo> info;
    t->QueryInterface(IID_ITransformWrapInfo, reinterpret_cast<void**>(&info));
    CComPtr<IUnknown> filter;
    info->GetObjectForPropertyPage(&filter);
    // Both entries are a filter the page would take, so only the count can be the reason for the
    // refusal.
    IUnknown* two[] = {filter, filter};
    EXPECT_EQ(page->SetObjects(2, two), E_FAIL);
    EXPECT_EQ(page->SetObjects(1, nullptr), E_POINTER);
    IUnknown* wrapper[] = {t};
    EXPECT_EQ(page->SetObjects(1, wrapper), E_NOINTERFACE) << "the page takes the filter itself";
    PROPPAGEINFO pi{};
    EXPECT_EQ(page->GetPageInfo(nullptr), E_POINTER);
    IUnknown* one[] = {filter};
    ASSERT_EQ(page->SetObjects(1, one), S_OK);
    EXPECT_EQ(page->Activate(nullptr, nullptr, TRUE), E_POINTER);
    // The refused Activate made no window, so there is nothing yet to show or move.
    EXPECT_EQ(page->Show(SW_SHOW), E_UNEXPECTED);
    RECT rc{0, 0, 100, 100};
    EXPECT_EQ(page->Move(&rc), E_UNEXPECTED);
    ASSERT_EQ(page->GetPageInfo(&pi), S_OK);
    EXPECT_EQ(std::u16string(pi.pszTitle), u"Simple amplifier");
    // The strings belong to the caller. CoTaskMemFree accepts null, so strings the page leaves
    // unset need no check.
    CoTaskMemFree(pi.pszTitle);
    CoTaskMemFree(pi.pszDocString);
    CoTaskMemFree(pi.pszHelpFile);
    // A count of zero is how a frame makes a page let go of its objects, so a null array is fine
    // here although it is refused with a count of one.
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
}
