/*
 * Lays out the denoiser's controls and keeps them in step with the engine in both directions.
 * Button clicks and dragged curve handles write engine parameters, while parameter notifications
 * lead back through updateControls and updateBandHandles, moved to the message thread when they
 * arrive on another one. A timer separately fetches copies of the magnitude and threshold blocks
 * and turns them into display curves. Noise profiles are loaded and saved through asynchronous
 * file choosers that may finish after the editor has gone.
 */
#include "HushlineEditor.h"

#include <cmath>

#include "NoiseProfileFile.h"
#include "SignalOps.h"

namespace vorn {

using audio::Denoiser;

// The engine pointer is borrowed from the processor and set in the initialiser list, before
// setSize below leads to resized and updateBandHandles, which read parameters from it.
HushlineAudioProcessorEditor::HushlineAudioProcessorEditor(HushlineAudioProcessor& p)
    : BasePluginEditor(p),
      engine(&p.denoiser()),
      hushline(p)
{
    noiseProfileGroup.setText(TRANS("Noise profile"));
    addAndMakeVisible(noiseProfileGroup);
    setupKnob(adaptationTimeSlider, adaptationTimeLabel, "adaptionTimeLabel", "Adaptation\ntime (s)",
              "Adaptiveness of the noise floor estimation in seconds.");
    adaptationTimeSlider.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::white);
    setupKnob(reductionSlider, reductionLabel, "reductionLabel", "Reduction (dB)",
              "The reduction level in dB allows you to control the level of the subtracted noise signal.");
    // Has to follow setupKnob, which makes every slider rotary and sets its thumb colour.
    reductionSlider.setSliderStyle(juce::Slider::LinearVertical);
    reductionSlider.setColour(juce::Slider::thumbColourId, juce::Colour(0xFFD2691E));
    setupKnob(attackTimeSlider, attackLabel, "attackLabel", "Attack\ntime (ms)",
              "The reponse time when the gain values are increased.");
    setupKnob(releaseTimeSlider, releaseLabel, "releaseLabel", "Release\ntime (ms)",
              "The reponse time when the gain values are decreased.");
    setupToggle(toggleFreeze, "Freeze noise profile", "Use a static noise profile", 1);
    setupToggle(toggleAdaptive, "Adaptive noise profile", "Use an adaptive noise profile.", 1);
    setupToggle(residualToggle, "Listen to removed signal",
                "Listen to the signal that was removed during the denoise process (residual signal).", 0);
    addAndMakeVisible(levelAxis);
    addAndMakeVisible(frequencyAxis);
    addAndMakeVisible(header);
    setupKnob(maximumAttenuationSlider, maximumAttenuationLabel, "maximumAttenuationLabel", "Maximum\nattenuation (dB)",
              "The maximum attenuation allowed. You can use this to limit the amount of noise reduction if processing "
              "artifacts are audible.");
    setupToggle(toggleLearn, "Learn from noise only",
                "Calculate the noise profile based on a segment containing noise only", 1);
    spectrumCurveEditor.setName("spectrumCurveEditor");
    addAndMakeVisible(spectrumCurveEditor);
    addAndMakeVisible(emphasisAxis);
    setupToggle(toggleEmphasis, "Use emphasis filter", "Enable or disable the noise profile emphasis curve", 0);
    backgroundImage = artwork::background(350);
    setSize(680, 440);

