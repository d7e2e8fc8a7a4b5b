// The multi-tap delay's page: its snapping and level scale, graph events it must
// ignore, and the page in a property frame over its transform while a worker streams
// noise through it: the selected tap's controls, a tap chosen on the graph, tempo mode
// with a typed and a stepped tempo, the snap list, a range that keeps every tap on
// the graph, no tap in use, and its picture.
#include "DelayPage.h"
#include "EffectJudges.h"
#include "PageTestSupport.h"

#include "afx/commctrl.h"
#include "afx/modal.h"
#include "afx/olectl.h"
#include "com/atl/object.h"
#include "com/runtime.h"

#include <atomic>
#include <cmath>
#include <thread>

TEST(DelayPage, SnapsAndScales)
{
    SDelaySettings b = CSDelayTransform::Preset(0);
    b.timeMode = 1;
    b.snapMode = 3; // eighths: 250 ms at 120 BPM
    EXPECT_EQ(CSDelayPage::SnapStep(b), 250);
    EXPECT_EQ(CSDelayPage::Snapped(b, 612.0f), 500.0f);
    EXPECT_EQ(CSDelayPage::Snapped(b, 80.0f), 250.0f) << "at least one step";
    b.snapMode = 1; // quarters: 500 ms
    EXPECT_EQ(CSDelayPage::Snapped(b, 740.0f), 500.0f);
    EXPECT_EQ(CSDelayPage::Snapped(b, 100.0f), 500.0f);
    b.snapMode = 0;
    EXPECT_EQ(CSDelayPage::Snapped(b, 612.4f), 612.0f);
    b.timeMode = 0;
    EXPECT_EQ(CSDelayPage::SnapStep(b), 1);
    EXPECT_EQ(CSDelayPage::Snapped(b, 612.4f), 612.4f) << "no snapping outside tempo mode";
    EXPECT_EQ(CSDelayPage::LevelToPosition(0.0f), -401);
    EXPECT_EQ(CSDelayPage::PositionToLevel(-401), 0.0f);
    EXPECT_FLOAT_EQ(CSDelayPage::PositionToLevel(-60), static_cast<float>(std::pow(10.0, -0.3)));
}

TEST(DelayPage, IgnoresGraphEventsOutsideItsTaps)
{
    CComPtr<IPropertyPage> sheetPage;
    ASSERT_EQ(com::atl::CreateInstance<CSDelayPage>(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&sheetPage)),
              S_OK);
    auto* page = static_cast<CSDelayPage*>(sheetPage.p);
    const SDelaySettings before = page->GetPageBlock();
    EXPECT_EQ(page->OnTapMoved(1, 0.5f, 0.5f), S_OK) << "one tap in use";
    EXPECT_EQ(page->OnTapMoved(-3, 0.5f, 0.5f), S_OK);
    EXPECT_EQ(page->OnTapMoved(0, std::nanf(""), 0.5f), S_OK);
    EXPECT_EQ(page->OnTapSelected(7), S_OK);
    EXPECT_EQ(page->GetSelectedTap(), 0);
    EXPECT_EQ(std::memcmp(&before, &page->GetPageBlock(), sizeof before), 0);
}

namespace {

void Click(HWND sheet, int id)
{
    HWND button = page_test::ControlWindow(sheet, id);
    ASSERT_NE(button, nullptr) << id;
    SendMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
}

std::u16string Text(HWND dlg, int id)
{
    char16_t text[64] = {};
    GetDlgItemTextW(dlg, id, reinterpret_cast<LPWSTR>(text), 64);
    return text;
}

} // namespace

