// The engine's classes driven through their interfaces: pooled audio wrapped as edited audio,
// edited in transactions and read back, events to sinks, markers, and bad input.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Anchors.h"
#include "AudioPool.h"
#include "ComSupport.h"
#include "EditedAudio.h"
#include "QuillonModule.h"
#include "Zezevezovi5.h"
#include "testsupport/BlindOuter.h"
#include "com/connpt.h"
#include "com/errorinfo.h"
#include "registry/registry.h"
#include "win/strings.h"

using engine::CreateEngineObject;

namespace {

// Owns a one-dimensional SAFEARRAY with lower bound 0 for as long as the calls that borrow psa
// need it. The element type is float unless a test asks for another, as the tests for wrong types
// do.
struct Array {
    SAFEARRAY* psa;
    explicit Array(std::size_t n, VARTYPE vt = VT_R4) : psa(SafeArrayCreateVector(vt, 0, static_cast<ULONG>(n))) {}
    Array(const std::vector<float>& v) : Array(v.size())
    {
        void* d;
        SafeArrayAccessData(psa, &d);
        std::memcpy(d, v.data(), v.size() * 4);
        SafeArrayUnaccessData(psa);
    }
    ~Array() { SafeArrayDestroy(psa); }
    std::vector<float> Values() const
    {
        // The upper bound is inclusive, so the count is hi + 1. Starting from -1 gives an empty
        // vector when the bound cannot be read.
        LONG hi = -1;
        SafeArrayGetUBound(psa, 1, &hi);
        std::vector<float> v(static_cast<std::size_t>(hi + 1));
        void* d;
        SafeArrayAccessData(psa, &d);
        std::memcpy(d == nullptr ? v.data() : v.data(), d, v.size() * 4);
        SafeArrayUnaccessData(psa);
        return v;
    }
};

// Interleaved stereo: frame f has its left sample at 2f and its right at 2f + 1. The values rise
// steadily, so a frame read from the wrong place compares unequal, and the lowest sample of a
// stretch of frames is its first. Ramp(1000, 0.1f) runs from 0.1 to about 0.12.
std::vector<float> Ramp(std::size_t frames, float base)
{
    std::vector<float> v(frames * 2);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = base + static_cast<float>(i) * 1e-5f;
    return v;
}

// Pools one stereo stretch and returns a reader over it.
CComPtr<IAudioReader> PoolStretch(const CComPtr<IAudioWriter>& writer, const std::vector<float>& samples)
{
    // The stretch is what is written between OpenDevice and CloseDevice, and the reader is asked
    // for after the close. The checks are EXPECT because ASSERT cannot leave a function that
    // returns a value; callers therefore test the returned reader themselves.
    EXPECT_EQ(writer->SetFormat(44100, 2), S_OK);
    EXPECT_EQ(writer->OpenDevice(), S_OK);
    Array block(samples);
    EXPECT_EQ(writer->WriteAudio(block.psa), S_OK);
    EXPECT_EQ(writer->CloseDevice(), S_OK);
    CComPtr<IAudioReader> reader;
    EXPECT_EQ(CComQIPtr<IAudioPool>(writer)->CreateLastReader(&reader), S_OK);
    return reader;
}

std::vector<float> ReadAll(const CComPtr<IAudioReader>& r, std::int64_t from, std::size_t frames)
{
    // Opens a handle of its own for each call, so neither an earlier read nor another thread's
    // handle affects where this one starts. Positions and lengths are in frames, and the block
    // holds two samples per frame, so the reader must be stereo.
    ULONGLONG h = 0;
    EXPECT_EQ(r->OpenDevice(&h), S_OK);
    EXPECT_EQ(r->Seek(h, from), S_OK);
    Array block(frames * 2);
    EXPECT_EQ(r->ReadAudio(h, block.psa), S_OK);
    EXPECT_EQ(r->CloseDevice(h), S_OK);
    return block.Values();
}

// An event sink that records each Invoke.
class SinkImpl : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IDispatch {
public:
    // The second entry also answers the event interface id given to the constructor. That is how
    // one class can serve as a sink for undo events or for update events, and be refused by a
    // connection point of the other kind.
    BEGIN_COM_MAP(SinkImpl)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_DYNAMIC_IID(Events, IDispatch)
    END_COM_MAP()

    explicit SinkImpl(const IID& events) : m_events(events) {}
    const IID& Events() const { return m_events; }
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* p, VARIANT*, EXCEPINFO* excep,
                        UINT*) override
    {
        // A sink that reports DISP_E_EXCEPTION describes the failure in the EXCEPINFO, and the
        // string then belongs to the caller. The call is still recorded below, so a test can see
        // that a failing sink was reached.
        if (fail == DISP_E_EXCEPTION && excep)
            excep->bstrDescription = SysAllocString(u"sink refused");
        calls.push_back(id);
        EXPECT_EQ(lcid, 0x0400u);
        EXPECT_EQ(flags, DISPATCH_METHOD);
        // Automation passes arguments last first: rgvarg[1] is the first declared argument, the
        // name of the change, and rgvarg[0] is the second, an object.
        if (id == 1 && m_events == DIID__IEAUndoEvents) {
            EXPECT_EQ(p->cArgs, 2u);
            EXPECT_EQ(p->rgvarg[0].vt, VT_UNKNOWN);
            EXPECT_EQ(p->rgvarg[1].vt, VT_BSTR);
            names.emplace_back(p->rgvarg[1].bstrVal);
        }
        return fail;
    }
    std::vector<DISPID> calls;
    std::vector<std::u16string> names;
    // What Invoke returns; a test sets it to make the sink fail.
    HRESULT fail = S_OK;

private:
    IID m_events;
};
using Sink = CComObjectStackEx<SinkImpl>;

CComBSTR Bstr(const char16_t* s) { return CComBSTR(s); }

} // namespace

