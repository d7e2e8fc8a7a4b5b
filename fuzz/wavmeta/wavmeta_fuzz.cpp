// The RIFF and Wave64 chunk walkers and the WAVE metadata and ID3v1 readers over outside
// bytes: the input becomes a file, which every reader walks.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../driver/FuzzScratch.h"
#include "ChunkReaders.h"
#include "WavMetadata.h"
#include "win/strings.h"
#include "win/threads.h"

// Writes the input to a scratch file and passes one open handle through the metadata readers, the
// RIFF walker and the Wave64 walker in turn; what they parse is not compared with anything.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = fuzzscratch::File("input.wav");
    if (!fuzzscratch::Write(path, data, size))
        return 0;
    HANDLE h =
        CreateFileW(win::Utf8ToUtf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;

    // Both readers fill the same record, so the ID3v1 pass starts from whatever the WAVE pass left
    // in it.
    engine::WavMetadata meta;
    engine::ReadWavMetadata(h, meta);
    engine::ReadId3v1(h, meta);

    engine::CRiffReader riff(h);
    if (riff.IsWaveFile()) {
        for (const char* id : {"data", "fmt ", "LIST", "none"})
            riff.FindChunk(id, true);
    }
    engine::CWave64Reader w64(h);
    if (w64.IsWave64File()) {
        for (const GUID* id : {&engine::kWave64Data, &engine::kWave64Markers, &engine::kWave64List}) {
            // Zero counts as found here; only a negative answer skips the read.
            if (w64.FindChunk(*id, true) >= 0) {
                unsigned char buf[256];
                // The limit is the buffer's 256 bytes, whatever length the chunk declares.
                w64.ReadChunkData(buf, sizeof(buf));
            }
        }
    }
    // Both walkers were built on this handle, so it closes only after their last call.
    CloseHandle(h);
    return 0;
}
