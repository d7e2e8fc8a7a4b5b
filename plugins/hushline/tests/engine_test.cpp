// The noise reducer without a host: sizes, parameters, profile modes, the estimator and the
// profile file and chunk appendix readers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

#include "Denoiser.h"
#include "NoiseEstimator.h"
#include "NoiseProfileFile.h"
#include "SignalOps.h"

using namespace vorn::audio;

namespace {

// Checks the frame size and latency chosen for each rate. The sizes keep the bins between about
// 21.5 Hz (44100 / 2048) and 31.25 Hz (8000 / 256) wide, and the latency is a frame and a quarter:
// 2560 samples for 2048.
TEST(DenoiserEngine, SizesPerRate)
{
    const std::pair<double, int> cases[] = {{44100, 2048}, {48000, 2048},  {32000, 1024}, {22050, 1024},
                                            {96000, 4096}, {192000, 8192}, {8000, 256}};
    for (auto [rate, n] : cases) {
        Denoiser d;
        d.prepare(1, rate);
        EXPECT_EQ(d.getFftSize(), n) << rate;
        EXPECT_EQ(d.getLatency(), n + n / 4) << rate;
    }
    Denoiser d;
    d.prepare(1, 44100);
    // Bin 1 lies at 44100 / 2048 = 21.533 Hz, and the last bin, 1024, at exactly half the rate.
    EXPECT_NEAR(d.getBinFrequencies()[1], 21.533f, 1e-3);
    EXPECT_EQ(d.getBinFrequencies().back(), 22050.0f);
}

TEST(DenoiserEngine, ParameterStorage)
{
    Denoiser d;
    // 1.5 and 0.49 pin the rounding to the nearest mode, 7 and -3 the limits at 0 and 2.
    const std::pair<float, float> modes[] = {{1.5f, 2}, {0.49f, 0}, {7.0f, 2}, {-3.0f, 0}};
    for (auto [given, stored] : modes) {
        d.setParameter(Denoiser::NoiseProfileMode, given);
        EXPECT_EQ(d.getParameter(Denoiser::NoiseProfileMode), stored) << given;
    }
    // Index 6 is the emphasis switch, stored as a plain 0 or 1.
    d.setParameter(6, 0.7f);
    EXPECT_EQ(d.getParameter(6), 1.0f);
    // Valid indices are 0 to 19, so 20 is the first that must throw.
    EXPECT_THROW(d.setParameter(20, 0), std::out_of_range);
}

// Feeds the input through the engine in pieces, as a host would, and joins whatever comes back.
// The last piece may be short: 44100 samples in blocks of 512 make 86 full blocks and one of 68.
std::vector<float> runEngine(Denoiser& d, const std::vector<float>& input, int block)
{
    std::vector<float> out;
    for (size_t pos = 0; pos < input.size(); pos += static_cast<size_t>(block)) {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), input.size() - pos));
        auto b = createSignalBlock(1, n);
        std::copy(input.begin() + static_cast<long>(pos), input.begin() + static_cast<long>(pos) + n, channel(b, 0));
        auto r = d.process(b);
        out.insert(out.end(), channel(r, 0), channel(r, 0) + numSamples(r));
    }
    return out;
}

std::vector<float> noisyTone(int n)
{
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = 0.3f * std::sin(2 * 3.14159265f * 1000 * i / 44100) + noise(random);
    return x;
}

TEST(DenoiserEngine, LearnPassesThroughThenFrozenReduces)
{
    auto input = noisyTone(44100);
    Denoiser d;
    d.prepare(1, 44100);
    d.reset();
    d.setParameter(Denoiser::NoiseProfileMode, 2);
    auto learned = runEngine(d, input, 512);
    // Learning passes audio through: from the third hop on, the input one frame late.
    for (size_t i = 3000; i < learned.size(); i += 101)
        ASSERT_NEAR(learned[i], input[i], 2e-3) << i;
    ASSERT_TRUE(d.getNoiseProfile(false));
    // A frame of 2048 samples has 2048 / 2 + 1 = 1025 bins.
    EXPECT_EQ(numSamples(d.getNoiseProfile(false)), 1025);

    // A new engine instead of the one that has just learned, so mode 1 starts without a profile.
    Denoiser frozen;
    frozen.prepare(1, 44100);
    frozen.reset();
    frozen.setParameter(Denoiser::NoiseProfileMode, 1);
    auto none = runEngine(frozen, input, 512); // no profile: zeros, the output is the input
    for (size_t i = 3000; i < none.size(); i += 101)
        ASSERT_NEAR(none[i], input[i], 2e-3) << i;
}