    toggleAdaptive.setToggleState(true, juce::dontSendNotification);
    // Takes the real state from the engine, which may have been running with other settings before
    // this editor was opened, and so overrides the toggle set just above.
    updateControls();
    levelAxis.setStyle(0, false, false);
    levelAxis.setRange(-100, 0);
    levelAxis.setTitle(TRANS("Spectral level (dB)"));
    float lo, hi;
    // The low shelf's gain range stands for all four bands, since their gain rows in the engine's
    // table are equal. The axis and the curve editor get the same limits, so a handle lines up
    // with its decibel mark.
    engine->getParameterRange(Denoiser::LowShelfGain, lo, hi);
    emphasisAxis.setStyle(0, false, true);
    emphasisAxis.setRange(juce::roundToInt(lo), juce::roundToInt(hi));
    emphasisAxis.setTitle(TRANS("Emphasis filter (dB)"));
    frequencyAxis.setStyle(1, true, false);
    frequencyAxis.setRange(20, juce::roundToInt(sampleRate / 2));
    frequencyAxis.setTitle(TRANS("Frequency (Hz)"));
    spectrumCurveEditor.setFrequencyRange(minFrequency, maxFrequency);
    spectrumCurveEditor.setSampleRate(static_cast<float>(sampleRate));
    spectrumCurveEditor.setGainRange(lo, hi);
    spectrumCurveEditor.setAxes(&frequencyAxis, nullptr);
    updateBandHandles();
    // The cast selects which of the editor's listener bases is registered here.
    spectrumCurveEditor.addListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    p.addListener(this);
    header.setHelpLocation("Harmolith", "Hushline");
    header.addMenuItem(loadProfileCommand, TRANS("Load noise profile..."));
    header.addMenuItem(saveProfileCommand, TRANS("Save noise profile..."));
    header.addListener(this);
    // Every 40 ms, so the curves are refreshed up to 25 times a second. It is started last, when
    // everything the callback touches has been set up.
    startTimer(40);
}

HushlineAudioProcessorEditor::~HushlineAudioProcessorEditor()
{
    stopTimer();
    cancelPendingUpdate();
    // The processor outlives its editor, so a registration left behind would make it call a
    // destroyed object.
    processor->removeListener(this);
    header.removeListener(this);
}

// Applies the look and wiring shared by all sliders. The text and tooltip are translated here, so
// callers pass the untranslated strings. Range and value are not set here; updateControls attaches
// each slider to its parameter.
void HushlineAudioProcessorEditor::setupKnob(ParameterSlider& slider, juce::Label& label, const juce::String& labelName,
                                             const juce::String& text, const juce::String& tooltip)
{
    slider.setTooltip(TRANS(tooltip));
    slider.setSliderStyle(juce::Slider::Rotary);
    // A factor below 1 gives the lower values more of the travel: half way round yields 0.5^(1 /
    // 0.8), about 0.42 of the range.
    slider.setSkewFactor(0.8);
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 20);
    slider.setColour(juce::Slider::thumbColourId, juce::Colour(0xFF6161D0));
    slider.setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(0xFFD2691E));
    slider.setColour(juce::Slider::rotarySliderOutlineColourId, juce::Colour(0x40000000));
    slider.addListener(this);
    addAndMakeVisible(slider);
    label.setName(labelName);
    label.setText(TRANS(text), juce::dontSendNotification);
    label.setFont(juce::Font(13.0f, juce::Font::plain));
    label.setJustificationType(juce::Justification::centred);
    label.setEditable(false, false, false);
    label.setColour(juce::Label::textColourId, juce::Colours::black);
    label.setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    addAndMakeVisible(label);
}

// A group other than 0 makes the toggle part of a radio group, as for the three profile modes,
// where switching one on switches the others off. Group 0 leaves it independent.
void HushlineAudioProcessorEditor::setupToggle(juce::ToggleButton& toggle, const juce::String& text,
                                               const juce::String& tooltip, int group)
{
    toggle.setButtonText(TRANS(text));
    toggle.setTooltip(TRANS(tooltip));
    toggle.setColour(juce::ToggleButton::textColourId, juce::Colours::black);
    if (group)
        toggle.setRadioGroupId(group);
    toggle.addListener(this);
    addAndMakeVisible(toggle);
}

void HushlineAudioProcessorEditor::paint(juce::Graphics& g)
{
    // White goes down first and stays visible wherever the tiled image is transparent; the second
    // fillAll paints with the image fill set in between.
    g.fillAll(juce::Colours::white);
    g.setTiledImageFill(backgroundImage, 0, 0, 1.0f);
    g.fillAll();
}

