#include "QuillonModule.h"

namespace engine {

namespace {

CQuillonModule g_module;

template <const CLSID* Clsid> HRESULT CreateBuiltIn(IUnknown* outer, REFIID riid, void** ppv)
{
    return CreateEngineObject(*Clsid, outer, riid, ppv);
}

} // namespace

// The engine core's own classes.
ENGINE_OBJECT_ENTRY(EditedAudio, CLSID_CEditedAudio, &CreateBuiltIn<&CLSID_CEditedAudio>);
ENGINE_OBJECT_ENTRY(AudioPool, CLSID_CAudioPool, &CreateBuiltIn<&CLSID_CAudioPool>);
ENGINE_OBJECT_ENTRY(AudioPoolReader, CLSID_CAudioPoolReader, &CreateBuiltIn<&CLSID_CAudioPoolReader>);
ENGINE_OBJECT_ENTRY(NullReader, CLSID_CNullReader, &CreateBuiltIn<&CLSID_CNullReader>);
ENGINE_OBJECT_ENTRY(LabelAnchor, CLSID_CLabelAnchor, &CreateBuiltIn<&CLSID_CLabelAnchor>);
ENGINE_OBJECT_ENTRY(RegionAnchor, CLSID_CRegionAnchor, &CreateBuiltIn<&CLSID_CRegionAnchor>);
ENGINE_OBJECT_ENTRY(LoopAnchor, CLSID_CLoopAnchor, &CreateBuiltIn<&CLSID_CLoopAnchor>);
OBJECT_ENTRY_UNBUILT_CLASSES_AUTO(Quillon_typeinfo::library)

CQuillonModule& CQuillonModule::Instance() { return g_module; }

HRESULT CQuillonModule::DllCanUnloadNow() { return GetLockCount() == 0 && ModuleLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT CQuillonModule::RegisterServer(const std::u16string& modulePath)
{
    return com::atl::RegisterServer(GetModuleInfo(), ObjectMap(), modulePath, true);
}

HRESULT CQuillonModule::UnregisterServer() { return com::atl::UnregisterServer(GetModuleInfo(), ObjectMap(), true); }

} // namespace engine
