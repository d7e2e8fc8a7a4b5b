// The three plug-ins through our VST 2.4 host: identity, latency per rate, state chunks,
// parameters from the host, block schedules, and the library's shape on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <unistd.h>

#include "vst2/Host.h"

namespace {

namespace fs = std::filesystem;

struct Identity {
    const char* file;
    const char* name;
    int32_t id;
    int parameters;
    int latency44, latency48, latency96;
};

const Identity plugins[] = {
    {"Hushline.so", "Vornwerk Hushline", 1448036428, 20, 2560, 2560, 5120},
    {"Tonebend.so", "Vornwerk Tonebend", 1448039490, 31, 5292, 5760, 11520},
    {"Snapfree.so", "Vornwerk Snapfree", 1448039238, 7, 2751, 2792, 5344},
};

std::string pluginPath(const Identity& p) { return std::string(PLUGIN_DIR) + "/" + p.file; }

std::unique_ptr<vst2::Plugin> load(const std::string& path)
{
    std::string error;
    auto plugin = vst2::Plugin::load(path, error);
    EXPECT_TRUE(plugin) << error;
    return plugin;
}

std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Runs the plug-in over `frames` of a fixed stereo test signal in the given block sizes
// (used in turn) and returns the left output.
std::vector<float> process(vst2::Plugin& plugin, const std::vector<int>& blocks, int frames, double rate = 44100)
{
    int maxBlock = 1;
    for (int b : blocks)
        maxBlock = std::max(maxBlock, b);
    plugin.setup(rate, maxBlock);
    plugin.resume();
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    std::vector<std::vector<float>> input(8, std::vector<float>(static_cast<size_t>(frames)));
    for (int i = 0; i < frames; ++i) {
        const float click = i % 3001 == 1500 ? 0.8f : 0.0f;
        input[0][static_cast<size_t>(i)] = 0.3f * std::sin(0.031f * i) + noise(random) + click;
        input[1][static_cast<size_t>(i)] = 0.2f * std::sin(0.017f * i) + noise(random);
    }
    std::vector<std::vector<float>> out(8, std::vector<float>(static_cast<size_t>(maxBlock)));
    std::vector<float> left;
    int pos = 0;
    for (size_t k = 0; pos < frames; ++k) {
        const int n = std::min(blocks[k % blocks.size()], frames - pos);
        std::array<float*, 8> in{}, o{};
        for (int c = 0; c < 8; ++c) {
            in[static_cast<size_t>(c)] = input[static_cast<size_t>(c)].data() + pos;
            o[static_cast<size_t>(c)] = out[static_cast<size_t>(c)].data();
        }
        plugin.process(in.data(), o.data(), n);
        left.insert(left.end(), out[0].begin(), out[0].begin() + n);
        pos += n;
    }
    plugin.suspend();
    return left;
}

TEST(PluginIdentity, EachPluginAnnouncesItselfAndItsLatencyPerRate)
{
    for (const auto& p : plugins) {
        SCOPED_TRACE(p.file);
        auto plugin = load(pluginPath(p));
        ASSERT_TRUE(plugin);
        EXPECT_EQ(plugin->uniqueId(), p.id);
        EXPECT_EQ(plugin->effectName(), p.name);
        EXPECT_EQ(plugin->vendorString(), "Vornwerk");
        EXPECT_EQ(plugin->numInputs(), 8);
        EXPECT_EQ(plugin->numOutputs(), 8);
        EXPECT_EQ(plugin->numParameters(), p.parameters);
        EXPECT_EQ(plugin->numPrograms(), 1);
        EXPECT_EQ(plugin->programName(), "Default");
        EXPECT_EQ(plugin->version(), 105);
        EXPECT_EQ(plugin->vendorVersion(), 105);
        EXPECT_TRUE(plugin->hasEditor());
        EXPECT_TRUE(plugin->programChunks());
        const std::pair<double, int> rates[] = {{44100, p.latency44}, {48000, p.latency48}, {96000, p.latency96}};
        for (auto [rate, latency] : rates) {
            plugin->setup(rate, 512);
            plugin->resume();
            EXPECT_EQ(plugin->latency(), latency) << rate;
            plugin->suspend();
        }
    }
}

TEST(PluginIdentity, UnsupportedRatesGiveSilenceAndNoLatency)
{
    for (const auto& p : plugins) {
        SCOPED_TRACE(p.file);
        auto plugin = load(pluginPath(p));
        for (double rate : {0.0, 1.0, 24.0, 99.0, -44100.0, 400000.0}) {
            auto out = process(*plugin, {512}, 2048, rate);
            EXPECT_EQ(plugin->latency(), 0) << rate;
            for (float v : out)
                ASSERT_EQ(v, 0.0f) << rate;
        }
        // A supported rate afterwards prepares again.
        process(*plugin, {512}, 1024, 48000);
        EXPECT_EQ(plugin->latency(), p.latency48);
    }
}

TEST(PluginStreams, AnyBlockScheduleGivesTheSameStream)
{
    for (const auto& p : plugins) {
        SCOPED_TRACE(p.file);
        auto plugin = load(pluginPath(p));
        const int frames = 30000;
        auto reference = process(*plugin, {8192}, frames);
        const std::vector<int> schedules[] = {{1, 2, 3, 63, 64, 511, 512, 513, 4096}, {0, 64}, {4096}};
        for (const auto& blocks : schedules) {
            auto out = process(*plugin, blocks, frames);
            ASSERT_EQ(out.size(), reference.size());
            const bool exact = std::string(p.file) != "Tonebend.so";
            for (size_t i = 0; i < out.size(); ++i) {
                if (exact)
                    ASSERT_EQ(out[i], reference[i]) << i;
                else if (i >= 8192) {
                    ASSERT_NEAR(out[i], reference[i], 1e-6) << i;
                }
            }
        }
    }
}

TEST(PluginState, ChunkRoundTripsAndProgramChangeWaitsAfterARestore)
{
    for (const auto& p : plugins) {
        SCOPED_TRACE(p.file);
        auto source = load(pluginPath(p));
        for (int i = 0; i < p.parameters; ++i)
            source->setParameter(i, 0.25f + 0.5f * static_cast<float>(i % 3) / 2.0f);
        auto chunk = source->chunk();
        ASSERT_GE(chunk.size(), 16u + 8u * static_cast<size_t>(p.parameters));
        EXPECT_EQ(chunk[0], 'N');
        EXPECT_EQ(chunk[3], 'V');
        auto target = load(pluginPath(p));
        target->setChunk(chunk);
        for (int i = 0; i < p.parameters; ++i)
            EXPECT_NEAR(target->getParameter(i), source->getParameter(i), 1e-6) << i;
        EXPECT_EQ(target->chunk(), chunk);
        // Right after a restore the host's program change is ignored; 300 ms later it applies.
        target->setProgram(0);
        EXPECT_NEAR(target->getParameter(1), source->getParameter(1), 1e-6);
        ::usleep(300000);
        target->setProgram(0);
        auto fresh = load(pluginPath(p));
        for (int i = 0; i < p.parameters; ++i)
            EXPECT_NEAR(target->getParameter(i), fresh->getParameter(i), 1e-6) << i;
    }
}

TEST(PluginState, BadChunksAreRefusedWithoutChange)
{
    auto plugin = load(pluginPath(plugins[2]));
    auto good = plugin->chunk();
    auto put32 = [](std::vector<uint8_t>& c, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            c[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    std::vector<std::vector<uint8_t>> bad;
    bad.push_back({});
    bad.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 15));
    bad.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 16 + 8 * 7 - 12));
    for (uint32_t n : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x20000001u}) {
        auto c = good;
        put32(c, 12, n);
        bad.push_back(c);
    }
    for (uint32_t version : {65540u, 65542u}) {
        auto c = good;
        put32(c, 8, version);
        bad.push_back(c);
    }
    {
        auto c = good;
        put32(c, 4, 0x564F484C); // Hushline's code
        bad.push_back(c);
    }
    {
        auto c = good;
        put32(c, 16 + 8 * 3, 99); // an unknown engine index mid-chunk
        bad.push_back(c);
    }
    plugin->setParameter(1, 0.9f);
    const float before = plugin->getParameter(1);
    for (const auto& c : bad) {
        plugin->setChunk(c);
        EXPECT_EQ(plugin->getParameter(1), before) << c.size();
    }
    // Values out of range are clamped, non-finite ones dropped.
    auto c = good;
    const float huge = 1e6f, nan = std::nanf("");
    uint32_t u;
    std::memcpy(&u, &huge, 4);
    put32(c, 16 + 8 * 2 + 4, u); // click length (engine 2)
    std::memcpy(&u, &nan, 4);
    put32(c, 16 + 8 * 1 + 4, u); // click sensitivity (engine 1)
    plugin->setChunk(c);
    EXPECT_FLOAT_EQ(plugin->getParameter(2), 1.0f);
    EXPECT_EQ(plugin->getParameter(1), before);
}

