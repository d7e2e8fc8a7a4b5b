// Which layout a plug-in's counts get for a document's channels.
#include "vst2/Processor.h"

#include <gtest/gtest.h>

namespace {

// Each row gives inputs, outputs and channels, then the layout expected: {1, 1, 2} expects
// perChannel, {2, 4, 2} expects mapped, and a zero count or 65 channels expects none.
TEST(Processor, LayoutForCounts)
{
    using L = vst2::Processor::Layout;
    const struct {
        int32_t ins, outs;
        int channels;
        L layout;
    } cases[] = {
        {2, 2, 2, L::direct}, {1, 1, 1, L::direct}, {1, 1, 2, L::perChannel}, {1, 2, 6, L::perChannel},
        {2, 2, 1, L::mapped}, {2, 4, 2, L::mapped}, {8, 8, 2, L::mapped},     {2, 6, 6, L::mapped},
        {0, 2, 2, L::none},   {2, 1, 2, L::none},   {2, 2, 6, L::none},       {2, 0, 1, L::none},
        {2, 2, 0, L::none},   {2, 2, 65, L::none},
    };
    // The rows have no names, so a failure prints its three counts.
    for (const auto& c : cases)
        EXPECT_EQ(vst2::Processor::layoutFor(c.ins, c.outs, c.channels), c.layout)
            << c.ins << " in, " << c.outs << " out, " << c.channels << " channels";
}

} // namespace
