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
#include <functional>
#include <memory>
#include <random>
#include <string>

#include <unistd.h>

#include "vst2/Host.h"
#include "vst2/PresetFile.h"

namespace {

namespace fs = std::filesystem;

// What a host must see of one plug-in. The ID is the plug-in's four-byte code in decimal:
// Snapfree's 1448039238 is 0x564F5346. The latencies are in samples, at 44100, 48000 and 96000 Hz.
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

// A failed load is reported here with the host's reason, and the caller still gets the null
// pointer, so a test that must stop there needs an ASSERT of its own.
std::unique_ptr<vst2::Plugin> load(const std::string& path)
{
    std::string error;
    auto plugin = vst2::Plugin::load(path, error);
    EXPECT_TRUE(plugin) << error;
    return plugin;
}

// Returns what a shell command writes to stdout; a command that cannot be started gives an empty
// string, and the exit status is not looked at.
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
    // The host has to announce the largest block before it resumes, and the output buffers are
    // made to that size.
    int maxBlock = 1;
    for (int b : blocks)
        maxBlock = std::max(maxBlock, b);
    plugin.setup(rate, maxBlock);
    plugin.resume();
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    // The plug-ins have eight inputs, so all eight get a buffer; channels 2 to 7 stay silent.
    std::vector<std::vector<float>> input(8, std::vector<float>(static_cast<size_t>(frames)));
    for (int i = 0; i < frames; ++i) {
        // The left channel gets a one-sample click every 3001 samples, the first at 1500, so the
        // declicker has something to repair.
        const float click = i % 3001 == 1500 ? 0.8f : 0.0f;
        input[0][static_cast<size_t>(i)] = 0.3f * std::sin(0.031f * i) + noise(random) + click;
        input[1][static_cast<size_t>(i)] = 0.2f * std::sin(0.017f * i) + noise(random);
    }
    std::vector<std::vector<float>> out(8, std::vector<float>(static_cast<size_t>(maxBlock)));
    std::vector<float> left;
    int pos = 0;
    // A block of 0 leaves the position where it is and moves on to the next size, so a schedule
    // needs at least one size above 0 to come to an end.
    for (size_t k = 0; pos < frames; ++k) {
        // The last block is cut to what is left: 30000 frames in blocks of 8192 end with one of
        // 5424.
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
            // The latency depends on the rate, so it is read only after setup and resume have
            // prepared the plug-in for it.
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
        // Zero, negative, very low and very high rates: the plug-in still has to take the calls
        // and fill its outputs, with zeros.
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
        // The schedules mix single samples, sizes just beside powers of two, and empty blocks.
        // Each run reuses the instance, so resume must also clear whatever the run before left
        // behind.
        const std::vector<int> schedules[] = {{1, 2, 3, 63, 64, 511, 512, 513, 4096}, {0, 64}, {4096}};
        for (const auto& blocks : schedules) {
            auto out = process(*plugin, blocks, frames);
            ASSERT_EQ(out.size(), reference.size());
            // Hushline and Snapfree must match to the last bit from the first sample. Tonebend is
            // held to 1e-6, and only from sample 8192 on, which is the length of the reference's
            // first block.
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
        // Gives the parameters 0.25, 0.5 and 0.75 in turn, so neighbours differ and a value
        // restored to the wrong place shows.
        for (int i = 0; i < p.parameters; ++i)
            source->setParameter(i, 0.25f + 0.5f * static_cast<float>(i % 3) / 2.0f);
        auto chunk = source->chunk();
        // A chunk has a header of 16 bytes and 8 bytes for each parameter, 72 for Snapfree's
        // seven. It may be longer, as Hushline's carries a noise profile after them.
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
        // This time the program change takes effect, and its one program, Default, puts each
        // parameter back to the value a fresh instance has.
        target->setProgram(0);
        auto fresh = load(pluginPath(p));
        for (int i = 0; i < p.parameters; ++i)
            EXPECT_NEAR(target->getParameter(i), fresh->getParameter(i), 1e-6) << i;
    }
}

// A stereo test input of `frames`: two sines under noise, clicks of 1 to 12 samples (one
// across the end of the first output hop of the declicker, where its repair carries over)
// and, in `noiseOnly` frames at the start, noise alone for a profile to be learned from.
std::vector<std::vector<float>> testInput(int frames, unsigned seed, int noiseOnly = 0)
{
    // The seed alone decides the noise, so two calls with the same arguments give the same input
    // and separate renders can be compared bit for bit.
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<std::vector<float>> input(2, std::vector<float>(static_cast<size_t>(frames)));
    for (int i = 0; i < frames; ++i) {
        const bool tone = i >= noiseOnly;
        input[0][static_cast<size_t>(i)] = (tone ? 0.3f * std::sin(0.0627f * i) : 0.0f) + noise(random);
        input[1][static_cast<size_t>(i)] = (tone ? 0.2f * std::sin(0.178f * i) : 0.0f) + noise(random);
    }
    // Clicks come every 1733 samples, left and right by turns, each one sample longer than the
    // last up to 12: one sample at 636 on the left, then two at 2369 on the right. The limit of 12
    // keeps the longest inside the buffer.
    for (int k = 0, at = 636; at + 12 < frames; ++k, at += 1733)
        for (int j = 0; j < 1 + k % 12; ++j)
            input[static_cast<size_t>(k % 2)][static_cast<size_t>(at + j)] += 0.7f;
    return input;
}

// Resumes (the plug-in prepares and resets), runs `input` through in the given blocks, calls
// `between(frame)` before each block (host automation), suspends; returns both outputs.
std::vector<std::vector<float>> render(vst2::Plugin& plugin, const std::vector<std::vector<float>>& input,
                                       const std::vector<int>& blocks,
                                       const std::function<void(int)>& between = nullptr)
{
    const int frames = static_cast<int>(input[0].size());
    int maxBlock = 1;
    for (int b : blocks)
        maxBlock = std::max(maxBlock, b);
    plugin.setup(44100, maxBlock);
    plugin.resume();
    std::vector<float> silence(static_cast<size_t>(maxBlock));
    std::vector<std::vector<float>> out(8, std::vector<float>(static_cast<size_t>(maxBlock)));
    std::vector<std::vector<float>> result(2);
    for (size_t k = 0, pos = 0; pos < static_cast<size_t>(frames); ++k) {
        const int n = std::min(blocks[k % blocks.size()], frames - static_cast<int>(pos));
        // Called before the block is processed, so a parameter set for position `pos` already
        // holds for the sample at `pos`.
        if (between)
            between(static_cast<int>(pos));
        std::array<float*, 8> in{}, o{};
        for (size_t c = 0; c < 8; ++c) {
            // Both input channels must be as long as the first. The other six share one silent
            // buffer, and the const_cast is there because the host's process takes pointers to
            // plain float.
            in[c] = c < 2 ? const_cast<float*>(input[c].data()) + pos : silence.data();
            o[c] = out[c].data();
        }
        plugin.process(in.data(), o.data(), n);
        for (size_t c = 0; c < 2; ++c)
            result[c].insert(result[c].end(), out[c].begin(), out[c].begin() + n);
        pos += static_cast<size_t>(n);
    }
    // Suspending makes the next render's resume prepare and reset the plug-in again, which is why
    // renders of one instance can be held against each other.
    plugin.suspend();
    return result;
}

// The first sample at which two renders differ in their bits, or -1.
long firstDifference(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    // Goes through the left channel before the right, so the position is the first within its
    // channel. Comparing bits and not values tells 0.0 from -0.0 and lets equal NaNs match; a
    // sample that `b` lacks counts as a difference.
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = 0; i < a[c].size(); ++i)
            if (i >= b[c].size() || std::memcmp(&a[c][i], &b[c][i], sizeof(float)) != 0)
                return static_cast<long>(i);
    return -1;
}

