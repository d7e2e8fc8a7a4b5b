// The system audio effects: every suitable LADSPA plug-in on LADSPA_PATH registered as a
// DirectShow in-place filter on 32-bit float audio (server dshow_ladspa). What clients of
// those filters share: the class of a plug-in, the interface over its control inputs and
// the generic page's class.
#pragma once

#include <cstdint>
#include <string>

#include "com/persist.h"
#include "dshow/dshow.h"

// The namespace of the plug-in classes' name-based identifiers.
inline constexpr GUID LADSPA_CLASS_NAMESPACE = {
    0xfce6b5d0, 0x1866, 0x4665, {0x9c, 0x2a, 0x7a, 0x32, 0x3d, 0x88, 0xb7, 0xe0}};

// The generic page: a fader per control input, toggles as option controls.
inline constexpr CLSID CLSID_LadspaPropertyPage = {
    0xbfec72ca, 0x39cf, 0x40be, {0xad, 0x46, 0x97, 0xb2, 0x5a, 0x15, 0x06, 0x0f}};

inline constexpr IID IID_ILadspaPlugin = {0x8a908c25, 0x8fc4, 0x4664, {0xbb, 0x47, 0x1c, 0xf0, 0xde, 0xab, 0x5d, 0xcf}};

// What the page and a host need of one control input. Bounds are as the plug-in states
// them, already scaled by the connected sample rate (44100 before a connection) where the
// plug-in asks for that.
inline constexpr DWORD LADSPA_CONTROL_BOUNDED_BELOW = 0x1;
inline constexpr DWORD LADSPA_CONTROL_BOUNDED_ABOVE = 0x2;
inline constexpr DWORD LADSPA_CONTROL_TOGGLED = 0x4;
inline constexpr DWORD LADSPA_CONTROL_INTEGER = 0x8;
inline constexpr DWORD LADSPA_CONTROL_LOGARITHMIC = 0x10;
struct LadspaControlInfo {
    float lower;
    float upper;
    float defaultValue;
    DWORD flags;
};

// The control inputs of a plug-in filter, in port order. Values are checked: a value
// that is not finite is refused (E_INVALIDARG), one outside stated bounds is held to them.
// Changes reach the audio at the next block. Thread: any.
struct ILadspaPlugin : public IUnknown {
    STDMETHOD(GetUniqueID)(DWORD* id) PURE;
    // The plug-in's own name (the filter's name in a graph is the graph's).
    STDMETHOD(GetPluginName)(BSTR* name) PURE;
    STDMETHOD(GetControlCount)(LONG* count) PURE;
    STDMETHOD(GetControlName)(LONG index, BSTR* name) PURE;
    STDMETHOD(GetControlInfo)(LONG index, LadspaControlInfo* info) PURE;
    STDMETHOD(GetControl)(LONG index, float* value) PURE;
    STDMETHOD(SetControl)(LONG index, float value) PURE;
    // Frames the plug-in reports through its "latency" output, 0 for none; known once
    // audio has run.
    STDMETHOD(GetLatency)(LONG* frames) PURE;
};
HARMOLITH_DECLARE_IID(ILadspaPlugin, IID_ILadspaPlugin)

namespace ladspa {

// The class of a plug-in: the name-based (SHA-1) identifier of "ladspa:<id>:<label>" in the
// namespace above, the same on every machine.
CLSID ClassOf(std::uint32_t uniqueId, const std::string& label);

} // namespace ladspa
