// Input: a 2-byte little-endian length n, then n bytes of temporary audio file, then the peak
// file. Both are written to a private folder, recovered and read back through the handles.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PoolReading.h"
#include "PoolStore.h"

namespace {

char g_folder[] = "/tmp/engine-recovery-fuzz.XXXXXX";

const std::string& Folder()
{
    static const std::string folder = [] {
        const char* made = ::mkdtemp(g_folder);
        if (made)
            std::atexit([] { ::rmdir(g_folder); });
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    std::size_t n = static_cast<std::size_t>(data[0] | (data[1] << 8));
    if (n > size - 2)
        n = size - 2;
    const std::string audio = Folder() + "/harmolith_audio_1.tmp";
    const std::string peak = Folder() + "/harmolith_peaks_1.tmp";
    WriteFile(audio, data + 2, n);
    WriteFile(peak, data + 2 + n, size - 2 - n);
    {
        engine::CPoolStore store;
        engine::RecoveredStretch r;
        if (store.Recover(audio, peak, &r) == S_OK) {
            std::int64_t frames = 0;
            if (engine::PoolSampleCount(store, r.audioHandle, r.channels, r.bitsPerSample, &frames) == S_OK) {
                std::vector<float> block(static_cast<std::size_t>(r.channels) * 64);
                std::int64_t pos = frames > 32 ? frames - 32 : 0;
                // Only that the reads of a recovered stretch stay in bounds matters, not their result.
                (void)engine::PoolReadAudio(store, r.audioHandle, r.channels, r.bitsPerSample, pos, block.data(),
                                            block.size());
                (void)engine::PoolReadPeaks(store, r.peakHandle, r.channels, 0, block.data(), block.size());
            }
        }
    }
    ::unlink(audio.c_str());
    ::unlink(peak.c_str());
    return 0;
}
