#include "PoolStore.h"

#include <cstdio>

#include <emmintrin.h>

#include <algorithm>
#include <bit>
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

// The sequential rule of the peak pairs: a sample at or below the minimum so far replaces it
// (and at or above the maximum, likewise), starting from the largest finite floats, so NaN is
// never taken and, of two equal values, the later one stands. The vector form keeps one running
// pair per lane and merges the lanes by the same rule; equal values have the same bits except the
// two zeros, so a zero result takes the sign of the block's last zero of that channel, as the
// sequential walk would.
inline float LowerOf(float v, float lo) { return v <= lo ? v : lo; }
inline float HigherOf(float v, float hi) { return v >= hi ? v : hi; }

void FixZeroSign(const float* s, std::size_t frames, int channels, int c, float* value)
{
    if (*value != 0.0f)
        return;
    for (std::size_t f = frames; f-- > 0;) {
        const float v = s[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
        if (v == 0.0f) {
            *value = v;
            return;
        }
    }
}

// Minimum and maximum of each channel over frames interleaved samples: out gets lo, hi per channel.
void BlockPeaks(const float* s, std::size_t frames, int channels, float* out)
{
    const float top = std::numeric_limits<float>::max();
    // With 1, 2 or 4 channels a vector of four samples holds whole frames, so lane j always
    // carries channel j % channels.
    if (channels == 1 || channels == 2 || channels == 4) {
        const std::size_t count = frames * static_cast<std::size_t>(channels);
        __m128 lo = _mm_set1_ps(top), hi = _mm_set1_ps(-top);
        std::size_t i = 0;
        for (; i + 4 <= count; i += 4) {
            const __m128 v = _mm_loadu_ps(s + i);
            const __m128 takeLo = _mm_cmple_ps(v, lo), takeHi = _mm_cmpge_ps(v, hi);
            lo = _mm_or_ps(_mm_and_ps(takeLo, v), _mm_andnot_ps(takeLo, lo));
            hi = _mm_or_ps(_mm_and_ps(takeHi, v), _mm_andnot_ps(takeHi, hi));
        }
        alignas(16) float l[4], h[4];
        _mm_store_ps(l, lo);
        _mm_store_ps(h, hi);
        for (int c = 0; c < channels; ++c) {
            float a = top, b = -top;
            for (int j = c; j < 4; j += channels) {
                a = LowerOf(l[j], a);
                b = HigherOf(h[j], b);
            }
            for (std::size_t k = i + static_cast<std::size_t>(c); k < count; k += static_cast<std::size_t>(channels)) {
                a = LowerOf(s[k], a);
                b = HigherOf(s[k], b);
            }
            FixZeroSign(s, frames, channels, c, &a);
            FixZeroSign(s, frames, channels, c, &b);
            out[2 * c] = a;
            out[2 * c + 1] = b;
        }
        return;
    }
    for (int c = 0; c < channels; ++c) {
        out[2 * c] = top;
        out[2 * c + 1] = -top;
    }
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            const float v = s[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
            out[2 * c] = LowerOf(v, out[2 * c]);
            out[2 * c + 1] = HigherOf(v, out[2 * c + 1]);
        }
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
    m_stretchRate = m_baseRate;
    m_stretchChannels = m_baseChannels;
    m_stretchBits = static_cast<std::int16_t>(StorageBitsFor(m_bits));
    // The header and the files' open-stretch offsets are written with the first samples: until
    // then the offsets keep naming the last stretch that holds audio, so a process that dies in
    // a task before its first block (a plug-in that crashes or hangs) leaves the recording it
    // worked on recoverable, and nothing of the empty stretch lies behind it.
    m_stretchAudioStart = m_audioEnd + static_cast<std::int64_t>(kStretchHeaderSize);
    m_stretchPeakStart = m_peakEnd;
    m_stretchStatus = S_OK;
    ++m_openCount;
    return S_OK;
}

HRESULT CPoolStore::BeginStretchOnDisk()
{
    const std::int64_t headerAt = m_stretchAudioStart - static_cast<std::int64_t>(kStretchHeaderSize);
    std::uint8_t header[kStretchHeaderSize];
    EncodeStretchHeader({m_stretchRate, m_stretchChannels, m_stretchBits}, header);
    HRESULT hr = WriteAt(m_audioFile, headerAt, header, sizeof header, nullptr);
    if (FAILED(hr))
        return hr;
    std::uint8_t offset[8];
    PutLE64(offset, static_cast<std::uint64_t>(headerAt));
    hr = WriteAt(m_audioFile, kOpenOffsetPos, offset, 8, nullptr);
    if (FAILED(hr))
        return hr;
    PutLE64(offset, static_cast<std::uint64_t>(m_stretchPeakStart));
    hr = WriteAt(m_peakFile, kOpenOffsetPos, offset, 8, nullptr);
    if (FAILED(hr))
        return hr;
    m_audioEnd = m_stretchAudioStart;
    return S_OK;
}

HRESULT CPoolStore::Write(const float* block, std::size_t elementCount)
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
    if (m_audioEnd < m_stretchAudioStart) {
        if (const HRESULT begun = BeginStretchOnDisk(); FAILED(begun)) {
            if (SUCCEEDED(m_stretchStatus))
                m_stretchStatus = begun;
            return begun;
        }
    }
    // The samples the peaks are taken from: the stored ones, dithered where dithering applies.
    const float* samples = block;
    const void* bytes = block;
    if (bits == 32) {
        // Little-endian floats are the file's format: the caller's block is written as it is.
        static_assert(std::endian::native == std::endian::little);
    } else {
        if (m_ditherMode != 0 && channels <= kDitherMaxChannels) {
            // The state is set up for the base format, which ResetBaseFormat may have changed
            // since: shaped with another channel count it would run past the block.
            if (m_dither.channels != channels)
                InitDitherState(&m_dither, m_ditherMode, channels, m_bits);
            // Dithered in a buffer of the store's: the caller's block stays as it was given.
            m_dithered.assign(block, block + count);
            DitherBlock(&m_dither, m_dithered.data(), n);
            samples = m_dithered.data();
        }
        m_converted.resize(count * sampleBytes);
        ConvertFloatToPcm(bits, samples, count, m_converted.data());
        bytes = m_converted.data();
    }
    std::size_t written = 0;
    const HRESULT hr = WriteAt(m_audioFile, m_audioEnd, bytes, count * sampleBytes, &written);

    // Peaks of every 256 frames of this write; a last partial block gets its pair too.
    const std::size_t blocks = n / kFramesPerPeak + 1;
    m_peaks.resize(blocks * static_cast<std::size_t>(channels) * 2);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t first = std::min<std::size_t>(b * kFramesPerPeak, n - 1);
        const std::size_t frames = std::min<std::size_t>(kFramesPerPeak, n - first);
        BlockPeaks(samples + first * static_cast<std::size_t>(channels), frames, channels,
                   &m_peaks[b * static_cast<std::size_t>(channels) * 2]);
    }
    WriteAt(m_peakFile, m_peakEnd, m_peaks.data(), m_peaks.size() * sizeof(float), nullptr);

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
    // The offsets stay on this stretch: after a crash it is the last audio the pool holds.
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
    // A damaged or foreign peak file is never adopted: it stays on disk. The audio beside it is
    // recovered all the same, with an empty peak range, instead of going with the pool.
    if (peakOurs) {
        m_peakFile = pfd;
        m_peakPath = peakPath;
    } else {
        Close(pfd);
    }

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
    // The offset is checked before the length is taken from it: any 64 bits can stand there.
    const auto Q = static_cast<std::int64_t>(GetLE64(pHead + kOpenOffsetPos));
    std::int64_t peakOffset = peakSize, peakLength = 0;
    if (peakOurs && Q >= kFileHeaderSize && Q < peakSize) {
        peakOffset = Q;
        peakLength = peakSize - Q;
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
