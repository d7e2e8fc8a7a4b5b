#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cmath>

#include "PoolFormat.h"
#include "PoolReading.h"
#include "PoolStore.h"
#include "enginetest/TempDir.h"

using engine::CPoolStore;
using engine::RecoveredStretch;

namespace {

float Sample(std::size_t i) { return static_cast<float>(std::sin(0.001 * static_cast<double>(i)) * 0.7); }

std::string PeakNameFor(const std::string& audio)
{
    std::string peak = audio;
    peak.replace(peak.find("harmolith_audio"), 15, "harmolith_peaks");
    return peak;
}

// Leaves the files of a pool that had frames of an open stretch written and then "crashed":
// the store's files are copied aside before it deletes them.
struct Leftovers {
    std::string audio, peak;
};

Leftovers MakeLeftovers(const TempDir& dir, std::size_t frames, bool closeStretch)
{
    TempDir work;
    Leftovers out;
    {
        CPoolStore store;
        EXPECT_EQ(store.Create(work.path, 77), S_OK);
        store.SetInputFormat(22050, 2);
        EXPECT_EQ(store.OpenStretch(), S_OK);
        std::vector<float> block(frames * 2);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = Sample(i);
        EXPECT_EQ(store.Write(block.data(), block.size()), S_OK);
        if (closeStretch) {
            EXPECT_EQ(store.CloseStretch(), S_OK);
        }
        out.audio = dir.path + "/" + std::filesystem::path(store.AudioPath()).filename().string();
        out.peak = dir.path + "/" + std::filesystem::path(store.PeakPath()).filename().string();
        WriteAll(out.audio, ReadAll(store.AudioPath()));
        WriteAll(out.peak, ReadAll(store.PeakPath()));
    }
    return out;
}

} // namespace

TEST(Recovery, InterruptedStretchComesBack)
{
    TempDir dir;
    const Leftovers left = MakeLeftovers(dir, 1000, false);
    {
        CPoolStore pool;
        ASSERT_EQ(pool.Create(dir.path, 3), S_OK);
        RecoveredStretch r;
        ASSERT_EQ(pool.Recover(left.audio, left.peak, &r), S_OK);
        EXPECT_EQ(r.sampleRate, 22050);
        EXPECT_EQ(r.channels, 2);
        EXPECT_EQ(r.bitsPerSample, 32);
        std::int64_t frames = 0;
        ASSERT_EQ(engine::PoolSampleCount(pool, r.audioHandle, 2, 32, &frames), S_OK);
        EXPECT_EQ(frames, 1000);
        // The audio starts at file offset 32 and the peaks at 24.
        float first = 0;
        ASSERT_EQ(pool.ReadData(r.audioHandle, 4, &first, 4), S_OK);
        EXPECT_EQ(first, Sample(1));
        std::vector<float> peaks(4);
        ASSERT_EQ(engine::PoolReadPeaks(pool, r.peakHandle, 2, 0, peaks.data(), peaks.size()), S_OK);
        float lo = 1e30f;
        for (std::size_t f = 0; f < 256; ++f)
            lo = std::min(lo, Sample(2 * f));
        EXPECT_EQ(peaks[0], lo);
        // A recovered pool is read-only.
        EXPECT_TRUE(FAILED(pool.OpenStretch()));
        // The pool's own new files are gone already.
        EXPECT_EQ(dir.Files("harmolith_").size(), 2u);
    }
    EXPECT_FALSE(Exists(left.audio));
    EXPECT_FALSE(Exists(left.peak));
}

