/*
 * Turns little-endian PCM bytes of 8, 16, 24 or 32 bits into floats and back, and rounds float
 * samples to the grid of a chosen depth with optional noise and error feedback. Block converters
 * and the single-sample pair share the same per-width helpers, so both scale alike. A depth that
 * is no storage width goes through StorageBitsFor first. InitDitherState has to fill a DitherState
 * before DitherBlock uses it; that state then carries the errors on from block to block.
 */
#include "engine/Converters.h"

#include <cmath>
#include <cstring>

namespace engine {

namespace {

// The largest value below 1.0 that 32-bit targets accept, so +1.0 cannot wrap to -2^31.
constexpr double kMaxBelowOne = 0.9999999995;

// A NaN fails both comparisons and would come through unchanged, so the callers pass their input
// through Sample first.
double Clamp(double v, double lo, double hi)
{
    if (v < lo)
        return lo;
    if (v > hi)
        return hi;
    return v;
}

// A NaN sample is silence: converting it to an integer would be undefined and would
// store whatever bits the processor makes of it.
double Sample(float v) { return std::isnan(v) ? 0.0 : static_cast<double>(v); }

std::int32_t ScaleTo32(float v)
{
    const double limited = Clamp(Sample(v), -1.0, kMaxBelowOne);
    return static_cast<std::int32_t>(limited * 2147483647.0);
}

// One sample per storage width, signed (8-bit values centred on 0). Each reading scale is
// undone exactly by the writing of its width below: the nearest step, clipped to the range.
float FromInt8(int x) { return static_cast<float>(x) / 127.0f; }
float FromInt16(int x) { return static_cast<float>(x) / 32767.0f; }
float FromInt24(std::int32_t x) { return static_cast<float>(static_cast<double>(x) * (1.0 / 8388608.0)); }
float FromInt32(std::int32_t x) { return static_cast<float>(static_cast<double>(x) * (1.0 / 2147483648.0)); }

// Adding 128 makes the clamped value non-negative, so truncation with the extra 0.5 rounds to the
// nearest step. 1.0 gives 255.5, is clipped to 255 and returns 127; 0.5 gives 192 and returns 64.
// The 16-bit and 24-bit versions work the same way.
int ToInt8(float v) { return static_cast<int>(Clamp(Sample(v) * 127.0 + 128.5, 0.0, 255.0)) - 128; }
int ToInt16(float v) { return static_cast<int>(Clamp(Sample(v) * 32767.0 + 32768.5, 0.0, 65535.0)) - 32768; }
std::int32_t ToInt24(float v)
{
    return static_cast<std::int32_t>(Clamp(Sample(v) * 8388608.0 + 8388608.5, 0.0, 16777215.0)) - 8388608;
}

// Truncation with the x86 rule for values that do not fit: they become -2^31.
std::int32_t TruncToInt32(double v)
{
    // The test is negated so that a NaN, which fails both comparisons, also takes this branch. The
    // lower bound lets -2147483648.5 through, as it truncates to -2147483648.
    if (!(v > -2147483649.0 && v < 2147483648.0))
        return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

} // namespace

// Rounds a depth up to the next storage width: 12 becomes 16 and 20 becomes 24. Zero and negative
// depths give 8, and depths past 32 give 32.
int StorageBitsFor(int bits)
{
    if (bits <= 8)
        return 8;
    if (bits <= 16)
        return 16;
    if (bits <= 24)
        return 24;
    return 32;
}

void ConvertPcm8ToFloat(const std::uint8_t* src, std::size_t count, float* dst)
{
    for (std::size_t i = 0; i < count; ++i)
        dst[i] = FromInt8(static_cast<int>(src[i]) - 128);
}

void ConvertPcm16ToFloat(const std::uint8_t* src, std::size_t count, float* dst)
{
    for (std::size_t i = 0; i < count; ++i) {
        // Joining the bytes low first needs no alignment of src and does not depend on the
        // processor's byte order; the signed cast turns 0x8000 into -32768.
        const auto x = static_cast<std::int16_t>(static_cast<std::uint16_t>(src[2 * i] | (src[2 * i + 1] << 8)));
        dst[i] = FromInt16(x);
    }
}

void ConvertPcm24ToFloat(const std::uint8_t* src, std::size_t count, float* dst)
{
    for (std::size_t i = 0; i < count; ++i) {
        // The three bytes fill the top of the word so that the signed shift down copies the sign:
        // FF FF FF becomes 0xFFFFFF00 and then -1.
        const std::uint32_t u = (static_cast<std::uint32_t>(src[3 * i + 2]) << 24) |
                                (static_cast<std::uint32_t>(src[3 * i + 1]) << 16) |
                                (static_cast<std::uint32_t>(src[3 * i]) << 8);
        dst[i] = FromInt24(static_cast<std::int32_t>(u) >> 8);
    }
}

void ConvertPcm32ToFloat(const std::uint8_t* src, std::size_t count, float* dst)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t u =
            static_cast<std::uint32_t>(src[4 * i]) | (static_cast<std::uint32_t>(src[4 * i + 1]) << 8) |
            (static_cast<std::uint32_t>(src[4 * i + 2]) << 16) | (static_cast<std::uint32_t>(src[4 * i + 3]) << 24);
        dst[i] = FromInt32(static_cast<std::int32_t>(u));
    }
}

