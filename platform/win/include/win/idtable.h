// The one policy for every table that hands out ids for values (kernel handles, device
// handles, window and GDI handles, marshalling tokens, reader handles, live-object
// tokens): an id is issued once and never again while the process lives, so a stale id
// (closed, never issued, or kept from an earlier session) finds nothing instead of a
// newer value. When a sequence has issued its last id it refuses to issue more rather
// than wrap back onto ids it gave before. 0 is never an id.
//
// Thread: every call may come from any thread. A value leaves the table before it is
// destroyed, so its destructor runs outside the table's lock and may use the table.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace win {

// Issues first, first + step, first + 2 * step, ... up to last, then only 0.
template <typename Id = std::uint64_t> class IdSequence {
    static_assert(std::is_unsigned_v<Id>, "ids are unsigned");

public:
    // A sequence that cannot issue anything (first of 0, first past last, a step of 0) is
    // spent from the start.
    explicit constexpr IdSequence(Id first = 1, Id step = 1, Id last = std::numeric_limits<Id>::max()) noexcept
        : m_next(first == 0 || first > last || step == 0 ? 0 : first),
          m_step(step),
          m_last(last)
    {}
    IdSequence(const IdSequence&) = delete;
    IdSequence& operator=(const IdSequence&) = delete;

    // The next id, or 0 once the range is spent.
    [[nodiscard]] Id Next() noexcept
    {
        Id id = m_next.load(std::memory_order_relaxed);
        for (;;) {
            if (id == 0)
                return 0;
            const Id after = m_last - id < m_step ? Id(0) : Id(id + m_step);
            if (m_next.compare_exchange_weak(id, after, std::memory_order_relaxed))
                return id;
        }
    }

    // Moves on so that the next id is at least `next` (never back, so nothing issued is
    // issued again); past `last` the sequence is spent. Lets a test reach the end of a range.
    void SkipTo(Id next) noexcept
    {
        Id id = m_next.load(std::memory_order_relaxed);
        while (id != 0 && id < next) {
            const Id steps = Id((next - id) / m_step + ((next - id) % m_step != 0));
            const Id after = (m_last - id) / m_step < steps ? Id(0) : Id(id + steps * m_step);
            if (m_next.compare_exchange_weak(id, after, std::memory_order_relaxed))
                return;
        }
    }

private:
    std::atomic<Id> m_next;
    const Id m_step;
    const Id m_last;
};

// Values by id. T is what the owner keeps per id: usually a shared_ptr or a counted
// reference, so a caller can hold the value after the lock is gone.
template <typename T, typename Id = std::uint64_t> class IdTable {
public:
    using IdType = Id;
    enum class After { Keep, Remove };

    // Ids from a sequence of the table's own.
    explicit IdTable(Id first = 1, Id step = 1, Id last = std::numeric_limits<Id>::max())
        : m_own(first, step, last),
          m_ids(&m_own)
    {}
    // Ids from a sequence several tables share, so an id is found only in the table that
    // issued it.
    explicit IdTable(IdSequence<Id>& shared) : m_ids(&shared) {}
    IdTable(const IdTable&) = delete;
    IdTable& operator=(const IdTable&) = delete;

    // The value's new id; 0, and the value dropped, once the ids are spent.
    [[nodiscard]] Id Add(T value)
    {
        const Id id = m_ids->Next();
        if (id == 0)
            return 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.emplace(id, std::move(value));
        return id;
    }

    // Runs f(T&) under the table's lock; false for an id the table does not hold.
    template <class F> bool With(Id id, F&& f) { return WithEntry(*this, id, f); }
    template <class F> bool With(Id id, F&& f) const { return WithEntry(*this, id, f); }
    // Runs f(T&) under the lock and takes the entry out when f answers After::Remove,
    // so a look-up and a removal that depends on it are one step.
    template <class F> bool Visit(Id id, F&& f)
    {
        std::optional<T> removed; // destroyed after the lock
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_items.find(id);
        if (it == m_items.end())
            return false;
        if (f(it->second) == After::Remove) {
            removed.emplace(std::move(it->second));
            m_items.erase(it);
        }
        return true;
    }

    // A copy of the value; false for an unknown id.
    [[nodiscard]] bool Get(Id id, T& out) const
    {
        return With(id, [&](const T& value) { out = value; });
    }
    // A copy of the value, or T{} for an unknown id (for pointer-like values).
    T Find(Id id) const
    {
        T out{};
        (void)Get(id, out); // an unknown id answers T{}
        return out;
    }
    // Replaces the value under an id the table holds; false for an unknown one.
    bool Set(Id id, T value)
    {
        return With(id, [&](T& held) { std::swap(held, value); }); // the old value goes with `value`
    }

    // The value, out of the table; nothing for an unknown id.
    std::optional<T> Take(Id id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_items.find(id);
        if (it == m_items.end())
            return std::nullopt;
        std::optional<T> value(std::move(it->second));
        m_items.erase(it);
        return value;
    }
    bool Remove(Id id) { return Take(id).has_value(); }

    std::size_t Size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.size();
    }
    // Every entry, oldest first, copied under the lock.
    std::vector<std::pair<Id, T>> Snapshot() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return {m_items.begin(), m_items.end()};
    }

private:
    template <class Self, class F> static bool WithEntry(Self& self, Id id, F& f)
    {
        std::lock_guard<std::mutex> lock(self.m_mutex);
        const auto it = self.m_items.find(id);
        if (it == self.m_items.end())
            return false;
        f(it->second);
        return true;
    }

    IdSequence<Id> m_own;
    IdSequence<Id>* m_ids;
    mutable std::mutex m_mutex;
    std::map<Id, T> m_items; // ordered by id, which is the order of issue
};

} // namespace win
