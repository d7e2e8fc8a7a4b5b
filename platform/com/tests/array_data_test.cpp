// Array data kept for reuse: every array still gets zeroed data of its size, a kept block is
// never handed to two live arrays, and SafeArrayRedim keeps contents and zeroes what it adds,
// across the sizes the C library serves and the sizes that are kept.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "array_data.h"
#include "com/automation.h"

namespace {

struct ArrayDeleter {
    void operator()(SAFEARRAY* psa) const { EXPECT_EQ(SafeArrayDestroy(psa), S_OK); }
};
using ArrayPtr = std::unique_ptr<SAFEARRAY, ArrayDeleter>;

// Element counts of 4-byte floats: below, at and between the kept classes, and past them.
const ULONG kCounts[] = {0, 1, 1000, 8191, 8192, 8193, 10240, 10241, 32768, 100000, 1u << 23, (1u << 23) + 1};

bool AllZero(const SAFEARRAY* psa, std::size_t from, std::size_t to)
{
    const auto* f = static_cast<const float*>(psa->pvData);
    for (std::size_t i = from; i < to; ++i)
        if (f[i] != 0.0f)
            return false;
    return true;
}

void Fill(SAFEARRAY* psa, float value)
{
    auto* f = static_cast<float*>(psa->pvData);
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i)
        f[i] = value + static_cast<float>(i % 1024);
}

TEST(ArrayData, EveryArrayIsZeroedAndHoldsItsSizeAlsoAfterADirtyOneOfItsSizeWentBack)
{
    for (ULONG n : kCounts) {
        SCOPED_TRACE(n);
        void* first = nullptr;
        for (int round = 0; round < 3; ++round) {
            ArrayPtr psa(SafeArrayCreateVector(VT_R4, 0, n));
            ASSERT_NE(psa, nullptr);
            ASSERT_NE(psa->pvData, nullptr);
            EXPECT_GE(com::detail::ArrayDataCapacity(psa->pvData), std::size_t{n} * sizeof(float));
            EXPECT_TRUE(AllZero(psa.get(), 0, n)) << "round " << round;
            Fill(psa.get(), 7.0f); // dirties every byte the next array of this size may get
            if (round == 0) {
                first = psa->pvData;
            } else if (n >= 8192 && n <= (1u << 23)) {
                EXPECT_EQ(psa->pvData, first) << "kept data is reused";
            }
        }
    }
}

TEST(ArrayData, LiveArraysOfOneSizeNeverShareData)
{
    std::vector<ArrayPtr> live;
    for (int i = 0; i < 20; ++i) { // past what one class keeps
        live.emplace_back(SafeArrayCreateVector(VT_R4, 0, 32768));
        ASSERT_NE(live.back(), nullptr);
        Fill(live.back().get(), static_cast<float>(i) * 10000.0f);
    }
    live.erase(live.begin() + 3, live.begin() + 15); // some go back, some stay
    for (int i = 0; i < 12; ++i) {
        live.emplace_back(SafeArrayCreateVector(VT_R4, 0, 32768));
        EXPECT_TRUE(AllZero(live.back().get(), 0, 32768));
        Fill(live.back().get(), static_cast<float>(100 + i) * 10000.0f);
    }
    for (std::size_t i = 0; i < live.size(); ++i) {
        const auto* a = static_cast<const char*>(live[i]->pvData);
        for (std::size_t j = i + 1; j < live.size(); ++j) {
            const auto* b = static_cast<const char*>(live[j]->pvData);
            EXPECT_TRUE(a + 32768 * sizeof(float) <= b || b + 32768 * sizeof(float) <= a) << i << " and " << j;
        }
    }
    const float firsts[] = {0, 1, 2, 15, 16, 17, 18, 19};
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(static_cast<const float*>(live[i]->pvData)[5], firsts[i] * 10000.0f + 5.0f);
}

