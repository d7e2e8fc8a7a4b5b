/*
 * Offers the Declicker engine to the host: the constructor names seven engine parameters and one
 * program, and the plug-in entry point runs KernelLibraryInit once per process before it builds an
 * engine.
 */
#include "SnapfreeProcessor.h"

#include <kernels/kernels.h>

#include <mutex>

#include "SnapfreeEditor.h"

namespace vorn {

const char* harmolithPluginName() { return "Vornwerk Snapfree"; }

SnapfreeAudioProcessor::SnapfreeAudioProcessor(std::unique_ptr<audio::Declicker> e)
    : BasePlugInProcessor(std::move(e), code)
{
    addParameter(0, "EnableDeclick", "", 1.0f);
    addParameter(1, "ClickSensitivity", "%", 0.1f);
    addParameter(2, "ClickLength", "ms", 0.1f);
    // Engine index 3 is skipped, so from here on the host's number is one lower: host parameter 3
    // is engine parameter 4.
    addParameter(4, "EnableDecrackle", "", 1.0f);
    addParameter(5, "CrackleSensitivity", "%", 0.1f);
    addParameter(6, "CrackleReduction", "%", 0.1f);
    addParameter(7, "ResidualMode", "", 1.0f);
    addProgram(TRANS("Default"), audio::Declicker::numParameters);
}

juce::AudioProcessorEditor* SnapfreeAudioProcessor::createEditor() { return new SnapfreeAudioProcessorEditor(*this); }

} // namespace vorn

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    static std::once_flag kernelsReady;
    std::call_once(kernelsReady, [] { KernelLibraryInit(); });
    return new vorn::SnapfreeAudioProcessor(std::make_unique<vorn::audio::Declicker>());
}
