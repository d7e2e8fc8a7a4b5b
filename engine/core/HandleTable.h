// Per-object table of opaque 64-bit handles. Handles are never addresses: a value is looked up
// and an unknown or already closed one is simply not found, so a caller's stale handle cannot
// reach freed memory. Values come from one process-wide sequence, so they are never reused and a
// handle is found only in the table that gave it, never in another reader's.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

namespace engine {

inline std::uint64_t NextHandleValue() noexcept
{
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

template <class T> class THandleTable {
public:
    std::uint64_t Add(const T& value)
    {
        const std::uint64_t h = NextHandleValue();
        std::lock_guard<std::mutex> guard(m_lock);
        m_items.emplace(h, value);
        return h;
    }
    // Runs f(T&) under the table's lock; false when the handle is unknown.
    template <class F> bool With(std::uint64_t handle, F&& f)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_items.find(handle);
        if (it == m_items.end())
            return false;
        f(it->second);
        return true;
    }
    bool Get(std::uint64_t handle, T* out) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_items.find(handle);
        if (it == m_items.end())
            return false;
        *out = it->second;
        return true;
    }
    bool Set(std::uint64_t handle, const T& value)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_items.find(handle);
        if (it == m_items.end())
            return false;
        it->second = value;
        return true;
    }
    bool Remove(std::uint64_t handle)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_items.erase(handle) != 0;
    }
    std::size_t Size() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_items.size();
    }

private:
    mutable std::mutex m_lock;
    std::map<std::uint64_t, T> m_items;
};

} // namespace engine
