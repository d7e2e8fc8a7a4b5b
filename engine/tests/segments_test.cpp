/*
 * Exercises Content, an ordered list of segments that show ranges of sources or silence, together
 * with the markers laid over it. Edits are given in positions of the whole content, and the text
 * from Describe shows which source ranges result. DescribeMarkers does the same for markers, with
 * L for a label and R for a region as begin and length. The transaction tests open a change with
 * InitChange and close it with RollbackChange or CommitChange. The last test holds an array copy
 * of the list to the same pieces as the list itself.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "Fakes.h"

using namespace fakes;

namespace {

// X fills positions 0 to 100 and Y 100 to 150, so the seam lies at 100 and the length is 150. Z is
// created but not attached, ready to be inserted.
struct Fixture {
    SourceRef X = MakeSource("X"), Y = MakeSource("Y"), Z = MakeSource("Z");
    Content c;
    Fixture()
    {
        EXPECT_EQ(c.AppendSegment(X, 0, 100), S_OK);
        EXPECT_EQ(c.AppendSegment(Y, 0, 50), S_OK);
    }
};

} // namespace

TEST(Segments, InsertSegmentSplitsAtPosition)
{
    struct Case {
        std::int64_t pos;
        const char* want;
    };
    // Position 125 falls 25 into Y, so Y is cut at source offset 25. Positions on the seam, at 0
    // or at the end cut nothing, and 1000 lands at the end without a gap being filled in.
    const Case cases[] = {
        {100, "X[0,100) Z[10,20) Y[0,50)"},
        {30, "X[0,30) Z[10,20) X[30,100) Y[0,50)"},
        {1000, "X[0,100) Y[0,50) Z[10,20)"},
        {150, "X[0,100) Y[0,50) Z[10,20)"},
        {0, "Z[10,20) X[0,100) Y[0,50)"},
        {-5, "Z[10,20) X[0,100) Y[0,50)"}, // a negative position counts as 0
        {125, "X[0,100) Y[0,25) Z[10,20) Y[25,50)"},
    };
    for (const Case& k : cases) {
        Fixture f;
        ASSERT_EQ(f.c.InsertSegment(k.pos, f.Z, 10, 20), S_OK) << k.pos;
        EXPECT_EQ(Describe(f.c), k.want) << k.pos;
        EXPECT_EQ(f.c.GetLength(), 160);
    }
}

TEST(Segments, CopyDeleteAndInsertRelinkSegments)
{
    Fixture f;
    f.c.SetFormat(48000, 2, 24);
    Content dest;
    f.c.Copy(dest, 90, 120);
    EXPECT_EQ(Describe(dest), "X[90,100) Y[0,20)");
    EXPECT_EQ(dest.Rate(), 48000);
    EXPECT_EQ(dest.Bits(), 24);

    ASSERT_EQ(f.c.Delete(90, 120), S_OK);
    EXPECT_EQ(Describe(f.c), "X[0,90) Y[20,50)");
    EXPECT_EQ(f.c.GetLength(), 120);

    f.c.Insert(90, dest);
    EXPECT_EQ(Describe(f.c), "X[0,90) X[90,100) Y[0,20) Y[20,50)");

    // Silence survives copying; copying into itself keeps what it reads.
    Content s;
    ASSERT_EQ(s.AppendSegment(f.X, 0, 10), S_OK);
    ASSERT_EQ(s.AppendSegment(nullptr, 0, 20), S_OK);
    ASSERT_EQ(s.AppendSegment(f.Y, 0, 10), S_OK);
    // The content is 40 long, so 5 to 35 takes the last 5 of X, all 20 of silence and the first 5
    // of Y. Source and destination are the same object, so its segments must not be dropped before
    // they are read.
    s.Copy(s, 5, 35);
    EXPECT_EQ(Describe(s), "X[5,10) -[0,20) Y[0,5)");
    // This must add the content as it stood before the call, doubling it from 30 to 60, and not
    // walk into segments it has just added.
    s.Insert(0, s);
    EXPECT_EQ(Describe(s), "X[5,10) -[0,20) Y[0,5) X[5,10) -[0,20) Y[0,5)");
}

TEST(Segments, FormatIsAdoptedOnceFromTheFirstSource)
{
    Content c;
    EXPECT_EQ(c.Rate(), 1);
    EXPECT_EQ(c.Channels(), 0);
    ASSERT_EQ(c.AppendSegment(nullptr, 0, 10), S_OK); // silence carries no format
    EXPECT_EQ(c.Channels(), 0);
    auto mono = MakeSource("M", 1);
    mono->rate = 22050;
    // The first segment with a source sets the format, even though silence was there before it.
    // The stereo source appended later leaves the channel count at 1.
    ASSERT_EQ(c.InsertSegment(0, mono, 0, 5), S_OK);
    EXPECT_EQ(c.Rate(), 22050);
    EXPECT_EQ(c.Channels(), 1);
    EXPECT_EQ(c.Bits(), 16);
    ASSERT_EQ(c.AppendSegment(MakeSource("S", 2), 0, 5), S_OK);
    EXPECT_EQ(c.Channels(), 1);

    Content fresh, other;
    other.SetFormat(8000, 2, 24);
    ASSERT_EQ(other.AppendSegment(MakeSource("O"), 0, 4), S_OK);
    fresh.Insert(0, other);
    EXPECT_EQ(fresh.Rate(), 44100); // the source's own format
    EXPECT_EQ(fresh.Bits(), 24); // Insert also takes the word length
}

TEST(Segments, WalkEndsAtTheLastSegmentAndAfterClear)
{
    Fixture f;
    auto& list = f.c.Segments();
    ASSERT_NE(list.First(), nullptr);
    ASSERT_NE(list.Next(), nullptr);
    EXPECT_EQ(list.Next(), nullptr);
    EXPECT_EQ(list.Next(), nullptr);
    // First puts the walk on a segment that Clear then removes. Clear has to reset the walk as
    // well, or Next would follow a segment that no longer exists.
    list.First();
    f.c.Clear();
    EXPECT_EQ(list.Next(), nullptr);
    EXPECT_EQ(list.First(), nullptr);
}

TEST(Segments, LastSegmentReleasesItsSource)
{
    auto src = MakeSource("P");
    std::weak_ptr<Source> watch = src;
    {
        Content c;
        ASSERT_EQ(c.AppendSegment(src, 0, 100), S_OK);
        ASSERT_EQ(c.InsertSegment(50, nullptr, 0, 10), S_OK); // splits: two segments refer to src
        src.reset();
        EXPECT_EQ(watch.use_count(), 2);
        // Removes P[0,50) only; the silence and P[50,100) remain, so one owner is left until c
        // itself goes.
        ASSERT_EQ(c.Delete(0, 50), S_OK);
        EXPECT_EQ(watch.use_count(), 1);
    }
    EXPECT_TRUE(watch.expired());
}

TEST(Markers, InsertionMovesAndCutsRegions)
{
    struct Case {
        std::vector<AnchorRef> markers;
        std::int64_t pos, len;
        const char* want;
    };
    // Region(80, 40) covers 80 to 120, so inserting 10 at 100 leaves 20 before the point and moves
    // the other 20 to 110. A region that starts exactly at the point moves whole, as a label does.
    const Case cases[] = {
        {{Region(80, 40)}, 100, 10, "R80+20 R110+20"},
        {{Label(10), Label(20), Region(5, 30)}, 15, 10, "L10 L30 R5+10 R25+20"},
        {{Label(100)}, 100, 10, "L110"}, // a label exactly at the position moves
        {{Region(100, 10)}, 100, 10, "R110+10"},
        // Two regions spanning the point: the duplicate of the one nearer the end comes first.
        {{Region(90, 20), Region(95, 10)}, 100, 5, "R90+10 R95+5 R105+5 R105+10"},
    };
    for (const Case& k : cases) {
        Content c;
        ASSERT_EQ(c.AppendSegment(MakeSource("X"), 0, 200), S_OK);
        for (const auto& m : k.markers)
            c.Anchors().Add(m);
        ASSERT_EQ(c.InsertSegment(k.pos, MakeSource("Z"), 0, k.len), S_OK) << k.pos;
        EXPECT_EQ(DescribeMarkers(c), k.want);
    }
}

TEST(Markers, DeleteDropsMovesAndCutsMarkers)
{
    struct Case {
        std::vector<AnchorRef> markers;
        const char* want;
    };
    // Region(80, 50) covers 80 to 130: 80 to 90 stays, 90 to 120 goes with the audio, and 120 to
    // 130 moves back to 90 as a second region. Region(80, 40) ends where the deletion ends, so it
    // leaves no second part.
    const Case cases[] = {
        {{Region(80, 40)}, "R80+10"},
        {{Region(80, 50)}, "R80+10 R90+10"},
        {{Label(90), Label(120), Label(60)},
         "L60 L90"}, // at the begin: gone; at the end: moved to the begin; earlier ones first
        {{Label(200), Label(-1)}, ""}, // outside [0, length) after the copies
        {{Region(130, 0)}, ""}, // empty regions are not carried over
    };
    for (const Case& k : cases) {
        Fixture f;
        for (const auto& m : k.markers)
            f.c.Anchors().Add(m);
        ASSERT_EQ(f.c.Delete(90, 120), S_OK);
        EXPECT_EQ(DescribeMarkers(f.c), k.want);
    }
}

TEST(Markers, InsertOfContentMovesOwnAndCopiesTheirs)
{
    Content c, e;
    ASSERT_EQ(c.AppendSegment(MakeSource("X"), 0, 200), S_OK);
    c.Anchors().Add(Label(0));
    c.Anchors().Add(Label(120));
    ASSERT_EQ(e.AppendSegment(MakeSource("A"), 0, 10), S_OK);
    ASSERT_EQ(e.AppendSegment(MakeSource("B"), 0, 30), S_OK);
    e.Anchors().Add(Label(5));
    e.SetLoopInfo(64, 3);
    // e is 40 long, so the labels of c at 0 and 120 move to 40 and 160. The label of e lands at 0
    // + 5 but is listed after them, because the text follows list order, not position.
    c.Insert(0, e);
    EXPECT_EQ(DescribeMarkers(c), "L40 L160 L5");
    EXPECT_EQ(c.MidiNote(), 64u);
    EXPECT_EQ(c.MidiFine(), 3u);

    // An empty insert still splits, cuts a spanning region in two adjacent ones and moves nothing.
    Content d, empty;
    ASSERT_EQ(d.AppendSegment(MakeSource("X"), 0, 100), S_OK);
    d.Anchors().Add(Region(10, 50));
    d.Anchors().Add(Label(60));
    d.Insert(40, empty);
    EXPECT_EQ(Describe(d), "X[0,40) X[40,100)");
    EXPECT_EQ(DescribeMarkers(d), "R10+30 L60 R40+20");
}

TEST(Transactions, RollbackRestoresContentFormatMarkersAndLoopInfo)
{
    Fixture f;
    f.c.SetFormat(44100, 2, 24);
    f.c.SetLoopInfo(61, 9);
    f.c.Anchors().Add(Label(10));
    f.c.Anchors().Add(Region(80, 100)); // reaches past the end: cut back to [0, 150)
    f.c.Anchors().Add(Label(150)); // at the end: not restored
    int undo = 0, changed = 0;
    const std::u16string name = u"Cut";
    ASSERT_EQ(f.c.InitChange(true, &name, [&] { ++undo; }), S_OK);
    EXPECT_EQ(undo, 1);
    // Changes do not nest: a second InitChange is refused while one is open, its callback does not
    // run, and the first change can still be rolled back.
    EXPECT_EQ(f.c.InitChange(true, &name, [&] { ++undo; }), E_FAIL);
    EXPECT_EQ(undo, 1);
    ASSERT_EQ(f.c.Delete(0, 120), S_OK);
    f.c.SetFormat(8000, 1, 8);
    f.c.SetLoopInfo(1, 1);
    ASSERT_EQ(f.c.RollbackChange(), S_OK);
    EXPECT_EQ(Describe(f.c), "X[0,100) Y[0,50)");
    EXPECT_EQ(DescribeMarkers(f.c), "L10 R80+70");
    EXPECT_EQ(f.c.Rate(), 44100);
    EXPECT_EQ(f.c.Channels(), 2);
    EXPECT_EQ(f.c.Bits(), 24);
    EXPECT_EQ(f.c.MidiNote(), 61u);
    EXPECT_EQ(changed, 0);
    // The rollback closed the change, so another rollback, a commit and a refresh all fail, and
    // the last two must not run their callbacks.
    EXPECT_EQ(f.c.RollbackChange(), E_FAIL);
    EXPECT_EQ(f.c.CommitChange([&] { ++changed; }), E_FAIL);
    EXPECT_EQ(f.c.RefreshViews([&] { ++changed; }), E_FAIL);
    EXPECT_EQ(changed, 0);
}

TEST(Transactions, CommitFiresOnceAndKeepsTheName)
{
    Fixture f;
    int undo = 0, changed = 0;
    const std::u16string name = u"Paste";
    ASSERT_EQ(f.c.InitChange(false, &name, [&] { ++undo; }), S_OK);
    EXPECT_EQ(undo, 0); // no announcement, but still a snapshot and a name
    // RefreshViews runs its callback but leaves the change open, so the commit that follows still
    // succeeds. One call from each makes changed 2.
    EXPECT_EQ(f.c.RefreshViews([&] { ++changed; }), S_OK);
    EXPECT_EQ(f.c.CommitChange([&] { ++changed; }), S_OK);
    EXPECT_EQ(changed, 2);
    std::u16string last;
    EXPECT_TRUE(f.c.LastOperation(&last));
    EXPECT_EQ(last, u"Paste");
    EXPECT_FALSE(f.c.InTransaction());
}

// A negative position is 0 for the markers as it is for the audio; a reversed section is refused
// and changes nothing (it used to store a negative-length segment that cancelled audio elsewhere).
TEST(Segments, NegativePositionsAndReversedSections)
{
    struct Case {
        const char* what;
        std::function<HRESULT(Fixture&)> edit;
        HRESULT hr;
        const char* segments;
        const char* markers;
    };
    // Deleting -10 to 100 removes just 0 to 100: the label at 40 goes and the one at 140 moves to
    // 40. If the deleted length were taken as 110, it would end at 30.
    const Case cases[] = {
        {"delete from -10", [](Fixture& f) { return f.c.Delete(-10, 100); }, S_OK, "Y[0,50)", "L40"},
        {"delete reversed", [](Fixture& f) { return f.c.Delete(100, 10); }, E_INVALIDARG, "X[0,100) Y[0,50)",
         "L40 L140"},
        {"delete -20..-5", [](Fixture& f) { return f.c.Delete(-20, -5); }, S_OK, "X[0,100) Y[0,50)", "L40 L140"},
        {"insert at -5", [](Fixture& f) { return f.c.InsertSegment(-5, f.Z, 0, 10); }, S_OK, "Z[0,10) X[0,100) Y[0,50)",
         "L50 L150"},
        {"insert reversed", [](Fixture& f) { return f.c.InsertSegment(20, f.Z, 30, 10); }, E_INVALIDARG,
         "X[0,100) Y[0,50)", "L40 L140"},
        {"append reversed", [](Fixture& f) { return f.c.AppendSegment(f.Z, 30, 10); }, E_INVALIDARG, "X[0,100) Y[0,50)",
         "L40 L140"},
        {"content at -5",
         [](Fixture& f) {
             Content e;
             // ASSERT macros return without a value and cannot be used in a lambda that returns
             // HRESULT, so a failed setup is passed on and shows as a wrong result code.
             if (const HRESULT hr = e.AppendSegment(f.Z, 0, 10); FAILED(hr))
                 return hr;
             e.Anchors().Add(Label(2));
             f.c.Insert(-5, e);
             return S_OK;
         },
         S_OK, "Z[0,10) X[0,100) Y[0,50)", "L50 L150 L2"},
        {"copy from -10",
         [](Fixture& f) {
             Content part;
             f.c.Copy(part, -10, 60);
             // Clear must drop the markers with the segments; otherwise the old labels would turn
             // up at 100 and 200, moved on by the 60 inserted.
             f.c.Clear();
             f.c.Insert(0, part);
             return S_OK;
         },
         S_OK, "X[0,60)", "L40"},
    };
    for (const Case& k : cases) {
        Fixture f;
        f.c.Anchors().Add(Label(40));
        f.c.Anchors().Add(Label(140));
        EXPECT_EQ(k.edit(f), k.hr) << k.what;
        EXPECT_EQ(Describe(f.c), k.segments) << k.what;
        EXPECT_EQ(DescribeMarkers(f.c), k.markers) << k.what;
    }
}

// Readers walk an array copy of the list that finds its first segment by binary search: it
// gives the same pieces in the same order as the list, empty segments, ranges before, across and
// far past the content included.
TEST(Segments, ArrayCopyGivesTheListsPieces)
{
    Fixture f;
    // The empty segment sits at 150, where a search by position meets two segments with the same
    // start. The total is 150 + 0 + 10 + 25 = 185.
    ASSERT_EQ(f.c.AppendSegment(f.Z, 7, 7), S_OK); // empty
    ASSERT_EQ(f.c.AppendSegment(f.X, 30, 40), S_OK);
    ASSERT_EQ(f.c.AppendSegment(SourceRef(), 0, 25), S_OK); // silence
    const auto& list = f.c.Segments();
    const engine::TSegmentArray<SourceRef> array(list);
    EXPECT_EQ(array.GetLength(), list.GetLength());
    // From -far to far the difference of the bounds does not fit in 64 bits, so a walk must clip
    // the range before it computes lengths.
    const std::int64_t far = std::numeric_limits<std::int64_t>::max();
    for (const auto& [b, e] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 185},
                                                                                 {0, 1},
                                                                                 {99, 101},
                                                                                 {100, 150},
                                                                                 {150, 150},
                                                                                 {149, 161},
                                                                                 {-50, 20},
                                                                                 {170, 400},
                                                                                 {185, 300},
                                                                                 {-far, far},
                                                                                 {far - 1, far},
                                                                                 {120, 110}}) {
        SCOPED_TRACE(std::to_string(b) + ".." + std::to_string(e));
        // Comparing whole vectors checks the number and order of the pieces as well as their
        // bounds.
        std::vector<std::tuple<SourceRef, std::int64_t, std::int64_t>> fromList, fromArray;
        list.ForEachPiece(b, e, [&](const auto& p) { fromList.emplace_back(*p.source, p.begin, p.end); });
        array.ForEachPiece(b, e, [&](const auto& p) { fromArray.emplace_back(*p.source, p.begin, p.end); });
        EXPECT_EQ(fromArray, fromList);
    }
}
