// In-process creation of the multitrack classes (container reader and writer, bus, timeline,
// track, track reader, mix reader, transform reader) by CLSID; any other CLSID goes to the
// engine's own creation.
//
// Thread: any thread; creation keeps no state.
#pragma once

#include "ComSupport.h"

namespace engine {

HRESULT CreateTimelineObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv);

template <class Q> HRESULT CreateTimelineObject(REFCLSID clsid, Q** pp)
{
    return CreateTimelineObject(clsid, nullptr, ::com::IidOf<Q>(), reinterpret_cast<void**>(pp));
}

} // namespace engine
