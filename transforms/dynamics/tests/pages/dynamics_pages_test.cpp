// The dynamics processors' pages: the gauge's scale and typed levels, the page objects
// before a dialog exists, and each page in a property frame over its transform while a
// worker streams audio through it: the controls show the block, the gauge the gain the
// transform reports, graph presses select, insert, move and delete points, typed levels
// reach the block, and both look like their committed pictures.
#include "DynamicsPages.h"
#include "EffectJudges.h"
#include "PageTestSupport.h"

#include "afx/modal.h"
#include "afx/olectl.h"
#include "com/atl/object.h"
#include "com/runtime.h"

#include <atomic>
#include <cmath>
#include <thread>

// The suite drives each page through real window messages and compares three views of the same
// state: the hosted controls, the graph's points and the settings block read back from the
// transform. The first two tests need no window. The frame tests start a modal property frame, run
// their checks in a handler called while the sheet is open, and end it by clicking OK. A worker
// thread processes audio on the same transform meanwhile. Each frame test then resets the handler,
// stops the worker and joins it before its locals are destroyed.
TEST(DynamicsPages, GaugeScaleAndTypedLevels)
{
    struct Row {
        float factor;
        LONG reduction, boost;
    } rows[] = {{1.0f, 0, 0}, {2.0f, 0, 60}, {0.5f, -60, 0}, {0.001f, -300, 0}, {0.0f, -300, 0}, {0.25f, -120, 0}};
    for (const Row& r : rows) {
        // Both outputs start at 99, so a zero in the table must really be written. The values are
        // tenths of a decibel: 0.5 is about -6.02 dB and gives -60, 0.25 gives -120. Cuts stop at
        // -300, which is why 0.001 (-60 dB) and 0.0 read the same.
        LONG a = 99, b = 99;
        dynamics_pages::GaugeValues(r.factor, a, b);
        EXPECT_EQ(a, r.reduction) << r.factor;
        EXPECT_EQ(b, r.boost) << r.factor;
    }
    double db = 7.0;
    EXPECT_TRUE(dynamics_pages::ParseDecibels(u"-20", db));
    EXPECT_DOUBLE_EQ(db, -20.0);
    // Text without a number still succeeds and overwrites the -20 left by the previous call. Only
    // a number too large for a double makes the parse fail.
    EXPECT_TRUE(dynamics_pages::ParseDecibels(u"dB?", db));
    EXPECT_DOUBLE_EQ(db, 0.0) << "no number reads as 0";
    EXPECT_FALSE(dynamics_pages::ParseDecibels(u"1e999", db)) << "too large to hold";
}

TEST(DynamicsPages, WithoutADialog)
{
    CComPtr<ISDynamicsPage> page;
    ASSERT_EQ(CoCreateInstance(CLSID_CSDynamicsPage, nullptr, CLSCTX_INPROC_SERVER, IID_ISDynamicsPage,
                               reinterpret_cast<void**>(&page)),
              S_OK);
    EXPECT_EQ(page->UpdateGauge(0.5f), S_FALSE);
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(page->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    LPOLESTR name = const_cast<LPOLESTR>(u"UpdateGauge");
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    // The number is compared as a literal, so any change to the interface's dispatch numbering
    // fails here.
    EXPECT_EQ(id, 1610743808);
    CComPtr<IControlUpdate> update;
    EXPECT_EQ(page->QueryInterface(IID_IControlUpdate, reinterpret_cast<void**>(&update)), S_OK);

    // Graph events with indices outside the points, inserts past 32 and deletes of
    // the end points change nothing.
    CComPtr<IPropertyPage> sheetPage;
    ASSERT_EQ(
        com::atl::CreateInstance<CSDynamicsPage>(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&sheetPage)),
        S_OK);
    // The downcast is valid because the object was created as this very class, in this process.
    auto* local = static_cast<CSDynamicsPage*>(sheetPage.p);
    // A new page has two points, 0 and 1, so 7 and -1 name no point, 0 and 1 are the ends that may
    // not be deleted, and index 5 lies too far beyond the last point to insert at.
    local->OnPointMoved(7, 0.5f, 0.5f);
    local->OnPointSelected(-1);
    local->OnPointDeleted(0);
    local->OnPointDeleted(1);
    local->OnPointInserted(5, 0.5f, 0.5f);
    EXPECT_EQ(local->Block().count, 2);
    EXPECT_EQ(local->GetSelectedPoint(), 0);
    // An insert at 1 goes before the old end point, which moves to index 2 and keeps its x of 1.0.
    local->OnPointInserted(1, 0.25f, 0.5f);
    EXPECT_EQ(local->Block().count, 3);
    EXPECT_FLOAT_EQ(local->Block().x[1], 0.25f);
    EXPECT_FLOAT_EQ(local->Block().x[2], 1.0f);
}

