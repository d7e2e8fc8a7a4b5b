// The RIFF and Wave64 chunk walkers over fixture files.
#include <gtest/gtest.h>
#include <unistd.h>

#include "ChunkReaders.h"
#include "WaveWriter.h"
#include "win/strings.h"

using namespace fixture;

namespace {

std::string TempPath(const char* name)
{
    // Made once per run, on the first call; mkdtemp replaces the X's in `tmpl` with a unique
    // suffix.
    static std::string dir = [] {
        char tmpl[] = "/tmp/chunks.XXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    return dir + "/" + name;
}

// Saves the bytes as a file and holds it open for reading until the end of the scope. Fixtures
// alive at the same time need different names, since Save truncates a file that already exists.
struct Open {
    explicit Open(const Bytes& b, const char* name = "f.bin")
    {
        const std::string path = TempPath(name);
        Save(path, b);
        h = CreateFileW(win::Utf8ToUtf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                        nullptr);
    }
    ~Open() { CloseHandle(h); }
    HANDLE h;
};

TEST(RiffReader, FindsChunksPastOddSizesAndEmptyOnes)
{
    // Five bytes get a pad byte, so "zero" and the chunks after it are found only if the walk
    // steps over the pad.
    Bytes odd(5, 7);
    Open f(Wave({Fmt(2, 44100, 16), List("INFO", {Chunk("INAM", Text("abcd"))}), Chunk("junk", odd), Chunk("zero", {}),
                 Chunk("data", Bytes(12, 1)), Chunk("cue ", Bytes(4, 0))}));
    engine::CRiffReader r(f.h);
    ASSERT_TRUE(r.IsWaveFile());
    EXPECT_EQ(r.FindChunk("data", true), 12);
    // From the current position (the data of "data") onwards only.
    r.SkipChunk();
    EXPECT_EQ(r.FindChunk("cue ", false), 4);
    // "junk" lies before "data", so a search going forward must miss it, while the search from the
    // start below finds it.
    EXPECT_LT(r.FindChunk("junk", false), 0);
    EXPECT_EQ(r.FindChunk("zero", true), 0);
    EXPECT_EQ(r.FindChunk("junk", true), 5);
    EXPECT_LT(r.FindChunk("none", true), 0);
    // After a failed search there is no current chunk, which is reported as -1 and so differs from
    // an empty chunk's 0.
    EXPECT_EQ(r.CurrentSize(), -1);
}

TEST(RiffReader, RecognisesOnlyWaveFilesThatStartWithFormat)
{
    // In turn: format first, another chunk before the format, a RIFF header with no chunks, and an
    // empty file.
    struct {
        Bytes file;
        bool wave;
    } cases[] = {
        {Wave({Fmt(1, 8000, 8)}), true},
        {Wave({Chunk("fill", Bytes(4, 0)), Fmt(1, 8000, 8)}), false},
        {Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, false},
        {Bytes{}, false},
    };
    for (auto& c : cases) {
        Open f(c.file);
        engine::CRiffReader r(f.h);
        EXPECT_EQ(r.IsWaveFile(), c.wave);
    }
}

TEST(RiffReader, HugeSizeEndsTheSearch)
{
    Bytes b = Wave({Fmt(1, 8000, 8)});
    // 0x80000000 is one more than a signed 32-bit size can hold. Only the size field is false;
    // four real bytes follow, and the "data" chunk behind them must stay unfound.
    Append(b, Chunk("big ", Bytes(4, 0), 0x80000000LL));
    Append(b, Chunk("data", Bytes(2, 0)));
    Open f(b);
    engine::CRiffReader r(f.h);
    EXPECT_LT(r.FindChunk("data", true), 0);
}

Bytes Wave64(const std::vector<Bytes>& chunks)
{
    Bytes body;
    for (const auto& c : chunks)
        Append(body, c);
    Bytes b;
    Guid(b, engine::kWave64Riff);
    // The size counts the file header too: 16 bytes of GUID, 8 of size and 16 of the second GUID
    // make 40.
    U64(b, body.size() + 40);
    Guid(b, engine::kWave64Wave);
    Append(b, body);
    return b;
}

TEST(Wave64Reader, FindsMarkersBehindUnalignedData)
{
    // The data chunk takes 24 + 13 = 37 bytes, padded to 40. The search must report 13, without
    // header or padding, and still land on the markers at the next multiple of 8.
    Open f(Wave64({Chunk64(engine::kWave64Fmt, Bytes(16, 0)), Chunk64(engine::kWave64Data, Bytes(13, 5)),
                   Chunk64(engine::kWave64Markers, Bytes(8, 9))}));
    engine::CWave64Reader r(f.h);
    ASSERT_TRUE(r.IsWave64File());
    EXPECT_EQ(r.FindChunk(engine::kWave64Data, true), 13);
    EXPECT_EQ(r.FindChunk(engine::kWave64Markers, true), 8);
    Bytes got(8);
    // A length of 0 asks for the whole chunk, here 8 bytes.
    EXPECT_TRUE(r.ReadChunkData(got.data(), 0));
    EXPECT_EQ(got, Bytes(8, 9));
    // A read never runs past the chunk.
    EXPECT_EQ(r.FindChunk(engine::kWave64Data, true), 13);
    // The 0xAA fill shows where writing stopped: index 12 holds the chunk's last byte and index 13
    // is untouched.
    Bytes big(64, 0xAA);
    EXPECT_TRUE(r.ReadChunkData(big.data(), 64));
    EXPECT_EQ(big[12], 5);
    EXPECT_EQ(big[13], 0xAA);
}

TEST(Wave64Reader, HugeSizeCannotWrapIntoTheChunksOwnData)
{
    // A size near 2^63 must send the walk past the end of the file, not wrap around and
    // read the chunk's own bytes as the next header.
    Bytes fake = Chunk64(engine::kWave64Markers, Bytes(8, 9));
    // INT64_MAX - 3 is not a multiple of 8, and rounding it up would overflow. The payload is
    // itself a well-formed marker chunk, so a walk that wrapped back into it would find markers
    // instead of returning -1.
    Open f(Wave64({Chunk64(engine::kWave64Fmt, Bytes(16, 0)), Chunk64(engine::kWave64Data, fake, INT64_MAX - 3)}),
           "huge.w64");
    engine::CWave64Reader r(f.h);
    ASSERT_TRUE(r.IsWave64File());
    EXPECT_EQ(r.FindChunk(engine::kWave64Markers, true), -1);
}

TEST(Wave64Reader, SizeBelowHeaderEndsTheSearch)
{
    // A size includes its 24-byte header, so 8 is impossible. The search must stop there, although
    // a valid data chunk follows.
    Open f(Wave64({Chunk64(engine::kWave64Fmt, Bytes(16, 0)), Chunk64(engine::kWave64List, {}, 8),
                   Chunk64(engine::kWave64Data, Bytes(8, 0))}));
    engine::CWave64Reader r(f.h);
    ASSERT_TRUE(r.IsWave64File());
    EXPECT_EQ(r.FindChunk(engine::kWave64Data, true), -1);
    Open notWave(Wave({Fmt(1, 8000, 8)}), "riff.bin");
    engine::CWave64Reader r2(notWave.h);
    EXPECT_FALSE(r2.IsWave64File());
}

} // namespace
