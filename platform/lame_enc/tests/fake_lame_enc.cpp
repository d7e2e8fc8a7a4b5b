// A stand-in for the encoder library that records its calls and fails on demand, so the export
// bridge's failure paths can be driven. FAKE_LAME_ENC_LOG names the file each call appends a
// line to; FAKE_LAME_ENC_FAIL names the call that fails ("init", "encode:<n>" for the n-th
// chunk counted from 0, "deinit", "vbr"). Each chunk of n samples writes n / 4 bytes of 0xAB.
// Built without beWriteVBRHeader (FAKE_LAME_ENC_INCOMPLETE) it lacks a required entry point.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lame_enc/lame_enc.h"

namespace {

constexpr std::uint32_t kBuffer = 16384;
int g_chunks = 0;

void Log(const std::string& line)
{
    if (const char* path = std::getenv("FAKE_LAME_ENC_LOG"))
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
}

bool Fails(const std::string& call)
{
    const char* v = std::getenv("FAKE_LAME_ENC_FAIL");
    return v != nullptr && call == v;
}

} // namespace

extern "C" {

BE_ERR beInitStream(PBE_CONFIG c, std::uint32_t* dwSamples, std::uint32_t* dwBufferSize, PHBE_STREAM h)
{
    Log("init rate=" + std::to_string(c->dwSampleRate) + " mode=" + std::to_string(c->nMode) +
        " bitrate=" + std::to_string(c->dwBitrate) + " max=" + std::to_string(c->dwMaxBitrate) +
        " vbr=" + std::to_string(c->bEnableVBR) + " quality=" + std::to_string(c->nVBRQuality) +
        " size=" + std::to_string(c->dwStructSize));
    if (Fails("init"))
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    g_chunks = 0;
    *dwSamples = 1152 * (c->nMode == BE_MP3_MODE_MONO ? 1 : 2);
    *dwBufferSize = kBuffer;
    *h = 1;
    return BE_ERR_SUCCESSFUL;
}

BE_ERR beEncodeChunk(HBE_STREAM, std::uint32_t nSamples, std::int16_t*, std::uint8_t* out, std::uint32_t* n)
{
    const int chunk = g_chunks++;
    Log("encode " + std::to_string(nSamples));
    if (Fails("encode:" + std::to_string(chunk)))
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    *n = nSamples / 4;
    std::memset(out, 0xAB, *n);
    return BE_ERR_SUCCESSFUL;
}

BE_ERR beDeinitStream(HBE_STREAM, std::uint8_t* out, std::uint32_t* n)
{
    Log("deinit");
    if (Fails("deinit"))
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    *n = 4;
    std::memset(out, 0xCD, 4);
    return BE_ERR_SUCCESSFUL;
}

BE_ERR beCloseStream(HBE_STREAM)
{
    Log("close");
    return BE_ERR_SUCCESSFUL;
}

void beVersion(PBE_VERSION) { Log("version"); }

#ifndef FAKE_LAME_ENC_INCOMPLETE
BE_ERR beWriteVBRHeader(const char* path)
{
    Log(std::string("vbr ") + path);
    return Fails("vbr") ? BE_ERR_INVALID_FORMAT_PARAMETERS : BE_ERR_SUCCESSFUL;
}
#endif

BE_ERR beWriteInfoTag(HBE_STREAM, const char*)
{
    Log("infotag");
    return BE_ERR_SUCCESSFUL;
}
}
