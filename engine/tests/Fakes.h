// Plain C++ stand-ins for readers and anchors, so the editing arithmetic is tested without COM.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "EditedContent.h"

namespace fakes {

struct Source {
    std::string name;
    std::int32_t rate = 44100;
    std::int16_t channels = 2;
    // Sample of frame f, channel c: a value that tells source, frame and channel apart.
    float Sample(std::int64_t f, int c) const
    {
        return static_cast<float>(static_cast<double>(name[0]) + static_cast<double>(f) * 1e-3 + c * 0.5);
    }
};
using SourceRef = std::shared_ptr<Source>;

inline SourceRef MakeSource(const std::string& name, std::int16_t channels = 2)
{
    auto s = std::make_shared<Source>();
    s->name = name;
    s->channels = channels;
    return s;
}

struct Anchor {
    bool region = false;
    std::int64_t position = 0;
    std::int64_t duration = 0;
    std::string name;
};
using AnchorRef = std::shared_ptr<Anchor>;

inline AnchorRef Label(std::int64_t pos, std::string name = "")
{
    return std::make_shared<Anchor>(Anchor{false, pos, 0, std::move(name)});
}
inline AnchorRef Region(std::int64_t pos, std::int64_t dur, std::string name = "")
{
    return std::make_shared<Anchor>(Anchor{true, pos, dur, std::move(name)});
}

struct Ops {
    void GetFormat(const SourceRef& s, std::int32_t* rate, std::int16_t* ch) const
    {
        *rate = s->rate;
        *ch = s->channels;
    }
    std::int64_t Position(const AnchorRef& a) const { return a->position; }
    void SetPosition(const AnchorRef& a, std::int64_t p) const { a->position = p; }
    bool Duration(const AnchorRef& a, std::int64_t* d) const
    {
        *d = a->duration;
        return a->region;
    }
    void SetDuration(const AnchorRef& a, std::int64_t d) const { a->duration = d; }
    AnchorRef Duplicate(const AnchorRef& a) const { return std::make_shared<Anchor>(*a); }
};

using Content = engine::TEditedContent<SourceRef, AnchorRef, Ops>;

// "X[0,30) Z[10,20)" style description of a content's segments; "-" for silence.
inline std::string Describe(const Content& c)
{
    std::string out;
    for (const auto& s : c.Segments().Segments()) {
        if (!out.empty())
            out += ' ';
        out += (s.m_source ? s.m_source->name : std::string("-")) + "[" + std::to_string(s.m_nBegin) + "," +
               std::to_string(s.m_nEnd) + ")";
    }
    return out;
}

// "L10 R5+30" description of the markers in list order.
inline std::string DescribeMarkers(const Content& c)
{
    std::string out;
    for (const auto& e : c.Anchors().Entries()) {
        if (!out.empty())
            out += ' ';
        out += (e.anchor->region ? "R" : "L") + std::to_string(e.anchor->position);
        if (e.anchor->region)
            out += "+" + std::to_string(e.anchor->duration);
    }
    return out;
}

} // namespace fakes
