// What the dynamics and ambience effects share beyond the basic effects' helpers:
// the formats they run and the named parameters' count and texts.
#pragma once

#include "EffectSupport.h"

#include <cstdio>
#include <string>

namespace dynamics {

// A new BSTR of text.
[[nodiscard]] inline HRESULT Text(const char16_t* text, BSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = SysAllocString(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A new BSTR of v printed with a printf format of one double.
[[nodiscard]] inline HRESULT Formatted(const char* format, double v, BSTR* out)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, v);
    std::u16string text;
    for (const char* c = buffer; *c; ++c)
        text += static_cast<char16_t>(*c);
    return Text(text.c_str(), out);
}

// The formats the dynamics and ambience effects run: 1..maxChannels channels at
// 1000..768000 Hz.
[[nodiscard]] inline bool FormatAccepted(LONG rate, SHORT channels, int maxChannels)
{
    return channels >= 1 && channels <= maxChannels && rate >= 1000 && rate <= 768000;
}

// GetParamCount's answer: E_POINTER, or count.
[[nodiscard]] inline HRESULT ParamCount(LONG count, LONG* out)
{
    if (!out)
        return E_POINTER;
    *out = count;
    return S_OK;
}

// 20 log10(x) above limit, else floor.
inline float Db(float x, float floor, float limit) { return x > limit ? 20.0f * std::log10(x) : floor; }

} // namespace dynamics