void ConvertFloatToPcm8(const float* src, std::size_t count, std::uint8_t* dst)
{
    for (std::size_t i = 0; i < count; ++i) {
        dst[i] = static_cast<std::uint8_t>(ToInt8(src[i]) + 128);
    }
}

void ConvertFloatToPcm16(const float* src, std::size_t count, std::uint8_t* dst)
{
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint16_t>(ToInt16(src[i]));
        dst[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
        dst[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
}

void ConvertFloatToPcm24(const float* src, std::size_t count, std::uint8_t* dst)
{
    for (std::size_t i = 0; i < count; ++i) {
        const auto u = static_cast<std::uint32_t>(ToInt24(src[i]));
        dst[3 * i] = static_cast<std::uint8_t>(u & 0xFF);
        dst[3 * i + 1] = static_cast<std::uint8_t>((u >> 8) & 0xFF);
        dst[3 * i + 2] = static_cast<std::uint8_t>((u >> 16) & 0xFF);
    }
}

void ConvertFloatToPcm32(const float* src, std::size_t count, std::uint8_t* dst)
{
    for (std::size_t i = 0; i < count; ++i) {
        const auto u = static_cast<std::uint32_t>(ScaleTo32(src[i]));
        dst[4 * i] = static_cast<std::uint8_t>(u & 0xFF);
        dst[4 * i + 1] = static_cast<std::uint8_t>((u >> 8) & 0xFF);
        dst[4 * i + 2] = static_cast<std::uint8_t>((u >> 16) & 0xFF);
        dst[4 * i + 3] = static_cast<std::uint8_t>(u >> 24);
    }
}

void ConvertPcmToFloat(int bits, const std::uint8_t* src, std::size_t count, float* dst)
{
    switch (StorageBitsFor(bits)) {
    case 8: ConvertPcm8ToFloat(src, count, dst); break;
    case 16: ConvertPcm16ToFloat(src, count, dst); break;
    case 24: ConvertPcm24ToFloat(src, count, dst); break;
    default: ConvertPcm32ToFloat(src, count, dst); break;
    }
}

void ConvertFloatToPcm(int bits, const float* src, std::size_t count, std::uint8_t* dst)
{
    switch (StorageBitsFor(bits)) {
    case 8: ConvertFloatToPcm8(src, count, dst); break;
    case 16: ConvertFloatToPcm16(src, count, dst); break;
    case 24: ConvertFloatToPcm24(src, count, dst); break;
    default: ConvertFloatToPcm32(src, count, dst); break;
    }
}

namespace {

// How far a depth sits below the top of its storage word (depths past 32 count as 32).
int DepthShift(int bits, int width) { return bits < 1 ? width - 1 : (bits > width ? 0 : width - bits); }

} // namespace

float IntSampleToFloat(int bits, std::int32_t x)
{
    const int width = StorageBitsFor(bits);
    // Narrower depths sit in the top bits of their storage word, as in a file.
    const int shift = DepthShift(bits, width);
    // Shifting as unsigned avoids overflowing a signed value. A 12-bit 2047 moves up by 4 to
    // 32752, which FromInt16 reads as about 0.9995.
    const auto y = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << shift);
    switch (width) {
    case 8: return FromInt8(y);
    case 16: return FromInt16(y);
    case 24: return FromInt24(y);
    default: return FromInt32(y);
    }
}

std::int32_t FloatToIntSample(int bits, float v)
{
    const int width = StorageBitsFor(bits);
    const int shift = DepthShift(bits, width);
    std::int32_t y;
    switch (width) {
    case 8: y = ToInt8(v); break;
    case 16: y = ToInt16(v); break;
    case 24: y = ToInt24(v); break;
    default: y = ScaleTo32(v); break;
    }
    // The value was rounded at the storage width; the shift then drops the low bits. At 12 bits,
    // 0.5 is first 16384 and then 1024.
    return y >> shift;
}

void InitDitherState(DitherState* state, int mode, int channels, int bits)
{
    const int n = channels < kDitherMaxChannels ? (channels < 0 ? 0 : channels) : kDitherMaxChannels;
    for (int j = 0; j < n; ++j) {
        state->channel[j].c0 = 1.623f;
        state->channel[j].c1 = -0.982f;
        state->channel[j].c2 = 0.109f;
        state->channel[j].e2 = 0.0f;
        state->channel[j].e3 = 0.0f;
        state->lastError[j] = 0.0f;
    }
    state->mode = static_cast<std::int16_t>(mode);
    state->channels = static_cast<std::int16_t>(channels);
    // Widths past 32 would overflow the shift; the grid then is the 32-bit one.
    const int b = bits < 1 ? 1 : (bits > 32 ? 32 : bits);
    // For 16 bits scale is 32767 and offset is -32768. One bit gives scale 0, which DitherBlock
    // refuses.
    state->scale = static_cast<std::int32_t>((std::int64_t{1} << (b - 1)) - 1);
    state->offset = static_cast<std::int32_t>(-(std::int64_t{1} << (b - 1)));
}

// Works in place on interleaved samples, frames times channels of them. Mode 0 only rounds to the
// grid, the other modes feed earlier errors back, and mode 2 also adds noise.
void DitherBlock(DitherState* state, float* samples, std::size_t frames)
{
    const int channels = state->channels;
    if (channels <= 0 || channels > kDitherMaxChannels || state->scale <= 0)
        return;
    const double scale = static_cast<double>(state->scale);
    const double offset = static_cast<double>(state->offset);
    const float invScale = 1.0f / static_cast<float>(state->scale);
    const float offsetOverScale = static_cast<float>(state->offset) / static_cast<float>(state->scale);
    const double ditherStep = 1.0 / scale;
    const int mode = state->mode;

    float* p = samples;
    for (std::size_t f = 0; f < frames; ++f) {
        for (int j = 0; j < channels; ++j, ++p) {
            float g = *p;
            if (mode == 2) {
                const int r1 = state->random.Next();
                const int r2 = state->random.Next();
                g = static_cast<float>(g + ((r1 + r2) / 65534.0 - 0.5) * ditherStep);
            }
            DitherChannel& ch = state->channel[j];
            if (mode != 0) {
                // lastError, e2 and e3 hold the errors of the last three frames, newest first. The
                // sum is taken before they move along, and e3 has to take e2's value before e2 is
                // overwritten.
                const float s = ch.c0 * state->lastError[j] + ch.c1 * ch.e2 + ch.c2 * ch.e3;
                ch.e3 = ch.e2;
                ch.e2 = state->lastError[j];
                g = g + s;
            }
            // Subtracting the negative offset lifts the value so that truncation rounds to the
            // nearest step: at 16 bits, 0.0 gives 32768, which the next line turns back into 0.0.
            const std::int32_t q = TruncToInt32(static_cast<double>(g) * scale - offset + 0.5);
            const float y = static_cast<float>(q) * invScale + offsetOverScale;
            // g includes the noise and the feedback at this point, so the error kept is that of
            // the rounding step alone.
            if (mode != 0)
                state->lastError[j] = g - y;
            *p = y;
        }
    }
}

} // namespace engine
