// One plug-in's processor run in process (its core library) against the same plug-in
// loaded from build/vst through our VST host: the two streams are the same, bit for bit.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include <juce_audio_processors/juce_audio_processors.h>

#include "vst2/Host.h"

// Renders one generated signal twice, once through the processor that createPluginFilter returns
// and once through the plug-in file at PLUGIN_FILE driven by vst2::Plugin, then compares the two
// channel 0 outputs sample by sample. Both runs use the same rate and the same block boundaries,
// so each side gets identical calls.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {

std::vector<std::vector<float>> signal(int frames)
{
    // The fixed seed gives the same noise on every run.
    std::mt19937 random(17);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<std::vector<float>> x(2, std::vector<float>(static_cast<size_t>(frames)));
    for (int i = 0; i < frames; ++i) {
        // Channel 0 also gets a 0.7 click every 4000 frames: ten in 40000 frames, at 2000, 6000
        // and so on up to 38000.
        x[0][static_cast<size_t>(i)] = 0.3f * std::sin(0.021f * i) + noise(random) + (i % 4000 == 2000 ? 0.7f : 0.0f);
        x[1][static_cast<size_t>(i)] = 0.2f * std::sin(0.05f * i) + noise(random);
    }
    return x;
}

TEST(InProcess, TheLoadedPluginEqualsItsProcessorBitForBit)
{
    const int frames = 40000, block = 700;
    auto input = signal(frames);

    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    processor->setPlayConfigDetails(2, 2, 44100, block);
    processor->prepareToPlay(44100, block);
    std::vector<float> inProcess;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < frames; pos += block) {
        const int n = std::min(block, frames - pos);
        // 40000 frames make 57 blocks of 700 and a last one of 100; processBlock takes its length
        // from the buffer, so the buffer shrinks to n, keeping its allocation.
        buffer.setSize(2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, input[static_cast<size_t>(c)].data() + pos, n);
        // Processing is in place: the output replaces the input just copied in.
        processor->processBlock(buffer, midi);
        inProcess.insert(inProcess.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
    }

    std::string error;
    auto plugin = vst2::Plugin::load(PLUGIN_FILE, error);
    ASSERT_TRUE(plugin) << error;
    plugin->setup(44100, block);
    plugin->resume();
    EXPECT_EQ(plugin->latency(), processor->getLatencySamples());
    std::vector<std::vector<float>> in(8, std::vector<float>(block)), out(8, std::vector<float>(block));
    std::vector<float> hosted;
    for (int pos = 0; pos < frames; pos += block) {
        const int n = std::min(block, frames - pos);
        // The host call takes bare channel pointers, so all eight are set; inputs 2 to 7 carry
        // silence.
        std::array<float*, 8> ins{}, outs{};
        for (int c = 0; c < 8; ++c) {
            for (int k = 0; k < n; ++k)
                in[static_cast<size_t>(c)][static_cast<size_t>(k)] =
                    c < 2 ? input[static_cast<size_t>(c)][static_cast<size_t>(pos + k)] : 0.0f;
            ins[static_cast<size_t>(c)] = in[static_cast<size_t>(c)].data();
            outs[static_cast<size_t>(c)] = out[static_cast<size_t>(c)].data();
        }
        plugin->process(ins.data(), outs.data(), n);
        hosted.insert(hosted.end(), out[0].begin(), out[0].begin() + n);
    }
    // Equal lengths make the indexing below valid.
    ASSERT_EQ(hosted.size(), inProcess.size());
    for (size_t i = 0; i < hosted.size(); ++i)
        ASSERT_EQ(hosted[i], inProcess[i]) << i;
    // Two silent streams would also match, so the output must carry energy; the 0.3 sine alone
    // puts about 0.045 x 40000 = 1800 into the input.
    double energy = 0;
    for (float v : hosted)
        energy += static_cast<double>(v) * v;
    EXPECT_GT(energy, 1.0);
}

} // namespace
