// The limiters' pages: their scales, the gauge before the dialog exists, and each in a
// property frame over its transform while a worker streams audio through it: keys on
// the controls change the block, the look-ahead limiter's gauge shows the gain change
// its transform reports, and both look like their committed pictures.
#include "EffectJudges.h"
#include "LimiterPages.h"
#include "PageTestSupport.h"

#include "afx/modal.h"
#include "afx/olectl.h"
#include "com/runtime.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

// The suite checks the limiter pages' conversion between gain factors and tenths of a decibel,
// then runs two generations of page through one table-driven test. Both generations use the same
// control ids and settings block, so the same expectations serve them. For each case a modal
// property frame opens, and its handler compares the controls with the preset, takes the picture
// and then sends keys, reading the block after each one. Only the case with a gauge starts a
// worker to stream audio.
TEST(LimiterPages, Scales)
{
    EXPECT_EQ(limiter_pages::FactorToTenths(0.5f), -60);
    EXPECT_EQ(limiter_pages::FactorToTenths(0.0f), -300);
    // 0.01 is -40 dB and 0.0 has no decibel value at all; both stop at the floor of -300.
    EXPECT_EQ(limiter_pages::FactorToTenths(0.01f), -300);
    EXPECT_EQ(limiter_pages::FactorToTenths(1.0f), 0);
    EXPECT_FLOAT_EQ(limiter_pages::TenthsToFactor(0), 1.0f);
    EXPECT_FLOAT_EQ(limiter_pages::TenthsToFactor(-300), static_cast<float>(std::pow(10.0, -1.5)));
    // The floor must survive the trip through a float without slipping to a neighbouring step.
    EXPECT_EQ(limiter_pages::FactorToTenths(limiter_pages::TenthsToFactor(-300)), -300);
}

// The update arrives while there is no gauge to show it, and the page answers S_FALSE, a success
// code, so a caller testing for failure sees none.
TEST(LimiterPages, GaugeBeforeTheDialogChangesNothing)
{
    CComPtr<ISLimiterPage> page;
    ASSERT_EQ(CoCreateInstance(CLSID_CSLimiterPage, nullptr, CLSCTX_INPROC_SERVER, IID_ISLimiterPage,
                               reinterpret_cast<void**>(&page)),
              S_OK);
    EXPECT_EQ(page->UpdateGauge(0.5f), S_FALSE);
    CComPtr<IPropertyPage> sheetPage;
    EXPECT_EQ(page->QueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&sheetPage)), S_OK);
    CComPtr<IControlUpdate> update;
    EXPECT_EQ(page->QueryInterface(IID_IControlUpdate, reinterpret_cast<void**>(&update)), S_OK);
}

namespace {

// One row of the frame test. The name labels failures and also selects the committed picture, so
// renaming a row needs a picture of the new name.
struct PageCase {
    const char* name;
    const CLSID* transform;
    const CLSID* page;
    bool gauge;
};

} // namespace

