// TPublished<T>: one immutable state that a writer replaces and readers on other threads take,
// a shared pointer to const published under a lock held only for the pointer's copy or swap
// (never while a state is built or read, and the replaced state is released outside it). Used in
// place of std::atomic<std::shared_ptr>, whose load in the GCC 12 library unlocks with relaxed
// order, so a reader's copy is not ordered before the next publication.
//
// Thread: any thread.
#pragma once

#include <memory>
#include <mutex>

namespace engine {

template <class T> class TPublished {
public:
    std::shared_ptr<const T> Get() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_value;
    }

    void Publish(std::shared_ptr<const T> value)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_value.swap(value);
        }
        // value now holds the replaced state, released here unless a reader still holds it.
    }

private:
    mutable std::mutex m_lock;
    std::shared_ptr<const T> m_value;
};

} // namespace engine
