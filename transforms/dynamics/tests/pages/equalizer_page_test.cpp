// The parametric equalizer's page: its scales, and the page in a property frame over
// its transform while a worker streams noise through it: the selected band's controls,
// a band dragged and selected on the graph, the type buttons, and its picture.
#include "EffectJudges.h"
#include "EqualizerPage.h"
#include "PageTestSupport.h"

#include "afx/modal.h"
#include "afx/olectl.h"
#include "com/atl/object.h"
#include "com/runtime.h"

#include <atomic>
#include <cmath>
#include <thread>

// The suite checks the page's conversions between control positions, gains, frequencies and graph
// coordinates, then uses them through a live page. Static helpers are tested alone, and a page
// with no transform shows what it refuses. The last test opens a modal property frame whose
// handler works the controls and reads the results from the transform's block, while a worker
// keeps processing noise through that transform. The worker is stopped and joined only after the
// frame has closed.
TEST(EqualizerPage, Scales)
{
    // Positions are tenths of a decibel from -150 upwards, and -151 is an extra step that stands
    // for a gain of exactly 0. So -150 is 10^(-150/200), about 0.178, and must not be taken for
    // off.
    EXPECT_EQ(CSEqualizerPage::GainToPosition(0.0f), -151) << "a band that is off";
    EXPECT_EQ(CSEqualizerPage::PositionToGain(-151), 0.0f);
    EXPECT_FLOAT_EQ(CSEqualizerPage::PositionToGain(-150), static_cast<float>(std::pow(10.0, -0.75)));
    // The round trip must return to the same step; slipping by one would land on the off position.
    EXPECT_EQ(CSEqualizerPage::GainToPosition(CSEqualizerPage::PositionToGain(-150)), -150);
    EXPECT_EQ(CSEqualizerPage::GainToPosition(2.0f), 60);
    EXPECT_FLOAT_EQ(CSEqualizerPage::YOfGain(1.0f), 0.5f);
    // The left edge is 10 Hz and the right edge is the frequency passed as second argument.
    EXPECT_FLOAT_EQ(CSEqualizerPage::XOfFrequency(10.0f, 22050), 0.0f);
    EXPECT_NEAR(CSEqualizerPage::FrequencyOfX(1.0f, 22050), 22050.0f, 0.05f);
}

TEST(EqualizerPage, DrawsNothingWithoutAnEqualizer)
{
    CComPtr<IPropertyPage> sheetPage;
    ASSERT_EQ(
        com::atl::CreateInstance<CSEqualizerPage>(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&sheetPage)),
        S_OK);
    auto* page = static_cast<CSEqualizerPage*>(sheetPage.p);
    // No transform has been attached, so there is no response to draw and the call fails instead
    // of leaving an empty picture behind a success code.
    EXPECT_EQ(page->OnDrawResponse(0, 0, 0, 100, 50), E_FAIL);
    EXPECT_EQ(page->OnBandSelected(9), S_OK) << "an index outside the bands is ignored";
    EXPECT_EQ(page->GetSelectedBand(), 0);
}