// The curve area takes up the extra size, while the controls below it keep their size and distance
// from the bottom edge. At 680 by 440 the curve area is 488 by 176 at (136, 64).
void HushlineAudioProcessorEditor::resized()
{
    const int w = getWidth(), h = getHeight();
    header.setBounds(0, 0, w, 64);
    // The axes reach 16 pixels beyond the curve area at both ends: here y runs from 48 to h - 184,
    // against 64 to h - 200 for the curve. Changing one rectangle means changing the others by the
    // same amount.
    levelAxis.setBounds(88, 48, 48, h - 232);
    spectrumCurveEditor.setBounds(136, 64, w - 192, h - 264);
    emphasisAxis.setBounds(w - 56, 48, 48, h - 232);
    frequencyAxis.setBounds(120, h - 200, w - 160, 40);
    reductionLabel.setBounds(16, 56, 88, 24);
    reductionSlider.setBounds(16, 80, 88, h - 248);
    maximumAttenuationLabel.setBounds(8, h - 152, 104, 32);
    maximumAttenuationSlider.setBounds(16, h - 120, 88, 72);
    attackLabel.setBounds(112, h - 152, 88, 32);
    attackTimeSlider.setBounds(112, h - 120, 88, 72);
    releaseLabel.setBounds(208, h - 152, 88, 32);
    releaseTimeSlider.setBounds(208, h - 120, 88, 72);
    residualToggle.setBounds(16, h - 40, 304, 24);
    noiseProfileGroup.setBounds(328, h - 160, 336, 144);
    toggleAdaptive.setBounds(344, h - 128, 200, 24);
    toggleLearn.setBounds(344, h - 104, 200, 24);
    toggleFreeze.setBounds(344, h - 80, 200, 24);
    toggleEmphasis.setBounds(344, h - 48, 200, 24);
    adaptationTimeLabel.setBounds(552, h - 130, 96, 32);
    adaptationTimeSlider.setBounds(552, h - 98, 96, 72);
    updateBandHandles();
}

// The toggle state is tested because a radio button that is being switched off can report a click
// too; only the one now on may set the mode. The adaptation time matters in adaptive mode alone,
// so its slider is disabled in the other two.
void HushlineAudioProcessorEditor::buttonClicked(juce::Button* button)
{
    if (button == &toggleFreeze && button->getToggleState()) {
        engine->setParameter(Denoiser::NoiseProfileMode, 1);
        adaptationTimeSlider.setEnabled(false);
    } else if (button == &toggleAdaptive && button->getToggleState()) {
        engine->setParameter(Denoiser::NoiseProfileMode, 0);
        adaptationTimeSlider.setEnabled(true);
    } else if (button == &toggleLearn && button->getToggleState()) {
        engine->setParameter(Denoiser::NoiseProfileMode, 2);
        adaptationTimeSlider.setEnabled(false);
    } else if (button == &residualToggle) {
        engine->setParameter(Denoiser::ResidualMode, button->getToggleState() ? 1.0f : 0.0f);
    } else if (button == &toggleEmphasis) {
        engine->setParameter(Denoiser::EnableEmphasisFilter, button->getToggleState() ? 1.0f : 0.0f);
        // The handles exist only while the filter is on, so they are added or cleared together
        // with the switch.
        updateBandHandles();
    }
}

