#include "PoolStore.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "PoolFormat.h"

namespace engine {

using namespace engine::pool;

DWORD Win32ErrorFromErrno(int err)
{
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_GEN_FAILURE;
    }
}

namespace {

HRESULT HrFromErrno(int err) { return HRESULT_FROM_WIN32(Win32ErrorFromErrno(err)); }

// The pool's files are opened without sharing: an exclusive advisory lock, held as long as the
// descriptor, keeps a second pool or a recovery from taking over the files of a live pool.
int OpenLocked(const std::string& path, int flags, HRESULT* hr)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) {
        *hr = HrFromErrno(errno);
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        *hr = (err == EWOULDBLOCK) ? HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) : HrFromErrno(err);
        return -1;
    }
    *hr = S_OK;
    return fd;
}

HRESULT ReadAt(int fd, std::int64_t offset, void* data, std::size_t size, std::size_t* got)
{
    auto* p = static_cast<std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t r = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            *got = done;
            return HrFromErrno(errno);
        }
        if (r == 0)
            break;
        done += static_cast<std::size_t>(r);
    }
    *got = done;
    return done == size ? S_OK : HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
}

std::string MakeName(const std::string& folder, const char* kind, unsigned r)
{
    char tail[64];
    std::snprintf(tail, sizeof tail, "/harmolith_%s_%x.tmp", kind, r);
    return folder + tail;
}

}  // namespace

CPoolStore::~CPoolStore() { ReleaseFiles(); }

void CPoolStore::ReleaseFiles()
{
    if (m_audioFd >= 0)
        ::close(m_audioFd);
    if (m_peakFd >= 0)
        ::close(m_peakFd);
    m_audioFd = m_peakFd = -1;
    if (!m_audioPath.empty())
        ::unlink(m_audioPath.c_str());
    if (!m_peakPath.empty())
        ::unlink(m_peakPath.c_str());
    m_audioPath.clear();
    m_peakPath.clear();
}

std::string CPoolStore::AudioPath() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_audioPath;
}

std::string CPoolStore::PeakPath() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_peakPath;
}

HRESULT CPoolStore::WriteAt(int fd, std::int64_t offset, const void* data, std::size_t size, std::size_t* written)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    HRESULT hr = S_OK;
    if (fd < 0)
        hr = HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    while (SUCCEEDED(hr) && done < size) {
        const ssize_t w = ::pwrite(fd, p + done, size - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            hr = HrFromErrno(errno);
            break;
        }
        if (w == 0) {
            hr = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
            break;
        }
        done += static_cast<std::size_t>(w);
    }
    if (written)
        *written = done;
    return hr;
}

HRESULT CPoolStore::Create(const std::string& folder, std::uint32_t seed)
{
    std::lock_guard<std::mutex> guard(m_lock);
    DitherRandom names;
    names.Seed(seed);
    // The generator yields 15-bit numbers: after this many draws every name has been tried.
    constexpr int kMaxDraws = 4 * 32768;
    HRESULT hr = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    for (int draw = 0; draw < kMaxDraws; ++draw) {
        const unsigned r = static_cast<unsigned>(names.Next());
        const std::string audio = MakeName(folder, "audio", r);
        const std::string peak = MakeName(folder, "peaks", r);
        const int afd = OpenLocked(audio, O_RDWR | O_CREAT | O_EXCL, &hr);
        if (afd < 0) {
            if (hr == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS))
                continue;
            break;
        }
        const int pfd = OpenLocked(peak, O_RDWR | O_CREAT | O_EXCL, &hr);
        if (pfd < 0) {
            ::close(afd);
            ::unlink(audio.c_str());
            if (hr == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS))
                continue;
            break;
        }
        m_audioFd = afd;
        m_peakFd = pfd;
        m_audioPath = audio;
        m_peakPath = peak;
        std::uint8_t header[kFileHeaderSize] = {};
        std::copy(kPoolGuid, kPoolGuid + kGuidSize, header);
        hr = WriteAt(afd, 0, header, sizeof header, nullptr);
        if (SUCCEEDED(hr))
            hr = WriteAt(pfd, 0, header, sizeof header, nullptr);
        break;
    }
    m_audioEnd = m_peakEnd = kFileHeaderSize;
    m_createResult = hr;
    return hr;
}

