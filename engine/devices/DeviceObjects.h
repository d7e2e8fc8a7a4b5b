// In-process creation of the engine's device classes by CLSID, for the engine's object map.
//
// Thread: any thread; creation keeps no state, and the error reports set the calling thread's
// own error info.
#pragma once

#include "ComSupport.h"

namespace engine {

// CLASS_E_CLASSNOTAVAILABLE for a CLSID that is not one of the device classes.
HRESULT CreateDeviceObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv);

// Why a device did not open or stopped, for its client: the calling thread's error info
// gets the text as its description (the source names the interface), and hr is returned.
HRESULT ReportDeviceError(HRESULT hr, const char16_t* text, REFIID iid);
// The same with the wave layer's text for the MMRESULT.
HRESULT ReportWaveError(HRESULT hr, UINT mmresult, REFIID iid);

} // namespace engine
