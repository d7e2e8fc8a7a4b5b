/*
 * Checks how CTimeString turns sample positions into text in modes 0 to 5, and how it reads mode 0
 * text back. The object is itself the string: SetSettings comes first, FormatSamples then writes
 * the text into the object, and ParseSamples reads whatever text it holds.
 */
#include <gtest/gtest.h>

#include "shared/TimeString.h"

namespace {

struct FormatCase {
    int mode;
    LONGLONG rate, beatsPerBar, samplesPerBeat;
    LONGLONG position;
    std::u16string text;
};

} // namespace

TEST(TimeString, FormatsEveryMode)
{
    // In the second mode 2 row, 5 whole beats of 22050 samples at 4 per bar give bar 2, beat 2,
    // and the remaining 11025 are half a beat, 500. In the last row both beat settings count as 1,
    // so position 3 is the first beat of bar 4.
    const FormatCase cases[] = {
        {0, 44100, 1, 1, 0, u"00:00:00:000"},
        {0, 44100, 1, 1, 44100LL * 3661 + 22050, u"01:01:01:500"},
        {0, 44100, 1, 1, 44100LL * 3600 * 125, u"125:00:00:000"}, // hours do not wrap
        {1, 44100, 1, 1, 44100LL * 125, u"2m 05s:000"},
        {1, 1000, 1, 1, 1000LL * 60 * 75 + 7, u"75m 00s:007"},
        {2, 44100, 4, 22050, 0, u"1:1:000"},
        {2, 44100, 4, 22050, 22050LL * 5 + 11025, u"2:2:500"},
        {3, 48000, 1, 1, 48000 + 1920, u"00:00:01:01"},
        {4, 44100, 1, 1, 0, u"0"},
        {4, 44100, 1, 1, 999, u"999"},
        {4, 44100, 1, 1, 1000, u"1 000"},
        {4, 44100, 1, 1, 1234567, u"1 234 567"},
        {4, 44100, 1, 1, 3000000000LL, u"3 000 000 000"},
        {4, 44100, 1, 1, -123456, u"-123 456"},
        {5, 1000, 1, 1, 1234, u"1234 ms"},
        {5, 44100, 1, 1, 44100LL * 100000, u"100000000 ms"},
        // Settings below 1 count as 1.
        {5, 0, 1, 1, 7, u"7000 ms"},
        {2, 44100, 0, -5, 3, u"4:1:000"},
    };
    for (const auto& c : cases) {
        CTimeString t;
        t.SetSettings(c.mode, c.rate, c.beatsPerBar, c.samplesPerBeat);
        t.FormatSamples(c.position);
        EXPECT_EQ(t.str(), c.text) << "mode " << c.mode << " position " << c.position;
    }
}

TEST(TimeString, UnknownModeLeavesTheText)
{
    CTimeString t;
    t = u"kept";
    t.SetSettings(6, 44100, 1, 1);
    t.FormatSamples(12345);
    EXPECT_EQ(t.str(), u"kept");
    // Set on the member directly, so that FormatSamples itself meets the negative mode.
    t.m_nMode = -1;
    t.FormatSamples(12345);
    EXPECT_EQ(t.str(), u"kept");
}

TEST(TimeString, ParsesModeZeroTimes)
{
    struct Case {
        const char16_t* text;
        LONGLONG samples;
    } cases[] = {
        {u"00:01:30:250", 3980025},
        {u"00:00:00:000", 0},
        {u"0:00:01:5", 44100 + 22050}, // short fields read as if padded on the right
        {u"1:00:00:000", 44100LL * 36000}, // so "1" hours is ten hours
        {u" 01:02:03:004", 44100LL * 3723 + 176},
        {u"12:30", 0},
        {u"12:30:15", 0},
        {u"", 0},
        {u"ab:cd:ef:gh", 0},
        {u"00:00:02x:9", 44100 * 2 + 39690}, // digits up to the first non-digit
    };
    for (const auto& c : cases) {
        CTimeString t;
        t.SetSettings(0, 44100, 1, 1);
        t = c.text;
        EXPECT_EQ(t.ParseSamples(), c.samples) << win::Utf16ToUtf8(c.text);
    }
    CTimeString bars;
    bars.SetSettings(2, 44100, 4, 22050);
    bars = u"00:01:30:250";
    // Text that is valid in mode 0 still reads as 0 in another mode.
    EXPECT_EQ(bars.ParseSamples(), 0);
}

TEST(TimeString, ModeZeroTextReadsBackToTheMillisecond)
{
    CTimeString t;
    t.SetSettings(0, 44100, 1, 1);
    for (LONGLONG p : {0LL, 1LL, 44099LL, 44100LL * 59 + 44099, 44100LL * 3600 * 30 + 12345}) {
        t.FormatSamples(p);
        // Both divisions truncate, so the position may come back lower: 44099 formats as 999 ms,
        // which reads back as 44055.
        EXPECT_EQ(t.ParseSamples(), p * 1000 / 44100 * 44100 / 1000) << p;
    }
}

TEST(TimeString, CopySettingsTakesMembersNotText)
{
    CTimeString a, b;
    a.SetSettings(3, 48000, 7, 12000);
    a = u"a's text";
    b = u"b's text";
    b.CopySettings(a);
    EXPECT_EQ(b.m_nMode, 3);
    EXPECT_EQ(b.m_nSampleRate, 48000);
    EXPECT_EQ(b.m_nBeatsPerBar, 7);
    EXPECT_EQ(b.m_nSamplesPerBeat, 12000);
    EXPECT_EQ(b.str(), u"b's text");
    CString& asString = b; // used wherever a string is expected
    EXPECT_EQ(asString.GetLength(), 8);
}