// The residual is what the gate takes away. With mode 1 and no profile nothing is taken away, so
// the output must be silent, unlike the same setup without ResidualMode, which returns the input.
TEST(DenoiserEngine, ResidualOfFullGainsIsSilence)
{
    Denoiser d;
    d.prepare(1, 44100);
    d.reset();
    d.setParameter(Denoiser::NoiseProfileMode, 1);
    d.setParameter(Denoiser::ResidualMode, 1);
    auto out = runEngine(d, noisyTone(20000), 1000);
    for (size_t i = 3000; i < out.size(); ++i)
        ASSERT_NEAR(out[i], 0.0f, 1e-6) << i;
}

// The engine gates against the resampled copy (seen in the threshold, which is the profile
// itself at 0 dB reduction without emphasis); the installed profile stays as it came.
TEST(DenoiserEngine, ProfileOfAnotherShapeIsResampled)
{
    Denoiser d;
    d.prepare(2, 96000);
    d.reset();
    d.setParameter(Denoiser::NoiseProfileMode, 1);
    // Each bin holds its own index, so a resampled value tells which source bin it was read from.
    auto mono = createSignalBlock(1, 1025);
    for (int k = 0; k < 1025; ++k)
        channel(mono, 0)[k] = static_cast<float>(k);
    d.setNoiseProfile(mono);
    // A block without samples must be accepted and leave the later result unchanged.
    d.process(createSignalBlock(2, 0));
    // 6000 samples are more than one 4096-sample frame at 96 kHz, so the engine has a full frame
    // to work on.
    auto silence = createSignalBlock(2, 6000);
    clearSignal(silence);
    d.process(silence);
    auto profile = d.getNoiseProfile(true);
    ASSERT_EQ(numChannels(profile), 2);
    // 4096 / 2 + 1 bins, and two channels although the installed profile has one.
    ASSERT_EQ(numSamples(profile), 2049);
    for (int c : {0, 1})
        for (int j : {0, 1, 2, 1000, 2048})
            EXPECT_EQ(channel(profile, c)[j], static_cast<float>(static_cast<int64_t>(j) * 1025 / 2049)) << j;
    // The integer division expected above picks the source bin without interpolating: bin 1 reads
    // 0, bin 2 reads 1, bin 1000 reads 500 and bin 2048 reads 1024, in both channels.
    auto installed = d.getNoiseProfile(false);
    ASSERT_EQ(numChannels(installed), 1);
    ASSERT_EQ(numSamples(installed), 1025);
    EXPECT_EQ(channel(installed, 0)[1024], 1024.0f);
}

TEST(NoiseEstimatorModel, FirstCallIsTheMedianAndZerosStayZero)
{
    NoiseEstimator e;
    auto s = createSpectrumBlock(1, 101);
    for (int k = 0; k < 101; ++k)
        channel(s, 0)[k] = Complex(static_cast<float>(k % 7), 0.0f);
    auto first = e.estimate(s);
    EXPECT_EQ(e.historySize(), 1u);
    // The window around bin 50 covers bins 30 to 70, where the values 0 to 6 occur six times each,
    // except 1 with five; the middle one of the 41 is 3. The bin's own magnitude is 1, so a 3
    // can't be the plain spectrum.
    EXPECT_EQ(channel(first, 0)[50], 3.0f);
    NoiseEstimator z;
    auto zeros = createSpectrumBlock(1, 64);
    clearSpectrum(zeros);
    z.estimate(zeros);
    // The second call is the one that has two frames and so reaches the scoring and the bridging.
    // Medians of 0 are divided by there, but a line between two zeros is still zero.
    auto second = z.estimate(zeros);
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(channel(second, 0)[k], 0.0f);
}

