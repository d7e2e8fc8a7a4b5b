/*
 * Turns a sample position into text in the format chosen by m_nMode, and reads the
 * hours:minutes:seconds:milliseconds format back into a position. The mode, sample rate and beat
 * settings must be set before either direction is used. All settings used as divisors are raised
 * to at least one at the point of use, and products and quotients go through Mul and Div, so odd
 * settings give odd text but no division by zero.
 */
#include "shared/TimeString.h"

#include <string>

#include "win/strings.h"

namespace {

LONGLONG AtLeastOne(LONGLONG v) { return v < 1 ? 1 : v; }

// Products wrap instead of overflowing (positions never come near the limit, but a
// file's loop information may hold anything).
LONGLONG Mul(LONGLONG a, LONGLONG b)
{
    // Unsigned multiplication wraps by definition, whereas signed overflow would be undefined.
    return static_cast<LONGLONG>(static_cast<ULONGLONG>(a) * static_cast<ULONGLONG>(b));
}

// The divisor is clamped again because a wrapped product can be zero or negative even when its
// factors were not. The quotient is cut toward zero.
LONGLONG Div(LONGLONG a, LONGLONG b) { return a / (b < 1 ? 1 : b); }

// Each printed field is the low 32 bits of its value.
int Low32(LONGLONG v) { return static_cast<int>(static_cast<std::uint32_t>(static_cast<ULONGLONG>(v))); }

std::u16string Digits(LONGLONG v)
{
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

// Groups of three digits from the right, separated by spaces; the sign stays in front.
std::u16string Grouped(LONGLONG v)
{
    std::u16string text = Digits(v);
    const std::size_t first = (!text.empty() && text[0] == u'-') ? 1 : 0;
    // Works from the right so that earlier insertions do not move later ones. "1234567" becomes
    // "1234 567" at k = 4 and "1 234 567" at k = 1; "-123" is left alone because first is 1.
    for (std::size_t k = text.size(); k > first + 3;) {
        k -= 3;
        text.insert(k, 1, u' ');
    }
    return text;
}

LONG FieldValue(std::u16string field, std::size_t minimum)
{
    // Padding goes on the right: "5" reads as 500 with a minimum of 3 and as 50 with a minimum of
    // 2. An empty field reads as 0, and longer fields are kept whole.
    while (field.size() < minimum)
        field.push_back(u'0');
    return wcstol(field.c_str(), nullptr, 10);
}

} // namespace

void CTimeString::FormatSamples(LONGLONG p)
{
    const LONGLONG rate = AtLeastOne(m_nSampleRate);
    const LONGLONG beatsPerBar = AtLeastOne(m_nBeatsPerBar);
    const LONGLONG samplesPerBeat = AtLeastOne(m_nSamplesPerBeat);
    // At a rate of 44100, position 161472150 gives 1 hour, 61 % 60 = 1 minute, 3661 % 60 = 1
    // second and 3661500 % 1000 = 500 ms, shown as "01:01:01:500".
    const LONGLONG hours = Div(p, Mul(rate, 3600));
    const LONGLONG minutes = Div(p, Mul(rate, 60)) % 60;
    const LONGLONG seconds = Div(p, rate) % 60;
    const LONGLONG millis = Div(Mul(p, 1000), rate) % 1000;
    switch (m_nMode) {
    case kHoursMinutesSecondsMillis:
        Format(u"%.2d:%.2d:%.2d:%.3d", Low32(hours), Low32(minutes), Low32(seconds), Low32(millis));
        break;
    case kMinutesSecondsMillis:
        Format(u"%dm %.2ds:%.3d", Low32(Div(p, Mul(rate, 60))), Low32(seconds), Low32(millis));
        break;
    case kBarsBeats:
        // Bars and beats count from 1 and the last field is thousandths of a beat. With 4 beats of
        // 22050 samples, position 110250 is five beats in and prints "2:2:000".
        Format(u"%d:%.1d:%.3d", Low32(Div(p, Mul(beatsPerBar, samplesPerBeat)) + 1),
               Low32(Div(p, samplesPerBeat) % beatsPerBar + 1), Low32(Div(Mul(p, 1000), samplesPerBeat) % 1000));
        break;
    case kSmpteEbu25:
        Format(u"%.2d:%.2d:%.2d:%.2d", Low32(hours), Low32(minutes), Low32(seconds), Low32(Div(Mul(p, 25), rate) % 25));
        break;
    case kSampleIndex: *this = CString(Grouped(p)); break;
    case kMilliseconds: *this = CString(Digits(Div(Mul(p, 1000), rate)) + u" ms"); break;
    default: break;
    }
}

// Returns 0 in the other modes and when the text has fewer than three colons. Everything after the
// third colon is taken as the milliseconds.
LONGLONG CTimeString::ParseSamples() const
{
    if (m_nMode != kHoursMinutesSecondsMillis)
        return 0;
    const std::u16string_view text = view();
    std::u16string fields[3];
    std::size_t start = 0;
    for (auto& field : fields) {
        const std::size_t colon = text.find(u':', start);
        if (colon == std::u16string_view::npos)
            return 0;
        field = std::u16string(text.substr(start, colon - start));
        start = colon + 1;
    }
    const LONGLONG rate = AtLeastOne(m_nSampleRate);
    const LONGLONG hours = FieldValue(fields[0], 2);
    const LONGLONG minutes = FieldValue(fields[1], 2);
    const LONGLONG seconds = FieldValue(fields[2], 2);
    const LONGLONG millis = FieldValue(std::u16string(text.substr(start)), 3);
    // "01:01:01:500" at 44100 gives 3661 * 44100 + 22050 = 161472150. Text holds whole
    // milliseconds only, so a position between two of them does not come back exactly.
    return Mul(hours * 3600 + minutes * 60 + seconds, rate) + Div(Mul(rate, millis), 1000);
}

// Values are stored as given and clamped only when used. The current text is not reformatted.
void CTimeString::SetSettings(int mode, LONGLONG sampleRate, LONGLONG beatsPerBar, LONGLONG samplesPerBeat)
{
    m_nMode = mode;
    m_nSampleRate = sampleRate;
    m_nBeatsPerBar = beatsPerBar;
    m_nSamplesPerBeat = samplesPerBeat;
}

// The text itself is not copied.
void CTimeString::CopySettings(const CTimeString& other)
{
    SetSettings(other.m_nMode, other.m_nSampleRate, other.m_nBeatsPerBar, other.m_nSamplesPerBeat);
}
