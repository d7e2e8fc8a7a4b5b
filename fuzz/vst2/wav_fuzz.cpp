// Input: a WAV file handed to the VST host's tools. The reader either refuses it with a
// message or gives channels of equal length, at most as many frames as the data holds, and a
// file it writes reads back to the same samples.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../driver/FuzzScratch.h"
#include "vst2/Wav.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string in = fuzzscratch::File("input.wav"), out = fuzzscratch::File("output.wav");
    if (!fuzzscratch::Write(in, data, size))
        return 0;
    vst2::WavData wav;
    std::string error;
    if (!vst2::readWav(in, wav, error)) {
        if (error.empty())
            std::abort();
        return 0;
    }
    if (wav.channels.empty())
        std::abort();
    for (const auto& c : wav.channels)
        if (c.size() != wav.frames())
            std::abort();
    // Each sample takes at least two bytes of the input.
    if (wav.frames() * wav.channels.size() * 2 > size)
        std::abort();
    if (!vst2::writeWav(out, wav))
        return 0;
    vst2::WavData back;
    if (!vst2::readWav(out, back, error) || back.sampleRate != wav.sampleRate ||
        back.channels.size() != wav.channels.size() || back.frames() != wav.frames())
        std::abort();
    for (std::size_t c = 0; c < wav.channels.size() && wav.frames() > 0; ++c)
        if (std::memcmp(back.channels[c].data(), wav.channels[c].data(), wav.frames() * sizeof(float)) != 0)
            std::abort();
    return 0;
}
