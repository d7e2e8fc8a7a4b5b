/*
 * Describes seven dialog pages as data: each template function returns a dialog id, a size and a
 * list of items, and small helpers fill in the item shapes that recur. Ranges, start values, units
 * and captions travel as Name=Value strings, holding whole numbers that a negative Exponent scales
 * down to fractions. The first call of ResourceInstance makes the module handle and adds the seven
 * templates to its resources; later calls return the same handle. A control id is unique only
 * within its own template: 207 is the time fader of the reverb but the release knob of the
 * limiters.
 */
#include "DynamicsPageResources.h"

#include "PageControlIds.h"

#include "afx/commctrl.h"

#include <mutex>

namespace dynamics_pages {

namespace {
using namespace page_controls;

// Labels are centred over their control and all carry id -1, so none can be found by its id; a
// text that has to change at run time needs an id of its own. Captions set to the left edge are
// written out with SS_LEFT instead.
afx::DialogItem Label(const char16_t* text, short x, short y, short cx, short cy)
{
    // The height decides how many lines show: 8 units hold one line, while 16 or 17 units hold
    // two, split at a newline in the text or by word wrap.
    return {WC_STATIC, -1, text, x, y, cx, cy, SS_CENTER};
}

// One fader of the reverb's level row. Top, width and height are fixed here so that the three stay
// aligned, and the caller gives only the id, the left edge and the start value as a whole
// "Value=..." string.
afx::DialogItem LevelFader(int id, short x, const char16_t* value)
{
    // Exponent=-1 makes the numbers tenths: a start of -60 is -6.0 dB. The lowest position, -401,
    // is one step below -40.0 dB.
    return {kFader,
            id,
            u"",
            x,
            51,
            40,
            73,
            WS_TABSTOP,
            0,
            false,
            {u"Min=-401", u"Max=0", value, u"Unit=dB", u"Exponent=-1", u"Orientation=Vertical"}};
}

// Reverb (231): time in hundredths of a second, pre-delay in ms, levels in tenths of
// a decibel, damping in per cent of 0.5, room as 75 x size^3.
afx::DialogTemplate Reverb()
{
    // The strings hold scaled integers: time 150 with Exponent=-2 is 1.50 s in a range of 0.10 to
    // 8.00 s, and damping 30 stands for 0.15, being 30 per cent of 0.5. Room 100 means size^3 =
    // 100 / 75, so a size of about 1.10. The filter graph takes exactly two points, since
    // MinPoints and MaxPoints are equal. A new range here has to match the page's own conversions.
    return {231,
            u"",
            0,
            0,
            304,
            253,
            kPageStyle,
            0,
            u"MS Sans Serif",
            8,
            {{kTitle, 247, u"", 0, 0, 304, 31, 0, 0, false, {u"Caption=Reverb"}},
             {WC_STATIC, -1, u"Reverberation time", 7, 36, 156, 8, SS_LEFT},
             {kFader,
              207,
              u"",
              7,
              46,
              156,
              32,
              WS_TABSTOP,
              0,
              false,
              {u"Min=10", u"Max=800", u"Value=150", u"Unit=sec.", u"Exponent=-2", u"Orientation=Horizontal"}},
             {WC_STATIC, -1, u"Predelay", 7, 80, 156, 8, SS_LEFT},
             {kFader,
              210,
              u"",
              7,
              90,
              156,
              32,
              WS_TABSTOP,
              0,
              false,
              {u"Min=0", u"Max=100", u"Value=0", u"Unit=ms.", u"Orientation=Horizontal"}},
             Label(u"Dry\nlevel", 172, 33, 40, 17),
             Label(u"Early reflections", 213, 33, 40, 17),
             Label(u"Reverb\nlevel", 254, 33, 40, 17),
             LevelFader(205, 172, u"Value=0"),
             LevelFader(212, 213, u"Value=-60"),
             LevelFader(206, 254, u"Value=-60"),
             Label(u"High frequency\ndamping", 231, 125, 63, 16),
             {kKnob, 211, u"", 231, 141, 63, 50, WS_TABSTOP, 0, false, {u"Min=0", u"Max=100", u"Value=30", u"Unit=%"}},
             Label(u"Room size", 231, 191, 63, 8),
             {kKnob,
              208,
              u"",
              231,
              200,
              63,
              50,
              WS_TABSTOP,
              0,
              false,
              {u"Min=10", u"Max=2000", u"Value=100", u"Unit=m\u00b2"}},
             {WC_STATIC, -1, u"Input filter graph", 28, 124, 193, 8, SS_LEFT},
             {kGraph, 202, u"", 28, 134, 193, 92, WS_TABSTOP, 0, false, {u"MinPoints=2", u"MaxPoints=2", u"Mode=4"}},
             {kScale,
              218,
              u"",
              6,
              132,
              22,
              95,
              0,
              0,
              false,
              {u"Min=-20", u"Max=10", u"Caption=Gain (dB)", u"Orientation=Vertical"}},
             {kScale,
              209,
              u"",
              25,
              226,
              206,
              20,
              0,
              0,
              false,
              {u"Min=10", u"Max=10000", u"Caption=Frequency (Hz)", u"Orientation=Horizontal", u"Logarithmic=1"}}}};
}

// The limiters' faders: tenths of a decibel, -30 dB to 0.
afx::DialogItem DecibelFader(int id, short x, short y, short cy)
{
    // Tenths again, so -300 is -30.0 dB. Width is fixed at 46 and the height is left to the
    // caller, because the two limiter pages differ: 113 units in one and 108 in the other.
    return {kFader,
            id,
            u"",
            x,
            y,
            46,
            cy,
            WS_TABSTOP,
            0,
            false,
            {u"Min=-300", u"Max=0", u"Value=0", u"Unit=dB", u"Exponent=-1", u"Orientation=Vertical"}};
}

// Both limiter layouts take this knob with the same id, range and start value, so a change here
// reaches both pages.
afx::DialogItem ReleaseKnob(short x, short y, short cy)
{
    // There is no Exponent, so the values are whole milliseconds, from 25 to 4000.
    return {kKnob, 207, u"", x, y, 52, cy, WS_TABSTOP, 0, false, {u"Min=25", u"Max=4000", u"Value=500", u"Unit=ms"}};
}

// Also shared by both limiters; only place and height vary.
afx::DialogItem LookAheadKnob(short x, short y, short cy)
{
    // Unlike the release knob this one counts in tenths: 10 to 100 is 1.0 to 10.0 ms, and the
    // start value 30 is 3.0 ms.
    return {kKnob,
            208,
            u"",
            x,
            y,
            52,
            cy,
            WS_TABSTOP,
            0,
            false,
            {u"Min=10", u"Max=100", u"Value=30", u"Unit=ms", u"Exponent=-1"}};
}

// Look-ahead limiter (229), with the gain-change gauge and its scale.
afx::DialogTemplate Limiter()
{
    // The gauge counts in tenths of a decibel and the scale beside it in whole decibels, so -300
    // and -30 mark the same end. Change both ranges together, or the printed scale no longer fits
    // the bar.
    return {229,
            u"",
            0,
            0,
            257,
            167,
            kPageStyle,
            0,
            u"MS Shell Dlg",
            8,
            {{kTitle, 247, u"", 0, 0, 257, 31, 0, 0, false, {u"Caption=Limiter"}},
             Label(u"Threshold", 5, 34, 43, 8),
             DecibelFader(299, 16, 44, 113),
             Label(u"Output gain", 67, 34, 47, 8),
             DecibelFader(204, 79, 44, 113),
             Label(u"Release time", 139, 34, 57, 8),
             ReleaseKnob(141, 44, 50),
             Label(u"Look ahead", 141, 97, 52, 8),
             LookAheadKnob(141, 106, 50),
             {kScale,
              218,
              u"",
              209,
              49,
              23,
              106,
              0,
              0,
              false,
              {u"Min=-30", u"Max=0", u"Caption=Change (dB)", u"Orientation=Vertical"}},
             {kGauge, 279, u"", 233, 51, 17, 101, 0, 0, false, {u"Min=-300", u"Max=0", u"Orientation=Vertical"}}}};
}

// The older limiter (223): the same controls without the gauge.
afx::DialogTemplate OlderLimiter()
{
    // The ids 299, 204, 207 and 208 are the same as in the newer limiter, and each has the same
    // range there, so one set of conversions fits both layouts.
    return {223,
            u"",
            0,
            0,
            229,
            160,
            kPageStyle,
            0,
            u"MS Shell Dlg",
            8,
            {{kTitle, 247, u"", 0, 0, 229, 30, 0, 0, false, {u"Caption=Limiter"}},
             Label(u"Threshold", 5, 35, 43, 8),
             DecibelFader(299, 16, 45, 108),
             Label(u"Output gain", 67, 35, 47, 8),
             DecibelFader(204, 79, 45, 108),
             Label(u"Release time", 149, 35, 57, 8),
             ReleaseKnob(151, 45, 49),
             Label(u"Look ahead", 151, 96, 52, 8),
             LookAheadKnob(151, 105, 49)}};
}

// One choice of the band's filter type. Left edge and size are fixed so that the buttons form a
// column; the caption comes as a whole "Caption=..." string.
afx::DialogItem TypeButton(int id, short y, const char16_t* caption)
{
    // Style=Option is the same for each of these buttons; only id, row and caption differ.
    return {kOption, id, u"", 155, y, 118, 10, WS_TABSTOP, 0, false, {caption, u"Style=Option"}};
}

// Serves both the selected band's gain and the master gain, which therefore share one range and
// differ in place and height.
afx::DialogItem EqualizerGainFader(int id, short x, short y, short cy)
{
    // The range is symmetric about 0 dB: -150 to 150 in tenths is -15.0 to 15.0 dB, the span of
    // the graph's gain scale.
    return {kFader,
            id,
            u"",
            x,
            y,
            46,
            cy,
            WS_TABSTOP,
            0,
            false,
            {u"Min=-150", u"Max=150", u"Value=0", u"Unit=dB", u"Exponent=-1", u"Orientation=Vertical"}};
}

// Parametric equalizer (228): band gains in tenths of a decibel, frequency in Hz,
// bandwidth in hundredths of an octave.
afx::DialogTemplate Equalizer()
{
    // Six graph points are both minimum and maximum, so their number is fixed. Frame 221 surrounds
    // one set of band controls and starts with the caption "Band 1". The type buttons' ids do not
    // follow their order on the page: low pass is 301 but stands last, below 302 and 303, so code
    // must not derive a type from a button's position. Bandwidth 100 with Exponent=-2 is 1.00
    // octave.
    return {
        228,
        u"",
        0,
        0,
        352,
        288,
        kPageStyle,
        0,
        u"MS Sans Serif",
        8,
        {{kTitle, 247, u"", 0, 0, 351, 31, 0, 0, false, {u"Caption=Parametric Equalizer"}},
         {WC_STATIC, -1, u"Frequency response", 25, 33, 200, 8, SS_LEFT},
         {kGraph, 220, u"", 25, 43, 316, 85, WS_TABSTOP, 0, false, {u"MinPoints=6", u"MaxPoints=6", u"Mode=4"}},
         {kScale,
          218,
          u"",
          4,
          41,
          21,
          88,
          0,
          0,
          false,
          {u"Min=-15", u"Max=15", u"Caption=Gain (%)", u"Orientation=Vertical"}},
         {kScale,
          209,
          u"",
          23,
          127,
          321,
          20,
          0,
          0,
          false,
          {u"Min=10", u"Max=10000", u"Caption=Frequency (Hz)", u"Orientation=Horizontal", u"Logarithmic=1"}},
         {kFrame, 221, u"", 25, 147, 256, 132, 0, 0, false, {u"Caption=Band 1"}},
         Label(u"Gain", 37, 157, 46, 8),
         EqualizerGainFader(203, 37, 167, 102),
         Label(u"Frequency", 90, 157, 53, 8),
         {kKnob, 201, u"", 90, 167, 53, 46, WS_TABSTOP, 0, false, {u"Min=10", u"Max=20000", u"Value=1000", u"Unit=Hz"}},
         Label(u"Bandwidth", 90, 214, 53, 8),
         {kKnob,
          204,
          u"",
          90,
          223,
          53,
          46,
          WS_TABSTOP,
          0,
          false,
          {u"Min=10", u"Max=300", u"Value=100", u"Unit=Oct.", u"Exponent=-2"}},
         TypeButton(298, 167, u"Caption=Low shelving filter"),
         TypeButton(299, 180, u"Caption=Peak filter"),
         TypeButton(300, 193, u"Caption=High shelving filter"),
         TypeButton(302, 218, u"Caption=High pass filter"),
         TypeButton(303, 231, u"Caption=Notch filter"),
         TypeButton(301, 244, u"Caption=Low pass filter"),
         Label(u"Master gain", 294, 147, 46, 8),
         EqualizerGainFader(202, 294, 157, 126)}};
}

// The four strings go into the property list unchanged, so each must be a complete Name=Value
// pair. The names only show the usual use: the compressor's ratio knob has no unit and passes its
// Exponent in the last place.
afx::DialogItem Knob(int id, short x, short y, short cx, short cy, const char16_t* min, const char16_t* max,
                     const char16_t* value, const char16_t* unit)
{
    // There is room for exactly four properties. A knob that needs both a unit and an exponent has
    // to be written out, as the compressor's gain knobs are.
    return {kKnob, id, u"", x, y, cx, cy, WS_TABSTOP, 0, false, {min, max, value, unit}};
}

// The axis of a level graph, used for input and output alike in both dynamics layouts, so that the
// two axes cover the same range.
afx::DialogItem LevelScale(int id, short x, short y, short cx, short cy, const char16_t* caption, bool vertical)
{
    // The range is in whole decibels, -100 to 0, without an Exponent.
    return {kScale,
            id,
            u"",
            x,
            y,
            cx,
            cy,
            0,
            0,
            false,
            {u"Min=-100", u"Max=0", caption, vertical ? u"Orientation=Vertical" : u"Orientation=Horizontal"}};
}

// Dynamics processor (227): times in ms, the soft knee in hundredths of a normalised
// level unit, the selected point's levels typed in dB, the gain change in tenths of a
// decibel.
afx::DialogTemplate Dynamics()
{
    // The curve holds 2 to 32 points, and the frame with edit boxes 285 and 286 shows one of them
    // at a time, starting as "Curve Point 1". The gain-change gauge runs from -300 to 300 in
    // tenths, matching the scale's -30 to 30 dB, so it has room for both boost and cut.
    return {227,
            u"",
            0,
            0,
            278,
            293,
            kPageStyle,
            0,
            u"MS Shell Dlg",
            8,
            {{kTitle, 247, u"", 0, 0, 278, 31, 0, 0, false, {u"Caption=Dynamic Processor"}},
             LevelScale(218, 7, 40, 23, 143, u"Caption=Output level (dB)", true),
             {kGraph, 310, u"", 30, 41, 179, 140, WS_TABSTOP, 0, false, {u"MinPoints=2", u"MaxPoints=32", u"Mode=4"}},
             {WC_STATIC, -1, u"Level-mapping curve", 32, 32, 176, 8, SS_LEFT},
             LevelScale(209, 28, 181, 182, 23, u"Caption=Input level (dB)", false),
             {kScale,
              220,
              u"",
              226,
              39,
              23,
              155,
              0,
              0,
              false,
              {u"Min=-30", u"Max=30", u"Caption=Change (dB)", u"Orientation=Vertical"}},
             {kGauge, 279, u"", 248, 41, 16, 150, 0, 0, false, {u"Min=-300", u"Max=300", u"Orientation=Vertical"}},
             {kFrame, 287, u"", 114, 207, 155, 78, 0, 0, false, {u"Caption=Curve Point 1"}},
             Label(u"Attack time", 6, 217, 52, 8),
             Knob(206, 6, 227, 52, 50, u"Min=1", u"Max=2000", u"Value=50", u"Unit=ms"),
             Label(u"Release time", 59, 217, 52, 8),
             Knob(207, 59, 227, 52, 50, u"Min=10", u"Max=4000", u"Value=200", u"Unit=ms"),
             Label(u"Soft knee", 120, 219, 52, 8),
             Knob(208, 120, 227, 52, 50, u"Min=0", u"Max=30", u"Value=0", u"Unit=dB"),
             {WC_STATIC, -1, u"Input:", 174, 229, 34, 8, SS_LEFT},
             {WC_EDIT, 285, u"", 210, 227, 34, 14, WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP},
             {WC_STATIC, -1, u"dB", 247, 229, 14, 8, SS_LEFT},
             {WC_STATIC, -1, u"Output:", 174, 247, 34, 8, SS_LEFT},
             {WC_EDIT, 286, u"", 210, 245, 34, 14, WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP},
             {WC_STATIC, -1, u"dB", 247, 247, 14, 8, SS_LEFT}}};
}

// The older dynamics processor (110): the curve and the two times.
afx::DialogTemplate OlderDynamics()
{
    // Graph, scales and time knobs keep the ids of the newer layout, but not all their numbers:
    // attack starts at 40 instead of 50 ms, and release goes down to 25 rather than 10 ms.
    return {110,
            u"",
            0,
            0,
            251,
            281,
            kPageStyle,
            0,
            u"MS Sans Serif",
            8,
            {{kTitle, 247, u"", 0, 0, 251, 30, 0, 0, false, {u"Caption=Dynamic Processor"}},
             LevelScale(218, 7, 31, 23, 171, u"Caption=Output Level (dB)", true),
             {kGraph, 310, u"", 30, 34, 207, 165, WS_TABSTOP, 0, false, {u"MinPoints=2", u"MaxPoints=32", u"Mode=4"}},
             LevelScale(209, 26, 199, 215, 23, u"Caption=Input Level (dB)", false),
             {WC_STATIC, -1, u"Attack time:", 9, 239, 58, 8, SS_LEFT},
             Knob(206, 71, 229, 39, 45, u"Min=1", u"Max=2000", u"Value=40", u"Unit=ms"),
             {WC_STATIC, -1, u"Release time:", 111, 239, 70, 8, SS_LEFT},
             Knob(207, 185, 229, 39, 45, u"Min=25", u"Max=4000", u"Value=200", u"Unit=ms")}};
}

// Multiband compressor (238): crossovers in Hz, ratios in tenths (161 infinite), gains
// and thresholds in tenths of a decibel, times in ms; one column per band.
afx::DialogTemplate Compressor()
{
    // The template starts with what the bands share: title, response graph, its scales and the
    // three crossover knobs. It is a local variable rather than a direct return value because the
    // loop below appends the band columns to it.
    afx::DialogTemplate t{
        238,
        u"",
        0,
        0,
        556,
        358,
        kPageStyle,
        0,
        u"MS Sans Serif",
        8,
        {{kTitle, 247, u"", 0, 0, 556, 29, 0, 0, false, {u"Caption=Multiband Compressor"}},
         {kScale,
          218,
          u"",
          8,
          29,
          25,
          107,
          0,
          0,
          false,
          {u"Min=-15", u"Max=15", u"Caption=Gain (dB)", u"Orientation=Vertical"}},
         {kGraph, 338, u"", 33, 34, 340, 99, WS_TABSTOP, 0, false, {u"MinPoints=7", u"MaxPoints=7", u"Mode=4"}},
         {kScale,
          209,
          u"",
          28,
          132,
          351,
          20,
          0,
          0,
          false,
          {u"Min=20", u"Max=20000", u"Caption=Frequency (Hz)", u"Orientation=Horizontal", u"Logarithmic=1"}},
         Label(u"Low Crossover", 381, 41, 53, 17),
         Label(u"Mid Crossover", 438, 41, 53, 17),
         Label(u"High Crossover", 496, 41, 53, 17),
         Knob(331, 385, 65, 46, 49, u"Min=10", u"Max=20000", u"Value=1000", u"Unit=Hz"),
         Knob(332, 442, 65, 46, 49, u"Min=10", u"Max=20000", u"Value=1000", u"Unit=Hz"),
         Knob(334, 500, 65, 46, 49, u"Min=10", u"Max=20000", u"Value=1000", u"Unit=Hz")}};
    // The control ids of one band, named by role. The table below fills it by position and all
    // eight are plain ints, so two swapped numbers would still compile and put an id on the wrong
    // control.
    struct Column {
        int frame, ratio, scale, meter, threshold, gain, attack, release;
        const char16_t* caption;
    };
    // The ids follow no fixed step from band to band and cannot be computed: the gains are 310,
    // 343, 320 and 326, and the meters skip from 333 to 335 because 334 is the high crossover
    // knob.
    static const Column kColumns[4] = {
        {312, 306, 344, 333, 307, 310, 308, 309, u"Caption=Low Frequency"},
        {318, 313, 345, 335, 315, 343, 316, 317, u"Caption=Mid Frequency 1"},
        {324, 319, 346, 336, 321, 320, 322, 323, u"Caption=Mid Frequency 2"},
        {330, 325, 347, 337, 327, 326, 328, 329, u"Caption=High Frequency"},
    };
    // Left edges per band. Columns lie about 136 units apart, but some positions are a unit off,
    // such as knobs at 11, 148, 283 and 419, so they are listed instead of calculated. Each array
    // needs one entry per row of kColumns.
    const short frameX[4] = {7, 143, 279, 415}, knobX[4] = {11, 148, 283, 419}, attackX[4] = {12, 148, 283, 419},
                releaseX[4] = {62, 198, 334, 470}, scaleX[4] = {58, 194, 330, 465}, meterX[4] = {79, 215, 351, 486},
                faderX[4] = {93, 229, 365, 501};
    // The bound 4 is the length of kColumns and of each position array; another band means
    // extending them all, and the dialog's width too.
    for (int b = 0; b < 4; ++b) {
        const Column& c = kColumns[b];
        // A reference, so that the items land in the template itself; a copy would be lost at the
        // end of each pass.
        auto& items = t.items;
        // Frames are 131 wide and 136 apart, which leaves a gap of 5 units between neighbours. The
        // band's other controls lie within this rectangle.
        items.push_back({kFrame, c.frame, u"", frameX[b], 154, 131, 196, 0, 0, false, {c.caption}});
        items.push_back(Label(u"Ratio", knobX[b], 165, 44, 8));
        // Placed from the meter's left edge, not the fader's, so the caption spans the gauge and
        // the threshold fader together.
        items.push_back(Label(u"Threshold", meterX[b], 165, 44, 8));
        // In tenths, so 10 is a ratio of 1.0, the start value, and 160 is 16.0, the last step
        // before the top position 161.
        items.push_back(Knob(c.ratio, knobX[b], 174, 44, 48, u"Min=10", u"Max=161", u"Value=10", u"Exponent=-1"));
        // Whole decibels, to be read against the gauge on its right, which counts the same span in
        // tenths.
        items.push_back({kScale,
                         c.scale,
                         u"",
                         scaleX[b],
                         172,
                         21,
                         96,
                         0,
                         0,
                         false,
                         {u"Min=-30", u"Max=30", u"Caption=Change (dB)", u"Orientation=Vertical"}});
        // It starts at row 174 and is 92 high, against 172 and 96 for the scale, so it sits 2
        // units inside the scale at both ends.
        items.push_back({kGauge,
                         c.meter,
                         u"",
                         meterX[b],
                         174,
                         14,
                         92,
                         0,
                         0,
                         false,
                         {u"Min=-300", u"Max=300", u"Orientation=Vertical"}});
        // The threshold reaches down to -900, which is -90.0 dB, and starts at 0, the top of its
        // range.
        items.push_back({kFader,
                         c.threshold,
                         u"",
                         faderX[b],
                         174,
                         41,
                         107,
                         WS_TABSTOP,
                         0,
                         false,
                         {u"Min=-900", u"Max=0", u"Value=0", u"Unit=dB", u"Exponent=-1", u"Orientation=Vertical"}});
        items.push_back(Label(u"Gain", knobX[b], 223, 44, 8));
        // Written out because it has five properties, one more than Knob takes. Its range is -15.0
        // to 15.0 dB, like the graph's gain scale.
        items.push_back({kKnob,
                         c.gain,
                         u"",
                         knobX[b],
                         232,
                         44,
                         48,
                         WS_TABSTOP,
                         0,
                         false,
                         {u"Min=-150", u"Max=150", u"Value=0", u"Unit=dB", u"Exponent=-1"}});
        // The lowest row has its own positions: attack stands at 12 in the first band, where the
        // knobs above it stand at 11.
        items.push_back(Label(u"Attack", attackX[b], 283, 44, 8));
        items.push_back(Knob(c.attack, attackX[b], 292, 44, 48, u"Min=1", u"Max=2000", u"Value=40", u"Unit=ms"));
        items.push_back(Label(u"Release", releaseX[b], 283, 44, 8));
        // Release sits 50 units right of attack in each band, and with knobs 44 wide that leaves 6
        // units between them.
        items.push_back(Knob(c.release, releaseX[b], 292, 44, 48, u"Min=10", u"Max=4000", u"Value=200", u"Unit=ms"));
    }
    return t;
}
} // namespace

// Gives the handle under which the templates are found, registering them on first use, so a caller
// needs no separate set-up step.
HINSTANCE ResourceInstance()
{
    static HINSTANCE instance = nullptr;
    // Threads that arrive during the first call wait until all templates are added. If the
    // registration throws, the flag stays unset and the next call runs it again from the start.
    static std::once_flag once;
    std::call_once(once, [] {
        // The handle has to come first, because the module's resources are looked up by it.
        instance = afx::MakeModuleHandle("Diduzizuro.Dynamics");
        // Held by reference, so each AddDialog below adds to the module's own set. A new template
        // function has no effect until it is added here.
        afx::ResourceModule& r = afx::Resources(instance);
        r.AddDialog(Reverb());
        r.AddDialog(Limiter());
        r.AddDialog(OlderLimiter());
        r.AddDialog(Equalizer());
        r.AddDialog(Dynamics());
        r.AddDialog(OlderDynamics());
        r.AddDialog(Compressor());
    });
    // Read only after call_once has returned, so each thread sees the finished handle.
    return instance;
}

} // namespace dynamics_pages
