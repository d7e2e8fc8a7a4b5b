/*
 * Describes two settings dialogs in code and registers them under a module handle. Small helpers
 * fill in the fields that controls of one kind share, and Modulator and Delay put them together
 * into complete templates with positions, ranges and start values. ResourceInstance adds both
 * templates on its first call and returns the same handle from then on.
 */
#include "AmbiencePageResources.h"

#include "PageControlIds.h"

#include "afx/commctrl.h"

#include <mutex>

namespace ambience_pages {

namespace {
using namespace page_controls;

// A static caption. Those that pass -1 share that id and cannot be looked up singly; a caption the
// page has to find needs an id of its own.
afx::DialogItem Text(int id, const char16_t* text, short x, short y, short cx, short cy, DWORD style = SS_LEFT)
{
    return {WC_STATIC, id, text, x, y, cx, cy, style};
}

// One row of the modulator's option column: left edge and width are fixed here, so callers stack
// rows by y and height alone (47 + 11 = 58 for the second).
afx::DialogItem Option(int id, short y, short cy, const char16_t* caption)
{
    return {kOption, id, u"", 15, y, 124, cy, WS_TABSTOP, 0, false, {caption, u"Style=Option"}};
}

// The init strings carry whole numbers, and Exponent places the decimal point: Value=100 with
// Exponent=-2 stands for 1.00. They are bare pointers, so pass literals, which live as long as the
// program.
afx::DialogItem Fader(int id, short x, short y, short cx, short cy, std::vector<const char16_t*> init)
{
    return {kFader, id, u"", x, y, cx, cy, WS_TABSTOP, 0, false, std::move(init)};
}

// Modulator (230): depth in hundredths of a ms (of an octave in phaser mode),
// frequency in hundredths of a Hz, levels in tenths of a decibel (-401 off), feedback
// in tenths of a per cent, delay in tenths of a ms.
afx::DialogTemplate Modulator()
{
    // Options 300 to 302 choose the mode and 303 to 306 the modulation shape, each set inside its
    // own frame. By their exponents the faders span 0.30 to 5.00 ms of depth, 0.10 to 10.00 Hz, 0
    // to 30.0 % feedback and 0 to 100.0 ms of delay. The captions of the last two have their own
    // ids, 288 and 289, unlike the other captions.
    return {230,
            u"",
            0,
            0,
            283,
            238,
            kPageStyle,
            0,
            u"MS Shell Dlg",
            8,
            {{kTitle, 247, u"", 0, 0, 283, 31, 0, 0, false, {u"Caption=Modulator"}},
             {kFrame, 298, u"", 5, 32, 160, 53, 0, 0, false, {u"Caption=Mode"}},
             {kFrame, 297, u"", 5, 88, 160, 144, 0, 0, false, {u"Caption=Modulation"}},
             Option(300, 47, 11, u"Caption=Chorus"),
             Option(301, 58, 11, u"Caption=Flanger"),
             Option(302, 69, 11, u"Caption=Phaser"),
             Option(303, 103, 11, u"Caption=Rectangular"),
             Option(304, 114, 9, u"Caption=Sinusodial"),
             Option(305, 123, 11, u"Caption=Random"),
             Option(306, 135, 11, u"Caption=Triangular"),
             Text(-1, u"Depth", 14, 147, 83, 8),
             Fader(254, 14, 155, 148, 30,
                   {u"Min=30", u"Max=500", u"Value=100", u"Unit=ms", u"Exponent=-2", u"Orientation=Horizontal"}),
             Text(-1, u"Frequency", 14, 188, 83, 8),
             Fader(255, 14, 196, 148, 30,
                   {u"Min=10", u"Max=1000", u"Value=100", u"Unit=Hz", u"Exponent=-2", u"Orientation=Horizontal"}),
             Text(-1, u"Dry level", 175, 33, 41, 8, SS_CENTER),
             Fader(205, 185, 44, 40, 101,
                   {u"Min=-401", u"Max=0", u"Value=0", u"Unit=dB", u"Exponent=-1", u"Orientation=Vertical"}),
             Text(-1, u"Effect level", 220, 33, 44, 8, SS_CENTER),
             Fader(206, 230, 44, 40, 101,
                   {u"Min=-401", u"Max=0", u"Value=-60", u"Unit=dB", u"Exponent=-1", u"Orientation=Vertical"}),
             Text(288, u"Feedback", 175, 149, 108, 8),
             Fader(257, 167, 158, 114, 30,
                   {u"Min=0", u"Max=300", u"Value=0", u"Unit=%", u"Exponent=-1", u"Orientation=Horizontal"}),
             Text(289, u"Delay", 176, 190, 91, 8),
             Fader(242, 167, 200, 114, 31,
                   {u"Min=0", u"Max=1000", u"Value=0", u"Unit=ms", u"Exponent=-1", u"Orientation=Horizontal"})}};
}
// Top edge and size are fixed, so the knobs of the tap frame form one row and differ in x, id and
// range.
afx::DialogItem Knob(int id, short x, std::vector<const char16_t*> init)
{
    return {kKnob, id, u"", x, 148, 46, 49, WS_TABSTOP, 0, false, std::move(init)};
}

// Unlike Option, takes the style string from the caller, so it serves check boxes as well as
// options.
afx::DialogItem Box(int id, short x, short y, short cx, const char16_t* caption, const char16_t* style)
{
    return {kOption, id, u"", x, y, cx, 12, WS_TABSTOP, 0, false, {caption, style}};
}

// Multi-tap delay (225): the range in tenths of a second (of a beat in tempo mode),
// levels in tenths of a decibel (-401 off), the selected tap's delay in tenths of a ms
// (hundredths of a beat), gain and feedback in per cent, its corner in Hz.
afx::DialogTemplate Delay()
{
    // Ids are unique within one dialog only: 300 is Chorus in the modulator but Beats per minute
    // here, and the effect level is 206 there but 267 here. The graph's limit of 8 points matches
    // the transform's eight taps, and the delay knob's top of 5000.0 ms matches the range fader's
    // 5.0 s. The up-down control 309 has to follow edit field 304 directly, because UDS_AUTOBUDDY
    // attaches it to the control before it. Without UDS_SETBUDDYINT it does not write the number
    // into that field itself.
    return {225,
            u"",
            0,
            0,
            353,
            230,
            kPageStyle,
            0,
            u"MS Shell Dlg",
            8,
            {{kTitle, 247, u"", 0, 0, 353, 29, 0, 0, false, {u"Caption=Echo"}},
             Text(-1, u"Range:", 7, 33, 28, 8),
             Fader(251, 9, 42, 38, 81,
                   {u"Min=1", u"Max=50", u"Value=10", u"Unit=s", u"Exponent=-1", u"Orientation=Vertical"}),
             {kScale,
              218,
              u"",
              47,
              40,
              22,
              82,
              0,
              0,
              false,
              {u"Min=0", u"Max=100", u"Caption=Gain (%)", u"Orientation=Vertical"}},
             {kRuler, 277, u"", 72, 30, 180, 13, 0, 0, false, {u"ForeColor=#C8D2E6"}},
             {kGraph, 284, u"", 69, 43, 185, 77, WS_TABSTOP, 0, false, {u"MinPoints=1", u"MaxPoints=8", u"Mode=4"}},
             Text(-1, u"Dry level", 254, 33, 50, 8, SS_CENTER),
             Text(-1, u"Effect level", 295, 33, 50, 8, SS_CENTER),
             Fader(205, 263, 43, 40, 81,
                   {u"Min=-401", u"Max=0", u"Value=0", u"Unit=dB", u"Exponent=-1", u"Orientation=Vertical"}),
             Fader(267, 304, 43, 40, 81,
                   {u"Min=-401", u"Max=0", u"Value=-60", u"Unit=dB", u"Exponent=-1", u"Orientation=Vertical"}),
             {kFrame, 296, u"", 7, 125, 210, 98, 0, 0, false, {u"Caption=Tap 1"}},
             {kFrame, 298, u"", 223, 125, 122, 98, 0, 0, false, {u"Caption=Time mode"}},
             Text(-1, u"Delay", 13, 136, 46, 8),
             Text(-1, u"Gain", 64, 136, 46, 8),
             Text(-1, u"Feedback", 111, 136, 46, 8),
             Knob(265, 13, {u"Min=1", u"Max=50000", u"Value=10", u"Unit=ms", u"Exponent=-1"}),
             Knob(215, 64, {u"Min=0", u"Max=100", u"Value=0", u"Unit=%"}),
             Knob(257, 114, {u"Min=0", u"Max=100", u"Value=0", u"Unit=%"}),
             Box(307, 163, 136, 47, u"Caption=Lowpass", u"Style=Check"),
             Knob(211, 163, {u"Min=40", u"Max=20000", u"Value=8000", u"Unit=Hz"}),
             Box(299, 18, 199, 188, u"Caption=Channel bouncing", u"Style=Check"),
             Box(300, 232, 138, 105, u"Caption=Beats per minute", u"Style=Option"),
             Box(306, 232, 152, 105, u"Caption=Milliseconds", u"Style=Option"),
             Text(-1, u"Tempo:", 233, 177, 28, 8),
             {WC_EDIT, 304, u"", 262, 174, 42, 14, WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP},
             {UPDOWN_CLASS, 309, u"", 300, 174, 11, 14, UDS_AUTOBUDDY | UDS_ALIGNRIGHT | UDS_ARROWKEYS},
             Text(-1, u"BPM", 308, 177, 20, 8),
             Text(-1, u"Snap:", 233, 196, 28, 8),
             {WC_COMBOBOX, 308, u"", 262, 193, 75, 91, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP}}};
}
} // namespace

// Pages find their templates through this handle and the ids 230 and 225. It may be called from
// several threads at once.
HINSTANCE ResourceInstance()
{
    static HINSTANCE instance = nullptr;
    static std::once_flag once;
    // Callers that arrive during the first run wait for it, so none gets the handle before both
    // dialogs are in place, and neither dialog is added twice.
    std::call_once(once, [] {
        instance = afx::MakeModuleHandle("Diduzizuro.Ambience");
        afx::ResourceModule& r = afx::Resources(instance);
        r.AddDialog(Modulator());
        r.AddDialog(Delay());
    });
    return instance;
}

} // namespace ambience_pages
