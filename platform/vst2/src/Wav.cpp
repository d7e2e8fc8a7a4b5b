/*
 * Reads a WAV file into one float vector per channel and writes such data back. readWav loads the
 * whole file, walks its chunks until it reaches the samples and converts them to float. writeWav
 * takes the same structure but emits 32-bit float behind a fixed 44-byte header, whatever format
 * the samples once had.
 */
#include "vst2/Wav.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vst2 {

namespace {

// The top byte becomes unsigned before its shift, because 128 or more shifted by 24 does not fit a
// signed int.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

} // namespace

bool readWav(const std::string& path, WavData& out, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        error = path + " is not a RIFF WAVE file";
        return false;
    }
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const uint8_t* chunk = bytes.data() + pos;
        uint64_t size = le32(chunk + 4);
        uint64_t available = bytes.size() - pos - 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && size <= available) {
            format = le16(chunk + 8);
            channels = le16(chunk + 10);
            rate = le32(chunk + 12);
            bits = le16(chunk + 22);
            // The sub-format starts at byte 24 of the chunk's body, so reading two bytes there
            // takes a body of at least 26.
            if (format == 0xFFFE && size >= 26)
                format = le16(chunk + 32); // the sub-format's first two bytes
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data = chunk + 8;
            // A size beyond the end of the file is cut to what is there, so a truncated file still
            // yields its frames.
            dataSize = static_cast<size_t>(size < available ? size : available);
            // The walk ends here, so the format chunk has to come before the samples.
            break;
        }
        // Chunks are padded to an even length: a body of 5 bytes moves on by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    bool supported =
        channels > 0 && ((format == 3 && bits == 32) || (format == 1 && (bits == 16 || bits == 24 || bits == 32)));
    if (!data || !supported) {
        error = path + ": no data, or a sample format other than PCM 16/24/32 or float 32";
        return false;
    }
    size_t frameBytes = static_cast<size_t>(channels) * (bits / 8);
    // An incomplete last frame is dropped: 10 bytes of 16-bit stereo, 4 per frame, make 2 frames.
    size_t frames = dataSize / frameBytes;
    // From here on nothing fails, so a rejected file leaves out unchanged.
    out.sampleRate = static_cast<int>(rate);
    out.channels.assign(channels, std::vector<float>(frames));
    for (size_t f = 0; f < frames; ++f) {
        for (size_t c = 0; c < channels; ++c) {
            const uint8_t* p = data + f * frameBytes + c * (bits / 8);
            float v;
            if (format == 3) {
                uint32_t u = le32(p);
                std::memcpy(&v, &u, 4);
            } else if (bits == 16) {
                v = static_cast<int16_t>(le16(p)) / 32768.0f;
            } else if (bits == 24) {
                // The three bytes go into the top of the word so that the shift back extends the
                // sign: FF FF FF becomes 0xFFFFFF00, then -1.
                int32_t s = static_cast<int32_t>((p[0] << 8) | (p[1] << 16) | (static_cast<uint32_t>(p[2]) << 24)) >> 8;
                v = static_cast<float>(s / 8388608.0);
            } else {
                v = static_cast<float>(static_cast<int32_t>(le32(p)) / 2147483648.0);
            }
            out.channels[c][f] = v;
        }
    }
    return true;
}

bool writeWav(const std::string& path, const WavData& data)
{
    const uint16_t channels = static_cast<uint16_t>(data.channels.size());
    const size_t frames = data.frames();
    const uint64_t dataBytes = static_cast<uint64_t>(frames) * channels * 4;
    // The sizes are 32-bit fields, and the limit leaves room for the 36 header bytes added to the
    // first.
    if (dataBytes > 0xFFFFFF00u)
        return false;
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(dataBytes) + 44);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put32(out, static_cast<uint32_t>(36 + dataBytes));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    // Format 3 with 32 bits is the float layout that readWav accepts.
    put16(out, 3);
    put16(out, channels);
    put32(out, static_cast<uint32_t>(data.sampleRate));
    put32(out, static_cast<uint32_t>(data.sampleRate) * channels * 4);
    put16(out, static_cast<uint16_t>(channels * 4));
    put16(out, 32);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, static_cast<uint32_t>(dataBytes));
    for (size_t f = 0; f < frames; ++f)
        for (uint16_t c = 0; c < channels; ++c) {
            uint32_t u;
            std::memcpy(&u, &data.channels[c][f], 4);
            put32(out, u);
        }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // If the file could not be opened, the write does nothing and the stream still reports the
    // failure.
    return static_cast<bool>(file);
}

} // namespace vst2
