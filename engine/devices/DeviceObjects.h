// In-process creation of the engine's device classes by CLSID, for the engine's object map.
#pragma once

#include "ComSupport.h"

namespace engine {

// CLASS_E_CLASSNOTAVAILABLE for a CLSID that is not one of the device classes.
HRESULT CreateDeviceObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv);

} // namespace engine
