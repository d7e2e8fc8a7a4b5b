// A curve editor of equalizer bands over a logarithmic frequency axis: a round handle per
// band, the summed response and the selected band's response, and width handles.
// Message thread only, but for the base's curve table.
#ifndef HARMOLITH_PLUGINS_EQUALIZERCURVEEDITOR_H
#define HARMOLITH_PLUGINS_EQUALIZERCURVEEDITOR_H

#include <map>

#include "CurveEditor.h"
#include "SignalData.h"

namespace vorn {

// A plain value with a default for each field. The default frequency of 0 has no place on a
// logarithmic axis, so a band needs a frequency above 0 before it can be plotted.
struct EqualizerBand {
    int type = 1; // 0 low shelf, 1 peak, 2 high shelf, 3 high pass, 4 notch, 5 low pass
    float frequency = 0;
    float gain = 0;
    float bandwidth = 1.0f;
    float slope = 12.0f;
    juce::Colour colour{0xFF000000};
};

class EqualizerCurveEditor : public CurveEditor {
public:
    static constexpr int leftWidthHandle = 8192;
    static constexpr int rightWidthHandle = 8193;
    static constexpr int totalCurve = 4096;
    static constexpr int selectedCurve = 4097;

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void bandChanged(int, EqualizerBand&) {}
        virtual void bandSelected(int) {}
        virtual void bandClicked(int) {}
    };

    EqualizerCurveEditor();

    float proportionOfFrequency(float f) const;
    float frequencyOfProportion(float p) const;
    float proportionOfGain(float g) const;
    float gainOfProportion(float p) const;

    void setSampleRate(float rate);
    void setFrequencyRange(float minimum, float maximum);
    void setGainRange(float minimum, float maximum);
    void setBand(int id, const EqualizerBand& band);
    // Returns a copy, so changing the result leaves the entry in bands as it was.
    EqualizerBand getBand(int id) const;
    void clearBands();
    int numBands() const { return static_cast<int>(bands.size()); }
    int getSelectedBand() const { return selectedBand; }
    // Keeps the raw pointer without owning it, so the listener must stay alive as long as the
    // editor can notify it. There is no duplicate check: adding the same one twice gives it two
    // calls per event.
    void addListener(Listener* listener) { eqListeners.push_back(listener); }
    void updateResponseCurve();
    void rebuildBandHandles();
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

protected:
    void onHandleSelected(int id) override;
    void onHandleMoved(int id, CurveHandle& handle) override;
    void onHandleDoubleClicked(int id, const CurveHandle& handle) override;
    void onBackgroundDoubleClicked() override;

private:
    void buildGrid();
    audio::SignalDataPtr bandResponse(const EqualizerBand& band, const std::vector<float>& frequencies) const;
    // Walks by index from the newest listener to the oldest, e.g. 2, 1, 0 for three. A listener
    // appended during a callback neither breaks the loop nor gets called in this pass.
    template <typename Fn> void forEachListener(Fn fn)
    {
        for (size_t i = eqListeners.size(); i > 0; --i)
            fn(*eqListeners[i - 1]);
    }

    std::vector<Listener*> eqListeners;
    int selectedBand = -1;
    float minGain = -10, maxGain = 10;
    // The default upper limit is half the default sample rate, 44100 / 2 = 22050.
    float minFrequency = 20, maxFrequency = 22050;
    float sampleRate = 44100;
    float handleSpread = 1.1f;
    // Keyed by band id: ids may have gaps, and iteration follows ascending id, not the order of
    // insertion.
    std::map<int, EqualizerBand> bands;
};

} // namespace vorn

#endif
