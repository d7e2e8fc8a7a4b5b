/*
 * Opens files as plain descriptors and wraps them in libavformat I/O contexts. The open functions
 * check what the path names both before and after opening it. DescriptorIo then ties the
 * descriptor to the read, write and seek callbacks, which reach it through the opaque pointer.
 * FreeIo releases the context and its buffer but leaves the descriptor open, so closing it is up
 * to the caller.
 */
#include "fileio.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "win/errors.h"

namespace mf {
namespace {

HRESULT FromErrno(int e)
{
    switch (e) {
    case ENOENT:
    // ENOTDIR means a parent in the path is not a directory, so the file cannot exist either.
    case ENOTDIR: return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case ENOSPC: return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    default: return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
}

int ReadFd(void* opaque, uint8_t* buf, int size)
{
    const int fd = *static_cast<int*>(opaque);
    for (;;) {
        const ssize_t n = ::read(fd, buf, static_cast<std::size_t>(size));
        if (n > 0)
            return static_cast<int>(n);
        // libavformat expects AVERROR_EOF at the end of the data, not a zero count.
        if (n == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

int WriteFd(void* opaque, uint8_t* buf, int size)
{
    const int fd = *static_cast<int*>(opaque);
    int done = 0;
    while (done < size) {
        // A short write continues where it stopped: if 60 of 100 bytes are taken, the next call
        // writes 40 from `buf + 60`.
        const ssize_t n = ::write(fd, buf + done, static_cast<std::size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return AVERROR(errno);
        }
        if (n == 0)
            return AVERROR(EIO);
        done += static_cast<int>(n);
    }
    return done;
}

int64_t SeekFd(void* opaque, int64_t offset, int whence)
{
    const int fd = *static_cast<int*>(opaque);
    // A size query reports the length and leaves the file position alone.
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    // AVSEEK_FORCE is a libavformat flag that lseek does not know, so it is masked off.
    const off_t r = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : r;
}

} // namespace

HRESULT OpenForReading(const std::string& path, int* fd)
{
    *fd = -1;
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0)
        return FromErrno(errno);
    const auto readable = [](const struct stat& st) { return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode); };
    if (!readable(before))
        return HRESULT_FROM_WIN32(S_ISDIR(before.st_mode) ? ERROR_ACCESS_DENIED : ERROR_NOT_SUPPORTED);
    const int f = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (f < 0)
        return FromErrno(errno);
    struct stat st {};
    // Device and inode must match the first stat, or the path was switched to another file in
    // between.
    if (::fstat(f, &st) != 0 || !readable(st) || st.st_dev != before.st_dev || st.st_ino != before.st_ino) {
        ::close(f);
        return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    }
    *fd = f;
    return S_OK;
}

HRESULT OpenForWriting(const std::string& path, int* fd)
{
    *fd = -1;
    struct stat before {};
    if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode))
        return HRESULT_FROM_WIN32(S_ISDIR(before.st_mode) ? ERROR_ACCESS_DENIED : ERROR_NOT_SUPPORTED);
    // Non-blocking, so a FIFO swapped in after the check cannot hold the open.
    const int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (f < 0)
        return FromErrno(errno);
    struct stat st {};
    // Emptied only now, not by O_TRUNC at open, so the contents go only once the descriptor is
    // known to be a regular file.
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(f, 0) != 0) {
        ::close(f);
        return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    }
    ::fcntl(f, F_SETFL, ::fcntl(f, F_GETFL) & ~O_NONBLOCK);
    *fd = f;
    return S_OK;
}

AVIOContext* DescriptorIo(int* fd, bool write)
{
    constexpr int kIoBuffer = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (buffer == nullptr)
        return nullptr;
    AVIOContext* io = avio_alloc_context(buffer, kIoBuffer, write ? 1 : 0, fd, write ? nullptr : &ReadFd,
                                         write ? &WriteFd : nullptr, &SeekFd);
    if (io == nullptr)
        av_free(buffer);
    return io;
}

void FreeIo(AVIOContext** io)
{
    if (*io == nullptr)
        return;
    // Freed through the context, since libavformat may have replaced the buffer it was first
    // given.
    av_freep(&(*io)->buffer);
    avio_context_free(io);
}

} // namespace mf
