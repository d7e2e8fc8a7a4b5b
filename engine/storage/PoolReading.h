// Reading one pooled stretch through a raw-data reader: samples converted from the stored width,
// and peak pairs as stored. Raw is anything with the IRawDataReader calls ReadData and
// GetByteCount (the pool itself, or its COM interface).
//
// Thread: any thread; the functions keep no state beyond the caller's position and scratch, which
// belong to one reading handle, and each ReadData takes the raw reader's own lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/Converters.h"
#include "PoolFormat.h"
#include "win/errors.h"
#include "win/types.h"

namespace engine {

namespace pool {

// The byte offset of a frame or peak index, computed wide: a far position must not wrap round
// to the start of the stretch. Before the stretch is a negative seek, beyond 64 bits its end.
[[nodiscard]] inline HRESULT ByteOffset(std::int64_t index, std::int64_t bytesPerIndex, std::uint64_t* offset)
{
    const __int128 wide = static_cast<__int128>(index) * bytesPerIndex;
    if (wide < 0)
        return HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK);
    if (wide > std::numeric_limits<std::int64_t>::max())
        return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
    *offset = static_cast<std::uint64_t>(wide);
    return S_OK;
}

} // namespace pool

template <class Raw>
[[nodiscard]] HRESULT PoolReadAudio(Raw& raw, std::uint64_t audioHandle, int channels, int bits, std::int64_t& position, float* data,
                      std::size_t n)
{
    if (channels <= 0)
        return E_FAIL;
    const int width = StorageBitsFor(bits);
    const std::size_t sampleBytes = static_cast<std::size_t>(width / 8);
    if (n > std::numeric_limits<ULONG>::max() / sampleBytes)
        return E_INVALIDARG;
    std::uint64_t byteOffset = 0;
    HRESULT hr = pool::ByteOffset(position, channels * static_cast<std::int64_t>(sampleBytes), &byteOffset);
    std::vector<std::uint8_t> buffer(n * sampleBytes);
    if (SUCCEEDED(hr))
        hr = raw.ReadData(audioHandle, byteOffset, buffer.data(), static_cast<ULONG>(buffer.size()));
    if (SUCCEEDED(hr)) {
        if (width == 32) {
            for (std::size_t i = 0; i < n; ++i)
                data[i] = pool::GetFloatLE(&buffer[i * 4]);
        } else {
            ConvertPcmToFloat(width, buffer.data(), n, data);
        }
    } else {
        // Never hand out what an unfinished read left in the buffer.
        std::fill(data, data + n, 0.0f);
    }
    position += static_cast<std::int64_t>(n / static_cast<std::size_t>(channels));
    return hr;
}

template <class Raw>
[[nodiscard]] HRESULT PoolReadPeaks(Raw& raw, std::uint64_t peakHandle, int channels, std::int64_t peakPosition, float* data,
                      std::size_t n)
{
    if (channels <= 0)
        return E_FAIL;
    if (n > std::numeric_limits<ULONG>::max() / 4)
        return E_INVALIDARG;
    std::vector<std::uint8_t> buffer(n * 4);
    std::uint64_t byteOffset = 0;
    HRESULT hr = pool::ByteOffset(peakPosition, static_cast<std::int64_t>(channels) * 8, &byteOffset);
    if (SUCCEEDED(hr))
        hr = raw.ReadData(peakHandle, byteOffset, buffer.data(), static_cast<ULONG>(buffer.size()));
    if (SUCCEEDED(hr)) {
        for (std::size_t i = 0; i < n; ++i)
            data[i] = pool::GetFloatLE(&buffer[i * 4]);
    } else {
        std::fill(data, data + n, 0.0f);
    }
    return hr;
}

template <class Raw>
[[nodiscard]] HRESULT PoolSampleCount(Raw& raw, std::uint64_t audioHandle, int channels, int bits, std::int64_t* frames)
{
    if (!frames)
        return E_POINTER;
    if (channels <= 0)
        return E_FAIL;
    std::uint64_t bytes = 0;
    const HRESULT hr = raw.GetByteCount(audioHandle, &bytes);
    if (FAILED(hr))
        return hr;
    *frames = static_cast<std::int64_t>(bytes / (static_cast<std::uint64_t>(channels) * (StorageBitsFor(bits) / 8)));
    return S_OK;
}

} // namespace engine