TEST(ArrayData, RedimKeepsContentsAndZeroesWhatItAdds)
{
    // From -> to element counts: within one class, across classes, from and to C library sizes.
    const std::pair<ULONG, ULONG> moves[] = {
        {9000, 10000}, {10000, 9000}, {8192, 8193}, {40000, 9000}, {9000, 400000},
        {100, 50000},  {50000, 100},  {100, 200},   {1u << 23, (1u << 23) + 10}, {0, 20000},
    };
    for (auto [from, to] : moves) {
        SCOPED_TRACE(testing::Message() << from << " -> " << to);
        ArrayPtr psa(SafeArrayCreateVector(VT_R4, 0, from));
        ASSERT_NE(psa, nullptr);
        Fill(psa.get(), 1.0f);
        SAFEARRAYBOUND bound{to, 0};
        ASSERT_EQ(SafeArrayRedim(psa.get(), &bound), S_OK);
        EXPECT_EQ(psa->rgsabound[0].cElements, to);
        EXPECT_GE(com::detail::ArrayDataCapacity(psa->pvData), std::size_t{to} * sizeof(float));
        const auto* f = static_cast<const float*>(psa->pvData);
        const ULONG kept = std::min(from, to);
        bool same = true;
        for (ULONG i = 0; i < kept; ++i)
            same = same && f[i] == 1.0f + static_cast<float>(i % 1024);
        EXPECT_TRUE(same) << "contents up to the smaller size";
        EXPECT_TRUE(AllZero(psa.get(), kept, to)) << "what the resize adds is zero";

        // Back up past the shrink: the elements given up and regained are zero, not old data.
        SAFEARRAYBOUND back{from, 0};
        ASSERT_EQ(SafeArrayRedim(psa.get(), &back), S_OK);
        EXPECT_TRUE(AllZero(psa.get(), kept, from));
    }
}

TEST(ArrayData, CopiesOfKeptSizesAreWholeAndIndependent)
{
    ArrayPtr psa(SafeArrayCreateVector(VT_R4, 5, 50000));
    Fill(psa.get(), 3.0f);
    SAFEARRAY* raw = nullptr;
    ASSERT_EQ(SafeArrayCopy(psa.get(), &raw), S_OK);
    ArrayPtr copy(raw);
    EXPECT_NE(copy->pvData, psa->pvData);
    EXPECT_EQ(std::memcmp(copy->pvData, psa->pvData, 50000 * sizeof(float)), 0);
    EXPECT_EQ(copy->rgsabound[0].lLbound, 5);
}

// Streams on several threads make, fill, check and destroy arrays of the same kept sizes; a
// block handed to two arrays at once shows as another thread's pattern.
TEST(ArrayData, ThreadsSharingTheKeptBlocksNeverSeeEachOthersData)
{
    constexpr int kThreads = 4;
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &bad] {
            for (int round = 0; round < 200; ++round) {
                const ULONG n = (round % 2) != 0 ? 32768 : 40000;
                SAFEARRAY* in = SafeArrayCreateVector(VT_R4, 0, n);
                SAFEARRAY* out = SafeArrayCreateVector(VT_R4, 0, n);
                if (in == nullptr || out == nullptr) {
                    ++bad;
                    return;
                }
                auto* x = static_cast<float*>(in->pvData);
                auto* y = static_cast<float*>(out->pvData);
                if (x[0] != 0.0f || x[n - 1] != 0.0f || y[0] != 0.0f || y[n - 1] != 0.0f)
                    ++bad;
                for (ULONG i = 0; i < n; ++i)
                    x[i] = y[i] = static_cast<float>(t * 1000 + round);
                std::this_thread::yield();
                for (ULONG i = 0; i < n; i += 1021)
                    if (x[i] != static_cast<float>(t * 1000 + round) || y[i] != x[i])
                        ++bad;
                SafeArrayDestroy(in);
                SafeArrayDestroy(out);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
