/*
 * Serves the effects with display texts, property page lists and finiteness checks for raw
 * parameter blocks. String looks an id up in a constant table and StringBstr wraps the result for
 * COM callers. The functions keep no state between calls, and memory returned through an out
 * pointer belongs to the caller.
 */
#include "EffectSupport.h"

namespace effects {

namespace {
// The text points to a string literal, which lives as long as the library and must not be freed.
struct StringEntry {
    UINT id;
    const char16_t* text;
};

// Ids have gaps and need no order, because the lookup scans from the top and takes the first
// match. The same text may appear under several ids, such as 103 and 105, so effects refer to ids
// and not to texts. Entries with %d, such as 116, are patterns that String returns unformatted.
constexpr StringEntry kStrings[] = {
    {101, u"Small room"},
    {102, u"Medium room"},
    {103, u"Equalizer Settings"},
    {104, u"Bouncing echo"},
    {105, u"Equalizer Settings"},
    {106, u"Large room"},
    {107, u"Reverb Settings"},
    {108, u"Coarse reverb"},
    {109, u"Reverb Settings"},
    {110, u"Concert hall 1"},
    {111, u"Dynamic Processor Settings"},
    {113, u"Dynamic Processor Settings"},
    {114, u"Concert hall 2"},
    {116, u"Tap %d"},
    {118, u"Cathedral"},
    {122, u"Stadion"},
    {123, u"Plate"},
    {126, u"Reset"},
    {127, u"Band %d"},
    {130, u"No snap"},
    {134, u"beats"},
    {156, u"Low boost"},
    {157, u"High boost"},
    {158, u"Dynamic Processor"},
    {159, u"Loudness"},
    {160, u"1:2 Compressor at -20 dB"},
    {161, u"1:4 Compressor at -20 dB"},
    {162, u"Limiter at -12 dB"},
    {163, u"Expander"},
    {168, u"Reverb"},
    {169, u"Equalizer"},
    {174, u"Chorus"},
    {176, u"Constant frequency"},
    {178, u"Flanger"},
    {180, u"Linear"},
    {183, u"Echo"},
    {184, u"Echo Settings"},
    {185, u"Exponential"},
    {186, u"Echo Settings"},
    {187, u"Channel Mixer"},
    {191, u"Reduce Stereo"},
    {192, u"Enhance Stereo"},
    {193, u"Karaoke"},
    {194, u"Mountain"},
    {195, u"Slapback"},
    {196, u"Psychedelic"},
    {197, u"Volume"},
    {199, u"Signal Generator"},
    {201, u"Volume Curve"},
    {203, u"Snap 1/4"},
    {205, u"Volume Fade"},
    {207, u"s"},
    {211, u"Snap 4/3"},
    {215, u"Snap 1/8"},
    {221, u"Octaves"},
    {228, u"Snap 8/3"},
    {229, u"Linear"},
    {231, u"Logarithmic"},
    {233, u"Exponential"},
    {234, u"Limiter Settings"},
    {235, u"Snap1/16"},
    {236, u"Limiter Settings"},
    {237, u"Inflate volume"},
    {238, u"Sinusodial"},
    {239, u"Limiter"},
    {241, u"Snap16/3"},
    {242, u"Stereo Enhancer"},
    {243, u"Quarters"},
    {244, u"Quarter Triplets"},
    {245, u"Eights"},
    {247, u"Eights Triplets"},
    {248, u"Phono Filter"},
    {250, u"Sixteens"},
    {251, u"Sixteens Triplets"},
    {268, u"Curve Point %d"},
    {269, u"Soft 1:2 Compressor at -20 dB"},
    {270, u"Soft 1:4 Compressor at -20 dB"},
    {271, u"Front left"},
    {272, u"Front right"},
    {273, u"Front center"},
    {274, u"LFE"},
    {275, u"Back left"},
    {276, u"Back right"},
    {277, u"Aux left"},
    {278, u"Aux right"},
    {279, u"Modulator Settings"},
    {281, u"Modulator Settings"},
    {283, u"Modulator"},
    {287, u"Phaser"},
    {293, u"ms"},
    {314, u"Multiband Compressor Settings"},
    {315, u"Multiband Compressor Settings"},
    {318, u"Distortion"},
    {319, u"Multiband Compressor"},
    {320, u"Slight density increase"},
    {321, u"Subtle volume increase"},
    {322, u"Extreme volume increase"},
    {323, u"Reduce volume by 6 dB"},
    {324, u"Reduce volume by 3 dB"},
    {325, u"Increase volume by 3 dB"},
    {326, u"Increase volume by 6 dB"},
    {327, u"Linear fade in"},
    {328, u"Linear fade out"},
    {329, u"Fade at beginning and end"},
    {330, u"Space flanger"},
    {331, u"Acid"},
    {332, u"LP Flutter"},
    {333, u"Warm chorus"},
    {334, u"Honky tonk chorus"},
    {335, u"Echo chorus"},
    {336, u"String phaser"},
    {337, u"Sweeping phaser"},
    {338, u"Gentle distortion"},
    {339, u"Heavy rock guitar"},
    {340, u"Fuzzy guitar"},
};
} // namespace

// An unknown id gets the literal at the end and never null, so callers can use the result without
// a check.
const char16_t* String(UINT id)
{
    for (const auto& e : kStrings)
        if (e.id == id)
            return e.text;
    return u"";
}

// SysAllocString makes a copy, which the caller releases with SysFreeString.
HRESULT StringBstr(UINT id, BSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = SysAllocString(String(id));
    // String never returns null, so a null here can only mean that the allocation failed.
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The caller frees pElems with CoTaskMemFree, as COM expects for a CAUUID.
HRESULT OnePage(REFCLSID page, CAUUID* pages)
{
    if (!pages)
        return E_POINTER;
    // The count is zero until the element has been written, so a failed allocation leaves an empty
    // list and not a count without data.
    pages->cElems = 0;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems)
        return E_OUTOFMEMORY;
    pages->pElems[0] = page;
    pages->cElems = 1;
    return S_OK;
}

// For blocks whose floats are not adjacent. Offsets are in bytes and are not checked against the
// block's size, so the caller must keep each offset plus four bytes inside it. A count of 0 gives
// true.
bool FloatsFinite(const void* block, const std::size_t* offsets, std::size_t count)
{
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < count; ++i) {
        float v;
        // Copying the bytes works at any alignment and avoids reading the block through an
        // unrelated pointer type.
        std::memcpy(&v, bytes + offsets[i], sizeof v);
        if (!std::isfinite(v))
            return false;
    }
    return true;
}

// For adjacent floats: offset is in bytes but count is in floats. Offset 0 with count 5 reads at
// bytes 0, 4, 8, 12 and 16, so whatever follows byte 19 is not examined. The caller must keep the
// run inside the block.
bool FloatRunFinite(const void* block, std::size_t offset, std::size_t count)
{
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < count; ++i) {
        float v;
        std::memcpy(&v, bytes + offset + 4 * i, sizeof v);
        // One NaN or infinity is enough to refuse the block, and the scan stops there.
        if (!std::isfinite(v))
            return false;
    }
    return true;
}

} // namespace effects
