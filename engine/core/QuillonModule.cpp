/*
 * Defines the single module object behind the engine's COM server and enters the core's classes in
 * its object map. Each entry pairs a CLSID with the function that creates the class. Registration
 * and unregistration both walk that map, so an entry added here is covered by both.
 */
#include "QuillonModule.h"

#include "Anchors.h"
#include "AudioPool.h"
#include "AudioPoolReader.h"
#include "CoreSettingsMgr.h"
#include "EditedAudio.h"
#include "NullReader.h"

namespace engine {

namespace {

// Internal linkage leaves Instance() as the way in for other source files, the exports included.
CQuillonModule g_module;

} // namespace

// The engine core's own classes.
ENGINE_OBJECT_ENTRY(EditedAudio, CLSID_CEditedAudio, &com::atl::CreateInstance<CEditedAudio>);
ENGINE_OBJECT_ENTRY(AudioPool, CLSID_CAudioPool, &com::atl::CreateInstance<CAudioPool>);
ENGINE_OBJECT_ENTRY(AudioPoolReader, CLSID_CAudioPoolReader, &com::atl::CreateInstance<CAudioPoolReader>);
ENGINE_OBJECT_ENTRY(NullReader, CLSID_CNullReader, &com::atl::CreateInstance<CNullReader>);
ENGINE_OBJECT_ENTRY(LabelAnchor, CLSID_CLabelAnchor, &com::atl::CreateInstance<CLabelAnchor>);
ENGINE_OBJECT_ENTRY(RegionAnchor, CLSID_CRegionAnchor, &com::atl::CreateInstance<CRegionAnchor>);
ENGINE_OBJECT_ENTRY(LoopAnchor, CLSID_CLoopAnchor, &com::atl::CreateInstance<CLoopAnchor>);
ENGINE_OBJECT_ENTRY(CoreSettingsMgr, CLSID_CCoreSettingsMgr, &com::atl::CreateInstance<CCoreSettingsMgr>);
OBJECT_ENTRY_UNBUILT_CLASSES_AUTO(Quillon_typeinfo::library)

CQuillonModule& CQuillonModule::Instance() { return g_module; }

// S_FALSE keeps the library loaded; a single outstanding count is enough.
HRESULT CQuillonModule::DllCanUnloadNow() { return GetLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT CQuillonModule::RegisterServer(const std::u16string& modulePath)
{
    return com::atl::RegisterServer(GetModuleInfo(), ObjectMap(), modulePath, true);
}

HRESULT CQuillonModule::UnregisterServer() { return com::atl::UnregisterServer(GetModuleInfo(), ObjectMap(), true); }

} // namespace engine
