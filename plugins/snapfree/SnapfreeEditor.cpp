/*
 * Builds the plug-in window and links its controls and two activity displays to the Declicker
 * engine. Button clicks write straight to the engine, while parameter changes from elsewhere come
 * back through parameterChanged, which refreshes the controls on the message thread.
 * Independently, a timer collects the engine's event rates ten times a second, shifts them into
 * two histories and redraws the curves. Controls and engine share bare parameter indices, which
 * must match the switch statements in Declicker.
 */
#include "SnapfreeEditor.h"

namespace vorn {

SnapfreeAudioProcessorEditor::SnapfreeAudioProcessorEditor(SnapfreeAudioProcessor& p)
    : BasePluginEditor(p),
      engine(dynamic_cast<audio::Declicker*>(&p.getEngine()))
{
    declickerGroup.setText(TRANS("Declicker settings"));
    declickerGroup.setColour(juce::GroupComponent::outlineColourId, juce::Colour(0x66FFFFFF));
    addAndMakeVisible(declickerGroup);
    setupSlider(clickSensitivitySlider, "The sensitivity in percent of the click detection.");
    addAndMakeVisible(clickRateAxis);
    addAndMakeVisible(clickTimeAxis);
    addAndMakeVisible(header);
    setupLabel(clickSensitivityLabel, "Click sensitivity (%)");
    setupSlider(clickLengthSlider, "The maximum length of the removed clicks.");
    setupLabel(clickLengthLabel, "Click length (ms)");
    decracklerGroup.setText(TRANS("Decrackler settings"));
    decracklerGroup.setColour(juce::GroupComponent::outlineColourId, juce::Colour(0x66FFFFFF));
    addAndMakeVisible(decracklerGroup);
    addAndMakeVisible(crackleLevelAxis);
    addAndMakeVisible(crackleTimeAxis);
    setupSlider(crackleSensitivitySlider, "The sensitivity of the crackle reduction.");
    setupLabel(crackleSensitivityLabel, "Crackle sensitivity (%)\n");
    setupToggle(residualToggle, "Listen to removed signal", {});
    declickCurveEditor.setName("declickCurveEditor");
    decrackleCurveEditor.setName("decrackleCurveEditor");
    addAndMakeVisible(declickCurveEditor);
    addAndMakeVisible(decrackleCurveEditor);
    setupToggle(declickerToggle, "Enable declicker", "Enable or disable the declick processesing");
    setupToggle(decracklerToggle, "Enable decrackler", "Enable or disable the decrackle processesing");
    setupSlider(crackleReductionSlider, "The amount of crackle reduction in percent.");
    setupLabel(crackleReductionLabel, "Crackle reduction (%)");
    setupToggle(digitalToggle, "Detect digital drop-outs",
                "Enables or disables the detection of digital drop-outs. This should be disabled if the recording "
                "does not contain clicks caused by drop-outs.");
    backgroundImage = artwork::background(350);
    // setSize triggers resized, so the layout is applied here, after the child components have
    // been added.
    setSize(600, 440);

    clickRateAxis.setStyle(0, false, false);
    // The top of this axis has to equal clickRateMaximum, which scales the plotted values.
    clickRateAxis.setRange(0, 500);
    clickRateAxis.setTitle(TRANS("Clicks per second"));
    clickTimeAxis.setStyle(0, true, false);
    clickTimeAxis.setRange(-10, 0);
    clickTimeAxis.setTitle(TRANS("Time (seconds)"));
    crackleLevelAxis.setStyle(0, false, false);
    crackleLevelAxis.setRange(0, 100);
    crackleLevelAxis.setTitle(TRANS("Crackle level (%)"));
    crackleTimeAxis.setStyle(0, true, false);
    crackleTimeAxis.setRange(-10, 0);
    crackleTimeAxis.setTitle(TRANS("Time (seconds)"));
    declickCurveEditor.setAxes(&clickTimeAxis, &clickRateAxis);
    decrackleCurveEditor.setAxes(&crackleTimeAxis, &crackleLevelAxis);
    // 100 entries at one per 100 ms timer tick span the ten seconds shown on the time axes.
    // Starting with zeros draws a flat line at first.
    clickHistory.assign(100, 0.0f);
    crackleHistory.assign(100, 0.0f);
    // Called directly so the controls show the engine's state at once, before a first change is
    // reported.
    handleAsyncUpdate();
    p.addListener(this);
    header.setHelpLocation("Harmolith", "Snapfree");
    // Started last, when the histories and axes that timerCallback relies on are ready.
    startTimer(100);
}

SnapfreeAudioProcessorEditor::~SnapfreeAudioProcessorEditor()
{
    // The order matters: once the listener is gone no new update can be triggered, and
    // cancelPendingUpdate then drops one that is still queued, which would otherwise run on a
    // destroyed editor.
    processor->removeListener(this);
    stopTimer();
    cancelPendingUpdate();
}

void SnapfreeAudioProcessorEditor::setupSlider(ParameterSlider& slider, const juce::String& tooltip)
{
    // The English text doubles as the lookup key for TRANS, so rewording it in the constructor
    // also needs a change in the translations.
    slider.setTooltip(TRANS(tooltip));
    slider.setSliderStyle(juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 60, 20);
    slider.setColour(juce::Slider::thumbColourId, juce::Colour(0xFFD2691E));
    slider.setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(0xFFD2691E));
    slider.setColour(juce::Slider::rotarySliderOutlineColourId, juce::Colour(0x40000000));
    slider.addListener(this);
    addAndMakeVisible(slider);
}

