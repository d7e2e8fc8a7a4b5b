// The click-removal plug-in's window: click and crackle controls and two scrolling displays
// of the last ten seconds of detector activity.
#ifndef HARMOLITH_PLUGINS_SNAPFREEEDITOR_H
#define HARMOLITH_PLUGINS_SNAPFREEEDITOR_H

#include "SnapfreeProcessor.h"
#include "gui/BasePluginEditor.h"
#include "gui/CurveEditor.h"
#include "gui/PlugInEditorHeader.h"

namespace vorn {

// Listens to the processor, its own buttons and a timer at once. AsyncUpdater is a private base
// because only this class should request the deferred refresh of the controls.
class SnapfreeAudioProcessorEditor : public BasePluginEditor,
                                     public juce::Timer,
                                     public BasePlugInProcessor::Listener,
                                     public juce::Slider::Listener,
                                     public juce::Button::Listener,
                                     private juce::AsyncUpdater {
public:
    explicit SnapfreeAudioProcessorEditor(SnapfreeAudioProcessor& processor);
    ~SnapfreeAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void parameterChanged(int index) override;
    // Required by the listener interface but left empty: the sliders are bound to their parameters
    // by attach in handleAsyncUpdate.
    void sliderValueChanged(juce::Slider*) override {}
    void buttonClicked(juce::Button* button) override;

    // Entries run from oldest to newest and are scaled as fractions of the display's axis, not as
    // events per second.
    const std::vector<float>& getClickHistory() const { return clickHistory; }
    const std::vector<float>& getCrackleHistory() const { return crackleHistory; }
    PlugInEditorHeader& getHeader() { return header; }

private:
    void handleAsyncUpdate() override;
    void setupSlider(ParameterSlider& slider, const juce::String& tooltip);
    void setupLabel(juce::Label& label, const juce::String& text);
    void setupToggle(juce::ToggleButton& toggle, const juce::String& text, const juce::String& tooltip);
    // Drops the oldest entry and appends one, so a filled history keeps its length. value is
    // ignored when fresh is false.
    static void scroll(std::vector<float>& history, bool fresh, float value);

    // Not owned: it points into the processor, which must outlive this editor.
    audio::Declicker* engine;
    const int clickCurveIndex = 0, crackleCurveIndex = 1;
    std::vector<float> crackleHistory, clickHistory;
    // Clicks per second that correspond to the full height of the click display. Keep it equal to
    // the upper limit given to clickRateAxis in the constructor.
    int clickRateMaximum = 500;
    juce::GroupComponent declickerGroup{"declickerGroup", "Declicker settings"};
    ParameterSlider clickSensitivitySlider{"clickSensitivitySlider"};
    Axis clickRateAxis, clickTimeAxis;
    PlugInEditorHeader header;
    juce::Label clickSensitivityLabel{"clickSensitivityLabel"};
    ParameterSlider clickLengthSlider{"clickLengthSlider"};
    juce::Label clickLengthLabel{"clickLengthLabel"};
    juce::GroupComponent decracklerGroup{"decracklerGroup", "Decrackler settings"};
    Axis crackleLevelAxis, crackleTimeAxis;
    ParameterSlider crackleSensitivitySlider{"crackleSensitivitySlider"};
    juce::Label crackleSensitivityLabel{"crackeSensitivityLabel"};
    juce::ToggleButton residualToggle{"residualToggle"};
    CurveEditor declickCurveEditor, decrackleCurveEditor;
    juce::ToggleButton declickerToggle{"declickerToggle"}, decracklerToggle{"decracklerToggle"};
    ParameterSlider crackleReductionSlider{""};
    juce::Label crackleReductionLabel{"crackleReductionLabel"};
    juce::ToggleButton digitalToggle{"digitalToggle"};
    // Fetched once in the constructor, so paint only has to tile it.
    juce::Image backgroundImage;
};

} // namespace vorn

#endif
