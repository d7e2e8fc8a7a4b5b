// The base of every plug-in window (owns and installs the look and feel), the parameter
// slider bound to one engine parameter, and the artwork the windows draw.
#ifndef HARMOLITH_PLUGINS_BASEPLUGINEDITOR_H
#define HARMOLITH_PLUGINS_BASEPLUGINEDITOR_H

#include <juce_audio_processors/juce_audio_processors.h>

#include "../plugin/BasePlugInProcessor.h"
#include "VornLookAndFeel.h"

namespace vorn {

class BasePluginEditor : public juce::AudioProcessorEditor {
public:
    explicit BasePluginEditor(BasePlugInProcessor& processor);
    ~BasePluginEditor() override;

    void parentHierarchyChanged() override;

protected:
    BasePlugInProcessor* processor;
    VornLookAndFeel lookAndFeel;

private:
    // The component that holds this window in a host (JUCE's VST wrapper), if any.
    juce::Component::SafePointer<juce::Component> holder;
};

// A slider showing one engine parameter in engine units; user changes reach the host as the
// matching host parameter's normalised value, framed by begin and end of a gesture.
class ParameterSlider : public juce::Slider {
public:
    explicit ParameterSlider(const juce::String& name);
    void attach(BasePlugInProcessor* processor, BaseAudioProcessor* engine, int engineIndex);

    void startedDragging() override;
    void stoppedDragging() override;
    void valueChanged() override;

    int getHostIndex() const { return hostIndex; }
    int getEngineIndex() const { return engineIndex; }

private:
    BasePlugInProcessor* processor = nullptr;
    BaseAudioProcessor* engine = nullptr;
    int hostIndex = -1;
    int engineIndex = -1;
};

// Our own artwork, drawn once: the 83 x 32 maker's logo, the 48 x 48 menu button, the
// 400 x 60 and 400 x 80 wave graphics and the tiled window background.
namespace artwork {
juce::Image logo();
juce::Image menuButton();
std::unique_ptr<juce::Drawable> headerWaves();
std::unique_ptr<juce::Drawable> aboutWaves();
juce::Image background(int size);
} // namespace artwork

} // namespace vorn

#endif
