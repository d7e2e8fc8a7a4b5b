/*
 * Ties the effect classes to their class ids and derives the registry work from that same table.
 * The includes bring in each implementation, the object entries put it in the module's map, and
 * the two list functions at the end read the map together with the module information. They only
 * compute lists; Registration.cpp makes the registry calls. A class therefore needs both its
 * include and its entry here, and registration and removal follow from them without a second list
 * to maintain.
 */
#include "ServerModule.h"

#include "ChannelMixerTransform.h"
#include "ChorusTransform.h"
#include "CompressorTransform.h"
#include "DXTransform.h"
#include "DelayTransform.h"
#include "DistortionTransform.h"
#include "DynamicsTransform.h"
#include "EqualizerTransform.h"
#include "FlangerTransform.h"
#include "LimiterTransform.h"
#include "ModulatorTransform.h"
#include "MultiTapDelayTransform.h"
#include "PhonoTransform.h"
#include "ReverbTransform.h"
#include "SettingsManagers.h"
#include "SignalGeneratorTransform.h"
#include "StereoEnhancementTransform.h"
#include "VolumeCurveTransform.h"
#include "VolumeFadeTransform.h"
#include "VolumeTransform.h"

namespace {

// The single module object behind Instance and both list functions. It is internal to this unit,
// so other code has to go through Instance.
CZezevezovi5Module g_module;

// The classes built into this library. An effect joins by adding its line; every
// other class of the contract stays registered and answers E_NOTIMPL.
OBJECT_ENTRY_AUTO(CLSID_CTransformMgr, CTransformMgr)
OBJECT_ENTRY_AUTO(CLSID_CApplicationInfoMgr, CApplicationInfoMgr)
OBJECT_ENTRY_AUTO(CLSID_CVolumeTransform, CVolumeTransform)
OBJECT_ENTRY_AUTO(CLSID_CVolumeFadeTransform, CVolumeFadeTransform)
OBJECT_ENTRY_AUTO(CLSID_CVolumeCurveTransform, CVolumeCurveTransform)
OBJECT_ENTRY_AUTO(CLSID_CStereoEnhancementTransform, CStereoEnhancementTransform)
OBJECT_ENTRY_AUTO(CLSID_CPhonoTransform, CPhonoTransform)
OBJECT_ENTRY_AUTO(CLSID_CDelayTransform, CDelayTransform)
OBJECT_ENTRY_AUTO(CLSID_CChorusTransform, CChorusTransform)
OBJECT_ENTRY_AUTO(CLSID_CFlangerTransform, CFlangerTransform)
OBJECT_ENTRY_AUTO(CLSID_CChannelMixerTransform, CChannelMixerTransform)
OBJECT_ENTRY_AUTO(CLSID_CDistortionTransform, CDistortionTransform)
OBJECT_ENTRY_AUTO(CLSID_CSignalGeneratorTransform, CSignalGeneratorTransform)
OBJECT_ENTRY_AUTO(CLSID_CSReverbTransform, CSReverbTransform)
OBJECT_ENTRY_AUTO(CLSID_CDXTransform, CDXTransform)
OBJECT_ENTRY_AUTO(CLSID_CSLimiterTransform, CSLimiterTransform)
OBJECT_ENTRY_AUTO(CLSID_CLimiterTransform, CLimiterTransform)
OBJECT_ENTRY_AUTO(CLSID_CSEqualizerTransform, CSEqualizerTransform)
OBJECT_ENTRY_AUTO(CLSID_CSDynamicsTransform, CSDynamicsTransform)
OBJECT_ENTRY_AUTO(CLSID_CDynamicsTransform, CDynamicsTransform)
OBJECT_ENTRY_AUTO(CLSID_CSCompressorTransform, CSCompressorTransform)
OBJECT_ENTRY_AUTO(CLSID_CSModulatorTransform, CSModulatorTransform)
OBJECT_ENTRY_AUTO(CLSID_CSDelayTransform, CSDelayTransform)
OBJECT_ENTRY_UNBUILT_CLASSES_AUTO(Zezevezovi5_typeinfo::library)

} // namespace

// Returns a namespace-scope object, not a function-local static, so another unit's static
// initialiser could get the reference before the constructor has run.
CZezevezovi5Module& CZezevezovi5Module::Instance() { return g_module; }

// The result depends on the path given, so pass the path of the library that is to be loaded.
std::vector<RegistryEntry> RegistrationEntries(const std::u16string& modulePath)
{
    // Module information, object map and last argument are the same as in UnregistrationKeys; keep
    // the two calls in step, or removal may no longer match what was registered.
    return com::atl::ServerRegistryEntries(CZezevezovi5Module::GetModuleInfo(), g_module.ObjectMap(), modulePath, true);
}

// Takes only the key from each removal, in the order received. The caller deletes whole trees, so
// a key listed here loses its subkeys too.
std::vector<std::u16string> UnregistrationKeys()
{
    std::vector<std::u16string> keys;
    for (const auto& removal :
         com::atl::ServerRegistryRemovals(CZezevezovi5Module::GetModuleInfo(), g_module.ObjectMap(), true))
        keys.push_back(removal.key);
    return keys;
}
