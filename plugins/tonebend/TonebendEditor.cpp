/*
 * Shows the equalizer engine's state in a window and writes the user's edits back to it.
 * Parameters are addressed by number: a band's index plus 0, 6, 12, 18 or 24 picks its type,
 * frequency, gain, bandwidth or slope, while 30 is the master gain and 31 and 32 control the
 * spectrum. Edits from the curve, buttons or menu go into the engine first, and the update methods
 * then read it back, so the engine holds the band values and the window keeps only the selected
 * band. Host changes take the same route through an asynchronous update, and a timer redraws the
 * spectrum.
 */
#include "TonebendEditor.h"

#include <cmath>

#include "SignalOps.h"

namespace vorn {

TonebendAudioProcessorEditor::TonebendAudioProcessorEditor(TonebendAudioProcessor& p)
    : BasePluginEditor(p),
      engine(dynamic_cast<audio::FirEqualizer*>(&p.getEngine()))
{
    // The array index is the engine's type code (0 low shelf to 5 low pass). It must be filled
    // before setSize() below, because that calls resized(), which goes through all six pointers.
    typeButtons[0] = &toggleLowShelf, typeButtons[1] = &togglePeak, typeButtons[2] = &toggleHighShelf;
    typeButtons[3] = &toggleHighPass, typeButtons[4] = &toggleNotch, typeButtons[5] = &toggleLowPass;
    // Added before the controls it frames, so it lies behind them in the child order.
    addAndMakeVisible(bandGroup);
    setupSlider(bandWidthSlider, "The bandwidth of the band filter");
    setupLabel(bandWidthLabel, "Bandwidth\n(octaves)");
    setupSlider(filterSlopeSlider, "The fall-off in dB per octave for the selected band filter");
    setupLabel(filterSlopeLabel, "Filter slope\n(dB / octave)");
    addAndMakeVisible(gainAxis);
    addAndMakeVisible(frequencyAxis);
    addAndMakeVisible(header);
    setupSlider(gainSlider, "The amplification or attenuation of the band filter in dB");
    setupLabel(gainLabel, "Gain (dB)");
    addAndMakeVisible(equalizerCurveEditor);
    equalizerCurveEditor.setName("equalizerCurveEditor");
    setupSlider(frequencySlider, "The center frequency or cut-off frequency of the selected band filter");
    // A skew below 1 gives low frequencies more of the knob's travel: halfway round is
    // 0.5^(1/0.3), about a tenth of the range.
    frequencySlider.setSkewFactor(0.3);
    setupLabel(centerFrequencyLabel, "Frequency\n(Hz)");
    const char* typeTexts[] = {"Low shelf", "Peak", "High shelf", "High pass", "Notch", "Low pass"};
    for (int i : {0, 1, 2, 3}) {
        typeButtons[i]->setButtonText(TRANS(typeTexts[i]));
        // The shared group id makes the six types exclusive. It has to be the same in the second
        // loop, which adds the last two buttons after the master knob.
        typeButtons[i]->setRadioGroupId(1);
        typeButtons[i]->addListener(this);
        addAndMakeVisible(*typeButtons[i]);
    }
    setupSlider(masterGainSlider, "The master gain in dB");
    setupLabel(masterGainLabel, "Master\ngain (dB)");
    for (int i : {4, 5}) {
        typeButtons[i]->setButtonText(TRANS(typeTexts[i]));
        typeButtons[i]->setRadioGroupId(1);
        typeButtons[i]->addListener(this);
        addAndMakeVisible(*typeButtons[i]);
    }
    addAndMakeVisible(levelAxis);
    backgroundImage = artwork::background(350);
    setSize(664, 472);

    // Paired with removeSpectrumClient() in the destructor.
    engine->addSpectrumClient();
    updateBandControls();
    updateBandHandles();
    gainAxis.setStyle(0, false, false);
    gainAxis.setRange(-16, 16);
    gainAxis.setTitle(TRANS("Equalizer gain (dB)"));
    levelAxis.setStyle(0, false, true);
    levelAxis.setRange(-100, 0);
    levelAxis.setTitle(TRANS("Spectral level (dB)"));
    frequencyAxis.setStyle(1, true, false);
    frequencyAxis.setRange(20, static_cast<int>(lastSampleRate / 2));
    frequencyAxis.setTitle(TRANS("Frequency (Hz)"));
    p.addListener(this);
    equalizerCurveEditor.addListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    equalizerCurveEditor.setGainRange(-16, 16);
    header.setHelpLocation("Harmolith", "Tonebend");
    header.addListener(this);
    updateSpectrumMenu();
    // 40 ms, about 25 spectrum updates a second. Started last, when the controls the callback
    // touches are set up.
    startTimer(40);
}

// Withdraws from the engine and the processor, which the window does not own, and stops the timer
// and any queued update, since both would call into members that are about to be destroyed.
TonebendAudioProcessorEditor::~TonebendAudioProcessorEditor()
{
    engine->removeSpectrumClient();
    stopTimer();
    cancelPendingUpdate();
    processor->removeListener(this);
    header.removeListener(this);
}

// The text passed in is the translation key, so callers hand it over untranslated; the same goes
// for setupLabel(). The false in setTextBoxStyle leaves the value box editable.
void TonebendAudioProcessorEditor::setupSlider(ParameterSlider& slider, const juce::String& tooltip)
{
    slider.setTooltip(TRANS(tooltip));
    slider.setSliderStyle(juce::Slider::Rotary);
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 20);
    slider.setColour(juce::Slider::thumbColourId, juce::Colour(0xFF6161D0));
    slider.setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(0xFFD2691E));
    slider.setColour(juce::Slider::rotarySliderOutlineColourId, juce::Colour(0x40000000));
    slider.addListener(this);
    addAndMakeVisible(slider);
}

