/*
 * Checks the anchor list's handle contract with plain fake anchors: walking in insertion order,
 * removal from the middle, refusal of bad handles, and clearing.
 */
#include <gtest/gtest.h>

#include "Fakes.h"

using namespace fakes;

TEST(AnchorList, WalkOrderHandlesAndRemoval)
{
    engine::TAnchorList<AnchorRef> list;
    EXPECT_EQ(list.First(), 0u);
    auto a = Label(1, "a"), b = Region(2, 5, "b"), c = Label(3, "c");
    const auto ha = list.Add(a), hb = list.Add(b), hc = list.Add(c);
    list.Add(a); // the same anchor twice is two entries
    EXPECT_EQ(list.Size(), 4u);

    std::vector<std::string> walk;
    for (std::uint64_t h = list.First(); h != 0;) {
        AnchorRef got;
        ASSERT_EQ(list.Get(h, &got), S_OK);
        walk.push_back(got->name);
        // Next replaces the handle in place. Stepping past the last entry also succeeds and yields
        // 0, which ends the loop.
        ASSERT_EQ(list.Next(&h), S_OK);
    }
    EXPECT_EQ(walk, (std::vector<std::string>{"a", "b", "c", "a"}));

    ASSERT_EQ(list.Remove(hb), S_OK);
    std::uint64_t h = ha;
    ASSERT_EQ(list.Next(&h), S_OK);
    // Removing the middle entry relinks its neighbours, and handles taken earlier for the others
    // stay valid.
    EXPECT_EQ(h, hc);
    AnchorRef got;
    EXPECT_EQ(list.Get(hc, &got), S_OK);
    EXPECT_EQ(got, c); // the holder's own object, not a copy

    // The handle 0 means none; a removed or made-up handle names nothing.
    std::uint64_t zero = 0;
    EXPECT_EQ(list.Next(&zero), E_FAIL);
    EXPECT_EQ(list.Get(0, &got), E_FAIL);
    EXPECT_EQ(list.Remove(0), E_FAIL);
    std::uint64_t stale = hb;
    EXPECT_EQ(list.Next(&stale), E_INVALIDARG);
    // A failed Next leaves the caller's handle untouched.
    EXPECT_EQ(stale, hb);
    EXPECT_EQ(list.Get(hb, &got), E_INVALIDARG);
    EXPECT_EQ(list.Remove(hb), E_INVALIDARG);
    EXPECT_EQ(list.Remove(0xDEADBEEF), E_INVALIDARG);
    // Four entries less the one removed; the refused calls took nothing out.
    EXPECT_EQ(list.Size(), 3u);

    list.Clear();
    EXPECT_EQ(list.First(), 0u);
    EXPECT_EQ(list.Get(ha, &got), E_INVALIDARG);
}