// One way for an instance to come by its state. The tests play `history` on a source, save it, and
// expect the restored instance to be indistinguishable from the source.
struct StateCase {
    const char* label;
    const Identity& plugin;
    // What the source instance lives through before its state is taken.
    std::function<void(vst2::Plugin&)> history;
};

// These names stand for rows of the table by position, as do the bare indices in later tests, so
// the order of the rows must not change.
const Identity& hushline = plugins[0];
const Identity& tonebend = plugins[1];
const Identity& snapfree = plugins[2];

// Hushline: learn over noise alone, then freeze; emphasis on and the reduction changed.
void learnAndFreeze(vst2::Plugin& p)
{
    p.setParameter(4, 1.0f); // NoiseProfileMode 2: learn
    render(p, testInput(30000, 3, 30000), {512});
    // Freezing has to come after the learning render. The second render then plays on with the
    // profile held and the settings changed, so the saved state has both in it.
    p.setParameter(4, 0.5f); // 1: frozen
    p.setParameter(0, 0.8f);
    p.setParameter(6, 1.0f);
    p.setParameter(8, 0.3f);
    render(p, testInput(20000, 4), {333});
}

const StateCase stateCases[] = {
    {"Snapfree at its defaults after audio", snapfree, [](vst2::Plugin& p) { render(p, testInput(40000, 1), {512}); }},
    {"Snapfree with settings changed while running", snapfree,
     [](vst2::Plugin& p) {
         render(p, testInput(40000, 2), {700}, [&p](int at) {
             // Blocks of 700 start at multiples of 700, so the change first comes at 15400, in the
             // middle of the audio, and the later calls set the same values again.
             if (at > 15000)
                 p.setParameter(1, 0.8f), p.setParameter(2, 0.61f), p.setParameter(4, 0.55f), p.setParameter(6, 1.0f);
         });
     }},
    {"Tonebend with gains and a band above 20 kHz", tonebend,
     [](vst2::Plugin& p) {
         render(p, testInput(30000, 5), {512}, [&p](int at) {
             if (at == 0) {
                 p.setParameter(0, 0.4f);
                 p.setParameter(3, 0.8125f);  // band 1 gain
                 p.setParameter(13, 0.25f);   // band 3 gain
                 p.setParameter(17, 0.9f);    // band 4 frequency
                 p.setParameter(27, 0.9537f); // band 6 at 21 kHz
                 p.setParameter(28, 0.9f);
             }
         });
     }},
    {"Hushline at its defaults after audio", hushline, [](vst2::Plugin& p) { render(p, testInput(40000, 6), {512}); }},
    {"Hushline with a learned and frozen profile", hushline, learnAndFreeze},
};