void TonebendAudioProcessorEditor::setupLabel(juce::Label& label, const juce::String& text)
{
    label.setText(TRANS(text), juce::dontSendNotification);
    label.setFont(juce::Font(13.0f, juce::Font::plain));
    label.setJustificationType(juce::Justification::centred);
    label.setEditable(false, false, false);
    label.setColour(juce::Label::textColourId, juce::Colours::black);
    label.setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    addAndMakeVisible(label);
}

void TonebendAudioProcessorEditor::paint(juce::Graphics& g)
{
    // fillAll() paints with the current fill, so the tile has to be set first.
    g.setTiledImageFill(backgroundImage, 0, 0, 1.0f);
    g.fillAll();
}

// The axes reach 16 pixels past the curve at both ends: the gain axis spans y 48 to 272, the curve
// 64 to 256. The curve's width follows the window but the level axis stays at x = 600, so they
// meet only at width 664 (56 + 664 - 120 = 600). A new window size needs both adjusted.
void TonebendAudioProcessorEditor::resized()
{
    const int w = getWidth(), h = getHeight();
    header.setBounds(0, 0, w, 48);
    gainAxis.setBounds(16, 48, 40, 224);
    equalizerCurveEditor.setBounds(56, 64, w - 120, 192);
    frequencyAxis.setBounds(40, 256, w - 88, 40);
    levelAxis.setBounds(600, 48, 52, 224);
    bandGroup.setBounds(16, 292, 544, 152);
    // In type code order. Rows are 17 or 18 pixels apart and the buttons 24 tall, so neighbouring
    // bounds overlap slightly.
    const int typeY[] = {325, 343, 361, 379, 397, 414};
    for (int i = 0; i < 6; ++i)
        typeButtons[i]->setBounds(32, typeY[i], 128, 24);
    centerFrequencyLabel.setBounds(168, h - 144, 88, 32);
    frequencySlider.setBounds(168, h - 112, 88, 72);
    gainLabel.setBounds(264, h - 144, 88, 32);
    gainSlider.setBounds(264, h - 112, 88, 72);
    bandWidthLabel.setBounds(360, h - 144, 88, 32);
    bandWidthSlider.setBounds(360, h - 112, 88, 72);
    filterSlopeLabel.setBounds(456, h - 144, 88, 32);
    filterSlopeSlider.setBounds(456, h - 112, 88, 72);
    masterGainLabel.setBounds(568, h - 160, 88, 32);
    masterGainSlider.setBounds(566, h - 120, 88, 80);
    updateBandHandles();
}

// Several triggers can merge into one call, so no parameter index survives; everything is read
// again from the engine.
void TonebendAudioProcessorEditor::handleAsyncUpdate()
{
    updateBandControls();
    updateBandHandles();
}

void TonebendAudioProcessorEditor::parameterChanged(int)
{
    // Hosts change parameters from their own threads; the window follows on the message thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
        handleAsyncUpdate();
    else
        triggerAsyncUpdate();
}

// Stores nothing itself: the handles are redrawn from the engine's values. The master gain belongs
// to no band and is left out.
void TonebendAudioProcessorEditor::sliderValueChanged(juce::Slider* slider)
{
    if (slider == &bandWidthSlider || slider == &filterSlopeSlider || slider == &gainSlider ||
        slider == &frequencySlider)
        updateBandHandles();
}

