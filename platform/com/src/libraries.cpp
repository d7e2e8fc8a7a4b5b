// The type libraries of the process, announced by their generated tables.
#include <mutex>
#include <vector>

#include "com/typeinfo.h"
#include "local_peer.h"

namespace com::typelib {
namespace {

// Holds one process-wide list of pointers to library tables and searches it by GUID for a library,
// a coclass or an interface. Registration appends and unregistration removes, under the same mutex
// that the lookups hold while they walk the list in order of registration, so the first match
// wins. The list owns nothing: a lookup returns a pointer into the registered tables and drops the
// lock, so the result is good only as long as those tables stay in memory.
struct Libraries {
    std::mutex lock;
    std::vector<const LibraryInfo*> list; // a library may appear once per copy of its tables
};

Libraries& State()
{
    static auto* state = new Libraries; // never destroyed: servers unload during exit
    return *state;
}

} // namespace

void RegisterLibrary(const LibraryInfo& lib)
{
    Libraries& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    s.list.push_back(&lib);
}

void UnregisterLibrary(const LibraryInfo& lib)
{
    Libraries& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    // Matches by address, not by GUID, so of two copies of one library only the copy going away is
    // dropped. A table that was not registered changes nothing.
    for (auto it = s.list.begin(); it != s.list.end(); ++it) {
        if (*it == &lib) {
            s.list.erase(it);
            return;
        }
    }
}

const LibraryInfo* FindLibrary(REFGUID libid)
{
    Libraries& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    for (const LibraryInfo* lib : s.list)
        if (*lib->libid == libid)
            return lib;
    return nullptr;
}

const CoClassInfo* FindCoClassAnywhere(REFCLSID clsid)
{
    Libraries& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    for (const LibraryInfo* lib : s.list)
        for (USHORT k = 0; k < lib->coclassCount; ++k)
            if (*lib->coclasses[k]->clsid == clsid)
                return lib->coclasses[k];
    return nullptr;
}

} // namespace com::typelib

namespace com::local {

const typelib::InterfaceInfo* FindInterfaceAnywhere(REFIID iid)
{
    using namespace typelib;
    Libraries& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    for (const LibraryInfo* lib : s.list)
        for (USHORT k = 0; k < lib->interfaceCount; ++k)
            if (*lib->interfaces[k]->iid == iid)
                return lib->interfaces[k];
    return nullptr;
}

} // namespace com::local