TEST(Objects, PooledAudioIsEditedInTransactionsAndReadBack)
{
    CComPtr<IAudioWriter> pool;
    ASSERT_EQ(CreateEngineObject(CLSID_CAudioPool, &pool), S_OK);
    // The two ramps do not overlap: a is positive throughout and b negative, so a sample read back
    // shows which one it came from.
    const auto a = Ramp(1000, 0.1f), b = Ramp(500, -0.3f);
    auto ra = PoolStretch(pool, a), rb = PoolStretch(pool, b);
    ASSERT_TRUE(ra && rb);
    LONGLONG n = 0;
    ASSERT_EQ(ra->GetSampleCount(&n), S_OK);
    EXPECT_EQ(n, 1000);

    CComPtr<IEditedAudio> ea;
    ASSERT_EQ(CreateEngineObject(CLSID_CEditedAudio, &ea), S_OK);
    EXPECT_EQ(ea->AppendSegment(ra.p, 0, 1000), S_OK);
    LONG rate = 0;
    SHORT ch = 0;
    auto reader = CComQIPtr<IAudioReader>(ea);
    ASSERT_EQ(reader->GetFormat(&rate, &ch), S_OK);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(ch, 2);

    Sink undo(DIID__IEAUndoEvents), update(DIID__IEAUpdateEvents);
    // Advise and Unadvise with an interface id are called on the engine's class itself, which the
    // cast reaches. This holds because CreateEngineObject made the object in this process.
    auto* impl = static_cast<engine::CEditedAudio*>(ea.p);
    DWORD c1 = 0, c2 = 0;
    ASSERT_EQ(impl->Advise(DIID__IEAUndoEvents, &undo, &c1), S_OK);
    ASSERT_EQ(impl->Advise(DIID__IEAUpdateEvents, &update, &c2), S_OK);
    EXPECT_EQ(c1, 1u);

    // Paste b into the middle, then cut frames 100..300.
    CComBSTR name = Bstr(u"Paste");
    // VARIANT_TRUE asks for the change to be announced to the undo sinks. Just one change can be
    // open at a time, so the second InitChange fails, and it leaves no second name in the sink.
    ASSERT_EQ(ea->InitChange(VARIANT_TRUE, name), S_OK);
    EXPECT_EQ(ea->InitChange(VARIANT_TRUE, name), E_FAIL);
    // Ends are exclusive. The paste takes the length from 1000 to 1500 frames, and the cut of
    // [100, 300) brings it to 1300.
    ASSERT_EQ(ea->InsertSegment(500, rb.p, 0, 500), S_OK);
    ASSERT_EQ(ea->Delete(100, 300), S_OK);
    ASSERT_EQ(ea->CommitChange(), S_OK);
    EXPECT_EQ(undo.names, std::vector<std::u16string>{u"Paste"});
    // The paste and the cut together give a single update event, not one per edit.
    EXPECT_EQ(update.calls, std::vector<DISPID>{3});

    ASSERT_EQ(reader->GetSampleCount(&n), S_OK);
    EXPECT_EQ(n, 1300);
    const auto got = ReadAll(reader, 0, 1300);
    for (std::size_t f = 0; f < 1300; ++f) {
        // Expected order after the edits: a[0, 100), a[300, 500), all of b, a[500, 1000). Output
        // frame 100 is a's frame 300, frame 300 is b's frame 0, and frame 800 is a's frame 500.
        // From frame 300 on, src is not used. The left channel alone is compared.
        const std::size_t src = f < 100 ? f : (f < 300 ? f + 200 : 0);
        const float want = f < 300 ? a[2 * src] : (f < 800 ? b[2 * (f - 300)] : a[2 * (f - 300)]);
        ASSERT_EQ(got[2 * f], want) << f;
    }

    // Undo through a rollback of a second transaction.
    CComBSTR del = Bstr(u"Delete");
    ASSERT_EQ(ea->InitChange(0, del), S_OK);
    // Deletes everything, so the equality after the rollback can hold only if the whole earlier
    // segment list comes back.
    ASSERT_EQ(ea->Delete(0, 1300), S_OK);
    ASSERT_EQ(ea->RollbackChange(), S_OK);
    EXPECT_EQ(ReadAll(reader, 0, 1300), got);
    EXPECT_EQ(undo.names.size(), 1u); // vbStoreUndo false: not announced
    // The name of the last operation is kept even though the change was neither announced nor
    // committed.
    CComBSTR last;
    ASSERT_EQ(ea->GetLastOperationName(&last), S_OK);
    EXPECT_EQ(std::u16string(last), u"Delete");

    // Peaks come from the pool's own: output peak 0 is taken from the piece that completes it,
    // a[300, 500), which starts inside a's peak 1 (frames 256..511).
    Array peaks(4);
    ASSERT_EQ(CComQIPtr<IPeakReader>(ea)->ReadPeaks(0, peaks.psa), S_OK);
    float lo = 1e30f;
    // The ramp rises, so the minimum is the left sample of frame 256. A peak computed afresh from
    // output frames 0 to 255 would start with a's frame 0 and give a lower value, which is how the
    // two ways are told apart.
    for (std::size_t f = 256; f < 512; ++f)
        lo = std::min(lo, a[2 * f]);
    EXPECT_EQ(peaks.Values()[0], lo);

    // The sinks are stack objects declared after ea and so are destroyed before it. They must be
    // disconnected here, or the edited audio would be left holding pointers to them. The repeated
    // Unadvise shows that a cookie is spent once used.
    EXPECT_EQ(impl->Unadvise(DIID__IEAUndoEvents, c1), S_OK);
    EXPECT_EQ(impl->Unadvise(DIID__IEAUndoEvents, c1), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(impl->Unadvise(DIID__IEAUpdateEvents, c2), S_OK);
}

TEST(Objects, SilenceFromTheNullReader)
{
    CComPtr<INullReader> silence;
    ASSERT_EQ(CreateEngineObject(CLSID_CNullReader, &silence), S_OK);
    ASSERT_EQ(silence->Create(44100, 44100, 2), S_OK);
    CComPtr<IEditedAudio> ea;
    ASSERT_EQ(CreateEngineObject(CLSID_CEditedAudio, &ea), S_OK);
    ASSERT_EQ(ea->AppendSegment(CComQIPtr<IAudioReader>(silence).p, 0, 44100), S_OK);
    const auto got = ReadAll(CComQIPtr<IAudioReader>(ea), 0, 44100);
    // 44100 stereo frames make 88200 samples.
    EXPECT_EQ(got, std::vector<float>(88200, 0.0f));
    Array wave(10 * 2 * 2);
    ASSERT_EQ(ea->ReadWaveplot(0, 44100, wave.psa), S_OK);
    EXPECT_EQ(wave.Values(), std::vector<float>(40, 0.0f));
    // Any handle, even one never opened, reads zeros.
    Array block(6);
    EXPECT_EQ(CComQIPtr<IAudioReader>(silence)->ReadAudio(777, block.psa), S_OK);
}

TEST(Objects, BadArraysHandlesAndPointers)
{
    CComPtr<IEditedAudio> ea;
    ASSERT_EQ(CreateEngineObject(CLSID_CEditedAudio, &ea), S_OK);
    CComPtr<INullReader> silence;
    ASSERT_EQ(CreateEngineObject(CLSID_CNullReader, &silence), S_OK);
    silence->Create(1000, 8000, 1);
    ea->AppendSegment(CComQIPtr<IAudioReader>(silence).p, 0, 1000);
    auto reader = CComQIPtr<IAudioReader>(ea);

    // Sixteen 16-bit elements where floats are expected: the element type alone must cause the
    // refusal, before any sample is written.
    Array shorts(16, VT_I2);
    EXPECT_EQ(ea->ReadWaveplot(0, 1000, shorts.psa), E_INVALIDARG);
    EXPECT_EQ(CComQIPtr<IPeakReader>(ea)->ReadPeaks(0, shorts.psa), E_INVALIDARG);
    ULONGLONG h = 0;
    ASSERT_EQ(reader->OpenDevice(&h), S_OK);
    EXPECT_EQ(reader->ReadAudio(h, shorts.psa), E_INVALIDARG);
    // A missing array and an array of the wrong type are told apart by their error codes.
    EXPECT_EQ(reader->ReadAudio(h, nullptr), E_POINTER);
    Array floats(16);
    // h is the one handle open on this reader, so h + 1000 is a number it never gave out.
    EXPECT_EQ(reader->ReadAudio(h + 1000, floats.psa), E_INVALIDARG);
    EXPECT_EQ(reader->Seek(h + 1000, 0), E_INVALIDARG);
    // Closing ends the handle for good: a second close and a later read are refused like an
    // unknown handle, even with a valid array.
    EXPECT_EQ(reader->CloseDevice(h), S_OK);
    EXPECT_EQ(reader->CloseDevice(h), E_INVALIDARG);
    EXPECT_EQ(reader->ReadAudio(h, floats.psa), E_INVALIDARG);

    CComPtr<IAudioPool> pool;
    ASSERT_EQ(CreateEngineObject(CLSID_CAudioPool, &pool), S_OK);
    // With no finished stretch the pool answers S_FALSE, which SUCCEEDED accepts. Callers must
    // therefore look at the pointer and not just at success.
    CComPtr<IAudioReader> none;
    EXPECT_EQ(pool->CreateLastReader(&none), S_FALSE);
    EXPECT_FALSE(none);
    // No format was set and no device opened here, yet the answer is about the array's type.
    EXPECT_EQ(CComQIPtr<IAudioWriter>(pool)->WriteAudio(shorts.psa), E_INVALIDARG);
    // An empty pool has no data to open a raw handle on, and a handle number it never gave out is
    // refused as a bad argument.
    ULONGLONG raw = 0;
    EXPECT_EQ(CComQIPtr<IRawDataReader>(pool)->CreateHandle(&raw), E_FAIL);
    BYTE byte;
    EXPECT_EQ(CComQIPtr<IRawDataReader>(pool)->ReadData(12345, 0, &byte, 1), E_INVALIDARG);
}

// The settings object has no methods of its own: it is made, answers its interface and
// its class, and nothing else.
TEST(Objects, CoreSettingsMgrIsCreated)
{
    CComPtr<ICoreSettingsMgr> settings;
    ASSERT_EQ(CreateEngineObject(CLSID_CCoreSettingsMgr, &settings), S_OK);
    ASSERT_TRUE(settings);
    UINT count = 0;
    // A count of 1 says that the object offers type information.
    EXPECT_EQ(settings->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    CComQIPtr<IProvideClassInfo> info(settings);
    ASSERT_TRUE(info);
    CComPtr<ITypeInfo> type;
    // The class information describes the object's class and not one of its interfaces, so its
    // GUID is the CLSID the object was created with.
    ASSERT_EQ(info->GetClassInfo(&type), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(type->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(attr->guid == CLSID_CCoreSettingsMgr);
    // The TYPEATTR belongs to the type information and has to go back through the same object.
    type->ReleaseTypeAttr(attr);
    CComQIPtr<IAudioReader> none(settings);
    EXPECT_FALSE(none);
}

TEST(Objects, ReadersReadWhileAWriterAppends)
{
    // A recording appends to the pool while playback and the overview read an earlier stretch:
    // neither side may move the other's file position or see the other's bytes.
    CComPtr<IAudioWriter> writer;
    ASSERT_EQ(CreateEngineObject(CLSID_CAudioPool, &writer), S_OK);
    const auto first = Ramp(3000, 0.2f);
    const auto reader = PoolStretch(writer, first);
    ASSERT_TRUE(reader);
    ASSERT_EQ(writer->OpenDevice(), S_OK);
    std::atomic<bool> writing{true};
    std::thread recording([&] {
        // Each block gets its own base, from -0.4 in steps of 0.001, so the last block can be
        // recognised in the finished stretch.
        for (int k = 0; k < 200; ++k) {
            Array block(Ramp(256, -0.4f + 0.001f * static_cast<float>(k)));
            EXPECT_EQ(writer->WriteAudio(block.psa), S_OK);
        }
        // Set after the last write, so the reading loop keeps going for as long as blocks are
        // being added.
        writing = false;
    });
    auto peaks = CComQIPtr<IPeakReader>(reader);
    int rounds = 0;
    // Makes at least three rounds, even when the recording finishes before the first one starts.
    while (writing || rounds < 3) {
        ++rounds;
        // The start, an inner position and the very end: 2744 + 256 = 3000 frames.
        for (std::int64_t from : {0, 1000, 2744}) {
            const auto got = ReadAll(reader, from, 256);
            ASSERT_EQ(got, std::vector<float>(first.begin() + from * 2, first.begin() + (from + 256) * 2)) << from;
        }
        Array pair(4);
        ASSERT_EQ(peaks->ReadPeaks(5, pair.psa), S_OK);
        // A peak covers 256 frames, so peak 5 spans frames 1280 to 1535. On a rising ramp its left
        // minimum is the first frame's left sample, at index 2560.
        EXPECT_EQ(pair.Values()[0], first[2 * 5 * 256]);
    }
    // The writer thread must be done before the device is closed, since CloseDevice ends the
    // stretch it is adding to.
    recording.join();
    ASSERT_EQ(writer->CloseDevice(), S_OK);
    CComPtr<IAudioReader> second;
    ASSERT_EQ(CComQIPtr<IAudioPool>(writer)->CreateLastReader(&second), S_OK);
    // 200 blocks of 256 frames make 51200 frames, and the last block starts at 50944. Its base is
    // computed with the same float expression as in the thread, so exact equality is right.
    const auto tail = ReadAll(second, 199 * 256, 256);
    EXPECT_EQ(tail, Ramp(256, -0.4f + 0.001f * 199.0f));
}

TEST(Objects, ReadHandlesWorkOnlyWithTheReaderThatGaveThem)
{
    // Handles of one reader are refused by every other, also when both have handles open.
    CComPtr<IAudioWriter> writer;
    ASSERT_EQ(CreateEngineObject(CLSID_CAudioPool, &writer), S_OK);
    const auto pooled = PoolStretch(writer, Ramp(100, 0.1f));
    CComPtr<IEditedAudio> a, b;
    ASSERT_EQ(CreateEngineObject(CLSID_CEditedAudio, &a), S_OK);
    ASSERT_EQ(CreateEngineObject(CLSID_CEditedAudio, &b), S_OK);
    // Both edited audios play the same pooled reader, so a handle could easily be mistaken for one
    // of the other's if handles were looked up by the audio beneath them.
    a->AppendSegment(pooled.p, 0, 100);
    b->AppendSegment(pooled.p, 0, 100);
    // Two edited audios and the pool's own reader, so the rule is tried within one implementation
    // and across two.
    const CComPtr<IAudioReader> readers[] = {CComQIPtr<IAudioReader>(a), CComQIPtr<IAudioReader>(b), pooled};
    ULONGLONG handles[3] = {};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(readers[i]->OpenDevice(&handles[i]), S_OK);
    Array block(4);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // The six mixed pairs are tried, with a valid array and a position inside the audio,
            // so that the handle is the one thing wrong.
            if (i == j)
                continue;
            EXPECT_EQ(readers[i]->Seek(handles[j], 5), E_INVALIDARG) << i << " " << j;
            EXPECT_EQ(readers[i]->ReadAudio(handles[j], block.psa), E_INVALIDARG) << i << " " << j;
        }
    // The owners can still close their handles, so the refused calls did not harm them.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(readers[i]->CloseDevice(handles[i]), S_OK);
}

TEST(Objects, AnchorsInTheEditedAudio)
{
    CComPtr<IEditedAudio> ea;
    ASSERT_EQ(CreateEngineObject(CLSID_CEditedAudio, &ea), S_OK);
    auto support = CComQIPtr<IAnchorSupport>(ea);
    CComPtr<IBaseAnchor> label, region, loop;
    ASSERT_EQ(CreateEngineObject(CLSID_CLabelAnchor, &label), S_OK);
    ASSERT_EQ(CreateEngineObject(CLSID_CRegionAnchor, &region), S_OK);
    ASSERT_EQ(CreateEngineObject(CLSID_CLoopAnchor, &loop), S_OK);
    // A loop is also a region and answers both interfaces, while a label has no length and answers
    // neither as a region.
    EXPECT_FALSE(CComQIPtr<IRegionAnchor>(label));
    EXPECT_TRUE(CComQIPtr<IRegionAnchor>(loop));
    const OLECHAR withNul[] = {u'A', u'b', 0, u'c', 0};
    // Four units are taken, so the BSTR itself holds a NUL between "Ab" and "c". The name of the
    // copy is compared with "Ab" below.
    CComBSTR name(4, withNul);
    loop->SetName(name);
    loop->SetPosition(100);
    CComQIPtr<IRegionAnchor>(loop)->SetDuration(50);
    CComQIPtr<ILoopAnchor>(loop)->SetLoopCount(3);
    ULONGLONG hl, hr, hp;
    ASSERT_EQ(support->AddAnchor(label.p, &hl), S_OK);
    ASSERT_EQ(support->AddAnchor(region.p, &hr), S_OK);
    ASSERT_EQ(support->AddAnchor(loop.p, &hp), S_OK);
    LONG count = -1;
    // Counting goes by the anchor's exact class. The loop answers IRegionAnchor too, yet the
    // region count stays 1; with GUID{} in place of a class, the label, region and loop are
    // counted together.
    ASSERT_EQ(support->GetAnchorCount(CLSID_CRegionAnchor, &count), S_OK);
    EXPECT_EQ(count, 1); // the loop is not counted as a region
    ASSERT_EQ(support->GetAnchorCount(GUID{}, &count), S_OK);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(support->RemoveAnchor(hr), S_OK);
    // The handle is both input and output: it goes in as the label's and comes back as the next
    // one. With the region removed, that is the loop's.
    ULONGLONG h = hl;
    ASSERT_EQ(support->GetNextHandle(&h), S_OK);
    EXPECT_EQ(h, hp);
    region.Release(); // the call clears its out parameter first, so a held anchor would be lost
    EXPECT_EQ(support->GetAnchor(hr, &region), E_INVALIDARG);

    // The duplicate takes over the name, the duration and the loop count.
    CComPtr<IBaseAnchor> copy;
    ASSERT_EQ(loop->Duplicate(&copy), S_OK);
    CComBSTR got;
    copy->GetName(&got);
    EXPECT_EQ(std::u16string(got), u"Ab");
    SHORT loops = 0;
    LONGLONG dur = 0;
    CComQIPtr<ILoopAnchor>(copy)->GetLoopCount(&loops);
    CComQIPtr<IRegionAnchor>(copy)->GetDuration(&dur);
    EXPECT_EQ(loops, 3);
    EXPECT_EQ(dur, 50);
    // Moving the copy to 7 leaves the original at 100, so the two share no position.
    copy->SetPosition(7);
    LONGLONG pos = 0;
    loop->GetPosition(&pos);
    EXPECT_EQ(pos, 100);
    // The copy keeps the kind of the original and reports the loop class, although it was handed
    // out as an IBaseAnchor.
    GUID cls{};
    copy->GetCLSID(&cls);
    EXPECT_EQ(cls, CLSID_CLoopAnchor);
}

TEST(Objects, AnchorDispatchKnowsOnlyItsKindsMembers)
{
    // Scripting clients tell a marker's kind by what its IDispatch knows: a label has no
    // duration and no loop count, a region no loop count.
    struct Case {
        const CLSID* clsid;
        const char16_t* name;
        bool known;
    };
    const Case cases[] = {
        {&CLSID_CLabelAnchor, u"GetPosition", true},    {&CLSID_CLabelAnchor, u"SetDuration", false},
        {&CLSID_CLabelAnchor, u"nLoopCount", false},    {&CLSID_CRegionAnchor, u"GetDuration", true},
        {&CLSID_CRegionAnchor, u"SetLoopCount", false}, {&CLSID_CLoopAnchor, u"GetLoopCount", true},
    };
    for (const Case& k : cases) {
        CComPtr<IDispatch> anchor;
        ASSERT_EQ(CreateEngineObject(*k.clsid, &anchor), S_OK);
        // GetIDsOfNames takes its names through a non-const pointer but treats them as input, so
        // the literal is not written to.
        LPOLESTR names[1] = {const_cast<LPOLESTR>(k.name)};
        DISPID id = 0;
        EXPECT_EQ(anchor->GetIDsOfNames(GUID{}, names, 1, 0, &id), k.known ? S_OK : DISP_E_UNKNOWNNAME)
            << win::Utf16ToUtf8(k.name);
    }
    // A member the label's interface does not declare is not found, rather than called.
    CComPtr<IDispatch> label;
    ASSERT_EQ(CreateEngineObject(CLSID_CLabelAnchor, &label), S_OK);
    // The argument is well formed, so the refusal comes from the member id and not from a type
    // mismatch.
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I8;
    arg.llVal = 5;
    DISPPARAMS params{&arg, nullptr, 1, 0};
    EXPECT_EQ(label->Invoke(8, GUID{}, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
    CComPtr<ITypeInfo> info;
    ASSERT_EQ(label->GetTypeInfo(0, 0, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    // The type information offered with IDispatch is that of the label's own interface, which
    // agrees with the names it resolves.
    EXPECT_EQ(attr->guid, IID_IBaseAnchor);
    info->ReleaseTypeAttr(attr);
}

TEST(Objects, ModuleLockCountsObjectsHeldByOtherObjects)
{
    // Compared with a starting count and not with zero, so objects that live outside this test do
    // not disturb it.
    const long before = engine::CQuillonModule::Instance().GetLockCount();
    {
        CComPtr<IAudioReader> reader;
        {
            CComPtr<IAudioWriter> pool;
            ASSERT_EQ(CreateEngineObject(CLSID_CAudioPool, &pool), S_OK);
            // The reader outlives the inner block, while the test's own pointer to the pool ends
            // there.
            reader = PoolStretch(pool, Ramp(10, 0.0f));
        }
        // Only the reader holds the pool now; both count.
        EXPECT_EQ(engine::CQuillonModule::Instance().GetLockCount(), before + 2);
    }
    // Releasing the reader lets the pool go as well, so both leave the count.
    EXPECT_EQ(engine::CQuillonModule::Instance().GetLockCount(), before);
}

TEST(Objects, NamesResolveWithoutCase)
{
    CComPtr<IEditedAudio> ea;
    ASSERT_EQ(CreateEngineObject(CLSID_CEditedAudio, &ea), S_OK);
    // The three spellings must give the same member id, 12.
    for (const char16_t* n : {u"play", u"PLAY", u"Play"}) {
        LPOLESTR names[1] = {const_cast<LPOLESTR>(n)};
        DISPID id = 0;
        ASSERT_EQ(ea->GetIDsOfNames(GUID{}, names, 1, 0, &id), S_OK);
        EXPECT_EQ(id, 12);
    }
    LPOLESTR bad[1] = {const_cast<LPOLESTR>(u"Fly")};
    DISPID id = 0;
    EXPECT_EQ(ea->GetIDsOfNames(GUID{}, bad, 1, 0, &id), DISP_E_UNKNOWNNAME);
}

TEST(Objects, LaterWritersInAnotherFormatAreConverted)
{
    CComPtr<IAudioWriter> pool;
    ASSERT_EQ(CreateEngineObject(CLSID_CAudioPool, &pool), S_OK);
    ASSERT_EQ(pool->SetFormat(44100, 2), S_OK);
    // The first call fixes the pool's format. The second succeeds but just describes what the
    // writer will deliver, so the pool still reports 44100 Hz stereo.
    ASSERT_EQ(pool->SetFormat(48000, 1), S_OK);
    LONG rate = 0;
    SHORT ch = 0;
    CComQIPtr<IAudioPool>(pool)->GetFormat(&rate, &ch);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(ch, 2);
    ASSERT_EQ(pool->OpenDevice(), S_OK);
    // One second of a 440 Hz sine at half amplitude, in the writer's format: mono at 48000 Hz.
    std::vector<float> mono(48000);
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 48000.0));
    Array block(mono);
    ASSERT_EQ(pool->WriteAudio(block.psa), S_OK);
    ASSERT_EQ(pool->CloseDevice(), S_OK);
    CComPtr<IAudioReader> reader;
    ASSERT_EQ(CComQIPtr<IAudioPool>(pool)->CreateLastReader(&reader), S_OK);
    LONGLONG n = 0;
    reader->GetSampleCount(&n);
    // The converter's step is the truncated ratio: ceil((48000 - 75) * 4096 / step) frames.
    const std::int64_t step = 48000 * 4096 / 44100;
    // Adding step - 1 before the division rounds up. The step is 4458 (4458.23 truncated), so
    // 47925 * 4096 / 4458 = 44033.4 gives 44034 frames.
    EXPECT_EQ(n, ((48000 - 75) * 4096 + step - 1) / step);
    const auto got = ReadAll(reader, 0, static_cast<std::size_t>(n));
    // Leaves out the first 1000 frames and then samples one frame in 97, which falls on changing
    // phases of the sine.
    for (std::size_t f = 1000; f < static_cast<std::size_t>(n); f += 97) {
        ASSERT_EQ(got[2 * f], got[2 * f + 1]); // mono mapped to both channels
        // Maps an output frame back to its place in the source, one source frame earlier than the
        // plain ratio says. For f = 1000 that is 1000 * 4458 / 4096 - 1, or about 1087.38. The
        // tolerance is one hundredth of the amplitude.
        const double t = static_cast<double>(f) * static_cast<double>(step) / 4096.0 - 1.0;
        ASSERT_NEAR(got[2 * f], 0.5 * std::sin(2 * M_PI * 440.0 * t / 48000.0), 5e-3) << f;
    }
}

namespace {

using Outer = testsupport::BlindOuter;

} // namespace

TEST(Objects, AggregatedObjectsDelegateToTheirOuter)
{
    Outer outer;
    const long before = engine::CQuillonModule::Instance().GetLockCount();
    CComPtr<INullReader> direct;
    // An object made for an outer must first be asked for IUnknown, since the outer needs the
    // inner object's own identity to control its life. A request for another interface is refused.
    EXPECT_EQ(CreateEngineObject(CLSID_CNullReader, &outer, IID_INullReader, reinterpret_cast<void**>(&direct)),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(CreateEngineObject(CLSID_CNullReader, &outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    // One more object is counted: the inner one, which the outer now holds.
    EXPECT_EQ(engine::CQuillonModule::Instance().GetLockCount(), before + 1);
    {
        CComPtr<IAudioReader> reader;
        ASSERT_EQ(outer.QueryInterface(IID_IAudioReader, reinterpret_cast<void**>(&reader)), S_OK);
        EXPECT_EQ(outer.RefCount(), 1); // the interface counts on the outer object
        // COM's identity rule: asking an interface of the inner object for IUnknown gives the
        // outer's, so the pair looks like one object to clients.
        CComPtr<IUnknown> identity;
        ASSERT_EQ(reader->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
        EXPECT_EQ(identity.p, static_cast<IUnknown*>(&outer));
    }
    // The references taken through reader and identity have gone back to the outer.
    EXPECT_EQ(outer.RefCount(), 0);
    // Lets go of the inner object, which ends it and takes it out of the module's count.
    outer.inner = nullptr;
    EXPECT_EQ(engine::CQuillonModule::Instance().GetLockCount(), before);
}

TEST(Objects, PoolFilesGoToTheChosenTemporaryFolder)
{
    auto files = [](const std::string& dir) {
        std::size_t n = 0;
        // Counts the names that begin with the prefix: rfind with position 0 can match only at the
        // start, and each true adds one.
        for (const auto& e : std::filesystem::directory_iterator(dir))
            n += e.path().filename().string().rfind("harmolith_", 0) == 0;
        return n;
    };
    char tmpl[] = "/tmp/engine-folder.XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Vornwerk\\Common\\Directories", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // A REG_SZ value is sized in bytes and includes its terminating NUL, hence (size + 1) * 2 for
    // UTF-16.
    auto set = [&](const std::string& value) {
        const std::u16string w = win::Utf8ToUtf16(value);
        RegSetValueExW(key, u"Temporary", 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                       static_cast<DWORD>((w.size() + 1) * 2));
    };
    set(dir);
    {
        CComPtr<IAudioPool> pool;
        ASSERT_EQ(CreateEngineObject(CLSID_CAudioPool, &pool), S_OK);
        // The pool makes its two files when it is created, before any audio is written.
        EXPECT_EQ(files(dir), 2u);
    }
    EXPECT_EQ(files(dir), 0u); // deleted with the pool
    set(dir + "/missing");
    // The setting names a folder that does not exist, so the system's temporary folder is used
    // instead.
    EXPECT_EQ(engine::CAudioPool::TemporaryFolder(), std::filesystem::temp_directory_path().string());
    // Removes the setting again, so that pools made by later tests are not pointed at a folder
    // that is gone.
    RegDeleteValueW(key, u"Temporary");
    RegCloseKey(key);
    std::filesystem::remove_all(dir);
}

TEST(Objects, ConnectionPointsOfTheEditedAudio)
{
    CComPtr<IEditedAudio> ea;
    ASSERT_EQ(CreateEngineObject(CLSID_CEditedAudio, &ea), S_OK);
    auto container = CComQIPtr<IConnectionPointContainer>(ea);
    ASSERT_TRUE(container);
    CComPtr<IConnectionPoint> undoPoint, updatePoint, propertyPoint, none;
    ASSERT_EQ(container->FindConnectionPoint(DIID__IEAUndoEvents, &undoPoint), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(DIID__IEAUpdateEvents, &updatePoint), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(IID_IPropertyNotifySink, &propertyPoint), S_OK);
    // The edited audio implements IAudioReader but sends no events through it, so there is no
    // connection point for it.
    EXPECT_EQ(container->FindConnectionPoint(IID_IAudioReader, &none), CONNECT_E_NOCONNECTION);

    Sink a(DIID__IEAUndoEvents), b(DIID__IEAUndoEvents), wrong(DIID__IEAUpdateEvents);
    DWORD ca = 0, cb = 0, cw = 0;
    EXPECT_EQ(undoPoint->Advise(nullptr, &ca), E_POINTER);
    EXPECT_EQ(undoPoint->Advise(&a, nullptr), E_POINTER);
    // The sink answers the update interface and not the undo one, so this point cannot use it.
    EXPECT_EQ(undoPoint->Advise(&wrong, &cw), CONNECT_E_CANNOTCONNECT);
    ASSERT_EQ(undoPoint->Advise(&a, &ca), S_OK);
    ASSERT_EQ(undoPoint->Advise(&b, &cb), S_OK);
    // Cookies count from 1 at this connection point, in the order of the Advise calls.
    EXPECT_EQ(ca, 1u);
    EXPECT_EQ(cb, 2u);
    ASSERT_EQ(undoPoint->Unadvise(ca), S_OK);
    EXPECT_EQ(undoPoint->Unadvise(ca), CONNECT_E_NOCONNECTION);
    // 99 was never handed out and is refused in the same way as a cookie already used.
    EXPECT_EQ(undoPoint->Unadvise(99), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(undoPoint->Advise(&a, &ca), S_OK);
    EXPECT_EQ(ca, 1u); // the freed slot is reused
    CComPtr<IEnumConnections> list;
    ASSERT_EQ(undoPoint->EnumConnections(&list), S_OK);
    // There is room for four, but two sinks are connected; the loop below therefore goes by
    // fetched, as the other entries are not filled.
    CONNECTDATA got[4];
    ULONG fetched = 0;
    list->Next(4, got, &fetched);
    EXPECT_EQ(fetched, 2u);
    for (ULONG i = 0; i < fetched; ++i) {
        CComPtr<IUnknown> sink; // the enumerator's reference
        sink.Attach(got[i].pUnk);
    }

    // A failing sink does not stop delivery to the others; the raise still opens the change, and
    // the sink's exception is the thread's error information.
    b.fail = DISP_E_EXCEPTION;
    CComBSTR name(u"Cut");
    // -1 is VARIANT_TRUE, so the change is announced to both sinks.
    EXPECT_EQ(ea->InitChange(-1, name), S_OK);
    EXPECT_EQ(a.names.size(), 1u);
    EXPECT_EQ(b.names.size(), 1u);
    CComPtr<IErrorInfo> error;
    // GetErrorInfo hands over the thread's error object and clears it, so it can be fetched once.
    // Its description is the text the sink put in the EXCEPINFO.
    ASSERT_EQ(GetErrorInfo(0, &error), S_OK);
    CComBSTR description;
    error->GetDescription(&description);
    EXPECT_EQ(std::u16string(description), u"sink refused");
    // The change was really open in spite of the failing sink, or there would be nothing to
    // commit.
    EXPECT_EQ(ea->CommitChange(), S_OK);
    IID iid{};
    EXPECT_EQ(updatePoint->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, DIID__IEAUpdateEvents);
    // Both sinks live on the stack and go before ea does, so they are disconnected first.
    undoPoint->Unadvise(ca);
    undoPoint->Unadvise(cb);
}

namespace {

// A transform that doubles every sample in place, or hands back a new block of the first half.
class FakeTransformImpl : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IAudioTransform {
public:
    BEGIN_COM_MAP(FakeTransformImpl)
    COM_INTERFACE_ENTRY(IAudioTransform)
    END_COM_MAP()

    explicit FakeTransformImpl(bool halve) : m_halve(halve) {}
    // The result is told by *out: null means the input array was changed in place, while an array
    // there replaces the input and passes to the caller.
    STDMETHODIMP Transform(SAFEARRAY* in, SAFEARRAY** out) override
    {
        LONG hi = -1;
        SafeArrayGetUBound(in, 1, &hi);
        float* data = nullptr;
        SafeArrayAccessData(in, reinterpret_cast<void**>(&data));
        if (m_halve) {
            // Halves the number of samples: 800 stereo samples in, 400 out, which is 200 frames.
            const ULONG n = static_cast<ULONG>(hi + 1) / 2;
            *out = SafeArrayCreateVector(VT_R4, 0, n);
            float* dst = nullptr;
            SafeArrayAccessData(*out, reinterpret_cast<void**>(&dst));
            std::memcpy(dst, data, n * sizeof(float));
            SafeArrayUnaccessData(*out);
        } else {
            for (LONG i = 0; i <= hi; ++i)
                data[i] *= 2.0f;
            *out = nullptr;
        }
        SafeArrayUnaccessData(in);
        return S_OK;
    }
    // Nothing is held back between blocks, so there is no tail to deliver when the stream ends.
    STDMETHODIMP GetEndOfStream(SAFEARRAY** out) override
    {
        *out = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetPages(CAUUID*) override { return E_NOTIMPL; }
    // Reset and Initialize succeed without doing anything, as the transform keeps no state from
    // one block to the next.
    STDMETHODIMP Reset() override { return S_OK; }
    STDMETHODIMP Initialize(LONG, SHORT) override { return S_OK; }
    STDMETHODIMP WriteToStream(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP ReadFromStream(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP GetMaxSettingsLength(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetParameters(BYTE**) override { return E_NOTIMPL; }
    STDMETHODIMP SetParameters(BYTE*) override { return E_NOTIMPL; }
    STDMETHODIMP GetName(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSection(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetSection(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

private:
    // True for the new, shorter block; false for doubling in place.
    bool m_halve;
};
using FakeTransform = CComObjectStackEx<FakeTransformImpl>;

} // namespace

TEST(Objects, PoolRunsItsTransformChainInOrder)
{
    // Declared outside the block so that the transforms outlive the pool, which keeps references
    // to them. The counts after the block show that it gave those back.
    FakeTransform gain(false), halve(true);
    {
        CComPtr<IAudioPool> pool;
        ASSERT_EQ(CreateEngineObject(CLSID_CAudioPool, &pool), S_OK);
        ASSERT_EQ(pool->AddTransform(&gain), S_OK);
        ASSERT_EQ(pool->AddTransform(&halve), S_OK);
        EXPECT_EQ(pool->AddTransform(nullptr), E_POINTER);
        // 400 frames are 800 samples. The first transform doubles them in place and the second
        // keeps the first 400, so 200 doubled frames reach the pool. Doubling a float is exact,
        // which allows the comparison for equality.
        const auto signal = Ramp(400, 0.01f);
        auto reader = PoolStretch(CComQIPtr<IAudioWriter>(pool), signal);
        ASSERT_TRUE(reader);
        LONGLONG n = 0;
        reader->GetSampleCount(&n);
        EXPECT_EQ(n, 200);
        const auto got = ReadAll(reader, 0, 200);
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], 2.0f * signal[i]) << i;
        EXPECT_EQ(gain.RefCount(), 1); // held by the chain until the pool goes
    }
    EXPECT_EQ(gain.RefCount(), 0);
    EXPECT_EQ(halve.RefCount(), 0);
}

TEST(Objects, ReaderKeepsTheWidthItsStretchWasStoredIn)
{
    CComPtr<IAudioPool> pool;
    ASSERT_EQ(CreateEngineObject(CLSID_CAudioPool, &pool), S_OK);
    // Set before the device is opened, so this stretch is stored in 16 bits.
    ASSERT_EQ(pool->SetBitDepth(16, 0), S_OK);
    auto writer = CComQIPtr<IAudioWriter>(pool);
    writer->SetFormat(44100, 2);
    writer->OpenDevice();
    const auto signal = Ramp(100, 0.25f);
    Array block(signal);
    ASSERT_EQ(writer->WriteAudio(block.psa), S_OK);
    writer->CloseDevice();
    ASSERT_EQ(pool->SetBitDepth(32, 0), S_OK); // later stretches only
    CComPtr<IAudioReader> reader;
    // The reader is made after the pool went to 32 bits. It must go by the width of its own
    // stretch, or the frame count and samples would come out wrong.
    ASSERT_EQ(pool->CreateLastReader(&reader), S_OK);
    LONGLONG n = 0;
    reader->GetSampleCount(&n);
    EXPECT_EQ(n, 100);
    const auto got = ReadAll(reader, 0, 100);
    // Allows for the rounding to 16 bits, up to one step of 1/32767.
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], signal[i], 1.0 / 32767.0) << i;
}

namespace {

// Another implementation of IEditedAudio as far as the engine can tell: it aggregates an edited
// audio but answers only the published interfaces.
class ForeignEditedAudioImpl : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IUnknown {
public:
    // The listed interfaces are passed on to inner, and a request for anything else fails. The
    // engine thus cannot reach its own class through this object and has to work with the
    // interface calls.
    BEGIN_COM_MAP(ForeignEditedAudioImpl)
    COM_INTERFACE_ENTRY(IUnknown)
    COM_INTERFACE_ENTRY_AGGREGATE(IID_IEditedAudio, inner)
    COM_INTERFACE_ENTRY_AGGREGATE(IID_IEditManager, inner)
    COM_INTERFACE_ENTRY_AGGREGATE(IID_IAnchorSupport, inner)
    COM_INTERFACE_ENTRY_AGGREGATE(IID_IGlobalMIDIData, inner)
    COM_INTERFACE_ENTRY_AGGREGATE(IID_IAudioReader, inner)
    COM_INTERFACE_ENTRY_AGGREGATE(IID_IDispatch, inner)
    END_COM_MAP()
    CComPtr<IUnknown> inner;
};

// The inner object is made once the outer's IUnknown is complete, since it may call it.
class ForeignEditedAudio : public CComObjectStackEx<ForeignEditedAudioImpl> {
public:
    ForeignEditedAudio()
    {
        // Passes this object's IUnknown as the outer and asks for IUnknown, the one interface an
        // aggregated object may be created with.
        EXPECT_EQ(CreateEngineObject(CLSID_CEditedAudio, GetUnknown(), IID_IUnknown, reinterpret_cast<void**>(&inner)),
                  S_OK);
    }
    // The pointer comes from the inner object but counts on this one, so it must be released
    // before this object ends.
    CComPtr<IEditedAudio> Edited()
    {
        CComPtr<IEditedAudio> ea;
        QueryInterface(IID_IEditedAudio, reinterpret_cast<void**>(&ea));
        return ea;
    }
};

// Writes the segment list as text, for example "X[90,100) Y[0,20)", with a letter for each reader
// and an exclusive end. The walk stops when valid comes back as zero. A reader that is not in
// names makes at() throw, which fails the test.
std::string Segments(const CComPtr<IEditedAudio>& ea, const std::map<IAudioReader*, char>& names)
{
    std::string out;
    IAudioReader* r = nullptr;
    LONGLONG b = 0, e = 0;
    LONG valid = 0;
    for (ea->GetFirstSegment(&r, &b, &e, &valid); valid; ea->GetNextSegment(&r, &b, &e, &valid))
        out +=
            std::string(out.empty() ? "" : " ") + names.at(r) + "[" + std::to_string(b) + "," + std::to_string(e) + ")";
    return out;
}

} // namespace

TEST(Objects, EditsWithAnotherImplementationGoThroughItsInterfaces)
{
    CComPtr<INullReader> x, y;
    ASSERT_EQ(CreateEngineObject(CLSID_CNullReader, &x), S_OK);
    ASSERT_EQ(CreateEngineObject(CLSID_CNullReader, &y), S_OK);
    x->Create(1000, 44100, 2);
    y->Create(1000, 44100, 2);
    auto rx = CComQIPtr<IAudioReader>(x), ry = CComQIPtr<IAudioReader>(y);
    const std::map<IAudioReader*, char> names = {{rx.p, 'X'}, {ry.p, 'Y'}};
    CComPtr<IEditedAudio> ea;
    ASSERT_EQ(CreateEngineObject(CLSID_CEditedAudio, &ea), S_OK);
    // The timeline is X for frames 0 to 99 and Y for frames 100 to 149; the label at 95 lies in X.
    ea->AppendSegment(rx.p, 0, 100);
    ea->AppendSegment(ry.p, 0, 50);
    CComPtr<IBaseAnchor> label;
    ASSERT_EQ(CreateEngineObject(CLSID_CLabelAnchor, &label), S_OK);
    label->SetPosition(95);
    CComQIPtr<IAnchorSupport>(ea)->AddAnchor(label.p, nullptr);
    CComQIPtr<IGlobalMIDIData>(ea)->SetGlobalLoopInfo(62, 5);
    {
        ForeignEditedAudio foreign;
        auto other = foreign.Edited();
        // Frames 90 to 119 take the last 10 of X and the first 20 of Y. The label at 95 lies in
        // that range and is copied along, as are the global loop settings.
        ASSERT_EQ(ea->Copy(other.p, 90, 120), S_OK);
        EXPECT_EQ(Segments(other, names), "X[90,100) Y[0,20)");
        LONG count = 0;
        CComQIPtr<IAnchorSupport>(other)->GetAnchorCount(GUID{}, &count);
        EXPECT_EQ(count, 1);
        ULONG note = 0, fine = 0;
        CComQIPtr<IGlobalMIDIData>(other)->GetGlobalLoopInfo(&note, &fine);
        EXPECT_EQ(note, 62u);

        // Puts the 30 copied frames in front, leaving the old segments whole behind them.
        ASSERT_EQ(ea->Insert(0, other.p), S_OK);
        EXPECT_EQ(Segments(ea, names), "X[90,100) Y[0,20) X[0,100) Y[0,50)");
        ULONGLONG h = 0;
        // The anchor with the first handle is the original label, which has to move with the audio
        // it marks.
        CComQIPtr<IAnchorSupport>(ea)->GetFirstAnchor(&h);
        CComPtr<IBaseAnchor> moved;
        CComQIPtr<IAnchorSupport>(ea)->GetAnchor(h, &moved);
        LONGLONG pos = 0;
        moved->GetPosition(&pos);
        EXPECT_EQ(pos, 125); // 95 moved by the 30 inserted frames
        // other counts on foreign, so it is released first. The inner object is then released
        // while its outer is still complete.
        other = nullptr;
        foreign.inner = nullptr;
    }
}

namespace {

// Hands the outer and the requested interface straight on, so aggregation and refusals behave as
// for the class that stands in.
HRESULT CreateExtraScrubber(IUnknown* outer, REFIID riid, void** ppv)
{
    // Any engine object stands in for a class another library provides.
    return CreateEngineObject(CLSID_CNullReader, outer, riid, ppv);
}

} // namespace

// Stands at namespace scope, so the class is registered for the whole test program and not just
// for the test below.
ENGINE_OBJECT_ENTRY(TestScrubber, CLSID_CAudioScrubber, &CreateExtraScrubber);

TEST(Objects, ClassesOfOtherLibrariesJoinByEntry)
{
    CComPtr<IAudioReader> made;
    EXPECT_EQ(CreateEngineObject(CLSID_CAudioScrubber, &made), S_OK);
    CComPtr<IClassFactory> factory;
    // The class must be found both ways: by direct creation above, and through the class factory
    // that COM clients use.
    ASSERT_EQ(engine::CQuillonModule::Instance().GetClassObject(CLSID_CAudioScrubber, IID_IClassFactory,
                                                                reinterpret_cast<void**>(&factory)),
              S_OK);
    CComPtr<IUnknown> again;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
}

namespace {

// A playback side that records what the edited audio hands it.
struct FakePlayback final : engine::IEditedAudioPlayback {
    // live counts the playback objects in existence, so a test can tell when an edited audio makes
    // and drops its own.
    explicit FakePlayback(engine::CEditedAudio& audio) : audio(audio) { ++live; }
    ~FakePlayback() override { --live; }
    // Records the range and then has the edited audio raise its started event, as a real playback
    // side would once it runs. The event's result becomes the result of Play.
    HRESULT Play(LONGLONG b, LONGLONG e, ULONG, VARIANT_BOOL) override
    {
        begin = b;
        end = e;
        return audio.FireStartedPlayback();
    }
    HRESULT StopPlay() override { return S_OK; }
    HRESULT GetPlayStatus(VARIANT_BOOL*, VARIANT_BOOL*, LONGLONG*) override { return S_FALSE; }
    HRESULT SetPlaybackDevice(IAudioPlayback*) override { return S_OK; }
    HRESULT ModifyPlaySection(LONGLONG, LONGLONG) override { return S_OK; }
    HRESULT ModifyPlayPosition(LONGLONG) override { return S_OK; }
    HRESULT StartScrub() override { return S_OK; }
    HRESULT SetScrubPosition(LONGLONG) override { return S_OK; }
    HRESULT StopScrub() override { return S_OK; }
    engine::CEditedAudio& audio;
    LONGLONG begin = 0, end = 0;
    static inline int live = 0;
    // Not owning: the object belongs to its edited audio, so this may be used only while that one
    // lives.
    static inline FakePlayback* last = nullptr;
};

std::unique_ptr<engine::IEditedAudioPlayback> MakeFakePlayback(engine::CEditedAudio& audio)
{
    // Keeps a plain pointer for the test before ownership passes to the edited audio.
    auto p = std::make_unique<FakePlayback>(audio);
    FakePlayback::last = p.get();
    return p;
}

} // namespace

TEST(Objects, PlaybackJoinsThroughItsFactory)
{
    {
        CComPtr<IEditedAudio> plain;
        ASSERT_EQ(CreateEngineObject(CLSID_CEditedAudio, &plain), S_OK);
        // Without a factory there is no playback side, and Play says so.
        EXPECT_EQ(plain->Play(0, 10, 3, 0), E_NOTIMPL);
    }
    // The factory is shared by the whole process and is used by edited audios created from here
    // on.
    engine::PlaybackFactory() = &MakeFakePlayback;
    {
        CComPtr<IEditedAudio> ea;
        ASSERT_EQ(CreateEngineObject(CLSID_CEditedAudio, &ea), S_OK);
        // The playback side is made together with the edited audio, before the first Play.
        EXPECT_EQ(FakePlayback::live, 1);
        Sink update(DIID__IEAUpdateEvents);
        DWORD cookie = 0;
        ASSERT_EQ(static_cast<engine::CEditedAudio*>(ea.p)->Advise(DIID__IEAUpdateEvents, &update, &cookie), S_OK);
        // Play passes the range through to the playback side, whose started event comes back to
        // the update sink as member 1.
        EXPECT_EQ(ea->Play(5, 50, 3, 0), S_OK);
        EXPECT_EQ(FakePlayback::last->end, 50);
        EXPECT_EQ(update.calls, std::vector<DISPID>{1}); // FireStartedPlayback
        static_cast<engine::CEditedAudio*>(ea.p)->Unadvise(DIID__IEAUpdateEvents, cookie);
    }
    EXPECT_EQ(FakePlayback::live, 0); // stopped and gone with its edited audio
    // Put back to null, so that edited audios in later tests have no playback side again.
    engine::PlaybackFactory() = nullptr;
}

// A recording that fills the disk keeps what it wrote: every write after the disk filled and
// CloseDevice report the failure, and the pool hands out a reader over the frames that reached
// the disk instead of withholding the whole stretch.
TEST(Objects, FullDiskKeepsTheWrittenStretch)
{
    // The file size limit holds for a whole process and could not simply be lifted again, so a
    // child process takes it. Its exit code names the step that failed, from 10 to 17, with 0 for
    // success.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Going over the limit raises SIGXFSZ, which ends a process by default. With the signal
    // ignored, the write fails with an error instead, as it would on a full disk. The child leaves
    // through _exit, so it runs no test code or cleanup of the parent's.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        CComPtr<IAudioWriter> pool;
        if (CreateEngineObject(CLSID_CAudioPool, &pool) != S_OK || pool->SetFormat(44100, 2) != S_OK)
            ::_exit(10);
        // Room for the headers and 300 stereo float frames.
        rlimit lim{24 + 8 + 8 * 300, 24 + 8 + 8 * 300};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        // A stereo float frame takes 8 bytes, so the limit leaves 2400 bytes for audio after the
        // headers.
        if (pool->OpenDevice() != S_OK)
            ::_exit(11);
        const auto samples = Ramp(200, 0.1f);
        Array block(samples);
        if (pool->WriteAudio(block.psa) != S_OK)
            ::_exit(12);
        // The first block took 200 of the 300 frames. This one is cut off after 100 of its 200
        // frames and has to report that.
        const HRESULT full = pool->WriteAudio(block.psa);
        if (SUCCEEDED(full))
            ::_exit(13);
        // CloseDevice must repeat the code of the failed write, not merely some failure.
        if (pool->CloseDevice() != full)
            ::_exit(14);
        CComPtr<IAudioReader> reader;
        if (CComQIPtr<IAudioPool>(pool)->CreateLastReader(&reader) != S_OK || !reader)
            ::_exit(15);
        LONGLONG frames = 0;
        reader->GetSampleCount(&frames);
        if (frames != 300)
            ::_exit(16);
        const auto got = ReadAll(reader, 0, 300);
        // The block has 400 samples and was written twice. Samples 400 to 599 are therefore the
        // first 100 frames of the second copy, which i % 400 finds.
        for (std::size_t i = 0; i < 600; ++i)
            if (got[i] != samples[i % 400])
                ::_exit(17);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False if a signal ended the child, in which case there is no exit code to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
