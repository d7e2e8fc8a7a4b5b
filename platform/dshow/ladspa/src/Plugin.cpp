/*
 * Finds LADSPA plug-ins in the folders of a search path and loads one of them by library path,
 * unique id and label. Scan opens the libraries in turn, lists the plug-ins that pass Unsuitable
 * and records a reason for the others. Load opens one library again and applies the same test, so
 * both agree on what can run. The loaded Plugin holds its library, because the descriptor points
 * into the library's memory. ControlInfo stands apart and turns a port's range hint and the sample
 * rate into bounds, a default and flags.
 */
#include "Plugin.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "win/strings.h"

namespace ladspa {

namespace {

// More ports or descriptors than this is no plug-in but damage.
constexpr unsigned long kMaxPorts = 1024;
constexpr unsigned long kMaxDescriptors = 4096;

bool SameText(const char* a, const char* b)
{
    // The loop stops at the end of the shorter text, so the last test holds only if both ended
    // together: "Latency" matches "latency", "latency (ms)" does not. The casts are needed because
    // tolower takes no negative characters.
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

std::string DlError()
{
    // dlerror clears its message as it returns it, so it is called once. Line breaks become spaces
    // to keep a refusal on one line.
    const char* e = dlerror();
    std::string text = e ? e : "unknown error";
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// dlerror's state is per thread but dlopen and dlerror may be called by other threads of
// the process in between: each open and its error are read under one lock.
std::mutex g_dlLock;

std::shared_ptr<Library> Open(const std::string& path, std::string* error)
{
    std::lock_guard<std::mutex> guard(g_dlLock);
    dlerror();
    // RTLD_NOW makes a library with unresolved functions fail here and not in the middle of the
    // audio. RTLD_LOCAL keeps the symbols apart, as LADSPA libraries all export the same
    // ladspa_descriptor name.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        *error = DlError();
        return nullptr;
    }
    return std::make_shared<Library>(h);
}

LADSPA_Descriptor_Function DescriptorFunction(const Library& lib)
{
    std::lock_guard<std::mutex> guard(g_dlLock);
    return reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(lib.handle, "ladspa_descriptor"));
}

std::vector<std::string> Libraries(const std::string& folder)
{
    std::vector<std::string> files;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return files;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() < 4 || name.compare(name.size() - 3, 3, ".so") != 0)
            continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files.push_back(path);
    }
    closedir(dir);
    // readdir promises no order. Sorting settles which library wins in Scan when two in one folder
    // hold the same plug-in.
    std::sort(files.begin(), files.end());
    return files;
}

std::string Describe(const std::string& path, const LADSPA_Descriptor* d)
{
    std::string text = path + ": plug-in " + std::to_string(d->UniqueID);
    if (d->Label)
        text += " \"" + std::string(d->Label) + "\"";
    return text;
}

} // namespace

Library::~Library()
{
    if (handle)
        dlclose(handle);
}

// Answers an empty text for a plug-in that can be run, else the reason it cannot. The layout is
// written only on success, so a refusal leaves the caller's untouched; it may be null, as in Scan.
std::string Unsuitable(const LADSPA_Descriptor* d, PortLayout* layout)
{
    if (!d->Label || !*d->Label || !d->Name)
        return "no label or name";
    if (!d->instantiate || !d->connect_port || !d->run || !d->cleanup)
        return "lacks an instantiate, connect_port, run or cleanup function";
    if (d->PortCount == 0 || d->PortCount > kMaxPorts)
        return "has " + std::to_string(d->PortCount) + " ports";
    if (!d->PortDescriptors || !d->PortNames || !d->PortRangeHints)
        return "lacks port descriptions";
    // This is the declared dependence on real time, not the separate property of being able to run
    // in hard real time.
    if (LADSPA_IS_REALTIME(d->Properties))
        return "must run in real time";
    PortLayout ports;
    for (unsigned long p = 0; p < d->PortCount; ++p) {
        const LADSPA_PortDescriptor pd = d->PortDescriptors[p];
        const bool in = LADSPA_IS_PORT_INPUT(pd), out = LADSPA_IS_PORT_OUTPUT(pd);
        const bool control = LADSPA_IS_PORT_CONTROL(pd), audio = LADSPA_IS_PORT_AUDIO(pd);
        // Equal flags catch a port marked both ways as well as one marked neither way.
        if (in == out || control == audio || !d->PortNames[p])
            return "port " + std::to_string(p) + " is not one of audio or control, input or output";
        if (audio)
            (in ? ports.audioIn : ports.audioOut).push_back(p);
        else if (in)
            ports.controlIn.push_back(p);
        else {
            // The first match wins. The stored number is the place in controlOut, not the port:
            // with control outputs at ports 3 and 4, the second named "latency", it becomes 1.
            if (ports.latency < 0 && SameText(d->PortNames[p], "latency"))
                ports.latency = static_cast<long>(ports.controlOut.size());
            ports.controlOut.push_back(p);
        }
    }
    if (ports.audioIn.empty() || ports.audioIn.size() > 2 || ports.audioIn.size() != ports.audioOut.size())
        return "has " + std::to_string(ports.audioIn.size()) + " audio inputs and " +
               std::to_string(ports.audioOut.size()) + " audio outputs";
    if (layout)
        *layout = std::move(ports);
    return {};
}

