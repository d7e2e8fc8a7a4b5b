// What the engine's COM classes include: platform/com's object model (CComObjectRootEx with a
// COM map, CComPtr, CComBSTR, IDispatchImpl over the generated type information, the audio
// block view) and the engine's in-process creation by CLSID.
//
// Thread: any thread; CreateEngineObject and PeerOf keep no state. The object map it walks is
// built during static initialisation; the module appends its unbuilt classes to it once, on its
// first use of the map (call_once), which the walk does not take part in.
#pragma once

#include "Quillon.h"
#include "com/atl/dispatch.h"
#include "com/atl/object.h"
#include "com/audio_block.h"
#include "com/runtime.h"
#include "com/typeinfo.h"
#include "com/typelib.h"

namespace engine {

// Creates an engine object in this process by its CLSID (the engine's own classes only).
[[nodiscard]] HRESULT CreateEngineObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv);

// Into an empty pointer: CreateEngineObject(CLSID_CPool, &pool) with CComPtr<IAudioPool> pool.
template <class Q> [[nodiscard]] HRESULT CreateEngineObject(REFCLSID clsid, Q** pp)
{
    return CreateEngineObject(clsid, nullptr, ::com::IidOf<Q>(), reinterpret_cast<void**>(pp));
}

// Private identities: an engine class answers an IID of its own with its C++ object (the COM
// map entry COM_INTERFACE_ENTRY_FUNC(iid, 0, &QueryPeer<T>)), so that the engine can recognise
// its own objects behind another one's interface pointers and reach them directly.
template <class T> HRESULT QueryPeer(void* self, REFIID, void** ppv, DWORD_PTR)
{
    auto* object = static_cast<T*>(self);
    object->GetUnknown()->AddRef();
    *ppv = object;
    return S_OK;
}

// The engine's own T behind p, or null for another implementation. No reference is kept: the
// caller's reference to p keeps the object alive.
// GCC 12 follows a speculative devirtualisation of Release into an unrelated class's deleting
// destructor and then reports deleting the address of `object`; the reference dropped here is the
// one the query added to the heap object itself, never that local.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
template <class T> T* PeerOf(IUnknown* p, REFIID iid)
{
    if (!p)
        return nullptr;
    void* object = nullptr;
    if (FAILED(p->QueryInterface(iid, &object)) || !object)
        return nullptr;
    auto* peer = static_cast<T*>(object);
    CComPtr<IUnknown> answered; // the query's reference, dropped on return
    answered.Attach(peer->GetUnknown());
    return peer;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

} // namespace engine
