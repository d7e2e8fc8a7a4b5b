// The host's state stream: bytes 0-259 the plug-in's location as UTF-16LE, zero-filled (a
// location of more than 129 units leaves the block empty); 260-263 the payload's form
// (32-bit little-endian: 1 the plug-in's bank chunk, 2 its parameters); from 264 to the
// end the chunk, or the parameters as 32-bit little-endian floats.
#ifndef HARMOLITH_VST2_STATE_H
#define HARMOLITH_VST2_STATE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vst2 {

constexpr size_t stateLocationBytes = 260;
constexpr size_t stateHeaderBytes = 264;
constexpr size_t stateMaxLocationUnits = stateLocationBytes / 2 - 1;
// A state larger than this is refused: plug-in chunks are kilobytes, not gigabytes.
constexpr size_t stateMaxPayload = size_t(64) << 20;
enum StateForm : uint32_t { stateChunk = 1, stateParameters = 2 };

std::vector<uint8_t> encodeState(const std::u16string& location, uint32_t form, const uint8_t* payload,
                                 size_t payloadSize);
std::vector<uint8_t> encodeParameters(const std::vector<float>& values);

struct DecodedState {
    std::u16string location; // empty when the block is empty
    uint32_t form = 0;
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
};
// False with a reason for fewer than 264 bytes, an unknown form, a location without its
// terminator or a payload over the limit.
bool decodeState(const uint8_t* data, size_t size, DecodedState& state, std::string& error);
// The parameters of a form-2 payload; false when its size is not a multiple of four or a
// value is not finite.
bool decodeParameters(const uint8_t* payload, size_t size, std::vector<float>& values, std::string& error);

} // namespace vst2

#endif