// Writes a handle moved on the curve back to the engine. The record is limited in place first,
// because setParameter stores band values as given and the caller's handle should agree with what
// was stored. The low bands' limits serve for all, as the ranges of the same quantity are equal
// across bands.
void HushlineAudioProcessorEditor::bandChanged(int band, EqualizerBand& record)
{
    float lo, hi;
    engine->getParameterRange(Denoiser::LowShelfFrequency, lo, hi);
    record.frequency = juce::jlimit(lo, hi, record.frequency);
    engine->getParameterRange(Denoiser::LowShelfGain, lo, hi);
    record.gain = juce::jlimit(lo, hi, record.gain);
    engine->getParameterRange(Denoiser::LowMidBandWidth, lo, hi);
    record.bandwidth = juce::jlimit(lo, hi, record.bandwidth);
    engine->getParameterRange(Denoiser::LowShelfSlope, lo, hi);
    record.slope = juce::jlimit(lo, hi, record.slope);
    switch (band) {
    case 0:
        engine->setParameter(Denoiser::LowShelfFrequency, record.frequency);
        engine->setParameter(Denoiser::LowShelfGain, record.gain);
        engine->setParameter(Denoiser::LowShelfSlope, record.slope);
        break;
    case 1:
    case 2: {
        // Peak bands have no slope parameter, so the record gets a fixed value whatever the
        // limiting above left in it.
        record.slope = peakSlope;
        // Relies on frequency, gain and bandwidth following one another in the enum: 10, 11, 12
        // for the low band and 13, 14, 15 for the high one.
        const int base = band == 1 ? Denoiser::LowMidFrequency : Denoiser::HighMidFrequency;
        engine->setParameter(base, record.frequency);
        engine->setParameter(base + 1, record.gain);
        engine->setParameter(base + 2, record.bandwidth);
        break;
    }
    case 3:
        engine->setParameter(Denoiser::HighShelfFrequency, record.frequency);
        engine->setParameter(Denoiser::HighShelfGain, record.gain);
        engine->setParameter(Denoiser::HighShelfSlope, record.slope);
        break;
    default: break;
    }
}

// Puts the three parameters of one band, or of all four for -1, back to their defaults. The band
// parameters start at index 7 with three per band, so band 2 covers 7 + 3 * 2 = 13 to 15.
void HushlineAudioProcessorEditor::bandSelected(int band)
{
    for (int b = 0; b < 4; ++b)
        if (band == -1 || band == b)
            for (int k = 0; k < 3; ++k)
                processor->resetParameterToDefault(7 + 3 * b + k);
    updateBandHandles();
}

// Several triggers can merge into one call and the parameter index is not carried over, so
// everything is refreshed.
void HushlineAudioProcessorEditor::handleAsyncUpdate()
{
    updateControls();
    updateBandHandles();
}

// The host may change a parameter from a thread of its own, and components may be touched only on
// the message thread; other threads therefore just post a request that handleAsyncUpdate serves.
void HushlineAudioProcessorEditor::parameterChanged(int index)
{
    if (!juce::MessageManager::existsAndIsCurrentThread()) {
        triggerAsyncUpdate();
        return;
    }
    updateControls();
    // A negative index is handled as a change to any parameter. Indices 6 to 18 run from the
    // emphasis switch through the last band value, the ones the handles depend on.
    if (index < 0 || (index >= 6 && index <= 18))
        updateBandHandles();
}

void HushlineAudioProcessorEditor::updateControls()
{
    reductionSlider.attach(processor, engine, Denoiser::Reduction);
    maximumAttenuationSlider.attach(processor, engine, Denoiser::MaximumAttenuation);
    attackTimeSlider.attach(processor, engine, Denoiser::AttackTime);
    releaseTimeSlider.attach(processor, engine, Denoiser::ReleaseTime);
    adaptationTimeSlider.attach(processor, engine, Denoiser::AdaptationTime);
    const int mode = audio::roundToInt(engine->getParameter(Denoiser::NoiseProfileMode));
    // The toggles are set without notification. Otherwise buttonClicked would write the state
    // straight back to the engine, and writing the learn mode would restart its average.
    toggleAdaptive.setToggleState(mode == 0, juce::dontSendNotification);
    toggleFreeze.setToggleState(mode == 1, juce::dontSendNotification);
    toggleLearn.setToggleState(mode == 2, juce::dontSendNotification);
    adaptationTimeSlider.setEnabled(mode == 0);
    residualToggle.setToggleState(engine->getParameter(Denoiser::ResidualMode) > 0.5f, juce::dontSendNotification);
    toggleEmphasis.setToggleState(engine->getParameter(Denoiser::EnableEmphasisFilter) > 0.5f,
                                  juce::dontSendNotification);
}

