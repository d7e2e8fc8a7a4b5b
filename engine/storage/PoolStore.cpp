#include "PoolStore.h"

#include <cstdio>

#include <algorithm>
#include <limits>

#include "PoolFormat.h"
#include "win/files.h"
#include "win/lasterror.h"
#include "win/strings.h"
#include "win/threads.h"

namespace engine {

using namespace engine::pool;

namespace {

HRESULT LastError()
{
    const DWORD err = GetLastError();
    return HRESULT_FROM_WIN32(err ? err : ERROR_GEN_FAILURE);
}

HANDLE OpenFile(const std::string& path, DWORD access, DWORD disposition, DWORD attributes, HRESULT* hr)
{
    const std::u16string wide = win::Utf8ToUtf16(path);
    HANDLE h =
        CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), access, 0, nullptr, disposition, attributes, nullptr);
    *hr = h == INVALID_HANDLE_VALUE ? LastError() : S_OK;
    return h;
}

void Close(HANDLE& h)
{
    if (h != INVALID_HANDLE_VALUE)
        ::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
}

void Delete(const std::string& path)
{
    const std::u16string wide = win::Utf8ToUtf16(path);
    DeleteFileW(reinterpret_cast<LPCWSTR>(wide.c_str()));
}

OVERLAPPED At(std::int64_t offset)
{
    OVERLAPPED ov{};
    ov.u.s.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    ov.u.s.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return ov;
}

// Positioned reads and writes: no shared file position, so readers never move a writer's.
HRESULT ReadAt(HANDLE h, std::int64_t offset, void* data, std::size_t size, std::size_t* got)
{
    auto* p = static_cast<std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        OVERLAPPED ov = At(offset + static_cast<std::int64_t>(done));
        DWORD n = 0;
        if (!ReadFile(h, p + done, chunk, &n, &ov)) {
            *got = done;
            return LastError();
        }
        if (n == 0)
            break;
        done += n;
    }
    *got = done;
    return done == size ? S_OK : HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
}

HRESULT WriteAt(HANDLE h, std::int64_t offset, const void* data, std::size_t size, std::size_t* written)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    HRESULT hr = S_OK;
    if (h == INVALID_HANDLE_VALUE)
        hr = HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    while (SUCCEEDED(hr) && done < size) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        OVERLAPPED ov = At(offset + static_cast<std::int64_t>(done));
        DWORD n = 0;
        const BOOL ok = WriteFile(h, p + done, chunk, &n, &ov);
        done += n;
        if (!ok)
            hr = LastError();
        else if (n == 0)
            hr = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    }
    if (written)
        *written = done;
    return hr;
}

std::string MakeName(const std::string& folder, const char* kind, unsigned r)
{
    char tail[64];
    std::snprintf(tail, sizeof tail, "/harmolith_%s_%x.tmp", kind, r);
    return folder + tail;
}

} // namespace

CPoolStore::~CPoolStore() { ReleaseFiles(); }

