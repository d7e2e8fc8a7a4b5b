// The id table every handle, token and window id of the suite comes from.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "win/idtable.h"

namespace {

// Every id stays in seen after its entry is removed, so over 100 rounds all 200 ids are compared
// with each other, not just the two that are live together.
TEST(IdTable, IssuesEachIdOnceAndNeverAgainAfterRemoval)
{
    win::IdTable<int> table;
    std::set<std::uint64_t> seen;
    for (int round = 0; round < 100; ++round) {
        const auto a = table.Add(round);
        const auto b = table.Add(-round);
        // Add returns 0 when it cannot issue an id, so 0 can never name an entry.
        ASSERT_NE(a, 0u);
        ASSERT_NE(b, 0u);
        EXPECT_TRUE(seen.insert(a).second) << "id " << a << " issued twice";
        EXPECT_TRUE(seen.insert(b).second) << "id " << b << " issued twice";
        EXPECT_TRUE(table.Remove(a));
        EXPECT_TRUE(table.Remove(b));
    }
    EXPECT_EQ(table.Size(), 0u);
}

TEST(IdTable, FollowsTheRangeItIsGiven)
{
    // The arguments are the first id and the step between ids.
    win::IdTable<int, std::uint32_t> table(0x10010, 2);
    EXPECT_EQ(table.Add(1), 0x10010u);
    EXPECT_EQ(table.Add(2), 0x10012u);
    EXPECT_EQ(table.Add(3), 0x10014u);
}

TEST(IdTable, RefusesStaleAndNeverIssuedIds)
{
    win::IdTable<std::shared_ptr<int>> table;
    const auto id = table.Add(std::make_shared<int>(7));
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(table.Find(id));
    EXPECT_EQ(*table.Find(id), 7);
    ASSERT_TRUE(table.Remove(id));

    // The ids tried are one that was removed, the 0 of a failed Add, the one after the last
    // issued, and the largest possible value.
    for (std::uint64_t stale : {id, std::uint64_t(0), id + 1, ~std::uint64_t(0)}) {
        SCOPED_TRACE(stale);
        // Find reports a miss as an empty value, here a null pointer; Get, With, Set and Remove
        // answer false, and Take an empty optional.
        EXPECT_EQ(table.Find(stale), nullptr);
        std::shared_ptr<int> out;
        EXPECT_FALSE(table.Get(stale, out));
        EXPECT_FALSE(table.With(stale, [](std::shared_ptr<int>&) { ADD_FAILURE() << "reached a stale entry"; }));
        EXPECT_FALSE(table.Set(stale, std::make_shared<int>(1)));
        EXPECT_FALSE(table.Take(stale).has_value());
        EXPECT_FALSE(table.Remove(stale));
    }
    EXPECT_EQ(table.Size(), 0u) << "a refused Set must not add an entry";
}

// A table whose range is spent refuses to issue instead of wrapping back onto ids it gave,
// even after every entry has gone. 8-bit and 32-bit ids show it without issuing billions.
TEST(IdTable, NeverReusesAnIdWhenTheRangeIsSpent)
{
    // With first id 250 and step 2 an 8-bit id can be 250, 252 or 254. The next would be 256,
    // which wraps to 0 in eight bits.
    win::IdTable<int, std::uint8_t> small(250, 2);
    EXPECT_EQ(small.Add(1), 250);
    EXPECT_EQ(small.Add(2), 252);
    EXPECT_EQ(small.Add(3), 254);
    EXPECT_EQ(small.Add(4), 0) << "256 does not fit: the range is spent";
    EXPECT_TRUE(small.Remove(250));
    EXPECT_TRUE(small.Remove(252));
    EXPECT_TRUE(small.Remove(254));
    // 300 tries are more than the 256 values of the type, so a counter that crept on with each
    // refused call would come round to an old id.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(small.Add(i), 0) << "reissued an id after the range was spent";
    EXPECT_EQ(small.Size(), 0u);

    // HWND-sized ids up to the last one the range allows.
    win::IdTable<int, std::uint32_t> windows(0xFFFFFFF0u, 4, 0xFFFFFFFCu);
    EXPECT_EQ(windows.Add(1), 0xFFFFFFF0u);
    EXPECT_EQ(windows.Add(2), 0xFFFFFFF4u);
    EXPECT_EQ(windows.Add(3), 0xFFFFFFF8u);
    // The third constructor argument is the last id allowed, and it is itself issued. One more
    // step of 4 would wrap to 0.
    EXPECT_EQ(windows.Add(4), 0xFFFFFFFCu);
    EXPECT_EQ(windows.Add(5), 0u);
    // A spent range only stops new ids; entries already in the table can still be found.
    EXPECT_EQ(windows.Find(0xFFFFFFF0u), 1);
}

TEST(IdTable, ASequenceThatCannotIssueIsSpentFromTheStart)
{
    // The arguments are first, step and last. A first id of 0 would clash with the failure value,
    // a first above the last leaves an empty range, and a step of 0 would repeat one id forever.
    EXPECT_EQ(win::IdSequence<std::uint32_t>(0).Next(), 0u);
    EXPECT_EQ(win::IdSequence<std::uint32_t>(10, 1, 9).Next(), 0u);
    EXPECT_EQ(win::IdSequence<std::uint32_t>(10, 0).Next(), 0u);
    win::IdSequence<std::uint32_t> one(5, 1, 5);
    EXPECT_EQ(one.Next(), 5u);
    EXPECT_EQ(one.Next(), 0u);
}

TEST(IdTable, SkippingAheadKeepsTheStepAndNeverGoesBack)
{
    win::IdSequence<std::uint32_t> ids(0x1000, 4, 0x2000);
    EXPECT_EQ(ids.Next(), 0x1000u);
    // Ids here are 0x1000 plus multiples of 4. 0x1803 is not one of them, so the sequence moves up
    // to the next that is, 0x1804.
    ids.SkipTo(0x1803);
    EXPECT_EQ(ids.Next(), 0x1804u) << "ids stay on the sequence's step";
    ids.SkipTo(0x1100);
    EXPECT_EQ(ids.Next(), 0x1808u) << "skipping back would reissue ids";
    // The target is both on the step and the last id allowed, so it is issued once and the
    // sequence is then spent.
    ids.SkipTo(0x2000);
    EXPECT_EQ(ids.Next(), 0x2000u);
    EXPECT_EQ(ids.Next(), 0u);
    win::IdSequence<std::uint32_t> past(1, 1, 10);
    // A target beyond the last id spends the sequence instead of being clamped to 10.
    past.SkipTo(11);
    EXPECT_EQ(past.Next(), 0u);
}

TEST(IdTable, TablesSharingASequenceNeverFindEachOthersIds)
{
    // Both tables must draw from this one object. With a copy each, they would give out the same
    // first id and each would accept the other's.
    win::IdSequence<std::uint64_t> shared;
    win::IdTable<int> a(shared);
    win::IdTable<int> b(shared);
    const auto inA = a.Add(1);
    const auto inB = b.Add(2);
    EXPECT_NE(inA, inB);
    EXPECT_FALSE(b.Remove(inA));
    EXPECT_FALSE(a.Remove(inB));
    EXPECT_EQ(a.Find(inA), 1);
    EXPECT_EQ(b.Find(inB), 2);
}

TEST(IdTable, VisitTakesAnEntryOutOnlyWhenAsked)
{
    win::IdTable<int> table;
    const auto id = table.Add(3);
    using After = win::IdTable<int>::After;
    // The callback gets the stored value by reference, so the increment stays in the table, and
    // its return value decides whether the entry does.
    EXPECT_TRUE(table.Visit(id, [](int& v) {
        ++v;
        return After::Keep;
    }));
    EXPECT_EQ(table.Find(id), 4);
    EXPECT_TRUE(table.Visit(id, [](int&) { return After::Remove; }));
    EXPECT_FALSE(table.Visit(id, [](int&) { return After::Keep; }));
    EXPECT_EQ(table.Size(), 0u);
}

// A value's destructor may use its table: removal, replacement and Visit destroy values
// outside the lock (inside it this test would deadlock).
struct UsesTable {
    // While this is null the destructor does nothing, so an object can be built before it is tied
    // to a table.
    win::IdTable<std::shared_ptr<UsesTable>>* table = nullptr;
    std::size_t* seenSize = nullptr;
    ~UsesTable()
    {
        if (table)
            *seenSize = table->Size();
    }
};

TEST(IdTable, DestroysValuesOutsideItsLock)
{
    win::IdTable<std::shared_ptr<UsesTable>> table;
    // 99 is a size this table never reaches, so it shows when no destructor has run.
    std::size_t seen = 99;
    auto make = [&] {
        auto v = std::make_shared<UsesTable>();
        v->table = &table;
        v->seenSize = &seen;
        return v;
    };
    const auto a = table.Add(make());
    const auto b = table.Add(make());
    const auto c = table.Add(make());
    // The entry has already left the table when its value is destroyed, so the destructor counts 2
    // of the 3.
    ASSERT_TRUE(table.Remove(a));
    EXPECT_EQ(seen, 2u);
    // Replacing the value with null destroys the old one but keeps the entry, so the size is still
    // 2.
    ASSERT_TRUE(table.Set(b, nullptr));
    EXPECT_EQ(seen, 2u);
    // This destroys the last live value. b holds null by now, so no UsesTable is left to call into
    // the table while the table itself is being destroyed.
    ASSERT_TRUE(table.Visit(
        c, [](std::shared_ptr<UsesTable>&) { return win::IdTable<std::shared_ptr<UsesTable>>::After::Remove; }));
    EXPECT_EQ(seen, 1u);
}

TEST(IdTable, SnapshotListsEntriesInTheOrderTheyWereIssued)
{
    win::IdTable<char> table;
    const auto a = table.Add('a');
    const auto b = table.Add('b');
    const auto c = table.Add('c');
    // Taking out the middle entry shows that the order of the others survives a gap.
    ASSERT_TRUE(table.Remove(b));
    const auto all = table.Snapshot();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], std::make_pair(a, 'a'));
    EXPECT_EQ(all[1], std::make_pair(c, 'c'));
}

