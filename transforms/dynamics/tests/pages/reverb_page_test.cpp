// The reverb's page: its scales and graph mapping, and the page in a property frame
// over its transform while a worker streams sox-made noise through it: keys and a
// drag on the controls change the transform's block, a preset picked elsewhere shows
// after the posted refresh, and the page looks like its committed picture.
#include "EffectJudges.h"
#include "DynamicsPageSupport.h"
#include "PageTestSupport.h"
#include "ReverbPage.h"

#include "afx/modal.h"
#include "afx/olectl.h"
#include "com/atl/object.h"
#include "com/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

using page_test::ControlWindow;
using page_test::FindControl;
using page_test::Pump;

// Packs a point for a mouse message, x in the low word and y in the high one. The casts keep the
// low 16 bits, which is all the message can carry.
LPARAM At(LONG x, LONG y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

} // namespace

TEST(ReverbPage, ScalesAndGraphMapping)
{
    // Levels: 0 shows -401 and -401 gives exactly 0; -400 is 10^-2.
    EXPECT_EQ(CSReverbPage::LevelToPosition(0.0f), -401);
    // Compared exactly because the bottom position stands for silence: the formula
    // 10^(position/200) would give about 0.0099 for -401, not 0.
    EXPECT_EQ(CSReverbPage::PositionToLevel(-401), 0.0f);
    EXPECT_FLOAT_EQ(CSReverbPage::PositionToLevel(-400), 0.01f);
    // 20 x log10(0.35) is -9.12 dB, which in tenths of a decibel rounds to -91.
    EXPECT_EQ(CSReverbPage::LevelToPosition(0.35f), -91);
    EXPECT_EQ(CSReverbPage::LevelToPosition(1.0f), 0);
    // Room: 75 x size^3 with the single-precision third.
    EXPECT_EQ(CSReverbPage::PositionOfRoom(0.9f), 55);
    // The cube root of 2000/75 = 26.667 is 2.9876, the largest room the fader reaches.
    EXPECT_NEAR(CSReverbPage::RoomOfPosition(2000), 2.9876f, 1e-4f);
    EXPECT_FLOAT_EQ(CSReverbPage::RoomOfPosition(75), 1.0f);
    // The graph at 44100 Hz: the default low shelf (50 Hz, 0.15) and the top corner.
    EXPECT_FLOAT_EQ(CSReverbPage::XOfFrequency(50.0f, 22050), static_cast<float>(std::log10(5.0) / std::log10(2205.0)));
    // The gain axis runs from -20 dB at 0 to +10 dB at 1. A gain of 0.15 is -16.48 dB, so it lies
    // at (20 - 16.48) / 30 = 0.117.
    EXPECT_FLOAT_EQ(CSReverbPage::YOfGain(0.15f), static_cast<float>((20.0 * std::log10(0.15) + 20.0) / 30.0));
    EXPECT_FLOAT_EQ(CSReverbPage::YOfGain(0.05f), 0.0f) << "at or below 0.1 the axis' floor";
    // The frequency axis is logarithmic from 10 Hz to half the sample rate, so x = 1 must come
    // back as 22050 Hz, up to float rounding.
    EXPECT_NEAR(CSReverbPage::FrequencyOfX(1.0f, 22050), 22050.0f, 0.05f);
    EXPECT_FLOAT_EQ(CSReverbPage::GainOfY(1.0f), static_cast<float>(std::sqrt(10.0)));
    EXPECT_NEAR(CSReverbPage::GainOfY(CSReverbPage::YOfGain(1.0f)), 1.0f, 1e-6f);

    // Grid lines lie at 1 to 9 times each power of ten. The first decade starts at 20 because 10
    // Hz is the axis' left edge. The loop runs on to 90000, so all from 30000 up is cut off again,
    // leaving 20000 as the last line below 22050.
    std::vector<LONG> expected;
    for (LONG decade = 10; decade <= 10000; decade *= 10)
        for (LONG k = decade == 10 ? 2 : 1; k <= 9; ++k)
            expected.push_back(k * decade);
    expected.erase(std::find(expected.begin(), expected.end(), 30000), expected.end());
    EXPECT_EQ(dynamics_pages::GridFrequencies(22050), expected);
    // The upper limit itself gets no line: 4000 stops at 3000, and a limit of 20 leaves nothing
    // because 20 would be the first line.
    EXPECT_EQ(dynamics_pages::GridFrequencies(4000).back(), 3000);
    EXPECT_TRUE(dynamics_pages::GridFrequencies(20).empty());
}

