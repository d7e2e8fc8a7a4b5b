// The click-removal plug-in's processor: the Declicker engine behind seven host parameters.
#ifndef HARMOLITH_PLUGINS_SNAPFREEPROCESSOR_H
#define HARMOLITH_PLUGINS_SNAPFREEPROCESSOR_H

#include "Declicker.h"
#include "plugin/BasePlugInProcessor.h"

namespace vorn {

class SnapfreeAudioProcessor : public BasePlugInProcessor {
public:
    static constexpr uint32_t code = 0x564F5346; // 'VOSF'
    explicit SnapfreeAudioProcessor(std::unique_ptr<audio::Declicker> engine);
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
};

} // namespace vorn

#endif