TEST(PluginState, ARestoredInstanceSavesAndRendersLikeItsSource)
{
    for (const auto& c : stateCases) {
        SCOPED_TRACE(c.label);
        auto source = load(pluginPath(c.plugin));
        c.history(*source);
        // The state is taken before anything else is rendered, so the source's later audio also
        // shows whether the live instance was really in the state it saved.
        const auto chunk = source->chunk();
        ASSERT_FALSE(chunk.empty());

        // A fresh instance set up by a host that restores before it starts playback, and one
        // that played other audio with other settings before the restore.
        auto fresh = load(pluginPath(c.plugin));
        // The rate is set but the plug-in is not resumed yet: the chunk has to survive the
        // preparation that the first render brings.
        fresh->setup(44100, 512);
        fresh->setChunk(chunk);
        EXPECT_EQ(fresh->chunk(), chunk);
        auto used = load(pluginPath(c.plugin));
        // Leaves other settings behind, and for Hushline a profile learned from other noise, all
        // of which the restore has to replace.
        used->setParameter(0, 0.1f);
        used->setParameter(4, 1.0f);
        render(*used, testInput(25000, 9, 25000), {256});
        used->setChunk(chunk);
        EXPECT_EQ(used->chunk(), chunk);

        const auto input = testInput(30000, 12);
        const auto expected = render(*source, input, {512});
        // A result of -1 means that no bit differs; even a small remainder of the old state in
        // filters or profile would show here.
        EXPECT_EQ(firstDifference(render(*fresh, input, {512}), expected), -1);
        EXPECT_EQ(firstDifference(render(*used, input, {512}), expected), -1);
        // The chunks are compared once more after playback, in case running changes what is saved:
        // it must change alike in all three.
        EXPECT_EQ(fresh->chunk(), source->chunk());
        EXPECT_EQ(used->chunk(), source->chunk());

        // A host that writes its saved parameter values back after the restore changes nothing.
        auto rewritten = load(pluginPath(c.plugin));
        rewritten->setup(44100, 512);
        rewritten->setChunk(chunk);
        rewritten->resume();
        // Reading a value from the source and writing it back passes through the host's 0 to 1
        // scale, and that must not move the stored value even in its last bit.
        for (int i = 0; i < c.plugin.parameters; ++i)
            rewritten->setParameter(i, source->getParameter(i));
        rewritten->suspend();
        EXPECT_EQ(rewritten->chunk(), chunk);
    }
}

