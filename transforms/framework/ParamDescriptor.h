// A parameter declared once: its field in the settings block, its name and label,
// the mapping between the field and the normalised 0..1 value the named-parameter
// interface speaks, its display and the clamp the block takes. An effect lists one
// descriptor per parameter (or per group of like fields, "Thresh0".."Thresh3") and
// CDescribedTransform (DescribedTransform.h) serves everything else from the list.
//
// The mappings compute in the stated precision and operation order, so a table
// reproduces the bits of a hand-written conversion:
//   Linear       v = (unit x - lo) / (hi - lo)             x = ((hi - lo) v + lo) / unit
//   Logarithmic  v = (ln(unit x) - ln lo) / (ln hi - ln lo) x = e^(ln lo + v (ln hi - ln lo)) / unit
//   Stepped      v = (x - lo) / (hi - lo)                  x = trunc((hi - lo) v + (lo + 0.5))
//   Decibel      d = 20 log10(x) when x > floor, else lo;  v = (d - lo) / (hi - lo)
//                x = 10^(((hi - lo) v + lo) / 20)
//   Ratio        the slope s of an "n : 1" ratio: v = (1 - s) / (hi s) with s 0 (infinite)
//                at v 1; x = 1 / (hi v + 1)
// lo and hi are in display units (unit x); the display prints the display value with
// a printf format of one double, or the field truncated to an integer, or the ratio
// 1/s ("oo : 1" for a slope of 0).
#pragma once

#include "Zezevezovi5.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace params {

enum class Field { Float, Int16, Int32 };
enum class Scale { Linear, Logarithmic, Stepped, Decibel, Ratio };
enum class Precision { Single, Double };
enum class Display { None, Format, Integer, Ratio };
// A preset index outside an effect's list: the pages are told (Refresh), the block
// is stored and applied again as it stands and the pages told (Reapply), or nothing
// happens (Ignore).
enum class UnknownPreset { Refresh, Reapply, Ignore };

// Hooks for what no scale above describes: the block a parameter reads (its member
// index within its group) and writes (v already limited to 0..1).
template <class Block> struct Hooks {
    float (*get)(const Block& b, int member) = nullptr;
    void (*set)(Block& b, int member, float v) = nullptr;
    // The display text; null for the table's own.
    std::u16string (*display)(const Block& b, int member) = nullptr;
    // The label when it depends on the block; null for the table's own.
    const char16_t* (*label)(const Block& b) = nullptr;
};

template <class Block> struct Param {
    const char16_t* name = nullptr; // none: empty; a group's names end in the member's number
    int count = 1; // fields in the group, 4 bytes apart
    int firstNumber = 0; // the number the first member's name ends in
    const char16_t* label = u"";
    std::size_t offset = 0;
    Field field = Field::Float;
    Scale scale = Scale::Linear;
    Precision precision = Precision::Single;
    double lo = 0.0, hi = 1.0, unit = 1.0;
    double floor = 0.0; // Decibel: the level at and below which d is lo
    // The block's clamp of the field (every block the effect stores takes it).
    double clampLo = -HUGE_VAL, clampHi = HUGE_VAL;
    Display display = Display::None;
    const char* format = nullptr;
    Hooks<Block> hooks{};
};

// The field's value as a double (its own type kept exact).
inline double ReadField(const void* block, std::size_t offset, Field field)
{
    const auto* p = static_cast<const unsigned char*>(block) + offset;
    switch (field) {
    case Field::Int16: {
        std::int16_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case Field::Int32: {
        std::int32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    default: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    }
}

inline void WriteField(void* block, std::size_t offset, Field field, double value)
{
    auto* p = static_cast<unsigned char*>(block) + offset;
    switch (field) {
    case Field::Int16: {
        const auto v = static_cast<std::int16_t>(value);
        std::memcpy(p, &v, sizeof v);
        break;
    }
    case Field::Int32: {
        const auto v = static_cast<std::int32_t>(value);
        std::memcpy(p, &v, sizeof v);
        break;
    }
    default: {
        const auto v = static_cast<float>(value);
        std::memcpy(p, &v, sizeof v);
        break;
    }
    }
}

// The parameter's member field offset.
template <class Block> std::size_t MemberOffset(const Param<Block>& p, int member)
{
    return p.offset + static_cast<std::size_t>(member) * 4;
}

// The field as its normalised value.
float Normalised(Scale scale, Precision precision, double lo, double hi, double unit, double floor, double x);
// The field for a normalised value v in 0..1.
double FromNormalised(Scale scale, Precision precision, double lo, double hi, double unit, double v);
// The display text of a field.
std::u16string DisplayText(Display display, const char* format, Scale scale, Precision precision, double lo,
                           double unit, double floor, double x);
// A new BSTR of text (E_POINTER, E_OUTOFMEMORY).
[[nodiscard]] HRESULT Bstr(const std::u16string& text, BSTR* out);

} // namespace params