// Threads adding, finding and removing at once get distinct ids, find only their own
// values, and a one-time Visit removal succeeds in exactly one of them.
TEST(IdTable, ConcurrentUseIssuesDistinctIdsAndLosesNothing)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    win::IdTable<int> table;
    // Each thread writes only to its own element of kept and wrong, so neither needs a lock; both
    // are read after the joins.
    std::vector<std::vector<std::uint64_t>> kept(kThreads);
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Values differ across all threads, such as 3 * 2000 + 5 = 6005 for thread 3, so
                // finding another thread's entry counts as wrong.
                const int value = t * kPerThread + i;
                const auto id = table.Add(value);
                if (id == 0 || table.Find(id) != value)
                    ++wrong[t];
                // Even rounds remove their entry and odd ones keep it, which leaves 1000 per
                // thread and 8000 in all.
                if (i % 2 == 0) {
                    if (!table.Remove(id))
                        ++wrong[t];
                } else {
                    kept[t].push_back(id);
                }
            }
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
    // A set drops duplicates, so an id issued to two threads would make the total fall short.
    std::set<std::uint64_t> all;
    for (auto& ids : kept)
        all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.size(), std::size_t(kThreads * kPerThread / 2));
    EXPECT_EQ(table.Size(), all.size());

    const auto once = *all.begin();
    std::atomic<int> winners{0};
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            // All threads go for the same entry. The count is taken inside the callback, so it is
            // 1 only if no other thread still reaches the entry once one has asked for its
            // removal.
            table.Visit(once, [&](int&) {
                ++winners;
                return win::IdTable<int>::After::Remove;
            });
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(winners.load(), 1);
}

} // namespace
