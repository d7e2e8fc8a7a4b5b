// vst2-run: runs a VST 2.4 plug-in over a WAV file with any block schedule and logs the
// plug-in's calls back to the host.
//
//   vst2-run PLUGIN.so IN.wav OUT.wav [--blocks 64,512,...] [--set INDEX=VALUE]...
//            [--chunk-in FILE] [--chunk-out FILE] [--program N] [--log FILE] [--info]
//
// The block list is used in turn until the file ends. OUT.wav holds the plug-in's output
// as it came (its latency is not compensated). --info prints the effect's identity.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "vst2/Host.h"
#include "vst2/ProgramFile.h"
#include "vst2/Wav.h"

namespace {

// Returns the exit status for a bad command line, so that main can return the call directly;
// failures during the run return 1.
int usage()
{
    std::fprintf(stderr, "usage: vst2-run PLUGIN.so IN.wav OUT.wav [--blocks N,N,...] [--set INDEX=VALUE]... "
                         "[--chunk-in FILE] [--chunk-out FILE] [--program N] [--log FILE] [--info]\n");
    return 2;
}

// Keeps entries in order, zeros included: "0,7" gives {0, 7}. Text that is not a number becomes 0,
// and empty text gives an empty list, which main refuses.
std::vector<int> parseBlocks(const std::string& text)
{
    std::vector<int> blocks;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        blocks.push_back(std::atoi(item.c_str()));
    return blocks;
}

} // namespace

