#include "PageResources.h"

#include <mutex>

namespace pages {

namespace {
constexpr const char16_t* kFader = u"{F7499266-0951-71B8-7757-00A9379793CB}";
constexpr const char16_t* kTitle = u"{EFFEB3F1-BD95-E8EA-146D-CC9B7DAA2797}";
constexpr const char16_t* kKnob = u"{A0DA6CDD-D8AE-C13C-3C95-DD989B09D480}";
constexpr DWORD kPageStyle = WS_CHILD | DS_CONTROL | DS_SETFONT;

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
                   {u"Min=-300", u"Max=300", u"Unit=dB", u"Orientation=Horizontal", u"ForeColor=#C8D2E6"}}}});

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
} // namespace

HINSTANCE ResourceInstance()
{
    static HINSTANCE instance = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        instance = afx::MakeModuleHandle("Diduzizuro");
        AddTemplates(afx::Resources(instance));
    });
    return instance;
}

std::int32_t RoundPosition(double v)
{
    const double r = v > 0.0 ? v + 0.5 : v - 0.5;
    if (!(r == r))
        return 0;
    if (r >= 2147483647.0)
        return 2147483647;
    if (r <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<std::int32_t>(r);
}

} // namespace pages
