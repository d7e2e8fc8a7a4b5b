// Client data blocks of timelines, tracks and clip sources that the engine's readers use. All
// are little-endian bytes; a missing block means its default.
//
// Thread: the document's (UI) thread writes the blocks and the track reader reads them from its
// reading thread, both through the client data store, which locks each call. GUID_TrackMeter is
// the one block the reader writes (from the reading thread); the UI only reads it.
#pragma once

#include <cstdint>

#include "win/types.h"

namespace engine {

// 4 bytes, float linear gain, default 1.0; on the timeline the master gain.
inline constexpr GUID GUID_TrackVolume = {0x8A455339, 0xD0F1, 0x4A1D, {0xA5, 0xE6, 0x05, 0x14, 0x39, 0x94, 0xFB, 0x4D}};
// 12 bytes: float left-right [-1, 1], float front-back [-1, 1], int16 output channel (-1 = all).
inline constexpr GUID GUID_TrackPan = {0x5488D764, 0x4110, 0x423B, {0xB1, 0x8B, 0xD0, 0xE2, 0xF8, 0x1D, 0xA5, 0xFF}};
// 1 byte, non-zero = muted.
inline constexpr GUID GUID_TrackMute = {0x126DC696, 0xD019, 0x4043, {0x95, 0xC0, 0xF3, 0xCA, 0x31, 0xE1, 0x05, 0x47}};
// On the timeline: the soloed track's live-object token (LiveObjects.h), 8 bytes; 0 = none.
inline constexpr GUID GUID_TimelineSolo = {
    0x0CCFF365, 0xF7DD, 0x4A81, {0x87, 0x72, 0x99, 0xEC, 0xF6, 0x9D, 0x7A, 0x2D}};
// 16 bytes: int64 position of the block last read, float peak, 4 reserved bytes.
inline constexpr GUID GUID_TrackMeter = {0x32359C82, 0x3F2A, 0x46CE, {0xA1, 0x2E, 0x83, 0xC9, 0x5A, 0xA8, 0xD6, 0x0C}};
// 1 byte, non-zero: the track reader leaves GUID_TrackMeter alone.
inline constexpr GUID GUID_TrackMeterHold = {
    0x2720D54B, 0x89B5, 0x4BA1, {0x80, 0xA9, 0x3F, 0xB7, 0xDB, 0x80, 0x64, 0xE8}};
// Serialised curves (Curves.h): volume, left-right pan and front-back pan automation.
inline constexpr GUID GUID_VolumeCurve = {0xA85E1DD9, 0x6F7C, 0x46C9, {0x96, 0x51, 0xC3, 0xD1, 0xD4, 0xC4, 0x77, 0x95}};
inline constexpr GUID GUID_PanCurve = {0x4D6A9DFE, 0x1B57, 0x4770, {0xA5, 0xD6, 0x89, 0x4B, 0x61, 0x6E, 0x69, 0x13}};
inline constexpr GUID GUID_SurroundCurve = {
    0x015ADD35, 0xF525, 0x432B, {0xAB, 0xF9, 0xC6, 0x23, 0x7A, 0x70, 0xE8, 0x0B}};
// On a clip source: int16 shape of the crossfade into its clip.
inline constexpr GUID GUID_TransitionShape = {
    0xFFE22D91, 0x9E14, 0x4F38, {0x85, 0xFF, 0xF3, 0x8C, 0x8B, 0xB4, 0x2E, 0x2A}};
// Track or timeline: 24-byte entries naming effect transforms by token (LiveObjects.h).
inline constexpr GUID GUID_TransformChain = {
    0x95155D15, 0xF7BB, 0x4BB9, {0x8D, 0x33, 0x30, 0xDA, 0x4A, 0x2D, 0xD2, 0x05}};

} // namespace engine
