// The capture device's WAV header reader over arbitrary bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "Internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int fd = memfd_create("wav", 0);
    if (fd < 0)
        return 0;
    if (size == 0 || write(fd, data, size) == static_cast<ssize_t>(size)) {
        mme::WavInfo info;
        if (mme::ReadWavInfo(fd, info).empty()) {
            // What the reader accepted must lie inside the file and hold whole frames.
            if (info.dataOffset + info.dataBytes > size || info.format.blockAlign == 0 ||
                info.dataBytes % info.format.blockAlign != 0)
                __builtin_trap();
        }
    }
    close(fd);
    return 0;
}
