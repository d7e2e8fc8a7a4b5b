// Per-object table of opaque 64-bit handles, on the suite's one id table (win::IdTable). Handles
// are never addresses: a value is looked up and an unknown or already closed one is simply not
// found, so a caller's stale handle cannot reach freed memory. Values come from one process-wide
// sequence, so they are never reused and a handle is found only in the table that gave it, never
// in another reader's.
//
// Thread: any thread; each call takes the table's lock.
#pragma once

#include <cstdint>

#include "win/idtable.h"

namespace engine {

inline win::IdSequence<std::uint64_t>& ReaderHandleIds() noexcept
{
    static win::IdSequence<std::uint64_t> ids;
    return ids;
}

template <class T> class THandleTable {
public:
    THandleTable() : m_items(ReaderHandleIds()) {}

    // 0 never names a handle, so a caller that stores it finds nothing later.
    std::uint64_t Add(const T& value) { return m_items.Add(value); }
    // Runs f(T&) under the table's lock; false when the handle is unknown.
    template <class F> bool With(std::uint64_t handle, F&& f) { return m_items.With(handle, std::forward<F>(f)); }
    [[nodiscard]] bool Get(std::uint64_t handle, T* out) const { return m_items.Get(handle, *out); }
    [[nodiscard]] bool Set(std::uint64_t handle, const T& value) { return m_items.Set(handle, value); }
    [[nodiscard]] bool Remove(std::uint64_t handle) { return m_items.Remove(handle); }
    std::size_t Size() const { return m_items.Size(); }

private:
    win::IdTable<T> m_items;
};

} // namespace engine
