// The volume fade and volume curve pages in a property frame while audio runs through
// their transforms: the options, the list and the curve editor change the block, and
// the editor and the ruler show the curve over the section.
#include "transformstest/PageTestSupport.h"
#include "VolumeCurvePage.h"
#include "VolumeFadePage.h"

using namespace pagetest;

namespace {

// Parallel arrays: index i is the same point in all three.
struct GraphPoints {
    std::vector<float> x, y;
    std::vector<LONG> kind;
};

// Without a graph the result is empty, so the size check in the caller fails before an index is
// used.
GraphPoints PointsOf(HWND sheet, int id)
{
    GraphPoints g;
    auto graph = Control<IGraphControl>(sheet, id, IID_IGraphControl);
    if (!graph)
        return g;
    LONG n = 0;
    graph->GetPointCount(&n);
    for (LONG i = 0; i < n; ++i) {
        float x = 0, y = 0;
        LONG kind = 0;
        graph->GetPoint(i, &x, &y, &kind);
        g.x.push_back(x);
        g.y.push_back(y);
        g.kind.push_back(kind);
    }
    return g;
}

std::pair<LONGLONG, LONGLONG> RulerRange(HWND sheet)
{
    // -1 marks a missing ruler and cannot be mistaken for the range 0 to 0 of a transform without
    // a section.
    LONGLONG begin = -1, end = -1;
    if (auto ruler = Control<IRulerControl>(sheet, 277, IID_IRulerControl))
        ruler->GetRange(&begin, &end);
    return {begin, end};
}

// The graph's pixel for a point of the plot (x, y in 0..1, y upwards).
LPARAM PlotPixel(HWND sheet, int id, float x, float y)
{
    auto graph = Control<IGraphControl>(sheet, id, IID_IGraphControl);
    LONG l = 0, t = 0, r = 0, b = 0;
    graph->GetPlotRect(&l, &t, &r, &b);
    const int px = static_cast<int>(l + x * static_cast<float>(r - l));
    // Window rows count downwards, so y is taken from the bottom edge: with t = 0 and b = 200, y =
    // 0.25 gives row 150. The cast drops fractions of a pixel, so values read back need a
    // tolerance.
    const int py = static_cast<int>(b - y * static_cast<float>(b - t));
    return MAKELPARAM(px, py);
}

} // namespace

TEST(VolumeFadePage, OptionsAndListDriveTheFadeWhileItRuns)
{
    auto transform = Create(CLSID_CVolumeFadeTransform);
    ASSERT_TRUE(transform);
    // Set before the page opens, as the ruler is expected to show this range from the start.
    transform->SetSection(0, 44100);
    transform->Initialize(44100, 2);
    InFrame(transform, CLSID_CVolumeFadePage, [&](HWND sheet) {
        // The constructor returns after two blocks, so audio is already flowing at the first
        // check. As a local of the handler it is also stopped before the frame and the transform
        // go away.
        AudioRun audio(transform);
        HWND list = FindItem(sheet, 281);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 4);
        EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), 0);
        EXPECT_TRUE(OptionOn(sheet, 278));
        EXPECT_FALSE(OptionOn(sheet, 279));
        EXPECT_EQ(RulerRange(sheet), (std::pair<LONGLONG, LONGLONG>{0, 44100}));
        // A linear fade in: 100 points from (0, 0) to (1, 1), a curve the graph draws itself.
        GraphPoints g = PointsOf(sheet, 310);
        ASSERT_EQ(g.x.size(), 100u);
        EXPECT_EQ(g.kind, std::vector<LONG>(100, 0));
        EXPECT_FLOAT_EQ(g.x[0], 0.0f);
        EXPECT_FLOAT_EQ(g.y[99], 1.0f);

        Key(sheet, 279, VK_SPACE);
        // The first block to finish may have begun before the key; the second ran wholly after it.
        audio.WaitBlocks(2);
        EXPECT_EQ(BlockOf<VolumeFadeBlock>(transform).direction, 1);
        EXPECT_FALSE(OptionOn(sheet, 278));
        EXPECT_TRUE(OptionOn(sheet, 279));
        g = PointsOf(sheet, 310);
        ASSERT_EQ(g.x.size(), 100u);
        EXPECT_FLOAT_EQ(g.x[0], 1.0f) << "a fade out is drawn from the right";

        // The list chooses the function; the curve follows at once.
        SendMessageW(list, CB_SETCURSEL, 3, 0);
        // CB_SETCURSEL sends no notification of its own, so the test sends the one that a user's
        // choice would cause.
        SendMessageW(GetParent(list), WM_COMMAND, MAKEWPARAM(281, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
        audio.WaitBlocks(2);
        EXPECT_EQ(BlockOf<VolumeFadeBlock>(transform).function, 3);
        g = PointsOf(sheet, 310);
        ASSERT_EQ(g.x.size(), 100u);
        // 100 points span 0 to 1 in 99 steps, so index 50 lies at 50/99, about 0.505, and not at
        // one half.
        EXPECT_FLOAT_EQ(g.y[50], fade::Gain(3, 50.0f / 99.0f));
        ExpectPageMatchesGolden(sheet, 310, "volume-fade-page.png");

        Key(sheet, 278, VK_SPACE);
        audio.WaitBlocks(2);
        EXPECT_EQ(BlockOf<VolumeFadeBlock>(transform).direction, 0);
        // Joins the worker first; otherwise a block still running could fail after the flag was
        // read.
        audio.Stop();
        EXPECT_FALSE(audio.Failed());
    });
}

