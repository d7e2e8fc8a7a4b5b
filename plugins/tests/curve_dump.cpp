// Prints the equalizer curve editor's summed response (curve 4096) for bands given on the
// command line, one "frequency dB" line per point, so a script can hold it against a
// measured response. Each band is TYPE:FREQUENCY:GAIN:BANDWIDTH:SLOPE.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gui/EqualizerCurveEditor.h"

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    vorn::EqualizerCurveEditor editor;
    editor.setSize(4000, 200);
    editor.setGainRange(-60, 20);
    editor.setSampleRate(44100);
    for (int i = 1; i < argc; ++i) {
        vorn::EqualizerBand band;
        if (std::sscanf(argv[i], "%d:%f:%f:%f:%f", &band.type, &band.frequency, &band.gain, &band.bandwidth,
                        &band.slope) != 5)
            return 2;
        editor.setBand(i - 1, band);
    }
    const vorn::Curve curve = editor.getCurve(vorn::EqualizerCurveEditor::totalCurve);
    for (const auto& p : curve.points)
        std::printf("%.6f %.6f\n", editor.frequencyOfProportion(p.x), editor.gainOfProportion(p.y));
    return 0;
}