namespace {

// Gives an empty string when the control is not found, so a missing edit shows up as a failed
// comparison and not as a crash.
std::u16string EditText(HWND sheet, int id)
{
    HWND edit = page_test::FindControl(sheet, id);
    char16_t buffer[64] = {};
    if (edit)
        GetWindowTextW(edit, buffer, 63);
    return buffer;
}

// Setting the text of a single-line edit sends its parent the same change notification as typing,
// so this takes the page's typing path. The assertion leaves only this helper; the calling test
// goes on.
void TypeInto(HWND sheet, int id, const char16_t* text)
{
    HWND edit = page_test::FindControl(sheet, id);
    ASSERT_NE(edit, nullptr);
    SetWindowTextW(edit, text);
}

// A graph point's pixel in the graph control's window.
POINT PixelOf(IGraphControl* graph, float x, float y)
{
    // Coordinates run from 0 to 1, with y upwards while pixels count downwards. The last pixel is
    // r - 1 or b - 1, hence the extra -1. In a plot from 0 to 101 on both axes, (0.5, 0.25) lands
    // on pixel (50, 75).
    LONG l = 0, t = 0, r = 0, b = 0;
    graph->GetPlotRect(&l, &t, &r, &b);
    return {static_cast<LONG>(l + std::lround(x * static_cast<float>(r - l - 1))),
            static_cast<LONG>((b - 1) - std::lround(y * static_cast<float>(b - t - 1)))};
}

} // namespace