void CPoolStore::SetInputFormat(std::int32_t rate, std::int16_t channels)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_baseRate == 0) {
        m_baseRate = rate;
        m_baseChannels = channels;
    }
    m_inputRate = rate;
    m_inputChannels = channels;
    InitDitherState(&m_dither, m_ditherMode, m_baseChannels, m_bits);
}

void CPoolStore::SetBitDepth(std::int16_t bits, std::int16_t ditherMode)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_bits = bits;
    m_ditherMode = ditherMode;
    InitDitherState(&m_dither, m_ditherMode, m_baseChannels, m_bits);
}

void CPoolStore::ResetBaseFormat(std::int32_t rate, std::int16_t channels)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_baseRate = rate;
    m_baseChannels = channels;
}

void CPoolStore::GetBaseFormat(std::int32_t* rate, std::int16_t* channels) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    *rate = m_baseRate;
    *channels = m_baseChannels;
}

void CPoolStore::GetInputFormat(std::int32_t* rate, std::int16_t* channels) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    *rate = m_inputRate;
    *channels = m_inputChannels;
}

HRESULT CPoolStore::OpenStretch()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (FAILED(m_createResult))
        return m_createResult;
    if (m_readOnly)
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    if (m_baseChannels <= 0 || m_baseRate <= 0 || !IsStorageWidth(StorageBitsFor(m_bits)))
        return E_FAIL;
    std::uint8_t offset[8];
    PutLE64(offset, static_cast<std::uint64_t>(m_audioEnd));
    HRESULT hr = WriteAt(m_audioFd, kOpenOffsetPos, offset, 8, nullptr);
    std::uint8_t header[kStretchHeaderSize];
    m_stretchChannels = m_baseChannels;
    m_stretchBits = static_cast<std::int16_t>(StorageBitsFor(m_bits));
    EncodeStretchHeader({m_baseRate, m_stretchChannels, m_stretchBits}, header);
    if (SUCCEEDED(hr))
        hr = WriteAt(m_audioFd, m_audioEnd, header, sizeof header, nullptr);
    if (FAILED(hr))
        return hr;
    m_audioEnd += kStretchHeaderSize;
    PutLE64(offset, static_cast<std::uint64_t>(m_peakEnd));
    hr = WriteAt(m_peakFd, kOpenOffsetPos, offset, 8, nullptr);
    if (FAILED(hr))
        return hr;
    m_stretchAudioStart = m_audioEnd;
    m_stretchPeakStart = m_peakEnd;
    m_stretchStatus = S_OK;
    ++m_openCount;
    return S_OK;
}

HRESULT CPoolStore::Write(float* block, std::size_t elementCount)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_stretchAudioStart == 0)
        return E_FAIL;  // no stretch open
    const int channels = m_stretchChannels;
    const int bits = m_stretchBits;
    const std::size_t n = elementCount / static_cast<std::size_t>(channels);
    if (n == 0)
        return S_OK;
    const std::size_t count = n * static_cast<std::size_t>(channels);
    const std::size_t sampleBytes = static_cast<std::size_t>(bits / 8);
    std::vector<std::uint8_t> bytes(count * sampleBytes);
    if (bits == 32) {
        for (std::size_t i = 0; i < count; ++i)
            PutFloatLE(&bytes[i * 4], block[i]);
    } else {
        if (m_ditherMode != 0 && channels <= kDitherMaxChannels)
            DitherBlock(&m_dither, block, n);
        ConvertFloatToPcm(bits, block, count, bytes.data());
    }
    std::size_t written = 0;
    const HRESULT hr = WriteAt(m_audioFd, m_audioEnd, bytes.data(), bytes.size(), &written);

    // Peaks of every 256 frames of this write, the last block padded with the write's last frame.
    const std::size_t blocks = n / kFramesPerPeak + 1;
    std::vector<std::uint8_t> peaks(blocks * static_cast<std::size_t>(channels) * 8);
    for (std::size_t b = 0; b < blocks; ++b) {
        for (int c = 0; c < channels; ++c) {
            float lo = std::numeric_limits<float>::max();
            float hi = -std::numeric_limits<float>::max();
            for (std::size_t k = 0; k < static_cast<std::size_t>(kFramesPerPeak); ++k) {
                const std::size_t f = std::min(b * kFramesPerPeak + k, n - 1);
                const float v = block[f * channels + c];
                if (v <= lo)
                    lo = v;
                if (v >= hi)
                    hi = v;
            }
            std::uint8_t* pair = &peaks[(b * channels + c) * 8];
            PutFloatLE(pair, lo);
            PutFloatLE(pair + 4, hi);
        }
    }
    WriteAt(m_peakFd, m_peakEnd, peaks.data(), peaks.size(), nullptr);

    // Only whole frames that reached the disk count; the next write overwrites a partial one.
    const std::size_t frameBytes = sampleBytes * static_cast<std::size_t>(channels);
    m_audioEnd += static_cast<std::int64_t>(written / frameBytes * frameBytes);
    const std::int64_t blockBytes = static_cast<std::int64_t>(frameBytes) * kFramesPerPeak;
    m_peakEnd = m_stretchPeakStart + (m_audioEnd - m_stretchAudioStart) / blockBytes * channels * 8;
    if (FAILED(hr) && SUCCEEDED(m_stretchStatus))
        m_stretchStatus = hr;
    return hr;
}

