// The content of one edited audio without its COM shell: format, segment list, markers and
// global loop information, with the editing operations and the edit transaction. Copy, Insert and
// Delete between two contents relink segments only; a transaction's snapshot is another content.
//
// Source: reference-holding reader handle (null = silence). AnchorRef: reference-holding anchor
// handle. Ops: the source and anchor calls (see AnchorList.h for the anchor part) plus
//   void GetFormat(const Source&, std::int32_t* rate, std::int16_t* channels).
//
// Thread: the owner's editing thread only; readers see published copies (EditedAudio.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AnchorList.h"
#include "SegmentList.h"
#include "win/errors.h"

namespace engine {

template <class Source, class AnchorRef, class Ops> class TEditedContent {
public:
    explicit TEditedContent(Ops ops = Ops()) : m_ops(std::move(ops)) {}

    // Format
    void SetFormat(std::int32_t rate, std::int16_t channels, std::int16_t bits)
    {
        m_rate = rate;
        m_channels = channels;
        m_bits = bits;
    }
    std::int32_t Rate() const { return m_rate; }
    std::int16_t Channels() const { return m_channels; }
    std::int16_t Bits() const { return m_bits; }
    std::int32_t AvgBytesPerSec() const { return m_channels * (m_bits / 8) * m_rate; }

    void SetLoopInfo(std::uint32_t note, std::uint32_t fine)
    {
        m_midiNote = note;
        m_midiFine = fine;
    }
    std::uint32_t MidiNote() const { return m_midiNote; }
    std::uint32_t MidiFine() const { return m_midiFine; }

    TSegmentList<Source>& Segments() { return m_segments; }
    const TSegmentList<Source>& Segments() const { return m_segments; }
    TAnchorList<AnchorRef>& Anchors() { return m_anchors; }
    const TAnchorList<AnchorRef>& Anchors() const { return m_anchors; }
    Ops& GetOps() { return m_ops; }
    std::int64_t GetLength() const { return m_segments.GetLength(); }

    // Segment list editing. A section whose end lies before its begin would store a segment of
    // negative length that cancels audio elsewhere: refused, nothing changes. A negative position
    // counts as 0 for the audio and the markers alike.
    [[nodiscard]] HRESULT InsertSegment(std::int64_t position, const Source& source, std::int64_t begin,
                                        std::int64_t end)
    {
        if (end < begin)
            return E_INVALIDARG;
        position = std::max<std::int64_t>(position, 0);
        AdoptFormat(source);
        m_segments.InsertAt(position, source, begin, end);
        MoveMarkersForInsertion(m_anchors, position, end - begin, m_ops);
        return S_OK;
    }

    [[nodiscard]] HRESULT AppendSegment(const Source& source, std::int64_t begin, std::int64_t end)
    {
        if (end < begin)
            return E_INVALIDARG;
        AdoptFormat(source);
        m_segments.Append(source, begin, end);
        return S_OK;
    }

    void Clear()
    {
        m_segments.Clear();
        m_anchors.Clear();
    }

    // dest becomes a copy of [b, e): segments relinked, markers moved by -b within the range,
    // loop information copied. The audio of a negative begin starts at 0, and so do the markers.
    void Copy(TEditedContent& dest, std::int64_t b, std::int64_t e) const
    {
        b = std::max<std::int64_t>(b, 0);
        if (&dest == this) {
            // Copying into itself must not clear the content it reads from.
            TEditedContent part(m_ops);
            Copy(part, b, e);
            const_cast<TEditedContent&>(*this).TakeFrom(part);
            return;
        }
        dest.Clear();
        dest.SetFormat(m_rate, m_channels, m_bits);
        // A piece of a stored segment is never reversed, so appending it cannot be refused.
        m_segments.ForEachPiece(b, e, [&](const TPiece<Source>& piece) {
            (void)dest.AppendSegment(*piece.source, piece.begin, piece.end);
        });
        CopyMarkers(m_anchors, -b, true, b, e, m_ops, [&](const AnchorRef& a) { dest.m_anchors.Add(a); });
        dest.SetLoopInfo(m_midiNote, m_midiFine);
    }

    void CopyAll(TEditedContent& dest) const
    {
        if (&dest == this)
            return;
        dest.Clear();
        dest.SetFormat(m_rate, m_channels, m_bits);
        for (const auto& s : m_segments.Segments())
            (void)dest.AppendSegment(s.m_source, s.m_nBegin, s.m_nEnd); // a stored segment is never reversed
        CopyMarkers(m_anchors, 0, false, 0, 0, m_ops, [&](const AnchorRef& a) { dest.m_anchors.Add(a); });
        dest.SetLoopInfo(m_midiNote, m_midiFine);
    }

    void Insert(std::int64_t position, const TEditedContent& other)
    {
        if (&other == this) {
            TEditedContent self(m_ops);
            CopyAll(self);
            Insert(position, self);
            return;
        }
        std::vector<TAudioSegment<Source>> segments(other.m_segments.Segments().begin(),
                                                    other.m_segments.Segments().end());
        InsertContent(position, segments, other.m_bits, other.m_anchors, other.m_midiNote, other.m_midiFine);
    }

    // The body of Insert, for content that may come from another holder: its segments in order,
    // its word length, markers and loop information.
    void InsertContent(std::int64_t position, const std::vector<TAudioSegment<Source>>& segments, std::int16_t bits,
                       const TAnchorList<AnchorRef>& anchors, std::uint32_t note, std::uint32_t fine)
    {
        position = std::max<std::int64_t>(position, 0);
        auto where = m_segments.SplitAt(position);
        std::int64_t total = 0;
        for (const auto& s : segments) {
            // The inserted audio's word length is taken over along with rate and channels.
            if (AdoptFormat(s.m_source))
                m_bits = bits;
            m_segments.InsertBefore(where, s.m_source, s.m_nBegin, s.m_nEnd);
            total += s.GetLength();
        }
        MoveMarkersForInsertion(m_anchors, position, total, m_ops);
        CopyMarkers(anchors, position, false, 0, 0, m_ops, [&](const AnchorRef& a) { m_anchors.Add(a); });
        SetLoopInfo(note, fine);
    }

    // Removes [b, e); a reversed range is refused, a negative begin counts as 0.
    [[nodiscard]] HRESULT Delete(std::int64_t b, std::int64_t e)
    {
        if (e < b)
            return E_INVALIDARG;
        b = std::max<std::int64_t>(b, 0);
        e = std::max<std::int64_t>(e, 0);
        TEditedContent before(m_ops), after(m_ops);
        const std::int64_t n = GetLength();
        Copy(before, 0, b);
        Copy(after, e, n);
        Clear();
        Insert(0, before);
        Insert(b, after);
        return S_OK;
    }

    // Transactions. onStoreUndo is raised before anything changes; onContentChanged after a commit
    // or a refresh.
    [[nodiscard]] HRESULT InitChange(bool storeUndo, const std::u16string* operation,
                                     const std::function<void()>& onStoreUndo)
    {
        if (m_snapshot)
            return E_FAIL;
        if (storeUndo && onStoreUndo)
            onStoreUndo();
        auto snapshot = std::make_unique<TEditedContent>(m_ops);
        Copy(*snapshot, 0, GetLength());
        m_hasOperation = operation != nullptr;
        m_operation = operation ? *operation : std::u16string();
        m_snapshot = std::move(snapshot);
        return S_OK;
    }
    bool InTransaction() const { return m_snapshot != nullptr; }

    [[nodiscard]] HRESULT CommitChange(const std::function<void()>& onContentChanged)
    {
        if (!m_snapshot)
            return E_FAIL;
        m_snapshot.reset();
        if (onContentChanged)
            onContentChanged();
        return S_OK;
    }

    [[nodiscard]] HRESULT RollbackChange()
    {
        if (!m_snapshot)
            return E_FAIL;
        Clear();
        auto snapshot = std::move(m_snapshot);
        snapshot->Copy(*this, 0, snapshot->GetLength());
        return S_OK;
    }

    [[nodiscard]] HRESULT RefreshViews(const std::function<void()>& onContentChanged)
    {
        if (!m_snapshot)
            return E_FAIL;
        if (onContentChanged)
            onContentChanged();
        return S_OK;
    }

    bool LastOperation(std::u16string* name) const
    {
        *name = m_operation;
        return m_hasOperation;
    }

private:
    void TakeFrom(TEditedContent& other)
    {
        Clear();
        m_segments = std::move(other.m_segments);
        m_anchors = std::move(other.m_anchors);
        SetFormat(other.m_rate, other.m_channels, other.m_bits);
        SetLoopInfo(other.m_midiNote, other.m_midiFine);
    }

    // A content without a format takes the one of its first real source.
    bool AdoptFormat(const Source& source)
    {
        if ((m_rate == 0 || m_channels == 0) && source) {
            std::int32_t rate = 0;
            std::int16_t channels = 0;
            m_ops.GetFormat(source, &rate, &channels);
            m_rate = rate;
            m_channels = channels;
            return true;
        }
        return false;
    }

    mutable Ops m_ops;
    TSegmentList<Source> m_segments;
    TAnchorList<AnchorRef> m_anchors;
    std::int32_t m_rate = 1;
    std::int16_t m_channels = 0;
    std::int16_t m_bits = 16;
    std::uint32_t m_midiNote = 60;
    std::uint32_t m_midiFine = 0;
    std::unique_ptr<TEditedContent> m_snapshot;
    std::u16string m_operation;
    bool m_hasOperation = false;
};

} // namespace engine
