/*
 * Exercises the VST 2.4 host with the test gain plug-in along two paths. The first loads the
 * plug-in in this process and checks its identity, its recorded calls, its audio and its state; a
 * companion test checks that loading fails with a reason. The second launches the vst2-run program
 * through the shell, feeds it a generated WAV file, then reads back the output file and the log.
 * Expected samples rest on the plug-in's formula, input times two times gain.
 */
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>

#include "vst2/Host.h"
#include "vst2/Wav.h"

namespace {

// The process id keeps the files of test runs going on at the same time apart; without TMPDIR they
// go to /tmp.
std::string tempPath(const std::string& name)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/vst2_tests_" + std::to_string(::getpid()) + "_" + name;
}

TEST(Vst2Host, LoadsTheEffectAndAnswersItsCalls)
{
    std::string error;
    auto plugin = vst2::Plugin::load(VST2_TEST_GAIN, error);
    ASSERT_TRUE(plugin) << error;
    EXPECT_EQ(plugin->uniqueId(), CCONST('T', 'g', 'a', 'n'));
    EXPECT_EQ(plugin->effectName(), "Test Gain");
    EXPECT_EQ(plugin->vendorString(), "Vornwerk Tests");
    EXPECT_EQ(plugin->vstVersion(), 2400);
    EXPECT_EQ(plugin->numInputs(), 2);
    EXPECT_TRUE(plugin->programChunks());
    EXPECT_EQ(plugin->parameterName(0), "Gain");

    plugin->setup(48000, 64);
    plugin->resume();
    // Drops the calls recorded so far, so that the single call expected below can only come from
    // setParameter.
    plugin->clearHostCalls();
    plugin->setParameter(0, 0.25f);
    auto calls = plugin->hostCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(vst2::hostOpcodeName(calls[0].opcode), "automate");
    EXPECT_FLOAT_EQ(calls[0].opt, 0.25f);

    float left[4] = {1, 2, 3, 4}, right[4] = {-1, -2, -3, -4}, outL[4], outR[4];
    float* in[] = {left, right};
    float* out[] = {outL, outR};
    // The whole control and status register is compared, so any floating-point mode the host
    // changes around process must be put back. The products here are exact and raise no status
    // flag themselves.
    unsigned before = _mm_getcsr();
    plugin->process(in, out, 4);
    EXPECT_EQ(_mm_getcsr(), before);
    // With gain 0.25 the factor is 2 * 0.25 = 0.5, so 4 becomes 2 and -1 becomes -0.5.
    EXPECT_FLOAT_EQ(outL[3], 2.0f);
    EXPECT_FLOAT_EQ(outR[0], -0.5f);

    auto chunk = plugin->chunk();
    ASSERT_EQ(chunk.size(), 4u);
    // Moves the gain away from the saved 0.25; otherwise the last check would pass even if
    // setChunk did nothing.
    plugin->setParameter(0, 0.9f);
    plugin->setChunk(chunk);
    EXPECT_FLOAT_EQ(plugin->getParameter(0), 0.25f);
}

TEST(Vst2Host, RefusesWhatIsNoPlugin)
{
    std::string notElf = tempPath("not_elf.so");
    std::ofstream(notElf) << "not a library";
    // Three different failures: no file, a file that is not a library, and a real library without
    // the VSTPluginMain entry point.
    for (const std::string& path : {std::string("/nonexistent/x.so"), notElf, std::string("libm.so.6")}) {
        std::string error;
        EXPECT_FALSE(vst2::Plugin::load(path, error)) << path;
        EXPECT_FALSE(error.empty()) << path;
    }
    std::remove(notElf.c_str());
}

TEST(Vst2Host, RunnerGivesTheSameStreamForAnyBlockSchedule)
{
    vst2::WavData in;
    in.sampleRate = 44100;
    in.channels.assign(2, std::vector<float>(5000));
    for (size_t i = 0; i < 5000; ++i) {
        in.channels[0][i] = std::sin(0.01f * i);
        in.channels[1][i] = std::cos(0.02f * i);
    }
    std::string inPath = tempPath("in.wav");
    ASSERT_TRUE(vst2::writeWav(inPath, in));
    std::vector<std::vector<float>> results;
    // The schedules cut 5000 frames differently: 4096 then 904; uneven sizes whose last block is
    // trimmed from 513 to 506; and empty blocks alternating with blocks of 7.
    for (const char* schedule : {"4096", "1,2,3,63,64,511,512,513", "0,7"}) {
        std::string outPath = tempPath("out.wav"), logPath = tempPath("log.txt");
        std::string command = std::string(VST2_RUN) + " " VST2_TEST_GAIN " " + inPath + " " + outPath + " --blocks " +
                              schedule + " --set 0=0.75 --log " + logPath;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        vst2::WavData out;
        std::string error;
        ASSERT_TRUE(vst2::readWav(outPath, out, error)) << error;
        ASSERT_EQ(out.frames(), 5000u);
        results.push_back(out.channels[1]);
        std::ifstream log(logPath);
        std::string line;
        bool automated = false;
        // A log line holds the call's name, index, value and float argument, so this prefix is the
        // report for parameter 0 set to 0.75.
        while (std::getline(log, line))
            automated = automated || line.rfind("automate 0 0 0.75", 0) == 0;
        EXPECT_TRUE(automated);
        std::remove(outPath.c_str());
        std::remove(logPath.c_str());
    }
    EXPECT_FLOAT_EQ(results[0][100], 1.5f * std::cos(0.02f * 100));
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
    // A chunk that is not a regular file (a folder, a FIFO that would block, nothing) ends
    // the run with its reason instead of running on with no state.
    const std::string fifo = tempPath("chunk.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& chunk : {std::string("/tmp"), fifo, tempPath("missing.chunk")}) {
        const std::string outPath = tempPath("out.wav"), errPath = tempPath("err.txt");
        const std::string command = std::string(VST2_RUN) + " " VST2_TEST_GAIN " " + inPath + " " + outPath +
                                    " --chunk-in " + chunk + " 2>" + errPath;
        // Status 1 is the runner's code for a failed run; a bad command line would give 2.
        EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1) << chunk;
        std::ifstream err(errPath);
        std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(chunk), std::string::npos) << text;
        std::remove(errPath.c_str());
    }
    std::remove(fifo.c_str());
    std::remove(inPath.c_str());
}

} // namespace
