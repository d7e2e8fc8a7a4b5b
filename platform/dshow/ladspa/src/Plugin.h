// LADSPA libraries on the search path: which of their plug-ins can run as an in-place
// filter (one or two audio inputs, as many outputs, well-formed ports, not bound to real
// time), the scan registration makes, and the loading of one plug-in at creation.
// Thread: any; a Plugin is immutable once loaded.
#pragma once

#include <ladspa.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dshow/ladspa_filters.h"

namespace ladspa {

inline constexpr const char* kDefaultSearchPath = "/usr/local/lib/ladspa:/usr/lib/ladspa";

struct PortLayout {
    std::vector<unsigned long> audioIn, audioOut, controlIn, controlOut;
    long latency = -1; // index into controlOut of the "latency" output, -1 for none
};

// Empty when the plug-in can be a filter; otherwise why not, in a few words.
std::string Unsuitable(const LADSPA_Descriptor* d, PortLayout* layout);

// An open library, closed when its last user goes.
struct Library {
    explicit Library(void* h) : handle(h) {}
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    void* handle;
};

struct Plugin {
    std::shared_ptr<Library> library;
    const LADSPA_Descriptor* descriptor = nullptr;
    PortLayout ports;
    std::string path;
};

// A plug-in the scan found suitable.
struct Found {
    std::string path;
    std::uint32_t uniqueId = 0;
    std::string label;
    std::u16string name;
    CLSID clsid{};
};

// LADSPA_PATH, or the default when it is unset or empty.
std::string SearchPath();

// Every suitable plug-in of the libraries on `searchPath` (folders in order, files by name;
// the first of two plug-ins with the same class wins). Each library or plug-in left out
// adds one line to `refusals`.
std::vector<Found> Scan(const std::string& searchPath, std::vector<std::string>& refusals);

// Loads the plug-in `uniqueId`/`label` from the library at `path`: null with the reason in
// *hr when the library is gone or fails to load, or the plug-in is gone or no longer
// suitable.
std::shared_ptr<const Plugin> Load(const std::string& path, std::uint32_t uniqueId, const std::string& label,
                                   HRESULT* hr);

// A control input's bounds and default at `rate`, as LADSPA's hints state them.
LadspaControlInfo ControlInfo(const LADSPA_PortRangeHint& hint, double rate);

} // namespace ladspa
