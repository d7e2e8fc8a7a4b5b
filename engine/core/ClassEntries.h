// How a class built in another engine library joins the server: a static entry in that
// library's source names the CLSID and the creation function,
//
//     ENGINE_OBJECT_ENTRY(Timeline, CLSID_CTimeline, &CreateTimeline);
//
// and the server finds it by CLSID when the class is created. The library must be linked into
// the server whole (WHOLE_ARCHIVE), so the entry's object file is not dropped.
#pragma once

#include "com/unknown.h"

namespace engine {

using CreateInstanceFn = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

struct ClassEntry {
    const CLSID* clsid;
    CreateInstanceFn create;
    ClassEntry* next;
};

// Entries are added while static objects are constructed, before any creation.
inline ClassEntry*& ClassEntryList() noexcept
{
    static ClassEntry* head = nullptr;
    return head;
}

inline CreateInstanceFn FindClassEntry(REFCLSID clsid) noexcept
{
    for (ClassEntry* e = ClassEntryList(); e; e = e->next)
        if (*e->clsid == clsid)
            return e->create;
    return nullptr;
}

struct ClassEntryRegistrar {
    explicit ClassEntryRegistrar(ClassEntry* entry) noexcept
    {
        entry->next = ClassEntryList();
        ClassEntryList() = entry;
    }
};

}  // namespace engine

#define ENGINE_OBJECT_ENTRY(name, clsid, create)                                          \
    static ::engine::ClassEntry g_engineClassEntry_##name{&(clsid), (create), nullptr};  \
    static ::engine::ClassEntryRegistrar g_engineClassRegistrar_##name{&g_engineClassEntry_##name}
