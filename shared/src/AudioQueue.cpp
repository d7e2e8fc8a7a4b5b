#include "shared/AudioQueue.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {
constexpr std::int32_t kDefaultSize = 2048;

// Positions only grow in normal use; a caller that skips backwards still lands inside.
std::int32_t Index(std::int64_t position, std::int32_t capacity)
{
    const std::int64_t r = position % capacity;
    return static_cast<std::int32_t>(r < 0 ? r + capacity : r);
}
} // namespace

CAudioQueue::CAudioQueue() : m_capacity(kDefaultSize), m_buffer(new float[kDefaultSize]()), m_growth(kDefaultSize) {}

CAudioQueue::~CAudioQueue() { delete[] m_buffer; }

void CAudioQueue::Reallocate(std::int32_t capacity, std::int32_t growthStep)
{
    capacity = std::max(capacity, 1);
    m_read.store(0);
    m_write.store(0);
    m_growth = growthStep;
    delete[] m_buffer;
    m_buffer = new float[capacity]();
    m_capacity = capacity;
}

void CAudioQueue::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_read.store(0);
    m_write.store(0);
}

std::int32_t CAudioQueue::GetCount() const
{
    return static_cast<std::int32_t>(m_write.load(std::memory_order_acquire) - m_read.load(std::memory_order_acquire));
}

bool CAudioQueue::Grow(std::int64_t needed)
{
    const std::int32_t count =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(m_write.load() - m_read.load(), 0, m_capacity));
    const std::int64_t capacity = static_cast<std::int64_t>(m_capacity) + std::max<std::int64_t>(m_growth, needed);
    // Capacities stay within int32; a buffer that cannot grow keeps its content and
    // the write that needed the room is dropped.
    if (capacity > std::numeric_limits<std::int32_t>::max())
        return false;
    auto* buffer = new (std::nothrow) float[capacity]();
    if (!buffer)
        return false;
    // The positions stay as they are and each queued sample moves to its index in the
    // larger ring: a consumer reading GetCount without the lock must never see a read
    // position rewound to 0 beside a write position not yet moved (a count far above
    // what is queued).
    const std::int64_t read = m_read.load();
    const std::int32_t newCapacity = static_cast<std::int32_t>(capacity);
    for (std::int32_t copied = 0; copied < count;) {
        const std::int32_t from = Index(read + copied, m_capacity);
        const std::int32_t to = Index(read + copied, newCapacity);
        const std::int32_t chunk = std::min({count - copied, m_capacity - from, newCapacity - to});
        std::memcpy(buffer + to, m_buffer + from, chunk * sizeof(float));
        copied += chunk;
    }
    delete[] m_buffer;
    m_buffer = buffer;
    m_capacity = newCapacity;
    return true;
}

void CAudioQueue::CopyIn(const float* samples, std::int32_t n)
{
    std::int64_t position = m_write.load();
    while (n > 0) {
        const std::int32_t index = Index(position, m_capacity);
        const std::int32_t chunk = std::min(n, m_capacity - index);
        if (samples) {
            std::memcpy(m_buffer + index, samples, chunk * sizeof(float));
            samples += chunk;
        } else {
            std::memset(m_buffer + index, 0, chunk * sizeof(float));
        }
        position += chunk;
        n -= chunk;
    }
    m_write.store(position, std::memory_order_release);
}

void CAudioQueue::CopyOut(float* destination, std::int32_t n) const
{
    std::int64_t position = m_read.load();
    while (n > 0) {
        const std::int32_t index = Index(position, m_capacity);
        const std::int32_t chunk = std::min(n, m_capacity - index);
        std::memcpy(destination, m_buffer + index, chunk * sizeof(float));
        destination += chunk;
        position += chunk;
        n -= chunk;
    }
}

void CAudioQueue::Write(const float* samples, std::int32_t n)
{
    if (n <= 0)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    const std::int64_t count = m_write.load() - m_read.load();
    if (count + n >= m_capacity) {
        if (m_growth > 0) {
            if (!Grow(n))
                return;
        } else {
            // Dropping the content moves the read position up to the write position
            // rather than both back to 0, for the same reason as in Grow.
            m_read.store(m_write.load(), std::memory_order_release);
            // A block larger than the fixed buffer keeps only its newest samples that fit.
            const std::int32_t room = m_capacity - 1;
            if (n > room) {
                if (samples)
                    samples += n - room;
                n = room;
            }
        }
    }
    CopyIn(samples, n);
}

void CAudioQueue::WriteSample(float x)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const std::int64_t count = m_write.load() - m_read.load();
    if (count + 1 >= m_capacity) {
        const std::int32_t step = std::max(m_growth, 1);
        const std::int32_t saved = m_growth;
        m_growth = step;
        const bool grown = Grow(1);
        m_growth = saved;
        if (!grown)
            return;
    }
    CopyIn(&x, 1);
}

void CAudioQueue::WriteSilence(std::int32_t n) { Write(nullptr, n); }

void CAudioQueue::Read(float* destination, std::int32_t n, std::int32_t advance)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (n > 0 && destination)
        CopyOut(destination, n);
    m_read.fetch_add(advance < 0 ? std::max(n, 0) : advance, std::memory_order_release);
}

float CAudioQueue::ReadSample()
{
    std::lock_guard<std::mutex> guard(m_lock);
    const float x = m_buffer[Index(m_read.load(), m_capacity)];
    m_read.fetch_add(1, std::memory_order_release);
    return x;
}

void CAudioQueue::Skip(std::int32_t n)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_read.fetch_add(n, std::memory_order_release);
}
