/*
 * Connects the noise reducer to the host: it names the parameters, opens the window and turns the
 * state into bytes and back. Saving writes the state chunk and, unless the rounded profile mode is
 * 0, the noise profile right behind it. Restoring has to go in the same order, because the mode is
 * looked at after the chunk has been read and the stream position then marks where the profile
 * begins. The whole-state calls forward to the current-program calls, so both share one format.
 */
#include "HushlineProcessor.h"

#include <kernels/kernels.h>

#include <mutex>

#include "HushlineEditor.h"
#include "NoiseProfileFile.h"
#include "SignalOps.h"

namespace vorn {

const char* harmolithPluginName() { return "Vornwerk Hushline"; }

using audio::Denoiser;

HushlineAudioProcessor::HushlineAudioProcessor(std::unique_ptr<Denoiser> e) : BasePlugInProcessor(std::move(e), code)
{
    // A row's position is the index given to addParameter: EnableEmphasisFilter, the seventh row,
    // is 6 and ResidualMode, the last, is 19. The order therefore has to follow the Denoiser's own
    // numbering. A row too few would still compile and leave a null name at the end.
    static const struct {
        const char* name;
        const char* unit;
        float interval;
    } table[Denoiser::numParameters] = {{"Reduction", "dB", 0.1f},
                                        {"MaximumAttenuation", "dB", 0.1f},
                                        {"AttackTime", "ms", 1},
                                        {"ReleaseTime", "ms", 1},
                                        {"NoiseProfileMode", "", 1},
                                        {"AdaptationTime", "sec", 0.05f},
                                        {"EnableEmphasisFilter", "", 1},
                                        {"LowShelfFrequency", "Hz", 1},
                                        {"LowShelfGain", "dB", 0.1f},
                                        {"LowShelfSlope", "dB/oct", 0.1f},
                                        {"LowMidFrequency", "Hz", 1},
                                        {"LowMidGain", "dB", 0.1f},
                                        {"LowMidBandWidth", "oct.", 0.05f},
                                        {"HighMidFrequency", "Hz", 1},
                                        {"HighMidGain", "dB", 0.1f},
                                        {"HighMidBandWidth", "oct.", 0.05f},
                                        {"HighShelfFrequency", "Hz", 1},
                                        {"HighShelfGain", "dB", 0.1f},
                                        {"HighShelfSlope", "dB/oct", 0.1f},
                                        {"ResidualMode", "", 1}};
    for (int i = 0; i < Denoiser::numParameters; ++i)
        addParameter(i, table[i].name, table[i].unit, table[i].interval);
    addProgram(TRANS("Default"), Denoiser::numParameters);
}

juce::AudioProcessorEditor* HushlineAudioProcessor::createEditor() { return new HushlineAudioProcessorEditor(*this); }

void HushlineAudioProcessor::getStateInformation(juce::MemoryBlock& destination)
{
    getCurrentProgramStateInformation(destination);
}

void HushlineAudioProcessor::setStateInformation(const void* data, int size)
{
    setCurrentProgramStateInformation(data, size);
}

void HushlineAudioProcessor::getCurrentProgramStateInformation(juce::MemoryBlock& destination)
{
    destination.reset();
    {
        // The inner scope ends the stream before the profile is appended. JUCE may grow the block
        // beyond what was written and trims it when the stream is flushed or destroyed; without
        // that, spare bytes could sit between chunk and profile, and the reader expects none.
        juce::MemoryOutputStream stream(destination, false);
        writeStateChunk(stream);
    }
    // The mode is a float parameter, hence the rounding. With a non-zero mode and no profile,
    // eight bytes still follow: two zero counts.
    if (audio::roundToInt(denoiser().getParameter(Denoiser::NoiseProfileMode)) != 0) {
        std::vector<uint8_t> appendix;
        appendProfile(appendix, denoiser().getNoiseProfile(false));
        destination.append(appendix.data(), appendix.size());
    }
}

void HushlineAudioProcessor::setCurrentProgramStateInformation(const void* data, int size)
{
    if (data && size > 0) {
        // The false keeps JUCE from copying the bytes; the stream is gone before the host's data
        // is.
        juce::MemoryInputStream stream(data, static_cast<size_t>(size), false);
        if (readStateChunk(stream) && audio::roundToInt(denoiser().getParameter(Denoiser::NoiseProfileMode)) != 0) {
            audio::SignalDataPtr profile;
            // Any result but Ok leaves the installed profile as it is, and nothing readStateChunk
            // did is undone.
            if (readProfile(static_cast<const uint8_t*>(data), static_cast<size_t>(size),
                            static_cast<size_t>(stream.getPosition()), profile) == ProfileRead::Ok)
                installNoiseProfile(profile);
        }
    }
    // Reached on every path, also for null data or a chunk that could not be read.
    markStateRestored();
}

void HushlineAudioProcessor::installNoiseProfile(const audio::SignalDataPtr& profile)
{
    // The callback lock, not suspendProcessing: two installs (the host restoring a state, the
    // editor loading a file) must not overlap, and a suspended block would be a drop-out.
    const juce::ScopedLock lock(getCallbackLock());
    denoiser().setNoiseProfile(profile);
}

} // namespace vorn

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Hosts may create several instances, possibly from different threads. call_once runs the
    // kernel setup a single time and makes the other callers wait for it, so it is complete before
    // a Denoiser is built.
    static std::once_flag kernelsReady;
    std::call_once(kernelsReady, [] { KernelLibraryInit(); });
    return new vorn::HushlineAudioProcessor(std::make_unique<vorn::audio::Denoiser>());
}