void SnapfreeAudioProcessorEditor::setupLabel(juce::Label& label, const juce::String& text)
{
    // dontSendNotification keeps the initial text from being reported as an edit.
    label.setText(TRANS(text), juce::dontSendNotification);
    label.setFont(juce::Font(15.0f, juce::Font::plain));
    label.setJustificationType(juce::Justification::centredLeft);
    label.setEditable(false, false, false);
    label.setColour(juce::TextEditor::textColourId, juce::Colour(0xFF000000));
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    addAndMakeVisible(label);
}

void SnapfreeAudioProcessorEditor::setupToggle(juce::ToggleButton& toggle, const juce::String& text,
                                               const juce::String& tooltip)
{
    toggle.setButtonText(TRANS(text));
    // The residual toggle passes an empty tooltip and so gets none.
    if (tooltip.isNotEmpty())
        toggle.setTooltip(TRANS(tooltip));
    toggle.addListener(this);
    addAndMakeVisible(toggle);
}

void SnapfreeAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.setTiledImageFill(backgroundImage, 0, 0, 1.0f);
    g.fillAll();
}

// Positions are fixed and only widths follow the window. Each axis extends 16 pixels or so past
// its curve at both ends: the click rate axis covers 72 to 200 vertically and its curve 88 to 184.
// Move a curve and its axes together.
void SnapfreeAudioProcessorEditor::resized()
{
    const int w = getWidth();
    declickerGroup.setBounds(16, 52, w - 32, 176);
    clickSensitivitySlider.setBounds(40, 150, 224, 24);
    clickRateAxis.setBounds(272, 72, 48, 128);
    clickTimeAxis.setBounds(304, 184, w - 328, 40);
    header.setBounds(0, 0, w, 64);
    clickSensitivityLabel.setBounds(32, 132, 240, 24);
    clickLengthSlider.setBounds(40, 192, 224, 24);
    clickLengthLabel.setBounds(32, 174, 239, 24);
    decracklerGroup.setBounds(16, 236, w - 32, 176);
    crackleLevelAxis.setBounds(272, 256, 46, 128);
    crackleTimeAxis.setBounds(304, 368, w - 326, 40);
    crackleSensitivitySlider.setBounds(40, 322, 224, 24);
    crackleSensitivityLabel.setBounds(32, 304, 245, 24);
    residualToggle.setBounds(16, 412, 560, 24);
    declickCurveEditor.setBounds(320, 88, w - 360, 96);
    decrackleCurveEditor.setBounds(320, 272, w - 360, 96);
    declickerToggle.setBounds(32, 84, 240, 24);
    decracklerToggle.setBounds(32, 268, 240, 24);
    crackleReductionSlider.setBounds(40, 372, 224, 24);
    crackleReductionLabel.setBounds(32, 354, 245, 24);
    digitalToggle.setBounds(32, 104, 240, 24);
}

