// The noise-reduction plug-in's window: the live spectrum and threshold with the emphasis
// bands over a logarithmic frequency axis, the gating knobs, the profile modes and the
// header's profile load and save commands.
#ifndef HARMOLITH_PLUGINS_HUSHLINEEDITOR_H
#define HARMOLITH_PLUGINS_HUSHLINEEDITOR_H

#include "HushlineProcessor.h"
#include "gui/BasePluginEditor.h"
#include "gui/EqualizerCurveEditor.h"
#include "gui/PlugInEditorHeader.h"

namespace vorn {

// Gathers the window's callbacks in one class: the timer, the curve editor, the processor, the
// header and the buttons each report through an override here. AsyncUpdater is a private base, so
// outside code cannot trigger it through the editor; JUCE runs handleAsyncUpdate on the message
// thread and merges triggers that are still pending into one call.
class HushlineAudioProcessorEditor : public BasePluginEditor,
                                     public juce::Timer,
                                     public EqualizerCurveEditor::Listener,
                                     public BasePlugInProcessor::Listener,
                                     public PlugInEditorHeader::Listener,
                                     public juce::Slider::Listener,
                                     public juce::Button::Listener,
                                     private juce::AsyncUpdater {
public:
    // The two ids must differ from each other and from any other id in the same menu, because
    // menuItemChosen gets nothing but the number.
    static constexpr int loadProfileCommand = 12289;
    static constexpr int saveProfileCommand = 12290;

    explicit HushlineAudioProcessorEditor(HushlineAudioProcessor& processor);
    ~HushlineAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    // JUCE calls this on the message thread, so it may touch the components directly, but a slow
    // body would stall the whole interface.
    void timerCallback() override;
    void bandChanged(int band, EqualizerBand& record) override;
    void bandSelected(int band) override;
    void parameterChanged(int index) override;
    void menuItemChosen(int commandId) override;
    // The listener interface declares this pure virtual, so it needs a body even though nothing is
    // done with the call.
    void sliderValueChanged(juce::Slider*) override {}
    void buttonClicked(juce::Button* button) override;

    void updateControls();
    void updateBandHandles();
    Curve buildDisplayCurve(const audio::SignalDataPtr& block, juce::Colour colour, double rate, int points);

    // The profile commands with a path already chosen (the menu asks with a file chooser).
    // Saving failures and invalid files are reported in a message box; both return success.
    bool saveNoiseProfile(const juce::File& file);
    bool loadNoiseProfile(const juce::File& file);

    // Hands out the live member, so the reference ends with the window.
    PlugInEditorHeader& getHeader() { return header; }
    EqualizerCurveEditor& getCurveEditor() { return spectrumCurveEditor; }

private:
    void handleAsyncUpdate() override;
    void setupKnob(ParameterSlider& slider, juce::Label& label, const juce::String& labelName, const juce::String& text,
                   const juce::String& tooltip);
    void setupToggle(juce::ToggleButton& toggle, const juce::String& text, const juce::String& tooltip, int group);
    void showWarning(const juce::String& title, const juce::String& message);

    audio::Denoiser* engine;
    // A reference, not a copy: the processor has to outlive this window.
    HushlineAudioProcessor& hushline;
    // A starting value. The 22050 of maxFrequency is half of it, the highest frequency a 44.1 kHz
    // signal can hold, so the two belong together.
    double sampleRate = 44100;
    const float peakSlope = 12.0f;
    // Must stay above 0, which a logarithmic axis cannot show. From 20 to 22050 Hz the axis covers
    // about ten octaves.
    const float minFrequency = 20.0f;
    float maxFrequency = 22050.0f;
    juce::GroupComponent noiseProfileGroup{"noiseProfileGroup", "Noise profile"};
    ParameterSlider adaptationTimeSlider{"adaptationTimeSlider"};
    juce::Label adaptationTimeLabel;
    ParameterSlider reductionSlider{"reductionSlider"};
    juce::Label reductionLabel;
    ParameterSlider attackTimeSlider{"attackTimeSlider"};
    juce::Label attackLabel;
    ParameterSlider releaseTimeSlider{"releaseTimeSlider"};
    juce::Label releaseLabel;
    // JUCE uses this string as the button's text as well as its name, so the identifier would show
    // on screen until another text is set.
    juce::ToggleButton toggleFreeze{"toggleFreeze"}, toggleAdaptive{"toggleAdaptive"}, residualToggle{"residualToggle"};
    Axis levelAxis, frequencyAxis;
    PlugInEditorHeader header;
    ParameterSlider maximumAttenuationSlider{"maximumAttenuationSlider"};
    juce::Label maximumAttenuationLabel;
    juce::ToggleButton toggleLearn{"toggleLearn"};
    EqualizerCurveEditor spectrumCurveEditor;
    Axis emphasisAxis;
    juce::ToggleButton toggleEmphasis{"toggleEmphasis"};
    // Starts as a null image, without size or pixels until one is assigned.
    juce::Image backgroundImage;
    // A member because a chooser launched asynchronously has to outlive the call that opens it.
    std::unique_ptr<juce::FileChooser> chooser;
};

} // namespace vorn

#endif
