// The multiband compressor's page: its mappings, the meters before a dialog exists, and
// the page in a property frame over its transform while a worker streams a tone
// through it: the meters show what the transform reports, knobs, faders and graph
// handles change the block (crossovers held in order), gain knobs move the graph, and
// it looks like its committed picture.
#include "CompressorPage.h"
#include "EffectJudges.h"
#include "PageTestSupport.h"

#include "afx/modal.h"
#include "afx/olectl.h"
#include "com/atl/object.h"
#include "com/runtime.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

// Checks the compressor page first without a dialog, then inside a property frame. The first test
// covers the conversions between settings and positions and calls the page object directly. The
// second registers a dialog handler before opening the frame; the handler reads the controls,
// starts a worker that streams a tone through the transform, and sends keys and mouse messages.
// Page, handler and worker all share one transform, and its parameter block is read back to judge
// the edits. The handler finally clicks OK to close the frame, after which the worker is stopped
// and joined.
TEST(CompressorPage, Mappings)
{
    // Positions are logarithmic over the three decades from 20 Hz to 20 kHz: log10(300 / 20) / 3 =
    // 0.392.
    EXPECT_NEAR(compressor_page::FrequencyPosition(300.0), 0.392, 0.001);
    EXPECT_NEAR(compressor_page::FrequencyPosition(1000.0), 0.566, 0.001);
    EXPECT_NEAR(compressor_page::FrequencyPosition(4000.0), 0.767, 0.001);
    // Gain is shown in decibels over -15 to +15, so unity gain, 0 dB, lands in the middle. Zero
    // gain counts as -151 dB, which gives a position far below 0.
    EXPECT_DOUBLE_EQ(compressor_page::GainPosition(1.0), 0.5);
    EXPECT_DOUBLE_EQ(compressor_page::GainPosition(0.0), (-151.0 + 15.0) / 30.0);
    // The knob counts the ratio in tenths, 10 / slope: 0.3 gives 33 after rounding, and 10 means a
    // slope of 1. The top position, 161, stands for slope 0, where the division has no result.
    EXPECT_EQ(compressor_page::RatioPosition(0.0f), 161);
    EXPECT_EQ(compressor_page::RatioPosition(0.3f), 33);
    EXPECT_EQ(compressor_page::SlopeOfPosition(161), 0.0f);
    EXPECT_EQ(compressor_page::SlopeOfPosition(10), 1.0f);
    EXPECT_EQ(compressor_page::SlopeOfPosition(0), 1.0f) << "held to the knob's range";

    // Handles report positions that would pass each other: held in order as the
    // knobs hold them; indices outside the seven are ignored.
    CComPtr<IPropertyPage> sheetPage;
    ASSERT_EQ(
        com::atl::CreateInstance<CSCompressorPage>(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&sheetPage)),
        S_OK);
    auto* local = static_cast<CSCompressorPage*>(sheetPage.p);
    // Odd handles 1, 3 and 5 are the crossovers, and even handles 0 to 6 the gains of bands 0 to
    // 3. Moving handle 3 to the right edge asks for 20 kHz but stops at the high crossover, 4000
    // Hz. Handle 5 then cannot drop below that new mid value.
    local->OnHandleMoved(3, 1.0f, 0.5f);
    EXPECT_FLOAT_EQ(local->Block().crossover[1], 4000.0f);
    local->OnHandleMoved(1, 0.0f, 0.5f);
    EXPECT_FLOAT_EQ(local->Block().crossover[0], 20.0f);
    local->OnHandleMoved(5, 0.0f, 0.5f);
    EXPECT_FLOAT_EQ(local->Block().crossover[2], 4000.0f);
    // The top of the graph is +15 dB, a factor of 10^(15 / 20) = 5.6234.
    local->OnHandleMoved(6, 0.0f, 1.0f);
    EXPECT_NEAR(local->Block().gain[3], 5.6234f, 1e-3f);
    const auto before = local->Block();
    local->OnHandleMoved(7, 0.5f, 0.5f);
    local->OnHandleMoved(-1, 0.5f, 0.5f);
    EXPECT_EQ(std::memcmp(&before, &local->Block(), sizeof before), 0);
    // Releases the page; local is a borrowed pointer and must not be used from here on.
    sheetPage.Release();

    CComPtr<ISCompressorPage> page;
    ASSERT_EQ(CoCreateInstance(CLSID_CSCompressorPage, nullptr, CLSCTX_INPROC_SERVER, IID_ISCompressorPage,
                               reinterpret_cast<void**>(&page)),
              S_OK);
    EXPECT_EQ(page->UpdateMeters(0.5f, 1.0f, 1.0f, 2.0f), S_FALSE);
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(page->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    LPOLESTR name = const_cast<LPOLESTR>(u"UpdateMeters");
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 1610743808);
}