TEST(Recovery, ResultsForLeftoverKinds)
{
    enum Damage { None, ClosedCleanly, ForeignAudio, ForeignPeak, BadChannels, BadBits, TruncatedHeader, Missing };
    struct Case {
        Damage damage;
        HRESULT want;
        bool audioKept, peakKept;
    };
    const Case cases[] = {
        // A crash after the last stretch was closed: that stretch is the audio that would be lost.
        {ClosedCleanly, S_OK, false, false},      {ForeignAudio, E_FAIL, true, true},
        {ForeignPeak, S_OK, false, true}, // the audio comes back; the foreign peak file stays
        {BadChannels, E_FAIL, true, true},        {BadBits, E_FAIL, true, true},
        {TruncatedHeader, S_FALSE, false, false}, {Missing, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), false, true},
    };
    for (const Case& k : cases) {
        TempDir dir;
        const Leftovers left = MakeLeftovers(dir, 600, k.damage == ClosedCleanly);
        auto audio = ReadAll(left.audio);
        auto peak = ReadAll(left.peak);
        switch (k.damage) {
        case ForeignAudio: audio[0] ^= 0xFF; break;
        case ForeignPeak: peak[3] ^= 0xFF; break;
        case BadChannels: audio[28] = audio[29] = 0; break;
        case BadBits: audio[30] = 12; break;
        case TruncatedHeader: audio.resize(28); break;
        default: break;
        }
        WriteAll(left.audio, audio);
        WriteAll(left.peak, peak);
        if (k.damage == Missing)
            std::filesystem::remove(left.audio);
        {
            CPoolStore pool;
            ASSERT_EQ(pool.Create(dir.path, 3), S_OK);
            RecoveredStretch r;
            EXPECT_EQ(pool.Recover(left.audio, left.peak, &r), k.want) << k.damage;
        }
        EXPECT_EQ(Exists(left.audio), k.audioKept) << k.damage;
        EXPECT_EQ(Exists(left.peak), k.peakKept) << k.damage;
    }
}

TEST(Recovery, AudioWithoutPeaksStillComesBack)
{
    // The process died after a write's audio reached the disk but before its peaks did (or the
    // peak file could not be written at all). The samples are the user's: they come back, with
    // an overview that has nothing to show, instead of being deleted with the pool.
    // A peak file with another tag (damaged, or not ours) is not adopted: it stays on disk
    // beside the recovered audio. An offset of any 64 bits is checked before it is used.
    enum Damage { PeaksNeverWritten, PeakHeaderNeverSet, PeakOffsetPastEnd, PeakOffsetNegative, ForeignPeakFile };
    for (Damage damage :
         {PeaksNeverWritten, PeakHeaderNeverSet, PeakOffsetPastEnd, PeakOffsetNegative, ForeignPeakFile}) {
        TempDir dir;
        const Leftovers left = MakeLeftovers(dir, 600, false);
        auto peak = ReadAll(left.peak);
        if (damage != ForeignPeakFile)
            peak.resize(24);
        if (damage == PeakHeaderNeverSet)
            std::fill(peak.begin() + 16, peak.end(), 0);
        if (damage == PeakOffsetPastEnd)
            peak[16] = 0xF0;
        if (damage == PeakOffsetNegative)
            std::fill(peak.begin() + 16, peak.begin() + 24, 0x80);
        if (damage == ForeignPeakFile)
            peak[5] ^= 0x55;
        WriteAll(left.peak, peak);
        {
            CPoolStore pool;
            ASSERT_EQ(pool.Create(dir.path, 3), S_OK);
            RecoveredStretch r;
            ASSERT_EQ(pool.Recover(left.audio, left.peak, &r), S_OK) << damage;
            std::int64_t frames = 0;
            ASSERT_EQ(engine::PoolSampleCount(pool, r.audioHandle, 2, 32, &frames), S_OK);
            EXPECT_EQ(frames, 600);
            std::vector<float> all(1200);
            std::int64_t pos = 0;
            ASSERT_EQ(engine::PoolReadAudio(pool, r.audioHandle, 2, 32, pos, all.data(), all.size()), S_OK);
            for (std::size_t i = 0; i < all.size(); ++i)
                ASSERT_EQ(all[i], Sample(i)) << i;
            std::uint64_t peakBytes = 1;
            ASSERT_EQ(pool.GetByteCount(r.peakHandle, &peakBytes), S_OK);
            EXPECT_EQ(peakBytes, 0u);
            std::vector<float> peaks(4, -1.0f);
            EXPECT_TRUE(FAILED(engine::PoolReadPeaks(pool, r.peakHandle, 2, 0, peaks.data(), peaks.size())));
            EXPECT_EQ(peaks, std::vector<float>(4, 0.0f));
        }
        EXPECT_FALSE(Exists(left.audio));
        EXPECT_EQ(Exists(left.peak), damage == ForeignPeakFile);
    }
}

