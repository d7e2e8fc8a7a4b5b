/*
 * Exercises CRegistry against a registry kept in a temporary directory, which the fixture creates
 * for each test and selects through an environment variable. Values are written through the
 * wrapper or, where an exact type and byte layout matter, through the raw registry functions,
 * which also check what the wrapper stored. A small in-memory stream feeds the binary tests and
 * shows how the wrapper reads from a stream and reacts when a read fails.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "com/atl/object.h"
#include "registry/hive.h"
#include "shared/Registry.h"

namespace {

// A stream over a byte vector that counts its reads and can be told to fail.
class VectorStreamImpl : public CComObjectRootEx<CComSingleThreadModel>, public IStream {
public:
    BEGIN_COM_MAP(VectorStreamImpl)
    COM_INTERFACE_ENTRY(IStream)
    END_COM_MAP()

    explicit VectorStreamImpl(std::vector<BYTE> bytes) : bytes_(std::move(bytes)) {}
    // Counts every call to Read, including failed ones and the one that finds no data left.
    int reads = 0;
    bool failReads = false;

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* read) override
    {
        ++reads;
        if (failReads) {
            *read = 0;
            return STG_E_READFAULT;
        }
        // pos_ never passes the end, so the subtraction cannot wrap. At the end n is 0.
        const ULONG n = static_cast<ULONG>(std::min<std::size_t>(cb, bytes_.size() - pos_));
        std::copy_n(bytes_.begin() + std::ptrdiff_t(pos_), n, static_cast<BYTE*>(pv));
        pos_ += n;
        *read = n;
        // A read that stops exactly at the end still returns S_OK, so a caller asking for full
        // blocks learns of the end only from one more call.
        return n < cb ? S_FALSE : S_OK;
    }
    // The remaining methods refuse, so code under test that needs to seek or ask for the size up
    // front would fail here.
    STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

private:
    std::vector<BYTE> bytes_;
    std::size_t pos_ = 0;
};
using VectorStream = CComObjectStackEx<VectorStreamImpl>;

// Gives 3, 10, 17 and so on modulo 256. No value repeats within 256 bytes, so a shifted copy does
// not compare equal.
std::vector<BYTE> Pattern(std::size_t n)
{
    std::vector<BYTE> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<BYTE>(i * 7 + 3);
    return v;
}

constexpr const char16_t* kRoot = u"Software\\Vornwerk\\Harmolith Lumen Edition 6";

} // namespace

// Gives each test an empty registry of its own and an open key in it, reg_, and puts the
// environment back afterwards.
class CRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("VORNWERK_REGISTRY_DIR");
        // Copied now because the pointer from getenv may no longer be valid after setenv.
        saved_ = base ? base : "";
        std::string tmpl = (base && *base ? std::string(base) : std::string("/tmp")) + "/shared-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable buffer and leaves the
        // real path in tmpl.
        ASSERT_TRUE(mkdtemp(tmpl.data()));
        dir_ = tmpl;
        setenv("VORNWERK_REGISTRY_DIR", dir_.c_str(), 1);
        // Comes after setenv so that the key is created in the new directory and not in the user's
        // own registry.
        ASSERT_EQ(reg_.Open(HKEY_CURRENT_USER, kRoot, false), ERROR_SUCCESS);
    }
    void TearDown() override
    {
        // The key is let go before the directory under it is deleted.
        reg_.Close();
        std::filesystem::remove_all(dir_);
        // A variable that was set but empty is treated like one that was not set.
        if (saved_.empty())
            unsetenv("VORNWERK_REGISTRY_DIR");
        else
            setenv("VORNWERK_REGISTRY_DIR", saved_.c_str(), 1);
    }
    // Stores bytes under any type, even one that does not suit them. The second write goes through
    // a separate handle and settles the type. A failed ASSERT leaves only this helper, not the
    // calling test.
    void SetRaw(const char16_t* name, DWORD type, const std::vector<BYTE>& data)
    {
        ASSERT_EQ(reg_.WriteBinary(name, data.data(), DWORD(data.size())), ERROR_SUCCESS);
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRoot, 0, KEY_SET_VALUE, &k), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(k, name, 0, type, data.data(), DWORD(data.size())), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    // Spells out UTF-16 with the low byte first, so u'a' becomes 0x61, 0x00. Leaving out the
    // terminator gives data that a careless string read would run past.
    static std::vector<BYTE> Text(const std::u16string& s, bool terminated = true)
    {
        std::vector<BYTE> v;
        for (char16_t c : s) {
            v.push_back(c & 0xFF);
            v.push_back(c >> 8);
        }
        if (terminated)
            v.insert(v.end(), {0, 0});
        return v;
    }

    CRegistry reg_;
    std::string dir_;
    std::string saved_;
};

TEST_F(CRegistryTest, ReadStringTakesOnlyShortRegSz)
{
    // These straddle the length limit: with the terminator they take 510 and 512 bytes, and only
    // the first is accepted.
    const std::u16string s254(254, u'a'), s255(255, u'b');
    SetRaw(u"s254", REG_SZ, Text(s254));
    SetRaw(u"s255", REG_SZ, Text(s255));
    SetRaw(u"dword", REG_DWORD, {1, 0, 0, 0});
    SetRaw(u"expand", REG_EXPAND_SZ, Text(u"$HOME"));
    // The explicit length keeps the inner null, and Text adds another, which makes the double null
    // that ends a REG_MULTI_SZ.
    SetRaw(u"multi", REG_MULTI_SZ, Text(std::u16string(u"a\0", 2)));
    SetRaw(u"bare", REG_SZ, Text(u"abc", false));
    // All five characters and the terminator are stored, but reading stops at the first null and
    // yields "ab".
    SetRaw(u"embedded", REG_SZ, Text(std::u16string(u"ab\0cd", 5)));
    struct Case {
        const char16_t* name;
        std::u16string expected;
    } cases[] = {
        {u"s254", s254},        {u"s255", u"default"},    {u"dword", u"default"}, {u"expand", u"default"},
        {u"multi", u"default"}, {u"missing", u"default"}, {u"bare", u"abc"},      {u"embedded", u"ab"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reg_.ReadString(c.name, u"default").str(), c.expected) << win::Utf16ToUtf8(c.name);

    reg_.WriteString(u"written", u"C:/Audio");
    DWORD type = 0, size = 0;
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRoot, 0, KEY_READ, &k), ERROR_SUCCESS);
    // A null data pointer asks only for the type and the size in bytes.
    ASSERT_EQ(RegQueryValueExW(k, u"written", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 18u); // 8 characters and the terminator
    EXPECT_EQ(reg_.ReadString(u"written", u"").str(), u"C:/Audio");
}

TEST_F(CRegistryTest, ReadDwordTakesExactlyFourBytesOfAnyType)
{
    reg_.WriteDword(u"Mode", 3);
    // Four bytes with the lowest first, so they read as 0x12345678 although the type is not
    // REG_DWORD. The eight-byte and two-byte values fall back to the default.
    SetRaw(u"binary4", REG_BINARY, {0x78, 0x56, 0x34, 0x12});
    SetRaw(u"qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0});
    SetRaw(u"short", REG_BINARY, {1, 2});
    EXPECT_EQ(reg_.ReadDword(u"Mode", 9), 3u);
    EXPECT_EQ(reg_.ReadDword(u"binary4", 9), 0x12345678u);
    EXPECT_EQ(reg_.ReadDword(u"qword", 9), 9u);
    EXPECT_EQ(reg_.ReadDword(u"short", 9), 9u);
    EXPECT_EQ(reg_.ReadDword(u"missing", 9), 9u);
    EXPECT_EQ(reg_.GetValueType(u"Mode"), REG_DWORD);
    EXPECT_EQ(reg_.GetValueType(u"missing"), REG_NONE);
    // Looked up in lower case on purpose: value names ignore case.
    EXPECT_TRUE(reg_.ValueExists(u"mode"));
    reg_.DeleteValue(u"Mode");
    reg_.DeleteValue(u"Mode"); // a missing value is no error
    EXPECT_FALSE(reg_.ValueExists(u"Mode"));
}

TEST_F(CRegistryTest, OpenCreatesInBothModesAndAFailedOpenReadsDefaults)
{
    CRegistry r;
    // The key does not exist yet. The fixture opens its key with false and this call passes true,
    // so creation is covered for both values of the flag.
    EXPECT_EQ(r.Open(HKEY_CURRENT_USER, u"Software\\Vornwerk\\New\\Deep", true), ERROR_SUCCESS);
    EXPECT_EQ(r.ReadDword(u"x", 5), 5u);
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Vornwerk\\New\\Deep", 0, KEY_READ, &k), ERROR_SUCCESS);
    RegCloseKey(k);

    // Opening again lets go of the first key: writes land in the second.
    ASSERT_EQ(r.Open(HKEY_CURRENT_USER, kRoot, false), ERROR_SUCCESS);
    r.WriteDword(u"second", 2);
    // Read through the fixture's own handle, which shows that the write reached the shared key.
    EXPECT_EQ(reg_.ReadDword(u"second", 0), 2u);

    // With this hive read-only the missing key cannot be created, which makes the next Open fail.
    ASSERT_TRUE(registry::SetHiveReadOnly(registry::Hive::LocalMachine, true));
    EXPECT_EQ(r.Open(HKEY_LOCAL_MACHINE, u"Software\\Vornwerk\\Missing", true), ERROR_ACCESS_DENIED);
    // r held a valid key before the failed Open. From here on it must act as if it had none: reads
    // give defaults, listings add nothing and binary calls return errors.
    EXPECT_EQ(r.ReadString(u"InstallDirectory", u"none").str(), u"none");
    EXPECT_EQ(r.ReadDword(u"x", 7), 7u);
    std::vector<CString> names, data;
    r.EnumStringValues(names, data);
    r.EnumSubKeys(names);
    EXPECT_TRUE(names.empty());
    BYTE buf[4];
    EXPECT_NE(r.ReadBinary(u"x", buf, sizeof buf), ERROR_SUCCESS);
    EXPECT_EQ(r.WriteBinary(u"x", buf, sizeof buf), ERROR_INVALID_HANDLE);
    // Undone here because the setting is not part of the fixture and TearDown does not reset it.
    registry::SetHiveReadOnly(registry::Hive::LocalMachine, false);
}

TEST_F(CRegistryTest, EnumerationsListInRegistryOrder)
{
    CRegistry r;
    ASSERT_EQ(r.Open(HKEY_CURRENT_USER, u"Software\\Vornwerk\\Jacketry\\PaperPresets", false), ERROR_SUCCESS);
    // Written in the order b, c, a so that the expected listing differs from alphabetical order. c
    // is a DWORD and must be missing from the string listing but present among the value names.
    r.WriteString(u"b", u"second");
    r.WriteDword(u"c", 3);
    r.WriteString(u"a", u"first");
    std::vector<CString> names, data;
    r.EnumStringValues(names, data);
    ASSERT_EQ(names.size(), 2u);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(names[0].str(), u"b");
    EXPECT_EQ(data[0].str(), u"second");
    EXPECT_EQ(names[1].str(), u"a");
    EXPECT_EQ(data[1].str(), u"first");

    // Emptied before each listing so that the counts cover that listing alone.
    names.clear();
    r.EnumValueNames(names);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[1].str(), u"c");

    // A long value of another type is passed over; a string too long for the data
    // buffer ends the listing.
    const std::vector<BYTE> blob = Pattern(1000);
    ASSERT_EQ(r.WriteBinary(u"blob", blob.data(), DWORD(blob.size())), ERROR_SUCCESS);
    r.WriteString(u"d", u"after the blob");
    r.WriteString(u"long", std::u16string(300, u'x').c_str());
    // Stored after the overlong string, so it must not appear. That leaves b, a and d.
    r.WriteString(u"e", u"hidden");
    names.clear();
    data.clear();
    r.EnumStringValues(names, data);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[2].str(), u"d");
    EXPECT_EQ(data[2].str(), u"after the blob");

    CRegistry plugins;
    ASSERT_EQ(plugins.Open(HKEY_CURRENT_USER, u"Software\\H\\Plug Ins", false), ERROR_SUCCESS);
    CRegistry sub;
    // Opening a nested path also creates the keys above it, which is how VST and DirectX come to
    // exist. DirectX is created second but listed first.
    sub.Open(HKEY_CURRENT_USER, u"Software\\H\\Plug Ins\\VST\\Reverb", false);
    sub.Open(HKEY_CURRENT_USER, u"Software\\H\\Plug Ins\\DirectX\\Echo", false);
    names.clear();
    plugins.EnumSubKeys(names);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].str(), u"DirectX");
    EXPECT_EQ(names[1].str(), u"VST");
    // VST goes together with the Reverb key below it. The second call reports false because
    // nothing is left to delete.
    EXPECT_TRUE(plugins.DeleteSubKey(u"VST"));
    EXPECT_FALSE(plugins.DeleteSubKey(u"VST"));
    // An empty name is no subkey: the held key and what is below it stay.
    plugins.WriteDword(u"kept", 7);
    EXPECT_FALSE(plugins.DeleteSubKey(u""));
    EXPECT_EQ(plugins.ReadDword(u"kept", 0), 7u);
    names.clear();
    plugins.EnumSubKeys(names);
    EXPECT_EQ(names.size(), 1u);
}

TEST_F(CRegistryTest, BinaryValuesThroughBuffersAndStreams)
{
    const std::vector<BYTE> preset = Pattern(44);
    ASSERT_EQ(reg_.WriteBinary(u"Preset", preset.data(), DWORD(preset.size())), ERROR_SUCCESS);
    std::vector<BYTE> back(44);
    // One byte short of the stored 44, which must be reported rather than answered with cut data.
    EXPECT_EQ(reg_.ReadBinary(u"Preset", back.data(), 43), ERROR_MORE_DATA);
    ASSERT_EQ(reg_.ReadBinary(u"Preset", back.data(), 44), ERROR_SUCCESS);
    EXPECT_EQ(back, preset);

    // 512 bytes: reads of 256, 256 and 0, stored as one value.
    VectorStream exact(Pattern(512));
    ASSERT_EQ(reg_.WriteBinaryFromStream(&exact, u"Curve"), ERROR_SUCCESS);
    EXPECT_EQ(exact.reads, 3);
    std::vector<BYTE> stored(600);
    DWORD size = 0;
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRoot, 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExW(k, u"Curve", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 512u);

    // A stream with no data still creates a value, of zero length, instead of leaving the name
    // absent.
    VectorStream empty(std::vector<BYTE>{});
    ASSERT_EQ(reg_.WriteBinaryFromStream(&empty, u"Empty"), ERROR_SUCCESS);
    ASSERT_EQ(RegQueryValueExW(k, u"Empty", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 0u);
    RegCloseKey(k);

    VectorStream broken(Pattern(100));
    broken.failReads = true;
    // The stream's STG_E_READFAULT comes back as the matching Win32 code, and no value is left
    // behind.
    EXPECT_EQ(reg_.WriteBinaryFromStream(&broken, u"Broken"), ERROR_READ_FAULT);
    EXPECT_FALSE(reg_.ValueExists(u"Broken"));

    // 1000 bytes written from a stream come back through a memory stream unchanged.
    const std::vector<BYTE> markers = Pattern(1000);
    VectorStream source(markers);
    ASSERT_EQ(reg_.WriteBinaryFromStream(&source, u"Markers"), ERROR_SUCCESS);
    CComPtr<IStream> memory;
    // TRUE makes the stream free its memory when the last reference is released.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &memory), S_OK);
    ASSERT_EQ(reg_.ReadBinaryToStream(memory, u"Markers"), ERROR_SUCCESS);
    LARGE_INTEGER zero{};
    // Writing left the position at the end, so it has to go back to the start before reading.
    ASSERT_EQ(memory->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    // Larger than the 1000 bytes expected, so any surplus would be read as well and fail the
    // comparison.
    std::vector<BYTE> roundTrip(1200);
    ULONG got = 0;
    memory->Read(roundTrip.data(), ULONG(roundTrip.size()), &got);
    roundTrip.resize(got);
    EXPECT_EQ(roundTrip, markers);
    EXPECT_EQ(reg_.ReadBinaryToStream(memory, u"Missing"), ERROR_FILE_NOT_FOUND);
}