void TonebendAudioProcessorEditor::buttonClicked(juce::Button* button)
{
    // The toggle state matters because JUCE also reports a click for the button that the radio
    // group switches off. With band index 2 selected, turning on Notch writes 4 to parameter 2.
    for (int code = 0; code < 6; ++code)
        if (button == typeButtons[code] && button->getToggleState())
            engine->setParameter(selectedBand, static_cast<float>(code));
    updateBandControls();
    updateBandHandles();
}

// Clamps the values in place, so the caller gets back what was stored, then writes them. At 44100
// Hz a frequency of 25000 comes back as 22050. Type and colour are not written.
void TonebendAudioProcessorEditor::bandChanged(int band, EqualizerBand& values)
{
    float lo, hi;
    engine->getParameterRange(6 + band, lo, hi);
    values.frequency = juce::jlimit(lo, hi, values.frequency);
    engine->getParameterRange(12 + band, lo, hi);
    values.gain = juce::jlimit(lo, hi, values.gain);
    engine->getParameterRange(24 + band, lo, hi);
    values.slope = juce::jlimit(lo, hi, values.slope);
    engine->getParameterRange(18 + band, lo, hi);
    values.bandwidth = juce::jlimit(lo, hi, values.bandwidth);
    engine->setParameter(6 + band, values.frequency);
    engine->setParameter(12 + band, values.gain);
    engine->setParameter(24 + band, values.slope);
    engine->setParameter(18 + band, values.bandwidth);
    updateBandControls();
}

// Puts a band's five parameters back to their defaults, or those of all bands for -1. The master
// gain, the spectrum settings and the selection stay as they are.
void TonebendAudioProcessorEditor::bandSelected(int band)
{
    auto reset = [this](int b) {
        // Band index 2 covers engine parameters 2, 8, 14, 20 and 26. They are translated first
        // because the processor registers the master gain first and then goes band by band, not in
        // engine order.
        for (int offset : {0, 6, 12, 18, 24})
            processor->resetParameterToDefault(processor->indexOfEngineParameter(b + offset));
    };
    if (band == -1)
        for (int b = 0; b < audio::FirEqualizer::numBands; ++b)
            reset(b);
    else
        reset(band);
    updateBandHandles();
    updateBandControls();
}

void TonebendAudioProcessorEditor::bandClicked(int band)
{
    // Set before updateBandControls(), which uses it to choose the parameters. The index counts
    // from 0, the title from 1.
    selectedBand = band;
    bandGroup.setText(TRANS("Band") + " " + juce::String(band + 1));
    // The same hue as the band's handle, only darker (brightness 0.5 against 0.8): index 2 gives
    // 2/6, a green.
    bandGroup.setColour(juce::GroupComponent::textColourId,
                        juce::Colour::fromHSV(static_cast<float>(band) / 6.0f, 0.7f, 0.5f, 1.0f));
    updateBandControls();
}

// Points the knobs at the selected band's parameters: for index 2 these are 8, 14, 20 and 26. It
// must run after a change of band or type, since the type also decides which knobs are enabled.
void TonebendAudioProcessorEditor::updateBandControls()
{
    masterGainSlider.attach(processor, engine, 30);
    frequencySlider.attach(processor, engine, 6 + selectedBand);
    gainSlider.attach(processor, engine, 12 + selectedBand);
    bandWidthSlider.attach(processor, engine, 18 + selectedBand);
    filterSlopeSlider.attach(processor, engine, 24 + selectedBand);
    const int type = audio::roundToInt(engine->getParameter(selectedBand));
    // No notification, or buttonClicked() would run and call this method again. A type outside 0
    // to 5 leaves all six off.
    for (int code = 0; code < 6; ++code)
        typeButtons[code]->setToggleState(type == code, juce::dontSendNotification);
    // High pass, notch and low pass take no gain; only peak and notch take a bandwidth. A notch
    // therefore has the gain knob off and the bandwidth knob on.
    gainSlider.setEnabled(type != 3 && type != 4 && type != 5);
    bandWidthSlider.setEnabled(type == 1 || type == 4);
}

void TonebendAudioProcessorEditor::updateBandHandles()
{
    for (int i = 0; i < audio::FirEqualizer::numBands; ++i) {
        EqualizerBand band;
        band.type = audio::roundToInt(engine->getParameter(i));
        band.frequency = engine->getParameter(6 + i);
        band.bandwidth = engine->getParameter(18 + i);
        band.slope = engine->getParameter(24 + i);
        // Types without gain are drawn at 0 dB; the gain stored in the engine is not touched here.
        band.gain = band.type >= 3 && band.type <= 5 ? 0.0f : engine->getParameter(12 + i);
        band.colour = juce::Colour::fromHSV(static_cast<float>(i) / 6.0f, 0.7f, 0.8f, 1.0f);
        equalizerCurveEditor.setBand(i, band);
    }
    equalizerCurveEditor.repaint();
}

