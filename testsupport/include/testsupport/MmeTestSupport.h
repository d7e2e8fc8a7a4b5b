// Fixtures for the device tests: a temporary folder, settings by environment, small
// WAV files built in code, and sox as an outside judge of what was played.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mme/mmsystem.h"

namespace mmetest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets an environment variable for the scope and restores the old value.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> old_;
};

WAVEFORMATEX PcmFormat(DWORD rate, WORD channels, WORD bits, bool isFloat = false);
WAVEFORMATEXTENSIBLE ExtensibleFormat(DWORD rate, WORD channels, WORD bits, bool isFloat, DWORD mask);

std::vector<std::int16_t> Sine16(DWORD rate, WORD channels, std::size_t frames, double hz, double amplitude);
void WriteWav16(const std::string& path, DWORD rate, WORD channels, const std::vector<std::int16_t>& samples);

struct WavData {
    WORD tag = 0;
    WORD channels = 0;
    DWORD rate = 0;
    WORD bits = 0;
    std::vector<std::uint8_t> data;
};
// Parses a WAV file independently of the layer's reader.
std::optional<WavData> ReadWav(const std::string& path);

// sox's "stat" output as name -> value ("RMS     amplitude", "Rough   frequency", ...).
std::optional<double> SoxStat(const std::string& path, const std::string& field);

} // namespace mmetest
