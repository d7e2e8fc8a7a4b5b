// Container files: layouts byte for byte, navigation, and damaged files.
#include <cstdlib>
#include <cstring>

#include "ContainerFile.h"
#include "timelinetest/Helpers.h"

using namespace engine;
using namespace testing_timeline;

namespace {

const GUID kA = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
const GUID kB = {0xA0A1A2A3, 0xB0B1, 0xC0C1, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kL = {0xDEADBEEF, 0x0102, 0x0304, {9, 8, 7, 6, 5, 4, 3, 2}};
const GUID kM = {0x0BADF00D, 0x0506, 0x0708, {1, 1, 2, 3, 5, 8, 13, 21}};

// Expected bytes built independently of the writer.
struct Expect {
    Bytes b;
    Expect()
    {
        for (char c : {'U', 'B', 'R', 'F'})
            b.push_back(static_cast<std::uint8_t>(c));
    }
    void Guid(const GUID& g)
    {
        Le(g.Data1, 4);
        Le(g.Data2, 2);
        Le(g.Data3, 2);
        b.insert(b.end(), g.Data4, g.Data4 + 8);
    }
    void Le(std::uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void Object(const GUID& g, const Bytes& payload)
    {
        Guid(g);
        Le(payload.size(), 8);
        b.insert(b.end(), payload.begin(), payload.end());
    }
};

struct ContainerTest : ::testing::Test {
    TempDir dir;
    std::string path = dir.path + "/session.ubrf";

    // With UBRF_SEED_DIR set, the last file each test wrote joins the container fuzzer's seeds.
    void TearDown() override
    {
        const char* seeds = std::getenv("UBRF_SEED_DIR");
        if (!seeds || ReadAll(path).empty())
            return;
        WriteAll(std::string(seeds) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                 ReadAll(path));
    }

    CComPtr<IUBRFWriter> Writer()
    {
        auto w = Make<IUBRFWriter>(CLSID_CUBRFWriter);
        EXPECT_EQ(w->Create(Bstr(path)), S_OK);
        return w;
    }
    CComPtr<IUBRFReader> Reader(HRESULT expected = S_OK)
    {
        auto r = Make<IUBRFReader>(CLSID_CUBRFReader);
        EXPECT_EQ(r->Open(Bstr(path)), expected);
        return r;
    }
};

BYTE kFour[4] = {1, 2, 3, 4};
BYTE kEight[8] = {10, 11, 12, 13, 14, 15, 16, 17};

} // namespace

TEST_F(ContainerTest, EveryObjectKindMatchesTheLayout)
{
    {
        auto w = Writer();
        BYTE three[3] = {7, 8, 9};
        ASSERT_EQ(w->WriteObject(kA, three, 3), S_OK);
        // A list of two objects and a single object holding two more: four items.
        ASSERT_EQ(w->BeginObjectList(kL), S_OK);
        ASSERT_EQ(w->WriteObject(kA, kFour, 4), S_OK);
        ASSERT_EQ(w->WriteObject(kB, kEight, 8), S_OK);
        ASSERT_EQ(w->BeginSingleObject(kM), S_OK);
        ASSERT_EQ(w->WriteObject(kA, kFour, 4), S_OK);
        ASSERT_EQ(w->Write(kFour, 2), S_OK);
        ASSERT_EQ(w->WriteObject(kB, nullptr, 0), S_OK);
        ASSERT_EQ(w->EndSingleObject(), S_OK);
        // A nested empty list counts as one item.
        ASSERT_EQ(w->BeginObjectList(kM), S_OK);
        ASSERT_EQ(w->EndObjectList(), S_OK);
        ASSERT_EQ(w->EndObjectList(), S_OK);
        EXPECT_EQ(w->EndSingleObject(), E_FAIL);
        EXPECT_EQ(w->EndObjectList(), E_FAIL);
    }
    Expect e;
    e.Object(kA, {7, 8, 9});
    Expect single;
    single.b.clear();
    single.Object(kA, {1, 2, 3, 4});
    single.b.insert(single.b.end(), {1, 2});
    single.Object(kB, {});
    Expect inner;
    inner.b.clear();
    inner.Guid(kM);
    inner.Le(0, 4);
    Expect items;
    items.b.clear();
    items.Guid(kL);
    items.Le(6, 4); // A, B, the two inside M, M itself and the nested list
    items.Object(kA, {1, 2, 3, 4});
    items.Object(kB, {10, 11, 12, 13, 14, 15, 16, 17});
    items.Object(kM, single.b);
    items.Object(kListObjectType, inner.b);
    e.Object(kListObjectType, items.b);
    EXPECT_EQ(ReadAll(path), e.b);
}

TEST_F(ContainerTest, SmallestFilesAndTheListExample)
{
    {
        auto w = Writer();
    }
    EXPECT_EQ(ReadAll(path), (Bytes{'U', 'B', 'R', 'F'}));
    {
        auto w = Writer();
        w->BeginObjectList(kL);
        w->WriteObject(kA, kFour, 4);
        w->WriteObject(kB, kEight, 8);
        w->EndObjectList();
    }
    const Bytes f = ReadAll(path);
    ASSERT_EQ(f.size(), 4u + 24 + 80);
    EXPECT_EQ(win::ReadLE64(f.data() + 20), 80u);
    EXPECT_EQ(win::ReadLE32(f.data() + 28 + 16), 2u);

    {
        // Ends that do not match what was begun are refused and leave the layout intact.
        auto w = Writer();
        w->BeginObjectList(kL);
        w->BeginSingleObject(kA);
        w->Write(kFour, 4);
        EXPECT_EQ(w->EndObjectList(), E_FAIL); // would write a count into A's payload
        EXPECT_EQ(w->EndSingleObject(), S_OK);
        EXPECT_EQ(w->EndSingleObject(), E_FAIL); // the list is still open
        EXPECT_EQ(w->EndObjectList(), S_OK);
    }
    Expect items;
    items.b.clear();
    items.Guid(kL);
    items.Le(1, 4);
    items.Object(kA, {1, 2, 3, 4});
    Expect e;
    e.Object(kListObjectType, items.b);
    EXPECT_EQ(ReadAll(path), e.b);
}

TEST_F(ContainerTest, ReadsListsAndObjectsBack)
{
    {
        auto w = Writer();
        w->BeginObjectList(kM); // a list of another type comes first
        w->EndObjectList();
        w->BeginObjectList(kL);
        w->WriteObject(kA, kFour, 4);
        w->WriteObject(kB, kEight, 8);
        w->EndObjectList();
        w->WriteObject(kA, kEight, 8);
    }
    auto r = Reader();
    ULONG count = 0;
    ASSERT_EQ(r->EnterObjectList(kL, VARIANT_TRUE, &count), S_OK);
    EXPECT_EQ(count, 2u);
    BYTE buf[8] = {};
    EXPECT_EQ(r->ReadObject(kB, VARIANT_TRUE, buf, 8), S_OK);
    EXPECT_EQ(std::memcmp(buf, kEight, 8), 0);
    EXPECT_EQ(r->ReadObject(kA, VARIANT_TRUE, buf, 4), S_OK);
    EXPECT_EQ(std::memcmp(buf, kFour, 4), 0);
    EXPECT_EQ(r->ReadObject(kA, VARIANT_TRUE, buf, 3), E_FAIL); // wrong size, nothing read
    EXPECT_EQ(r->ReadObject(kM, VARIANT_TRUE, buf, 4), E_FAIL); // not in this list
    ASSERT_EQ(r->ExitObjectList(), S_OK);
    // The cursor stands after the list: the top-level A of 8 bytes is next.
    ULONGLONG size = 0;
    VARIANT_BOOL found = VARIANT_FALSE;
    ASSERT_EQ(r->EnterSingleObject(kA, VARIANT_FALSE, &size, &found), S_OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(r->Read(buf, 8), S_OK);
    EXPECT_EQ(std::memcmp(buf, kEight, 8), 0);
    EXPECT_EQ(r->ExitSingleObject(), S_OK);
    EXPECT_EQ(r->ExitObjectList(), E_FAIL);
}

TEST_F(ContainerTest, MissingListsStillBalance)
{
    {
        auto w = Writer();
        w->WriteObject(kA, kFour, 4);
        w->BeginObjectList(kM);
        w->WriteObject(kB, kEight, 8);
        w->EndObjectList();
    }
    auto r = Reader();
    ULONG count = 7;
    // Only a list of another type: S_FALSE, count 0, and the exit leaves the cursor at the end.
    EXPECT_EQ(r->EnterObjectList(kL, VARIANT_TRUE, &count), S_FALSE);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(r->ExitObjectList(), S_OK);
    ULONGLONG size = 0;
    VARIANT_BOOL found = VARIANT_TRUE;
    EXPECT_EQ(r->EnterSingleObject(kA, VARIANT_FALSE, &size, &found), S_OK);
    EXPECT_FALSE(found);
    // Inside the list there is no list at all: S_OK and count 0.
    ASSERT_EQ(r->EnterObjectList(kM, VARIANT_TRUE, &count), S_OK);
    EXPECT_EQ(r->EnterObjectList(kL, VARIANT_TRUE, &count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(r->ExitObjectList(), S_OK);
    BYTE buf[8];
    EXPECT_EQ(r->ReadObject(kB, VARIANT_TRUE, buf, 8), S_OK);
    EXPECT_EQ(r->ExitObjectList(), S_OK);
}

TEST_F(ContainerTest, DamagedFilesGiveErrors)
{
    auto r = Make<IUBRFReader>(CLSID_CUBRFReader);
    EXPECT_EQ(r->Open(Bstr(dir.path + "/absent")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    WriteAll(path, {'U', 'B'});
    EXPECT_EQ(r->Open(Bstr(path)), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
    WriteAll(path, {'R', 'I', 'F', 'F', 0, 0});
    EXPECT_EQ(r->Open(Bstr(path)), E_FAIL);

    {
        auto w = Writer();
        w->BeginObjectList(kL);
        w->WriteObject(kA, kEight, 8);
        w->EndObjectList();
    }
    const Bytes good = ReadAll(path);
    struct Case {
        const char* what;
        std::size_t at; // byte to patch (or the length to cut to, for truncation)
        std::uint64_t value; // 64-bit value written there
        bool truncate;
    };
    const Case cases[] = {
        {"truncated inside the item", good.size() - 3, 0, true},
        {"truncated inside a header", 4 + 10, 0, true},
        {"list size that wraps", 4 + 16, ~std::uint64_t{0} - 10, false},
        {"list size past the file", 4 + 16, 1000, false},
        {"list smaller than its head", 4 + 16, 4, false},
        {"item size past the list", 4 + 24 + 20 + 16, 9, false},
        {"item size that wraps", 4 + 24 + 20 + 16, ~std::uint64_t{0} - 23, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = good;
        if (c.truncate)
            bad.resize(c.at);
        else
            for (int i = 0; i < 8; ++i)
                bad[c.at + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
        WriteAll(path, bad);
        auto rd = Reader();
        ULONG count = 0;
        const HRESULT list = rd->EnterObjectList(kL, VARIANT_TRUE, &count);
        BYTE buf[8];
        const HRESULT item = rd->ReadObject(kA, VARIANT_TRUE, buf, 8);
        EXPECT_TRUE(FAILED(list) || FAILED(item)) << std::hex << list << " " << item;
        EXPECT_EQ(rd->ExitObjectList(), S_OK); // balanced even when the list was damaged
        rd->ExitSingleObject();
    }
}

TEST_F(ContainerTest, ReplacesTheOldFileOnlyWhenComplete)
{
    WriteAll(path, {'o', 'l', 'd'});
    {
        auto w = Writer();
        w->WriteObject(kA, kFour, 4);
        EXPECT_EQ(ReadAll(path), (Bytes{'o', 'l', 'd'}));
    }
    EXPECT_EQ(ReadAll(path).size(), 4u + 28);
    EXPECT_EQ(dir.Files().size(), 1u); // no temporary left behind
    const Bytes saved = ReadAll(path);
    {
        // A save abandoned with a list and an object still open must not replace the session.
        auto w = Writer();
        w->BeginObjectList(kL);
        w->BeginSingleObject(kB);
        w->Write(kEight, 8);
    }
    EXPECT_EQ(ReadAll(path), saved);
    EXPECT_EQ(dir.Files().size(), 1u);
    auto w = Make<IUBRFWriter>(CLSID_CUBRFWriter);
    EXPECT_EQ(w->Create(Bstr(dir.path + "/no/such/folder/x")), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(w->WriteObject(kA, kFour, 4), E_FAIL);
    auto raw = CComQIPtr<IRawDataReader>(Reader());
    ULONGLONG h = 5;
    EXPECT_EQ(raw->CreateHandle(&h), E_FAIL);
    EXPECT_EQ(raw->ReadData(1, 0, kFour, 4), E_INVALIDARG);
}
