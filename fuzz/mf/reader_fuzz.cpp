// Input: one byte that picks the file's extension, then the file. The source reader opens it,
// takes the PCM type and reads every sample: each input must end in the end of the stream, a
// change of format or a clear failure, in bounded time, with every sample whole frames of the
// type it stated.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "../driver/FuzzScratch.h"
#include "com/atl/base.h"
#include "com/runtime.h"
#include "mf/delayload.h"
#include "win/strings.h"

namespace {

const mf::Api* Setup()
{
    static const mf::Api* api = []() -> const mf::Api* {
        // Loaded by path first, the library is then found by its name.
        if (dlopen(MF_LIBRARY, RTLD_NOW | RTLD_GLOBAL) == nullptr)
            return nullptr;
        const mf::Api* a = mf::Bind();
        return a != nullptr && SUCCEEDED(a->MFStartup(MF_VERSION, MFSTARTUP_FULL)) ? a : nullptr;
    }();
    return api;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const mf::Api* api = Setup();
    if (api == nullptr)
        std::abort();
    if (size < 1)
        return 0;
    static const char* const extensions[] = {"m4a", "mp4", "aac", "mov", "3gp", "mp3"};
    const std::string path = fuzzscratch::File(std::string("input.") + extensions[data[0] % 6]);
    if (!fuzzscratch::Write(path, data + 1, size - 1))
        std::abort();
    CComPtr<IMFSourceReader> reader;
    if (FAILED(api->MFCreateSourceReaderFromURL(win::Utf8ToUtf16(path).c_str(), nullptr, &reader)))
        return 0;
    CComPtr<IMFMediaType> pcm;
    if (FAILED(api->MFCreateMediaType(&pcm)))
        std::abort();
    pcm->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    pcm->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    if (FAILED(reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, nullptr, pcm)))
        return 0;
    CComPtr<IMFMediaType> type;
    if (FAILED(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, &type)))
        std::abort();
    WAVEFORMATEX* wfx = nullptr;
    if (FAILED(api->MFCreateWaveFormatExFromMFMediaType(type, &wfx, nullptr, 0)))
        std::abort();
    const DWORD align = wfx->nBlockAlign;
    const bool sane = align > 0 && wfx->nChannels > 0 && wfx->nSamplesPerSec > 0;
    CoTaskMemFree(wfx);
    if (!sane)
        std::abort();
    // Every input ends: a stream of more samples than this was never in a small file.
    for (int i = 0; i < 1000000; ++i) {
        DWORD flags = 0;
        CComPtr<IMFSample> sample;
        const HRESULT hr =
            reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &flags, nullptr, &sample);
        if (FAILED(hr)) {
            if (!(flags & MF_SOURCE_READERF_ERROR) || sample)
                std::abort();
            return 0;
        }
        if (sample) {
            DWORD length = 0;
            sample->GetTotalLength(&length);
            if (length == 0 || length % align != 0)
                std::abort();
        }
        if (flags & (MF_SOURCE_READERF_ENDOFSTREAM | MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED))
            return 0;
    }
    std::abort();
}
