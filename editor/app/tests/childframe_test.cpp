// The child frame's status panes: layouts by view kind, the task layout with its
// remaining time (throttled on an injected clock), pane texts, minimum sizes and titles.
#include <gtest/gtest.h>

#include "app/ChildFrame.h"
#include "app/HarmolithApp.h"
#include "QtApp.h"

namespace {

// Drives real child frames with a scripted view: a test writes pane kind, selection, task and
// progress into this one global state, the view hands it out when the frame asks, and the test
// reads back pane ids, texts and titles. The state is global because the framework creates the
// view itself from its runtime class, which leaves no way to pass it arguments.
struct Fake {
    CChildPaneSource::Kind kind = CChildPaneSource::kWave;
    LONGLONG selBegin = 0, selEnd = 0;
    bool empty = false;
    bool task = false;
    double progress = 0;
};
Fake g_fake;

class FakeView : public CView, public CChildPaneSource {
    DECLARE_DYNCREATE(FakeView)
public:
    Kind PaneKind() const override { return g_fake.kind; }
    // Positions are shown as plain sample numbers in groups of three digits, so 2000 reads "2 000"
    // in the selection pane.
    void SetupTimeString(CTimeString& ts) override { ts.SetSettings(CTimeString::kSampleIndex, 1000, 4, 1000); }
    void GetSelection(LONGLONG& b, LONGLONG& e) override
    {
        b = g_fake.selBegin;
        e = g_fake.selEnd;
    }
    CString GetPropertiesText() override { return u"44100 Hz, 16 bit, Stereo"; }
    BOOL IsEmptyRecording() override { return g_fake.empty; }
    // Name and progress are filled in either way; only the returned flag says whether a task is
    // running.
    BOOL GetTask(CString& name, double& p) override
    {
        name = u"Normalize";
        p = g_fake.progress;
        return g_fake.task;
    }
    // Given for every kind, so a title without it shows that the frame left it out, not that the
    // view had none.
    CString GetTitleSuffix() override { return u" (Spectrum)"; }
};
IMPLEMENT_DYNCREATE(FakeView, CView)

class ChildFrameTest : public ::testing::Test {
protected:
    CMDIFrameWnd* main = nullptr;
    void SetUp() override
    {
        TestQtApp();
        // The state outlives a test, so it is reset here; otherwise a task or selection set by one
        // case would reach the next.
        g_fake = Fake{};
        main = new CMDIFrameWnd;
        ASSERT_TRUE(main->LoadFrame(1));
        // The application must not keep pointing at the frame once it is destroyed, so TearDown
        // clears this again.
        theApp.m_pMainWnd = main;
    }
    void TearDown() override
    {
        main->DestroyWindow();
        theApp.m_pMainWnd = nullptr;
    }
    // Opens a frame of the given kind inside the main window. The kind is set before LoadFrame,
    // because the view is created in there. The caller ends the frame with DestroyWindow and does
    // not delete it.
    CChildFrame* Open(CChildPaneSource::Kind kind)
    {
        g_fake.kind = kind;
        auto* f = new CChildFrame;
        CCreateContext ctx;
        ctx.m_pNewViewClass = RUNTIME_CLASS(FakeView);
        // The document goes with its last view.
        auto* doc = new CDocument;
        doc->SetTitle(u"Take 3.wav");
        ctx.m_pCurrentDoc = doc;
        EXPECT_TRUE(f->LoadFrame(129, WS_CHILD | WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, main, &ctx));
        f->InitialUpdateFrame(doc, TRUE);
        return f;
    }
    static std::vector<UINT> Panes(CChildFrame* f)
    {
        std::vector<UINT> ids;
        for (int i = 0; i < f->m_wndStatusBar.GetCount(); ++i)
            ids.push_back(f->m_wndStatusBar.GetItemID(i));
        return ids;
    }
    static std::u16string Title(CWnd* w)
    {
        CString t;
        w->GetWindowText(t);
        return t.GetString();
    }
    static std::u16string Text(CChildFrame* f, UINT id)
    {
        // Pane texts are refreshed by the idle update, so it runs before each read. The pane is
        // then found by id, since its index depends on the layout: 200 is at 3 for a wave and at 1
        // for a CD project.
        f->OnIdleUpdateCmdUI();
        return f->m_wndStatusBar.GetPaneText(f->m_wndStatusBar.CommandToIndex(id)).GetString();
    }
};

} // namespace