// Runs on the message thread, either directly or after triggerAsyncUpdate, and refreshes all
// controls whichever parameter changed.
void SnapfreeAudioProcessorEditor::handleAsyncUpdate()
{
    clickSensitivitySlider.attach(processor, engine, 1);
    clickLengthSlider.attach(processor, engine, 2);
    crackleSensitivitySlider.attach(processor, engine, 5);
    crackleReductionSlider.attach(processor, engine, 6);
    // Without dontSendNotification, setting the state would call buttonClicked and write the value
    // back to the engine.
    declickerToggle.setToggleState(engine->getParameter(0) > 0.5f, juce::dontSendNotification);
    decracklerToggle.setToggleState(engine->getParameter(4) > 0.5f, juce::dontSendNotification);
    digitalToggle.setToggleState(engine->getParameter(3) > 0.5f, juce::dontSendNotification);
    residualToggle.setToggleState(engine->getParameter(7) > 0.5f, juce::dontSendNotification);
}

// A change can arrive on another thread, where components must not be touched; there the refresh
// is posted to the message thread, and several posts may merge into one.
void SnapfreeAudioProcessorEditor::parameterChanged(int)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        handleAsyncUpdate();
    else
        triggerAsyncUpdate();
}

// The button is identified by address, and its state already holds the new value when this is
// called.
void SnapfreeAudioProcessorEditor::buttonClicked(juce::Button* button)
{
    const float on = button->getToggleState() ? 1.0f : 0.0f;
    if (button == &residualToggle)
        engine->setParameter(7, on);
    else if (button == &declickerToggle)
        engine->setParameter(0, on);
    else if (button == &decracklerToggle)
        engine->setParameter(4, on);
    else if (button == &digitalToggle)
        engine->setParameter(3, on);
}

void SnapfreeAudioProcessorEditor::scroll(std::vector<float>& history, bool fresh, float value)
{
    // Saved before the erase, since a history of one entry would be empty afterwards. Without
    // fresh data the newest value is repeated, so the curve holds its level instead of dropping to
    // zero between engine blocks.
    const float newest = history.empty() ? 0.0f : history.back();
    if (!history.empty())
        history.erase(history.begin());
    history.push_back(fresh ? value : newest);
}

void SnapfreeAudioProcessorEditor::timerCallback()
{
    // The engine's rate: the processor's is a plain field the host's thread sets.
    const double rate = engine->getSampleRate();
    // Written as a negation so that NaN is rejected as well. Leaving before takeEventRates keeps
    // the engine's counts for a later tick.
    if (!(rate > 0))
        return;
    float crackleRate = 0, clickRate = 0;
    const bool fresh = engine->takeEventRates(crackleRate, clickRate);
    // Both histories hold fractions of the axis: 50 clicks per second give 50 / 500 = 0.1.
    // Crackles are divided by the sample rate, which gives the share of samples marked: 2400 per
    // second at 48 kHz is 0.05, or 5 %.
    scroll(clickHistory, fresh, clickRate / static_cast<float>(clickRateMaximum));
    scroll(crackleHistory, fresh, static_cast<float>(crackleRate / rate));
    auto curveOf = [](const std::vector<float>& history) {
        Curve c;
        c.style = 0;
        c.colour = juce::Colour(0xFFF4A460);
        c.thickness = 1.5f;
        const size_t n = history.size();
        // Spreads the points from x = 0 for the oldest to x = 1 for the newest. The division needs
        // at least two entries; the constructor's 100 give steps of 1/99.
        for (size_t i = 0; i < n; ++i)
            c.points.emplace_back(static_cast<float>(i) / static_cast<float>(n - 1), history[i]);
        return c;
    };
    declickCurveEditor.setCurve(clickCurveIndex, curveOf(clickHistory));
    declickCurveEditor.repaint();
    decrackleCurveEditor.setCurve(crackleCurveIndex, curveOf(crackleHistory));
    decrackleCurveEditor.repaint();
}

} // namespace vorn
