// Minimal WAV reading and writing for the host's tools and tests: 16-, 24- and 32-bit PCM
// and 32-bit float in, 32-bit float out; channels are de-interleaved.
#ifndef HARMOLITH_VST2_WAV_H
#define HARMOLITH_VST2_WAV_H

#include <string>
#include <vector>

namespace vst2 {

struct WavData {
    int sampleRate = 44100;
    std::vector<std::vector<float>> channels; // channels[c][frame]
    size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// False with a message in `error` for a file that is not a WAV file we can read.
bool readWav(const std::string& path, WavData& out, std::string& error);
// Writes 32-bit float (WAVE_FORMAT_IEEE_FLOAT); false when the file cannot be written.
bool writeWav(const std::string& path, const WavData& data);

} // namespace vst2

#endif
