/*
 * Pins the arithmetic of CSection, a begin and end pair: fitting it into bounds, mapping positions
 * after a stretch, and half-open containment.
 */
#include <gtest/gtest.h>

#include "engine/Section.h"

TEST(Section, ConstrainToKeepsLengthWhereItFits)
{
    struct Case {
        std::int64_t b, e, wantB, wantE;
    };
    const Case cases[] = {
        {90, 120, 70, 100}, {-10, 20, 0, 30}, {0, 500, 0, 100}, {10, 20, 10, 20}, {0, 100, 0, 100},
    };
    for (const Case& c : cases) {
        CSection s(c.b, c.e);
        s.ConstrainTo(0, 100);
        EXPECT_EQ(s, CSection(c.wantB, c.wantE)) << c.b << ".." << c.e;
    }
}

TEST(Section, MapPositionAfterChange)
{
    const CSection s(100, 200);
    // With factor 2.0 a position inside the section scales about its begin, so 150 becomes 200;
    // one behind it moves by the added 100.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{50, 50}, {100, 100}, {150, 200}, {200, 300}, {250, 350}};
    for (auto [in, want] : cases)
        EXPECT_EQ(s.MapPositionAfterChange(in, 2.0), want) << in;
    // Truncation toward zero, also when shrinking.
    EXPECT_EQ(s.MapPositionAfterChange(133, 0.5), 116);
}

TEST(Section, ContainsIsHalfOpen)
{
    const CSection s(100, 200);
    EXPECT_TRUE(s.Contains(100));
    EXPECT_TRUE(s.Contains(199));
    EXPECT_FALSE(s.Contains(99));
    EXPECT_FALSE(s.Contains(200));
    EXPECT_FALSE(CSection(5, 5).Contains(5));
    EXPECT_FALSE(CSection(10, 5).Contains(7));
    EXPECT_EQ(CSection(10, 5).GetLength(), -5);
}