// A frozen stereo profile restored into an instance of eight channels is gated against in the
// instance's shape, and saved again as it came, however long the instance has run.
TEST(PluginState, AFrozenProfileOfAnotherShapeIsSavedAsItCame)
{
    auto plugin = load(pluginPath(hushline));
    plugin->setParameter(4, 0.5f); // frozen
    auto chunk = plugin->chunk();
    // The header and Hushline's 20 parameters take 16 + 8 * 20 = 176 bytes. The two 32-bit counts
    // of the profile follow, channels and then bins, and its values come after them.
    const size_t entries = 16 + 8 * 20;
    ASSERT_EQ(chunk.size(), entries + 8); // no profile yet: C = 0, B = 0
    // Cuts off the two zero counts so that a profile made by hand can take their place: 2 channels
    // of 1025 floats, which brings the chunk to 176 + 8 + 8200 = 8384 bytes.
    chunk.resize(entries);
    auto put = [&chunk](const void* p) {
        const auto* b = static_cast<const uint8_t*>(p);
        chunk.insert(chunk.end(), b, b + 4);
    };
    const int32_t shape[2] = {2, 1025};
    put(&shape[0]), put(&shape[1]);
    std::mt19937 random(17);
    std::uniform_real_distribution<float> level(0.0f, 0.05f);
    for (int i = 0; i < 2 * 1025; ++i) {
        const float v = level(random);
        put(&v);
    }
    plugin->setChunk(chunk);
    const auto first = render(*plugin, testInput(30000, 31), {512});
    // A profile converted to eight channels for processing must not find its way into the chunk,
    // so the saved bytes have to stay the stereo ones that came in.
    EXPECT_EQ(plugin->chunk(), chunk);
    render(*plugin, testInput(20000, 32), {4096});
    EXPECT_EQ(plugin->chunk(), chunk);
    // The same input gives the same bits after another render in between, so running has not
    // altered the frozen profile.
    EXPECT_EQ(firstDifference(render(*plugin, testInput(30000, 31), {512}), first), -1);
}

