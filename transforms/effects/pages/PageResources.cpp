/*
 * Builds the dialog templates of the effect pages in code and hands out the module handle under
 * which they are kept. The first call of ResourceInstance makes the handle and registers the
 * templates on it; later calls return the same handle. A template's number must equal the IDD of
 * its page class, and its control ids must match the page's event entries and Refresh.
 * RoundPosition, built on TruncatePosition, is a separate helper with which the pages turn scaled
 * values into control positions.
 */
#include "PageResources.h"

#include <mutex>
#include <utility>
#include <vector>

namespace pages {

namespace {
// Braced strings stand where other items name a window class such as WC_STATIC, and select a
// control of the control library. Such an item can end in a list of "Name=Value" settings: with
// Min=-300 and Exponent=-1, the lowest position means -30.0.
constexpr const char16_t* kFader = u"{F7499266-0951-71B8-7757-00A9379793CB}";
// The title strip has id 247 in each template here and takes no tab stop.
constexpr const char16_t* kTitle = u"{EFFEB3F1-BD95-E8EA-146D-CC9B7DAA2797}";
// Reports moves through the same event interface as kFader, so the page handlers treat both alike.
constexpr const char16_t* kKnob = u"{A0DA6CDD-D8AE-C13C-3C95-DD989B09D480}";
// WS_CHILD lets the page sit inside a host window, DS_CONTROL lets the Tab key move between its
// controls and the host's, and DS_SETFONT makes the template's font name and size count.
constexpr DWORD kPageStyle = WS_CHILD | DS_CONTROL | DS_SETFONT;

// Positions are whole numbers, so each range has to be read with the scale of its page's handler.
// Echo feedback goes to 1000, which means 100.0 % and becomes 1.0; fuzz goes to 100 and becomes
// 0.5. A changed Exponent therefore needs a matching change in the handler and in Refresh. The
// echo levels' Min of -401 is also the floor that LevelToPosition returns. Item order is the order
// in which Tab visits the controls with WS_TABSTOP.
void AddTemplates(afx::ResourceModule& r)
{
    // Volume (216): the fader's position is the gain in tenths of a decibel.
    r.AddDialog({216,
                 u"",
                 0,
                 0,
                 229,
                 86,
                 kPageStyle,
                 0,
                 u"MS Shell Dlg",
                 8,
                 {{kTitle, 247, u"", 0, 0, 229, 33, 0, 0, false, {u"Caption=Volume"}},
                  {WC_STATIC, -1, u"Volume change:", 21, 37, 160, 8, SS_LEFT},
                  {kFader,
                   275,
                   u"",
                   7,
                   46,
                   216,
                   36,
                   WS_TABSTOP,
                   0,
                   false,
                   {u"Min=-300", u"Max=300", u"Unit=dB", u"Exponent=-1", u"Orientation=Horizontal", u"ForeColor=#C8D2E6",
                    u"TrackColor=#8C9AB4"}}}});

    // Stereo enhancer (219): depth in per cent.
    r.AddDialog({219,
                 u"",
                 0,
                 0,
                 269,
                 92,
                 kPageStyle,
                 0,
                 u"MS Shell Dlg",
                 8,
                 {{kTitle, 247, u"", 0, 0, 269, 38, 0, 0, false, {u"Caption=Stereo Enhancer"}},
                  {WC_STATIC, -1, u"Stereo Depth:", 7, 44, 253, 8, SS_LEFT},
                  {kFader,
                   289,
                   u"",
                   7,
                   54,
                   255,
                   33,
                   WS_TABSTOP,
                   0,
                   false,
                   {u"Min=0", u"Max=100", u"Unit=%", u"Orientation=Horizontal"}}}});

    // Echo (213): time in tenths of a millisecond, feedback in thousandths, levels
    // in tenths of a decibel.
    r.AddDialog(
        {213,
         u"",
         0,
         0,
         241,
         130,
         kPageStyle,
         0,
         u"MS Shell Dlg",
         8,
         {{kTitle, 247, u"", 0, 0, 241, 31, 0, 0, false, {u"Caption=Echo"}},
          {WC_STATIC, -1, u"Echo time", 7, 35, 50, 8, SS_LEFT},
          {WC_STATIC, -1, u"Feedback", 62, 35, 50, 8, SS_LEFT},
          {WC_STATIC, -1, u"Dry level", 113, 35, 59, 8, SS_CENTER},
          {WC_STATIC, -1, u"Echo level", 175, 35, 59, 8, SS_CENTER},
          {kKnob, 265, u"", 7, 47, 50, 48, WS_TABSTOP, 0, false, {u"Min=1", u"Max=50000", u"Unit=ms", u"Exponent=-1"}},
          {kKnob, 257, u"", 62, 47, 50, 48, WS_TABSTOP, 0, false, {u"Min=0", u"Max=1000", u"Unit=%", u"Exponent=-1"}},
          {kFader,
           205,
           u"",
           131,
           47,
           40,
           79,
           WS_TABSTOP,
           0,
           false,
           {u"Min=-401", u"Max=0", u"Unit=dB", u"Exponent=-1", u"Orientation=Vertical"}},
          {kFader,
           267,
           u"",
           193,
           47,
           40,
           79,
           WS_TABSTOP,
           0,
           false,
           {u"Min=-401", u"Max=0", u"Unit=dB", u"Exponent=-1", u"Orientation=Vertical"}}}});

    // Distortion (239): drive and output level in tenths of a decibel, fuzz in
    // 1/200, the cut-off in hertz.
    r.AddDialog({239,
                 u"",
                 0,
                 0,
                 260,
                 136,
                 kPageStyle,
                 0,
                 u"MS Shell Dlg",
                 8,
                 {{kTitle, 247, u"", 0, 0, 260, 36, 0, 0, false, {u"Caption=Distortion"}},
                  {WC_STATIC, -1, u"Drive", 18, 40, 50, 8, SS_CENTER},
                  {WC_STATIC, -1, u"Fuzz", 80, 40, 50, 8, SS_CENTER},
                  {WC_STATIC, -1, u"Output", 144, 40, 50, 8, SS_CENTER},
                  {WC_STATIC, -1, u"Cut-off", 199, 58, 50, 8, SS_CENTER},
                  {kFader,
                   339,
                   u"",
                   18,
                   50,
                   50,
                   79,
                   WS_TABSTOP,
                   0,
                   false,
                   {u"Min=0", u"Max=240", u"Unit=dB", u"Exponent=-1", u"Orientation=Vertical", u"Value=0"}},
                  {kFader,
                   340,
                   u"",
                   80,
                   50,
                   50,
                   79,
                   WS_TABSTOP,
                   0,
                   false,
                   {u"Min=0", u"Max=100", u"Unit=%", u"Orientation=Vertical", u"Value=0"}},
                  {kFader,
                   341,
                   u"",
                   144,
                   50,
                   50,
                   79,
                   WS_TABSTOP,
                   0,
                   false,
                   {u"Min=-200", u"Max=0", u"Unit=dB", u"Exponent=-1", u"Orientation=Vertical", u"Value=-60"}},
                  {kKnob,
                   342,
                   u"",
                   199,
                   70,
                   50,
                   49,
                   WS_TABSTOP,
                   0,
                   false,
                   {u"Min=1000", u"Max=20000", u"Unit=Hz", u"Value=5000"}}}});
}

constexpr const char16_t* kScale = u"{1BD689C5-A0FC-1A5C-9F42-6E4E5E32944C}";
// One control serves two pages. The fade page gives it Mode=0 and no tab stop; the curve page
// gives it Mode=4, a tab stop and limits on the number of points.
constexpr const char16_t* kGraph = u"{437380A3-1604-63D0-064F-B179B0D58430}";
constexpr const char16_t* kRuler = u"{480DB6B1-9691-EDB1-D401-1F3CD068AB2E}";
// Style=Option or Style=Check sets its kind. For the Check kind the page sets the new state itself
// after a click, as OnStereoClick and InvertClick do.
constexpr const char16_t* kOption = u"{0167FEEE-776B-A4B6-020E-E9018A7BFDAB}";
constexpr const char16_t* kFrame = u"{F7C3C8F4-C8A9-DB3B-6BBE-2920425C16FC}";
// The template gives the selector no items, because they depend on the channel count; the mixer
// page's OnInitDialog adds them.
constexpr const char16_t* kSelector = u"{9408E12D-9AE4-F65D-18CA-1705D5D11FF6}";
// UDS_AUTOBUDDY takes the control just before it in the dialog's order as its buddy, so each
// up-down item must directly follow its edit field: 352 after 353 and 355 after 354. An item put
// between them would become the buddy instead. UDS_SETBUDDYINT writes the position into that field
// as text, and UDS_NOTHOUSANDS keeps 20000 from appearing with a separator.
constexpr DWORD kUpDownStyle = UDS_ALIGNRIGHT | UDS_SETBUDDYINT | UDS_NOTHOUSANDS | UDS_ARROWKEYS | UDS_AUTOBUDDY;

// The default id of -1 is for labels that no code looks up. The mixer's labels pass real ids,
// since OnInitDialog hides them by id and, for mono, changes the text of the first.
afx::DialogItem Label(const char16_t* text, short x, short y, short cx, short cy, DWORD style = SS_LEFT, int id = -1)
{
    return {WC_STATIC, id, text, x, y, cx, cy, style};
}

// The page sliders of the level, depth, frequency and feedback rows the chorus and the
// flanger share.
afx::DialogItem Slider(int id, short x, short y, short cx, short cy, std::vector<const char16_t*> init)
{
    // The settings are plain pointers; callers pass string literals, which stay valid for the
    // whole run. The mixer and the signal generator build their faders with it too.
    return {kFader, id, u"", x, y, cx, cy, WS_TABSTOP, 0, false, std::move(init)};
}

// The chorus and flanger dialogs must both use 205, 254, 255 and 257 for the shared rows, because
// ShowModulationRows writes to those ids. With Exponent=-2 the depth range 30 to 500 means 0.30 to
// 5.00 ms, and the frequency range 10 to 1000 means 0.10 to 10.00 Hz. Feedback stops at 500, so
// these two faders reach 0.5, where the echo page's knob reaches 1.0.
void AddMoreTemplates(afx::ResourceModule& r)
{
    // Volume fade (218): the curve is only shown; the function and direction are chosen.
    r.AddDialog({218,
                 u"",
                 0,
                 0,
                 271,
                 190,
                 kPageStyle,
                 0,
                 u"MS Shell Dlg",
                 8,
                 {{kTitle, 247, u"", 0, 0, 271, 31, 0, 0, false, {u"Caption=Volume Fade"}},
                  Label(u"Fade Function:", 7, 36, 79, 8),
                  {WC_COMBOBOX, 281, u"", 91, 35, 172, 73, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
                  {kOption, 278, u"", 91, 50, 173, 12, WS_TABSTOP, 0, false, {u"Caption=Fade in", u"Style=Option"}},
                  {kOption, 279, u"", 91, 63, 173, 12, WS_TABSTOP, 0, false, {u"Caption=Fade out", u"Style=Option"}},
                  {kRuler, 277, u"", 36, 79, 226, 9, 0, 0, false, {u"ForeColor=#C8D2E6"}},
                  {kScale,
                   208,
                   u"",
                   7,
                   82,
                   26,
                   103,
                   0,
                   0,
                   false,
                   {u"Caption=Volume change (%)", u"Min=0", u"Max=100", u"Orientation=Vertical", u"ForeColor=#C8D2E6"}},
                  {kGraph, 310, u"", 33, 88, 230, 92, 0, 0, false, {u"Mode=0"}}}});

    // Volume curve (217): the envelope is edited in the curve editor, 2 to 128 points.
    r.AddDialog(
        {217,
         u"",
         0,
         0,
         271,
         153,
         kPageStyle,
         0,
         u"MS Shell Dlg",
         8,
         {{kTitle, 247, u"", 0, 0, 271, 35, 0, 0, false, {u"Caption=Volume Curve"}},
          {kRuler, 277, u"", 36, 37, 224, 9, 0, 0, false, {u"ForeColor=#C8D2E6"}},
          {kScale,
           208,
           u"",
           7,
           42,
           26,
           106,
           0,
           0,
           false,
           {u"Caption=Volume change (%)", u"Min=0", u"Max=200", u"Orientation=Vertical", u"ForeColor=#C8D2E6"}},
          {kGraph, 310, u"", 33, 46, 230, 98, WS_TABSTOP, 0, false, {u"Mode=4", u"MinPoints=2", u"MaxPoints=128"}}}});

    // Phono (220): the de-emphasis option comes first.
    r.AddDialog(
        {220,
         u"",
         0,
         0,
         284,
         91,
         kPageStyle,
         0,
         u"MS Sans Serif",
         8,
         {{kTitle, 247, u"", 0, 0, 284, 30, 0, 0, false, {u"Caption=Phono Filter"}},
          {kOption,
           295,
           u"",
           7,
           35,
           270,
           24,
           WS_TABSTOP,
           0,
           false,
           {u"Caption=RIAA deemphasis filter (use when recording LPs without phono preamplifier)", u"Style=Option"}},
          {kOption,
           294,
           u"",
           7,
           60,
           270,
           24,
           WS_TABSTOP,
           0,
           false,
           {u"Caption=RIAA emphasis filter", u"Style=Option"}}}});

    // Chorus (210): depth and frequency in hundredths, feedback in thousandths, levels
    // in tenths of a decibel.
    r.AddDialog(
        {210,
         u"",
         0,
         0,
         271,
         169,
         kPageStyle,
         0,
         u"MS Shell Dlg",
         8,
         {{kTitle, 247, u"", 0, 0, 271, 37, 0, 0, false, {u"Caption=Chorus"}},
          Label(u"Modulation depth:", 7, 38, 115, 8),
          Label(u"Modulation frequency:", 7, 82, 119, 8),
          Label(u"Feedback:", 7, 125, 113, 8),
          Label(u"Dry Level", 146, 37, 57, 8, SS_CENTER),
          Label(u"Chorus Level", 208, 37, 57, 8, SS_CENTER),
          Slider(254, 7, 48, 148, 33, {u"Min=30", u"Max=500", u"Unit=ms", u"Exponent=-2", u"Orientation=Horizontal"}),
          Slider(255, 7, 92, 148, 33, {u"Min=10", u"Max=1000", u"Unit=Hz", u"Exponent=-2", u"Orientation=Horizontal"}),
          Slider(257, 7, 135, 148, 33, {u"Min=0", u"Max=500", u"Unit=%", u"Exponent=-1", u"Orientation=Horizontal"}),
          Slider(205, 164, 50, 40, 79, {u"Min=-401", u"Max=0", u"Unit=dB", u"Exponent=-1", u"Orientation=Vertical"}),
          Slider(256, 225, 50, 40, 79, {u"Min=-401", u"Max=0", u"Unit=dB", u"Exponent=-1", u"Orientation=Vertical"})}});

    // Flanger (211): the chorus's rows, the flanger level and the stereo option.
    r.AddDialog(
        {211,
         u"",
         0,
         0,
         275,
         169,
         kPageStyle,
         0,
         u"MS Shell Dlg",
         8,
         {{kTitle, 247, u"", 0, 0, 275, 38, 0, 0, false, {u"Caption=Flanger"}},
          Label(u"Modulation depth:", 7, 39, 134, 8),
          Label(u"Modulation frequency:", 7, 83, 134, 8),
          Label(u"Feedback:", 7, 126, 134, 8),
          Label(u"Dry Level", 148, 39, 53, 8, SS_CENTER),
          Label(u"Flanger Level", 205, 39, 63, 8, SS_CENTER),
          Slider(254, 7, 49, 148, 33, {u"Min=30", u"Max=500", u"Unit=ms", u"Exponent=-2", u"Orientation=Horizontal"}),
          Slider(255, 7, 93, 148, 33, {u"Min=10", u"Max=1000", u"Unit=Hz", u"Exponent=-2", u"Orientation=Horizontal"}),
          Slider(257, 7, 136, 148, 33, {u"Min=0", u"Max=500", u"Unit=%", u"Exponent=-1", u"Orientation=Horizontal"}),
          Slider(205, 164, 51, 40, 79, {u"Min=-401", u"Max=0", u"Unit=dB", u"Exponent=-1", u"Orientation=Vertical"}),
          Slider(259, 225, 51, 40, 79, {u"Min=-401", u"Max=0", u"Unit=dB", u"Exponent=-1", u"Orientation=Vertical"}),
          {kOption, 258, u"", 164, 143, 104, 12, WS_TABSTOP, 0, false, {u"Caption=Stereo flanger", u"Style=Check"}}}});

    // Channel mixer (212): the selector chooses the output channel; one row per input
    // channel. The selector comes first so the rows lie above it.
    {
        afx::DialogTemplate t{212, u"", 0, 0, 414, 175, kPageStyle, 0, u"MS Shell Dlg", 8, {}};
        // It spans 7 to 407 across and 31 to 166 down, and the rows, from 49 to 158 down, lie
        // inside that area.
        t.items.push_back({kSelector, 292, u"", 7, 31, 400, 135, WS_TABSTOP});
        t.items.push_back({kTitle, 247, u"", 0, 0, 414, 31, 0, 0, false, {u"Caption=Channel Mixer"}});
        struct Row {
            int label, slider, invert;
            const char16_t* text;
            short labelX, labelWidth, sliderX, invertX;
        };
        // Entry order is the input channel, and the three ids must equal kLabel, kSlider and
        // kInvert of CChannelMixerPage at the same index: entry 4 has 300, 272 and 273, as those
        // arrays do. Faders are 47 wide and start 47 apart (21, 68, 115 and so on), so a wider one
        // would overlap its neighbour; each Invert option starts 5 to the right of its fader.
        static const Row kRows[] = {
            {296, 293, 294, u"Front left", 12, 41, 21, 26},      {297, 261, 265, u"Front right", 61, 37, 68, 73},
            {298, 262, 266, u"Front center", 106, 41, 115, 120}, {299, 263, 267, u"LFE", 156, 37, 162, 167},
            {300, 272, 273, u"Back left", 199, 41, 209, 214},    {301, 274, 275, u"Back right", 249, 37, 256, 261},
            {302, 276, 277, u"Aux left", 293, 41, 303, 308},     {303, 278, 279, u"Aux right", 343, 37, 350, 355},
        };
        for (const Row& row : kRows) {
            t.items.push_back(Label(row.text, row.labelX, 49, row.labelWidth, 17, SS_CENTER, row.label));
            // The range has no negative half: 1000 is a gain of 1.0, and the sign comes from the
            // Invert option, so a row covers -1.0 to 1.0.
            t.items.push_back(Slider(row.slider, row.sliderX, 69, 47, 79,
                                     {u"Min=0", u"Max=1000", u"Unit=%", u"Exponent=-1", u"Orientation=Vertical"}));
            // Added right after its fader, so Tab goes from a fader to its own Invert option
            // before the next row.
            t.items.push_back({kOption,
                               row.invert,
                               u"",
                               row.invertX,
                               148,
                               46,
                               10,
                               WS_TABSTOP,
                               0,
                               false,
                               {u"Caption=Invert", u"Style=Check"}});
        }
        r.AddDialog(std::move(t));
    }

    // Signal generator (240): the signal type, the amplitude in tenths of a decibel,
    // the sweep mode and the start and end frequencies in whole hertz.
    r.AddDialog({240,
                 u"",
                 0,
                 0,
                 269,
                 219,
                 kPageStyle,
                 0,
                 u"MS Shell Dlg",
                 8,
                 {{kTitle, 247, u"", 0, 0, 269, 34, 0, 0, false, {u"Caption=Signal Generator"}},
                  {kFrame, 297, u"", 7, 36, 255, 78, 0, 0, false, {u"Caption=Signal Type"}},
                  {kOption, 345, u"", 15, 50, 238, 11, WS_TABSTOP, 0, false, {u"Caption=Sine", u"Style=Option"}},
                  {kOption, 346, u"", 15, 63, 238, 11, WS_TABSTOP, 0, false, {u"Caption=White noise", u"Style=Option"}},
                  {kOption, 347, u"", 15, 76, 238, 11, WS_TABSTOP, 0, false, {u"Caption=Pink noise", u"Style=Option"}},
                  {kOption, 349, u"", 15, 89, 238, 11, WS_TABSTOP, 0, false, {u"Caption=Brown noise", u"Style=Option"}},
                  Label(u"Signal Amplitude", 7, 121, 253, 8),
                  Slider(356, 7, 131, 255, 33,
                         {u"Min=-960", u"Max=0", u"Value=-60", u"Unit=dB", u"Exponent=-1", u"Orientation=Horizontal"}),
                  Label(u"Sweep mode:", 8, 170, 81, 8),
                  {WC_COMBOBOX, 280, u"", 95, 167, 164, 30, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
                  Label(u"Start frequency:", 7, 185, 81, 8),
                  {WC_EDIT, 353, u"", 95, 182, 47, 14, WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP},
                  {UPDOWN_CLASS, 352, u"", 133, 182, 11, 14, kUpDownStyle},
                  Label(u"Hertz", 148, 185, 26, 8),
                  Label(u"End frequency:", 7, 201, 81, 8),
                  {WC_EDIT, 354, u"", 95, 198, 47, 14, WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP},
                  {UPDOWN_CLASS, 355, u"", 133, 198, 11, 14, kUpDownStyle},
                  Label(u"Hertz", 148, 201, 26, 8)}});
}
} // namespace

HINSTANCE ResourceInstance()
{
    static HINSTANCE instance = nullptr;
    static std::once_flag once;
    // Callers that arrive during the first run wait for it to end, so none gets the null handle or
    // a half-filled set of templates. If the work throws, the flag stays unset and the next call
    // starts again.
    std::call_once(once, [] {
        // Must be set before the two calls below, which find their resource module by this handle.
        instance = afx::MakeModuleHandle("Diduzizuro");
        AddTemplates(afx::Resources(instance));
        AddMoreTemplates(afx::Resources(instance));
    });
    return instance;
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. Plain truncation would lose a step
// where a float lies slightly low: a depth of 0.29f times 100 is about 28.999999, which would show
// as 28 and not 29. Zero takes the second branch, and -0.5 still truncates to 0.
std::int32_t RoundPosition(double v) { return TruncatePosition(v > 0.0 ? v + 0.5 : v - 0.5); }

// Converting a double that is NaN or out of range to an integer is undefined in C++, so those
// cases are settled before the cast.
std::int32_t TruncatePosition(double v)
{
    // True for NaN alone, the one value that differs from itself.
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    // The result is written as a difference because 2147483648 does not fit in a 32-bit int, so
    // its negative has no plain int literal.
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    // The cast drops the fraction toward zero, so -60.7 becomes -60; RoundPosition relies on this
    // after moving the value by a half.
    return static_cast<std::int32_t>(v);
}

} // namespace pages
