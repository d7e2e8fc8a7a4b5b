#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "PoolReading.h"
#include "PoolStore.h"
#include "enginetest/TempDir.h"

using engine::CPoolStore;
using engine::PoolStretch;

namespace {

const unsigned char kGuidBytes[16] = {0x8A, 0xBB, 0xA1, 0xB2, 0xF8, 0xF2, 0xAA, 0x48,
                                      0xBA, 0xF0, 0x92, 0x6F, 0x2E, 0xE3, 0x3D, 0x69};

// A stereo test signal: two sines of different frequency.
std::vector<float> Signal(std::size_t frames, std::size_t from = 0)
{
    std::vector<float> s(frames * 2);
    for (std::size_t f = 0; f < frames; ++f) {
        s[2 * f] = static_cast<float>(0.8 * std::sin(0.05 * static_cast<double>(from + f)));
        s[2 * f + 1] = static_cast<float>(-0.5 * std::cos(0.013 * static_cast<double>(from + f)));
    }
    return s;
}

struct Pool {
    TempDir dir;
    CPoolStore store;
    Pool(std::uint32_t seed = 1)
    {
        EXPECT_EQ(store.Create(dir.path, seed), S_OK);
        store.SetInputFormat(44100, 2);
    }
    void Write(std::vector<float> block) { ASSERT_EQ(store.Write(block.data(), block.size()), S_OK); }
};

void ExpectHeader(const std::vector<unsigned char>& b, long long open)
{
    ASSERT_GE(b.size(), 24u);
    EXPECT_TRUE(std::equal(kGuidBytes, kGuidBytes + 16, b.begin()));
    EXPECT_EQ(LE64At(b, 16), open);
}

} // namespace

