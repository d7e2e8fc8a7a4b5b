/*
 * Connects the equalizer engine to the host by registering its parameters and default program,
 * creating the window and supplying the factory function that JUCE calls for a new instance.
 */
#include "TonebendProcessor.h"

#include "TonebendEditor.h"

namespace vorn {

const char* harmolithPluginName() { return "Vornwerk Tonebend"; }

TonebendAudioProcessor::TonebendAudioProcessor(std::unique_ptr<audio::FirEqualizer> e)
    : BasePlugInProcessor(std::move(e), code)
{
    addParameter(30, "MasterGain", "dB", 0.1f);
    for (int k = 0; k < audio::FirEqualizer::numBands; ++k) {
        const juce::String band(k + 1);
        // The first argument is the engine's index: k = 2, shown as band 3, registers 2, 8, 14, 20
        // and 26. The spectrum settings 31 and 32 are not registered here.
        addParameter(k, "BandFilterType" + band, "", 1.0f);
        addParameter(6 + k, "BandFrequency" + band, "Hz", 1.0f);
        addParameter(12 + k, "BandGain" + band, "dB", 0.1f);
        addParameter(18 + k, "BandWidth" + band, "oct", 0.1f);
        addParameter(24 + k, "BandFilterSlope" + band, "dB / oct", 0.1f);
    }
    addProgram(TRANS("Default"), audio::FirEqualizer::numParameters);
}

juce::AudioProcessorEditor* TonebendAudioProcessor::createEditor() { return new TonebendAudioProcessorEditor(*this); }

} // namespace vorn

// The equalizer never runs the kernel library's processor check: it stays on the baseline path.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vorn::TonebendAudioProcessor(std::make_unique<vorn::audio::FirEqualizer>());
}
