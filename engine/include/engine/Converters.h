// Sample-format converters between interleaved 32-bit float blocks and integer PCM, and the
// requantiser (noise shaping with optional triangular dither) used before storing at fewer bits.
// Plain functions over caller-owned buffers: they allocate nothing and are reentrant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/random.h"

namespace engine {

// The triangular dither draws from the Windows-runtime 15-bit generator. Each DitherState owns
// one, so streams never share (or race on) noise.
using DitherRandom = win::MsvcRandom;

struct DitherChannel {
    float c0, c1, c2;
    float e2, e3;
};

constexpr int kDitherMaxChannels = 8;

struct DitherState {
    DitherChannel channel[kDitherMaxChannels];
    float lastError[kDitherMaxChannels]; // e1 per channel
    std::int16_t channels = 0;
    std::int16_t mode = 0; // 0 plain requantising, 1 noise shaping, 2 shaping + triangular dither
    std::int32_t scale = 0; // 2^(B-1) - 1
    std::int32_t offset = 0; // -2^(B-1)
    DitherRandom random{1};
};

// Word length selection shared by both directions: the storage width (8, 16, 24 or 32)
// that a nominal bit depth uses.
int StorageBitsFor(int bits);

void ConvertPcm8ToFloat(const std::uint8_t* src, std::size_t count, float* dst);
void ConvertPcm16ToFloat(const std::uint8_t* src, std::size_t count, float* dst);
void ConvertPcm24ToFloat(const std::uint8_t* src, std::size_t count, float* dst);
void ConvertPcm32ToFloat(const std::uint8_t* src, std::size_t count, float* dst);
void ConvertFloatToPcm8(const float* src, std::size_t count, std::uint8_t* dst);
void ConvertFloatToPcm16(const float* src, std::size_t count, std::uint8_t* dst);
void ConvertFloatToPcm24(const float* src, std::size_t count, std::uint8_t* dst);
void ConvertFloatToPcm32(const float* src, std::size_t count, std::uint8_t* dst);

// Dispatch on the word length (1-8, 9-16, 17-24, 25 and more).
void ConvertPcmToFloat(int bits, const std::uint8_t* src, std::size_t count, float* dst);
void ConvertFloatToPcm(int bits, const float* src, std::size_t count, std::uint8_t* dst);

// One signed sample of a `bits`-bit integer stream (8-bit values centred on 0), on the scale
// ConvertPcmToFloat reads it with from its storage word, and back by that word's writing
// (nearest step, clipped; a depth below its word drops the low bits). Integer samples
// of 8, 16 and 24 bits come back exactly; 32-bit ones do not fit a float's mantissa.
float IntSampleToFloat(int bits, std::int32_t x);
std::int32_t FloatToIntSample(int bits, float v);

// Resets the histories of the first min(channels, 8) channels and sets mode and target width.
void InitDitherState(DitherState* state, int mode, int channels, int bits);

// Requantises frames x channels interleaved floats in place onto the target grid.
// Streams with more than 8 channels are left untouched: the state has no room for them.
void DitherBlock(DitherState* state, float* samples, std::size_t frames);

} // namespace engine