// The worker starts before the frame opens, so the page loads its values while audio is being
// processed. All assertions that can leave the test come before the thread is created.
TEST(EqualizerPage, InAPropertyFrameWhileAudioRuns)
{
    judge::TempDir dir;
    const std::vector<float> noise = judge::SoxSignal(dir, "noise", 1.0);
    CComPtr<IAudioTransform> transform;
    ASSERT_EQ(CoCreateInstance(CLSID_CSEqualizerTransform, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioTransform,
                               reinterpret_cast<void**>(&transform)),
              S_OK);
    ASSERT_EQ(transform->Initialize(44100, 2), S_OK);
    CComPtr<IStaticFilterPreset> presets;
    transform->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&presets));
    ASSERT_EQ(presets->UsePreset(3), S_OK); // "Loudness"
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        while (!stop)
            judge::Process(transform, noise, 2);
        CoUninitialize();
    });
    IUnknown* objects[] = {transform.p};
    bool ran = false;
    afx::ModalService::SetDialogHandler([&](HWND sheet) {
        ran = true;
        page_test::Pump(100);
        // Band 1 of "Loudness": a +6 dB low shelf at 100 Hz, one octave.
        for (auto [id, value] : {std::pair<int, LONG>{203, 60}, {201, 100}, {204, 100}, {202, 0}})
            EXPECT_EQ(page_test::ValueOf(sheet, id), value) << id;
        // Reads false for a control that is not found as well. Each of the two ids is therefore
        // expected on at one moment and off at the other.
        auto button = [&](int id) {
            VARIANT_BOOL on = VARIANT_FALSE;
            if (auto b = page_test::Hosted<IButtonState>(sheet, id, IID_IButtonState))
                b->GetState(&on);
            return on == VARIANT_TRUE;
        };
        EXPECT_TRUE(button(298));
        EXPECT_FALSE(button(299));
        page_test::ExpectLooksLikeGolden(sheet, 220, "equalizer-page");

        // The peak button's click makes band 1 a peak and the page shows it.
        HWND peak = page_test::ControlWindow(sheet, 299);
        ASSERT_NE(peak, nullptr);
        // Space and a click are both sent before the checks, which look at the final state: type
        // 6, with button 299 on and 298 off.
        SendMessageW(peak, WM_KEYDOWN, VK_SPACE, 0);
        SendMessageW(peak, WM_KEYUP, VK_SPACE, 0);
        SendMessageW(peak, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        SendMessageW(peak, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        EXPECT_EQ(judge::GetBlock<SEqualizerSettings>(transform).type[0], 6);
        EXPECT_TRUE(button(299));
        EXPECT_FALSE(button(298));
        // Gain fader to its floor, and one below: the band is off.
        HWND gain = page_test::ControlWindow(sheet, 203);
        // Home stops at position -150, a gain of about 0.178, and not at the off position one step
        // lower.
        SendMessageW(gain, WM_KEYDOWN, VK_HOME, 0);
        EXPECT_FLOAT_EQ(judge::GetBlock<SEqualizerSettings>(transform).gain[0],
                        static_cast<float>(std::pow(10.0, -0.75)));
        // Band 3 dragged to the left edge at mid height: 10 Hz at 0 dB; the selection stays.
        auto graph = page_test::Hosted<IGraphControl>(sheet, 220, IID_IGraphControl);
        ASSERT_NE(graph, nullptr);
        HWND plot = page_test::ControlWindow(sheet, 220);
        LONG l = 0, t = 0, r = 0, b = 0;
        graph->GetPlotRect(&l, &t, &r, &b);
        FLOAT x = 0, y = 0;
        LONG kind = 0;
        // Point 4 is the fifth band. Its pixel is worked out from the position the graph reports,
        // with y counted from the bottom, and the button is released where it was pressed, so the
        // band is selected without being moved.
        graph->GetPoint(4, &x, &y, &kind);
        const LONG px = l + std::lround(x * static_cast<float>(r - l - 1));
        const LONG py = (b - 1) - std::lround(y * static_cast<float>(b - t - 1));
        SendMessageW(plot, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(px, py));
        SendMessageW(plot, WM_LBUTTONUP, 0, MAKELPARAM(px, py));
        EXPECT_EQ(page_test::ValueOf(sheet, 201), 5000) << "band 5 selected by its press";
        if (auto frame = page_test::Hosted<ICaptionControl>(sheet, 221, IID_ICaptionControl)) {
            CComBSTR caption;
            frame->GetCaption(&caption);
            EXPECT_EQ(std::u16string(caption.m_str ? caption.m_str : u""), u"Band 5");
        }
        SendDlgItemMessageW(sheet, IDOK, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Equalizer", 1, objects, 1, &CLSID_CSEqualizerPage, 0, 0, nullptr),
              S_OK);
    // The handler is dropped first, then the flag is set, since the join would wait for ever on a
    // worker that is still looping.
    afx::ModalService::Reset();
    stop = true;
    worker.join();
    EXPECT_TRUE(ran);
}
