// CTimeString: a sample position as the text the editor shows for times and lengths,
// in one of six display modes, and a typed time read back into a position. The object
// is the string itself; callers set the members and read the text.
#pragma once

#include "win/cstring.h"
#include "win/types.h"

class CTimeString : public CString {
public:
    // Display modes; the View menu offers 0, 2, 3 and 4 (profile "TimeString"/"Mode").
    enum Mode : int {
        kHoursMinutesSecondsMillis = 0, // 01:02:03:456
        kMinutesSecondsMillis = 1, // 62m 03s:456
        kBarsBeats = 2, // 2:3:500
        kSmpteEbu25 = 3, // 01:02:03:12 (25 frames per second)
        kSampleIndex = 4, // 1 234 567
        kMilliseconds = 5, // 62456 ms
    };

    CTimeString() = default;
    virtual ~CTimeString() = default;
    CTimeString(const CTimeString&) = default;
    CTimeString& operator=(const CTimeString&) = default;
    using CString::operator=;

    // Replaces the text with the position in the current mode; a mode outside 0 to 5
    // leaves the text as it is.
    void FormatSamples(LONGLONG position);
    // Reads the text as a mode-0 time ("h:m:s:ms"); 0 in every other mode and for text
    // that is not such a time. Short fields count as if padded with zeros on the right,
    // so "0:00:01:5" is 1.5 seconds.
    LONGLONG ParseSamples() const;

    void SetSettings(int mode, LONGLONG sampleRate, LONGLONG beatsPerBar, LONGLONG samplesPerBeat);
    void CopySettings(const CTimeString& other);

    // Values below 1 are used as 1.
    LONGLONG m_nBeatsPerBar = 1;
    LONGLONG m_nSamplesPerBeat = 1;
    int m_nMode = kHoursMinutesSecondsMillis;
    LONGLONG m_nSampleRate = 1;
};
