// The MP3 encoder library's published C interface: one packed configuration record and seven
// entry points, looked up by name at run time. 0 is success.
//
// HBE_STREAM stays 32 bits wide as callers store it: it is a number in the library's own table
// of open streams, never an address.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

using BE_ERR = std::uint32_t;
using HBE_STREAM = std::uint32_t;
using PHBE_STREAM = HBE_STREAM*;

constexpr BE_ERR BE_ERR_SUCCESSFUL = 0x00000000;
constexpr BE_ERR BE_ERR_INVALID_FORMAT = 0x00000001;
constexpr BE_ERR BE_ERR_INVALID_FORMAT_PARAMETERS = 0x00000002;
constexpr BE_ERR BE_ERR_NO_MORE_HANDLES = 0x00000003;
constexpr BE_ERR BE_ERR_INVALID_HANDLE = 0x00000004;
constexpr BE_ERR BE_ERR_BUFFER_TOO_SMALL = 0x00000005;

constexpr std::uint32_t BE_CONFIG_LAME = 256;

// nMode
constexpr std::int32_t BE_MP3_MODE_STEREO = 0;
constexpr std::int32_t BE_MP3_MODE_JSTEREO = 1;
constexpr std::int32_t BE_MP3_MODE_DUALCHANNEL = 2;
constexpr std::int32_t BE_MP3_MODE_MONO = 3;

// dwMpegVersion
constexpr std::uint32_t MPEG2 = 0;
constexpr std::uint32_t MPEG1 = 1;

// nVbrMethod
constexpr std::int32_t VBR_METHOD_NONE = -1;
constexpr std::int32_t VBR_METHOD_DEFAULT = 0;
constexpr std::int32_t VBR_METHOD_OLD = 1;
constexpr std::int32_t VBR_METHOD_NEW = 2;
constexpr std::int32_t VBR_METHOD_MTRH = 3;
constexpr std::int32_t VBR_METHOD_ABR = 4;

#pragma pack(push, 1)
struct BE_CONFIG {
    std::uint32_t dwConfig; // BE_CONFIG_LAME: the LHV1 layout below
    std::uint32_t dwStructVersion;
    std::uint32_t dwStructSize;
    std::uint32_t dwSampleRate;
    std::uint32_t dwReSampleRate; // 0: the input rate (or the version's nearest rate)
    std::int32_t nMode;
    std::uint32_t dwBitrate; // kbit/s; the minimum with VBR
    std::uint32_t dwMaxBitrate;
    std::int32_t nPreset; // -1: none
    std::uint32_t dwMpegVersion;
    std::uint32_t dwPsyModel;
    std::uint32_t dwEmphasis;
    std::int32_t bPrivate;
    std::int32_t bCRC;
    std::int32_t bCopyright;
    std::int32_t bOriginal;
    std::int32_t bWriteVBRHeader;
    std::int32_t bEnableVBR;
    std::int32_t nVBRQuality;
    std::uint32_t dwVbrAbr_bps;
    std::int32_t nVbrMethod;
    std::int32_t bNoRes;
    std::int32_t bStrictIso;
    std::uint16_t nQuality; // low byte the quality 0-9, high byte its complement, else unset
    std::uint8_t btReserved[237];
};
#pragma pack(pop)
using PBE_CONFIG = BE_CONFIG*;

static_assert(sizeof(BE_CONFIG) == 331);
static_assert(offsetof(BE_CONFIG, dwSampleRate) == 12);
static_assert(offsetof(BE_CONFIG, nMode) == 20);
static_assert(offsetof(BE_CONFIG, dwBitrate) == 24);
static_assert(offsetof(BE_CONFIG, dwMaxBitrate) == 28);
static_assert(offsetof(BE_CONFIG, nPreset) == 32);
static_assert(offsetof(BE_CONFIG, dwMpegVersion) == 36);
static_assert(offsetof(BE_CONFIG, bOriginal) == 60);
static_assert(offsetof(BE_CONFIG, bWriteVBRHeader) == 64);
static_assert(offsetof(BE_CONFIG, bEnableVBR) == 68);
static_assert(offsetof(BE_CONFIG, nVBRQuality) == 72);
static_assert(offsetof(BE_CONFIG, nVbrMethod) == 80);
static_assert(offsetof(BE_CONFIG, nQuality) == 92);
static_assert(offsetof(BE_CONFIG, btReserved) == 94);

#pragma pack(push, 1)
struct BE_VERSION {
    std::uint8_t byDLLMajorVersion;
    std::uint8_t byDLLMinorVersion;
    std::uint8_t byMajorVersion;
    std::uint8_t byMinorVersion;
    std::uint8_t byDay;
    std::uint8_t byMonth;
    std::uint16_t wYear;
    char zHomepage[129];
    std::uint8_t byAlphaLevel;
    std::uint8_t byBetaLevel;
    std::uint8_t byMMXEnabled;
    std::uint8_t btReserved[125];
};
#pragma pack(pop)
using PBE_VERSION = BE_VERSION*;

// Opens a stream; *dwSamples is the number of 16-bit samples (all channels) one chunk takes,
// *dwBufferSize the output buffer each encoding call needs.
using BEINITSTREAM = BE_ERR (*)(PBE_CONFIG, std::uint32_t* dwSamples, std::uint32_t* dwBufferSize, PHBE_STREAM);
using BEENCODECHUNK = BE_ERR (*)(HBE_STREAM, std::uint32_t nSamples, std::int16_t* pSamples, std::uint8_t* pOutput,
                                 std::uint32_t* pdwOutput);
using BEDEINITSTREAM = BE_ERR (*)(HBE_STREAM, std::uint8_t* pOutput, std::uint32_t* pdwOutput);
using BECLOSESTREAM = BE_ERR (*)(HBE_STREAM);
using BEVERSION = void (*)(PBE_VERSION);
// Puts the VBR/Info frame of the stream this thread closed last into the file's first frame.
using BEWRITEVBRHEADER = BE_ERR (*)(const char* lpszFileName);
using BEWRITEINFOTAG = BE_ERR (*)(HBE_STREAM, const char* lpszFileName);

#define LAME_ENC_EXPORT __attribute__((visibility("default")))
LAME_ENC_EXPORT BE_ERR beInitStream(PBE_CONFIG pbeConfig, std::uint32_t* dwSamples, std::uint32_t* dwBufferSize,
                                    PHBE_STREAM phbeStream);
LAME_ENC_EXPORT BE_ERR beEncodeChunk(HBE_STREAM hbeStream, std::uint32_t nSamples, std::int16_t* pSamples,
                                     std::uint8_t* pOutput, std::uint32_t* pdwOutput);
LAME_ENC_EXPORT BE_ERR beDeinitStream(HBE_STREAM hbeStream, std::uint8_t* pOutput, std::uint32_t* pdwOutput);
LAME_ENC_EXPORT BE_ERR beCloseStream(HBE_STREAM hbeStream);
LAME_ENC_EXPORT void beVersion(PBE_VERSION pbeVersion);
LAME_ENC_EXPORT BE_ERR beWriteVBRHeader(const char* lpszFileName);
LAME_ENC_EXPORT BE_ERR beWriteInfoTag(HBE_STREAM hbeStream, const char* lpszFileName);
}
