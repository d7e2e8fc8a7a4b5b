/*
 * Checks how a list of segments, each a range of a source or a stretch of silence, is read back as
 * interleaved audio, as min/max peaks and as a fixed number of plot points. The tests build a
 * Content with AppendSegment and pass its Segments() to one of the three ReadSegments functions,
 * together with callbacks that play the part of the sources. The callbacks compute their data from
 * source, position and channel, so a wrong source or offset shows up as a wrong number, and they
 * count or log the requests made of them. Marker values placed in output buffers beforehand tell
 * written elements from those left alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Fakes.h"
#include "SegmentReading.h"

using namespace fakes;
using engine::ReadSegmentsAudio;
using engine::ReadSegmentsPeaks;
using engine::ReadSegmentsWaveplot;

namespace {

// Sources whose samples are a function of source, frame and channel.
float Value(const Source& s, std::int64_t f, int c)
{
    // The result stays within -0.9 to 0.9, and the waveplot oracle relies on that when it starts
    // its minimum at 1 and its maximum at -1. Only the first letter of the name shifts the phase,
    // so sources need different initials to be told apart.
    return static_cast<float>(std::sin(0.37 * static_cast<double>(f) + 1.3 * c + s.name[0]) * 0.9);
}

struct Reader {
    int channels = 2;
    int calls = 0;
    // A failure code set here is returned before dst is touched, though the call is still counted.
    HRESULT failWith = S_OK;
    HRESULT operator()(const SourceRef& s, std::int64_t begin, std::int64_t n, float* dst)
    {
        ++calls;
        if (FAILED(failWith))
            return failWith;
        for (std::int64_t k = 0; k < n; ++k)
            for (int c = 0; c < channels; ++c)
                dst[k * channels + c] = s->Sample(begin + k, c);
        return S_OK;
    }
};

// Peaks of a source, peak p of channel c: (p + c, p + c + 0.5) tagged by the source name.
struct Peaks {
    int channels = 2;
    // Requests in the order they came, as source name and first peak index, so a test can check
    // both which source was asked and where.
    std::vector<std::pair<std::string, std::int64_t>> asked;
    void operator()(const SourceRef& s, std::int64_t index, float* dst, std::size_t count)
    {
        asked.emplace_back(s->name, index);
        // count is in floats, two for each channel of a peak: with 2 channels a count of 4 is one
        // peak.
        for (std::size_t p = 0; p < count / (2 * channels); ++p)
            for (int c = 0; c < channels; ++c) {
                // The initial times 1000 keeps sources apart: 'X' is 88, so X's peak 0 on channel
                // 0 has minimum 88000, and Y's has 89000. Such whole and half numbers are exact in
                // a float, so the test can compare with EXPECT_EQ.
                dst[(p * channels + c) * 2] = static_cast<float>(s->name[0] * 1000 + index + p + c);
                dst[(p * channels + c) * 2 + 1] = static_cast<float>(s->name[0] * 1000 + index + p + c) + 0.5f;
            }
    }
};

} // namespace

// The content is X's frames 0 to 99 followed by Y's 0 to 49, 150 frames in all. Each block below
// overlaps an edge of it or lies outside, and the position must advance by the whole block even
// where there is only silence.
TEST(Reading, BlocksCrossSegmentsWithSilenceOutside)
{
    auto X = MakeSource("X"), Y = MakeSource("Y");
    Content c;
    ASSERT_EQ(c.AppendSegment(X, 0, 100), S_OK);
    ASSERT_EQ(c.AppendSegment(Y, 0, 50), S_OK);
    struct Case {
        std::int64_t from, wantPosition;
        std::vector<std::pair<const Source*, std::int64_t>> frames; // null = silence
    };
    auto run = [&](std::int64_t from, std::int64_t frames) {
        // Silence has to be written, not just skipped: a frame left alone keeps -7 and fails the
        // comparison with 0.
        std::vector<float> block(static_cast<std::size_t>(frames * 2), -7.0f);
        std::int64_t pos = from;
        Reader r;
        EXPECT_EQ(ReadSegmentsAudio(c.Segments(), 2, pos, block.data(), block.size(), r), S_OK);
        return std::make_pair(pos, block);
    };
    // Compares output frame k with frame f of s on both channels; a null s asks for silence, and f
    // is then ignored.
    auto expect = [&](const std::vector<float>& block, std::int64_t k, const SourceRef& s, std::int64_t f) {
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ(block[static_cast<std::size_t>(k * 2 + ch)], s ? s->Sample(f, ch) : 0.0f) << k;
    };
    {
        // Positions 90 to 129: the last 10 frames of X, then Y from its own frame 0, since frame
        // numbers restart with each segment's source range.
        auto [pos, b] = run(90, 40);
        EXPECT_EQ(pos, 130);
        for (int k = 0; k < 10; ++k)
            expect(b, k, X, 90 + k);
        for (int k = 10; k < 40; ++k)
            expect(b, k, Y, k - 10);
    }
    {
        auto [pos, b] = run(140, 40);
        EXPECT_EQ(pos, 180);
        for (int k = 0; k < 10; ++k)
            expect(b, k, Y, 40 + k);
        for (int k = 10; k < 40; ++k)
            expect(b, k, nullptr, 0);
    }
    {
        // A negative start is valid: positions -10 to -1 are silent, and X's frame 0 lands at
        // block frame 10.
        auto [pos, b] = run(-10, 40);
        EXPECT_EQ(pos, 30);
        for (int k = 0; k < 10; ++k)
            expect(b, k, nullptr, 0);
        for (int k = 10; k < 40; ++k)
            expect(b, k, X, k - 10);
    }
    {
        auto [pos, b] = run(-100, 40);
        EXPECT_EQ(pos, -60);
        for (int k = 0; k < 40; ++k)
            expect(b, k, nullptr, 0);
    }
    {
        // Far past the end, where position + block would not fit: silence, and the position
        // stops at the largest one instead of wrapping round to before the start.
        auto [pos, b] = run(INT64_MAX - 5, 40);
        EXPECT_EQ(pos, INT64_MAX);
        for (int k = 0; k < 40; ++k)
            expect(b, k, nullptr, 0);
    }
}

// The content is 10 frames of X, 20 of silence (a null source) and 10 more of X from its frame 10,
// 40 frames in all. The block is far longer, so its remainder lies past the end.
TEST(Reading, OddElementCountsAndFailures)
{
    auto X = MakeSource("X");
    Content c;
    ASSERT_EQ(c.AppendSegment(X, 0, 10), S_OK);
    ASSERT_EQ(c.AppendSegment(nullptr, 0, 20), S_OK);
    ASSERT_EQ(c.AppendSegment(X, 10, 20), S_OK);
    std::vector<float> block(1001, -7.0f); // 500 frames of stereo
    std::int64_t pos = 0;
    Reader r;
    ASSERT_EQ(ReadSegmentsAudio(c.Segments(), 2, pos, block.data(), block.size(), r), S_OK);
    // The odd last element makes no frame, so 1001 floats move the position by 500, not 501.
    EXPECT_EQ(pos, 500);
    EXPECT_EQ(r.calls, 2); // silence is not read from anything
    for (int k = 10; k < 30; ++k)
        EXPECT_EQ(block[static_cast<std::size_t>(2 * k)], 0.0f);
    // Content frame 30 is the first after the silence and maps to X's frame 10, where the third
    // segment begins.
    EXPECT_EQ(block[30 * 2], X->Sample(10, 0));

    r.failWith = HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
    // A read that fails must leave the position where it was, so that the caller can retry from
    // the same place.
    pos = 3;
    EXPECT_EQ(ReadSegmentsAudio(c.Segments(), 2, pos, block.data(), block.size(), r), r.failWith);
    EXPECT_EQ(pos, 3);

    // With no channels there are no frames to count: the call reports S_FALSE, clears the entire
    // buffer including the odd element, and does not move the position.
    pos = 0;
    EXPECT_EQ(ReadSegmentsAudio(c.Segments(), 0, pos, block.data(), block.size(), r), S_FALSE);
    EXPECT_EQ(block, std::vector<float>(1001, 0.0f));
    EXPECT_EQ(pos, 0);
}

// Two segments of 300 frames give one output peak each. Both requests start at peak 0, because the
// index counts within the source and not within the edited audio.
TEST(Reading, PeaksComeFromEachPiecesSource)
{
    auto X = MakeSource("X"), Y = MakeSource("Y");
    Content c;
    ASSERT_EQ(c.AppendSegment(X, 0, 300), S_OK);
    ASSERT_EQ(c.AppendSegment(Y, 0, 300), S_OK);
    std::vector<float> out(4 * 2 * 2, -7.0f);
    Peaks p;
    ASSERT_EQ(ReadSegmentsPeaks(c.Segments(), 2, 0, out.data(), out.size(), p), S_OK);
    ASSERT_EQ(p.asked.size(), 2u);
    EXPECT_EQ(p.asked[0], std::make_pair(std::string("X"), std::int64_t{0}));
    EXPECT_EQ(p.asked[1], std::make_pair(std::string("Y"), std::int64_t{0}));
    EXPECT_EQ(out[0], 'X' * 1000.0f); // output peak 0 from X's peak 0
    EXPECT_EQ(out[4], 'Y' * 1000.0f); // output peak 1 from Y's peak 0
    EXPECT_EQ(out[8], -7.0f); // peaks 2 and 3 left as they were
    EXPECT_EQ(out[15], -7.0f);
}

namespace {

// The waveplot's source side for the oracle test: samples from Value(), peaks computed from them.
struct WaveSide {
    int channels;
    // PeakInfo hands this out and reports success whatever it is, so a test can set 0 to present a
    // source that claims to have peaks but gives no size for them.
    std::int64_t samplesPerPeak = 256;
    int reads = 0, peakReads = 0;
    bool PeakInfo(const SourceRef&, std::int64_t* s) const
    {
        *s = samplesPerPeak;
        return true;
    }
    // first is a peak index within the source: at 256 frames a peak, first = 2 starts at source
    // frame 512.
    void ReadPeaks(const SourceRef& s, std::int64_t first, float* dst, std::size_t count)
    {
        ++peakReads;
        const std::size_t peaks = count / (2 * static_cast<std::size_t>(channels));
        for (std::size_t p = 0; p < peaks; ++p)
            for (int c = 0; c < channels; ++c) {
                float lo = 1e30f, hi = -1e30f;
                for (std::int64_t f = 0; f < samplesPerPeak; ++f) {
                    const float v = Value(*s, (first + static_cast<std::int64_t>(p)) * samplesPerPeak + f, c);
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
                dst[(p * channels + c) * 2] = lo;
                dst[(p * channels + c) * 2 + 1] = hi;
            }
    }
    HRESULT Read(const SourceRef& s, std::int64_t begin, std::int64_t n, float* dst)
    {
        ++reads;
        for (std::int64_t k = 0; k < n; ++k)
            for (int c = 0; c < channels; ++c)
                dst[k * channels + c] = Value(*s, begin + k, c);
        return S_OK;
    }
};

} // namespace

// Compares the plot with a slow, direct recomputation on 300 random layouts. The seed is fixed, so
// a failing round, named in several of the messages, can be reproduced by running the test again.
TEST(Waveplot, BruteForceOracleOverRandomLayouts)
{
    std::mt19937 rng(12345);
    std::vector<SourceRef> sources = {MakeSource("A"), MakeSource("B"), MakeSource("C")};
    for (int round = 0; round < 300; ++round) {
        const int channels = 1 + static_cast<int>(rng() % 2);
        Content c;
        std::int64_t total = 0;
        const int segs = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < segs; ++i) {
            const std::int64_t b = rng() % 3000;
            // Every third round allows long segments, so that stretches with many frames per point
            // occur as well as ones with few.
            const std::int64_t len = 1 + rng() % (round % 3 == 0 ? 40000 : 2000);
            SourceRef s = (rng() % 5 == 0) ? nullptr : sources[rng() % 3];
            ASSERT_EQ(c.AppendSegment(s, b, b + len), S_OK);
            total += len;
        }
        // The range starts in the first half of the content and may end up to 200 frames past it,
        // which covers points that no segment fills.
        const std::int64_t nBegin = rng() % (total / 2 + 1);
        const std::int64_t nEnd =
            nBegin + 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(total - nBegin + 200));
        const std::int64_t W = 1 + rng() % 300;
        std::vector<float> out(static_cast<std::size_t>(W * channels * 2), 99.0f);
        WaveSide side{channels};
        ASSERT_EQ(
            ReadSegmentsWaveplot(
                c.Segments(), channels, nBegin, nEnd, out.data(), out.size(),
                [&](const SourceRef& s, std::int64_t* n) { return side.PeakInfo(s, n); },
                [&](const SourceRef& s, std::int64_t f, float* d, std::size_t k) { side.ReadPeaks(s, f, d, k); },
                [&](const SourceRef& s, std::int64_t b, std::int64_t n, float* d) { return side.Read(s, b, n, d); }),
            S_OK);

        // Oracle: walk the edited audio frame by frame to find the pieces, then check each point.
        struct OPiece {
            SourceRef src;
            std::int64_t b, e;
        };
        std::vector<OPiece> pieces;
        // pos counts frames of the edited audio while f counts frames of the source; the range
        // test is on pos, but the piece records f.
        std::int64_t pos = 0;
        for (const auto& s : c.Segments().Segments()) {
            bool inPiece = false;
            for (std::int64_t f = s.m_nBegin; f < s.m_nEnd; ++f, ++pos) {
                if (pos < nBegin || pos >= nEnd)
                    continue;
                if (!inPiece)
                    pieces.push_back({s.m_source, f, f + 1});
                else
                    pieces.back().e = f + 1;
                inPiece = true;
            }
        }
        const std::int64_t R = nEnd - nBegin;
        // C is the piece's start in the edited audio and start is its first output point.
        std::int64_t C = nBegin, start = 0;
        for (const OPiece& p : pieces) {
            const std::int64_t n = p.e - p.b;
            // Taking the difference of two floored products lets rounding cancel between
            // neighbours. With W = 10, nBegin = 0 and R = 1000, pieces of 250 and 750 frames get 2
            // - 0 = 2 and 10 - 2 = 8 points. If the content fills the range, the counts add up to
            // exactly W. A piece too short for a point gets D = 0 and is not checked.
            const std::int64_t D = W * (C + n) / R - W * C / R;
            C += n;
            for (std::int64_t i = 0; i < D; ++i) {
                for (int ch = 0; ch < channels; ++ch) {
                    const float gotMin = out[static_cast<std::size_t>(((start + i) * channels + ch) * 2)];
                    const float gotMax = out[static_cast<std::size_t>(((start + i) * channels + ch) * 2 + 1)];
                    if (!p.src) {
                        ASSERT_EQ(gotMin, 0.0f);
                        ASSERT_EQ(gotMax, 0.0f);
                        continue;
                    }
                    // The density of the piece picks the method: with D = 10, 2560 frames use
                    // peaks, 2559 down to 10 use samples, and fewer repeat frames.
                    if (n >= D * 256) {
                        // Peak path: the point covers every source peak that maps to it.
                        const std::int64_t G = n / 256;
                        // Whole source peaks are used, so the first may begin before the piece:
                        // p.b = 300 starts at peak 1, which covers frames 256 to 511. Hence the
                        // checks below only require the point to enclose the samples, not to equal
                        // their extremes.
                        for (std::int64_t pk = p.b / 256; pk < p.e / 256; ++pk) {
                            // With p.b = 200, n = 2660 and D = 4, G is 10 and peaks 0 to 10 are
                            // visited. Peak 3 maps to 12 / 10 = 1, while peak 10 maps to 4 and
                            // must be clamped to the last point, 3. The lower bound is for a first
                            // peak that begins before p.b.
                            const std::int64_t t = std::clamp<std::int64_t>(D * pk / G - D * p.b / (256 * G), 0, D - 1);
                            if (t != i)
                                continue;
                            for (std::int64_t f = pk * 256; f < pk * 256 + 256; ++f) {
                                ASSERT_LE(gotMin, Value(*p.src, f, ch));
                                ASSERT_GE(gotMax, Value(*p.src, f, ch));
                            }
                        }
                    } else if (n >= D) {
                        float lo = 1.0f, hi = -1.0f;
                        for (std::int64_t f = p.b; f < p.e; ++f) {
                            // An unaligned start can push the last frames one point too far: p.b =
                            // 2, n = 10 and D = 4 give frame 11 the value 44 / 10 - 8 / 10 = 4, so
                            // it is held at 3.
                            const std::int64_t t = std::min(D * f / n - D * p.b / n, D - 1);
                            if (t == i) {
                                lo = std::min(lo, Value(*p.src, f, ch));
                                hi = std::max(hi, Value(*p.src, f, ch));
                            }
                        }
                        ASSERT_EQ(gotMin, lo) << "round " << round;
                        ASSERT_EQ(gotMax, hi) << "round " << round;
                    } else {
                        // Fewer frames than points: each point shows a single frame, so minimum
                        // and maximum agree. With n = 3 and D = 8, points 0 to 2 show the first
                        // frame, 3 to 5 the second, 6 and 7 the third.
                        const float v = Value(*p.src, p.b + i * n / D, ch);
                        ASSERT_EQ(gotMin, v);
                        ASSERT_EQ(gotMax, v);
                    }
                }
            }
            start += D;
        }
        // Points past the content are left as they were.
        for (std::size_t k = static_cast<std::size_t>(start * channels * 2); k < out.size(); ++k)
            ASSERT_EQ(out[k], 99.0f) << "round " << round;
    }
}

// Ten points at 256 frames a peak put the switch at 2560 frames, so 1000 frames must come from
// samples and 100000 from peaks, each in a single request and without touching the other callback.
TEST(Waveplot, SamplesForShortStretchesAndPeaksForLongOnes)
{
    auto X = MakeSource("X");
    Content c;
    ASSERT_EQ(c.AppendSegment(X, 0, 200000), S_OK);
    WaveSide side{2};
    auto run = [&](std::int64_t end) {
        std::vector<float> out(10 * 2 * 2);
        // The counters restart for each run, so the expectations below concern the latest call
        // alone.
        side.reads = side.peakReads = 0;
        return ReadSegmentsWaveplot(
            c.Segments(), 2, 0, end, out.data(), out.size(),
            [&](const SourceRef& s, std::int64_t* n) { return side.PeakInfo(s, n); },
            [&](const SourceRef& s, std::int64_t f, float* d, std::size_t k) { side.ReadPeaks(s, f, d, k); },
            [&](const SourceRef& s, std::int64_t b, std::int64_t n, float* d) { return side.Read(s, b, n, d); });
    };
    ASSERT_EQ(run(1000), S_OK);
    EXPECT_EQ(side.reads, 1);
    EXPECT_EQ(side.peakReads, 0);
    ASSERT_EQ(run(100000), S_OK);
    EXPECT_EQ(side.reads, 0);
    EXPECT_EQ(side.peakReads, 1);

    // A source that reports no peak size has no usable peaks: nothing is divided by zero.
    side.samplesPerPeak = 0;
    ASSERT_EQ(run(100000), S_OK);
    EXPECT_EQ(side.peakReads, 0);
}

TEST(Waveplot, FarPositionsDoNotOverflow)
{
    // Positions near the end of the 64-bit range: the point arithmetic must not wrap.
    auto X = MakeSource("X");
    Content c;
    ASSERT_EQ(c.AppendSegment(X, 0, 1000), S_OK);
    std::vector<float> out(4 * 2 * 2, 5.0f);
    WaveSide side{2};
    // Four points times 2^61 is 2^63, one more than a signed 64-bit integer holds, so a plain
    // product of point count and position would overflow here.
    const std::int64_t far = std::int64_t{1} << 61;
    EXPECT_EQ(ReadSegmentsWaveplot(
                  c.Segments(), 2, far, far + 1000, out.data(), out.size(),
                  [&](const SourceRef& s, std::int64_t* n) { return side.PeakInfo(s, n); },
                  [&](const SourceRef& s, std::int64_t f, float* d, std::size_t k) { side.ReadPeaks(s, f, d, k); },
                  [&](const SourceRef& s, std::int64_t b, std::int64_t n, float* d) { return side.Read(s, b, n, d); }),
              S_OK);
    EXPECT_EQ(out, std::vector<float>(16, 5.0f)); // nothing of the content lies there
}