TEST(PluginState, ProgramAndBankFilesRestoreTheSameState)
{
    // The process ID in the name keeps test programs that run at the same time out of each other's
    // folder.
    const fs::path work = fs::temp_directory_path() / ("plugins_presets_" + std::to_string(::getpid()));
    fs::create_directories(work);
    for (const auto& c : stateCases) {
        SCOPED_TRACE(c.label);
        auto source = load(pluginPath(c.plugin));
        c.history(*source);
        const auto input = testInput(20000, 13);
        for (bool bank : {false, true}) {
            const std::string file = (work / (bank ? "state.fxb" : "state.fxp")).string();
            std::string error;
            ASSERT_TRUE(bank ? vst2::saveBankFile(*source, file, error) : vst2::saveProgramFile(*source, file, error))
                << error;
            auto target = load(pluginPath(c.plugin));
            ASSERT_TRUE(bank ? vst2::loadBankFile(*target, file, error) : vst2::loadProgramFile(*target, file, error))
                << error;
            // A chunk is asked for as a program or as a bank, so both sides are read in the form
            // the file was saved in.
            EXPECT_EQ(target->chunk(bank), source->chunk(bank));
            EXPECT_EQ(target->programName(), "Default");
            EXPECT_EQ(firstDifference(render(*target, input, {512}), render(*source, input, {512})), -1);
        }
    }
    fs::remove_all(work);
}

