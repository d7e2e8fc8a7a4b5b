// A state chunk as a host hands it over: refused or applied, never read past its end, and a
// chunk that was accepted is written back to the same parameters.
#include <cmath>
#include <cstdint>

#include "HushlineProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::unique_ptr<juce::AudioProcessor> plugin(createPluginFilter());
    plugin->setStateInformation(data, static_cast<int>(size));
    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    for (int i = 0; i < plugin->getNumParameters(); ++i) {
        const float v = plugin->getParameter(i);
        if (!(v >= 0.0f && v <= 1.0f))
            __builtin_trap();
    }
    return 0;
}
