// Timelines and tracks: clip order and handles, track and bus lists, copies and transactions,
// notifications and drag checks.
#include "timelinetest/Helpers.h"
#include "QuillonModule.h"
#include "timelinetest/Sources.h"
#include "TimelineBlocks.h"

using namespace engine;
using namespace testing_timeline;

namespace {

// Drives timelines and tracks through their COM interfaces and checks the results by reading the
// state back. Clips walks a track's handles to list its bounds in order, and the sink records
// notification ids for the transaction test. Tests that add tracks to a timeline end with Clear,
// because track and timeline refer to each other and would otherwise keep each other alive.
CComPtr<ITimelineTrack> NewTrack() { return Make<ITimelineTrack>(CLSID_CTimelineTrack); }
CComPtr<ITimeline> NewTimeline() { return Make<ITimeline>(CLSID_CTimeline); }

// GetNextHandle replaces the handle in place and gives 0 after the last clip, which ends the walk.
// An empty track leaves the first handle at 0 and yields an empty list.
std::vector<std::pair<LONGLONG, LONGLONG>> Clips(ITimelineTrack* t)
{
    std::vector<std::pair<LONGLONG, LONGLONG>> out;
    ULONGLONG h = 0;
    t->GetFirstHandle(&h);
    while (h) {
        LONGLONG b = 0, e = 0;
        t->GetClipBounds(h, &b, &e);
        out.emplace_back(b, e);
        t->GetNextHandle(&h);
    }
    return out;
}

// Made on the stack through CComObjectStackEx, so releasing a reference does not delete it. It
// must be removed from the timeline before its scope ends.
class SinkImpl : public CComObjectRootEx<CComMultiThreadModelNoCS>, public ICoreNotifySink {
public:
    // ICoreNotifySink derives from IDispatch, so a query for IDispatch is answered with the same
    // interface pointer.
    BEGIN_COM_MAP(SinkImpl)
    COM_INTERFACE_ENTRY(ICoreNotifySink)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, ICoreNotifySink)
    END_COM_MAP()
    std::vector<LONG> ids;
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP FireCoreNotification(LONG id, IUnknown*) override
    {
        ids.push_back(id);
        return S_OK;
    }
};
using Sink = CComObjectStackEx<SinkImpl>;

} // namespace

TEST(Track, ClipsKeepBeginOrderAndHandles)
{
    auto t = NewTrack();
    auto a = ClipSource::Make(Constant(100, 1, 1), 1);
    ULONGLONG h1 = 0, h2 = 0, h3 = 0;
    ASSERT_EQ(t->AddClip(500, ClipSource::Make(Constant(100, 1, 1), 1).p, &h1), S_OK);
    t->AddClip(0, ClipSource::Make({}, 1, 0).p, &h2); // no duration: 50,000,000 frames
    // It shares its begin with h1 and was added later, yet the list below shows it ahead of h1.
    t->AddClip(500, ClipSource::Make(Constant(30, 1, 1), 1).p, &h3);
    EXPECT_GT(h2, h1);
    EXPECT_EQ(Clips(t.p), (std::vector<std::pair<LONGLONG, LONGLONG>>{{0, 50'000'000}, {500, 530}, {500, 600}}));
    LONGLONG d = 0;
    t->GetTotalDuration(&d);
    EXPECT_EQ(d, 50'000'000); // the largest end, not the end of the last clip

    ULONGLONG h = h1; // the last one in begin order
    EXPECT_EQ(t->GetNextHandle(&h), S_OK);
    EXPECT_EQ(h, 0u);
    // An unknown handle fails and is also set to 0, so a loop that tests just the handle still
    // ends.
    h = 9999999;
    EXPECT_EQ(t->GetNextHandle(&h), E_FAIL);
    EXPECT_EQ(h, 0u);
    LONGLONG b, e;
    EXPECT_EQ(t->RemoveClip(9999999), E_FAIL);
    EXPECT_EQ(t->GetClipBounds(9999999, &b, &e), E_INVALIDARG);
    // New bounds also move the clip in the order: h2 was first at 0 and becomes last at 700,
    // behind the two clips at 500.
    EXPECT_EQ(t->SetClipBounds(h2, 700, 800), S_OK);
    EXPECT_EQ(Clips(t.p).back(), std::make_pair(LONGLONG{700}, LONGLONG{800}));
    ASSERT_EQ(t->RemoveClip(h3), S_OK);
    LONG n = 0;
    t->GetClipCount(&n);
    EXPECT_EQ(n, 2);

    // Moving a clip to another track keeps its handle and shifts it.
    auto other = NewTrack();
    // The destination makes the call and names the source track. The shift of -100 turns [500,
    // 600] into [400, 500].
    ASSERT_EQ(other->MoveClip(t.p, -100, h1), S_OK);
    VARIANT_BOOL in = 0;
    other->IsClipInTrack(h1, &in);
    EXPECT_EQ(in, VARIANT_TRUE);
    t->IsClipInTrack(h1, &in);
    EXPECT_EQ(in, VARIANT_FALSE);
    EXPECT_EQ(Clips(other.p), (std::vector<std::pair<LONGLONG, LONGLONG>>{{400, 500}}));
    // The handle has left t, so the same move cannot be repeated.
    EXPECT_EQ(other->MoveClip(t.p, 0, h1), E_FAIL);
}