TEST(PluginState, DamagedProgramAndBankFilesChangeNothingAndSayWhy)
{
    const fs::path work = fs::temp_directory_path() / ("plugins_bad_presets_" + std::to_string(::getpid()));
    fs::create_directories(work);
    auto plugin = load(pluginPath(snapfree));
    auto stranger = load(pluginPath(hushline));
    plugin->setParameter(1, 0.9f);
    plugin->setParameter(5, 0.2f);
    // The state that each refused file must leave untouched; two parameters were moved off their
    // defaults first, so a reset would show as well.
    const auto state = plugin->chunk();
    // Saves a good file and reads it back as bytes, which the cases below then damage.
    auto bytesOf = [&](bool bank, vst2::Plugin& p) {
        const std::string file = (work / "good").string();
        std::string error;
        EXPECT_TRUE(bank ? vst2::saveBankFile(p, file, error) : vst2::saveProgramFile(p, file, error)) << error;
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(vst2::readFileBytes(file, bytes, error)) << error;
        return bytes;
    };
    const auto program = bytesOf(false, *plugin), bank = bytesOf(true, *plugin);
    // A second valid form of program, with plain parameter values in place of a chunk: seven
    // values of 0.5, which the parameter cases below damage.
    vst2::ProgramData values = vst2::currentProgram(*plugin);
    values.isChunk = false;
    values.chunk.clear();
    for (int i = 0; i < plugin->numParameters(); ++i)
        values.params.push_back(0.5f);
    const auto parameters = vst2::writeProgram(values);
    // Writes a big-endian number, the byte order of these files, into a copy, so the good bytes
    // can serve for the next case.
    auto be32 = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
        return b;
    };
    auto cut = [](const std::vector<uint8_t>& b, size_t n) { return std::vector<uint8_t>(b.begin(), b.begin() + n); };
    const uint32_t nan = 0x7FC00000u;
    // Each case spoils one thing in a good file. The offsets are the container's: magic at 0, byte
    // size at 4, plug-in ID at 16, count at 24, and from 56 the parameter values or the chunk's
    // size, which in a bank is at 156.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool isBank;
    } cases[] = {
        {"empty", {}, false},
        {"truncated header", cut(program, 40), false},
        {"truncated chunk", cut(program, program.size() - 1), false},
        {"truncated bank", cut(bank, bank.size() - 12), true},
        {"wrong container magic", be32(program, 0, 0x43636E4C), false},
        {"a bank given as a program", bank, false},
        {"a program given as a bank", program, true},
        {"another plug-in's program", bytesOf(false, *stranger), false},
        {"another plug-in's bank", bytesOf(true, *stranger), true},
        {"another fxID", be32(program, 16, 0x41424344), false},
        {"byte size beyond the file", be32(program, 4, static_cast<uint32_t>(program.size())), false},
        {"chunk size beyond the file", be32(program, 56, static_cast<uint32_t>(program.size())), false},
        {"chunk size of 3 GB", be32(program, 56, 0xC0000000u), false},
        {"bank chunk beyond the file", be32(bank, 156, static_cast<uint32_t>(bank.size())), true},
        {"parameter count of -1", be32(parameters, 24, 0xFFFFFFFFu), false},
        {"parameter count of 2^31 - 1", be32(parameters, 24, 0x7FFFFFFFu), false},
        {"an extra parameter", [&] {
             // Eight values for a plug-in of seven parameters, written as a well-formed file, so
             // only the comparison with the plug-in can refuse it.
             auto v = values;
             v.params.push_back(0.5f);
             return vst2::writeProgram(v);
         }(), false},
        {"a NaN parameter", be32(parameters, 56 + 4, nan), false},
        {"bank program count of 2^31 - 1", be32(vst2::writeBank([&] {
             // The bank really holds one program; its count is then overwritten with 2^31 - 1, so
             // a loader that believed it would read or reserve far too much.
             vst2::BankData b;
             b.fxId = plugin->uniqueId();
             b.programs = {values};
             return b;
         }()), 24, 0x7FFFFFFFu), true},
    };
    for (const auto& c : cases) {
        const std::string file = (work / "case").string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the load opens the file.
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        std::string error;
        EXPECT_FALSE(c.isBank ? vst2::loadBankFile(*plugin, file, error) : vst2::loadProgramFile(*plugin, file, error))
            << c.what;
        // A refusal has to come with a reason, and the chunk must be the same as before, which
        // rules out a load that stops half way.
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(plugin->chunk(), state) << c.what;
    }
    // Not files of any kind: a folder, a FIFO (which must not block the load) and nothing.
    const fs::path fifo = work / "fifo";
    // Opening a FIFO to read normally waits for a writer, and there is none here, so a loader that
    // simply opened it would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& path : {work, fifo, work / "missing.fxp"})
        for (bool isBank : {false, true}) {
            std::string error;
            EXPECT_FALSE(isBank ? vst2::loadBankFile(*plugin, path, error) : vst2::loadProgramFile(*plugin, path, error))
                << path;
            EXPECT_NE(error.find(path.string()), std::string::npos) << error;
            EXPECT_EQ(plugin->chunk(), state);
        }
    // Parameters above 1 in a program of values are the host's to clamp: they load as 1.
    {
        const std::string file = (work / "loud.fxp").string();
        // Parameter 1's value is at 56 + 4 * 1 = 60, and 0x40000000 is the float 2.0. Parameter 2
        // keeps its 0.5, which shows that the rest of the program loaded too.
        auto loud = be32(parameters, 56 + 4 * 1, 0x40000000u); // 2.0 for ClickSensitivity
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(loud.data()),
                                                    static_cast<std::streamsize>(loud.size()));
        std::string error;
        EXPECT_TRUE(vst2::loadProgramFile(*plugin, file, error)) << error;
        EXPECT_FLOAT_EQ(plugin->getParameter(1), 1.0f);
        EXPECT_NEAR(plugin->getParameter(2), 0.5f, 1e-6);
    }
    fs::remove_all(work);
}

