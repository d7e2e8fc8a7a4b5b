// First-in first-out store of float samples: a ring buffer with 64-bit read and write
// positions, locked so one thread can write while another reads. It knows nothing of
// channels; callers move interleaved samples in multiples of their channel count.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class CAudioQueue {
public:
    CAudioQueue();
    CAudioQueue(const CAudioQueue&) = delete;
    CAudioQueue& operator=(const CAudioQueue&) = delete;
    virtual ~CAudioQueue();

    // Drops the content. Not locked: only while no other thread uses the queue.
    // A growth step of 0 or less makes a fixed-size queue.
    void Reallocate(std::int32_t capacity, std::int32_t growthStep);
    void Clear();
    // Without the lock; a sole consumer may rely on it as a lower bound.
    std::int32_t GetCount() const;
    std::int32_t GetCapacity() const { return m_capacity; }

    void Write(const float* samples, std::int32_t n);
    void WriteSample(float x);
    void WriteSilence(std::int32_t n);
    // Copies n samples and then advances by `advance` (n when negative), so reading
    // n with a smaller advance leaves the last n - advance samples queued. The count
    // is not checked: taking at most GetCount samples is the caller's rule.
    void Read(float* destination, std::int32_t n, std::int32_t advance = -1);
    float ReadSample();
    void Skip(std::int32_t n);

private:
    [[nodiscard]] bool Grow(std::int64_t needed);
    void CopyIn(const float* samples, std::int32_t n);
    void CopyOut(float* destination, std::int32_t n) const;

    mutable std::mutex m_lock;
    std::atomic<std::int64_t> m_read{0};
    std::atomic<std::int64_t> m_write{0};
    std::int32_t m_capacity = 0;
    float* m_buffer = nullptr;
    std::int32_t m_growth = 0;
};
