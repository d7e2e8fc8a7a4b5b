// Damaged and cut files through every import filter, judged by ffmpeg's decode of the same
// bytes: what decodes is kept frame for frame, the task says the file was damaged, and a
// file of which nothing decodes is refused, never taken for an empty one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "filterstest/ExportTestSupport.h"
#include "afx/modal.h"
#include "engine/Results.h"

using namespace exporttest;

namespace {

class Damage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CoInitialize(nullptr);
        ASSERT_EQ(dshowtest::RegisterLibrary(DSHOW_SYSTEM), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(FERNLACE_LIBRARY), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(QUILLON_LIBRARY), S_OK);
        ASSERT_EQ(engine::WriteImportFilterList(), 0);
    }
    void TearDown() override { afx::ModalService::Reset(); }
    static std::string Dir() { return dshowtest::TempDir(); }
};

// ffmpeg's float decode of a file; empty when nothing decodes.
std::vector<float> FfmpegDecode(const std::string& path)
{
    const std::string raw = path + ".f32";
    unlink(raw.c_str());
    dshowtest::Shell("ffmpeg -v quiet -i " + path + " -f f32le -y " + raw);
    const std::vector<BYTE> b = dshowtest::ReadFile(raw);
    std::vector<float> v(b.size() / 4);
    if (!v.empty())
        std::memcpy(v.data(), b.data(), v.size() * 4);
    return v;
}

using Damager = std::function<void(std::vector<BYTE>&)>;

Damager CutAt(int percent)
{
    return [percent](std::vector<BYTE>& b) { b.resize(b.size() * static_cast<std::size_t>(percent) / 100); };
}

Damager Flip(std::size_t from, std::size_t count)
{
    return [from, count](std::vector<BYTE>& b) {
        for (std::size_t i = 0; i < count && from + i < b.size(); ++i)
            b[from + i] ^= 0x5A;
    };
}

Damager FlipMiddle(std::size_t count)
{
    return [count](std::vector<BYTE>& b) { Flip(b.size() / 2, count)(b); };
}