// Item 1 is ticked while the spectrum is hidden, otherwise the item whose rate equals parameter
// 32. A decay that is not in the list ticks none.
void TonebendAudioProcessorEditor::updateSpectrumMenu()
{
    const bool show = engine->getParameter(31) > 0.5f;
    const int decay = audio::roundToInt(engine->getParameter(32));
    header.addMenuItem(1, TRANS("Don't show spectrum"), !show);
    const int rates[] = {6, 12, 24, 48, 96};
    for (int i = 0; i < 5; ++i)
        header.addMenuItem(2 + i, TRANS("Show spectrum (" + juce::String(rates[i]) + " dB/s)"),
                           show && decay == rates[i]);
}

// Item 1 toggles, so choosing it while the spectrum is hidden shows it again at the old decay.
// Items 2 to 6 index the rates, 4 giving 24 dB/s, and also switch the display on. The table must
// match the one in updateSpectrumMenu().
void TonebendAudioProcessorEditor::menuItemChosen(int commandId)
{
    if (commandId == 1) {
        engine->setParameter(31, 1.0f - engine->getParameter(31));
    } else if (commandId >= 2 && commandId <= 6) {
        const float rates[] = {6, 12, 24, 48, 96};
        engine->setParameter(32, rates[commandId - 2]);
        engine->setParameter(31, 1.0f);
    }
    updateSpectrumMenu();
}

// Walks the pixel columns in equal frequency ratios from 20 Hz towards half the sample rate and
// returns points scaled to 0..1. At 44100 Hz, 200 Hz lands at x = log10(10) / log10(1102.5), about
// 0.33.
Curve TonebendAudioProcessorEditor::buildSpectrumCurve(const audio::SignalDataPtr& spectrum, juce::Colour colour,
                                                       double sampleRate, int width)
{
    Curve curve;
    curve.style = 0;
    curve.colour = colour;
    curve.thickness = 1.5f;
    const int bins = audio::numSamples(spectrum), channels = audio::numChannels(spectrum);
    // Also keeps a zero width out of the division below; the curve comes back without points.
    if (bins == 0 || width <= 0)
        return curve;
    const double ratio = std::pow(sampleRate / 40, 1.0 / width);
    double f = 20;
    int previous = -1;
    for (int i = 0; i < width; ++i, f *= ratio) {
        const int index = juce::jlimit(0, bins - 1, static_cast<int>(std::lround(f / (sampleRate / 2 + 1) * bins)));
        // At the low end many columns fall on one bin, which gets a single point at the first of
        // them. With 2048 bins at 44100 Hz, 20 Hz to about 26.9 Hz all round to bin 2.
        if (index == previous)
            continue;
        previous = index;
        double m = 0;
        for (int c = 0; c < channels; ++c)
            m += audio::channel(spectrum, c)[index];
        m /= channels;
        // The channels are averaged as linear magnitudes before the conversion. Silence is caught
        // because log10(0) is minus infinity. The floor of -100 dB matches the level axis: 0.1 is
        // -20 dB and gives y = 0.8. Levels above 0 dB go past 1.
        const double level = m == 0 ? -100.0 : std::max(-100.0, 20 * std::log10(m));
        curve.points.emplace_back(static_cast<float>(std::log10(f / 20) / std::log10(sampleRate / 2 / 20)),
                                  static_cast<float>((level + 100) / 100));
    }
    return curve;
}

void TonebendAudioProcessorEditor::timerCallback()
{
    // The engine's rate: the processor's is a plain field the host's thread sets.
    double sr = engine->getSampleRate();
    // Stands in while the engine reports no usable rate, so the curve's logarithms get a sensible
    // range.
    if (sr < 1)
        sr = 44100;
    if (engine->getParameter(31) > 0.5f) {
        // Without a new spectrum the previous curve stays on screen.
        if (auto spectrum = engine->getDisplaySpectrum()) {
            equalizerCurveEditor.setCurve(
                1, buildSpectrumCurve(spectrum, juce::Colour(0xFFEAD29D), sr, equalizerCurveEditor.getWidth()));
            equalizerCurveEditor.repaint();
        }
    } else {
        equalizerCurveEditor.removeCurve(1);
        equalizerCurveEditor.repaint();
    }
    // The axis already starts out at 44100 Hz, so only a different rate gets here.
    if (sr != lastSampleRate && sr > 0) {
        frequencyAxis.setRange(20, juce::roundToInt(sr / 2));
        frequencyAxis.repaint();
        equalizerCurveEditor.setSampleRate(static_cast<float>(sr));
        lastSampleRate = sr;
    }
}

} // namespace vorn
