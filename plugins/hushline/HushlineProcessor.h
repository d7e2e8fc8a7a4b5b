// The noise-reduction plug-in's processor: the Denoiser behind twenty host parameters, its
// noise profile appended to the state chunk while the profile mode is frozen or learn.
#ifndef HARMOLITH_PLUGINS_HUSHLINEPROCESSOR_H
#define HARMOLITH_PLUGINS_HUSHLINEPROCESSOR_H

#include "Denoiser.h"
#include "plugin/BasePlugInProcessor.h"

namespace vorn {

class HushlineAudioProcessor : public BasePlugInProcessor {
public:
    static constexpr uint32_t code = 0x564F484C; // 'VOHL'
    explicit HushlineAudioProcessor(std::unique_ptr<audio::Denoiser> engine);
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    void getStateInformation(juce::MemoryBlock& destination) override;
    void getCurrentProgramStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int size) override;
    void setCurrentProgramStateInformation(const void* data, int size) override;

    audio::Denoiser& denoiser() { return static_cast<audio::Denoiser&>(getEngine()); }
    // Installs a profile under the callback lock, so no frame sees it half installed.
    void installNoiseProfile(const audio::SignalDataPtr& profile);
};

} // namespace vorn

#endif