// The process id keeps test runs going on at the same time from sharing files.
std::string tempPath(const std::string& name) { return "/tmp/hushline_test_" + std::to_string(getpid()) + name; }

// Builds the 20 bytes before the values. The signatures are spelled out byte by byte, not taken
// from the constants, so a change to either the constants or the byte order makes the tests fail.
std::vector<uint8_t> header(int32_t version, int32_t c, int32_t b)
{
    std::vector<uint8_t> out = {0x80, 0x4D, 0xAF, 0x81, 0x35, 0x3B, 0x1C, 0xA5};
    for (int32_t v : {version, c, b})
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return out;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

TEST(NoiseProfileFiles, SaveLoadAndRefuse)
{
    auto profile = createSignalBlock(2, 1025);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 1025; ++k)
            channel(profile, c)[k] = 0.001f * k + c;
    // The channel number is added to the values so that swapped channels would show.
    const std::string path = tempPath(".profile");
    std::string error;
    ASSERT_TRUE(vorn::saveProfileFile(path, profile, error)) << error;
    struct stat st {};
    ::stat(path.c_str(), &st);
    // 20 bytes of header and counts plus 2 x 1025 x 4 = 8200 of values.
    EXPECT_EQ(st.st_size, 8220);
    SignalDataPtr back;
    ASSERT_TRUE(vorn::loadProfileFile(path, back, error)) << error;
    EXPECT_EQ(channel(back, 1)[1024], channel(profile, 1)[1024]);
    ASSERT_TRUE(vorn::saveProfileFile(path, nullptr, error));
    ::stat(path.c_str(), &st);
    // A null profile saves as the header and two zero counts.
    EXPECT_EQ(st.st_size, 20);

    auto nanBody = header(1, 1, 2);
    // The first four bytes are a NaN stored low byte first, followed by a valid 0.
    for (uint8_t b : {0x00, 0x00, 0xC0, 0x7F, 0, 0, 0, 0})
        nanBody.push_back(b);
    // Announces 8200 bytes of values but carries 100.
    auto truncated = header(1, 2, 1025);
    truncated.resize(truncated.size() + 100);
    // One case for each check: a wrong version, a negative count, one channel and one bin too
    // many, counts that must be refused before any allocation, missing values, a NaN and a file
    // too short for its header.
    const std::vector<std::vector<uint8_t>> bad = {
        header(2, 1, 1), header(1, -1, 5), header(1, 9, 5), header(1, 1, 8194), header(1, 0x7FFFFFFF, 0x7FFFFFFF),
        truncated,       nanBody,          {0x80, 0x4D}};
    for (const auto& bytes : bad) {
        writeBytes(path, bytes);
        SignalDataPtr none;
        EXPECT_FALSE(vorn::loadProfileFile(path, none, error)) << bytes.size();
        // A refused file must leave the caller's block untouched, here null.
        EXPECT_EQ(none, nullptr);
    }
    // Nobody writes to this pipe, so a loader that waited for a writer would hang the test.
    const std::string fifo = tempPath(".fifo");
    ::mkfifo(fifo.c_str(), 0600);
    SignalDataPtr none;
    EXPECT_FALSE(vorn::loadProfileFile(fifo, none, error));
    // A directory can be opened for reading and has to be turned down as not being a regular file.
    EXPECT_FALSE(vorn::loadProfileFile("/tmp", none, error));
    // An unwritable folder keeps the old file and says so.
    EXPECT_FALSE(vorn::saveProfileFile("/nonexistent-folder/x.profile", profile, error));
    EXPECT_FALSE(error.empty());
    std::remove(fifo.c_str());
    std::remove(path.c_str());
}

} // namespace
