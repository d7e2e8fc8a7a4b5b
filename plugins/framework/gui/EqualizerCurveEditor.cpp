/*
 * Shows equalizer bands as draggable handles over their combined frequency response. The bands map
 * is the source: the response curves and the handles are both derived from it, and are rebuilt
 * after a band changes. The base class reports handle moves through its hooks, which convert
 * positions back into band settings, tell the listeners and then store the band. The selected band
 * also gets its own curve and one or two extra handles for width or slope.
 */
#include "EqualizerCurveEditor.h"

#include <cmath>

#include "BandResponses.h"

namespace vorn {

using namespace audio;

EqualizerCurveEditor::EqualizerCurveEditor() { buildGrid(); }

// Logarithmic, so each decade takes the same width: from 20 to 20000, 200 Hz gives 1 / 3.
// Frequency and limits have to be above zero. frequencyOfProportion is the inverse.
float EqualizerCurveEditor::proportionOfFrequency(float f) const
{
    return std::log10(f / minFrequency) / std::log10(maxFrequency / minFrequency);
}
float EqualizerCurveEditor::frequencyOfProportion(float p) const
{
    return minFrequency * std::pow(10.0f, p * std::log10(maxFrequency / minFrequency));
}
float EqualizerCurveEditor::proportionOfGain(float g) const { return (g - minGain) / (maxGain - minGain); }
float EqualizerCurveEditor::gainOfProportion(float p) const { return minGain + (maxGain - minGain) * p; }

void EqualizerCurveEditor::buildGrid()
{
    std::vector<float> vertical, horizontal;
    float step = 10;
    // Steps by 10 up to 100, by 100 up to 1000 and so on, as on logarithmic paper, and stops below
    // half the sample rate: at 48000 the last line is 20000.
    for (float f = 30; f < sampleRate / 2; f += step) {
        vertical.push_back(proportionOfFrequency(f));
        if (f >= 10 * step)
            step *= 10;
    }
    const int top = juce::roundToInt(maxGain), bottom = juce::roundToInt(minGain);
    // Lines lie every 2 dB outwards from 0, leaving out the limits themselves. With a range of -12
    // to 12 the last ones are 10 and -10, and 0 passes both tests, so it is entered twice.
    for (int k = 0; k < std::max(top, -bottom); k += 2) {
        if (k < top)
            horizontal.push_back(proportionOfGain(static_cast<float>(k)));
        if (-k > bottom)
            horizontal.push_back(proportionOfGain(static_cast<float>(-k)));
    }
    setGrid(horizontal, vertical);
}

void EqualizerCurveEditor::setSampleRate(float rate)
{
    sampleRate = rate;
    buildGrid();
    rebuildBandHandles();
}

void EqualizerCurveEditor::setFrequencyRange(float lo, float hi)
{
    minFrequency = lo;
    maxFrequency = hi;
    buildGrid();
    rebuildBandHandles();
}

void EqualizerCurveEditor::setGainRange(float lo, float hi)
{
    minGain = lo;
    maxGain = hi;
    buildGrid();
    rebuildBandHandles();
}

// Adds or replaces a band without telling the listeners, so an owner can pass in its own changes
// without getting them back.
void EqualizerCurveEditor::setBand(int id, const EqualizerBand& band)
{
    bands[id] = band;
    updateResponseCurve();
    rebuildBandHandles();
}

EqualizerBand EqualizerCurveEditor::getBand(int id) const
{
    auto it = bands.find(id);
    return it == bands.end() ? EqualizerBand() : it->second;
}

void EqualizerCurveEditor::clearBands()
{
    bands.clear();
    updateResponseCurve();
    rebuildBandHandles();
    selectedBand = -1;
}

void EqualizerCurveEditor::rebuildBandHandles()
{
    // Starts from nothing, because the selected band and its type decide which extra handles
    // exist, and old ones must not linger.
    clearHandles();
    for (const auto& [id, band] : bands) {
        CurveHandle h;
        h.x = proportionOfFrequency(band.frequency);
        h.y = proportionOfGain(band.gain);
        h.size = 12;
        h.shape = 1;
        h.colour = band.colour;
        setHandle(id, h);
    }
    auto it = bands.find(selectedBand);
    if (it == bands.end())
        return;
    const EqualizerBand& band = it->second;
    CurveHandle h;
    h.y = proportionOfGain(band.gain);
    h.size = 12;
    h.colour = band.colour;
    if (band.type == 1 || band.type == 4) {
        // Half the bandwidth in octaves, as a frequency ratio. A bandwidth of 2 gives 2, so a band
        // at 1000 Hz reaches from 500 to 2000; handleSpread then scales the handles' distance from
        // the centre.
        const float g = std::sqrt(std::pow(2.0f, band.bandwidth));
        h.shape = 3;
        h.x = proportionOfFrequency(band.frequency / (handleSpread * g));
        setHandle(leftWidthHandle, h);
        h.shape = 4;
        h.x = proportionOfFrequency(handleSpread * band.frequency * g);
        setHandle(rightWidthHandle, h);
    } else if (band.type == 2 || band.type == 5) {
        h.shape = 3;
        // A steeper slope brings the handle closer: 12 places it at half the band's frequency, 24
        // at two thirds.
        h.x = proportionOfFrequency(band.frequency / (12 / band.slope + 1));
        setHandle(leftWidthHandle, h);
    } else {
        h.shape = 4;
        h.x = proportionOfFrequency(band.frequency * (12 / band.slope + 1));
        setHandle(rightWidthHandle, h);
    }
}

// Picks the response by band type, with an order of slope / 6, so 12 gives order 2. The values are
// linear gain factors, one for each frequency. An unknown type gives null, which the caller skips.
SignalDataPtr EqualizerCurveEditor::bandResponse(const EqualizerBand& b, const std::vector<float>& f) const
{
    const float order = b.slope / 6;
    switch (b.type) {
    case 0: return lowShelfResponse(f, b.gain, b.frequency, order);
    case 1: return peakFilterResponse(f, b.gain, b.frequency, b.bandwidth, order);
    case 2: return highShelfResponse(f, b.gain, b.frequency, order);
    case 3: return highPassResponse(f, b.frequency, order);
    case 4: return notchFilterResponse(f, b.frequency, b.bandwidth, order);
    case 5: return lowPassResponse(f, b.frequency, order);
    default: return nullptr;
    }
}

void EqualizerCurveEditor::updateResponseCurve()
{
    if (bands.empty()) {
        removeCurve(totalCurve);
        removeCurve(selectedCurve);
        return;
    }
    // One frequency per pixel column, spaced like the plot's x axis; a component without width
    // still gets one.
    const int n = std::max(1, getWidth());
    std::vector<float> frequencies(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        frequencies[static_cast<size_t>(i)] =
            minFrequency * std::pow(10.0f, static_cast<float>(i) / n * std::log10(maxFrequency / minFrequency));
    std::vector<float> total(static_cast<size_t>(n), 1.0f);
    SignalDataPtr selected;
    juce::Colour selectedColour;
    for (const auto& [id, band] : bands) {
        auto r = bandResponse(band, frequencies);
        if (!r)
            continue;
        // Multiplying the factors adds the bands in decibels: 2 and 0.5 make 1, which is 0 dB.
        for (int i = 0; i < n; ++i)
            total[static_cast<size_t>(i)] *= channel(r, 0)[i];
        if (id == selectedBand)
            selected = r, selectedColour = band.colour;
    }
    auto toCurve = [&](const float* values, juce::Colour colour, float thickness) {
        Curve c;
        c.style = 1;
        c.colour = colour;
        c.thickness = thickness;
        // The same i / n that chose the frequency places the point. A factor of 0 becomes minus
        // infinity, which toPixels clamps to the lower edge.
        for (int i = 0; i < n; ++i)
            c.points.emplace_back(static_cast<float>(i) / n, proportionOfGain(20 * std::log10(values[i])));
        return c;
    };
    setCurve(totalCurve, toCurve(total.data(), juce::Colours::black, 1.0f));
    if (selected)
        setCurve(selectedCurve, toCurve(channel(selected, 0), selectedColour, 0.5f));
    else
        removeCurve(selectedCurve);
}

void EqualizerCurveEditor::onHandleSelected(int id)
{
    // A press on the background arrives as -1 and leaves the selection as it was.
    if (id < 0 || id >= numHandles())
        return;
    // Set before the rebuilds below, which both read it for the second curve and the extra
    // handles.
    selectedBand = id;
    forEachListener([id](Listener& l) { l.bandClicked(id); });
    updateResponseCurve();
    rebuildBandHandles();
}

void EqualizerCurveEditor::onHandleMoved(int id, CurveHandle& handle)
{
    if (id >= 0 && id < numBands()) {
        EqualizerBand band = getBand(id);
        band.frequency = frequencyOfProportion(handle.x);
        // Types 0 to 2 have a gain. The others ignore vertical movement: the gain is 0 and the
        // handle goes back to mid-height, a change mouseDrag stores.
        if (band.type <= 2) {
            band.gain = gainOfProportion(handle.y);
        } else {
            band.gain = 0;
            handle.y = 0.5f;
        }
        // Listeners run before the band is stored, so the move is not yet in the map when they are
        // called. The store below then replaces anything they set for this band.
        forEachListener([id, &band](Listener& l) { l.bandChanged(id, band); });
        if (id == hotHandle) {
            const EqualizerBand stored = getBand(id);
            handleText = juce::String::formatted(TRANS("%.1f Hz, %.2f dB"), static_cast<double>(stored.frequency),
                                                 static_cast<double>(stored.gain));
        }
        bands[id] = band;
        updateResponseCurve();
        rebuildBandHandles();
        updateResponseCurve();
        repaint();
        return;
    }
    if ((id == leftWidthHandle || id == rightWidthHandle) && bands.count(selectedBand)) {
        EqualizerBand band = getBand(selectedBand);
        const float f = frequencyOfProportion(handle.x);
        float ratio =
            id == rightWidthHandle ? f / (handleSpread * band.frequency) : band.frequency / (handleSpread * f);
        // Dragging the handle past the centre counts as no distance. For types 1 and 4 this gives
        // a bandwidth of log2(1) = 0; a ratio of 2 gives log2(4) = 2, the inverse of the handle
        // placement.
        ratio = std::max(ratio, 1.0f);
        if (band.type == 1 || band.type == 4)
            band.bandwidth = std::log2(ratio * ratio);
        else
            band.slope = 12 / (ratio - 1);
        const int selected = selectedBand;
        forEachListener([selected, &band](Listener& l) { l.bandChanged(selected, band); });
        bands[selectedBand] = band;
        updateResponseCurve();
        rebuildBandHandles();
        rebuildBandHandles();
        // Hands the rebuilt handle back to mouseDrag, which would otherwise store the raw pointer
        // position over it.
        handle = getHandle(id);
    }
}

void EqualizerCurveEditor::onHandleDoubleClicked(int id, const CurveHandle&)
{
    if (id >= 0 && id < numHandles())
        forEachListener([id](Listener& l) { l.bandSelected(id); });
}

void EqualizerCurveEditor::onBackgroundDoubleClicked()
{
    // -1 tells listeners that no band was chosen.
    forEachListener([](Listener& l) { l.bandSelected(-1); });
}

void EqualizerCurveEditor::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (!bands.count(selectedBand))
        return;
    EqualizerBand band = getBand(selectedBand);
    const bool widthType = band.type == 1 || band.type == 4;
    // For types 1 and 4 the vertical wheel changes the bandwidth and the horizontal one the slope;
    // with Ctrl, or for other types, the vertical wheel changes the slope. A deltaY of 0.5 adds
    // 0.25 to the bandwidth or 3 to the slope.
    if (widthType && !e.mods.isCtrlDown()) {
        band.bandwidth += 0.5f * wheel.deltaY;
        band.slope += 6 * wheel.deltaX;
    } else {
        band.slope += 6 * wheel.deltaY;
    }
    const int selected = selectedBand;
    forEachListener([selected, &band](Listener& l) { l.bandChanged(selected, band); });
    bands[selectedBand] = band;
    updateResponseCurve();
    rebuildBandHandles();
    // Replacing curves and handles does not redraw by itself.
    repaint();
}

} // namespace vorn
