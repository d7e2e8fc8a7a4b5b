// Settings and the device list.
#include <alsa/asoundlib.h>

#include <cstdlib>
#include <sstream>

#include "Internal.h"
#include "registry/registry.h"
#include "win/strings.h"

namespace mme {

// A variable that is set but empty counts as unset, so the lookup falls through to the registry. A
// value that is missing, empty or not REG_SZ gives nullopt.
std::optional<std::string> Setting(const char* environmentName, const char16_t* valueName)
{
    if (const char* v = std::getenv(environmentName); v && *v)
        return std::string(v);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Vornwerk\\Common\\Audio Devices", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return std::nullopt;
    std::optional<std::string> result;
    DWORD type = 0;
    char16_t buffer[1024];
    // One character is held back from the size so that the terminator written below stays inside
    // the buffer: a full read of 2046 bytes puts it at index 1023, the last element. A longer
    // value makes the query fail and reads as no setting.
    DWORD bytes = sizeof(buffer) - sizeof(char16_t);
    if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &bytes) == ERROR_SUCCESS &&
        type == REG_SZ) {
        buffer[bytes / sizeof(char16_t)] = 0;
        std::u16string text(buffer);
        if (!text.empty())
            result = win::Utf16ToUtf8(text);
    }
    RegCloseKey(key);
    return result;
}

// Without the setting every format passes. Otherwise the format must match one entry of a
// comma-separated list, spaces around entries ignored. Extensible is tested before float, so an
// extensible float format passes "pcm, extensible" but not "pcm, float".
bool CaptureAccepts(const SampleFormat& format)
{
    auto accept = Setting("HARMOLITH_MME_CAPTURE_ACCEPT", u"CaptureAccept");
    if (!accept)
        return true;
    const char* wanted = format.extensible ? "extensible" : format.isFloat ? "float" : "pcm";
    std::stringstream list(*accept);
    for (std::string item; std::getline(list, item, ',');) {
        while (!item.empty() && item.front() == ' ')
            item.erase(item.begin());
        while (!item.empty() && item.back() == ' ')
            item.pop_back();
        if (item == wanted)
            return true;
    }
    return false;
}

bool CapturePacedRealtime()
{
    auto pace = Setting("HARMOLITH_MME_CAPTURE_PACE", u"CapturePace");
    return pace && *pace == "realtime";
}

namespace {
std::u16string ProductName(const std::string& name)
{
    std::u16string wide = win::Utf8ToUtf16(name);
    if (wide.size() > MAXPNAMELEN - 1)
        wide.resize(MAXPNAMELEN - 1);
    return wide;
}
} // namespace

std::vector<DeviceEntry> ListDevices(bool capture)
{
    std::vector<DeviceEntry> list;
    // "default" is placed first by hand, so the loop below skips the hint of that name to keep it
    // from appearing twice. It stays listed even when ALSA gives no hints.
    list.push_back({DeviceKind::Alsa, "default", u"default"});
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) == 0 && hints) {
        for (void** h = hints; *h; ++h) {
            char* name = snd_device_name_get_hint(*h, "NAME");
            char* io = snd_device_name_get_hint(*h, "IOID");
            // No IOID means the device works both ways.
            bool fits = !io || std::string(io) == (capture ? "Input" : "Output");
            if (name && fits && std::string(name) != "default")
                list.push_back({DeviceKind::Alsa, name, ProductName(name)});
            // ALSA hands out these strings on the heap, and either may be null, which free
            // accepts.
            std::free(name);
            std::free(io);
        }
        snd_device_name_free_hint(hints);
    }
    list.push_back({DeviceKind::Null, {}, u"Null Device"});
    list.push_back({DeviceKind::Capture, {}, u"Capture Device"});
    return list;
}

} // namespace mme