// The order matters: the input is read first because its sample rate is needed for setup, then
// come the chunk, the program, resume and the parameters, so that explicit settings override
// restored state. Audio runs after that, and the output, the chunk and the log are written last.
int main(int argc, char** argv)
{
    if (argc < 4)
        return usage();
    std::string pluginPath = argv[1], inPath = argv[2], outPath = argv[3];
    std::vector<int> blocks{512};
    std::vector<std::pair<int, float>> settings;
    std::string chunkIn, chunkOut, logPath;
    int programIndex = -1;
    bool info = false;
    for (int i = 4; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the following argument and moves i past it, so the loop does not read a value as
        // an option. At the end of the list it answers an empty string.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (arg == "--blocks")
            blocks = parseBlocks(next());
        else if (arg == "--set") {
            std::string s = next();
            auto eq = s.find('=');
            if (eq == std::string::npos)
                return usage();
            // For "0=0.75" eq is 1, so the index is parsed from "0" and the value from the text
            // after the sign.
            settings.emplace_back(std::atoi(s.substr(0, eq).c_str()), std::strtof(s.c_str() + eq + 1, nullptr));
        } else if (arg == "--chunk-in")
            chunkIn = next();
        else if (arg == "--chunk-out")
            chunkOut = next();
        else if (arg == "--program")
            programIndex = std::atoi(next().c_str());
        else if (arg == "--log")
            logPath = next();
        else if (arg == "--info")
            info = true;
        else
            return usage();
    }
    // At least one positive size is required: a schedule of zeros alone would never advance
    // position, and the processing loop would not end. It also rules out an empty list, which
    // would make the modulo divide by zero.
    if (std::none_of(blocks.begin(), blocks.end(), [](int b) { return b > 0; })) {
        std::fprintf(stderr, "vst2-run: the block schedule needs a positive size\n");
        return 2;
    }

    vst2::WavData input;
    std::string error;
    if (!vst2::readWav(inPath, input, error)) {
        std::fprintf(stderr, "vst2-run: %s\n", error.c_str());
        return 1;
    }
    auto plugin = vst2::Plugin::load(pluginPath, error);
    if (!plugin) {
        std::fprintf(stderr, "vst2-run: %s\n", error.c_str());
        return 1;
    }
    // The plug-in is prepared for the largest block in the schedule, and the buffers below get the
    // same size, so no block can exceed either.
    int maxBlock = 1;
    for (int b : blocks)
        maxBlock = std::max(maxBlock, b);
    plugin->setup(input.sampleRate, maxBlock);
    if (!chunkIn.empty()) {
        // Only a regular file: a FIFO given by mistake would hang the run.
        std::vector<uint8_t> data;
        if (!vst2::readFileBytes(chunkIn, data, error)) {
            std::fprintf(stderr, "vst2-run: %s\n", error.c_str());
            return 1;
        }
        plugin->setChunk(data);
    }
    if (programIndex >= 0)
        plugin->setProgram(programIndex);
    // Parameters go in once playback is set up, as a host's automation does: a plug-in's
    // ranges may depend on the rate it was prepared for.
    plugin->resume();
    for (auto [index, value] : settings)
        plugin->setParameter(index, value);
    // Printed before any audio is processed; the latency is printed again after the run, as
    // reportedLatency, because a plug-in may change it meanwhile.
    if (info) {
        std::printf("id %d\nname %s\nvendor %s\nproduct %s\nversion %d\nvendorVersion %d\ninputs %d\noutputs %d\n"
                    "parameters %d\nprograms %d\nprogram %s\nchunks %d\neditor %d\nlatency %d\n",
                    plugin->uniqueId(), plugin->effectName().c_str(), plugin->vendorString().c_str(),
                    plugin->productString().c_str(), plugin->version(), plugin->vendorVersion(), plugin->numInputs(),
                    plugin->numOutputs(), plugin->numParameters(), plugin->numPrograms(), plugin->programName().c_str(),
                    plugin->programChunks() ? 1 : 0, plugin->hasEditor() ? 1 : 0, plugin->latency());
    }

    const int ins = plugin->numInputs(), outs = plugin->numOutputs();
    const size_t frames = input.frames();
    // Buffers follow the plug-in's channel counts, not the file's; the copy loops below bridge the
    // difference.
    std::vector<std::vector<float>> inBuffers(ins, std::vector<float>(maxBlock)),
        outBuffers(outs, std::vector<float>(maxBlock));
    std::vector<float*> inPointers(ins), outPointers(outs);
    vst2::WavData output;
    output.sampleRate = input.sampleRate;
    // The output has the input's channels and length, filled with zeros, so channels the plug-in
    // has no output for stay silent.
    output.channels.assign(input.channels.size(), std::vector<float>(frames));
    size_t position = 0, step = 0;
    while (position < frames) {
        int n = blocks[step++ % blocks.size()];
        // Negative sizes count as empty blocks. An empty block is still passed to process, which
        // lets a schedule test calls with zero frames.
        if (n < 0)
            n = 0;
        // Trims the last block to what is left: with 5000 frames and blocks of 4096, the second
        // block is 904.
        n = static_cast<int>(std::min<size_t>(n, frames - position));
        for (int c = 0; c < ins; ++c) {
            // Plug-in inputs beyond the file's channels get silence, written for each block
            // because the buffers are reused.
            for (int k = 0; k < n; ++k)
                inBuffers[c][k] = c < static_cast<int>(input.channels.size()) ? input.channels[c][position + k] : 0.0f;
            inPointers[c] = inBuffers[c].data();
        }
        for (int c = 0; c < outs; ++c)
            outPointers[c] = outBuffers[c].data();
        plugin->process(inPointers.data(), outPointers.data(), n);
        // Plug-in outputs beyond the file's channel count are dropped.
        for (size_t c = 0; c < output.channels.size() && static_cast<int>(c) < outs; ++c)
            for (int k = 0; k < n; ++k)
                output.channels[c][position + k] = outBuffers[c][k];
        position += n;
    }
    if (!vst2::writeWav(outPath, output)) {
        std::fprintf(stderr, "vst2-run: cannot write %s\n", outPath.c_str());
        return 1;
    }
    if (!chunkOut.empty()) {
        // Taken after processing, so the saved state includes whatever the run changed.
        auto data = plugin->chunk();
        std::ofstream out(chunkOut, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    if (info)
        std::printf("reportedLatency %d\n", plugin->latency());
    // Written last, so the log also has calls made while audio was processed or the chunk was
    // fetched.
    if (!logPath.empty()) {
        std::ofstream log(logPath, std::ios::trunc);
        for (const auto& call : plugin->hostCalls())
            log << vst2::hostOpcodeName(call.opcode) << ' ' << call.index << ' ' << call.value << ' ' << call.opt
                << '\n';
    }
    return 0;
}
