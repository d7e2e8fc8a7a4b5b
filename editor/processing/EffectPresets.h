// Effect presets: an effect's whole state stored under a name, in the registry below
// HKCU `root` + key name (REG_BINARY up to 256 bytes) or in a ".pre" file of the preset
// folder that a REG_SZ value names. The last settings are the preset "(def)" of the
// LastSettings key. Preset files are made exclusively (0600) and only regular files of the
// preset folder are ever rewritten or deleted; a file is read only when it is a regular
// file of bounded size, so a link, a FIFO or a huge file is refused.
// Thread: UI thread.
#pragma once

#include <vector>

#include "Zezevezovi5.h"
#include "win/cstring.h"

class CComboBox;
class CWnd;

namespace presets {

inline constexpr const char16_t* kDirectShowRoot = u"Software\\DirectShow\\Presets\\";
inline constexpr const char16_t* kVstRootTail = u"\\VST-Presets\\";
inline constexpr const char16_t* kLastSettingsTail = u"\\LastSettings\\";
inline constexpr const char16_t* kLastSettingsName = u"(def)";
// A state above this many bytes goes to a file.
inline constexpr size_t kRegistryLimit = 256;
// A preset file larger than this is not read.
inline constexpr size_t kFileLimit = 64u << 20;

// The effect's state: what IPersistStream::Save and then IAudioTransform::WriteToStream
// write (each when the effect answers it).
std::vector<BYTE> MakeState(IUnknown* effect);
// Gives the state to the effect the same way (IPersistStream::Load, then ReadFromStream).
void ApplyState(IUnknown* effect, const std::vector<BYTE>& state);

// "{CLSID}" for a built-in or DirectX effect; "VST%d" of the plug-in's number for a plug-in.
CString KeyName(REFCLSID clsid);
CString VstKeyName(LONG plugInId);
// The folder preset files go to ($XDG_DATA_HOME/"Harmolith Lumen Edition"), made when absent.
CString PresetFolder();
// The last-settings root ("Software\Vornwerk\Harmolith Lumen Edition 6\LastSettings\").
CString LastSettingsRoot();

// Stores the effect's state as preset `name` below root + key. With `overwrite` off an
// existing name asks message 339 (parent for the box); No stops with false.
[[nodiscard]] bool SavePreset(const CString& root, const CString& key, const CString& name, IUnknown* effect, bool overwrite,
                CWnd* parent = nullptr);
// Loads the preset at enumeration index `index` below root + key; false when there is
// none or its value or file is refused (the effect is then unchanged).
[[nodiscard]] bool LoadPreset(const CString& root, const CString& key, DWORD index, IUnknown* effect);
// Reads the state a value holds; false for values and files that are refused.
[[nodiscard]] bool ReadPresetValue(DWORD type, const BYTE* data, DWORD size, std::vector<BYTE>& state);
// Deletes the value and, when it names a file of the preset folder, that file.
void RemovePreset(const CString& root, const CString& key, const CString& name);
// The value names below root + key in enumeration order.
std::vector<CString> PresetNames(const CString& root, const CString& key);

// Fills the combo box with "[ROM] " built-in presets, then "[User] " presets; returns the
// number of built-in entries.
int FillPresetList(CComboBox& combo, IUnknown* effect, const CString& root, const CString& key);

} // namespace presets