// The worker starts inside the handler here, after the first checks, so the preset's initial
// values are seen before any audio has run.
TEST(DynamicsPages, DynamicsPageInAPropertyFrameWhileAudioRuns)
{
    CComPtr<IAudioTransform> transform;
    ASSERT_EQ(CoCreateInstance(CLSID_CSDynamicsTransform, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioTransform,
                               reinterpret_cast<void**>(&transform)),
              S_OK);
    ASSERT_EQ(transform->Initialize(44100, 2), S_OK);
    CComPtr<IStaticFilterPreset> presets;
    transform->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&presets));
    ASSERT_EQ(presets->UsePreset(5), S_OK); // "Limiter at -12 dB"
    // A full-scale sine: held 12 dB down.
    std::vector<float> sine(2 * 44100);
    // Both channels carry the same samples. One second holds exactly 997 cycles, so the worker can
    // repeat the buffer without a jump at the seam.
    for (std::size_t i = 0; i < sine.size() / 2; ++i)
        sine[2 * i] = sine[2 * i + 1] = static_cast<float>(std::sin(2.0 * M_PI * 997.0 * i / 44100.0));
    std::atomic<bool> stop{false}, started{false};
    std::thread worker;
    IUnknown* objects[] = {transform.p};
    bool ran = false;
    afx::ModalService::SetDialogHandler([&](HWND sheet) {
        ran = true;
        page_test::Pump(100);
        for (auto [id, value] : {std::pair<int, LONG>{206, 1}, {207, 500}, {208, 0}})
            EXPECT_EQ(page_test::ValueOf(sheet, id), value) << id;
        // Point 0 is selected at first. Levels map to the graph as 1 + dB / 100, so its position 0
        // reads as -100.00.
        EXPECT_EQ(EditText(sheet, 285), u"-100.00");
        EXPECT_EQ(EditText(sheet, 286), u"-100.00");
        auto graph = page_test::Hosted<IGraphControl>(sheet, 310, IID_IGraphControl);
        ASSERT_NE(graph, nullptr);
        LONG count = 0;
        graph->GetPointCount(&count);
        EXPECT_EQ(count, 3);
        FLOAT x = 0, y = 0;
        LONG kind = 0;
        graph->GetPoint(0, &x, &y, &kind);
        EXPECT_EQ(kind, 5);
        graph->GetPoint(1, &x, &y, &kind);
        EXPECT_EQ(kind, 1);
        EXPECT_FLOAT_EQ(x, 0.88f);

        worker = std::thread([&] {
            // COM is initialised per thread, so the worker enters its own apartment and leaves it
            // before it ends.
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            started = true;
            while (!stop)
                judge::Process(transform, sine, 2);
            CoUninitialize();
        });
        // Waits until the thread is really running, so that its start-up does not eat into the 400
        // ms of pumping below.
        while (!started)
            std::this_thread::yield();
        page_test::Pump(400);
        auto gauge = page_test::Hosted<IBarGauge>(sheet, 279, IID_IBarGauge);
        ASSERT_NE(gauge, nullptr);
        LONG first = 0, second = 1;
        gauge->GetValues(&first, &second);
        // In tenths of a decibel: -12 dB with 0.3 dB of tolerance. The second value starts at 1,
        // so its 0 must come from the gauge.
        EXPECT_NEAR(first, -120, 3) << "the gain change of a full-scale sine";
        EXPECT_EQ(second, 0);
        page_test::ExpectLooksLikeGolden(sheet, 310, "dynamics-page");

        // A press on point 1 selects it: the frame's caption and the edits follow.
        HWND plot = page_test::ControlWindow(sheet, 310);
        ASSERT_NE(plot, nullptr);
        // The press falls exactly on the existing point at (0.88, 0.88), so it selects that point
        // and inserts none. Index 1 appears in the caption as "Curve Point 2", counted from one.
        POINT p = PixelOf(graph, 0.88f, 0.88f);
        SendMessageW(plot, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
        SendMessageW(plot, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
        if (auto frame = page_test::Hosted<ICaptionControl>(sheet, 287, IID_ICaptionControl)) {
            CComBSTR caption;
            frame->GetCaption(&caption);
            EXPECT_EQ(std::u16string(caption.m_str ? caption.m_str : u""), u"Curve Point 2");
        }
        EXPECT_EQ(EditText(sheet, 285), u"-12.00");
        // Typed levels: the input held between the neighbours, the output as typed.
        TypeInto(sheet, 285, u"-20");
        // 1 + -20 / 100 = 0.8.
        EXPECT_FLOAT_EQ(judge::GetBlock<SDynamicsSettings>(transform).x[1], 0.8f);
        EXPECT_EQ(EditText(sheet, 285), u"-20") << "typing is not rewritten";
        // -150 would give -0.5, but the input may not pass its left neighbour, so it stops at
        // point 0's x of 0.0.
        TypeInto(sheet, 285, u"-150");
        EXPECT_FLOAT_EQ(judge::GetBlock<SDynamicsSettings>(transform).x[1], 0.0f);
        TypeInto(sheet, 286, u"-5");
        EXPECT_FLOAT_EQ(judge::GetBlock<SDynamicsSettings>(transform).y[1], 0.95f);
        // The output has no neighbour to stop it: 10 dB gives 1.1, above the 0 dB line at 1.0.
        TypeInto(sheet, 286, u"10");
        EXPECT_FLOAT_EQ(judge::GetBlock<SDynamicsSettings>(transform).y[1], 1.1f);
        TypeInto(sheet, 286, u"1e999");
        EXPECT_FLOAT_EQ(judge::GetBlock<SDynamicsSettings>(transform).y[1], 1.1f) << "no finite number";
        // Gives x = 0.6, which takes the point off its left neighbour before the knee is changed.
        TypeInto(sheet, 285, u"-40");
        // The soft knee of the selected point: its knob to the top.
        HWND knee = page_test::ControlWindow(sheet, 208);
        ASSERT_NE(knee, nullptr);
        SendMessageW(knee, WM_KEYDOWN, VK_END, 0);
        EXPECT_FLOAT_EQ(judge::GetBlock<SDynamicsSettings>(transform).r[1], 0.3f);
        // A refresh from elsewhere rewrites the edits and sends nothing back.
        const auto before = judge::GetBlock<SDynamicsSettings>(transform);
        SendMessageW(page_test::ControlWindow(sheet, 206), WM_KEYDOWN, VK_END, 0);
        EXPECT_FLOAT_EQ(judge::GetBlock<SDynamicsSettings>(transform).attack, 2.0f);
        // The presets are set on the transform and not through the page, so the page has to pick
        // up the change while messages are pumped. The last one wins.
        presets->UsePreset(5);
        presets->UsePreset(3);
        page_test::Pump(100);
        // Two decimals show that the page wrote this text itself, unlike the "-20" kept while
        // typing. The knee of 0.2 is the preset's own, so the refresh did not send the earlier 0.3
        // back.
        EXPECT_EQ(EditText(sheet, 285), u"-20.00");
        EXPECT_EQ(judge::GetBlock<SDynamicsSettings>(transform).r[1], 0.2f);
        (void)before;

        // A press on the empty plot inserts a point, a right click deletes it.
        p = PixelOf(graph, 0.4f, 0.2f);
        // x = 0.4 lies between the points at 0.0 and 0.8, so the new point takes index 1 and the
        // old one moves to 2. SendMessageW returns only after the press is handled, so the block
        // can be read without pumping. The tolerance covers rounding to whole pixels.
        SendMessageW(plot, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
        SendMessageW(plot, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
        auto b = judge::GetBlock<SDynamicsSettings>(transform);
        ASSERT_EQ(b.count, 4);
        EXPECT_NEAR(b.x[1], 0.4f, 0.01f);
        EXPECT_FLOAT_EQ(b.x[2], 0.8f);
        EXPECT_EQ(b.r[1], 0.0f);
        EXPECT_EQ(b.r[2], 0.2f) << "the knees move with their points";
        // The same pixel now holds the new point. Deleting it must bring both x and knee of the
        // old point back to index 1.
        SendMessageW(plot, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(p.x, p.y));
        b = judge::GetBlock<SDynamicsSettings>(transform);
        EXPECT_EQ(b.count, 3);
        EXPECT_FLOAT_EQ(b.x[1], 0.8f);
        EXPECT_EQ(b.r[1], 0.2f);
        // Closes the sheet, which lets the modal call below return.
        SendDlgItemMessageW(sheet, IDOK, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Dynamics", 1, objects, 1, &CLSID_CSDynamicsPage, 0, 0, nullptr),
              S_OK);
    // The handler refers to this test's locals, so it is dropped before they go out of scope.
    afx::ModalService::Reset();
    stop = true;
    // An assertion that fails early in the handler leaves the thread unstarted, and joining it
    // then would throw.
    if (worker.joinable())
        worker.join();
    // Nearly all checks sit in the handler; without this, a frame that never called it would pass.
    EXPECT_TRUE(ran);
}

// This page works on a block that stores points as input and output pairs. Here the audio already
// runs while the page is being built.
TEST(DynamicsPages, OlderDynamicsPageInAPropertyFrameWhileAudioRuns)
{
    judge::TempDir dir;
    const std::vector<float> noise = judge::SoxSignal(dir, "noise", 1.0);
    CComPtr<IAudioTransform> transform;
    ASSERT_EQ(CoCreateInstance(CLSID_CDynamicsTransform, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioTransform,
                               reinterpret_cast<void**>(&transform)),
              S_OK);
    ASSERT_EQ(transform->Initialize(44100, 2), S_OK);
    CComPtr<IStaticFilterPreset> presets;
    transform->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&presets));
    ASSERT_EQ(presets->UsePreset(1), S_OK); // "1:2 Compressor at -20 dB"
    std::atomic<bool> stop{false};
    // From here to the join nothing may return from the test early, because destroying a joinable
    // thread ends the program. Assertions inside the handler return from the handler only.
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
        EXPECT_EQ(page_test::ValueOf(sheet, 206), 50);
        EXPECT_EQ(page_test::ValueOf(sheet, 207), 200);
        auto graph = page_test::Hosted<IGraphControl>(sheet, 310, IID_IGraphControl);
        ASSERT_NE(graph, nullptr);
        page_test::ExpectLooksLikeGolden(sheet, 310, "older-dynamics-page");
        HWND plot = page_test::ControlWindow(sheet, 310);
        // The middle point dragged down: sent at once.
        POINT p = PixelOf(graph, 0.8f, 0.8f), q = PixelOf(graph, 0.8f, 0.6f);
        SendMessageW(plot, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
        SendMessageW(plot, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(q.x, q.y));
        SendMessageW(plot, WM_LBUTTONUP, 0, MAKELPARAM(q.x, q.y));
        auto b = judge::GetBlock<DynamicsSettings>(transform);
        EXPECT_NEAR(b.points[1][1], 0.6f, 0.01f);
        // A point added and removed: the graph's whole curve is sent.
        p = PixelOf(graph, 0.3f, 0.7f);
        SendMessageW(plot, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
        SendMessageW(plot, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
        b = judge::GetBlock<DynamicsSettings>(transform);
        ASSERT_EQ(b.count, 4);
        EXPECT_NEAR(b.points[1][0], 0.3f, 0.01f);
        EXPECT_FLOAT_EQ(b.points[3][0], 1.0f);
        SendMessageW(plot, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(p.x, p.y));
        EXPECT_EQ(judge::GetBlock<DynamicsSettings>(transform).count, 3);
        // The Home key takes the control to its lowest value, which reaches the block as 0.025.
        SendMessageW(page_test::ControlWindow(sheet, 207), WM_KEYDOWN, VK_HOME, 0);
        EXPECT_FLOAT_EQ(judge::GetBlock<DynamicsSettings>(transform).release, 0.025f);
        SendDlgItemMessageW(sheet, IDOK, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Dynamics", 1, objects, 1, &CLSID_CDynamicsPage, 0, 0, nullptr),
              S_OK);
    afx::ModalService::Reset();
    stop = true;
    worker.join();
    EXPECT_TRUE(ran);
}