TEST(PluginState, BadChunksAreRefusedWithoutChange)
{
    auto plugin = load(pluginPath(plugins[2]));
    auto good = plugin->chunk();
    // Writes little-endian and in place, unlike the preset test's helper: the plug-in's own chunk
    // has the other byte order from the container around it.
    auto put32 = [](std::vector<uint8_t>& c, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            c[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    std::vector<std::vector<uint8_t>> bad;
    bad.push_back({});
    // One byte short of the 16-byte header.
    bad.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 15));
    // These 60 bytes end in the middle of the sixth entry, while the header still promises seven.
    bad.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 16 + 8 * 7 - 12));
    // Entry counts for the field at 12. The last is chosen for its product: 0x20000001 * 8 is
    // 0x100000008, which wraps to 8 in 32 bits, so a size check done in 32 bits would take it for
    // a single entry.
    for (uint32_t n : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x20000001u}) {
        auto c = good;
        put32(c, 12, n);
        bad.push_back(c);
    }
    // The versions lie one to either side of 65541, so neither an older nor a newer chunk may
    // pass.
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
        // Entry 3 has its index at byte 40. The three entries before it are good, so a loader that
        // applied them as it read would have changed parameters before it met the bad one.
        put32(c, 16 + 8 * 3, 99); // an unknown engine index mid-chunk
        bad.push_back(c);
    }
    // Set after the chunks were made: they hold the default for parameter 1, so even a partly
    // applied chunk would show as 0.9 going back.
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
    // An entry is an index and then a value of four bytes each, so entry 2 has its value at 16 +
    // 16 + 4 = 36. The first three engine indices match their places in the list.
    put32(c, 16 + 8 * 2 + 4, u); // click length (engine 2)
    std::memcpy(&u, &nan, 4);
    put32(c, 16 + 8 * 1 + 4, u); // click sensitivity (engine 1)
    plugin->setChunk(c);
    // The length of 1e6 ms is clamped to the top of its range, 1.0 to the host, and the NaN leaves
    // the sensitivity at the 0.9 it had: one bad value does not cost the others.
    EXPECT_FLOAT_EQ(plugin->getParameter(2), 1.0f);
    EXPECT_EQ(plugin->getParameter(1), before);
}

TEST(PluginAutomation, HostChangesBetweenBlocksApplyFromTheirBlock)
{
    // Tonebend's master gain from 0 dB (0.5) to -6 dB (0.3125) at a block boundary: the output
    // before it is unchanged and from that block on it is 6 dB lower.
    {
        auto plugin = load(pluginPath(tonebend));
        const auto input = testInput(40000, 21);
        // A multiple of the block size, 15360, so the change falls exactly on the start of a
        // block.
        const int step = 30 * 512;
        const auto steady = render(*plugin, input, {512});
        const auto stepped = render(*plugin, input, {512}, [&](int at) {
            // The gain's 0 to 1 covers -16 to 16 dB, so 0.3125 is -16 + 32 * 0.3125 = -6 dB.
            // Setting 0.5 before the step also shows that repeated writes of the same value leave
            // the output alone.
            plugin->setParameter(0, at >= step ? 0.3125f : 0.5f);
        });
        for (size_t c = 0; c < 2; ++c) {
            for (int i = 0; i < step; ++i)
                ASSERT_EQ(stepped[c][static_cast<size_t>(i)], steady[c][static_cast<size_t>(i)]) << i;
            double before = 0, after = 0;
            // Measures the energy of the first 512 samples after the step. They must be 6 dB down
            // already, so the gain may neither fade in slowly nor wait for the plug-in's latency
            // to pass.
            for (int i = step; i < step + 512; ++i) {
                before += double(steady[c][static_cast<size_t>(i)]) * steady[c][static_cast<size_t>(i)];
                after += double(stepped[c][static_cast<size_t>(i)]) * stepped[c][static_cast<size_t>(i)];
            }
            EXPECT_NEAR(10 * std::log10(after / before), -6.0, 0.05) << c;
        }
    }
    // Snapfree with decrackling off: clicks are repaired until EnableDeclick goes off, and
    // from then on the output is the input as it came, clicks and all, behind the latency.
    {
        auto plugin = load(pluginPath(snapfree));
        // Host parameter 3 is EnableDecrackle. It goes off so that only the declicker touches the
        // audio and the output can equal the input exactly once that is off too.
        plugin->setParameter(3, 0.0f);
        const int frames = 80000, off = 40000, latency = snapfree.latency44;
        std::vector<std::vector<float>> clean(2, std::vector<float>(frames)), input;
        for (int i = 0; i < frames; ++i)
            clean[0][static_cast<size_t>(i)] = 0.3f * std::sin(0.05f * i), clean[1][static_cast<size_t>(i)] = 0.0f;
        input = clean;
        std::vector<int> clicks;
        // Stops early enough that the last click, at 75000, still comes out of the plug-in behind
        // its latency before the render ends.
        for (int at = 5000; at < frames - latency - 100; at += 5000) {
            clicks.push_back(at);
            for (int j = 0; j < 8; ++j)
                input[0][static_cast<size_t>(at + j)] += 0.6f;
        }
        const auto out = render(*plugin, input, {512}, [&](int at) {
            // The callback sees only block starts, so the switch really goes off at 40448, the
            // first multiple of 512 from 40000 on.
            if (at >= off)
                plugin->setParameter(0, 0.0f);
        });
        for (int at : clicks) {
            // The largest error over the click's eight samples against the clean sine, read later
            // in the output by the latency.
            double residual = 0;
            for (int j = 0; j < 8; ++j)
                residual = std::max(residual, double(std::fabs(out[0][static_cast<size_t>(at + j + latency)] -
                                                              clean[0][static_cast<size_t>(at + j)])));
            // Clicks up to 35000 leave the plug-in before the switch and must be repaired; those
            // from 50000 on must come through whole. The clicks at 40000 and 45000 lie within two
            // latencies of the switch and are not judged.
            if (at + latency < off) {
                EXPECT_LT(residual, 0.2) << "click at " << at << " is repaired";
            } else if (at > off + 2 * latency) {
                EXPECT_NEAR(residual, 0.6, 1e-6) << "click at " << at << " is kept";
            }
        }
        for (int i = off + 2 * latency; i < frames - latency; ++i)
            ASSERT_EQ(out[0][static_cast<size_t>(i + latency)], input[0][static_cast<size_t>(i)]) << i;
    }
}

