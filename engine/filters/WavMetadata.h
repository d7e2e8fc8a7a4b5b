// What a WAVE file says besides its audio: sampler loops and MIDI loop data ("smpl"),
// labels and regions (cue points with "labl" and "ltxt"), INFO tags and ACID data; and the
// ID3v1 tag at the end of an MP3 file. Every count and size from the file is checked
// against the bytes of its chunk and of the file before anything is read.
#pragma once

#include <string>
#include <vector>

#include "engine/Id3Genres.h"
#include "win/files.h"
#include "win/threads.h"

namespace engine {

struct WavMarker {
    enum Kind { Loop, Label, Region } kind = Label;
    std::int64_t position = 0;
    std::int64_t duration = 0;
    std::int16_t loopCount = 0;
    std::u16string name;
};

struct WavMetadata {
    std::vector<WavMarker> markers; // loops first, then labels and regions in chunk order
    std::uint32_t unityNote = 60;
    std::uint32_t pitchFraction = 0;
    std::u16string title, artist, album, year, genre;
    bool acid = false;
    std::int32_t acidRootNote = 0;
    std::int16_t acidMeterBeats = 0, acidMeterDelimiter = 0;
    std::int32_t acidBeatCount = 0;
    float acidTempo = 0.0f;
};

// False when the file is no WAVE file; damaged chunks end their own reading only.
bool ReadWavMetadata(HANDLE file, WavMetadata& out);

// Title, artist, album, year and genre of an ID3v1 tag (ISO-8859-1 texts); false when the
// file has none.
bool ReadId3v1(HANDLE file, WavMetadata& out);

} // namespace engine
