// How a class built in another engine library joins the server: a static entry in that
// library's source names the CLSID and the creation function,
//
//     ENGINE_OBJECT_ENTRY(Timeline, CLSID_CTimeline, &CreateTimeline);
//
// and the entry joins the module's object map. The library must be linked into the server
// whole (WHOLE_ARCHIVE), so the entry's object file is not dropped.
//
// Thread: entries join the object map during static initialisation, before any thread creates
// an object; CreateInstance runs on any thread and keeps no state of its own.
#pragma once

#include "com/atl/module.h"

namespace engine {

using CreateInstanceFn = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

// The object-map shape of a plain creation function. Registration comes from the class's
// coclass in the type library.
template <CreateInstanceFn Create> struct ClassEntry {
    struct _CreatorClass {
        static HRESULT CreateInstance(void* outer, REFIID riid, void** ppv)
        {
            return Create(static_cast<IUnknown*>(outer), riid, ppv);
        }
    };
    static bool GetClassRegistration(::com::atl::ClassRegistration&) { return false; }
};

} // namespace engine

#define ENGINE_OBJECT_ENTRY(name, clsid, create)                                                                       \
    using EngineClassEntry_##name = ::engine::ClassEntry<(create)>;                                                    \
    OBJECT_ENTRY_AUTO(clsid, EngineClassEntry_##name)
