/*
 * Turns noise profiles into bytes and back, for files of their own and for the end of a state
 * chunk. A file is three words, two signatures and a version, followed by what appendProfile
 * writes; readProfile therefore starts at offset 12 in a file and wherever the parameters end in a
 * state. Both readers build the block apart and hand it over when every value has passed, so a
 * refused input leaves the caller's profile alone.
 */
#include "NoiseProfileFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>

namespace vorn {

using namespace audio;

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    // Shifts fix the byte order whatever the machine's own: 1025 goes out as 01 04 00 00.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The top byte is made unsigned before the shift, since 0x80 or more shifted by 24 does not fit a
// signed int.
uint32_t get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Largest file a valid profile can make.
constexpr size_t maximumFileSize = 20 + static_cast<size_t>(maximumProfileChannels) * maximumProfileBins * 4;

} // namespace

void appendProfile(std::vector<uint8_t>& out, const SignalDataPtr& profile)
{
    const int32_t channels = numChannels(profile), bins = numSamples(profile);
    put32(out, static_cast<uint32_t>(channels));
    put32(out, static_cast<uint32_t>(bins));
    for (int32_t c = 0; c < channels && bins > 0; ++c)
        for (int32_t k = 0; k < bins; ++k) {
            uint32_t u;
            // Copies the float's bits, not its rounded value, so a profile comes back exactly.
            std::memcpy(&u, &channel(profile, c)[k], 4);
            put32(out, u);
        }
}

ProfileRead readProfile(const uint8_t* data, size_t size, size_t offset, SignalDataPtr& profile)
{
    // The offset is compared first because size - offset is unsigned and would wrap to a huge
    // number.
    if (offset > size || size - offset < 8)
        return ProfileRead::Invalid;
    const int32_t channels = static_cast<int32_t>(get32(data + offset));
    const int32_t bins = static_cast<int32_t>(get32(data + offset + 4));
    // A zero count is Empty just when the other is not negative: 0 and 5 is Empty, 0 and -5 is
    // Invalid.
    if (channels == 0 || bins == 0)
        return channels >= 0 && bins >= 0 ? ProfileRead::Empty : ProfileRead::Invalid;
    // Checked before multiplying and allocating, which caps the values at 8 x 8193 x 4 = 262176
    // bytes.
    if (channels < 1 || channels > maximumProfileChannels || bins < 1 || bins > maximumProfileBins)
        return ProfileRead::Invalid;
    const uint64_t bytes = static_cast<uint64_t>(channels) * static_cast<uint64_t>(bins) * 4;
    // Bytes left over after the values are accepted; too few are not.
    if (bytes > size - offset - 8)
        return ProfileRead::Invalid;
    auto block = createSignalBlock(channels, bins);
    const uint8_t* p = data + offset + 8;
    for (int32_t c = 0; c < channels; ++c)
        for (int32_t k = 0; k < bins; ++k, p += 4) {
            uint32_t u = get32(p);
            float v;
            std::memcpy(&v, &u, 4);
            // isfinite is needed as well, because a NaN compares false with 0 and would pass.
            if (!std::isfinite(v) || v < 0.0f)
                return ProfileRead::Invalid;
            channel(block, c)[k] = v;
        }
    profile = block;
    return ProfileRead::Ok;
}

bool saveProfileFile(const std::string& path, const SignalDataPtr& profile, std::string& error)
{
    std::vector<uint8_t> bytes;
    put32(bytes, profileSignature1);
    put32(bytes, profileSignature2);
    put32(bytes, static_cast<uint32_t>(profileVersion));
    appendProfile(bytes, profile);

    // The temporary file must be in the target's folder, since rename cannot cross file systems. A
    // bare name such as a.profile uses the current folder.
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::random_device random;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = folder + "/." + name + "." + std::to_string(random()) + ".tmp";
        // O_EXCL refuses a name that already exists, even as a symbolic link, so no other file is
        // overwritten; the loop then tries another random number. Other errors would not go away
        // with a new name and end it.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = "cannot create a file in " + folder + ": " + std::strerror(errno);
        return false;
    }
    size_t written = 0;
    while (written < bytes.size()) {
        // write may take fewer bytes than offered, so the loop goes on from where it stopped.
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            error = "cannot write " + temporary + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        written += static_cast<size_t>(n);
    }
    // Keep the permissions a user's file normally gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    // The order matters: the data is forced to disk before the rename makes it visible under the
    // target's name.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool loadProfileFile(const std::string& path, SignalDataPtr& profile, std::string& error)
{
    // Without O_NONBLOCK, opening a named pipe that has no writer would hang here, before fstat
    // could turn it down.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // The size is checked before the buffer is allocated, at most 262196 bytes with the header.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > maximumFileSize) {
        ::close(fd);
        error = path + " is not a noise profile file";
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    // The length test comes first, because get32 does not check bounds.
    if (bytes.size() < 12 || get32(bytes.data()) != profileSignature1 || get32(bytes.data() + 4) != profileSignature2 ||
        static_cast<int32_t>(get32(bytes.data() + 8)) != profileVersion) {
        error = path + " is not a noise profile file";
        return false;
    }
    SignalDataPtr block;
    switch (readProfile(bytes.data(), bytes.size(), 12, block)) {
    case ProfileRead::Ok: profile = block; return true;
    case ProfileRead::Empty: profile = nullptr; return true;
    default: error = path + " is not a noise profile file"; return false;
    }
}

} // namespace vorn