void Write(const std::string& path, const std::vector<BYTE>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

struct Compared {
    std::size_t firstDiffer = SIZE_MAX, lastDiffer = 0; // frames
    bool differingAreSilent = true; // every frame that differs is silence in ours
};

// Samples compared in steps of `oursStep` and `wantStep` (the two decoders' scales), within
// `tolerance` steps.
Compared Compare(const std::vector<float>& ours, const std::vector<float>& want, int channels, double oursStep,
                 double wantStep, double tolerance)
{
    Compared c;
    const std::size_t frames = std::min(ours.size(), want.size()) / static_cast<std::size_t>(channels);
    for (std::size_t f = 0; f < frames; ++f) {
        bool differ = false, silent = true;
        for (int ch = 0; ch < channels; ++ch) {
            const std::size_t i = f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(ch);
            differ |= std::fabs(ours[i] * oursStep - want[i] * wantStep) > tolerance;
            silent &= ours[i] == 0.0f;
        }
        if (differ) {
            c.firstDiffer = std::min(c.firstDiffer, f);
            c.lastDiffer = f;
            c.differingAreSilent &= silent;
        }
    }
    return c;
}

// FLAC and Ogg Vorbis files cut at 10, 50 and 90 %, with damage in the middle of the audio and
// in the header, through the import the filter list chooses. Where ffmpeg decodes nothing, the
// file is refused; otherwise every frame ffmpeg decodes before and after the damage is ours
// too, and the task answers that the file was damaged. FLAC compares exactly, except that
// libFLAC stands silence in for frames whose checksum fails where ffmpeg (which checks no
// checksum) hands out what the damaged bytes decode to; Vorbis within a few 16-bit steps, as
// libvorbis and ffmpeg's own decoder round apart.
TEST_F(Damage, FlacAndOggKeepWhatFfmpegDecodes)
{
    const std::string src = Dir() + "/src.wav";
    ASSERT_EQ(dshowtest::Shell("sox -D -n -r 44100 -c 2 -b 16 " + src + " synth 4 sine 100:8000 whitenoise vol 0.5"),
              0);
    // In 16-bit steps: ours reads s / 32767 as every 16-bit import does, ffmpeg hands out
    // FLAC as s / 32768 (half a step absorbs the floats' rounding) and Vorbis as the decoder's
    // floats, which libvorbis's 16-bit output rounds within a step of ffmpeg's own decoder.
    struct Format {
        const char* ext;
        double oursStep, wantStep, tolerance;
        std::size_t damagedSpan; // frames the damaged bytes in the middle may cost
    } formats[] = {{"flac", 32767.0, 32768.0, 0.5, 3 * 4608}, {"ogg", 32767.0, 32768.0, 2.0, 0}};
    struct Case {
        const char* name;
        Damager damage;
    };
    const Case cases[] = {
        {"whole", [](std::vector<BYTE>&) {}},
        {"cut10", CutAt(10)},
        {"cut50", CutAt(50)},
        {"cut90", CutAt(90)},
        {"middle", FlipMiddle(64)},
        // FLAC: the stream information's rate, channels, width and length; Ogg: the
        // identification header.
        {"header", Flip(18, 20)},
    };
    for (const Format& fmt : formats) {
        const std::string whole = Dir() + "/whole." + fmt.ext;
        ASSERT_EQ(dshowtest::Shell("sox " + src + " " + whole), 0);
        const std::vector<BYTE> bytes = dshowtest::ReadFile(whole);
        for (const Case& c : cases) {
            const std::string path = Dir() + "/" + c.name + "." + fmt.ext;
            SCOPED_TRACE(path);
            std::vector<BYTE> damaged = bytes;
            c.damage(damaged);
            Write(path, damaged);
            const std::vector<float> want = FfmpegDecode(path);
            Imported r = ImportThroughList(path);
            if (want.empty()) {
                // Refused: no filter takes it, or its import fails; never an empty success.
                EXPECT_TRUE(!r.filter || FAILED(r.hr)) << std::hex << r.hr;
                EXPECT_TRUE(r.samples.empty());
                continue;
            }
            ASSERT_TRUE(r.filter);
            EXPECT_FALSE(IsGraphImport(r.filter));
            EXPECT_EQ(r.hr, std::string(c.name) == "whole" ? S_OK : QUILLON_S_DAMAGED_SOURCE) << std::hex << r.hr;
            ASSERT_EQ(r.channels, 2);
            ASSERT_EQ(r.samples.size(), want.size())
                << "frames: ffmpeg " << want.size() / 2 << ", ours " << r.samples.size() / 2;
            const Compared d = Compare(r.samples, want, 2, fmt.oursStep, fmt.wantStep, fmt.tolerance);
            if (d.firstDiffer == SIZE_MAX)
                continue;
            // Only the frames of the damage itself may differ, and they are silence.
            EXPECT_EQ(std::string(c.name), "middle") << "first frame that differs: " << d.firstDiffer;
            EXPECT_TRUE(d.differingAreSilent);
            EXPECT_LT(d.lastDiffer - d.firstDiffer, fmt.damagedSpan)
                << "frames " << d.firstDiffer << " to " << d.lastDiffer << " differ";
        }
    }
}

// The other imports keep the same rule: Wave64 and Sun audio cut inside a frame, AAC in MP4
// (Media Foundation's import) and WMA (the media graph) cut. What ours holds is ffmpeg's decode
// of the same bytes up to the damage; the Media Foundation reader ends at the first packet
// that does not decode, where ffmpeg may go on, so there ours is the start of ffmpeg's decode.
// An MP4 whose index comes last has nothing left to decode once cut: refused. MP3 frames carry
// no checksum the decoder checks, and a cut one ends on the last whole frame the demuxer finds:
// the import cannot see the damage, and keeps what decodes with a plain success.
TEST_F(Damage, EveryImportKeepsWhatDecodesBeforeTheDamage)
{
    const std::string tone = "-f lavfi -i sine=frequency=440:duration=2 -ac 2 ";
    struct Case {
        const char* name;
        std::string make; // F stands for the file
        Damager damage;
        HRESULT task; // when something decodes
        bool prefixOnly; // ours may end at the damage where ffmpeg goes on
    };
    const HRESULT damaged = QUILLON_S_DAMAGED_SOURCE;
    const Case cases[] = {
        {"cut.w64", "sox -D -n -r 44100 -c 2 -b 24 F synth 1 sine 300 vol 0.5",
         [](std::vector<BYTE>& b) { b.resize(b.size() * 6 / 10 + 1); }, damaged, false},
        {"cut.au", "sox -D -n -r 44100 -c 2 -b 16 F synth 1 sine 300 vol 0.5",
         [](std::vector<BYTE>& b) { b.resize(b.size() * 6 / 10 + 1); }, damaged, false},
        {"cut.m4a", "ffmpeg -v quiet " + tone + "-c:a aac -b:a 128k -movflags +faststart -y F", CutAt(60), damaged,
         true},
        {"cut_index_last.m4a", "ffmpeg -v quiet " + tone + "-c:a aac -b:a 128k -y F", CutAt(60), damaged, true},
        {"cut.wma", "ffmpeg -v quiet " + tone + "-c:a wmav2 -b:a 128k -y F", CutAt(60), damaged, true},
        {"cut.mp3", "ffmpeg -v quiet " + tone + "-c:a libmp3lame -b:a 128k -y F", CutAt(60), S_OK, true},
        {"middle.mp3", "ffmpeg -v quiet " + tone + "-c:a libmp3lame -b:a 128k -y F", FlipMiddle(48), S_OK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Dir() + "/" + c.name;
        std::string cmd = c.make;
        cmd.replace(cmd.find(" F"), 2, " " + path);
        ASSERT_EQ(dshowtest::Shell(cmd), 0) << cmd;
        std::vector<BYTE> bytes = dshowtest::ReadFile(path);
        c.damage(bytes);
        Write(path, bytes);
        const std::vector<float> want = FfmpegDecode(path);
        Imported r = ImportThroughList(path);
        if (want.empty()) {
            EXPECT_TRUE(!r.filter || FAILED(r.hr)) << std::hex << r.hr;
            EXPECT_TRUE(r.samples.empty());
            continue;
        }
        ASSERT_TRUE(r.filter);
        EXPECT_EQ(r.hr, c.task) << std::hex << r.hr;
        ASSERT_EQ(r.channels, 2);
        ASSERT_FALSE(r.samples.empty());
        if (c.prefixOnly)
            ASSERT_LE(r.samples.size(), want.size());
        else
            ASSERT_EQ(r.samples.size(), want.size())
                << "frames: ffmpeg " << want.size() / 2 << ", ours " << r.samples.size() / 2;
        // Within a 16-bit step: integer sources reach the pool through the engine's converters.
        const Compared d = Compare(r.samples, want, 2, 1.0, 1.0, 1e-4);
        EXPECT_EQ(d.firstDiffer, SIZE_MAX) << "first frame that differs: " << d.firstDiffer << " of "
                                           << r.samples.size() / 2;
    }
}

} // namespace