HRESULT CPoolStore::CloseStretch()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_stretchAudioStart == 0)
        return E_FAIL;
    --m_openCount;
    const HRESULT status = m_stretchStatus;
    const std::int64_t start = m_stretchAudioStart;
    m_stretchAudioStart = 0;
    if (m_audioEnd <= start)
        return FAILED(status) ? status : S_FALSE;
    PoolStretch s;
    s.audioOffset = start;
    s.audioLength = m_audioEnd - start;
    s.peakOffset = m_stretchPeakStart;
    s.peakLength = m_peakEnd - m_stretchPeakStart;
    s.status = status;
    m_stretches.push_back(s);
    std::uint8_t zero[8] = {};
    WriteAt(m_audioFd, kOpenOffsetPos, zero, 8, nullptr);
    WriteAt(m_peakFd, kOpenOffsetPos, zero, 8, nullptr);
    return status;
}

HRESULT CPoolStore::PopLastStretch(PoolStretch* out)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_stretches.empty())
        return S_FALSE;
    *out = m_stretches.back();
    m_stretches.pop_back();
    return S_OK;
}

void CPoolStore::Lock()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_openCount;
}

void CPoolStore::Unlock()
{
    std::lock_guard<std::mutex> guard(m_lock);
    --m_openCount;
}

bool CPoolStore::IsReady() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_openCount == 0;
}

std::uint64_t CPoolStore::AddHandle(PoolFile file, std::int64_t offset, std::int64_t length)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const std::uint64_t h = m_nextHandle++;
    m_handles[h] = RawRange{file, offset, length};
    return h;
}

HRESULT CPoolStore::ReadData(std::uint64_t handle, std::uint64_t byteOffset, void* data, std::uint32_t byteCount)
{
    int fd;
    std::int64_t offset;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_handles.find(handle);
        if (it == m_handles.end())
            return E_INVALIDARG;
        if (!data && byteCount)
            return E_POINTER;
        fd = it->second.file == PoolFile::Audio ? m_audioFd : m_peakFd;
        if (byteOffset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - it->second.offset))
            return HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK);
        offset = it->second.offset + static_cast<std::int64_t>(byteOffset);
    }
    if (fd < 0)
        return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    std::size_t got = 0;
    return ReadAt(fd, offset, data, byteCount, &got);
}

HRESULT CPoolStore::CloseHandle(std::uint64_t handle)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_handles.erase(handle) ? S_OK : E_INVALIDARG;
}

HRESULT CPoolStore::GetByteCount(std::uint64_t handle, std::uint64_t* byteCount)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!byteCount)
        return E_POINTER;
    auto it = m_handles.find(handle);
    if (it == m_handles.end())
        return E_INVALIDARG;
    *byteCount = static_cast<std::uint64_t>(it->second.length);
    return S_OK;
}