TEST(LimiterPages, InAPropertyFrameWhileAudioRuns)
{
    judge::TempDir dir;
    // A steady -3 dBFS sine: "Inflate volume" (threshold -6 dB) holds it 3 dB down.
    std::vector<float> sine(2 * 44100);
    for (std::size_t i = 0; i < sine.size() / 2; ++i)
        sine[2 * i] = sine[2 * i + 1] = static_cast<float>(0.70794578 * std::sin(2.0 * M_PI * 997.0 * i / 44100.0));
    for (const PageCase& c : {PageCase{"limiter-page", &CLSID_CSLimiterTransform, &CLSID_CSLimiterPage, true},
                              PageCase{"older-limiter-page", &CLSID_CLimiterTransform, &CLSID_CLimiterPage, false}}) {
        SCOPED_TRACE(c.name);
        CComPtr<IAudioTransform> transform;
        ASSERT_EQ(CoCreateInstance(*c.transform, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioTransform,
                                   reinterpret_cast<void**>(&transform)),
                  S_OK);
        ASSERT_EQ(transform->Initialize(44100, 2), S_OK);
        CComPtr<IStaticFilterPreset> presets;
        transform->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&presets));
        ASSERT_EQ(presets->UsePreset(1), S_OK);

        // Flags, thread and handler are new for each case, so nothing from the first page's run
        // carries over to the second.
        std::atomic<bool> stop{false}, started{false};
        std::thread worker;
        IUnknown* objects[] = {transform.p};
        bool ran = false;
        afx::ModalService::SetDialogHandler([&](HWND sheet) {
            ran = true;
            page_test::Pump(100);
            // "Inflate volume": -6 dB threshold, 0 dB out, 2000 ms, 7 ms.
            for (auto [id, value] : {std::pair<int, LONG>{299, -60}, {204, 0}, {207, 2000}, {208, 70}})
                EXPECT_EQ(page_test::ValueOf(sheet, id), value) << id;
            if (c.gauge) {
                worker = std::thread([&] {
                    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                    started = true;
                    while (!stop)
                        judge::Process(transform, sine, 2);
                    CoUninitialize();
                });
                // The 400 ms of pumping should count from a running worker, not from a thread
                // still being created.
                while (!started)
                    std::this_thread::yield();
                page_test::Pump(400);
                auto gauge = page_test::Hosted<IBarGauge>(sheet, 279, IID_IBarGauge);
                ASSERT_NE(gauge, nullptr);
                LONG first = 0, second = 1;
                gauge->GetValues(&first, &second);
                EXPECT_EQ(first, -30) << "the gain change of a -3 dBFS sine";
                EXPECT_EQ(second, 0);
            }
            // The picture must be taken before the keys below, since they move the controls away
            // from the preset.
            page_test::ExpectLooksLikeGolden(sheet, 299, c.name);
            // A key sent to one control, and the check that the block must pass straight
            // afterwards.
            struct Key {
                int id;
                WPARAM key;
                std::function<void(const SLimiterSettings&)> check;
            };
            const Key keys[] = {
                {208, VK_HOME, [](const SLimiterSettings& b) { EXPECT_FLOAT_EQ(b.lookAhead, 0.001f); }},
                {207, VK_END, [](const SLimiterSettings& b) { EXPECT_FLOAT_EQ(b.release, 4.0f); }},
                {299, VK_HOME,
                 [](const SLimiterSettings& b) {
                     EXPECT_FLOAT_EQ(b.threshold, static_cast<float>(std::pow(10.0, -1.5)));
                 }},
                {204, VK_HOME,
                 [](const SLimiterSettings& b) {
                     EXPECT_FLOAT_EQ(b.outputGain, static_cast<float>(std::pow(10.0, -1.5)));
                 }},
            };
            for (const Key& k : keys) {
                SCOPED_TRACE(k.id);
                HWND control = page_test::ControlWindow(sheet, k.id);
                ASSERT_NE(control, nullptr);
                // The key goes directly to the control's window, so no focus is needed, and the
                // call returns only once it has been handled. The block can therefore be read at
                // once.
                SendMessageW(control, WM_KEYDOWN, k.key, 0);
                k.check(judge::GetBlock<SLimiterSettings>(transform));
            }
            page_test::Pump(100);
            // The look-ahead went to 0.001 s, which is 1 ms or 10 tenths, and the knob still shows
            // it after pending messages have run.
            EXPECT_EQ(page_test::ValueOf(sheet, 208), 10);
            SendDlgItemMessageW(sheet, IDOK, BM_CLICK, 0, 0);
        });
        EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Limiter", 1, objects, 1, c.page, 0, 0, nullptr), S_OK);
        afx::ModalService::Reset();
        stop = true;
        // The case without a gauge never starts the thread, so there may be nothing to join.
        if (worker.joinable())
            worker.join();
        EXPECT_TRUE(ran);
    }
}
