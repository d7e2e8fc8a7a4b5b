// The equalizer plug-in's processor: the FirEqualizer engine behind 31 host parameters.
#ifndef HARMOLITH_PLUGINS_TONEBENDPROCESSOR_H
#define HARMOLITH_PLUGINS_TONEBENDPROCESSOR_H

#include "FirEqualizer.h"
#include "plugin/BasePlugInProcessor.h"

namespace vorn {

class TonebendAudioProcessor : public BasePlugInProcessor {
public:
    static constexpr uint32_t code = 0x564F5442; // 'VOTB'
    explicit TonebendAudioProcessor(std::unique_ptr<audio::FirEqualizer> engine);
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
};

} // namespace vorn

#endif