TEST(Pool, NewFilesHoldOnlyTheHeader)
{
    Pool p;
    const auto audio = ReadAll(p.store.AudioPath());
    const auto peak = ReadAll(p.store.PeakPath());
    EXPECT_EQ(audio.size(), 24u);
    EXPECT_EQ(peak.size(), 24u);
    ExpectHeader(audio, 0);
    ExpectHeader(peak, 0);
    EXPECT_NE(p.store.AudioPath().find("/harmolith_audio_"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(p.store.AudioPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Pool, BytesOnDiskMatchTheSignalAndItsPeaks)
{
    Pool p;
    ASSERT_EQ(p.store.OpenStretch(), S_OK);
    // Nothing of a stretch reaches the files before its first samples.
    ExpectHeader(ReadAll(p.store.AudioPath()), 0);
    ExpectHeader(ReadAll(p.store.PeakPath()), 0);
    EXPECT_EQ(ReadAll(p.store.AudioPath()).size(), 24u);
    const auto signal = Signal(1000);
    p.Write(signal);
    ASSERT_EQ(p.store.CloseStretch(), S_OK);

    const auto audio = ReadAll(p.store.AudioPath());
    const auto peak = ReadAll(p.store.PeakPath());
    ASSERT_EQ(audio.size(), 24u + 8u + 8000u);
    // Closed, the stretch stays named: after a crash it is the audio to recover.
    ExpectHeader(audio, 24);
    ExpectHeader(peak, 24);
    EXPECT_EQ(audio[24] | (audio[25] << 8) | (audio[26] << 16) | (audio[27] << 24), 44100);
    EXPECT_EQ(audio[28] | (audio[29] << 8), 2);
    EXPECT_EQ(audio[30] | (audio[31] << 8), 32);
    for (std::size_t i = 0; i < signal.size(); ++i)
        ASSERT_EQ(FloatAt(audio, 32 + 4 * i), signal[i]) << i;

    // Four blocks were written (the last holding frames 768..999), three are counted.
    ASSERT_EQ(peak.size(), 24u + 64u);
    for (std::size_t block = 0; block < 4; ++block)
        for (std::size_t c = 0; c < 2; ++c) {
            float lo = 1e30f, hi = -1e30f;
            for (std::size_t f = block * 256; f < std::min<std::size_t>(block * 256 + 256, 1000); ++f) {
                lo = std::min(lo, signal[2 * f + c]);
                hi = std::max(hi, signal[2 * f + c]);
            }
            EXPECT_EQ(FloatAt(peak, 24 + (block * 2 + c) * 8), lo) << block;
            EXPECT_EQ(FloatAt(peak, 24 + (block * 2 + c) * 8 + 4), hi) << block;
        }
    PoolStretch s;
    ASSERT_EQ(p.store.PopLastStretch(&s), S_OK);
    EXPECT_EQ(s.audioOffset, 32);
    EXPECT_EQ(s.audioLength, 8000);
    EXPECT_EQ(s.peakOffset, 24);
    EXPECT_EQ(s.peakLength, 48);
}

TEST(Pool, PartialPeakBlocksAreOverwrittenByTheNextWrite)
{
    Pool p;
    ASSERT_EQ(p.store.OpenStretch(), S_OK);
    p.Write(Signal(1000));
    p.Write(Signal(1000, 1000));
    ASSERT_EQ(p.store.CloseStretch(), S_OK);
    const auto peak = ReadAll(p.store.PeakPath());
    const auto second = Signal(1000, 1000);
    // Block 6 of the stretch holds the second write's frames 768..999 (stretch frames 1768..1999).
    float lo = 1e30f;
    for (std::size_t f = 768; f < 1000; ++f)
        lo = std::min(lo, second[2 * f]);
    EXPECT_EQ(FloatAt(peak, 24 + 6 * 16), lo);
    PoolStretch s;
    ASSERT_EQ(p.store.PopLastStretch(&s), S_OK);
    EXPECT_EQ(s.peakLength, 7 * 16);

    // Exactly 256 frames: a second block holding frame 255 only.
    Pool q;
    ASSERT_EQ(q.store.OpenStretch(), S_OK);
    const auto one = Signal(256);
    q.Write(one);
    const auto qpeak = ReadAll(q.store.PeakPath());
    ASSERT_EQ(qpeak.size(), 24u + 32u);
    EXPECT_EQ(FloatAt(qpeak, 24 + 16), one[510]);
    EXPECT_EQ(FloatAt(qpeak, 24 + 20), one[510]);
    // A write of no whole frame writes nothing.
    float half = 0.5f;
    EXPECT_EQ(q.store.Write(&half, 1), S_OK);
    EXPECT_EQ(ReadAll(q.store.PeakPath()).size(), 24u + 32u);
}

TEST(Pool, StretchesAreHandedOutLastFirst)
{
    Pool p;
    ASSERT_EQ(p.store.OpenStretch(), S_OK);
    EXPECT_FALSE(p.store.IsReady());
    EXPECT_EQ(p.store.CloseStretch(), S_FALSE); // empty: nothing recorded
    EXPECT_TRUE(p.store.IsReady());
    PoolStretch s;
    EXPECT_EQ(p.store.PopLastStretch(&s), S_FALSE);
    for (std::size_t frames : {100, 300}) {
        ASSERT_EQ(p.store.OpenStretch(), S_OK);
        p.Write(Signal(frames));
        ASSERT_EQ(p.store.CloseStretch(), S_OK);
    }
    ASSERT_EQ(p.store.PopLastStretch(&s), S_OK);
    EXPECT_EQ(s.audioLength, 300 * 8);
    EXPECT_EQ(s.audioOffset, 24 + 8 + 800 + 8); // the empty stretch left nothing in the file
    ASSERT_EQ(p.store.PopLastStretch(&s), S_OK);
    EXPECT_EQ(s.audioLength, 100 * 8);
    EXPECT_EQ(p.store.PopLastStretch(&s), S_FALSE);

    p.store.Lock();
    EXPECT_FALSE(p.store.IsReady());
    p.store.Unlock();
    EXPECT_TRUE(p.store.IsReady());
}

TEST(Pool, FirstFormatStaysTheBase)
{
    Pool p;
    p.store.SetInputFormat(48000, 1);
    std::int32_t rate;
    std::int16_t ch;
    p.store.GetBaseFormat(&rate, &ch);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(ch, 2);
    p.store.GetInputFormat(&rate, &ch);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(ch, 1);
}

TEST(Pool, IntegerStorageReadsBackThroughTheRawHandles)
{
    for (int bits : {8, 16, 24}) {
        Pool p;
        p.store.SetBitDepth(static_cast<std::int16_t>(bits), 0);
        ASSERT_EQ(p.store.OpenStretch(), S_OK);
        const auto signal = Signal(700);
        p.Write(signal);
        ASSERT_EQ(p.store.CloseStretch(), S_OK);
        PoolStretch s;
        ASSERT_EQ(p.store.PopLastStretch(&s), S_OK);
        EXPECT_EQ(s.audioLength, 700 * 2 * bits / 8);
        const auto audio = p.store.AddHandle(engine::PoolFile::Audio, s.audioOffset, s.audioLength);
        std::int64_t frames = 0;
        ASSERT_EQ(engine::PoolSampleCount(p.store, audio, 2, bits, &frames), S_OK);
        EXPECT_EQ(frames, 700);
        std::vector<float> back(1024);
        std::int64_t pos = 100;
        ASSERT_EQ(engine::PoolReadAudio(p.store, audio, 2, bits, pos, back.data(), back.size()), S_OK);
        EXPECT_EQ(pos, 612);
        const double step = 2.0 / std::pow(2.0, bits);
        for (std::size_t i = 0; i < back.size(); ++i)
            ASSERT_NEAR(back[i], signal[200 + i], step) << "bits " << bits;
        // Past the end of the file: the end-of-file error, and the block holds no leftovers.
        pos = 650;
        EXPECT_EQ(engine::PoolReadAudio(p.store, audio, 2, bits, pos, back.data(), back.size()),
                  HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
        EXPECT_EQ(back, std::vector<float>(1024, 0.0f));
    }
}

TEST(Pool, RawHandlesAreCheckedAndNeverReused)
{
    Pool p;
    const auto h = p.store.AddHandle(engine::PoolFile::Peak, 0, 24);
    unsigned char buf[24];
    EXPECT_EQ(p.store.ReadData(h, 0, buf, 24), S_OK);
    EXPECT_TRUE(std::equal(kGuidBytes, kGuidBytes + 16, buf));
    EXPECT_EQ(p.store.ReadData(h, 8, buf, 24), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
    EXPECT_EQ(p.store.ReadData(h, 0, nullptr, 4), E_POINTER);
    EXPECT_EQ(p.store.ReadData(h, ~0ull, buf, 4), HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK));
    std::uint64_t n = 0;
    EXPECT_EQ(p.store.GetByteCount(h, &n), S_OK);
    EXPECT_EQ(n, 24u);
    EXPECT_EQ(p.store.CloseHandle(h), S_OK);
    for (std::uint64_t bad : {h, std::uint64_t{0}, std::uint64_t{12345}}) {
        EXPECT_EQ(p.store.ReadData(bad, 0, buf, 4), E_INVALIDARG);
        EXPECT_EQ(p.store.GetByteCount(bad, &n), E_INVALIDARG);
        EXPECT_EQ(p.store.CloseHandle(bad), E_INVALIDARG);
    }
    EXPECT_NE(p.store.AddHandle(engine::PoolFile::Audio, 0, 1), h);
}

TEST(Pool, PlantedFilesAreNeitherFollowedNorTruncated)
{
    // The first names that seed 1 draws are taken: one by a file, one by a link to a victim.
    TempDir dir;
    engine::DitherRandom r;
    r.Seed(1);
    char name[64];
    std::snprintf(name, sizeof name, "/harmolith_audio_%x.tmp", static_cast<unsigned>(r.Next()));
    const std::string planted = dir.path + name;
    WriteAll(planted, {1, 2, 3});
    std::snprintf(name, sizeof name, "/harmolith_peaks_%x.tmp", static_cast<unsigned>(r.Next()));
    const std::string victim = dir.path + "/victim";
    WriteAll(victim, {9, 9});
    ASSERT_EQ(::symlink(victim.c_str(), (dir.path + name).c_str()), 0);
    {
        CPoolStore store;
        ASSERT_EQ(store.Create(dir.path, 1), S_OK);
        EXPECT_NE(store.AudioPath(), planted);
        EXPECT_EQ(ReadAll(store.AudioPath()).size(), 24u);
    }
    EXPECT_EQ(ReadAll(planted), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(ReadAll(victim), (std::vector<unsigned char>{9, 9}));
    // The pool's own files are gone with it; nobody else's are.
    EXPECT_EQ(dir.Files("harmolith_").size(), 2u);
}

TEST(Pool, UnusableFolderFailsOpenAndWrites)
{
    CPoolStore store;
    EXPECT_TRUE(FAILED(store.Create("/nonexistent-folder-for-pool-test", 1)));
    store.SetInputFormat(44100, 2);
    EXPECT_TRUE(FAILED(store.OpenStretch()));
    auto s = Signal(10);
    EXPECT_EQ(store.Write(s.data(), s.size()), E_FAIL);
    PoolStretch st;
    EXPECT_EQ(store.PopLastStretch(&st), S_FALSE);

    Pool noFormat;
    CPoolStore fresh;
    ASSERT_EQ(fresh.Create(noFormat.dir.path, 99), S_OK);
    EXPECT_EQ(fresh.OpenStretch(), E_FAIL); // no channels yet: nothing to divide by
}

TEST(Pool, FullDiskCountsOnlyWhatWasWritten)
{
    // The child limits its file size, so writes fail part-way as on a full disk.
    TempDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        CPoolStore store;
        if (store.Create(dir.path, 5) != S_OK)
            ::_exit(10);
        store.SetInputFormat(44100, 2);
        rlimit lim{24 + 8 + 8 * 300, 24 + 8 + 8 * 300};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        if (store.OpenStretch() != S_OK)
            ::_exit(11);
        auto block = Signal(200);
        if (store.Write(block.data(), block.size()) != S_OK)
            ::_exit(12);
        // The size limit answers as a full disk does, or as a file that may grow no more.
        const HRESULT hr = store.Write(block.data(), block.size());
        if (hr != HRESULT_FROM_WIN32(ERROR_DISK_FULL) && hr != HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE))
            ::_exit(13);
        if (store.CloseStretch() != hr)
            ::_exit(14);
        PoolStretch s;
        if (store.PopLastStretch(&s) != S_OK || s.status != hr)
            ::_exit(15);
        if (s.audioLength != 300 * 8) // 200 frames, then the 100 that fitted
            ::_exit(16);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Pool, DitherFollowsTheStoredChannelCount)
{
    // The requantiser was set up for stereo; the base format then became mono. Each stretch is
    // shaped per channel of what it stores, and no sample beyond the written block is touched.
    for (bool changeDuringStretch : {false, true}) {
        Pool p; // stereo base, so the dither state starts out stereo
        p.store.SetBitDepth(16, 1);
        if (!changeDuringStretch)
            p.store.ResetBaseFormat(44100, 1);
        ASSERT_EQ(p.store.OpenStretch(), S_OK);
        std::vector<float> stored(300);
        for (std::size_t i = 0; i < stored.size(); ++i)
            stored[i] = static_cast<float>(0.3 * std::sin(0.07 * static_cast<double>(i)));
        if (changeDuringStretch) {
            // A stereo stretch is open; a later base format of more channels must not widen it.
            p.store.ResetBaseFormat(44100, 4);
            p.store.SetBitDepth(16, 1);
        }
        const std::size_t channels = changeDuringStretch ? 2 : 1;
        std::vector<float> block = stored;
        block.resize(stored.size() * 3, 7.0f); // guard region after the written samples
        ASSERT_EQ(p.store.Write(block.data(), stored.size()), S_OK);
        for (std::size_t i = stored.size(); i < block.size(); ++i)
            ASSERT_EQ(block[i], 7.0f) << i;

        engine::DitherState ref{};
        engine::InitDitherState(&ref, 1, static_cast<int>(channels), 16);
        std::vector<float> want = stored;
        engine::DitherBlock(&ref, want.data(), want.size() / channels);
        std::vector<std::uint8_t> pcm(want.size() * 2);
        engine::ConvertFloatToPcm16(want.data(), want.size(), pcm.data());
        const auto audio = ReadAll(p.store.AudioPath());
        ASSERT_EQ(audio.size(), 32u + pcm.size());
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), audio.begin() + 32)) << changeDuringStretch;
    }
}

TEST(Pool, FarPositionsNeverWrapToTheStretchStart)
{
    // Positions whose byte offset does not fit in 64 bits read nothing, not the first frames.
    Pool p;
    ASSERT_EQ(p.store.OpenStretch(), S_OK);
    p.Write(Signal(600));
    ASSERT_EQ(p.store.CloseStretch(), S_OK);
    PoolStretch s;
    ASSERT_EQ(p.store.PopLastStretch(&s), S_OK);
    const auto audio = p.store.AddHandle(engine::PoolFile::Audio, s.audioOffset, s.audioLength);
    const auto peak = p.store.AddHandle(engine::PoolFile::Peak, s.peakOffset, s.peakLength);
    for (std::int64_t far : {std::int64_t{1} << 61, std::int64_t{1} << 62, INT64_MAX / 2}) {
        std::vector<float> block(8, -3.0f);
        std::int64_t pos = far;
        EXPECT_TRUE(FAILED(engine::PoolReadAudio(p.store, audio, 2, 32, pos, block.data(), block.size()))) << far;
        EXPECT_EQ(block, std::vector<float>(8, 0.0f));
        EXPECT_EQ(pos, far + 4);
        std::vector<float> peaks(4, -3.0f);
        EXPECT_TRUE(FAILED(engine::PoolReadPeaks(p.store, peak, 2, far / 2, peaks.data(), peaks.size()))) << far;
        EXPECT_EQ(peaks, std::vector<float>(4, 0.0f));
    }
}

// The peak pairs follow the sequential rule bit for bit, whatever the channel count: a sample at
// or below the minimum so far replaces it (at or above the maximum, likewise), starting from the
// largest finite floats, so NaN never counts, +inf is never a minimum and of the two zeros the
// later one stands. The model walks the frames one by one as that rule reads.
TEST(Pool, PeaksFollowTheSequentialRuleBitForBit)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float specials[] = {0.0f, -0.0f, nan, inf, -inf, 1.0f, -1.0f, 0.25f};
    for (int channels : {1, 2, 3, 4, 6, 8}) {
        for (std::size_t frames :
             {std::size_t{1}, std::size_t{7}, std::size_t{256}, std::size_t{300}, std::size_t{777}}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(frames) + " frames");
            std::vector<float> block(frames * static_cast<std::size_t>(channels));
            std::uint32_t seed = 12345u + static_cast<std::uint32_t>(channels * 1000 + frames);
            for (float& v : block) {
                seed = seed * 1664525u + 1013904223u;
                // Mostly zeros of either sign, so the last zero decides; some specials and noise.
                const std::uint32_t pick = seed >> 28;
                v = pick < 8 ? specials[pick] : static_cast<float>(static_cast<int>(seed >> 8 & 0xFF) - 128) / 128.0f;
                if (pick >= 14)
                    v = (seed & 1) ? 0.0f : -0.0f;
            }
            TempDir dir;
            CPoolStore store;
            ASSERT_EQ(store.Create(dir.path, 7), S_OK);
            store.SetInputFormat(44100, static_cast<std::int16_t>(channels));
            ASSERT_EQ(store.OpenStretch(), S_OK);
            ASSERT_EQ(store.Write(block.data(), block.size()), S_OK);
            const auto peak = ReadAll(store.PeakPath());
            const std::size_t blocks = frames / 256 + 1;
            ASSERT_EQ(peak.size(), 24u + blocks * static_cast<std::size_t>(channels) * 8u);
            for (std::size_t b = 0; b < blocks; ++b)
                for (int c = 0; c < channels; ++c) {
                    float lo = std::numeric_limits<float>::max(), hi = -std::numeric_limits<float>::max();
                    for (std::size_t k = 0; k < 256; ++k) {
                        const std::size_t f = std::min(b * 256 + k, frames - 1); // padded with the last frame
                        const float v = block[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
                        if (v <= lo)
                            lo = v;
                        if (v >= hi)
                            hi = v;
                    }
                    const std::size_t at =
                        24 + (b * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)) * 8;
                    std::uint32_t gotLo, gotHi, wantLo, wantHi;
                    std::memcpy(&gotLo, &peak[at], 4);
                    std::memcpy(&gotHi, &peak[at + 4], 4);
                    std::memcpy(&wantLo, &lo, 4);
                    std::memcpy(&wantHi, &hi, 4);
                    ASSERT_EQ(gotLo, wantLo) << "block " << b << " channel " << c;
                    ASSERT_EQ(gotHi, wantHi) << "block " << b << " channel " << c;
                }
            // The caller's block is not touched, and the stored samples are its bits.
            const auto audio = ReadAll(store.AudioPath());
            ASSERT_EQ(audio.size(), 32u + block.size() * 4);
            EXPECT_EQ(std::memcmp(audio.data() + 32, block.data(), block.size() * 4), 0);
        }
    }
}