TEST(PluginParameters, HostValuesOutsideTheRangeAreClampedOrIgnored)
{
    auto plugin = load(pluginPath(plugins[1]));
    const float values[] = {-1.0f, 2.0f, std::nanf(""), INFINITY, -INFINITY};
    const float expected[] = {0.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    for (size_t i = 0; i < 5; ++i) {
        plugin->setParameter(0, values[i]);
        EXPECT_FLOAT_EQ(plugin->getParameter(0), expected[i]) << i;
    }
    plugin->setParameter(31, 0.5f);
    plugin->setParameter(-1, 0.5f);
    EXPECT_EQ(plugin->parameterDisplay(0), "16.00 dB");
    EXPECT_EQ(plugin->parameterLabel(0), "dB");
}

TEST(PluginLibrary, ExportsOnlyItsEntryPointsAndLoadsFromAFreshFolder)
{
    const fs::path fresh = fs::temp_directory_path() / ("plugins_fresh_" + std::to_string(::getpid()));
    fs::create_directories(fresh);
    for (const auto& p : plugins) {
        SCOPED_TRACE(p.file);
        const std::string path = pluginPath(p);
        std::string exported = run(std::string(NM) + " -D --defined-only " + path + " | awk '{print $3}' | sort");
        EXPECT_EQ(exported, "VSTPluginMain\nmain\n");
        std::string dynamic = run(std::string(READELF) + " -d " + path);
        EXPECT_EQ(dynamic.find("RUNPATH"), std::string::npos);
        EXPECT_EQ(dynamic.find("RPATH"), std::string::npos);
        EXPECT_EQ(dynamic.find("platform_"), std::string::npos);
        EXPECT_NE(dynamic.find("libc.so.6"), std::string::npos);
        const fs::path copy = fresh / p.file;
        fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
        auto plugin = load(copy.string());
        ASSERT_TRUE(plugin);
        EXPECT_EQ(plugin->uniqueId(), p.id);
    }
    fs::remove_all(fresh);
}

} // namespace
