/*
 * Implements the fixtures of the device tests. TempDir and ScopedEnv undo their effect when they
 * go out of scope. The format helpers and Sine16 supply input, which WriteWav16 stores as a 16-bit
 * PCM file. ReadWav and SoxStat examine a file afterwards, the first by walking its chunks and the
 * second by running sox and picking one line of its statistics.
 */
#include "testsupport/MmeTestSupport.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace mmetest {

TempDir::TempDir()
{
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/mme-test.XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl holds the real folder name afterwards.
    if (!mkdtemp(tmpl.data()))
        std::abort();
    path_ = tmpl;
}
TempDir::~TempDir()
{
    std::error_code ec;
    // Gives the owner access again in case a test took it away, since remove_all could not empty
    // the folder otherwise. Errors go to ec because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name)
{
    // Copied before setenv, which may invalidate the pointer from getenv. A variable that was
    // unset leaves old_ empty, so the destructor removes it instead of setting it to an empty
    // string.
    if (const char* v = std::getenv(name))
        old_ = v;
    setenv(name, value.c_str(), 1);
}
ScopedEnv::~ScopedEnv()
{
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

WAVEFORMATEX PcmFormat(DWORD rate, WORD channels, WORD bits, bool isFloat)
{
    WAVEFORMATEX f{};
    f.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    // Bytes per frame: 16 bits in 2 channels give 4, and at 48000 Hz 192000 bytes per second.
    f.nBlockAlign = static_cast<WORD>(bits * channels / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

WAVEFORMATEXTENSIBLE ExtensibleFormat(DWORD rate, WORD channels, WORD bits, bool isFloat, DWORD mask)
{
    WAVEFORMATEXTENSIBLE x{};
    x.Format = PcmFormat(rate, channels, bits, isFloat);
    x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // The bytes that follow the WAVEFORMATEX part: 2 for the valid bits, 4 for the channel mask
    // and 16 for the subformat GUID.
    x.Format.cbSize = 22;
    x.Samples.wValidBitsPerSample = bits;
    x.dwChannelMask = mask;
    x.SubFormat = isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    return x;
}

// Channels are interleaved and carry the same wave. The amplitude is a fraction of full scale and
// must not exceed 1, or the samples leave the 16-bit range; 0.5 peaks at 16384.
std::vector<std::int16_t> Sine16(DWORD rate, WORD channels, std::size_t frames, double hz, double amplitude)
{
    std::vector<std::int16_t> s(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (WORD c = 0; c < channels; ++c)
            s[i * channels + c] = static_cast<std::int16_t>(
                std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate)));
    return s;
}

static void Put16(std::string& s, unsigned v)
{
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}
static void Put32(std::string& s, std::uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

void WriteWav16(const std::string& path, DWORD rate, WORD channels, const std::vector<std::int16_t>& samples)
{
    std::string out = "RIFF";
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for
    // the data header make 36.
    Put32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, channels);
    Put32(out, rate);
    Put32(out, rate * channels * 2);
    Put16(out, channels * 2);
    Put16(out, 16);
    out += "data";
    // Two bytes per sample keep this even, so no pad byte is needed.
    Put32(out, dataBytes);
    for (std::int16_t v : samples)
        Put16(out, static_cast<std::uint16_t>(v));
    std::ofstream(path, std::ios::binary) << out;
}

// Reads up to 4 bytes, lowest first: 80 BB 00 00 in hex gives 48000. The caller makes sure they
// lie within the string.
static std::uint32_t Le(const std::string& s, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
    return v;
}

std::optional<WavData> ReadWav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    WavData w;
    for (std::size_t pos = 12; pos + 8 <= s.size();) {
        const std::uint32_t size = Le(s, pos + 4, 4);
        // A chunk that claims more than the file holds fails the whole read, so a cut-off file
        // never passes as a shorter one.
        if (pos + 8 + size > s.size())
            return std::nullopt;
        if (s.compare(pos, 4, "fmt ") == 0) {
            w.tag = static_cast<WORD>(Le(s, pos + 8, 2));
            w.channels = static_cast<WORD>(Le(s, pos + 10, 2));
            w.rate = Le(s, pos + 12, 4);
            w.bits = static_cast<WORD>(Le(s, pos + 22, 2));
        } else if (s.compare(pos, 4, "data") == 0) {
            w.data.assign(s.begin() + static_cast<long>(pos + 8), s.begin() + static_cast<long>(pos + 8 + size));
            // Reading ends at the first data chunk, so the format fields stay 0 unless their chunk
            // came before it.
            return w;
        }
        // Chunks start at even offsets: a size of 5 moves on by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    return std::nullopt;
}

std::optional<double> SoxStat(const std::string& path, const std::string& field)
{
    // The first channel only: sox's frequency estimate runs over interleaved channels.
    std::string cmd = "sox '" + path + "' -n remix 1 stat 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return std::nullopt;
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        // Only trailing spaces go; those inside a name stay, so the field must be spelled with
        // sox's own padding.
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        if (name == field)
            return std::strtod(line.c_str() + colon + 1, nullptr);
    }
    return std::nullopt;
}

} // namespace mmetest
