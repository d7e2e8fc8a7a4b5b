// The segment list of edited audio: an ordered list of segments over source readers, with the
// split and cut arithmetic that editing and reading share. Edits only relink segments, so their
// cost depends on the number of segments, never on the amount of audio.
//
// Source is a reference-holding handle to a reader (a COM smart pointer in the engine, anything
// copyable in tests); a default-constructed (null) Source is a silent segment.
//
// Thread: one thread at a time; a list published to readers is a copy never changed again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <list>
#include <utility>
#include <vector>

#include "engine/Section.h"

namespace engine {

template <class Source> class TAudioSegment : public CSection {
public:
    TAudioSegment(std::int64_t begin, std::int64_t end, Source source)
        : CSection(begin, end),
          m_source(std::move(source))
    {}
    TAudioSegment(const TAudioSegment&) = default;
    TAudioSegment& operator=(const TAudioSegment&) = default;

    Source m_source;
};

// One piece of a cut: the part [begin, end) of a segment's source.
template <class Source> struct TPiece {
    const Source* source;
    std::int64_t begin;
    std::int64_t end;
    std::int64_t Length() const { return end - begin; }
};

// Calls f with the piece of [b, e) that segment s, which starts at `start` in play order,
// covers, if it covers any.
template <class Source, class F>
void PieceOf(const TAudioSegment<Source>& s, std::int64_t start, std::int64_t b, std::int64_t e, F& f)
{
    // Wide arithmetic: a range far from the content must not wrap into a segment. A piece that
    // counts lies inside its segment, so its bounds fit again.
    __int128 pb = static_cast<__int128>(s.m_nBegin) + b - start;
    if (pb < s.m_nBegin)
        pb = s.m_nBegin;
    __int128 pe = static_cast<__int128>(s.m_nBegin) + e - start;
    if (pe > s.m_nEnd)
        pe = s.m_nEnd;
    if (pe > pb)
        f(TPiece<Source>{&s.m_source, static_cast<std::int64_t>(pb), static_cast<std::int64_t>(pe)});
}

template <class Source> class TSegmentList {
public:
    using SourceType = Source;
    using Segment = TAudioSegment<Source>;
    using List = std::list<Segment>;
    using iterator = typename List::iterator;

    TSegmentList() = default;
    // A copy holds the same segments (and references to the same sources) but no walk.
    TSegmentList(const TSegmentList& other) : m_segments(other.m_segments) {}
    TSegmentList& operator=(const TSegmentList& other)
    {
        m_segments = other.m_segments;
        m_walking = false;
        return *this;
    }
    TSegmentList(TSegmentList&&) = default;
    TSegmentList& operator=(TSegmentList&&) = default;

    std::int64_t GetLength() const
    {
        std::int64_t total = 0;
        for (const Segment& s : m_segments)
            total += s.GetLength();
        return total;
    }

    const List& Segments() const { return m_segments; }
    bool IsEmpty() const { return m_segments.empty(); }

    // Splits at position p and returns the iterator before which new segments go. A position on a
    // boundary selects the boundary, so a split never makes an empty segment. A negative position
    // counts as 0, which no caller passes but which must not make a segment reach before its source.
    iterator SplitAt(std::int64_t p)
    {
        if (p <= 0)
            return m_segments.begin();
        std::int64_t start = 0;
        for (auto it = m_segments.begin(); it != m_segments.end(); ++it) {
            const std::int64_t end = start + it->GetLength();
            if (p == end)
                return std::next(it);
            if (p < end) {
                Segment tail(*it);
                tail.m_nBegin = it->m_nBegin + (p - start);
                auto after = std::next(it);
                m_segments.insert(after, tail);
                it->m_nEnd = tail.m_nBegin;
                return std::next(it);
            }
            start = end;
        }
        return m_segments.end();
    }

    void InsertAt(std::int64_t position, Source source, std::int64_t begin, std::int64_t end)
    {
        auto where = SplitAt(position);
        m_segments.insert(where, Segment(begin, end, std::move(source)));
    }

    void Append(Source source, std::int64_t begin, std::int64_t end)
    {
        m_segments.emplace_back(begin, end, std::move(source));
    }

    void InsertBefore(iterator where, Source source, std::int64_t begin, std::int64_t end)
    {
        m_segments.insert(where, Segment(begin, end, std::move(source)));
    }

    // Removes the segments from the last to the first, releasing each source as it goes,
    // and ends a walk.
    void Clear()
    {
        while (!m_segments.empty())
            m_segments.pop_back();
        m_walking = false;
    }

    // The walk of GetFirstSegment / GetNextSegment: one cursor per list.
    const Segment* First()
    {
        m_cursor = m_segments.begin();
        m_walking = m_cursor != m_segments.end();
        return m_walking ? &*m_cursor : nullptr;
    }
    const Segment* Next()
    {
        if (!m_walking)
            return nullptr;
        ++m_cursor;
        if (m_cursor == m_segments.end()) {
            m_walking = false;
            return nullptr;
        }
        return &*m_cursor;
    }

    // Calls f(piece) for each non-empty piece of [b, e) in play order.
    template <class F> void ForEachPiece(std::int64_t b, std::int64_t e, F&& f) const
    {
        std::int64_t start = 0;
        for (const Segment& s : m_segments) {
            PieceOf(s, start, b, e, f);
            start += s.GetLength();
        }
    }

private:
    List m_segments;
    iterator m_cursor{};
    bool m_walking = false;
};

// An immutable copy of a segment list, as readers see it: the segments in a vector with the
// position each starts at, so a read finds its first segment by binary search and its cost does
// not grow with the segments outside the range it reads.
template <class Source> class TSegmentArray {
public:
    using SourceType = Source;

    TSegmentArray() = default;
    explicit TSegmentArray(const TSegmentList<Source>& list)
        : m_segments(list.Segments().begin(), list.Segments().end())
    {
        m_starts.reserve(m_segments.size());
        for (const auto& s : m_segments) {
            m_starts.push_back(m_length);
            m_length += s.GetLength();
        }
    }

    std::int64_t GetLength() const { return m_length; }

    // The pieces TSegmentList::ForEachPiece gives for the same segments, in the same order.
    template <class F> void ForEachPiece(std::int64_t b, std::int64_t e, F&& f) const
    {
        // The last segment that starts at or before b; those before it end at or before b.
        auto first = std::upper_bound(m_starts.begin(), m_starts.end(), b);
        std::size_t i = first == m_starts.begin() ? 0 : static_cast<std::size_t>(first - m_starts.begin()) - 1;
        for (; i < m_segments.size() && m_starts[i] < e; ++i)
            PieceOf(m_segments[i], m_starts[i], b, e, f);
    }

private:
    std::vector<TAudioSegment<Source>> m_segments;
    std::vector<std::int64_t> m_starts;
    std::int64_t m_length = 0;
};

} // namespace engine
