/*
 * Checks the text form of a hive in both directions: key trees built in memory are serialized and
 * parsed back, and hand-written text goes straight to the parser. The helpers build the inputs as
 * raw bytes, UTF-16 data and child keys filed under their folded names. Round trips compare the
 * exact text as well as the restored names, types and bytes, while damaged input must fail with
 * the right line number. The tests share no state and touch no file, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "registry/hive_format.h"
#include "registry/registry.h"

using registry::HiveParseError;
using registry::ParseHive;
using registry::RegKey;
using registry::RegValue;
using registry::SerializeHive;

namespace {

// Lets the tables list bytes as plain ints. Each one is cut to its low 8 bits, so entries should
// stay within 0 to 255.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> b)
{
    std::vector<std::uint8_t> v;
    for (int x : b)
        v.push_back(static_cast<std::uint8_t>(x));
    return v;
}

// Stores each unit low byte first, so U+00E9 becomes E9 00. No terminator is added: callers put it
// into the view and give the length, because a view made from a bare literal stops at the first
// zero.
std::vector<std::uint8_t> Utf16Bytes(std::u16string_view s)
{
    std::vector<std::uint8_t> v;
    for (char16_t c : s) {
        v.push_back(c & 0xFF);
        v.push_back(c >> 8);
    }
    return v;
}

// The map key is the folded name, which is what lookups use; the name field keeps the case as
// written. Calling this again with a name that folds the same replaces the earlier key and leaves
// references to it dangling. Adding siblings does no harm, as each key has its own allocation.
RegKey& Child(RegKey& parent, std::u16string name)
{
    auto& slot = parent.subkeys[registry::FoldName(name)];
    slot = std::make_unique<RegKey>();
    slot->name = std::move(name);
    return *slot;
}

// Drops the header line so that expectations hold only sections and values. Text without a line
// end would come back whole, since npos + 1 wraps to 0.
std::string Lines(const RegKey& root)
{
    std::string text = SerializeHive(root);
    return text.substr(text.find('\n') + 1);
}

} // namespace

TEST(HiveFormat, EachValueHasAReadableLineThatReadsBackToTheSameBytes)
{
    // In a multi_sz, a single zero unit is an empty list and two are a list of one empty string;
    // "a" with one zero lacks the closing one and falls back to hex(7). Numbers print most
    // significant digit first: the bytes 2a 00 00 00 give 0000002a. The type inside hex() is
    // decimal, so 0x12345678 appears as 305419896.
    struct Case {
        RegValue value;
        std::string line;
    } cases[] = {
        {{u"", REG_SZ, Utf16Bytes(std::u16string_view(u"C:/Temp\0", 8))}, "@=sz:\"C:/Temp\""},
        {{u"Quote\"d", REG_SZ, Utf16Bytes(std::u16string_view(u"a\\b\n\t\0", 6))},
         "\"Quote\\\"d\"=sz:\"a\\\\b\\n\\t\""},
        {{u"Empty", REG_SZ, Utf16Bytes(std::u16string_view(u"\0", 1))}, "\"Empty\"=sz:\"\""},
        {{u"Path", REG_EXPAND_SZ, Utf16Bytes(std::u16string_view(u"%HOME%/x\0", 9))},
         "\"Path\"=expand_sz:\"%HOME%/x\""},
        {{u"List", REG_MULTI_SZ, Utf16Bytes(std::u16string_view(u"a\0bc\0\0", 6))}, "\"List\"=multi_sz:\"a\",\"bc\""},
        {{u"NoList", REG_MULTI_SZ, Utf16Bytes(std::u16string_view(u"\0", 1))}, "\"NoList\"=multi_sz:"},
        {{u"OneEmpty", REG_MULTI_SZ, Utf16Bytes(std::u16string_view(u"\0\0", 2))}, "\"OneEmpty\"=multi_sz:\"\""},
        {{u"Count", REG_DWORD, Bytes({0x2a, 0, 0, 0})}, "\"Count\"=dword:0000002a"},
        {{u"Big", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 0x80})}, "\"Big\"=qword:8007060504030201"},
        {{u"Blob", REG_BINARY, Bytes({0, 0xff, 0x20})}, "\"Blob\"=binary:00 ff 20"},
        {{u"NoBytes", REG_BINARY, {}}, "\"NoBytes\"=binary:"},
        {{u"Nothing", REG_NONE, {}}, "\"Nothing\"=hex(0):"},
        // Data no text form reproduces exactly keeps its bytes.
        {{u"Odd", REG_SZ, Bytes({0x41, 0, 0x42})}, "\"Odd\"=hex(1):41 00 42"},
        {{u"Unterminated", REG_SZ, Utf16Bytes(u"ab")}, "\"Unterminated\"=hex(1):61 00 62 00"},
        {{u"Short", REG_DWORD, Bytes({1, 2, 3})}, "\"Short\"=hex(4):01 02 03"},
        {{u"BadList", REG_MULTI_SZ, Utf16Bytes(std::u16string_view(u"a\0", 2))}, "\"BadList\"=hex(7):61 00 00 00"},
        {{u"Custom", 0x12345678u, Bytes({9})}, "\"Custom\"=hex(305419896):09"},
        // Embedded zeros, non-ASCII text and unpaired surrogates survive.
        {{u"Mixed", REG_SZ, Utf16Bytes(std::u16string_view(u"x\0y\u00e9\U0001F3B5\xD800\0", 8))},
         "\"Mixed\"=sz:\"x\\u0000y\xC3\xA9\xF0\x9F\x8E\xB5\\ud800\""},
    };
    for (const auto& c : cases) {
        RegKey root;
        Child(root, u"K").values.push_back(c.value);
        const std::string text = SerializeHive(root);
        EXPECT_EQ(Lines(root), "[K]\n" + c.line + "\n");
        HiveParseError err;
        auto back = ParseHive(text, &err);
        ASSERT_TRUE(back) << c.line << ": line " << err.line << " " << err.reason;
        // Looks up "k" although the key was stored as "K", so the parser must file keys under
        // folded names too.
        const RegKey* k = back->FindSubkey(u"k");
        ASSERT_TRUE(k);
        ASSERT_EQ(k->values.size(), 1u);
        EXPECT_EQ(k->values[0].name, c.value.name) << c.line;
        EXPECT_EQ(k->values[0].type, c.value.type) << c.line;
        EXPECT_EQ(k->values[0].data, c.value.data) << c.line;
    }
}

TEST(HiveFormat, KeysKeepCaseSortFoldedAndEscapeTheirNames)
{
    RegKey root;
    // A value on the root itself brings out the "[]" section; the table test above shows that a
    // root without values gets none.
    root.values.push_back({u"OnRoot", REG_DWORD, Bytes({1, 0, 0, 0})});
    RegKey& sw = Child(root, u"Software");
    Child(sw, u"beta");
    Child(sw, u"Alpha");
    // A closing bracket would end the section line and a percent sign starts an escape, so both
    // are written as % and four hex digits: ] is 5D and becomes %005d. The control character
    // becomes %0001, while é below stays plain UTF-8.
    Child(sw, u"odd]name%\x01");
    Child(sw, u"\u00e9t\u00e9");
    EXPECT_EQ(Lines(root), "[]\n\"OnRoot\"=dword:00000001\n"
                           "[Software]\n[Software\\Alpha]\n[Software\\beta]\n"
                           "[Software\\odd%005dname%0025%0001]\n[Software\\\xC3\xA9t\xC3\xA9]\n");
    auto back = ParseHive(SerializeHive(root), nullptr);
    ASSERT_TRUE(back);
    // Comparing the two texts checks the whole tree at once, order and case included.
    EXPECT_EQ(SerializeHive(*back), SerializeHive(root));
    EXPECT_EQ(back->FindSubkey(u"SOFTWARE")->FindSubkey(u"ODD]NAME%\x01")->name, u"odd]name%\x01");
    EXPECT_EQ(back->FindSubkey(u"software")->FindSubkey(u"\u00c9T\u00c9")->name, u"\u00e9t\u00e9");
}

TEST(HiveFormat, HandWrittenFileMergesRepeatsCreatesParentsAndTakesCrLf)
{
    // Starts with a UTF-8 byte order mark and mixes both line ends. A and A\B have no section of
    // their own, and the second section differs from the first only in case, so it must reach the
    // same key.
    auto root = ParseHive("\xEF\xBB\xBFHARMOLITH REGISTRY 1\r\n"
                          "; comment\n\n"
                          "[A\\B\\C]\r\n\"x\"=dword:00000001\r\n\"y\"=dword:00000002\n"
                          "[a\\b\\c]\n\"X\"=dword:00000003\n",
                          nullptr);
    ASSERT_TRUE(root);
    const RegKey* c = root->FindSubkey(u"A")->FindSubkey(u"B")->FindSubkey(u"C");
    ASSERT_TRUE(c);
    ASSERT_EQ(c->values.size(), 2u);
    EXPECT_EQ(c->values[0].name, u"x"); // first place kept, last data wins
    EXPECT_EQ(c->values[0].data, Bytes({3, 0, 0, 0}));
}

TEST(HiveFormat, DamageIsRejectedWithItsLine)
{
    const std::string head = "HARMOLITH REGISTRY 1\n[K]\n";
    const std::string longName(256, 'k');
    // Digit counts are exact: a dword takes eight, so 0001 fails, and a qword sixteen. 99999999999
    // does not fit a 32-bit type. In key names %005c would decode to the path separator and %0000
    // to a zero unit, and neither may be part of a name.
    struct Case {
        std::string text;
        std::size_t line;
    } cases[] = {
        {"", 1},
        {"HARMOLITH REGISTRY 2\n", 1},
        {"garbage\x00\x01", 1},
        {"HARMOLITH REGISTRY 1\n\"v\"=dword:00000001\n", 2}, // value before any key
        {head + "\"v\"=dword:0001\n", 3},
        {head + "\"v\"=dword:0000000g\n", 3},
        {head + "\"v\"=qword:00000001\n", 3},
        {head + "\"v\"=binary:0 1\n", 3},
        {head + "\"v\"=binary:00  01\n", 3},
        {head + "\"v\"=hex(99999999999):00\n", 3},
        {head + "\"v\"=hex(1)00\n", 3},
        {head + "\"v\"=text:\"x\"\n", 3},
        {head + "\"v\"=sz:\"unterminated\n", 3},
        {head + "\"v\"=sz:\"x\" trailing\n", 3},
        {head + "\"v\"=sz:\"bad \\q escape\"\n", 3},
        {head + "\"v\"=sz:\"\\u12\"\n", 3},
        {head + "\"v\"=sz:\"\xC3\x28\"\n", 3}, // invalid UTF-8
        {head + "\"v\"=sz:\"\xED\xA0\x80\"\n", 3}, // encoded surrogate
        {head + "\"v\"=multi_sz:\"a\"\"b\"\n", 3},
        {head + "\"\"=dword:00000001\n", 3},
        {head + "\"a\\u0000b\"=dword:00000001\n", 3},
        {head + "v=dword:00000001\n", 3},
        {head + "\"v\"=sz:\"x\"", 3}, // no line end
        {"HARMOLITH REGISTRY 1\n[K\n", 2},
        {"HARMOLITH REGISTRY 1\n[K\\\\L]\n", 2},
        {"HARMOLITH REGISTRY 1\n[\\K]\n", 2},
        {"HARMOLITH REGISTRY 1\n[K%00]\n", 2},
        {"HARMOLITH REGISTRY 1\n[K%005c]\n", 2},
        {"HARMOLITH REGISTRY 1\n[K%0000]\n", 2},
        {"HARMOLITH REGISTRY 1\n[" + longName + "]\n", 2},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so a line number left by the previous one cannot pass.
        HiveParseError err;
        EXPECT_FALSE(ParseHive(c.text, &err)) << c.text;
        EXPECT_EQ(err.line, c.line) << c.text << ": " << err.reason;
        EXPECT_FALSE(err.reason.empty());
    }
}

TEST(HiveFormat, DepthAndNameLimitsHoldAtTheBoundary)
{
    std::string deep = "HARMOLITH REGISTRY 1\n[";
    // Joins exactly kMaxKeyDepth names, with no separator before the first; a limit of 3 would
    // give k\k\k. One more "\k" must then be refused.
    for (std::size_t i = 0; i < registry::kMaxKeyDepth; ++i)
        deep += i ? "\\k" : "k";
    EXPECT_TRUE(ParseHive(deep + "]\n", nullptr));
    EXPECT_FALSE(ParseHive(deep + "\\k]\n", nullptr));
    // 255 units is the longest key name accepted; the damage table above has the 256 that fails.
    EXPECT_TRUE(ParseHive("HARMOLITH REGISTRY 1\n[" + std::string(255, 'k') + "]\n", nullptr));
}
