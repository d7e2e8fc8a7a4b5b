// What every basic effect shares: its texts from the library's string table, the one
// page it names, the raw block helpers with the checks stored blocks need, and the
// rounding the pages' conversions use.
#pragma once

#include "AudioArray.h"
#include "BaseTransform.h"
#include "ParameterBlock.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace effects {

// The string-table texts the effects show (names, presets, channel names).
const char16_t* String(UINT id);
// A new BSTR of string id.
[[nodiscard]] HRESULT StringBstr(UINT id, BSTR* out);
// The page list of an effect with one page.
[[nodiscard]] HRESULT OnePage(REFCLSID page, CAUUID* pages);

// True when every float at the given byte offsets of block is finite. Blocks from
// presets, chains and SetParameters with NaN or infinities are refused as a whole.
[[nodiscard]] bool FloatsFinite(const void* block, const std::size_t* offsets, std::size_t count);
// All count floats from offset on.
[[nodiscard]] bool FloatRunFinite(const void* block, std::size_t offset, std::size_t count);

// Half away from zero, then truncated: the pages' position rule.
inline std::int32_t RoundHalfAway(double v)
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

// The in-place walk every basic effect makes: whole frames of `channels` samples,
// the partial last frame untouched. An invalid array gives E_INVALIDARG and leaves
// the audio alone.
template <class F> [[nodiscard]] HRESULT ForEachFrame(SAFEARRAY* input, int channels, F&& perFrame)
{
    if (!input)
        return E_POINTER;
    CAudioArrayAccess access(input);
    if (!access.Valid())
        return E_INVALIDARG;
    if (channels <= 0)
        return S_OK;
    const LONG frames = access.Count() / channels;
    float* data = access.Data();
    for (LONG f = 0; f < frames; ++f)
        perFrame(data + static_cast<std::ptrdiff_t>(f) * channels);
    return S_OK;
}

// Reads a block of exactly size bytes; the old block stays on a short read or when
// accept (a check of the incoming bytes) refuses it.
template <class Block, class Accept> [[nodiscard]] HRESULT ReadBlock(IStream* stream, Block& block, Accept&& accept)
{
    Block incoming;
    const HRESULT hr = ReadParameterBlock(stream, &incoming, sizeof incoming);
    if (FAILED(hr))
        return hr;
    if (!accept(incoming))
        return E_INVALIDARG;
    block = incoming;
    return S_OK;
}

} // namespace effects