TEST(CompressorPage, InAPropertyFrameWhileAudioRuns)
{
    CComPtr<IAudioTransform> transform;
    ASSERT_EQ(CoCreateInstance(CLSID_CSCompressorTransform, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioTransform,
                               reinterpret_cast<void**>(&transform)),
              S_OK);
    CComPtr<IStaticFilterPreset> presets;
    transform->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&presets));
    ASSERT_EQ(presets->UsePreset(3), S_OK); // "Extreme volume increase"
    // Band 2 follows the tone's peaks.
    SCompressorSettings extreme = judge::GetBlock<SCompressorSettings>(transform);
    extreme.attack[2] = 0.001f;
    extreme.release[2] = 2.0f;
    judge::SetBlock(transform.p, extreme);
    ASSERT_EQ(transform->Initialize(44100, 2), S_OK);
    // A -1 dB tone in band 2: 5.5 dB down, 5 dB up.
    std::vector<float> tone(2 * 44100);
    // The tone at 2000 Hz lies between the crossovers at 1000 and 4000, hence band 2 counted from
    // 0. One second holds 2000 whole cycles, so repeating the buffer joins without a jump.
    for (std::size_t i = 0; i < tone.size() / 2; ++i)
        tone[2 * i] = tone[2 * i + 1] = static_cast<float>(0.9 * std::sin(2.0 * M_PI * 2000.0 * i / 44100.0));
    std::atomic<bool> stop{false}, started{false};
    // Declared outside the handler because the thread outlives the handler's call and is joined
    // after the frame has closed.
    std::thread worker;
    IUnknown* objects[] = {transform.p};
    bool ran = false;
    afx::ModalService::SetDialogHandler([&](HWND sheet) {
        ran = true;
        page_test::Pump(100);
        // ValueOf returns -99999 when no fader or knob has the id, so a missing control fails here
        // as well.
        for (auto [id, value] : {std::pair<int, LONG>{331, 300},
                                 {332, 1000},
                                 {334, 4000},
                                 {306, 25},
                                 {313, 20},
                                 {310, 50},
                                 {307, -120},
                                 {308, 50},
                                 {309, 200}})
            EXPECT_EQ(page_test::ValueOf(sheet, id), value) << id;
        auto graph = page_test::Hosted<IGraphControl>(sheet, 338, IID_IGraphControl);
        ASSERT_NE(graph, nullptr);
        LONG count = 0;
        graph->GetPointCount(&count);
        EXPECT_EQ(count, 7);
        FLOAT x = 0, y = 0;
        LONG kind = 0;
        graph->GetPoint(3, &x, &y, &kind);
        EXPECT_NEAR(x, 0.566f, 0.001f);
        EXPECT_EQ(kind, 3);

        worker = std::thread([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            started = true;
            while (!stop)
                judge::Process(transform, tone, 2);
            CoUninitialize();
        });
        while (!started)
            std::this_thread::yield();
        // The started flag says just that the thread runs. Pumping events gives it time to process
        // audio and lets the page refresh its meters.
        page_test::Pump(500);
        auto meter = page_test::Hosted<IBarGauge>(sheet, 336, IID_IBarGauge);
        ASSERT_NE(meter, nullptr);
        // Both start at 1 so that the expected 0 must come from the gauge.
        LONG first = 1, second = 1;
        meter->GetValues(&first, &second);
        EXPECT_NEAR(first, -5, 3) << "band 2's gain change";
        EXPECT_EQ(second, 0);
        // The picture is compared before any key is sent, because the edits below move knobs and
        // handles.
        page_test::ExpectLooksLikeGolden(sheet, 338, "compressor-page");

        auto key = [&](int id, WPARAM k) {
            HWND control = page_test::ControlWindow(sheet, id);
            ASSERT_NE(control, nullptr) << id;
            SendMessageW(control, WM_KEYDOWN, k, 0);
        };
        // The low crossover turned past the mid one stops at it; the knob follows.
        key(331, VK_END);
        EXPECT_FLOAT_EQ(judge::GetBlock<SCompressorSettings>(transform).crossover[0], 1000.0f);
        page_test::Pump(50);
        EXPECT_EQ(page_test::ValueOf(sheet, 331), 1000);
        key(334, VK_HOME);
        EXPECT_FLOAT_EQ(judge::GetBlock<SCompressorSettings>(transform).crossover[2], 1000.0f);
        // Opens the range again: with the high crossover still at 1000, the mid handle could not
        // be dragged upwards later on.
        key(334, VK_END);
        key(331, VK_HOME);
        // The end of the ratio knob's range is the position for slope 0.
        key(325, VK_END);
        EXPECT_EQ(judge::GetBlock<SCompressorSettings>(transform).slope[3], 0.0f);
        key(327, VK_HOME);
        EXPECT_FLOAT_EQ(judge::GetBlock<SCompressorSettings>(transform).threshold[3], -90.0f);
        key(316, VK_HOME);
        EXPECT_FLOAT_EQ(judge::GetBlock<SCompressorSettings>(transform).attack[1], 0.001f);
        key(329, VK_END);
        EXPECT_FLOAT_EQ(judge::GetBlock<SCompressorSettings>(transform).release[3], 4.0f);
        // A gain knob moves its band's handle.
        key(343, VK_END);
        EXPECT_NEAR(judge::GetBlock<SCompressorSettings>(transform).gain[1], 5.6234f, 1e-3f);
        graph->GetPoint(2, &x, &y, &kind);
        EXPECT_FLOAT_EQ(y, 1.0f);
        // The mid crossover's handle dragged to the right edge stops at the high one.
        HWND plot = page_test::ControlWindow(sheet, 338);
        LONG l = 0, t = 0, r = 0, b = 0;
        graph->GetPlotRect(&l, &t, &r, &b);
        graph->GetPoint(3, &x, &y, &kind);
        // Inverts the graph's mapping to find the handle's pixel. The right and bottom edges are
        // exclusive, hence the -1, and y is measured from the bottom because window coordinates
        // grow downwards. With l = 0 and r = 301, x = 0.566 gives pixel 170.
        const LONG px = l + std::lround(x * static_cast<float>(r - l - 1));
        const LONG py = (b - 1) - std::lround(y * static_cast<float>(b - t - 1));
        SendMessageW(plot, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(px, py));
        SendMessageW(plot, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(r - 1, py));
        SendMessageW(plot, WM_LBUTTONUP, 0, MAKELPARAM(r - 1, py));
        const auto block = judge::GetBlock<SCompressorSettings>(transform);
        EXPECT_GT(block.crossover[1], 1000.0f);
        EXPECT_LE(block.crossover[1], block.crossover[2]);
        SendDlgItemMessageW(sheet, IDOK, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(
        OleCreatePropertyFrame(nullptr, 0, 0, u"Compressor", 1, objects, 1, &CLSID_CSCompressorPage, 0, 0, nullptr),
        S_OK);
    // The handler captures this test's locals by reference, so it must be removed before they go
    // out of scope.
    afx::ModalService::Reset();
    stop = true;
    // The thread was never started if the handler did not run or returned early. If it was, it
    // must be joined before the transform and tone it uses are destroyed.
    if (worker.joinable())
        worker.join();
    EXPECT_TRUE(ran);
}
