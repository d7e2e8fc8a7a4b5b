// The devices of our own: the null device and the capture device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Internal.h"
#include "win/scoped.h"
#include "win/endian.h"
#include "win/files.h"

namespace mme {

namespace {

constexpr DWORD kChunkMs = 10;
// The null device's own buffer: how far a writer may run ahead of real time.
constexpr DWORD kNullBufferMs = 50;

// At 44100 Hz a chunk is 441 frames. Rates below 100 Hz would round to zero, so at least one frame
// is kept for callers to make progress.
DWORD ChunkFor(const SampleFormat& f) { return std::max<DWORD>(1, f.rate * kChunkMs / 1000); }

// Continues after short writes and interrupted calls. On failure part of the data may already be
// in the file.
bool WriteAll(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Plays in real time into nothing: what is written becomes heard as the clock runs,
// and a writer that is more than the device's buffer ahead waits.
class PacedOutput : public OutputBackend {
public:
    // The buffer is never smaller than one chunk; at 48000 Hz the two are 2400 and 480 frames.
    // chunk_ has to be declared before buffer_, whose initial value uses it.
    explicit PacedOutput(const SampleFormat& f)
        : clock_(f.rate),
          chunk_(ChunkFor(f)),
          buffer_(std::max<DWORD>(chunk_, f.rate * kNullBufferMs / 1000))
    {}
    // Takes at most one chunk and ignores the samples. At 48000 Hz five quick writes of 480 frames
    // fill the buffer; the sixth sleeps until frame 480 is due, about 10 ms after the start. The
    // subtraction in the wait cannot go below zero, because the test above it has just shown the
    // sum to be larger.
    long Write(const BYTE*, DWORD frames) override
    {
        frames = std::min(frames, chunk_);
        Advance();
        // Wait for room in the device's buffer.
        if (written_ + frames > base_ + clock_.Due() + buffer_)
            clock_.WaitUntil(written_ + frames - buffer_ - base_);
        written_ += frames;
        return static_cast<long>(frames);
    }
    // The minimum keeps the answer from passing what was written, even if time runs on between
    // Advance and the second clock reading.
    std::uint64_t Played() override
    {
        Advance();
        return std::min(written_, base_ + clock_.Due());
    }
    void Flush() override
    {
        written_ = 0;
        base_ = 0;
        clock_.Start();
    }
    MMRESULT Finish() override { return MMSYSERR_NOERROR; }
    DWORD ChunkFrames() const override { return chunk_; }

protected:
    // After an underrun the clock restarts at the written position, as a sound card
    // that ran dry starts again when new data arrives.
    void Advance()
    {
        // Without this, idle time would pile up as credit and let a later writer run far ahead.
        // With 480 frames written and 1440 due, base_ becomes 480 and the clock starts again from
        // zero.
        if (base_ + clock_.Due() >= written_) {
            base_ = written_;
            clock_.Start();
        }
    }
    FrameClock clock_;
    DWORD chunk_;
    DWORD buffer_;
    std::uint64_t written_ = 0;
    // Frames already heard when the clock last started, so the position is base_ plus what the
    // clock says is due.
    std::uint64_t base_ = 0;
};

// Records output into a temporary WAV file that takes the target's name only when Finish succeeds.
// WriteHeader must run once before the first Write, since the samples follow the header directly.
// Pacing, when wanted, is left to an inner PacedOutput that only counts frames.
class CaptureOutput final : public OutputBackend {
public:
    CaptureOutput(const SampleFormat& f, std::string target, std::string temp, win::ScopedFd fd, bool paced)
        : format_(f),
          target_(std::move(target)),
          temp_(std::move(temp)),
          fd_(std::move(fd)),
          chunk_(ChunkFor(f))
    {
        if (paced)
            pace_ = std::make_unique<PacedOutput>(f);
    }
    ~CaptureOutput() override
    {
        // A descriptor still held here means the output was dropped without being finished, so the
        // temporary file goes and the target stays untouched.
        if (fd_) {
            fd_.Reset();
            ::unlink(temp_.c_str());
        }
    }
    // Both size fields are written as zero and filled in by Finish. header_ is kept because its
    // length, 44 bytes for plain PCM, 46 for float and 68 for extensible, is used by Write and
    // Finish.
    bool WriteHeader()
    {
        header_.clear();
        auto put16 = [&](unsigned v) {
            header_.push_back(BYTE(v));
            header_.push_back(BYTE(v >> 8));
        };
        auto put32 = [&](DWORD v) {
            put16(v & 0xFFFF);
            put16(v >> 16);
        };
        auto tag = [&](const char* t) {
            for (int i = 0; i < 4; ++i)
                header_.push_back(BYTE(t[i]));
        };
        const bool ext = format_.extensible;
        const DWORD fmtSize = ext ? 40 : format_.isFloat ? 18 : 16;
        tag("RIFF");
        put32(0);
        tag("WAVE");
        tag("fmt ");
        put32(fmtSize);
        put16(ext ? WAVE_FORMAT_EXTENSIBLE : format_.isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM);
        put16(format_.channels);
        put32(format_.rate);
        put32(format_.rate * format_.blockAlign);
        put16(format_.blockAlign);
        put16(format_.bits);
        if (fmtSize > 16)
            put16(ext ? 22 : 0);
        if (ext) {
            put16(format_.validBits);
            put32(format_.channelMask);
            const GUID& g = format_.isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
            put32(g.Data1);
            put16(g.Data2);
            put16(g.Data3);
            header_.insert(header_.end(), g.Data4, g.Data4 + 8);
        }
        // The data size has to be the last field of the header: Finish finds it 4 bytes before the
        // end.
        tag("data");
        put32(0);
        return WriteAll(fd_.Get(), header_.data(), header_.size());
    }
    long Write(const BYTE* data, DWORD frames) override
    {
        if (failed_)
            return -1;
        // The pacer may sleep and may take fewer frames than offered; only those it took go into
        // the file. Unpaced, one call takes up to ten chunks.
        if (pace_)
            frames = static_cast<DWORD>(pace_->Write(data, frames));
        else
            frames = std::min(frames, chunk_ * 10);
        // The limit tested below also leaves room for the RIFF size with its pad byte, so the
        // sizes in Finish fit 32 bits. After a failure each later Write answers -1 and Finish
        // discards the file.
        const std::uint64_t bytes = std::uint64_t(frames) * format_.blockAlign;
        // A RIFF file cannot hold more than 4 GiB; refuse rather than write a broken one.
        if (dataBytes_ + bytes + header_.size() > 0xFFFFFFFEull || !WriteAll(fd_.Get(), data, bytes)) {
            failed_ = true;
            return -1;
        }
        dataBytes_ += bytes;
        written_ += frames;
        return static_cast<long>(frames);
    }
    // Without pacing, frames count as heard as soon as they are written.
    std::uint64_t Played() override { return pace_ ? pace_->Played() : written_; }
    void Flush() override
    {
        if (pace_)
            pace_->Flush();
        // Only the position starts over. Samples already written stay in the file, and dataBytes_
        // goes on counting them.
        written_ = 0;
    }
    MMRESULT Finish() override
    {
        if (!fd_)
            return MMSYSERR_ERROR;
        BYTE size[4];
        const std::uint64_t dataAt = header_.size() - 4;
        bool ok = !failed_;
        // A chunk of an odd size is followed by a pad byte that the RIFF size counts.
        const std::uint64_t pad = dataBytes_ & 1;
        if (ok && pad) {
            const BYTE zero = 0;
            ok = WriteAll(fd_.Get(), &zero, 1);
        }
        // With a 44-byte header, 1000 data bytes give a RIFF size of 1036. With 1001 it is 1038,
        // pad included, while the data size stays 1001.
        win::WriteLE32(size, static_cast<std::uint32_t>(header_.size() - 8 + dataBytes_ + pad));
        ok = ok && pwrite(fd_.Get(), size, 4, 4) == 4;
        win::WriteLE32(size, static_cast<std::uint32_t>(dataBytes_));
        ok = ok && pwrite(fd_.Get(), size, 4, static_cast<off_t>(dataAt)) == 4;
        // The contents are forced to disk before the rename gives them the target's name.
        ok = ok && fsync(fd_.Get()) == 0;
        // mkstemp creates the file for its owner alone; this gives it the usual permissions, 0644
        // under a umask of 022.
        ok = ok && fchmod(fd_.Get(), 0666 & ~win::ProcessUmask()) == 0;
        // The close stands first in the expression so that it runs even when an earlier step has
        // failed.
        ok = (fd_.Close() == 0) && ok; // a failed close may have lost data
        if (ok && ::rename(temp_.c_str(), target_.c_str()) == 0)
            return MMSYSERR_NOERROR;
        ::unlink(temp_.c_str());
        return MMSYSERR_ERROR;
    }
    DWORD ChunkFrames() const override { return chunk_; }

private:
    SampleFormat format_;
    std::string target_, temp_;
    win::ScopedFd fd_;
    DWORD chunk_;
    std::unique_ptr<PacedOutput> pace_;
    std::vector<BYTE> header_;
    // Bytes in the file since the open, unlike written_, which counts frames since the last Flush.
    std::uint64_t dataBytes_ = 0;
    std::uint64_t written_ = 0;
    bool failed_ = false;
};

// Records silence in real time.
class NullInput final : public InputBackend {
public:
    NullInput(const SampleFormat& f) : format_(f), clock_(f.rate), chunk_(ChunkFor(f)) {}
    void Start() override
    {
        clock_.Start();
        read_ = 0;
    }
    void Stop() override {}
    // Waits until the last frame asked for would have been recorded, then fills the block. A
    // reader that fell behind gets its blocks without waiting until it has caught up.
    long Read(BYTE* data, DWORD frames) override
    {
        frames = std::min(frames, chunk_);
        clock_.WaitUntil(read_ + frames);
        // Unsigned 8-bit silence is the midpoint.
        std::memset(data, format_.bits == 8 && !format_.isFloat ? 0x80 : 0, size_t(frames) * format_.blockAlign);
        read_ += frames;
        return static_cast<long>(frames);
    }
    DWORD ChunkFrames() const override { return chunk_; }

private:
    SampleFormat format_;
    FrameClock clock_;
    DWORD chunk_;
    std::uint64_t read_ = 0;
};

// Records the data of a WAV file, then has no more.
class CaptureInput final : public InputBackend {
public:
    CaptureInput(const SampleFormat& f, win::ScopedFd fd, const WavInfo& info, bool paced)
        : format_(f),
          fd_(std::move(fd)),
          info_(info),
          clock_(f.rate),
          chunk_(ChunkFor(f)),
          paced_(paced)
    {}
    // Restarts the pacing but leaves offset_ alone, so recording after a stop goes on where the
    // file was left.
    void Start() override
    {
        clock_.Start();
        sinceStart_ = 0;
    }
    void Stop() override {}
    long Read(BYTE* data, DWORD frames) override
    {
        // dataBytes is a whole number of blocks and offset_ moves by whole frames, so the division
        // is exact and the difference cannot go below zero.
        const std::uint64_t left = (info_.dataBytes - offset_) / format_.blockAlign;
        if (left == 0)
            return kEnded;
        frames = static_cast<DWORD>(std::min<std::uint64_t>({frames, left, chunk_ * std::uint64_t(paced_ ? 1 : 10)}));
        if (paced_)
            clock_.WaitUntil(sinceStart_ + frames);
        const size_t bytes = size_t(frames) * format_.blockAlign;
        size_t done = 0;
        while (done < bytes) {
            ssize_t n =
                pread(fd_.Get(), data + done, bytes - done, static_cast<off_t>(info_.dataOffset + offset_ + done));
            if (n < 0 && errno == EINTR)
                continue;
            // Zero bytes inside the range found at open means the file has since become shorter,
            // which counts as a device failure and not as the end. offset_ then stays where it
            // was.
            if (n <= 0)
                return kFailed;
            done += static_cast<size_t>(n);
        }
        offset_ += bytes;
        sinceStart_ += frames;
        return static_cast<long>(frames);
    }
    DWORD ChunkFrames() const override { return chunk_; }

private:
    SampleFormat format_;
    win::ScopedFd fd_;
    WavInfo info_;
    FrameClock clock_;
    DWORD chunk_;
    bool paced_;
    std::uint64_t offset_ = 0;
    std::uint64_t sinceStart_ = 0;
};

} // namespace

MMRESULT OpenNullOutput(const SampleFormat& f, std::unique_ptr<OutputBackend>& out)
{
    auto b = std::make_unique<PacedOutput>(f);
    // Starts the clock, so time counts from the open.
    b->Flush();
    out = std::move(b);
    return MMSYSERR_NOERROR;
}

MMRESULT OpenNullInput(const SampleFormat& f, std::unique_ptr<InputBackend>& out)
{
    out = std::make_unique<NullInput>(f);
    return MMSYSERR_NOERROR;
}

MMRESULT OpenCaptureOutput(const SampleFormat& f, bool queryOnly, std::unique_ptr<OutputBackend>& out)
{
    auto path = Setting("HARMOLITH_MME_CAPTURE_FILE", u"CaptureFile");
    if (!path)
        return MMSYSERR_NODRIVER;
    if (!CaptureAccepts(f))
        return WAVERR_BADFORMAT;
    // A query ends before the temporary file is created and leaves nothing on disk.
    if (queryOnly)
        return MMSYSERR_NOERROR;
    // Written beside the target and renamed over it when complete, so a failed run
    // never leaves a half-written file in its place.
    std::string temp = *path + ".XXXXXX";
    // mkstemp replaces the X characters in temp itself, so temp holds the real name only after
    // this call and must be handed on after it.
    win::ScopedFd fd(mkstemp(temp.data()));
    if (!fd)
        return MMSYSERR_NOTENABLED;
    auto b = std::make_unique<CaptureOutput>(f, *path, temp, std::move(fd), CapturePacedRealtime());
    // Returning here destroys b, whose destructor removes the temporary file.
    if (!b->WriteHeader())
        return MMSYSERR_NOTENABLED;
    b->Flush();
    out = std::move(b);
    return MMSYSERR_NOERROR;
}

// Unlike the output side, a query has to open and parse the file too, because the file decides
// which format is accepted.
MMRESULT OpenCaptureInput(const SampleFormat& f, bool queryOnly, std::unique_ptr<InputBackend>& out)
{
    auto path = Setting("HARMOLITH_MME_CAPTURE_INPUT", u"CaptureInput");
    if (!path)
        return MMSYSERR_NODRIVER;
    if (!CaptureAccepts(f))
        return WAVERR_BADFORMAT;
    win::ScopedFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return MMSYSERR_NOTENABLED;
    WavInfo info;
    if (!ReadWavInfo(fd.Get(), info).empty())
        return MMSYSERR_NOTENABLED;
    // The file's samples are handed out as they are, so only its own format opens.
    if (!info.format.SameSamples(f))
        return WAVERR_BADFORMAT;
    if (queryOnly)
        return MMSYSERR_NOERROR;
    out = std::make_unique<CaptureInput>(f, std::move(fd), info, CapturePacedRealtime());
    return MMSYSERR_NOERROR;
}

} // namespace mme