HRESULT CPoolStore::Recover(const std::string& audioPath, const std::string& peakPath, RecoveredStretch* out)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // This pool's own (still empty) files make way for the recovered ones.
    if (m_audioFd >= 0)
        ::close(m_audioFd);
    if (m_peakFd >= 0)
        ::close(m_peakFd);
    m_audioFd = m_peakFd = -1;
    if (!m_audioPath.empty())
        ::unlink(m_audioPath.c_str());
    if (!m_peakPath.empty())
        ::unlink(m_peakPath.c_str());
    m_audioPath.clear();
    m_peakPath.clear();
    m_readOnly = true;
    m_createResult = E_FAIL;
    m_stretches.clear();

    HRESULT hr;
    const int afd = OpenLocked(audioPath, O_RDONLY, &hr);
    if (afd < 0)
        return hr;
    const int pfd = OpenLocked(peakPath, O_RDONLY, &hr);
    if (pfd < 0) {
        ::close(afd);
        return hr;
    }
    struct stat ast {}, pst {};
    if (::fstat(afd, &ast) != 0 || ::fstat(pfd, &pst) != 0) {
        hr = HrFromErrno(errno);
        ::close(afd);
        ::close(pfd);
        return hr;
    }
    const std::int64_t audioSize = ast.st_size, peakSize = pst.st_size;
    std::uint8_t aHead[kFileHeaderSize] = {}, pHead[kFileHeaderSize] = {};
    std::size_t aGot = 0, pGot = 0;
    ReadAt(afd, 0, aHead, sizeof aHead, &aGot);
    ReadAt(pfd, 0, pHead, sizeof pHead, &pGot);
    const bool audioOurs = aGot == sizeof aHead && std::equal(kPoolGuid, kPoolGuid + kGuidSize, aHead);
    const bool peakOurs = pGot == sizeof pHead && std::equal(kPoolGuid, kPoolGuid + kGuidSize, pHead);
    // A foreign file is never adopted. The audio file of a foreign peak file is ours (we hold
    // its lock, so no live pool owns it) and goes with this pool.
    if (!audioOurs) {
        ::close(afd);
        ::close(pfd);
        return E_FAIL;
    }
    m_audioFd = afd;
    m_audioPath = audioPath;
    if (!peakOurs) {
        ::close(pfd);
        return E_FAIL;
    }
    m_peakFd = pfd;
    m_peakPath = peakPath;

    const auto O = static_cast<std::int64_t>(GetLE64(aHead + kOpenOffsetPos));
    if (O == 0)
        return S_FALSE;
    if (O < kFileHeaderSize || O > audioSize - kStretchHeaderSize)
        return S_FALSE;  // truncated before the stretch header was complete
    std::uint8_t sh[kStretchHeaderSize];
    std::size_t got = 0;
    if (FAILED(ReadAt(afd, O, sh, sizeof sh, &got)))
        return S_FALSE;
    const StretchHeader header = DecodeStretchHeader(sh);
    if (header.sampleRate <= 0 || header.channels <= 0 || !IsStorageWidth(header.bitsPerSample)) {
        // A damaged header: the samples cannot be interpreted, but they are not thrown away either.
        m_audioPath.clear();
        m_peakPath.clear();
        return E_FAIL;
    }
    const std::int64_t P = O + kStretchHeaderSize;
    if (P >= audioSize)
        return S_FALSE;
    const std::int64_t frameBytes = static_cast<std::int64_t>(header.channels) * (header.bitsPerSample / 8);
    const std::int64_t audioLength = (audioSize - P) / frameBytes * frameBytes;
    if (audioLength == 0)
        return S_FALSE;

    const auto Q = static_cast<std::int64_t>(GetLE64(pHead + kOpenOffsetPos));
    if (Q == 0 || Q >= peakSize || Q < kFileHeaderSize)
        return S_FALSE;

    m_baseRate = m_inputRate = header.sampleRate;
    m_baseChannels = m_inputChannels = header.channels;
    m_bits = header.bitsPerSample;
    m_createResult = S_OK;
    const std::uint64_t ah = m_nextHandle++;
    m_handles[ah] = RawRange{PoolFile::Audio, P, audioLength};
    const std::uint64_t ph = m_nextHandle++;
    m_handles[ph] = RawRange{PoolFile::Peak, Q, peakSize - Q};
    out->sampleRate = header.sampleRate;
    out->channels = header.channels;
    out->bitsPerSample = header.bitsPerSample;
    out->audioHandle = ah;
    out->peakHandle = ph;
    return S_OK;
}

}  // namespace engine
