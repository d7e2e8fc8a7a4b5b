// What the engine's COM classes include: platform/com's object model (CComObjectRootEx with a
// COM map, CComPtr, CComBSTR, IDispatchImpl over the generated type information, the audio
// block view) and the engine's in-process creation by CLSID.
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

} // namespace engine
