// One writer and one reader thread through the sample queue, built with ThreadSanitizer:
// every sample arrives once, in order, and no access races.
#include "shared/AudioQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(AudioQueueStress, WriterAndReaderThreads)
{
    CAudioQueue queue;
    constexpr int kTotal = 400000;
    std::thread writer([&] {
        std::vector<float> block(97);
        int next = 0;
        while (next < kTotal) {
            const int n = std::min<int>(static_cast<int>(block.size()) - next % 13, kTotal - next);
            for (int i = 0; i < n; ++i)
                block[i] = static_cast<float>(next + i);
            if (next % 5 == 0) {
                queue.WriteSample(block[0]);
                ++next;
                continue;
            }
            queue.Write(block.data(), n);
            next += n;
        }
    });
    std::vector<float> received;
    received.reserve(kTotal);
    std::vector<float> chunk(64);
    while (static_cast<int>(received.size()) < kTotal) {
        const int available = queue.GetCount();
        if (available <= 0) {
            std::this_thread::yield();
            continue;
        }
        const int n = std::min(available, static_cast<int>(chunk.size()));
        if (n >= 4 && received.size() % 3 == 0) {
            // Overlapping read: take n, keep the last n - 1 queued.
            queue.Read(chunk.data(), n, 1);
            received.push_back(chunk[0]);
        } else {
            queue.Read(chunk.data(), n);
            received.insert(received.end(), chunk.begin(), chunk.begin() + n);
        }
    }
    writer.join();
    ASSERT_EQ(static_cast<int>(received.size()), kTotal);
    for (int i = 0; i < kTotal; ++i)
        ASSERT_EQ(received[i], static_cast<float>(i)) << i;
    EXPECT_EQ(queue.GetCount(), 0);
}

// A sole consumer trusts GetCount while the producer grows the buffer: the count it
// sees must never exceed what was written, or it reads samples that were never there.
TEST(AudioQueueStress, CountStaysALowerBoundWhileTheQueueGrows)
{
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer looks for races, not torn counts; a few trials are enough there.
    constexpr int kTrials = 3;
#else
    constexpr int kTrials = 300;
#endif
    constexpr int kPerTrial = 2000;
    for (int trial = 0; trial < kTrials; ++trial) {
        CAudioQueue queue;
        // A growth step of 1 and a reader that takes one sample at a time keep the
        // producer growing the buffer on nearly every write.
        queue.Reallocate(2, 1);
        std::thread writer([&] {
            for (int i = 0; i < kPerTrial; ++i)
                queue.WriteSample(static_cast<float>(i));
        });
        std::vector<float> chunk(kPerTrial);
        int next = 0;
        bool inOrder = true;
        while (next < kPerTrial && inOrder) {
            const int available = queue.GetCount();
            if (available <= 0) {
                std::this_thread::yield();
                continue;
            }
            // Look at everything the count promises, take only the first.
            inOrder = available <= kPerTrial - next;
            const int n = std::min(available, kPerTrial - next);
            queue.Read(chunk.data(), n, 1);
            for (int i = 0; i < n && inOrder; ++i)
                inOrder = chunk[i] == static_cast<float>(next + i);
            ++next;
        }
        writer.join();
        ASSERT_TRUE(inOrder) << "trial " << trial << " at sample " << next;
    }
}