TEST(PluginParameters, HostValuesOutsideTheRangeAreClampedOrIgnored)
{
    auto plugin = load(pluginPath(plugins[1]));
    const float values[] = {-1.0f, 2.0f, std::nanf(""), INFINITY, -INFINITY};
    // The order matters: 2.0 is clamped to 1, and the NaN and the infinities after it are ignored,
    // so the 1 stays.
    const float expected[] = {0.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    for (size_t i = 0; i < 5; ++i) {
        plugin->setParameter(0, values[i]);
        EXPECT_FLOAT_EQ(plugin->getParameter(0), expected[i]) << i;
    }
    // Tonebend's parameters run from 0 to 30, so both indices are outside and must have no effect;
    // parameter 0 still shows its 16 dB maximum.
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
        // The tool lists each symbol as address, type and name, and awk keeps the name. Anything
        // else exported could clash with symbols of the host or of another plug-in in the same
        // process.
        std::string exported = run(std::string(NM) + " -D --defined-only " + path + " | awk '{print $3}' | sort");
        EXPECT_EQ(exported, "VSTPluginMain\nmain\n");
        std::string dynamic = run(std::string(READELF) + " -d " + path);
        // Neither kind of built-in search path may be there, so the library does not depend on
        // folders of the machine that built it.
        EXPECT_EQ(dynamic.find("RUNPATH"), std::string::npos);
        EXPECT_EQ(dynamic.find("RPATH"), std::string::npos);
        EXPECT_EQ(dynamic.find("platform_"), std::string::npos);
        // Also proves that the tool printed something: on empty output the three searches above
        // would all pass.
        EXPECT_NE(dynamic.find("libc.so.6"), std::string::npos);
        // The copy stands in a folder without the build's other files, so a plug-in that needed a
        // neighbour beside it would fail to load.
        const fs::path copy = fresh / p.file;
        fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
        auto plugin = load(copy.string());
        ASSERT_TRUE(plugin);
        EXPECT_EQ(plugin->uniqueId(), p.id);
    }
    fs::remove_all(fresh);
}

} // namespace