TEST(Recovery, LivePoolsFilesAreRefusedAndKept)
{
    TempDir dir;
    CPoolStore live;
    ASSERT_EQ(live.Create(dir.path, 11), S_OK);
    live.SetInputFormat(44100, 1);
    ASSERT_EQ(live.OpenStretch(), S_OK);
    std::vector<float> block(500, 0.25f);
    ASSERT_EQ(live.Write(block.data(), block.size()), S_OK);
    {
        CPoolStore other;
        ASSERT_EQ(other.Create(dir.path, 12), S_OK);
        RecoveredStretch r;
        EXPECT_EQ(other.Recover(live.AudioPath(), live.PeakPath(), &r), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    }
    EXPECT_TRUE(Exists(live.AudioPath()));
    EXPECT_TRUE(Exists(live.PeakPath()));
    EXPECT_EQ(live.Write(block.data(), block.size()), S_OK);
}

TEST(Recovery, ChildKilledMidWriteIsRecoveredInFull)
{
    TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::size_t kBlock = 1024; // frames per write, stereo 16-bit; whole peak blocks keep them aligned
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        CPoolStore store;
        if (store.Create(dir.path, 21) != S_OK)
            ::_exit(1);
        store.SetInputFormat(48000, 2);
        store.SetBitDepth(16, 0);
        if (store.OpenStretch() != S_OK)
            ::_exit(2);
        std::vector<float> block(kBlock * 2);
        for (std::size_t n = 0;; ++n) {
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = Sample(n * block.size() + i);
            if (store.Write(block.data(), block.size()) != S_OK)
                ::_exit(3);
            if (n == 20) {
                char c = 1;
                if (::write(ready[1], &c, 1) != 1)
                    ::_exit(4);
            }
        }
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    // A second instance that is still running keeps its files.
    CPoolStore running;
    ASSERT_EQ(running.Create(dir.path, 22), S_OK);
    std::vector<std::string> leftovers;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("harmolith_audio_", 0) == 0)
            leftovers.push_back(e.path().string());
    }
    ASSERT_EQ(leftovers.size(), 2u);
    int recovered = 0, refused = 0;
    for (const std::string& audio : leftovers) {
        CPoolStore pool;
        RecoveredStretch r;
        const HRESULT hr = pool.Recover(audio, PeakNameFor(audio), &r);
        if (hr == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)) {
            ++refused;
            EXPECT_EQ(audio, running.AudioPath());
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        ++recovered;
        EXPECT_EQ(r.sampleRate, 48000);
        EXPECT_EQ(r.bitsPerSample, 16);
        std::int64_t frames = 0;
        ASSERT_EQ(engine::PoolSampleCount(pool, r.audioHandle, 2, 16, &frames), S_OK);
        EXPECT_GE(frames, 21 * static_cast<std::int64_t>(kBlock));
        std::vector<float> all(static_cast<std::size_t>(frames) * 2);
        std::int64_t pos = 0;
        ASSERT_EQ(engine::PoolReadAudio(pool, r.audioHandle, 2, 16, pos, all.data(), all.size()), S_OK);
        for (std::size_t i = 0; i < all.size(); ++i)
            ASSERT_NEAR(all[i], Sample(i), 1.0 / 32767.0) << i;
        // Every complete 256-frame block whose peaks reached the disk before the kill (a write
        // puts its audio first, then its peaks) matches the audio. The last pair in the file may
        // be a write's padded partial block, which the next write would have overwritten.
        std::uint64_t peakBytes = 0;
        ASSERT_EQ(pool.GetByteCount(r.peakHandle, &peakBytes), S_OK);
        const std::size_t blocks =
            std::min<std::size_t>(static_cast<std::size_t>(frames) / 256, peakBytes / 16 > 0 ? peakBytes / 16 - 1 : 0);
        EXPECT_GE(blocks, 20u * kBlock / 256);
        std::vector<float> peaks(blocks * 4);
        ASSERT_EQ(engine::PoolReadPeaks(pool, r.peakHandle, 2, 0, peaks.data(), peaks.size()), S_OK);
        for (std::size_t b = 0; b < blocks; ++b) {
            float lo = 1e30f, hi = -1e30f;
            for (std::size_t f = b * 256; f < b * 256 + 256; ++f) {
                lo = std::min(lo, all[2 * f]);
                hi = std::max(hi, all[2 * f]);
            }
            // Peaks are taken from the float block before storage at 16 bits.
            ASSERT_NEAR(peaks[b * 4], lo, 1.0 / 32767.0) << b;
            ASSERT_NEAR(peaks[b * 4 + 1], hi, 1.0 / 32767.0) << b;
        }
    }
    EXPECT_EQ(recovered, 1);
    EXPECT_EQ(refused, 1);
    EXPECT_TRUE(Exists(running.AudioPath()));
    EXPECT_TRUE(Exists(running.PeakPath()));
}