std::string SearchPath()
{
    const char* env = getenv("LADSPA_PATH");
    return env && *env ? env : kDefaultSearchPath;
}

std::vector<Found> Scan(const std::string& searchPath, std::vector<std::string>& refusals)
{
    std::vector<Found> found;
    std::map<std::string, std::string> classes; // class text -> the library it came from
    std::size_t start = 0;
    while (start <= searchPath.size()) {
        std::size_t end = searchPath.find(':', start);
        if (end == std::string::npos)
            end = searchPath.size();
        const std::string folder = searchPath.substr(start, end - start);
        start = end + 1;
        if (folder.empty())
            continue;
        for (const std::string& path : Libraries(folder)) {
            std::string error;
            // This reference ends with the round, so a Found is given the path, id and names but
            // not the descriptor.
            std::shared_ptr<Library> lib = Open(path, &error);
            if (!lib) {
                refusals.push_back(path + ": cannot be loaded: " + error);
                continue;
            }
            LADSPA_Descriptor_Function fn = DescriptorFunction(*lib);
            if (!fn) {
                refusals.push_back(path + ": has no ladspa_descriptor function");
                continue;
            }
            unsigned long index = 0;
            for (; index < kMaxDescriptors; ++index) {
                const LADSPA_Descriptor* d = fn(index);
                if (!d)
                    break;
                const std::string why = Unsuitable(d, nullptr);
                if (!why.empty()) {
                    refusals.push_back(Describe(path, d) + " not registered: " + why);
                    continue;
                }
                Found f;
                f.path = path;
                f.uniqueId = static_cast<std::uint32_t>(d->UniqueID);
                f.label = d->Label;
                f.name = win::Utf8ToUtf16(d->Name);
                f.clsid = ClassOf(f.uniqueId, f.label);
                const std::string key = win::Utf16ToUtf8(com::GuidToString(f.clsid));
                // emplace leaves an existing entry alone, so the first copy wins: earlier folders
                // of the search path come first, then file names in order.
                auto [at, fresh] = classes.emplace(key, path);
                if (!fresh) {
                    refusals.push_back(Describe(path, d) + " not registered: already found in " + at->second);
                    continue;
                }
                found.push_back(std::move(f));
            }
            // Refused plug-ins advance index too, so it is 0 only if the very first call gave
            // null.
            if (index == 0)
                refusals.push_back(path + ": has no plug-ins");
        }
    }
    return found;
}

