// Identifiers of the system filters of this layer, and helpers of the mapper's storage.
#pragma once

#include <string>
#include <vector>

#include "dshow/dshow.h"

// The file source: names a file; the decoder below reads it.
inline constexpr CLSID CLSID_HarmolithFileSource = {
    0x6F1A3C20, 0x5B7E, 0x4C1D, {0x9A, 0x42, 0x31, 0xE8, 0x0D, 0x6B, 0x27, 0x5C}};
// The decoder over FFmpeg: any file FFmpeg demuxes and decodes, as PCM or float audio.
inline constexpr CLSID CLSID_HarmolithMediaDecoder = {
    0x6F1A3C21, 0x5B7E, 0x4C1D, {0x9A, 0x42, 0x31, 0xE8, 0x0D, 0x6B, 0x27, 0x5C}};

// The "MPEG Layer-3" audio compressor over libmp3lame: 16-bit PCM of one or two channels in,
// an MPEG audio layer 3 stream out. Listed only in the audio compressor category, never
// offered to intelligent connect.
inline constexpr CLSID CLSID_HarmolithMp3Compressor = {
    0x6F1A3C22, 0x5B7E, 0x4C1D, {0x9A, 0x42, 0x31, 0xE8, 0x0D, 0x6B, 0x27, 0x5C}};

namespace dshow {

// MPEG audio layer 3 bit rates (kbit/s) valid at a sample rate, ascending; none for a rate the
// format does not have.
std::vector<int> Mp3BitRates(DWORD samplesPerSec);


// A filter's registration as the mapper stores it (value "FilterData").
struct StoredPin {
    DWORD flags = 0; // REG_PINFLAG_B_*
    std::vector<std::pair<GUID, GUID>> types;
};
struct StoredFilter {
    DWORD merit = 0;
    std::vector<StoredPin> pins;
};

std::vector<BYTE> EncodeFilterData(const StoredFilter& f);
// False for data that is short, long or holds counts past its end.
bool DecodeFilterData(const BYTE* data, std::size_t size, StoredFilter& out);

} // namespace dshow
