// The equalizer's window: the six bands on an equalizer curve over the output spectrum,
// knobs for the selected band and the master gain, type buttons, and the spectrum menu.
#ifndef HARMOLITH_PLUGINS_TONEBENDEDITOR_H
#define HARMOLITH_PLUGINS_TONEBENDEDITOR_H

#include "TonebendProcessor.h"
#include "gui/BasePluginEditor.h"
#include "gui/EqualizerCurveEditor.h"
#include "gui/PlugInEditorHeader.h"

namespace vorn {

// Methods that touch controls belong on the message thread. parameterChanged() may arrive on
// another one and then only posts an update through the private AsyncUpdater base.
class TonebendAudioProcessorEditor : public BasePluginEditor,
                                     public juce::Timer,
                                     public EqualizerCurveEditor::Listener,
                                     public PlugInEditorHeader::Listener,
                                     public BasePlugInProcessor::Listener,
                                     public juce::Slider::Listener,
                                     public juce::Button::Listener,
                                     private juce::AsyncUpdater {
public:
    explicit TonebendAudioProcessorEditor(TonebendAudioProcessor& processor);
    ~TonebendAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void parameterChanged(int index) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;
    // `values` is both input and output: it returns clamped to the engine's ranges.
    void bandChanged(int band, EqualizerBand& values) override;
    // Resets the band instead of selecting it; the selection changes in bandClicked().
    void bandSelected(int band) override;
    void bandClicked(int band) override;
    void menuItemChosen(int commandId) override;

    // Needed after the selected band or its type changes.
    void updateBandControls();
    // Needed after a parameter of any band changes, as all six handles are drawn.
    void updateBandHandles();
    void updateSpectrumMenu();
    Curve buildSpectrumCurve(const audio::SignalDataPtr& spectrum, juce::Colour colour, double sampleRate, int width);

    // For tests and screenshots.
    PlugInEditorHeader& getHeader() { return header; }
    EqualizerCurveEditor& getCurveEditor() { return equalizerCurveEditor; }
    int getSelectedBand() const { return selectedBand; }

private:
    void handleAsyncUpdate() override;
    void setupSlider(ParameterSlider& slider, const juce::String& tooltip);
    void setupLabel(juce::Label& label, const juce::String& text);

    // Not owned: it points into the processor, which must outlive the window. The cast in the
    // constructor finds it because TonebendAudioProcessor is built only from a FirEqualizer.
    audio::FirEqualizer* engine;
    // The rate the frequency axis is drawn for; timerCallback() compares it with the engine's.
    double lastSampleRate = 44100;
    // Counts from 0 and serves directly as the engine index of the band's type.
    int selectedBand = 0;
    juce::GroupComponent bandGroup{"new group", "Band 1"};
    ParameterSlider bandWidthSlider{"bandWidthSlider"};
    juce::Label bandWidthLabel{"bandWidthLabel"};
    ParameterSlider filterSlopeSlider{"filterSlopeSlider"};
    juce::Label filterSlopeLabel{"filterSlopeLabel"};
    Axis gainAxis, frequencyAxis;
    PlugInEditorHeader header;
    ParameterSlider gainSlider{"gainSlider"};
    juce::Label gainLabel{"gainLabel"};
    EqualizerCurveEditor equalizerCurveEditor;
    ParameterSlider frequencySlider{"frequencySlider"};
    juce::Label centerFrequencyLabel{"centerFrequencyLabel"};
    juce::ToggleButton toggleLowShelf{"toggleLowShelf"}, togglePeak{"togglePeak"}, toggleHighShelf{"toggleHighShelf"},
        toggleHighPass{"toggleHighPass"};
    ParameterSlider masterGainSlider{"masterGainSlider"};
    juce::Label masterGainLabel{"masterGainLabel"};
    juce::ToggleButton toggleNotch{"toggleNotch"}, toggleLowPass{"toggleLowPass"};
    Axis levelAxis;
    juce::Image backgroundImage;
    // Points at the toggle members above, indexed by type code: typeButtons[4] is the notch.
    juce::ToggleButton* typeButtons[6];
};

} // namespace vorn

#endif
