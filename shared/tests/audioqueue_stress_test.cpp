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
