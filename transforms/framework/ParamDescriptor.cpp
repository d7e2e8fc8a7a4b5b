/*
 * Converts parameter fields to and from their normalised values and formats them for display.
 * Normalised and FromNormalised choose float or double arithmetic and hand over to the templates
 * NormalisedIn and FieldIn, whose cases are inverses of each other apart from rounding and end
 * values. DisplayText works from the field itself, not from the normalised value. Nothing here
 * limits a value to its range, so callers have to clamp.
 */
#include "ParamDescriptor.h"

#include "com/automation.h"

#include <cstdio>

namespace params {

namespace {

// Linear example: a field in seconds with unit 1000, lo 10 and hi 510 turns 0.26 into 260 and then
// (260 - 10) / 500 = 0.5. In every scale but Ratio, lo and hi must differ; Logarithmic also needs
// lo, hi and unit * x above 0.
template <class T> T NormalisedIn(Scale scale, T lo, T hi, T unit, T floor, T x)
{
    switch (scale) {
    case Scale::Logarithmic: return (std::log(unit * x) - std::log(lo)) / (std::log(hi) - std::log(lo));
    case Scale::Stepped: return (x - lo) / (hi - lo);
    case Scale::Decibel: {
        // The floor keeps zero away from the logarithm. With lo -60 and hi 0, a gain of 0.5 is
        // about -6.02 dB and gives about 0.9.
        const T d = x > floor ? T(20) * std::log10(x) : lo;
        return (d - lo) / (hi - lo);
    }
    // A slope of 0 would divide by zero, so it is pinned to 1. With hi 99, a slope of 0.25 (4 : 1)
    // gives 0.75 / 24.75, about 0.03.
    case Scale::Ratio: return x == T(0) ? T(1) : (T(1) - x) / (hi * x);
    default: return (unit * x - lo) / (hi - lo);
    }
}

template <class T> T FieldIn(Scale scale, T lo, T hi, T unit, T v)
{
    switch (scale) {
    case Scale::Logarithmic: return std::exp(std::log(lo) + v * (std::log(hi) - std::log(lo))) / unit;
    // Adding a half before truncation rounds non-negative results to the nearest step: for 0 to 3,
    // v 0.4 gives 1.7 and so 1, while v 0.5 gives 2.
    case Scale::Stepped: return std::trunc((hi - lo) * v + (lo + T(0.5)));
    case Scale::Decibel: return std::pow(T(10), ((hi - lo) * v + lo) / T(20));
    // The formula would end at 1 / (hi + 1); the exact value 1 is reserved for the infinite ratio
    // instead.
    case Scale::Ratio: return v == T(1) ? T(0) : T(1) / (hi * v + T(1));
    default: return ((hi - lo) * v + lo) / unit;
    }
}

// Going through unsigned char keeps bytes above 127 from being sign-extended into wrong code
// units.
std::u16string Widened(const char* text)
{
    std::u16string out;
    for (const char* c = text; *c; ++c)
        out += static_cast<char16_t>(static_cast<unsigned char>(*c));
    return out;
}

// The format must take exactly one double. Text beyond 63 characters is cut off, not overrun.
std::u16string Printed(const char* format, double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, v);
    return Widened(buffer);
}

} // namespace

float Normalised(Scale scale, Precision precision, double lo, double hi, double unit, double floor, double x)
{
    if (precision == Precision::Double)
        return static_cast<float>(NormalisedIn<double>(scale, lo, hi, unit, floor, x));
    // The inputs are narrowed before the calculation, so every intermediate step is float too;
    // rounding a double result at the end could give different bits.
    return NormalisedIn<float>(scale, static_cast<float>(lo), static_cast<float>(hi), static_cast<float>(unit),
                               static_cast<float>(floor), static_cast<float>(x));
}

double FromNormalised(Scale scale, Precision precision, double lo, double hi, double unit, double v)
{
    if (precision == Precision::Double)
        return FieldIn<double>(scale, lo, hi, unit, v);
    return FieldIn<float>(scale, static_cast<float>(lo), static_cast<float>(hi), static_cast<float>(unit),
                          static_cast<float>(v));
}

// The display value is single precision whatever the mapping's precision: unit x
// as the controls show it.
std::u16string DisplayText(Display display, const char* format, Scale scale, Precision, double lo, double unit,
                           double floor, double x)
{
    const float fx = static_cast<float>(x);
    switch (display) {
    case Display::Integer: {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(fx));
        return Widened(buffer);
    }
    case Display::Ratio: return fx == 0.0f ? std::u16string(u"oo : 1") : Printed(format, 1.0f / fx);
    case Display::Format:
        if (scale == Scale::Decibel)
            return Printed(format, fx > static_cast<float>(floor) ? 20.0f * std::log10(fx) : static_cast<float>(lo));
        return Printed(format, static_cast<float>(unit) * fx);
    default: return u"";
    }
}

// The length is passed explicitly, so embedded nulls survive. The caller owns the string and frees
// it with SysFreeString.
HRESULT Bstr(const std::u16string& text, BSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace params
