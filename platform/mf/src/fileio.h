// Files for libavformat through descriptors we opened and checked ourselves, so it never opens
// a path on its own: a FIFO or a character device would block or stream for ever.
#pragma once

extern "C" {
#include <libavformat/avio.h>
}

#include <string>

#include "win/types.h"

namespace mf {

// A regular file or block device for reading, opened without blocking and checked again on
// the open descriptor; -1 with the HRESULT why.
HRESULT OpenForReading(const std::string& path, int* fd);
// A regular file for writing (created when missing, emptied when present); a path that names
// anything else is refused before it is opened for writing.
HRESULT OpenForWriting(const std::string& path, int* fd);

// An I/O context over the descriptor (`fd` must outlive it); null when out of memory.
AVIOContext* DescriptorIo(int* fd, bool write);
void FreeIo(AVIOContext** io);

} // namespace mf