// Rebuilds all four handles from the engine's values, so the parameters stay the one source of
// truth and the handles hold no state that must be merged.
void HushlineAudioProcessorEditor::updateBandHandles()
{
    if (engine->getParameter(Denoiser::EnableEmphasisFilter) > 0.5f) {
        // Types 0, 1 and 2 are used for the low shelf, the peaks and the high shelf. Shelves have
        // no width parameter and peaks no slope parameter, so the calls below pass the constants 1
        // and 12 there.
        auto band = [this](int type, int f, int g, float width, float slope, juce::uint32 colour) {
            EqualizerBand b;
            b.type = type;
            b.frequency = engine->getParameter(f);
            b.gain = engine->getParameter(g);
            b.bandwidth = width;
            b.slope = slope;
            b.colour = juce::Colour(colour);
            return b;
        };
        spectrumCurveEditor.setBand(0, band(0, Denoiser::LowShelfFrequency, Denoiser::LowShelfGain, 1,
                                            engine->getParameter(Denoiser::LowShelfSlope), 0xFFFF0000));
        spectrumCurveEditor.setBand(1, band(1, Denoiser::LowMidFrequency, Denoiser::LowMidGain,
                                            engine->getParameter(Denoiser::LowMidBandWidth), 12, 0xFF008000));
        spectrumCurveEditor.setBand(2, band(1, Denoiser::HighMidFrequency, Denoiser::HighMidGain,
                                            engine->getParameter(Denoiser::HighMidBandWidth), 12, 0xFF0000FF));
        spectrumCurveEditor.setBand(3, band(2, Denoiser::HighShelfFrequency, Denoiser::HighShelfGain, 1,
                                            engine->getParameter(Denoiser::HighShelfSlope), 0xFFEE82EE));
    } else {
        spectrumCurveEditor.clearBands();
    }
    spectrumCurveEditor.repaint();
}

// Samples a block of linear magnitudes at frequencies spaced evenly on a logarithmic axis and
// returns points scaled to 0..1 both ways. An empty block or a width of 0, as before the first
// layout, gives a curve without points and avoids dividing by zero.
Curve HushlineAudioProcessorEditor::buildDisplayCurve(const audio::SignalDataPtr& block, juce::Colour colour,
                                                      double rate, int points)
{
    Curve curve;
    curve.colour = colour;
    curve.thickness = 1.5f;
    const int bins = audio::numSamples(block), channels = audio::numChannels(block);
    if (bins == 0 || points <= 0)
        return curve;
    // The constant factor between neighbouring points: a frequency ratio of 1000 over 500 points
    // gives 1000^(1/500), about 1.014.
    const double step = std::pow(static_cast<double>(maxFrequency) / minFrequency, 1.0 / points);
    double f = minFrequency;
    int previous = -1;
    for (int i = 0; i < points; ++i, f *= step) {
        // With 1025 bins at 44100 Hz, 1000 Hz gives 1000 / 22051 * 1025 = 46.5, hence bin 46. At
        // the top, 22050 Hz rounds to 1025, one past the end, which is why the result is limited
        // to bins - 1.
        const int bin = juce::jlimit(0, bins - 1, static_cast<int>(std::lround(f / (rate / 2 + 1) * bins)));
        // At low frequencies many neighbouring points share a bin. Keeping only the first avoids
        // flat steps, and the curve then runs straight from one bin to the next.
        if (bin == previous)
            continue;
        previous = bin;
        double v = 0;
        for (int c = 0; c < channels; ++c)
            v += audio::channel(block, c)[bin];
        v /= channels;
        // Zero is caught before the logarithm and drawn at the bottom. An averaged magnitude of
        // 0.01 is -40 dB and becomes a height of (-40 + 100) / 100 = 0.6; levels above 0 dB give
        // heights above 1.
        const double level = v != 0 ? std::max(-100.0, 20 * std::log10(v)) : -100.0;
        curve.points.emplace_back(
            static_cast<float>(std::log10(f / minFrequency) / std::log10(maxFrequency / minFrequency)),
            static_cast<float>((level + 100) / 100));
    }
    return curve;
}

