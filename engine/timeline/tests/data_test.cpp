// Memory streams, curves, client data blocks and buses.
#include <cstring>
#include <limits>

#include "ClientData.h"
#include "ContainerFile.h"
#include "Curves.h"
#include "timelinetest/Helpers.h"
#include "MemoryStream.h"

using namespace engine;
using namespace testing_timeline;

namespace {
// Checks the timeline's data holders by writing known values, reading them back and comparing
// bytes, sizes and return codes. Every test builds its own objects, so the tests share nothing but
// the constant keys and can run in any order. Blocks are stored under kG and kH, while kAbsent is
// a key under which nothing is stored. The save tests pass data from one object through a stream
// or a file into a second, fresh one.
const GUID kG = {0x01020304, 0x0506, 0x0708, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kAbsent = {0x99, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const GUID kH = {0x0A0B0C0D, 0x0E0F, 0x1011, {8, 7, 6, 5, 4, 3, 2, 1}};
} // namespace

TEST(MemoryStream, GrowsOncePerStepAndSharesItsPosition)
{
    CMemoryStream s(16);
    const std::uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_TRUE(s.Write(ten, 10));
    ASSERT_TRUE(s.Write(ten, 10));
    // The first write fits in the 16 bytes; the second needs 20, so the stream grows to the 10
    // bytes held, a 4096 step and the 10 coming in: 4116.
    EXPECT_EQ(s.Capacity(), 10 + 4096 + 10);
    EXPECT_EQ(s.Size(), 20);
    EXPECT_EQ(std::memcmp(s.Data(), ten, 10), 0);
    std::uint8_t hundred[100] = {};
    ASSERT_TRUE(s.Write(hundred, 100));
    // 20 + 100 = 120 bytes still fit in 4116, so this write must not grow the buffer again.
    EXPECT_EQ(s.Capacity(), 4116);

    CMemoryStream t(0);
    const std::uint32_t word = 0xAABBCCDD;
    t.Write(&word, 4);
    EXPECT_EQ(t.Position(), 4);
    std::uint8_t b = 0x55;
    EXPECT_FALSE(t.Read(&b, 1)); // nothing written past the position
    // A failed read still clears the caller's byte: 0x55 became 0.
    EXPECT_EQ(b, 0);
    t.SetPosition(0);
    std::uint32_t back = 0;
    EXPECT_TRUE(t.Read(&back, 4));
    EXPECT_EQ(back, word);
}

TEST(MemoryStream, WritesPastTheEndGrowEnoughAndZeroTheGap)
{
    CMemoryStream s(8);
    // 20003 bytes are more than one growth step gives (8 + 4096 + 3 = 4107), so growth has to
    // follow the position and not just add a step.
    s.SetPosition(20000);
    const std::uint8_t x[3] = {7, 7, 7};
    ASSERT_TRUE(s.Write(x, 3));
    EXPECT_GE(s.Capacity(), 20003);
    EXPECT_EQ(s.Size(), 20003);
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(s.Data()[i], 0) << i;
    EXPECT_EQ(s.Data()[20002], 7);
    // 0x7FFFFFF0 leaves 15 bytes below the largest signed 32-bit size. The refusal must come
    // before any copying, since x holds only three bytes.
    s.SetPosition(0x7FFFFFF0);
    EXPECT_FALSE(s.Write(x, 32)); // would pass the 32-bit size
}

TEST(Curve, ValuesBetweenBeforeAndAfterItsPoints)
{
    CCurve c;
    // A curve without points answers 1, at negative positions too.
    EXPECT_EQ(c.GetValueAt(-5), 1.0f);
    c.Append(0, 0.0f);
    c.Append(100, 1.0f);
    // Outside the points the nearest end value holds; between them the value is linear, so
    // position 25 of 100 gives 0.25.
    const struct {
        std::int64_t at;
        float value;
    } cases[] = {{-50, 0.0f}, {0, 0.0f}, {25, 0.25f}, {100, 1.0f}, {1000, 1.0f}};
    for (const auto& k : cases)
        EXPECT_FLOAT_EQ(c.GetValueAt(k.at), k.value) << k.at;

    CCurve step;
    // Two points at one position make a jump. No slope exists across a zero distance: the first
    // value holds up to and including 50, the second from 51 on.
    step.Append(50, 0.2f);
    step.Append(50, 0.8f);
    EXPECT_FLOAT_EQ(step.GetValueAt(50), 0.2f);
    EXPECT_FLOAT_EQ(step.GetValueAt(-1), 0.2f);
    EXPECT_FLOAT_EQ(step.GetValueAt(51), 0.8f);

    // Points a session file puts at the ends of the 64-bit range: the slope is taken without
    // overflowing (undefined behaviour that the sanitizer build stops on).
    CCurve wide;
    wide.Append(std::numeric_limits<std::int64_t>::min(), 0.0f);
    wide.Append(std::numeric_limits<std::int64_t>::max(), 1.0f);
    // The distance between the points is 2^64 - 1, which no signed 64-bit value can hold; position
    // 0 lies practically halfway.
    EXPECT_NEAR(wide.GetValueAt(0), 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(wide.GetValueAt(std::numeric_limits<std::int64_t>::max()), 1.0f);

    // FindPoint returns the first point at or after the position and leaves a cursor from which
    // GetNextPoint goes on. After a miss there is no next point either.
    EXPECT_EQ(c.FindPoint(101), nullptr);
    EXPECT_EQ(c.GetNextPoint(), nullptr);
    ASSERT_NE(c.FindPoint(1), nullptr);
    EXPECT_EQ(c.FindPoint(1)->position, 100);
    EXPECT_EQ(c.FindPoint(0)->position, 0);
    // The cursor stands on the point at 0, so the next call gives 100 and the one after that runs
    // off the end.
    EXPECT_EQ(c.GetNextPoint()->position, 100);
    EXPECT_EQ(c.GetNextPoint(), nullptr);
}

TEST(Curve, StoresItsLayoutAndLoadsNothingPastTheBlock)
{
    CCurve c;
    c.flag = 0;
    c.Append(-3, 0.5f);
    c.Append(0x0102030405060708, -1.0f);
    CMemoryStream s(0);
    ASSERT_TRUE(c.Store(s));
    // One flag byte, a 4-byte count and two points of 12 bytes (8-byte position, 4-byte float): 1
    // + 4 + 24 = 29. The points start at offsets 5 and 17.
    ASSERT_EQ(s.Size(), 29);
    EXPECT_EQ(s.Data()[0], 0);
    EXPECT_EQ(win::ReadLE32(s.Data() + 1), 2u);
    EXPECT_EQ(static_cast<std::int64_t>(win::ReadLE64(s.Data() + 5)), -3);
    EXPECT_EQ(win::ReadLEFloat(s.Data() + 13), 0.5f);
    EXPECT_EQ(win::ReadLE64(s.Data() + 17), 0x0102030405060708u);

    CMemoryStream in(0);
    in.Assign(s.Data(), s.Size());
    CCurve back;
    EXPECT_TRUE(back.Load(in));
    ASSERT_EQ(back.Points().size(), 2u);
    EXPECT_EQ(back.flag, 0);
    EXPECT_EQ(back.Points().back().value, -1.0f);

    // A damaged block promising a million points holds one and a half.
    std::vector<std::uint8_t> bad(s.Data(), s.Data() + 23);
    // The count's bytes become 40 00 0F 00, that is 0x000F0040 or 983104 points. The 23 bytes kept
    // are the 5-byte header, one point of 12 and 6 bytes of the next.
    bad[1] = 0x40;
    bad[3] = 0x0F;
    in.Assign(bad.data(), static_cast<std::int32_t>(bad.size()));
    CCurve damaged;
    EXPECT_FALSE(damaged.Load(in));
    // Load reports failure but keeps the whole point it had read, so a false result does not mean
    // an empty curve.
    EXPECT_EQ(damaged.Points().size(), 1u);
}

namespace {
// The block store under test, through a bus, which adds nothing to it.
CComPtr<IAbstractData> Store() { return CComQIPtr<IAbstractData>(Make<IAudioBus>(CLSID_CAudioBus).p); }
} // namespace

TEST(ClientData, BlocksAreReplacedAndReadWithinTheirSize)
{
    auto d = Store();
    BYTE one[3] = {1, 2, 3}, two[3] = {4, 5, 6};
    d->SetData(kG, one, 3);
    d->SetData(kG, two, 3);
    LONG n = -1;
    EXPECT_EQ(d->GetDataSize(kG, &n), S_OK);
    EXPECT_EQ(n, 3);
    BYTE got[8];
    // The filler makes any byte that GetData leaves unwritten show up in the comparison.
    std::memset(got, 0xEE, sizeof got);
    EXPECT_EQ(d->GetData(kG, got, 8), S_OK); // more than the block: the rest is zeros
    EXPECT_EQ(Bytes(got, got + 8), (Bytes{4, 5, 6, 0, 0, 0, 0, 0}));
    // A missing block gives S_FALSE, which is a success code: SUCCEEDED cannot tell it from a hit.
    // The size is still set to 0.
    EXPECT_EQ(d->GetDataSize(kH, &n), S_FALSE);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(d->GetData(kH, got, 3), S_FALSE);
    EXPECT_EQ(d->SetData(kH, nullptr, 4), S_OK); // a zeroed block, never stale memory
    std::memset(got, 0xEE, sizeof got);
    d->GetData(kH, got, 4);
    EXPECT_EQ(Bytes(got, got + 4), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(d->SetData(kH, one, -1), E_INVALIDARG);
}

TEST(ClientData, BlocksRoundTripThroughAContainer)
{
    TempDir dir;
    const std::string path = dir.path + "/blocks";
    auto d = Store();
    BYTE block[5] = {9, 8, 7, 6, 5};
    d->SetData(kG, block, 5);
    d->SetData(kH, block, 2);
    {
        auto w = Make<IUBRFWriter>(CLSID_CUBRFWriter);
        w->Create(Bstr(path));
        EXPECT_EQ(d->StoreData(kH, w.p), S_OK);
        EXPECT_EQ(d->StoreData(kG, w.p), S_OK);
        EXPECT_EQ(d->StoreData(GUID{}, w.p), S_OK); // the first block, typed with the null GUID
        EXPECT_EQ(d->StoreData(kAbsent, w.p), S_FALSE);
    }
    {
        // A block the writer could not write is a failed save, not a stored block.
        auto unopened = Make<IUBRFWriter>(CLSID_CUBRFWriter);
        EXPECT_EQ(d->StoreData(kG, unopened.p), E_FAIL);
    }
    const auto bytes = ReadAll(path);
    // A 4-byte file header, then three objects, each with a 16-byte GUID and an 8-byte size before
    // its data: 24 + 2 for kH, and 24 + 5 for both kG and the null GUID.
    ASSERT_EQ(bytes.size(), 4u + 26 + 29 + 29);
    // 4 + 26 skips to the second object and 16 more passes its GUID. The size counts the data
    // alone, without the 24 bytes in front.
    EXPECT_EQ(win::ReadLE64(bytes.data() + 4 + 26 + 16), 5u);

    auto r = Make<IUBRFReader>(CLSID_CUBRFReader);
    r->Open(Bstr(path));
    auto fresh = Store();
    // kH's object comes first in the file, so the search has to step over it to find kG.
    EXPECT_EQ(fresh->LoadData(kG, r.p), S_OK);
    EXPECT_EQ(fresh->LoadData(kAbsent, r.p), S_FALSE);
    ULONGLONG size = 0;
    VARIANT_BOOL found = VARIANT_FALSE;
    r->EnterSingleObject(kG, VARIANT_FALSE, &size, &found);
    EXPECT_TRUE(found); // back at the scope start after a miss
    LONG n = 0;
    fresh->GetDataSize(kG, &n);
    BYTE got[5] = {};
    fresh->GetData(kG, got, 5);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(std::memcmp(got, block, 5), 0);
}

TEST(AudioBus, KeepsItsParentAndLeavesBlocksAlone)
{
    auto bus = Make<IAudioBus>(CLSID_CAudioBus);
    auto other = Make<IAudioBus>(CLSID_CAudioBus);
    CComPtr<IUnknown> parent;
    EXPECT_EQ(bus->GetParent(&parent), S_OK);
    EXPECT_FALSE(parent);
    bus->SetParent(other.p);
    bus->GetParent(&parent);
    EXPECT_EQ(parent.p, static_cast<IUnknown*>(other.p));
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, 4);
    float* p = nullptr;
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&p));
    p[2] = 0.25f;
    SafeArrayUnaccessData(sa);
    EXPECT_EQ(CComQIPtr<IAudioReader>(bus)->ReadAudio(1, sa), S_OK);
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&p));
    EXPECT_EQ(p[2], 0.25f);
    SafeArrayUnaccessData(sa);
    SafeArrayDestroy(sa);
}
