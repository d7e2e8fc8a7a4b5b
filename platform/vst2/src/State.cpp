/*
 * Packs a plug-in's location and its state into one flat byte block and reads it back. The header
 * holds the location as zero-padded little-endian UTF-16, then a 32-bit form that has to be
 * stateChunk or stateParameters; the payload fills the rest. encodeParameters and decodeParameters
 * convert a payload that is a list of floats. The decoders return false and describe the problem
 * in error.
 */
#include "vst2/State.h"

#include <cmath>
#include <cstring>

namespace vst2 {

namespace {

void put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

} // namespace

std::vector<uint8_t> encodeState(const std::u16string& location, uint32_t form, const uint8_t* payload,
                                 size_t payloadSize)
{
    // The zero fill supplies the location's terminator and padding. A location over
    // stateMaxLocationUnits is left out whole, so it decodes as empty.
    std::vector<uint8_t> out(stateHeaderBytes + payloadSize, 0);
    if (location.size() <= stateMaxLocationUnits)
        for (size_t i = 0; i < location.size(); ++i) {
            out[2 * i] = uint8_t(location[i]);
            out[2 * i + 1] = uint8_t(location[i] >> 8);
        }
    put32(out.data() + stateLocationBytes, form);
    // An empty payload may come with a null pointer, which memcpy must not get even for zero
    // bytes.
    if (payloadSize)
        std::memcpy(out.data() + stateHeaderBytes, payload, payloadSize);
    return out;
}

std::vector<uint8_t> encodeParameters(const std::vector<float>& values)
{
    std::vector<uint8_t> out(values.size() * 4);
    for (size_t i = 0; i < values.size(); ++i) {
        uint32_t v;
        // Copying the bits gives the same bytes on any host: 1.0f is 0x3F800000, stored as 00 00
        // 80 3F.
        std::memcpy(&v, &values[i], 4);
        put32(out.data() + 4 * i, v);
    }
    return out;
}

bool decodeState(const uint8_t* data, size_t size, DecodedState& state, std::string& error)
{
    if (!data || size < stateHeaderBytes) {
        error = "the state is shorter than its 264-byte header";
        return false;
    }
    // The location is appended to below, so an earlier one has to go first.
    state = {};
    size_t units = 0;
    // Both bytes must be zero to end the text, since 'A' is 41 00.
    while (units < stateLocationBytes / 2 && (data[2 * units] | data[2 * units + 1]) != 0)
        ++units;
    if (units == stateLocationBytes / 2) {
        error = "the state's location has no terminator";
        return false;
    }
    for (size_t i = 0; i < units; ++i)
        state.location.push_back(char16_t(data[2 * i] | (data[2 * i + 1] << 8)));
    state.form = get32(data + stateLocationBytes);
    if (state.form != stateChunk && state.form != stateParameters) {
        error = "the state's form " + std::to_string(state.form) + " is unknown";
        return false;
    }
    // The payload is not copied, so data must outlive state.
    state.payload = data + stateHeaderBytes;
    state.payloadSize = size - stateHeaderBytes;
    if (state.payloadSize > stateMaxPayload) {
        error = "the state is too large";
        return false;
    }
    return true;
}

bool decodeParameters(const uint8_t* payload, size_t size, std::vector<float>& values, std::string& error)
{
    if (size % 4 != 0) {
        error = "the parameter list is not a whole number of floats";
        return false;
    }
    values.resize(size / 4);
    for (size_t i = 0; i < values.size(); ++i) {
        const uint32_t v = get32(payload + 4 * i);
        std::memcpy(&values[i], &v, 4);
        if (!std::isfinite(values[i])) {
            error = "a parameter value is not a finite number";
            return false;
        }
    }
    return true;
}

} // namespace vst2
