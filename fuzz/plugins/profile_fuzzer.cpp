// Profile appendices and files: accepted profiles hold only finite values >= 0 in at most
// 8 x 8193 bins; anything else installs nothing.
#include <cmath>
#include <cstdint>

#include "NoiseProfileFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vorn;
    for (size_t offset : {size_t{0}, size_t{12}}) {
        audio::SignalDataPtr profile;
        if (readProfile(data, size, offset, profile) == ProfileRead::Ok) {
            if (audio::numChannels(profile) > maximumProfileChannels || audio::numSamples(profile) > maximumProfileBins)
                __builtin_trap();
            for (int c = 0; c < audio::numChannels(profile); ++c)
                for (int k = 0; k < audio::numSamples(profile); ++k)
                    if (!std::isfinite(audio::channel(profile, c)[k]) || audio::channel(profile, c)[k] < 0)
                        __builtin_trap();
        } else if (profile) {
            __builtin_trap();
        }
    }
    return 0;
}
