// Noise profile files (*.profile) and the profile appendix of the state chunk: little-endian
// counts C and B and C x B floats. Readers accept 1 <= C <= 8, 1 <= B <= 8193, C x B x 4 <= the
// bytes that remain and finite values >= 0, or install nothing.
#ifndef HARMOLITH_PLUGINS_NOISEPROFILEFILE_H
#define HARMOLITH_PLUGINS_NOISEPROFILEFILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "SignalData.h"

namespace vorn {

constexpr uint32_t profileSignature1 = 0x81AF4D80;
constexpr uint32_t profileSignature2 = 0xA51C3B35;
constexpr int32_t profileVersion = 1;
constexpr int32_t maximumProfileChannels = 8;
constexpr int32_t maximumProfileBins = 8193;

// C, B and the values of a profile (C = B = 0 for none).
void appendProfile(std::vector<uint8_t>& out, const audio::SignalDataPtr& profile);

enum class ProfileRead { Ok, Empty, Invalid };
// Reads C, B and the values from data[offset, size). Empty: C or B is 0 (nothing to install).
ProfileRead readProfile(const uint8_t* data, size_t size, size_t offset, audio::SignalDataPtr& profile);

// A whole file. Saving writes a temporary file beside the target and renames it over the
// target only when complete; false (and the old file as it was) on any failure.
bool saveProfileFile(const std::string& path, const audio::SignalDataPtr& profile, std::string& error);
// False with a message for a missing, unreadable, special or malformed file. An Empty
// profile (C or B of 0) loads as a null block.
bool loadProfileFile(const std::string& path, audio::SignalDataPtr& profile, std::string& error);

} // namespace vorn

#endif
