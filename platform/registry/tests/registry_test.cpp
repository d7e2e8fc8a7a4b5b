/*
 * Drives the registry calls within one process and checks the status codes, the data handed back
 * and, where persistence matters, the hive file itself. Each test runs on the fixture's fresh
 * folder, so it starts with empty hives and builds the keys it needs. The name-listing helpers
 * walk an enumeration from index 0 until a call fails, which lets the tests compare complete
 * lists, order included. Expectations within a test build on the calls before them, so moving a
 * call can change what later ones should return.
 */
#include <cstring>
#include <vector>

#include "registry/hive_format.h"
#include "registry_fixture.h"

namespace {

// Copies the units in the machine's own byte order. No terminator is added, so text that needs one
// carries it in the view.
std::vector<BYTE> Wide(std::u16string_view s)
{
    std::vector<BYTE> v(s.size() * 2);
    std::memcpy(v.data(), s.data(), v.size());
    return v;
}

// cch goes in as the buffer size and comes out as the name's length without terminator, so it is
// set anew for each index. 256 leaves room for the longest key name, 255 units, and its
// terminator. Any failure ends the list, not just the end of the items, so a dead handle gives an
// empty one.
std::vector<std::u16string> SubkeyNames(HKEY k)
{
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        DWORD cch = 256;
        if (RegEnumKeyExW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, cch);
    }
    return names;
}

// Works like SubkeyNames, but value names come in stored order instead of sorted. A name too long
// for the buffer would also end the list.
std::vector<std::u16string> ValueNames(HKEY k)
{
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        DWORD cch = 256;
        if (RegEnumValueW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, cch);
    }
    return names;
}

} // namespace