std::shared_ptr<const Plugin> Load(const std::string& path, std::uint32_t uniqueId, const std::string& label,
                                   HRESULT* hr)
{
    std::string error;
    std::shared_ptr<Library> lib = Open(path, &error);
    if (!lib) {
        *hr = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    LADSPA_Descriptor_Function fn = DescriptorFunction(*lib);
    if (!fn) {
        *hr = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    for (unsigned long index = 0; index < kMaxDescriptors; ++index) {
        const LADSPA_Descriptor* d = fn(index);
        if (!d)
            break;
        // The match goes by id and label, so a plug-in is still found if its library reorders its
        // descriptors.
        if (d->UniqueID != uniqueId || !d->Label || label != d->Label)
            continue;
        auto plugin = std::make_shared<Plugin>();
        // The file may have changed since it was scanned, so the test is repeated; it also fills
        // in the port layout.
        if (!Unsuitable(d, &plugin->ports).empty()) {
            *hr = REGDB_E_CLASSNOTREG;
            return nullptr;
        }
        plugin->library = std::move(lib);
        plugin->descriptor = d;
        plugin->path = path;
        *hr = S_OK;
        return plugin;
    }
    *hr = REGDB_E_CLASSNOTREG;
    return nullptr;
}

LadspaControlInfo ControlInfo(const LADSPA_PortRangeHint& hint, double rate)
{
    const LADSPA_PortRangeHintDescriptor h = hint.HintDescriptor;
    // Bounds with the sample rate hint are fractions of the rate: an upper bound of 0.5 at 44100
    // becomes 22050.
    const double scale = LADSPA_IS_HINT_SAMPLE_RATE(h) ? rate : 1.0;
    const bool below = LADSPA_IS_HINT_BOUNDED_BELOW(h) && std::isfinite(hint.LowerBound);
    const bool above = LADSPA_IS_HINT_BOUNDED_ABOVE(h) && std::isfinite(hint.UpperBound);
    const double lower = below ? hint.LowerBound * scale : 0.0;
    const double upper = above ? hint.UpperBound * scale : 0.0;
    // Logarithms need both bounds above 0; otherwise the scale is linear and the flag is left out.
    const bool log = LADSPA_IS_HINT_LOGARITHMIC(h) && below && above && lower > 0 && upper > 0;
    // lowShare is the weight of the lower bound. For 20 to 20000, a share of 0.75 gives 15 + 5000
    // = 5015 on a linear scale and about 112 on a logarithmic one.
    auto between = [&](double lowShare) {
        if (log)
            return std::exp(std::log(lower) * lowShare + std::log(upper) * (1 - lowShare));
        return lower * lowShare + upper * (1 - lowShare);
    };
    double value = 0.0;
    switch (h & LADSPA_HINT_DEFAULT_MASK) {
    case LADSPA_HINT_DEFAULT_MINIMUM: value = lower; break;
    case LADSPA_HINT_DEFAULT_LOW: value = between(0.75); break;
    case LADSPA_HINT_DEFAULT_MIDDLE: value = between(0.5); break;
    case LADSPA_HINT_DEFAULT_HIGH: value = between(0.25); break;
    case LADSPA_HINT_DEFAULT_MAXIMUM: value = upper; break;
    case LADSPA_HINT_DEFAULT_0: value = 0.0; break;
    case LADSPA_HINT_DEFAULT_1: value = 1.0; break;
    case LADSPA_HINT_DEFAULT_100: value = 100.0; break;
    case LADSPA_HINT_DEFAULT_440: value = 440.0; break;
    default: value = below ? lower : 0.0; break; // no default: the lower bound, else 0
    }
    // A middle default between 1 and 4 is 2.5 and rounds to 3. The bounds are applied afterwards
    // because fixed defaults ignore them: 440 under an upper bound of 100 becomes 100.
    if (LADSPA_IS_HINT_INTEGER(h))
        value = std::round(value);
    if (below)
        value = std::max(value, lower);
    if (above)
        value = std::min(value, upper);
    LadspaControlInfo info{};
    info.lower = static_cast<float>(lower);
    info.upper = static_cast<float>(upper);
    info.defaultValue = static_cast<float>(value);
    // A bound that is missing or not finite is reported as 0 with its flag unset, so readers must
    // test the flag before using the number, as the page's Activate does.
    info.flags = (below ? LADSPA_CONTROL_BOUNDED_BELOW : 0) | (above ? LADSPA_CONTROL_BOUNDED_ABOVE : 0) |
                 (LADSPA_IS_HINT_TOGGLED(h) ? LADSPA_CONTROL_TOGGLED : 0) |
                 (LADSPA_IS_HINT_INTEGER(h) ? LADSPA_CONTROL_INTEGER : 0) | (log ? LADSPA_CONTROL_LOGARITHMIC : 0);
    return info;
}

} // namespace ladspa
