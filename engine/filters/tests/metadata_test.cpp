// WAVE metadata and ID3v1 tags read from fixtures written from the chunk layouts; the INFO
// tags also checked against ffprobe's reading of the same file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "WavMetadata.h"
#include "WaveWriter.h"
#include "win/strings.h"

using namespace fixture;

namespace {

// Builds small WAVE and MP3 images in memory, writes them to a temporary directory and checks what
// the metadata readers return for them. The chunk builders each return a finished chunk, and
// Wave() strings them together, so the order of the chunks in a test is the order in the file.
// Parse() saves the image, opens it as a handle and fills a WavMetadata from it. Several builders
// accept a false count or size, so the file can promise more than it holds. The directory is made
// on the first call and shared by the whole process, so tests that use the same name use the same
// path.
std::string TempPath(const std::string& name)
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/wavmeta.XXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    return dir + "/" + name;
}

// `id3` picks the reader and the answer is that reader's own. `m` is not cleared here, so a test
// that wants to see defaults has to pass a fresh object.
bool Parse(const Bytes& file, engine::WavMetadata& m, bool id3 = false, const std::string& name = "m.wav")
{
    const std::string path = TempPath(name);
    Save(path, file);
    HANDLE h =
        CreateFileW(win::Utf8ToUtf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool ok = id3 ? engine::ReadId3v1(h, m) : engine::ReadWavMetadata(h, m);
    CloseHandle(h);
    return ok;
}

// A `count` of -1 writes the true number of points; anything from 0 up replaces the number but not
// the entries. The parameter has 64 bits so that 0xFFFFFFFF can be written as a false count
// without being taken for -1.
Bytes Cue(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& points, std::int64_t count = -1)
{
    Bytes d;
    U32(d, static_cast<std::uint32_t>(count >= 0 ? count : static_cast<std::int64_t>(points.size())));
    for (auto [id, offset] : points) {
        U32(d, id);
        // The offset goes into both the position and the sample offset field, so these tests do
        // not tell which of the two the reader uses.
        U32(d, offset);
        Str(d, "data");
        U32(d, 0);
        U32(d, 0);
        U32(d, offset);
    }
    return Chunk("cue ", d);
}

Bytes Labl(std::uint32_t id, const std::string& text)
{
    Bytes d;
    U32(d, id);
    Append(d, Text(text));
    return Chunk("labl", d);
}

// `length` is the region's duration in sample frames, and `id` ties it to the cue point that holds
// its start. The fixed part is 20 bytes: three 32-bit fields and eight bytes of zeros for the
// country, language, dialect and code page.
Bytes Ltxt(std::uint32_t id, std::uint32_t length, const std::string& text)
{
    Bytes d;
    U32(d, id);
    U32(d, length);
    Str(d, "rgn ");
    U32(d, 0);
    U32(d, 0);
    Append(d, Text(text));
    return Chunk("ltxt", d);
}

// Each loop is {start, end, play count}. The fixed part takes nine 32-bit fields, 36 bytes, and
// each loop adds 24; `count` can overstate the loops in the same way as in Cue().
Bytes Smpl(std::uint32_t note, std::uint32_t fraction, const std::vector<std::array<std::uint32_t, 3>>& loops,
           std::int64_t count = -1)
{
    Bytes d;
    for (std::uint32_t v : {0u, 0u, 22675u, note, fraction, 0u, 0u})
        U32(d, v);
    U32(d, static_cast<std::uint32_t>(count >= 0 ? count : static_cast<std::int64_t>(loops.size())));
    U32(d, 0);
    for (auto& l : loops) {
        // The leading zeros are the loop's id and its type, and the zero before the play count is
        // the loop's fraction.
        for (std::uint32_t v : {0u, 0u, l[0], l[1], 0u, l[2]})
            U32(d, v);
    }
    return Chunk("smpl", d);
}

Bytes Acid()
{
    Bytes d;
    // The high half is filled with ones so that the test can show that the low 16 bits alone carry
    // the note.
    U32(d, 0xFFFF0045); // root note 0x45 in the low 16 bits
    U32(d, 0);
    U32(d, 0);
    U32(d, 16);
    U16(d, 4);
    U16(d, 4);
    float tempo = 120.5f;
    std::uint32_t bits;
    // The chunk stores the tempo as the bits of a float. 120.5 has an exact binary form, so the
    // test can compare it with ==.
    std::memcpy(&bits, &tempo, 4);
    U32(d, bits);
    return Chunk("acid", d);
}

Bytes Info()
{
    return List("INFO", {Chunk("INAM", Text("Song")), Chunk("IART", Text("Band")), Chunk("IPRD", Text("Record")),
                         Chunk("ICRD", Text("1999-05-04")), Chunk("IGNR", Text("Jazz")), Chunk("ICMT", Text("x"))});
}

// The cue chunk has to come before the "adtl" list, because labels in front of it are not found.
// Cue point 2 gets an ltxt and no labl, so one list yields both labels and a region.
Bytes FullFile()
{
    return Wave({Fmt(1, 44100, 16), Chunk("data", Bytes(200, 0)), Smpl(62, 7, {{100, 150, 3}}),
                 Cue({{1, 10}, {2, 20}, {3, 30}}),
                 List("adtl", {Labl(1, "odd!"), Ltxt(2, 55, "Region"), Labl(3, "Third")}), Info(), Acid()});
}

TEST(WavMetadata, LoopsThenLabelsAndRegionsInChunkOrder)
{
    engine::WavMetadata m;
    ASSERT_TRUE(Parse(FullFile(), m));
    ASSERT_EQ(m.markers.size(), 4u);
    EXPECT_EQ(m.markers[0].kind, engine::WavMarker::Loop);
    EXPECT_EQ(m.markers[0].position, 100);
    // The duration is end minus start, 150 - 100 = 50, without counting the end frame as one more.
    EXPECT_EQ(m.markers[0].duration, 50);
    EXPECT_EQ(m.markers[0].loopCount, 3);
    EXPECT_EQ(m.markers[1].kind, engine::WavMarker::Label);
    EXPECT_EQ(m.markers[1].position, 10);
    EXPECT_EQ(m.markers[1].name, u"odd!"); // an odd-sized labl, read with the ltxt behind it
    EXPECT_EQ(m.markers[2].kind, engine::WavMarker::Region);
    EXPECT_EQ(m.markers[2].position, 20);
    EXPECT_EQ(m.markers[2].duration, 55);
    EXPECT_EQ(m.markers[2].name, u"Region");
    EXPECT_EQ(m.markers[3].name, u"Third");
    EXPECT_EQ(m.unityNote, 62u);
    EXPECT_EQ(m.pitchFraction, 7u);
    EXPECT_EQ(m.title, u"Song");
    EXPECT_EQ(m.artist, u"Band");
    EXPECT_EQ(m.album, u"Record");
    // ICRD holds "1999-05-04"; the year is its first four characters.
    EXPECT_EQ(m.year, u"1999");
    EXPECT_EQ(m.genre, u"Jazz");
    ASSERT_TRUE(m.acid);
    EXPECT_EQ(static_cast<std::int16_t>(m.acidRootNote), 0x45);
    EXPECT_EQ(m.acidBeatCount, 16);
    EXPECT_EQ(m.acidMeterBeats, 4);
    EXPECT_EQ(m.acidTempo, 120.5f);
}

TEST(WavMetadata, InfoTagsAgreeWithFfprobe)
{
    const std::string path = TempPath("probe.wav");
    Save(path, FullFile());
    const std::string cmd = "ffprobe -v quiet -show_entries format_tags=title,artist,album,date,genre -of "
                            "default=noprint_wrappers=1 '" +
                            path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    // Reads to the end of the output before pclose(), so ffprobe is not left writing to a closed
    // pipe and its exit code can be trusted to be its own.
    while (fgets(buf, sizeof(buf), p) != nullptr)
        out += buf;
    ASSERT_EQ(pclose(p), 0) << "ffprobe does not run (the tests' build requires it)";
    engine::WavMetadata m;
    ASSERT_TRUE(Parse(FullFile(), m));
    EXPECT_NE(out.find("TAG:title=" + win::Utf16ToUtf8(m.title)), std::string::npos) << out;
    EXPECT_NE(out.find("TAG:artist=" + win::Utf16ToUtf8(m.artist)), std::string::npos) << out;
    EXPECT_NE(out.find("TAG:album=" + win::Utf16ToUtf8(m.album)), std::string::npos) << out;
    EXPECT_NE(out.find("TAG:genre=" + win::Utf16ToUtf8(m.genre)), std::string::npos) << out;
    // ffprobe prints the full date, 1999-05-04, while the reader keeps the year. The search still
    // succeeds because "TAG:date=1999" is the beginning of that line.
    EXPECT_NE(out.find("TAG:date=" + win::Utf16ToUtf8(m.year)), std::string::npos) << out;
}

TEST(WavMetadata, DefaultsWithoutChunksAndListsBeforeCueAreNotFound)
{
    engine::WavMetadata m;
    // The label names cue point 1, which exists but comes after the list. The file still parses,
    // with no marker, and the values checked below are the ones a file without smpl and acid
    // chunks gets.
    ASSERT_TRUE(Parse(Wave({Fmt(1, 8000, 8), List("adtl", {Labl(1, "early")}), Cue({{1, 5}})}), m));
    EXPECT_TRUE(m.markers.empty());
    EXPECT_EQ(m.unityNote, 60u);
    EXPECT_EQ(m.pitchFraction, 0u);
    EXPECT_FALSE(m.acid);
    EXPECT_FALSE(Parse(Bytes{'n', 'o'}, m));
}

TEST(WavMetadata, EmptyListBeforeTheTagsIsPassedOver)
{
    // A "LIST" of size 0 is like one too short for its type: the search goes on behind it.
    engine::WavMetadata m;
    // One empty LIST stands before the INFO list and one between the cue chunk and the "adtl"
    // list, so both searches have to step over one.
    ASSERT_TRUE(Parse(Wave({Fmt(1, 8000, 8), Chunk("LIST", {}), List("INFO", {Chunk("INAM", Text("Found"))}),
                            Cue({{7, 40}}), Chunk("LIST", {}), List("adtl", {Labl(7, "mark")})}),
                      m));
    EXPECT_EQ(win::Utf16ToUtf8(m.title), "Found");
    ASSERT_EQ(m.markers.size(), 1u);
    EXPECT_EQ(win::Utf16ToUtf8(m.markers[0].name), "mark");
    EXPECT_EQ(m.markers[0].position, 40);
}

TEST(WavMetadata, EmptyInfoSubChunksGiveEmptyTexts)
{
    // A tag of size 0 has no bytes at all: it reads as an empty text and the next tag still counts.
    engine::WavMetadata m;
    ASSERT_TRUE(Parse(Wave({Fmt(1, 8000, 8), List("INFO", {Chunk("INAM", {}), Chunk("IART", Text("Band"))})}), m));
    EXPECT_EQ(win::Utf16ToUtf8(m.title), "");
    EXPECT_EQ(win::Utf16ToUtf8(m.artist), "Band");
}

TEST(WavMetadata, DamagedCountsAndSizesStopAtTheChunk)
{
    struct {
        const char* what;
        Bytes file;
        std::size_t markers;
    } cases[] = {
        {"loop count past the chunk", Wave({Fmt(1, 8000, 8), Smpl(60, 0, {{1, 2, 0}}, 0x7FFFFFFF)}), 1},
        {"cue count past the chunk", Wave({Fmt(1, 8000, 8), Cue({{1, 5}}, 0xFFFFFFFF), List("adtl", {Labl(1, "a")})}),
         1},
        {"sub-chunk past its list",
         Wave({Fmt(1, 8000, 8), Cue({{1, 5}}),
               Chunk("LIST",
                     [] {
                         Bytes d;
                         Str(d, "adtl");
                         // The third argument is the size written in the header: 0x7FFFFFF0 for a
                         // body of six bytes. The marker is still expected, read from the bytes
                         // that are there.
                         Append(d, Chunk("labl", Bytes{1, 0, 0, 0, 'a', 0}, 0x7FFFFFF0));
                         return d;
                     }())}),
         1},
        {"list size past the file",
         [] {
             Bytes b = Wave({Fmt(1, 8000, 8), Cue({{1, 5}})});
             // The list holds its four type bytes and no sub-chunk, so the overstated size must
             // not produce a marker.
             Append(b, Chunk("LIST", Bytes{'a', 'd', 't', 'l'}, 0x7FFFFFFE));
             return b;
         }(),
         0},
        {"short labl and ltxt",
         Wave(
             {Fmt(1, 8000, 8), Cue({{1, 5}}), List("adtl", {Chunk("labl", Bytes{1, 0}), Chunk("ltxt", Bytes(10, 1))})}),
         0},
        {"truncated smpl", Wave({Fmt(1, 8000, 8), Chunk("smpl", Bytes(20, 0))}), 0},
    };
    for (auto& c : cases) {
        engine::WavMetadata m;
        // Damage inside a chunk does not fail the read. The markers that fit are kept: one loop of
        // a claimed 0x7FFFFFFF, and none from a labl of 2 bytes, which cannot hold its 4-byte id.
        EXPECT_TRUE(Parse(c.file, m)) << c.what;
        EXPECT_EQ(m.markers.size(), c.markers) << c.what;
    }
}

// Puts the tag behind 1000 filler bytes, as ID3v1 is found at the end of the file. Its size is 3 +
// 30 + 30 + 30 + 4 + 30 + 1 = 128 bytes.
Bytes Id3(const std::string& title, int genre)
{
    Bytes tag;
    Str(tag, "TAG");
    auto field = [&](const std::string& s, std::size_t n) {
        // Fields are padded with spaces and longer texts are cut, so a full field has no
        // terminator and the reader has to trim.
        Bytes f(n, ' ');
        std::memcpy(f.data(), s.data(), std::min(n, s.size()));
        Append(tag, f);
    };
    field(title, 30);
    field("Artist", 30);
    // The length is given because the constructor would otherwise stop at the zero byte. The ten
    // bytes are "Album", the zero and "junk", and the reader must end the text at the zero.
    field(std::string("Album\0junk", 10), 30);
    field("2001", 4);
    field("", 30);
    tag.push_back(static_cast<std::uint8_t>(genre));
    Bytes file(1000, 0x55);
    Append(file, tag);
    return file;
}

TEST(Id3v1, FieldsTrimmedAndGenreLooked)
{
    engine::WavMetadata m;
    ASSERT_TRUE(Parse(Id3("Title", 8), m, true, "a.mp3"));
    EXPECT_EQ(m.title, u"Title");
    EXPECT_EQ(m.artist, u"Artist");
    EXPECT_EQ(m.album, u"Album");
    EXPECT_EQ(m.year, u"2001");
    EXPECT_EQ(m.genre, u"Jazz");
    engine::WavMetadata n;
    // Genre 255 has no name: the text stays empty and the read still succeeds.
    ASSERT_TRUE(Parse(Id3("T", 255), n, true, "b.mp3"));
    EXPECT_EQ(n.genre, u"");
    // The texts are ISO-8859-1: a byte above 127 is the character of that code.
    engine::WavMetadata latin;
    ASSERT_TRUE(Parse(Id3("\xe9t\xe9 \xdf", 8), latin, true, "d.mp3"));
    EXPECT_EQ(latin.title, u"\u00e9t\u00e9 \u00df");
    engine::WavMetadata none;
    EXPECT_FALSE(Parse(Bytes(500, 0), none, true, "c.mp3"));
    EXPECT_EQ(none.title, u"");
    // 79 is the last index with a name; from 80 on the caller has to expect a null pointer.
    EXPECT_EQ(std::u16string(engine::Id3v1Genre(79)), u"Hard Rock");
    EXPECT_EQ(engine::Id3v1Genre(80), nullptr);
}

} // namespace
