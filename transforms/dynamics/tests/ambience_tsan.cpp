// The modulator's and the multi-tap delay's settings changed from a page thread
// (SetParameters, UsePreset, SetValue, ReadFromStream) while Transform runs, under
// ThreadSanitizer.
#include "AudioArray.h"
#include "ModulatorTransform.h"
#include "MultiTapDelayTransform.h"
#include "com/atl/object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// One thread changes the settings in four ways while this one pushes audio through the same
// object. presets and params bound the indexes that are used, and blocks must not be empty because
// its size is a divisor.
template <class T, class Block> void Race(const std::vector<Block>& blocks, LONG presets, LONG params)
{
    CComPtr<IAudioTransform> t;
    ASSERT_EQ(com::atl::CreateInstance<T>(nullptr, IID_IAudioTransform, reinterpret_cast<void**>(&t)), S_OK);
    ASSERT_EQ(t->Initialize(44100, 2), S_OK);
    CComPtr<IStaticFilterPreset> preset;
    CComPtr<IPlugInParams> named;
    t->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&preset));
    t->QueryInterface(IID_IPlugInParams, reinterpret_cast<void**>(&named));
    std::atomic<bool> done{false};
    std::thread page([&] {
        for (int i = 0; !done; ++i) {
            // A copy for this round, as SetParameters takes a non-const pointer.
            Block b = blocks[static_cast<std::size_t>(i) % blocks.size()];
            // With two blocks, even rounds pick the first and odd rounds the second, so
            // SetParameters sends blocks[0] and the stream branch loads blocks[1].
            switch (i % 4) {
            case 0: t->SetParameters(reinterpret_cast<BYTE*>(&b)); break;
            case 1: preset->UsePreset(i % presets); break;
            // i % 7 over 6 covers 0 to 1 in seven even steps, both ends included.
            case 2: named->SetValue(i % params, static_cast<float>(i % 7) / 6.0f, FALSE); break;
            default: {
                CComPtr<IStream> stream;
                CreateStreamOnHGlobal(nullptr, TRUE, &stream);
                ULONG written = 0;
                stream->Write(&b, sizeof b, &written);
                LARGE_INTEGER zero{};
                stream->Seek(zero, STREAM_SEEK_SET, nullptr);
                t->ReadFromStream(stream);
            }
            }
        }
    });
    std::vector<float> audio(2 * 4096);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
    // 40 blocks of 4096 stereo frames are about 3.7 seconds at 44100 Hz.
    for (int block = 0; block < 40; ++block) {
        SAFEARRAY* in = CreateAudioArray(static_cast<LONG>(audio.size()), audio.data());
        SAFEARRAY* out = nullptr;
        EXPECT_EQ(t->Transform(in, &out), S_OK);
        // Samples are read from the input array after the call, so a result written in place is
        // what gets tested.
        CAudioArrayAccess access(in);
        for (LONG i = 0; i < access.Count(); ++i)
            ASSERT_TRUE(std::isfinite(access.Data()[i]));
        SafeArrayDestroy(in);
    }
    // The thread uses this function's locals by reference and must be joined before they go.
    done = true;
    page.join();
}

} // namespace

TEST(AmbienceUnderTsan, ModulatorReconfigures)
{
    Race<CSModulatorTransform>(
        std::vector<SModulatorSettings>{CSModulatorTransform::kPresets[3], CSModulatorTransform::kPresets[5]}, 7, 8);
}

TEST(AmbienceUnderTsan, DelayLinesResize)
{
    // Presets 3 and 4 alternate between the two block paths; preset indexes stay below 5 and
    // parameter indexes below 55.
    Race<CSDelayTransform>(std::vector<SDelaySettings>{CSDelayTransform::Preset(3), CSDelayTransform::Preset(4)}, 5,
                           55);
}