TEST_F(RegistryTest, ValuesOfEveryTypeRoundTripThroughTheFile)
{
    // Lengths include the terminators: "one" and "two", each with a zero, plus the closing zero
    // make 9 units, and the surrogate pair in "Text" counts as 2 of its 14. Odd shapes are here on
    // purpose, such as a string of 3 bytes and a REG_NONE that carries data: the registry must
    // hand back whatever bytes it was given.
    struct Case {
        const char16_t* name;
        DWORD type;
        std::vector<BYTE> data;
    } cases[] = {
        {u"", REG_SZ, Wide(std::u16string_view(u"unnamed\0", 8))},
        {u"Text", REG_SZ, Wide(std::u16string_view(u"Harmolith \u00e9\U0001F3B5\0", 14))},
        {u"Expand", REG_EXPAND_SZ, Wide(std::u16string_view(u"$HOME/x\0", 8))},
        {u"Multi", REG_MULTI_SZ, Wide(std::u16string_view(u"one\0two\0\0", 9))},
        {u"Dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        {u"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {u"Binary", REG_BINARY, {0, 1, 2, 0xff}},
        {u"EmptyBinary", REG_BINARY, {}},
        {u"None", REG_NONE, {7}},
        {u"Unterminated", REG_SZ, {0x41, 0x00, 0x42}},
    };
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Vornwerk\\Common\\EncoderSettings");
    for (const auto& c : cases)
        ASSERT_EQ(RegSetValueExW(k, c.name, 0, c.type, c.data.data(), DWORD(c.data.size())), ERROR_SUCCESS) << c.type;

    // The file holds the bytes, not just this process's memory.
    auto root = registry::ParseHive(ReadText(registry::HiveFilePath(registry::Hive::CurrentUser)), nullptr);
    ASSERT_TRUE(root);
    const registry::RegKey* onDisk =
        root->FindSubkey(u"Software")->FindSubkey(u"Vornwerk")->FindSubkey(u"Common")->FindSubkey(u"EncoderSettings");
    ASSERT_TRUE(onDisk);
    for (const auto& c : cases) {
        const registry::RegValue* v = onDisk->FindValue(c.name);
        ASSERT_TRUE(v) << c.type;
        EXPECT_EQ(v->type, c.type);
        EXPECT_EQ(std::vector<BYTE>(v->data.begin(), v->data.end()), c.data);

        DWORD type = 0, size = 0;
        // A null data pointer asks for type and size alone; the second query below then fetches
        // the bytes.
        ASSERT_EQ(RegQueryValueExW(k, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        ASSERT_EQ(size, c.data.size());
        // The spare byte keeps data() from being null for the empty value, which would turn the
        // call into another size query. The 0xCC fill keeps untouched bytes from passing for
        // stored zeros.
        std::vector<BYTE> back(size + 1, 0xCC);
        ASSERT_EQ(RegQueryValueExW(k, c.name, nullptr, nullptr, back.data(), &size), ERROR_SUCCESS);
        // Cuts the buffer to the size reported by the second call, so a wrong size there fails the
        // comparison too.
        back.resize(size);
        EXPECT_EQ(back, c.data);
    }
    RegCloseKey(k);
}

TEST_F(RegistryTest, SmallBuffersAnswerMoreDataWithTheNeededSize)
{
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\T");
    const std::u16string text = u"0123456789";
    // Sizes are in bytes and include the terminator: (10 + 1) * 2 = 22.
    ASSERT_EQ(RegSetValueExW(k, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             DWORD((text.size() + 1) * 2)),
              ERROR_SUCCESS);
    char16_t buf[16] = {u'x'};
    // One byte short of the 22 needed. The call must fail, yet still report the needed size and
    // the type.
    DWORD size = 21, type = 0;
    EXPECT_EQ(RegQueryValueExW(k, u"Name", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 22u);
    EXPECT_EQ(type, REG_SZ);
    size = 22;
    // Asks for "name" where "Name" was stored, as value lookups ignore case.
    EXPECT_EQ(RegQueryValueExW(k, u"name", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(buf), text);

    // Enumeration: a name that does not fit is not stored; data that does not fit tells its size.
    char16_t name[5];
    // "Name" takes 4 units plus a terminator, so 4 is one too few. Unlike the data size, the count
    // is not raised to what is needed: it stays 4.
    DWORD cch = 4;
    EXPECT_EQ(RegEnumValueW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(cch, 4u);
    // Now the name fits and only the data is too large, so the same status comes with the data
    // size filled in.
    cch = 5;
    size = 4;
    EXPECT_EQ(RegEnumValueW(k, 0, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 22u);
    // The key holds a single value, so index 1 is already past the end.
    EXPECT_EQ(RegEnumValueW(k, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    EXPECT_EQ(RegQueryValueExW(k, u"Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExW(k, nullptr, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND); // unset default
    RegCloseKey(k);
}

TEST_F(RegistryTest, EnumerationOrderAndCaseRules)
{
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\Import Filters");
    // Added out of alphabetical order, so that stored order and sorted order give different lists.
    for (const char16_t* name : {u"zeta", u"Alpha", u"mid", u"beta"})
        ASSERT_EQ(SetDword(k, name, 1), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(k, u"ALPHA", 2), ERROR_SUCCESS); // same value: keeps its place and case
    ASSERT_EQ(RegDeleteValueW(k, u"MID"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(k, u"Mid", 3), ERROR_SUCCESS); // re-added: goes last
    EXPECT_EQ(ValueNames(k), (std::vector<std::u16string>{u"zeta", u"Alpha", u"beta", u"Mid"}));
    DWORD v = 0;
    // A third spelling reads the 2 written as "ALPHA", which shows that the write replaced the
    // data under "Alpha" and added no second value.
    ASSERT_EQ(GetDword(k, u"alpha", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 2u);

    // Subkeys, unlike values, are listed sorted by folded name, whatever order they were created
    // in. The é comes last because its code lies above the ASCII letters.
    for (const char16_t* name : {u"delta", u"Charlie", u"ECHO", u"bravo", u"alpha2", u"\u00e9clair"})
        RegCloseKey(Create(k, name));
    RegCloseKey(Create(k, u"CHARLIE")); // existing: keeps "Charlie"
    EXPECT_EQ(SubkeyNames(k),
              (std::vector<std::u16string>{u"alpha2", u"bravo", u"Charlie", u"delta", u"ECHO", u"\u00e9clair"}));

    HKEY same = nullptr;
    // Each part of the path differs in case from what was created, the accented letter included,
    // and the trailing backslash is accepted.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER,
                            u"SOFTWARE\\vornwerk\\HARMOLITH LUMEN EDITION 6\\import filters\\\u00c9CLAIR\\", 0,
                            KEY_READ, &same),
              ERROR_SUCCESS);
    RegCloseKey(same);
    RegCloseKey(k);
}

TEST_F(RegistryTest, CreateOpenAndTheClassesRootView)
{
    // A second handle to a root works before the hive holds anything, and stays a root.
    for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER}) {
        HKEY again = nullptr;
        // A null subkey opens the key itself, here a new handle to the root.
        ASSERT_EQ(RegOpenKeyExW(root, nullptr, 0, KEY_ALL_ACCESS, &again), ERROR_SUCCESS);
        DWORD size = 0, cch = 8;
        char16_t name[8];
        // A hive with nothing in it answers like an empty key: the value is not found, and no
        // error about a missing file comes through.
        EXPECT_EQ(RegQueryValueExW(again, u"x", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(RegEnumKeyExW(again, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
        // An empty path means the key behind the handle. As that is a root, both delete calls must
        // refuse, even though the handle was opened with full access.
        EXPECT_EQ(RegDeleteKeyW(again, u""), ERROR_ACCESS_DENIED);
        EXPECT_EQ(SHDeleteKeyW(again, u""), ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegDeleteValueW(again, u"x"), ERROR_FILE_NOT_FOUND);
        RegCloseKey(again);
    }

    HKEY k = nullptr;
    DWORD disposition = 0;
    // Creates the missing parents along the way. HKEY_CLASSES_ROOT shows
    // HKEY_LOCAL_MACHINE\Software\Classes, so the key made here is looked up through that longer
    // path below.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    const std::u16string lib = u"/opt/lib/libx.so";
    // A null value name means the key's default value; the read below names the same value with an
    // empty string.
    ASSERT_EQ(
        RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(lib.c_str()), DWORD((lib.size() + 1) * 2)),
        ERROR_SUCCESS);
    RegCloseKey(k);

    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                              u"Software\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000001}"
                              u"\\InprocServer32",
                              0, nullptr, 0, KEY_READ, nullptr, &k, &disposition),
              ERROR_SUCCESS);
    // The create call only opened a key that was there already, so both paths lead to the same
    // one.
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    char16_t buf[64];
    DWORD size = sizeof buf;
    ASSERT_EQ(RegQueryValueExW(k, u"", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(buf), lib);
    RegCloseKey(k);

    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Missing", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    // k still held the handle closed above, so this shows that a failed open clears the output.
    EXPECT_EQ(k, nullptr);
    // A path is relative to its handle and may not begin with a backslash.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"\\Software", 0, KEY_READ, &k), ERROR_BAD_PATHNAME);
    // 256 units is one more than a key name may have. That is a different error from a well-formed
    // name that does not exist.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, std::u16string(256, u'k').c_str(), 0, KEY_READ, &k),
              ERROR_INVALID_PARAMETER);

    // A handle opened for reading may not write, and may not create below it.
    k = Create(HKEY_CURRENT_USER, u"Software\\R", KEY_READ);
    EXPECT_EQ(SetDword(k, u"x", 1), ERROR_ACCESS_DENIED);
    HKEY child = nullptr;
    EXPECT_EQ(RegCreateKeyExW(k, u"New", 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr), ERROR_ACCESS_DENIED);
    RegCloseKey(k);

    // Counts of a root key.
    DWORD subkeys = 99, values = 99;
    ASSERT_EQ(RegQueryInfoKeyW(HKEY_CURRENT_USER, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // Everything made under this root sits below "Software", and the refused calls left nothing
    // behind, so one subkey and no values remain.
    EXPECT_EQ(subkeys, 1u);
    EXPECT_EQ(values, 0u);
}

TEST_F(RegistryTest, DeletingKeysAndTrees)
{
    HKEY plugins = Create(HKEY_CURRENT_USER, u"Software\\H\\Plug Ins");
    RegCloseKey(Create(plugins, u"VST\\Reverb\\Presets"));
    RegCloseKey(Create(plugins, u"DirectX\\Echo"));
    // Kept open into the tree that is deleted below, to see what becomes of a handle whose key
    // goes away.
    HKEY inside = Create(plugins, u"VST\\Reverb");
    ASSERT_EQ(SetDword(inside, u"x", 1), ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteKeyW(plugins, u"VST"), ERROR_ACCESS_DENIED); // has subkeys
    // Removes the last part of the path only; DirectX stays and is the one name listed further
    // down.
    EXPECT_EQ(RegDeleteKeyW(plugins, u"DirectX\\Echo"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(plugins, u"DirectX\\Echo"), ERROR_FILE_NOT_FOUND);
    // Takes the subkeys along, where RegDeleteKeyW refused the same key above.
    EXPECT_EQ(SHDeleteKeyW(plugins, u"vst"), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(plugins), std::vector<std::u16string>{u"DirectX"});

    // A handle into the deleted tree stays dead even when the path is created again.
    EXPECT_EQ(SetDword(inside, u"x", 2), ERROR_KEY_DELETED);
    // Puts a new key at the old path. The old handle belongs to the deleted key and not to the
    // path, so it must not come back to life.
    RegCloseKey(Create(plugins, u"VST\\Reverb"));
    DWORD v;
    EXPECT_EQ(GetDword(inside, u"x", v), ERROR_KEY_DELETED);
    RegCloseKey(inside);

    ASSERT_EQ(SetDword(plugins, u"Count", 2), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(plugins, nullptr), ERROR_SUCCESS); // empties, keeps the key
    EXPECT_TRUE(SubkeyNames(plugins).empty());
    EXPECT_TRUE(ValueNames(plugins).empty());
    // The handle still works after the tree below it was emptied, because the key itself was kept.
    EXPECT_EQ(SetDword(plugins, u"Count", 3), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED); // a root stays
    RegCloseKey(plugins);
}

TEST_F(RegistryTest, ReadOnlyHiveRefusesChangesButReads)
{
    HKEY k = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32");
    ASSERT_EQ(SetDword(k, u"before", 1), ERROR_SUCCESS);
    RegCloseKey(k);
    // Taken after the last permitted write, so any later difference comes from a call that should
    // have been refused.
    const std::string before = ReadText(registry::HiveFilePath(registry::Hive::LocalMachine));

    ASSERT_TRUE(registry::SetHiveReadOnly(registry::Hive::LocalMachine, true));
    EXPECT_TRUE(registry::IsHiveReadOnly(registry::Hive::LocalMachine));
    EXPECT_FALSE(registry::IsHiveReadOnly(registry::Hive::CurrentUser));
    // The key exists, but asking for write access is enough to be refused; the same path opens
    // with KEY_READ further down.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(k, nullptr);
    // Read access does not help here, since the key would have to be created.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New", 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"x", 1), ERROR_ACCESS_DENIED);
    // HKEY_CLASSES_ROOT lives in the local machine hive, so it is read-only along with it.
    EXPECT_EQ(RegSetValueExW(HKEY_CLASSES_ROOT, u"x", 0, REG_BINARY, nullptr, 0), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE"), ERROR_ACCESS_DENIED);

    k = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32", KEY_READ);
    DWORD v = 0;
    EXPECT_EQ(GetDword(k, u"before", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 1u);
    RegCloseKey(k);
    EXPECT_EQ(ReadText(registry::HiveFilePath(registry::Hive::LocalMachine)), before);

    // The read-only state belongs to a single hive; the current user's can still be written.
    HKEY user = Create(HKEY_CURRENT_USER, u"Software\\Writable");
    EXPECT_EQ(SetDword(user, u"x", 1), ERROR_SUCCESS);
    RegCloseKey(user);

    ASSERT_TRUE(registry::SetHiveReadOnly(registry::Hive::LocalMachine, false));
    // The very write refused above succeeds once the flag is off.
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"x", 1), ERROR_SUCCESS);
}

TEST_F(RegistryTest, DamagedHiveIsReportedAndKeptAside)
{
    const std::string path = registry::HiveFilePath(registry::Hive::CurrentUser);
    const std::string damaged = "HARMOLITH REGISTRY 1\n[Software]\n\"v\"=dword:12\n";
    WriteText(path, damaged);

    testing::internal::CaptureStderr();
    HKEY k = nullptr;
    // The first call to meet the damage reports it, and it already moves the file aside, as the
    // checks below show.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &k), ERROR_REGISTRY_CORRUPT);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find("line 3"), std::string::npos) << message;

    std::vector<std::string> aside;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
        if (e.path().filename().string().starts_with("HKEY_CURRENT_USER.hive.damaged-"))
            aside.push_back(e.path());
    // Exactly one copy is kept, byte for byte, and the original name is free for a fresh hive.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadText(aside[0]), damaged);
    EXPECT_FALSE(std::filesystem::exists(path));

    // The next call starts from an empty hive and writes a fresh file.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    k = Create(HKEY_CURRENT_USER, u"Software");
    EXPECT_EQ(SetDword(k, u"v", 1), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_TRUE(registry::ParseHive(ReadText(path), nullptr));

    // A read-only hive that is damaged is reported but left where it is.
    WriteText(path, "not a hive\n");
    ASSERT_TRUE(registry::SetHiveReadOnly(registry::Hive::CurrentUser, true));
    testing::internal::CaptureStderr();
    // The file was replaced behind the process's back after a good write, so the call has to
    // notice the new content and not answer from memory.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &k), ERROR_REGISTRY_CORRUPT);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("read-only"), std::string::npos);
    EXPECT_EQ(ReadText(path), "not a hive\n");
}

TEST_F(RegistryTest, BadHandlesAndNullPointers)
{
    HKEY closed = Create(HKEY_CURRENT_USER, u"Software\\X");
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    // A closed handle is recognized as such, so closing twice is an error and not a crash.
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS); // predefined keys close quietly

    int local = 0;
    // The bad handles are null, one already closed, the address of something that is no key, and a
    // number sign-extended to pointer width that is not among the accepted predefined keys. Each
    // call must recognize all four.
    for (HKEY bad : {HKEY(nullptr), closed, reinterpret_cast<HKEY>(&local),
                     reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(LONG(0x80000003u))))}) {
        // Starts as a non-null value to show that a failed open resets it.
        HKEY out = reinterpret_cast<HKEY>(1);
        DWORD size = 4, v = 0, cch = 8;
        char16_t name[8];
        EXPECT_EQ(RegOpenKeyExW(bad, u"x", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(RegCreateKeyExW(bad, u"x", 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryValueExW(bad, u"x", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(SetDword(bad, u"x", 1), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteValueW(bad, u"x"), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegEnumKeyExW(bad, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegEnumValueW(bad, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
        EXPECT_EQ(SHDeleteKeyW(bad, u"x"), ERROR_INVALID_HANDLE);
    }

    // Opens the key again with a live handle, so the errors below come from the other arguments.
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\X");
    ASSERT_EQ(SetDword(k, u"v", 1), ERROR_SUCCESS);
    DWORD v = 0, reserved = 0, cch = 8;
    char16_t name[8];
    EXPECT_EQ(RegOpenKeyExW(k, u"y", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExW(k, u"y", 0, nullptr, 0, KEY_READ, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    // A data buffer without a size is refused, since the call could not know how much fits. With
    // both null, the last query below succeeds.
    EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), nullptr),
              ERROR_INVALID_PARAMETER);
    // The reserved argument must be null, even when it points to a zero.
    EXPECT_EQ(RegQueryValueExW(k, u"v", &reserved, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    // Null data is an error only with a length: 4 bytes cannot be read from nowhere, while null
    // with length 0 stores an empty value.
    EXPECT_EQ(RegSetValueExW(k, u"v", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
    EXPECT_EQ(RegEnumValueW(k, 0, nullptr, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegEnumKeyExW(k, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteKeyW(k, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExW(k, std::u16string(16384, u'n').c_str(), 0, REG_BINARY, nullptr, 0),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS); // existence probe
    RegCloseKey(k);
}

TEST_F(RegistryTest, EightBitCallsStoreUtf16)
{
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vornwerk\\Common\\EncoderSettings\\lame-mp3", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // é as two UTF-8 bytes, which makes sizeof text 4 - 1 + 2 + 1 = 6 with the terminator.
    const char text[] = "caf\xC3\xA9";
    ASSERT_EQ(RegSetValueExA(k, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);

    char16_t wide[16];
    DWORD size = sizeof wide;
    ASSERT_EQ(RegQueryValueExW(k, u"name", nullptr, nullptr, reinterpret_cast<BYTE*>(wide), &size), ERROR_SUCCESS);
    // Stored as UTF-16: four units and a terminator, 5 * 2 = 10 bytes.
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::u16string(wide), u"caf\u00e9");

    char back[16];
    // One byte short. The size reported back is 6, counted in the caller's 8-bit text and not in
    // the 10 stored bytes, and the next call reuses it as its buffer size.
    size = 5;
    EXPECT_EQ(RegQueryValueExA(k, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(back), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof text);
    ASSERT_EQ(RegQueryValueExA(k, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(back), &size), ERROR_SUCCESS);
    EXPECT_STREQ(back, text);

    char name[8];
    DWORD cch = sizeof name;
    DWORD type = 0;
    size = sizeof back;
    ASSERT_EQ(RegEnumValueA(k, 0, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(back), &size), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Name");
    // The name's length comes back without its terminator, whereas the data size includes one.
    EXPECT_EQ(cch, 4u);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_STREQ(back, text);
    RegCloseKey(k);
    // Finds the key in another case, and can delete it with the plain call because it has no
    // subkeys.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Vornwerk\\Common\\EncoderSettings\\LAME-MP3"), ERROR_SUCCESS);
}