void CPoolStore::ReleaseFiles()
{
    Close(m_audioFile);
    Close(m_peakFile);
    if (!m_audioPath.empty())
        Delete(m_audioPath);
    if (!m_peakPath.empty())
        Delete(m_peakPath);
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
        // Created exclusively with mode 0600: a planted file or link is never followed or truncated.
        const DWORD rw = GENERIC_READ | GENERIC_WRITE;
        HANDLE afd = OpenFile(audio, rw, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, &hr);
        if (afd == INVALID_HANDLE_VALUE) {
            if (hr == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) || hr == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS))
                continue;
            break;
        }
        HANDLE pfd = OpenFile(peak, rw, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, &hr);
        if (pfd == INVALID_HANDLE_VALUE) {
            Close(afd);
            Delete(audio);
            if (hr == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) || hr == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS))
                continue;
            break;
        }
        m_audioFile = afd;
        m_peakFile = pfd;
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
    HRESULT hr = WriteAt(m_audioFile, kOpenOffsetPos, offset, 8, nullptr);
    std::uint8_t header[kStretchHeaderSize];
    m_stretchRate = m_baseRate;
    m_stretchChannels = m_baseChannels;
    m_stretchBits = static_cast<std::int16_t>(StorageBitsFor(m_bits));
    EncodeStretchHeader({m_baseRate, m_stretchChannels, m_stretchBits}, header);
    if (SUCCEEDED(hr))
        hr = WriteAt(m_audioFile, m_audioEnd, header, sizeof header, nullptr);
    if (FAILED(hr))
        return hr;
    m_audioEnd += kStretchHeaderSize;
    PutLE64(offset, static_cast<std::uint64_t>(m_peakEnd));
    hr = WriteAt(m_peakFile, kOpenOffsetPos, offset, 8, nullptr);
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
        return E_FAIL; // no stretch open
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
        if (m_ditherMode != 0 && channels <= kDitherMaxChannels) {
            // The state is set up for the base format, which ResetBaseFormat may have changed
            // since: shaped with another channel count it would run past the block.
            if (m_dither.channels != channels)
                InitDitherState(&m_dither, m_ditherMode, channels, m_bits);
            DitherBlock(&m_dither, block, n);
        }
        ConvertFloatToPcm(bits, block, count, bytes.data());
    }
    std::size_t written = 0;
    const HRESULT hr = WriteAt(m_audioFile, m_audioEnd, bytes.data(), bytes.size(), &written);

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
    WriteAt(m_peakFile, m_peakEnd, peaks.data(), peaks.size(), nullptr);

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
    s.sampleRate = m_stretchRate;
    s.channels = m_stretchChannels;
    s.bitsPerSample = m_stretchBits;
    m_stretches.push_back(s);
    std::uint8_t zero[8] = {};
    WriteAt(m_audioFile, kOpenOffsetPos, zero, 8, nullptr);
    WriteAt(m_peakFile, kOpenOffsetPos, zero, 8, nullptr);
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
    HANDLE fd;
    std::int64_t offset;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_handles.find(handle);
        if (it == m_handles.end())
            return E_INVALIDARG;
        if (!data && byteCount)
            return E_POINTER;
        fd = it->second.file == PoolFile::Audio ? m_audioFile : m_peakFile;
        if (byteOffset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - it->second.offset))
            return HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK);
        offset = it->second.offset + static_cast<std::int64_t>(byteOffset);
    }
    if (fd == INVALID_HANDLE_VALUE)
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
    Close(m_audioFile);
    Close(m_peakFile);
    if (!m_audioPath.empty())
        Delete(m_audioPath);
    if (!m_peakPath.empty())
        Delete(m_peakPath);
    m_audioPath.clear();
    m_peakPath.clear();
    m_readOnly = true;
    m_createResult = E_FAIL;
    m_stretches.clear();

    HRESULT hr;
    HANDLE afd = OpenFile(audioPath, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, &hr);
    if (afd == INVALID_HANDLE_VALUE)
        return hr;
    HANDLE pfd = OpenFile(peakPath, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, &hr);
    if (pfd == INVALID_HANDLE_VALUE) {
        Close(afd);
        return hr;
    }
    LARGE_INTEGER asz{}, psz{};
    if (!GetFileSizeEx(afd, &asz) || !GetFileSizeEx(pfd, &psz)) {
        hr = LastError();
        Close(afd);
        Close(pfd);
        return hr;
    }
    const std::int64_t audioSize = asz.QuadPart, peakSize = psz.QuadPart;
    std::uint8_t aHead[kFileHeaderSize] = {}, pHead[kFileHeaderSize] = {};
    std::size_t aGot = 0, pGot = 0;
    ReadAt(afd, 0, aHead, sizeof aHead, &aGot);
    ReadAt(pfd, 0, pHead, sizeof pHead, &pGot);
    const bool audioOurs = aGot == sizeof aHead && std::equal(kPoolGuid, kPoolGuid + kGuidSize, aHead);
    const bool peakOurs = pGot == sizeof pHead && std::equal(kPoolGuid, kPoolGuid + kGuidSize, pHead);
    // A foreign file is never adopted. The audio file of a foreign peak file is ours (we hold
    // its lock, so no live pool owns it) and goes with this pool.
    if (!audioOurs) {
        Close(afd);
        Close(pfd);
        return E_FAIL;
    }
    m_audioFile = afd;
    m_audioPath = audioPath;
    if (!peakOurs) {
        Close(pfd);
        return E_FAIL;
    }
    m_peakFile = pfd;
    m_peakPath = peakPath;

    const auto O = static_cast<std::int64_t>(GetLE64(aHead + kOpenOffsetPos));
    if (O == 0)
        return S_FALSE;
    if (O < kFileHeaderSize || O > audioSize - kStretchHeaderSize)
        return S_FALSE; // truncated before the stretch header was complete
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

    // Peaks only draw the overview. Audio whose peaks never reached the disk (the process died
    // between a write's samples and its peaks, or the peak file could not grow) is the user's all
    // the same: it comes back with an empty peak range instead of being deleted with the pool.
    const auto Q = static_cast<std::int64_t>(GetLE64(pHead + kOpenOffsetPos));
    std::int64_t peakOffset = Q, peakLength = peakSize - Q;
    if (Q < kFileHeaderSize || Q >= peakSize) {
        peakOffset = peakSize;
        peakLength = 0;
    }

    m_baseRate = m_inputRate = header.sampleRate;
    m_baseChannels = m_inputChannels = header.channels;
    m_bits = header.bitsPerSample;
    m_createResult = S_OK;
    const std::uint64_t ah = m_nextHandle++;
    m_handles[ah] = RawRange{PoolFile::Audio, P, audioLength};
    const std::uint64_t ph = m_nextHandle++;
    m_handles[ph] = RawRange{PoolFile::Peak, peakOffset, peakLength};
    out->sampleRate = header.sampleRate;
    out->channels = header.channels;
    out->bitsPerSample = header.bitsPerSample;
    out->audioHandle = ah;
    out->peakHandle = ph;
    return S_OK;
}

} // namespace engine