TEST(ReverbPage, DrawsNothingWithoutAReverb)
{
    CComPtr<IPropertyPage> sheetPage;
    // The page is created directly and never given an object through SetObjects or a window
    // through Activate, which is the state the three calls below rely on.
    ASSERT_EQ(com::atl::CreateInstance<CSReverbPage>(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&sheetPage)),
              S_OK);
    auto* page = static_cast<CSReverbPage*>(sheetPage.p);
    EXPECT_EQ(page->OnDrawResponse(0, 0, 0, 100, 50), E_FAIL);
    EXPECT_EQ(page->OnRoomChange(2000), S_OK) << "the page's copy only";
    EXPECT_EQ(page->UpdateControls(), E_FAIL) << "no window yet";
}

TEST(ReverbPage, InAPropertyFrameWhileAudioRuns)
{
    judge::TempDir dir;
    const std::vector<float> noise = judge::SoxSignal(dir, "noise", 2.0);
    // Two seconds at 44100 Hz are 88200 frames of two samples. This and the other fatal checks
    // outside the dialog handler come before the worker starts, because leaving the test with a
    // joinable thread would terminate the process.
    ASSERT_EQ(noise.size(), 2u * 88200u);
    CComPtr<IAudioTransform> transform;
    ASSERT_EQ(CoCreateInstance(CLSID_CSReverbTransform, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioTransform,
                               reinterpret_cast<void**>(&transform)),
              S_OK);
    ASSERT_EQ(transform->Initialize(44100, 2), S_OK);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    // The worker only ever clears this flag, so one bad sample anywhere in the run is still seen
    // after the join.
    std::atomic<bool> finite{true};
    std::thread worker([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        while (!stop) {
            for (float v : judge::Process(transform, noise, 2))
                if (!std::isfinite(v))
                    finite = false;
            // Each pass adds 176400 / 32768 + 1 = 6. The count grows after Process returns, so a
            // value above zero means at least one whole pass finished.
            blocks += static_cast<int>(noise.size() / (2 * 16384) + 1);
        }
        CoUninitialize();
    });

    IUnknown* objects[] = {transform.p};
    bool ran = false;
    // The handler runs inside OleCreatePropertyFrame below, so all checks on the open page have to
    // be made here. A failed ASSERT leaves only the handler, and the worker is still stopped and
    // joined.
    afx::ModalService::SetDialogHandler([&](HWND sheet) {
        ran = true;
        // Positions use each fader's own unit: levels in tenths of a decibel, decay in hundredths
        // of a second, pre-delay in milliseconds, and damping in percent of its maximum 0.5, so
        // 0.1 shows as 20.
        struct Shown {
            int id;
            LONG value;
        };
        // "Large room": dry 1, ER 0.35, reverb 0.35, 0.8 s, 20 ms, room 0.9, damping 0.1.
        for (const Shown& s : {Shown{205, 0}, Shown{212, -91}, Shown{206, -91}, Shown{207, 80}, Shown{210, 20},
                               Shown{208, 55}, Shown{211, 20}}) {
            HWND host = FindControl(sheet, s.id);
            ASSERT_NE(host, nullptr) << s.id;
            EXPECT_EQ(page_test::ValueOf(sheet, s.id), s.value) << s.id;
        }
        CComPtr<IGraphControl> graph;
        HWND graphHost = FindControl(sheet, 202);
        ASSERT_NE(graphHost, nullptr);
        afx::QueryHostedControl(GetParent(graphHost), 202, IID_IGraphControl, reinterpret_cast<void**>(&graph));
        ASSERT_NE(graph, nullptr);
        LONG count = 0;
        graph->GetPointCount(&count);
        ASSERT_EQ(count, 2);
        FLOAT x = 0, y = 0;
        LONG kind = 0;
        graph->GetPoint(0, &x, &y, &kind);
        EXPECT_FLOAT_EQ(x, CSReverbPage::XOfFrequency(50.0f, 22050));
        EXPECT_FLOAT_EQ(y, CSReverbPage::YOfGain(0.15f));

        struct Key {
            int id;
            WPARAM key;
            std::function<void(const SReverbSettings&)> check;
        };
        // Each key drives a fader to one end of its range, and the check reads the transform's
        // block instead of the page, so it covers the whole way from control to effect. Home on a
        // level gives position -401 and so exactly 0.
        const Key keys[] = {
            {207, VK_END, [](const SReverbSettings& b) { EXPECT_FLOAT_EQ(b.revTime, 8.0f); }},
            {210, VK_END, [](const SReverbSettings& b) { EXPECT_FLOAT_EQ(b.preDelay, 0.1f); }},
            {205, VK_HOME, [](const SReverbSettings& b) { EXPECT_EQ(b.dryLevel, 0.0f); }},
            {212, VK_END, [](const SReverbSettings& b) { EXPECT_FLOAT_EQ(b.erLevel, 1.0f); }},
            {206, VK_HOME, [](const SReverbSettings& b) { EXPECT_EQ(b.revLevel, 0.0f); }},
            {211, VK_END, [](const SReverbSettings& b) { EXPECT_FLOAT_EQ(b.hfDamp, 0.5f); }},
            {208, VK_END, [](const SReverbSettings& b) { EXPECT_NEAR(b.roomSize, 2.9876f, 1e-4f); }},
        };
        for (const Key& k : keys) {
            SCOPED_TRACE(k.id);
            HWND control = ControlWindow(sheet, k.id);
            ASSERT_NE(control, nullptr);
            // SendMessageW returns after the control has handled the key, so the block can be read
            // at once without pumping messages.
            SendMessageW(control, WM_KEYDOWN, k.key, 0);
            k.check(judge::GetBlock<SReverbSettings>(transform));
        }

        // Point 1 (the high shelf) dragged to the graph's top right corner.
        HWND graphWindow = GetWindow(graphHost, GW_CHILD);
        LONG l = 0, t = 0, r = 0, b = 0;
        graph->GetPlotRect(&l, &t, &r, &b);
        graph->GetPoint(1, &x, &y, &kind);
        // The rectangle excludes its right and bottom edges, so 0 to 1 spans r - l - 1 pixels:
        // with l = 10 and r = 311, x = 1 falls on pixel 310. Gains grow upwards while pixel rows
        // grow downwards, hence the count back from b - 1.
        const LONG px = l + std::lround(x * static_cast<float>(r - l - 1));
        const LONG py = (b - 1) - std::lround(y * static_cast<float>(b - t - 1));
        // The press has to land on the point itself to pick it up. The release corner is x = 1, y
        // = 1, which means 22050 Hz and +10 dB, a gain of sqrt(10).
        SendMessageW(graphWindow, WM_LBUTTONDOWN, MK_LBUTTON, At(px, py));
        SendMessageW(graphWindow, WM_MOUSEMOVE, MK_LBUTTON, At(r - 1, t));
        SendMessageW(graphWindow, WM_LBUTTONUP, 0, At(r - 1, t));
        const SReverbSettings dragged = judge::GetBlock<SReverbSettings>(transform);
        EXPECT_NEAR(dragged.hiShelf, 22050.0f, 0.05f);
        EXPECT_FLOAT_EQ(dragged.hiGain, static_cast<float>(std::sqrt(10.0)));
        EXPECT_FLOAT_EQ(dragged.lowShelf, 50.0f) << "the low shelf stays";

        // "Cathedral" picked from another thread: shown once the posted refresh runs.
        std::thread other([&] {
            CComPtr<IStaticFilterPreset> presets;
            transform->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&presets));
            EXPECT_EQ(presets->UsePreset(6), S_OK);
        });
        // Joining without pumping works only while UsePreset does not wait for this thread. The
        // controls change in the Pump that follows.
        other.join();
        Pump(300);
        EXPECT_EQ(page_test::ValueOf(sheet, 207), 350);
        EXPECT_EQ(page_test::ValueOf(sheet, 208), 800) << "75 x 2.201^3";
        graph->GetPoint(0, &x, &y, &kind);
        EXPECT_FLOAT_EQ(x, CSReverbPage::XOfFrequency(200.0f, 22050));

        // The response is filled under the curve in the pen's colour: near the plot's
        // bottom in the middle of the band the input filters pass.
        Pump(100);
        // The widget is drawn into an image, so the check needs nothing from the screen. Row b - 3
        // is the third from the plot's bottom, under the curve.
        QWidget* graphWidget = afx::WidgetOf(graphWindow);
        ASSERT_NE(graphWidget, nullptr);
        const QImage plot = graphWidget->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb fill = plot.pixel((l + r) / 2, b - 3);
        EXPECT_EQ(qRed(fill), 156);
        EXPECT_EQ(qGreen(fill), 186);
        EXPECT_EQ(qBlue(fill), 206);

        page_test::ExpectLooksLikeGolden(sheet, 202, "reverb-page");
        // Clicking OK ends the dialog and lets OleCreatePropertyFrame return.
        SendDlgItemMessageW(sheet, IDOK, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Reverb", 1, objects, 1, &CLSID_CSReverbPage, 0, 0, nullptr),
              S_OK);
    // The handler holds references to this test's locals, so it is removed before they go. The
    // worker is stopped only now, so audio ran for as long as the page was open.
    afx::ModalService::Reset();
    stop = true;
    worker.join();
    // Without this the test would pass if the handler, and every check in it, had been skipped.
    EXPECT_TRUE(ran);
    EXPECT_GT(blocks.load(), 0);
    EXPECT_TRUE(finite);
}
