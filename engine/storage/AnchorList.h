// The list of markers every holder keeps: anchor references in the order they were added, each
// entry named by an opaque 64-bit handle that stays valid while the entry is in the list. Handles
// are ids looked up in the list, never addresses, so a removed entry's handle is refused.
//
// Thread: the holder's editing thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <list>
#include <map>

#include "win/errors.h"
#include "win/types.h"

namespace engine {

template <class Ref> class TAnchorList {
public:
    struct Entry {
        std::uint64_t handle;
        Ref anchor;
    };

    std::uint64_t Add(Ref anchor)
    {
        const std::uint64_t h = m_next++;
        m_entries.push_back(Entry{h, std::move(anchor)});
        m_index[h] = std::prev(m_entries.end());
        return h;
    }

    std::uint64_t First() const { return m_entries.empty() ? 0 : m_entries.front().handle; }

    // E_FAIL for the handle 0 (none), E_INVALIDARG for a handle that names no entry.
    HRESULT Next(std::uint64_t* handle) const
    {
        if (*handle == 0)
            return E_FAIL;
        auto it = m_index.find(*handle);
        if (it == m_index.end())
            return E_INVALIDARG;
        auto next = std::next(it->second);
        *handle = next == m_entries.end() ? 0 : next->handle;
        return S_OK;
    }

    HRESULT Get(std::uint64_t handle, Ref* out) const
    {
        if (handle == 0)
            return E_FAIL;
        auto it = m_index.find(handle);
        if (it == m_index.end())
            return E_INVALIDARG;
        *out = it->second->anchor;
        return S_OK;
    }

    HRESULT Remove(std::uint64_t handle)
    {
        if (handle == 0)
            return E_FAIL;
        auto it = m_index.find(handle);
        if (it == m_index.end())
            return E_INVALIDARG;
        m_entries.erase(it->second);
        m_index.erase(it);
        return S_OK;
    }

    void Clear()
    {
        m_index.clear();
        m_entries.clear();
    }

    std::size_t Size() const { return m_entries.size(); }
    const std::list<Entry>& Entries() const { return m_entries; }

private:
    std::list<Entry> m_entries;
    std::map<std::uint64_t, typename std::list<Entry>::iterator> m_index;
    std::uint64_t m_next = 1;
};

// Marker edits that follow segment edits. Ops supplies, for a Ref:
//   std::int64_t Position(const Ref&); void SetPosition(const Ref&, std::int64_t);
//   bool Duration(const Ref&, std::int64_t* d)  (true for regions and loops);
//   void SetDuration(const Ref&, std::int64_t); Ref Duplicate(const Ref&) (null on failure).

// An insertion of n frames at p moves markers at or after p and cuts regions that span p in two.
// The walk runs backwards over the entries that existed before, so duplicates appended during it
// are not visited again.
template <class Ref, class Ops>
void MoveMarkersForInsertion(TAnchorList<Ref>& list, std::int64_t p, std::int64_t n, Ops& ops)
{
    const auto& entries = list.Entries();
    if (entries.empty())
        return;
    auto it = std::prev(entries.end());
    while (true) {
        const Ref anchor = it->anchor;
        const std::int64_t pos = ops.Position(anchor);
        if (pos >= p)
            ops.SetPosition(anchor, pos + n);
        std::int64_t d = 0;
        if (ops.Duration(anchor, &d) && pos < p && pos + d > p) {
            ops.SetDuration(anchor, p - pos);
            Ref tail = ops.Duplicate(anchor);
            if (tail) {
                ops.SetPosition(tail, p + n);
                ops.SetDuration(tail, d - (p - pos));
                list.Add(tail);
            }
        }
        if (it == entries.begin())
            break;
        --it;
    }
}

// Copies each marker with offset o into add(Ref); with a restriction only what lies in [b, e),
// regions clipped to it and dropped when nothing remains.
template <class Ref, class Ops, class AddFn>
void CopyMarkers(const TAnchorList<Ref>& from, std::int64_t o, bool restrict, std::int64_t b, std::int64_t e, Ops& ops,
                 AddFn&& add)
{
    for (const auto& entry : from.Entries()) {
        const std::int64_t pos = ops.Position(entry.anchor);
        std::int64_t d = 0;
        if (ops.Duration(entry.anchor, &d)) {
            std::int64_t cb = pos, ce = pos + d;
            if (restrict) {
                cb = std::max(cb, b);
                ce = std::min(ce, e);
            }
            if (ce <= cb)
                continue;
            Ref copy = ops.Duplicate(entry.anchor);
            if (!copy)
                continue;
            ops.SetPosition(copy, o + cb);
            ops.SetDuration(copy, ce - cb);
            add(copy);
        } else {
            if (restrict && !(b <= pos && pos < e))
                continue;
            Ref copy = ops.Duplicate(entry.anchor);
            if (!copy)
                continue;
            ops.SetPosition(copy, o + pos);
            add(copy);
        }
    }
}

} // namespace engine
