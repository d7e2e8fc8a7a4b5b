/*
 * Checks the sample queue from a single thread: when it grows, how it reuses freed space, how
 * overlapping reads advance, and what a queue of fixed size discards. Most tests write ramps in
 * which a sample's value is its position in the stream, so a lost, repeated or misplaced sample
 * shows up as a wrong number.
 */
#include "shared/AudioQueue.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

std::vector<float> Ramp(int n, float start = 0.0f)
{
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

// Leaves the queue empty, so a comparison of the result also proves that nothing extra was queued.
std::vector<float> ReadAll(CAudioQueue& q)
{
    std::vector<float> out(q.GetCount());
    q.Read(out.data(), static_cast<int>(out.size()));
    return out;
}

} // namespace

// The count must stay below the capacity: 2047 samples fit in 2048, and the next one forces
// growth. A single block of 3000 grows the buffer by its own size.
TEST(AudioQueue, GrowsWhenTheCountWouldReachTheCapacity)
{
    CAudioQueue q;
    const auto ramp = Ramp(2048);
    q.Write(ramp.data(), 2047);
    EXPECT_EQ(q.GetCapacity(), 2048);
    q.WriteSample(ramp[2047]);
    EXPECT_EQ(q.GetCapacity(), 4096);
    EXPECT_EQ(ReadAll(q), ramp);

    CAudioQueue big;
    const auto block = Ramp(3000);
    big.Write(block.data(), 3000);
    EXPECT_EQ(big.GetCapacity(), 2048 + 3000);
    EXPECT_EQ(ReadAll(big), block);
}

TEST(AudioQueue, WrapsAroundTheEndOfTheBuffer)
{
    CAudioQueue q;
    const auto a = Ramp(1500);
    const auto b = Ramp(1500, 1500.0f);
    q.Write(a.data(), 1500);
    std::vector<float> first(1000);
    q.Read(first.data(), 1000);
    q.Write(b.data(), 1500);
    // 500 samples were left and 1500 came in, so 2000 fit without growth although 3000 were
    // written in all. The space freed by the read must have been reused.
    EXPECT_EQ(q.GetCapacity(), 2048);
    std::vector<float> rest(2000);
    q.Read(rest.data(), 2000);
    EXPECT_EQ(rest, Ramp(2000, 1000.0f));
    EXPECT_EQ(q.GetCount(), 0);
}

TEST(AudioQueue, ReadWithSmallerAdvanceKeepsTheOverlap)
{
    CAudioQueue q;
    const auto ramp = Ramp(1024);
    q.Write(ramp.data(), 1024);
    std::vector<float> frame(1024);
    // Copies 1024 samples but consumes 256, leaving 768. The next sample is therefore 256, and
    // skipping 257 to 263 leads to 264.
    q.Read(frame.data(), 1024, 256);
    EXPECT_EQ(frame, ramp);
    EXPECT_EQ(q.GetCount(), 768);
    EXPECT_EQ(q.ReadSample(), 256.0f);
    q.Skip(7);
    EXPECT_EQ(q.ReadSample(), 264.0f);
}

TEST(AudioQueue, ClearKeepsTheGrownCapacity)
{
    CAudioQueue q;
    q.WriteSilence(5000);
    const int grown = q.GetCapacity();
    EXPECT_GT(grown, 2048);
    q.Clear();
    EXPECT_EQ(q.GetCount(), 0);
    EXPECT_EQ(q.GetCapacity(), grown);
    std::vector<float> zeros(5000);
    q.WriteSilence(10);
    EXPECT_EQ(ReadAll(q), std::vector<float>(10, 0.0f));
}

TEST(AudioQueue, FixedSizeQueueDropsOldContent)
{
    CAudioQueue q;
    // A growth step of 0 fixes the capacity. 60 + 50 samples do not fit in 100, and the older
    // block is dropped whole rather than trimmed.
    q.Reallocate(100, 0);
    const auto a = Ramp(60);
    const auto b = Ramp(50, 1000.0f);
    q.Write(a.data(), 60);
    q.Write(b.data(), 50);
    EXPECT_EQ(q.GetCapacity(), 100);
    EXPECT_EQ(ReadAll(q), b);

    // A block larger than the whole buffer keeps its newest samples and stays in bounds.
    const auto huge = Ramp(1000);
    q.Write(huge.data(), 1000);
    EXPECT_EQ(q.GetCapacity(), 100);
    // One slot stays free, so 99 of the 1000 samples survive: 901 to 999.
    EXPECT_EQ(ReadAll(q), Ramp(99, 901.0f));
}
