// The file side of the audio pool: two temporary files (audio and peaks) created exclusively,
// stretches appended to them, peak pairs computed while writing, a table of raw-data handles
// over byte ranges of the files, and recovery of the last stretch with audio that a crashed
// process left (the interrupted one, or the last one closed). The COM pool object adds the transform chain and format conversion on top.
//
// Thread: any thread; every file access and the stretch state are under its lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/Converters.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/types.h"

namespace engine {

struct PoolStretch {
    std::int64_t audioOffset = 0;
    std::int64_t audioLength = 0;
    std::int64_t peakOffset = 0;
    std::int64_t peakLength = 0;
    HRESULT status = S_OK; // the first write failure of the stretch, reported when it is handed out
    // The format the stretch was stored in, as its header says.
    std::int32_t sampleRate = 0;
    std::int16_t channels = 0;
    std::int16_t bitsPerSample = 0;
};

enum class PoolFile { Audio = 0, Peak = 1 };

struct RecoveredStretch {
    std::int32_t sampleRate = 0;
    std::int16_t channels = 0;
    std::int16_t bitsPerSample = 0;
    std::uint64_t audioHandle = 0;
    std::uint64_t peakHandle = 0;
};

class CPoolStore {
public:
    CPoolStore() = default;
    ~CPoolStore();
    CPoolStore(const CPoolStore&) = delete;
    CPoolStore& operator=(const CPoolStore&) = delete;

    // Creates "harmolith_audio_%x.tmp" and "harmolith_peaks_%x.tmp" in folder, both exclusively
    // with mode 0600, drawing a new number while either name is taken. The result is kept and
    // returned again by every later OpenStretch.
    [[nodiscard]] HRESULT Create(const std::string& folder, std::uint32_t seed);
    HRESULT CreationResult() const { return m_createResult; }
    std::string AudioPath() const;
    std::string PeakPath() const;

    // IAudioWriter::SetFormat: the first call of a pool fixes the base format.
    void SetInputFormat(std::int32_t rate, std::int16_t channels);
    void SetBitDepth(std::int16_t bits, std::int16_t ditherMode);
    void ResetBaseFormat(std::int32_t rate, std::int16_t channels);
    void GetBaseFormat(std::int32_t* rate, std::int16_t* channels) const;
    void GetInputFormat(std::int32_t* rate, std::int16_t* channels) const;
    std::int16_t BitsPerSample() const { return m_bits; }

    [[nodiscard]] HRESULT OpenStretch();
    // Stores whole frames of block (base format) and their peaks. The block is left as it is; the
    // buffers for dithering, conversion and peaks keep their capacity, so a steady stream of
    // writes allocates nothing.
    [[nodiscard]] HRESULT Write(const float* block, std::size_t elementCount);
    [[nodiscard]] HRESULT CloseStretch();
    // S_FALSE when no closed stretch is left; otherwise the stretch, with the failure of any of its
    // writes in status.
    [[nodiscard]] HRESULT PopLastStretch(PoolStretch* out);

    void Lock();
    void Unlock();
    bool IsReady() const;

    std::uint64_t AddHandle(PoolFile file, std::int64_t offset, std::int64_t length);
    [[nodiscard]] HRESULT ReadData(std::uint64_t handle, std::uint64_t byteOffset, void* data, std::uint32_t byteCount);
    [[nodiscard]] HRESULT CloseHandle(std::uint64_t handle);
    [[nodiscard]] HRESULT GetByteCount(std::uint64_t handle, std::uint64_t* byteCount);

    // Takes over the files of an interrupted stretch. Files are adopted (and so deleted with this
    // store) only once they opened and proved to be pool files; a file held by a live pool is
    // refused with a sharing violation and left alone.
    [[nodiscard]] HRESULT Recover(const std::string& audioPath, const std::string& peakPath, RecoveredStretch* out);

    HANDLE AudioFile() const { return m_audioFile; }
    HANDLE PeakFile() const { return m_peakFile; }

private:
    void ReleaseFiles();
    // Writes the open stretch's header and points both files' open-stretch offsets at it.
    HRESULT BeginStretchOnDisk();

    mutable std::mutex m_lock; // serialises every positioned file access and the stretch state
    std::string m_audioPath, m_peakPath;
    // Opened without sharing: the platform's share-mode locks keep a second pool or a recovery
    // away from the files of a live pool, also in another process.
    HANDLE m_audioFile = INVALID_HANDLE_VALUE, m_peakFile = INVALID_HANDLE_VALUE;
    bool m_readOnly = false;
    HRESULT m_createResult = E_FAIL;

    std::vector<PoolStretch> m_stretches;
    std::int64_t m_audioEnd = 24, m_peakEnd = 24;
    std::int64_t m_stretchAudioStart = 0, m_stretchPeakStart = 0;
    HRESULT m_stretchStatus = S_OK;
    std::int32_t m_openCount = 0;
    std::int16_t m_baseChannels = 0, m_inputChannels = 0;
    std::int32_t m_baseRate = 0, m_inputRate = 0;
    std::int16_t m_bits = 32, m_ditherMode = 0;
    std::int32_t m_stretchRate = 0;
    std::int16_t m_stretchChannels = 0, m_stretchBits = 32;
    DitherState m_dither{};
    std::vector<float> m_dithered;
    std::vector<std::uint8_t> m_converted;
    std::vector<float> m_peaks;

    struct RawRange {
        PoolFile file;
        std::int64_t offset;
        std::int64_t length;
    };
    std::map<std::uint64_t, RawRange> m_handles;
    std::uint64_t m_nextHandle = 1;
};

} // namespace engine
