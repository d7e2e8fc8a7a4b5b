// Every initialisation parser over one "Name=Value" text, as a control's
// property-bag load hands them over (UTF-8 input read as UTF-16).
#include <cstddef>
#include <cstdint>
#include <string>

#include "controls/InitData.h"
#include "win/strings.h"

// Hands one value to each parser in turn and ignores refusals; besides a crash, only an accepted
// text over kMaxInitText stops the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::u16string text = win::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    std::u16string_view value = text;
    // Splits at the first '=': "A=B=C" leaves "B=C", and without one the whole text is the value.
    if (std::size_t eq = text.find(u'='); eq != std::u16string::npos) {
        (void)controls::SameName(value.substr(0, eq), u"BackColor");
        value = value.substr(eq + 1);
    }
    long long n = 0;
    double d = 0;
    COLORREF c = 0;
    bool b = false;
    std::u16string t;
    controls::ParseInitInt(value, -2000000000, 2000000000, n);
    // Tries a narrow range too: 50 fits the limits above but not these.
    controls::ParseInitInt(value, -9, 9, n);
    controls::ParseInitFloat(value, d);
    controls::ParseInitColor(value, c);
    controls::ParseInitBool(value, b);
    controls::ParseInitOrientation(value, b);
    if (controls::ParseInitText(value, t) && t.size() > controls::kMaxInitText)
        __builtin_trap();
    return 0;
}