void HushlineAudioProcessorEditor::timerCallback()
{
    // The engine's rate: the processor's is a plain field the host's thread sets.
    double rate = engine->getSampleRate();
    // Before the engine has been prepared there may be no usable rate, and buildDisplayCurve
    // divides by it.
    if (rate < 1)
        rate = 44100;
    const int width = spectrumCurveEditor.getWidth();
    // The engine hands out a copy, so drawing cannot collide with the audio thread. While
    // learning, applyGains does not run, so this curve stays at the last magnitude published
    // before.
    if (auto m = engine->getMagnitude()) {
        spectrumCurveEditor.setCurve(0, buildDisplayCurve(m, juce::Colour(0xFFEAD29D), rate, width));
        spectrumCurveEditor.repaint();
    }
    // Passing true asks for the threshold, with reduction and emphasis included, so the picture
    // shows the level the gains are really computed against. The repaint requested above is
    // carried out after this callback returns, so it shows this curve too.
    if (auto t = engine->getNoiseProfile(true))
        spectrumCurveEditor.setCurve(1, buildDisplayCurve(t, juce::Colour(0xFFF4A460), rate, width));
    // sampleRate remembers the rate the axes were last set for, so they are touched only when it
    // changes. The new maxFrequency is used by buildDisplayCurve from the next tick on.
    if (rate != sampleRate && rate > 0) {
        frequencyAxis.setRange(20, juce::roundToInt(rate / 2));
        spectrumCurveEditor.setFrequencyRange(minFrequency, static_cast<float>(rate / 2));
        spectrumCurveEditor.setSampleRate(static_cast<float>(rate));
        sampleRate = rate;
        maxFrequency = static_cast<float>(rate / 2);
    }
}

void HushlineAudioProcessorEditor::showWarning(const juce::String& title, const juce::String& message)
{
    // The asynchronous box returns at once, so the host's message loop is not blocked while it is
    // open.
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message, TRANS("OK"), this);
}

// Saves the bare profile (false), not the threshold. Reduction and emphasis are applied again
// whenever a threshold is made, so a saved threshold would get them twice after loading.
bool HushlineAudioProcessorEditor::saveNoiseProfile(const juce::File& file)
{
    std::string error;
    if (!saveProfileFile(file.getFullPathName().toStdString(), engine->getNoiseProfile(false), error)) {
        showWarning(TRANS("Error occured"),
                    TRANS("The file ") + file.getFileName() + TRANS(" could not be saved: ") + juce::String(error));
        return false;
    }
    return true;
}

// The profile is read into a local handle and installed only when the whole load has succeeded, so
// a bad file leaves the current profile in use.
bool HushlineAudioProcessorEditor::loadNoiseProfile(const juce::File& file)
{
    audio::SignalDataPtr profile;
    std::string error;
    if (!loadProfileFile(file.getFullPathName().toStdString(), profile, error)) {
        showWarning(TRANS("Error occured"), TRANS("The file ") + file.getFileName() +
                                                TRANS(" does not seem to be a valid noise profile file."));
        return false;
    }
    // Goes through the processor instead of calling the engine directly, because the engine's
    // setNoiseProfile has to run under the processor's callback lock.
    hushline.installNoiseProfile(profile);
    return true;
}

void HushlineAudioProcessorEditor::menuItemChosen(int commandId)
{
    const juce::File home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    // The chooser reports back later, when the editor may already be closed. The SafePointer turns
    // null in that case, and the callbacks test it before using it.
    juce::Component::SafePointer<HushlineAudioProcessorEditor> self(this);
    if (commandId == loadProfileCommand) {
        // The chooser is a member because it has to live on after this function returns, until the
        // user has answered. Cancelling yields an empty File, which the callback ignores.
        chooser = std::make_unique<juce::FileChooser>(TRANS("Please select the profile file you want to load..."), home,
                                                      "*.profile");
        chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [self](const juce::FileChooser& fc) {
                                 if (self && fc.getResult() != juce::File())
                                     self->loadNoiseProfile(fc.getResult());
                             });
    } else if (commandId == saveProfileCommand) {
        chooser = std::make_unique<juce::FileChooser>(
            TRANS("Please choose a file name for the profile you want to save..."), home, "*.profile");
        chooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                                 juce::FileBrowserComponent::warnAboutOverwriting,
                             [self](const juce::FileChooser& fc) {
                                 if (self && fc.getResult() != juce::File())
                                     self->saveNoiseProfile(fc.getResult());
                             });
    }
}

} // namespace vorn