TEST(DelayPage, InAPropertyFrameWhileAudioRuns)
{
    judge::TempDir dir;
    const std::vector<float> noise = judge::SoxSignal(dir, "noise", 1.0);
    CComPtr<IAudioTransform> transform;
    ASSERT_EQ(CoCreateInstance(CLSID_CSDelayTransform, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioTransform,
                               reinterpret_cast<void**>(&transform)),
              S_OK);
    ASSERT_EQ(transform->Initialize(44100, 2), S_OK);
    CComPtr<IStaticFilterPreset> presets;
    transform->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&presets));
    ASSERT_EQ(presets->UsePreset(4), S_OK); // "Coarse reverb": six taps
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
        HWND dlg = GetParent(page_test::FindControl(sheet, 304));
        ASSERT_NE(dlg, nullptr);
        for (auto [id, value] :
             {std::pair<int, LONG>{205, 0}, {267, -60}, {265, 518}, {215, 30}, {257, 84}, {211, 10000}, {251, 1}})
            EXPECT_EQ(page_test::ValueOf(sheet, id), value) << id;
        auto graph = page_test::Hosted<IGraphControl>(sheet, 284, IID_IGraphControl);
        ASSERT_NE(graph, nullptr);
        LONG points = 0;
        graph->GetPointCount(&points);
        EXPECT_EQ(points, 6);
        EXPECT_EQ(Text(dlg, 304), u"120.00");
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, 304))) << "the tempo is typed in tempo mode only";
        page_test::ExpectLooksLikeGolden(sheet, 284, "delay-page");

        // Tap 4 pressed on the graph: the frame names it, the knobs show it.
        HWND plot = page_test::ControlWindow(sheet, 284);
        LONG l = 0, t = 0, r = 0, b = 0;
        graph->GetPlotRect(&l, &t, &r, &b);
        FLOAT x = 0, y = 0;
        LONG kind = 0;
        graph->GetPoint(3, &x, &y, &kind);
        const LONG px = l + std::lround(x * static_cast<float>(r - l - 1));
        const LONG py = (b - 1) - std::lround(y * static_cast<float>(b - t - 1));
        SendMessageW(plot, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(px, py));
        SendMessageW(plot, WM_LBUTTONUP, 0, MAKELPARAM(px, py));
        EXPECT_EQ(page_test::ValueOf(sheet, 265), 687);
        if (auto frame = page_test::Hosted<ICaptionControl>(sheet, 296, IID_ICaptionControl)) {
            CComBSTR caption;
            frame->GetCaption(&caption);
            EXPECT_EQ(std::u16string(caption.m_str ? caption.m_str : u""), u"Tap 4");
        }

        // Tempo mode keeps every delay; the knob counts hundredths of a beat.
        Click(sheet, 300);
        auto block = judge::GetBlock<SDelaySettings>(transform);
        EXPECT_EQ(block.timeMode, 1);
        EXPECT_FLOAT_EQ(block.delay[3], 68.72f);
        EXPECT_EQ(page_test::ValueOf(sheet, 265), 14);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, 304)));
        // A typed tempo of 60 doubles the delays and the range; 39 is ignored.
        SetDlgItemTextW(dlg, 304, reinterpret_cast<LPCWSTR>(u"60"));
        block = judge::GetBlock<SDelaySettings>(transform);
        EXPECT_FLOAT_EQ(block.tempo, 60.0f);
        EXPECT_FLOAT_EQ(block.delay[3], 137.44f);
        EXPECT_FLOAT_EQ(block.range, 200.0f);
        SetDlgItemTextW(dlg, 304, reinterpret_cast<LPCWSTR>(u"39"));
        SetDlgItemTextW(dlg, 304, reinterpret_cast<LPCWSTR>(u"tempo"));
        EXPECT_FLOAT_EQ(judge::GetBlock<SDelaySettings>(transform).tempo, 60.0f);
        // One step up the spin button adds 0.1 BPM and writes the box.
        NMUPDOWN spin{};
        spin.hdr.hwndFrom = GetDlgItem(dlg, 309);
        spin.hdr.idFrom = 309;
        spin.hdr.code = UDN_DELTAPOS;
        spin.iDelta = -1;
        SendMessageW(dlg, WM_NOTIFY, 309, reinterpret_cast<LPARAM>(&spin));
        EXPECT_NEAR(judge::GetBlock<SDelaySettings>(transform).tempo, 60.1f, 1e-4);
        EXPECT_EQ(Text(dlg, 304), u"60.10");
        // The snap list.
        SendDlgItemMessageW(dlg, 308, CB_SETCURSEL, 3, 0);
        SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(308, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(dlg, 308)));
        EXPECT_EQ(judge::GetBlock<SDelaySettings>(transform).snapMode, 3u);

        // A tap past the range stays on the graph: the range rises to it.
        SDelaySettings wide = CSDelayTransform::Preset(0);
        wide.delay[0] = 300.0f;
        wide.range = 100.0f;
        judge::SetBlock(transform.p, wide);
        SendMessageW(dlg, WM_USER, 0, 0);
        graph->GetPoint(0, &x, &y, &kind);
        EXPECT_FLOAT_EQ(x, 1.0f);
        EXPECT_EQ(page_test::ValueOf(sheet, 265), 3000);

        // No tap in use: no points, the tap controls disabled.
        presets->UsePreset(5);
        SendMessageW(dlg, WM_USER, 0, 0);
        graph->GetPointCount(&points);
        EXPECT_EQ(points, 0);
        for (int id : {265, 215, 257, 211, 307, 299})
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, id))) << id;
        SendDlgItemMessageW(sheet, IDOK, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Echo", 1, objects, 1, &CLSID_CSDelayPage, 0, 0, nullptr), S_OK);
    afx::ModalService::Reset();
    stop = true;
    worker.join();
    EXPECT_TRUE(ran);
}