TEST(Timeline, TracksBusesAndClipSearch)
{
    auto tl = NewTimeline();
    auto t0 = NewTrack(), t1 = NewTrack(), t2 = NewTrack();
    tl->AddTrack(-1, t0.p); // negative and too large indexes append
    tl->AddTrack(7, t2.p);
    // The list is t0, t2 at this point, and inserting at 1 gives t0, t1, t2.
    tl->AddTrack(1, t1.p);
    LONG n = 0;
    tl->GetTrackCount(&n);
    ASSERT_EQ(n, 3);
    CComPtr<ITimelineTrack> got;
    tl->GetTrack(1, &got);
    EXPECT_EQ(got.p, t1.p);
    got.Release(); // the call clears its out parameter first, so a held track would be lost
    EXPECT_EQ(tl->GetTrack(3, &got), E_INVALIDARG);
    CComPtr<IUnknown> parent;
    t1->GetParent(&parent);
    // COM promises one fixed pointer per object for IID_IUnknown alone, so identity is compared
    // through that interface and not through the ITimeline pointer.
    CComPtr<IUnknown> identity;
    ASSERT_EQ(tl->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(parent.p, identity.p);

    ULONGLONG h = 0;
    t2->AddClip(10, ClipSource::Make(Constant(5, 1, 1), 1).p, &h);
    LONG which = -1;
    EXPECT_EQ(tl->FindClip(h, &which), S_OK);
    EXPECT_EQ(which, 2);
    EXPECT_EQ(tl->FindClip(h + 1000, &which), E_FAIL);
    LONGLONG d = 0;
    tl->GetTotalDuration(&d);
    // The one clip begins at 10 and lasts 5 frames, so the timeline ends at 15.
    EXPECT_EQ(d, 15);
    // With three tracks the valid indexes are 0 to 2. Removing refuses an index past the end,
    // where AddTrack appends.
    EXPECT_EQ(tl->RemoveTrack(3), E_INVALIDARG);
    EXPECT_EQ(tl->RemoveTrack(0), S_OK);

    auto bus = Make<ITimelineBus>(CLSID_CAudioBus);
    tl->AddBus(bus.p);
    SHORT buses = 0;
    tl->GetBusCount(&buses);
    EXPECT_EQ(buses, 1);
    EXPECT_EQ(tl->RemoveBus(1), E_INVALIDARG);
    EXPECT_EQ(tl->RemoveBus(-1), E_INVALIDARG);
    EXPECT_EQ(tl->RemoveBus(0), S_OK);
    tl->GetBusCount(&buses);
    EXPECT_EQ(buses, 0);
    EXPECT_EQ(tl->Play(0, 10, VARIANT_FALSE), E_FAIL); // no renderer
    tl->Clear(); // breaks the track-timeline references
}

TEST(Timeline, CopiesAndTransactions)
{
    // The inner scope releases every pointer before the lock count is read again, so an object
    // still held shows up as a higher count.
    const long liveBefore = CQuillonModule::Instance().GetLockCount();
    {
        auto tl = NewTimeline();
        Sink sink;
        tl->AddNotifySink(&sink);
        // The second registration of the same sink adds nothing: each event is recorded once
        // below, and one removal is enough.
        tl->AddNotifySink(&sink);
        // The different clip positions, 0 and 100, tell the two tracks apart after the rollback.
        for (LONGLONG at : {0, 100}) {
            auto t = NewTrack();
            t->AddClip(at, ClipSource::Make(Constant(10, 1, 1), 1).p, nullptr);
            tl->AddTrack(99, t.p);
        }
        // These bytes are the float 0.5, 0x3F000000, stored lowest byte first.
        BYTE gain[4] = {0, 0, 0, 0x3F};
        CComQIPtr<IAbstractData>(tl)->SetData(GUID_TrackVolume, gain, 4);

        ASSERT_EQ(tl->CopyTo(tl.p), S_OK); // a copy onto itself keeps everything
        LONG kept = 0;
        tl->GetTrackCount(&kept);
        EXPECT_EQ(kept, 2);

        CComBSTR name = Bstr("Move clips");
        ASSERT_EQ(tl->InitChange(VARIANT_TRUE, name), S_OK);
        // A change is already open, and a second one cannot be started inside it.
        EXPECT_EQ(tl->InitChange(VARIANT_TRUE, name), E_FAIL);
        CComPtr<ITimelineTrack> first;
        tl->GetTrack(0, &first);
        ULONGLONG h = 0;
        first->GetFirstHandle(&h);
        // Two kinds of edit are made within the change, a moved clip and a removed track, so that
        // the rollback has to undo both.
        first->SetClipBounds(h, 500, 510);
        tl->RemoveTrack(1);
        EXPECT_EQ(tl->RefreshViews(), S_OK);
        ASSERT_EQ(tl->RollbackChange(), S_OK);
        // The rollback has closed the change, which leaves nothing to commit.
        EXPECT_EQ(tl->CommitChange(), E_FAIL);

        LONG n = 0;
        tl->GetTrackCount(&n);
        ASSERT_EQ(n, 2);
        // The tracks are fetched again because the rollback puts copies in place; first still
        // points to the track from before it.
        CComPtr<ITimelineTrack> t0, t1;
        tl->GetTrack(0, &t0);
        tl->GetTrack(1, &t1);
        EXPECT_EQ(Clips(t0.p).front().first, 0); // order kept, the edit undone
        EXPECT_EQ(Clips(t1.p).front().first, 100);
        ULONGLONG restored = 0;
        t0->GetFirstHandle(&restored);
        EXPECT_NE(restored, h); // copies get new handles
        LONG size = 0;
        CComQIPtr<IAbstractData>(tl)->GetDataSize(GUID_TrackVolume, &size);
        EXPECT_EQ(size, 4);
        // The operation name given to InitChange can still be read after the rollback.
        CComBSTR op;
        tl->GetLastOperationName(&op);
        EXPECT_EQ(std::u16string(op), u"Move clips");

        ASSERT_EQ(tl->InitChange(VARIANT_FALSE, name), S_OK);
        EXPECT_EQ(tl->CommitChange(), S_OK);
        EXPECT_EQ(sink.ids, (std::vector<LONG>{2, 1, 1}));
        EXPECT_EQ(tl->RemoveNotifySink(&sink), S_OK);
        EXPECT_EQ(tl->RemoveNotifySink(&sink), E_INVALIDARG);
        tl->Clear();
    }
    EXPECT_EQ(CQuillonModule::Instance().GetLockCount(), liveBefore); // no snapshot, track or clip source left behind
}

TEST(Timeline, CheckMoveShrinksTheDragToFreeSpace)
{
    auto tl = NewTimeline();
    auto a = NewTrack(), b = NewTrack(), c = NewTrack();
    const GUID midi = {0x1234, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    // A type of its own makes this track an unsuitable target for clips dragged from a.
    c->SetTrackType(midi);
    for (auto* t : {a.p, b.p, c.p})
        tl->AddTrack(99, t);
    a->AddClip(100, ClipSource::Make(Constant(100, 1, 1), 1).p, nullptr); // the selection [100, 200]
    a->AddClip(300, ClipSource::Make(Constant(50, 1, 1), 1).p, nullptr); // [300, 350]
    b->AddClip(400, ClipSource::Make(Constant(100, 1, 1), 1).p, nullptr); // [400, 500]

    // The times are offsets and the tracks are index differences, both relative to the selection.
    // An offset of 50 means [150, 250].
    struct Case {
        const char* what;
        LONGLONG time;
        LONG track;
        LONGLONG expectTime;
        LONG expectTrack;
    } cases[] = {
        {"before the start clamps to 0", -500, 0, -100, 0},
        {"free space on the same track", 50, 0, 50, 0},
        {"onto the next track, clear of its clip", 0, 1, 0, 1},
        {"a touch on the target track falls back to the own track", 200, 1, 200, 0},
        {"into a clip from the left ends where it begins", 150, 0, 100, 0},
        {"into a clip from the right begins where it ends", 200, 0, 250, 0},
        {"another track type", 0, 2, 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        LONGLONG time = k.time;
        LONG track = k.track;
        // Time and track go in as the wish and come out as what is possible. A wish of 150 would
        // give [250, 350], which runs into the clip at 300, so it shrinks to 100 and the selection
        // ends at 300.
        ASSERT_EQ(tl->CheckMove(100, 0, 200, 0, &time, &track), S_OK);
        EXPECT_EQ(track, k.expectTrack);
        EXPECT_EQ(time, k.expectTime);
    }
    // The track's own check reports a touch as not OK.
    LONGLONG time = 200;
    LONG track = 1;
    // Starts as true, so the false below has to come from the call.
    VARIANT_BOOL ok = VARIANT_TRUE;
    // The selection would become [300, 400] and the clip on b begins at 400. Ending there needs
    // 400 - 200 = 200, so the offset is returned unchanged.
    b->CheckMove(a.p, 100, 200, &time, &track, &ok);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(time, 200); // placed to end where the clip begins
    tl->Clear();
}

TEST(Timeline, AnchorsAreKeptByHandle)
{
    auto tl = NewTimeline();
    auto anchors = CComQIPtr<IAnchorSupport>(tl);
    for (int i = 0; i < 3; ++i)
        anchors->AddAnchor(Make<IBaseAnchor>(CLSID_CLabelAnchor).p, nullptr);
    LONG n = 0;
    anchors->GetAnchorCount(GUID{}, &n);
    EXPECT_EQ(n, 3);
    // 0 is not the handle of an anchor, so the call fails and the anchors stay.
    EXPECT_EQ(anchors->RemoveAnchor(0), E_FAIL);
    EXPECT_EQ(anchors->RemoveAllAnchors(), S_OK);
    anchors->GetAnchorCount(GUID{}, &n);
    EXPECT_EQ(n, 0);
    // Clearing an empty list succeeds too.
    EXPECT_EQ(anchors->RemoveAllAnchors(), S_OK);
}
