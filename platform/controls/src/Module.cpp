// The control library's server module and its global object.
#include "HarmolithControls.h"
#include "com/atl/dispatch.h"
#include "com/atl/module.h"

#include "ControlBase.h"
#include "Pictures.h"

namespace controls {

class CControlsModule : public CAtlDllModuleT<CControlsModule> {
public:
    DECLARE_TYPELIB(HarmolithControls_typeinfo::library)
    DECLARE_REGISTRY_APPID(u"{14C3EE4A-AA00-4179-81A9-18AC0E796C03}", u"HarmolithControls", u"libplatform_controls.so")

    // The process keeps the pictures it handed over, and windows of our class
    // call into this library: once either exists it stays loaded.
    HRESULT DllCanUnloadNow()
    {
        if (LibraryPinned() || AnyPictureSet())
            return S_FALSE;
        return CAtlDllModuleT<CControlsModule>::DllCanUnloadNow();
    }
};

CControlsModule g_controlsModule;

// The global object: the picture table, which outlives every instance of it.
class CGlobals : public CComObjectRootEx<CComMultiThreadModel>,
                 public CComCoClass<CGlobals, &CLSID_Globals>,
                 public IDispatchImpl<IControlGlobals>,
                 public IProvideClassInfoImpl<&CLSID_Globals> {
public:
    BEGIN_COM_MAP(CGlobals)
    COM_INTERFACE_ENTRY(IControlGlobals)
    COM_INTERFACE_ENTRY2(IDispatch, IControlGlobals)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()

    STDMETHOD(SetPicture)(LONG index, LONG flag, IStream* stream) override
    {
        if (index < 0 || index >= kPictureCount)
            return E_INVALIDARG;
        if (stream == nullptr)
            return E_POINTER;
        QImage img;
        if (!ReadBmpStream(stream, img))
            return E_FAIL;
        return controls::SetPicture(index, img, flag != 0) ? S_OK : E_FAIL;
    }
    STDMETHOD(CopyPicture)(LONG destination, LONG flag, LONG source) override
    {
        return controls::CopyPicture(destination, source, flag != 0) ? S_OK : E_INVALIDARG;
    }
    STDMETHOD(GetPicture)(LONG index, IStream* stream) override
    {
        if (index < 0 || index >= kPictureCount)
            return E_INVALIDARG;
        if (stream == nullptr)
            return E_POINTER;
        return WriteBmpStream(Picture(index), stream);
    }
    STDMETHOD(GetPictureCount)(LONG* count) override
    {
        if (count == nullptr)
            return E_POINTER;
        *count = kPictureCount;
        return S_OK;
    }
};

OBJECT_ENTRY_AUTO(CLSID_Globals, CGlobals)

} // namespace controls

HARMOLITH_COM_SERVER_EXPORTS(controls::g_controlsModule)
OBJECT_ENTRY_UNBUILT_CLASSES_AUTO(HarmolithControls_typeinfo::library)