// The time left is elapsed × (1 - p) / p: 30000 ms at 0.25 leave 90000 ms, which is 1 minute and
// 30 seconds. Without positive progress there is nothing to divide by, and the text is N/A.
TEST(RemainingTime, TextsOfTheTable)
{
    // No frame is opened in this case, so the resources are ensured directly.
    harmolith::EnsureChildFrameResources();
    struct Case {
        double p;
        ULONGLONG elapsed;
        const char16_t* text;
    } cases[] = {
        {0.25, 30000, u"1 minute and 30 seconds remaining"},
        {0.5, 2000, u"2 seconds remaining"},
        {0.0, 5000, u"N/A"},
        {-0.5, 5000, u"N/A"},
        {0.5, 60000, u"1 minute and 0 seconds remaining"},
        {0.5, 1000, u"1 second remaining"},
        {0.1, 600000, u"90 minutes and 0 seconds remaining"},
        // More than all of the work: nothing remains, never a negative time.
        {1.5, 10000, u"0 seconds remaining"},
        {1.0, 10000, u"0 seconds remaining"},
        // Past 49.7 days of milliseconds, where a 32-bit tick count wraps.
        {0.5, 5000000000ULL, u"83333 minutes and 20 seconds remaining"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::u16string(RemainingTimeText(c.p, c.elapsed).GetString()), c.text) << c.p << " " << c.elapsed;
}

TEST_F(ChildFrameTest, LayoutsByViewKindWithTheStretchingPaneAndNoGrip)
{
    struct Case {
        CChildPaneSource::Kind kind;
        std::vector<UINT> panes;
    } cases[] = {
        {CChildPaneSource::kWave, {149, 155, 349, 200}},
        {CChildPaneSource::kMultitrack, {155, 349, 571, 572, 200}},
        {CChildPaneSource::kCDProject, {374, 200}},
        {CChildPaneSource::kAnalysis, {200}},
    };
    for (const Case& c : cases) {
        CChildFrame* f = Open(c.kind);
        EXPECT_EQ(Panes(f), c.panes);
        int i = f->m_wndStatusBar.CommandToIndex(200);
        EXPECT_TRUE(f->m_wndStatusBar.GetPaneStyle(i) & SBPS_STRETCH);
        EXPECT_FALSE(f->m_wndStatusBar.HasSizeGrip());
        f->DestroyWindow();
    }
    // A wizard has no status bar.
    CChildFrame* wizard = Open(CChildPaneSource::kWizard);
    // No window handle means that the bar was never created, not merely hidden.
    EXPECT_EQ(wizard->m_wndStatusBar.m_hWnd, nullptr);
    wizard->DestroyWindow();
}

TEST_F(ChildFrameTest, WavePaneTexts)
{
    CChildFrame* f = Open(CChildPaneSource::kWave);
    g_fake.selBegin = 2000;
    g_fake.selEnd = 500; // the end before the begin: a length of 0
    EXPECT_EQ(Text(f, 149), u"Selection, 2 000 - 500 (0)");
    g_fake.selBegin = 500;
    g_fake.selEnd = 2000;
    EXPECT_EQ(Text(f, 149), u"Selection, 500 - 2 000 (1 500)");
    EXPECT_EQ(Text(f, 200), u"44100 Hz, 16 bit, Stereo");
    g_fake.empty = true;
    EXPECT_EQ(Text(f, 200), u"Empty recording");
    f->DestroyWindow();
}

TEST_F(ChildFrameTest, TaskLayoutAndRemainingTimeAtMostOncePerSecond)
{
    CChildFrame* f = Open(CChildPaneSource::kWave);
    ULONGLONG now = 4'294'967'000ULL; // just below where 32 bits wrap
    // The clock captures the local variable by reference, so adding to it moves the frame's time
    // without waiting.
    f->m_clock = [&] { return now; };
    g_fake.task = true;
    f->ShowTaskProgress();
    EXPECT_EQ(Panes(f), (std::vector<UINT>{233, 586, 218, 236}));
    EXPECT_TRUE(f->m_wndStatusBar.HasProgress(1));
    EXPECT_TRUE(f->m_wndStatusBar.GetPaneStyle(0) & SBPS_STRETCH);

    // This step crosses 4294967296. With 500 ms elapsed at 0.25, 1500 ms remain, and the text
    // drops the fraction: 1 second.
    now += 500;
    g_fake.progress = 0.25;
    EXPECT_EQ(Text(f, 236), u"1 second remaining");
    EXPECT_EQ(Text(f, 233), u"Normalize (press Esc to cancel)");
    EXPECT_EQ(Text(f, 218), u"25.0% done");
    EXPECT_EQ(f->m_wndStatusBar.GetPaneProgress(1), 25);
    // Within the second the text stays, however often the panes update.
    now += 400;
    // 900 ms at 0.1 would give 8 seconds, but the last text is only 400 ms old and is kept.
    g_fake.progress = 0.1;
    EXPECT_EQ(Text(f, 236), u"1 second remaining");
    // Now 1100 ms have passed since the last text. The elapsed 1600 ms at 0.1 leave 14400 ms,
    // hence 14 seconds.
    now += 700;
    g_fake.progress = 0.1;
    EXPECT_EQ(Text(f, 236), u"14 seconds remaining");
    // Progress past the end: the bar stays at 100.
    g_fake.progress = 1.2;
    EXPECT_EQ(Text(f, 218), u"120.0% done");
    EXPECT_EQ(f->m_wndStatusBar.GetPaneProgress(1), 100);

    f->ShowStandardPanes();
    // The layout follows the call alone: the fake still reports a task here, yet the wave panes
    // return and index 1 loses its progress bar.
    EXPECT_EQ(Panes(f), (std::vector<UINT>{149, 155, 349, 200}));
    EXPECT_FALSE(f->m_wndStatusBar.HasProgress(1));
    f->DestroyWindow();
}

TEST_F(ChildFrameTest, MinimumSizesAndTitles)
{
    struct Case {
        CChildPaneSource::Kind kind;
        LONG x, y;
    } cases[] = {{CChildPaneSource::kWave, 200, 150}, {CChildPaneSource::kWizard, 640, 460}};
    for (const Case& c : cases) {
        CChildFrame* f = Open(c.kind);
        // Zeroed first, so the minimum sizes read below come from handling the message.
        MINMAXINFO mmi{};
        f->SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
        EXPECT_EQ(mmi.ptMinTrackSize.x, c.x);
        EXPECT_EQ(mmi.ptMinTrackSize.y, c.y);
        f->DestroyWindow();
    }
    CChildFrame* wave = Open(CChildPaneSource::kWave);
    // A second window on a document would usually get ":2" in its title; the expected text shows
    // that this frame adds no number.
    wave->m_nWindow = 2;
    wave->OnUpdateFrameTitle(TRUE);
    EXPECT_EQ(Title(wave), u"Take 3.wav");
    wave->DestroyWindow();
    CChildFrame* spectrum = Open(CChildPaneSource::kAnalysis);
    spectrum->OnUpdateFrameTitle(TRUE);
    EXPECT_EQ(Title(spectrum), u"Take 3.wav (Spectrum)");
    spectrum->DestroyWindow();
}