TEST(VolumeFadePage, NeitherOptionForAnUnknownDirection)
{
    auto transform = Create(CLSID_CVolumeFadeTransform);
    ASSERT_TRUE(transform);
    // The 1 is the function, which the list must show; the 2 is a direction that matches neither
    // option, and the page must not fall back to one of them.
    VolumeFadeBlock odd{1, 2};
    transform->SetParameters(reinterpret_cast<BYTE*>(&odd));
    InFrame(transform, CLSID_CVolumeFadePage, [&](HWND sheet) {
        EXPECT_FALSE(OptionOn(sheet, 278));
        EXPECT_FALSE(OptionOn(sheet, 279));
        EXPECT_EQ(SendMessageW(FindItem(sheet, 281), CB_GETCURSEL, 0, 0), 1);
        EXPECT_EQ(RulerRange(sheet), (std::pair<LONGLONG, LONGLONG>{0, 0})) << "no section announced";
    });
}

TEST(VolumeCurvePage, TheCurveEditorEditsTheEnvelopeWhileItRuns)
{
    auto transform = Create(CLSID_CVolumeCurveTransform);
    ASSERT_TRUE(transform);
    // Starts at 1000 and not at 0, so a ruler that showed only the length, 0 to 44100, would fail.
    transform->SetSection(1000, 45100);
    transform->Initialize(44100, 2);
    InFrame(transform, CLSID_CVolumeCurvePage, [&](HWND sheet) {
        AudioRun audio(transform);
        EXPECT_EQ(RulerRange(sheet), (std::pair<LONGLONG, LONGLONG>{1000, 45100}));
        GraphPoints g = PointsOf(sheet, 310);
        ASSERT_EQ(g.x.size(), 2u);
        EXPECT_EQ(g.kind, (std::vector<LONG>{5, 5})) << "the ends move vertically only";

        // A preset from a worker thread shows after the posted refresh.
        std::thread worker([&] {
            CComPtr<IStaticFilterPreset> presets;
            transform->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&presets));
            presets->UsePreset(3);
        });
        // This thread dispatches nothing while it waits here, so the refresh has to be posted: a
        // change that waited for the window to answer would hang. The posted message is handled in
        // Pump, and before that the graph may still show two points.
        worker.join();
        Pump(200);
        g = PointsOf(sheet, 310);
        ASSERT_EQ(g.x.size(), 4u);
        // The ends keep kind 5 and the inner points have kind 1.
        EXPECT_EQ(g.kind, (std::vector<LONG>{5, 1, 1, 5}));
        EXPECT_FLOAT_EQ(g.x[2], 0.9f);

        // A press on the empty plot inserts a point: the whole curve goes to the transform.
        HWND graph = ControlWindow(sheet, 310);
        ASSERT_NE(graph, nullptr);
        const LPARAM at = PlotPixel(sheet, 310, 0.5f, 0.25f);
        // The button stays down until the WM_LBUTTONUP below, so the same press both inserts the
        // point and starts the drag.
        SendMessageW(graph, WM_LBUTTONDOWN, MK_LBUTTON, at);
        audio.WaitBlocks(2);
        VolumeCurveBlock b = BlockOf<VolumeCurveBlock>(transform);
        // Points are kept in order of x: 0.5 comes before 0.9, so the new point takes slot 2 and
        // the old one moves to slot 3.
        ASSERT_EQ(b.count, 5);
        EXPECT_NEAR(b.points[2][0], 0.5f, 0.02f);
        EXPECT_NEAR(b.points[2][1], 0.25f, 0.02f);
        EXPECT_FLOAT_EQ(b.points[3][0], 0.9f);
        // Dragging it moves that one slot.
        SendMessageW(graph, WM_MOUSEMOVE, MK_LBUTTON, PlotPixel(sheet, 310, 0.6f, 0.75f));
        SendMessageW(graph, WM_LBUTTONUP, 0, PlotPixel(sheet, 310, 0.6f, 0.75f));
        audio.WaitBlocks(2);
        b = BlockOf<VolumeCurveBlock>(transform);
        // Still five: the drag must move the point and not insert another.
        EXPECT_EQ(b.count, 5);
        EXPECT_NEAR(b.points[2][0], 0.6f, 0.02f);
        EXPECT_NEAR(b.points[2][1], 0.75f, 0.02f);
        ExpectPageMatchesGolden(sheet, 310, "volume-curve-page.png");
        // A right click deletes it again.
        SendMessageW(graph, WM_RBUTTONDOWN, 0, PlotPixel(sheet, 310, b.points[2][0], b.points[2][1]));
        audio.WaitBlocks(2);
        b = BlockOf<VolumeCurveBlock>(transform);
        EXPECT_EQ(b.count, 4);
        // The later points have closed the gap, so 0.9 is back in slot 2.
        EXPECT_FLOAT_EQ(b.points[2][0], 0.9f);
        // Slot 4 held the last of the five points before the deletion.
        EXPECT_EQ(b.points[4][0], 0.0f) << "slots past the count are cleared";
        audio.Stop();
        EXPECT_FALSE(audio.Failed());
    });
}

TEST(VolumeCurvePage, EditorIndicesPastTheBlockAreIgnored)
{
    // A page on the stack with no window and no transform, so its handlers are called directly.
    CComObjectStackEx<CVolumeCurvePage> page;
    // A copy and not a reference, because PageBlock gives access to the live block and the
    // comparison would otherwise be with itself.
    const VolumeCurveBlock before = page.PageBlock();
    // Both indices are accepted with S_OK, yet the comparison below requires every byte of the
    // block to be unchanged.
    EXPECT_EQ(page.OnPointChange(128, 0.5f, 0.5f), S_OK);
    EXPECT_EQ(page.OnPointChange(-1, 0.5f, 0.5f), S_OK);
    EXPECT_EQ(std::memcmp(&before, &page.PageBlock(), sizeof before), 0);
    EXPECT_EQ(page.OnPointChange(1, 0.75f, 0.25f), S_OK) << "no transform: kept in the page's copy";
    EXPECT_FLOAT_EQ(page.PageBlock().points[1][0], 0.75f);
    EXPECT_TRUE(FAILED(page.ReadCurve())) << "no window, no curve editor";
}
