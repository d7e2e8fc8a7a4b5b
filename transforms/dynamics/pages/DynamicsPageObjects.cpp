// The dynamics and ambience pages join the server's object map here, in the server
// library itself.
#include "ServerModule.h"
#include "CompressorPage.h"
#include "DynamicsPages.h"
#include "DelayPage.h"
#include "EqualizerPage.h"
#include "LimiterPages.h"
#include "ModulatorPage.h"
#include "ReverbPage.h"

namespace {
OBJECT_ENTRY_AUTO(CLSID_CSReverbPage, CSReverbPage)
OBJECT_ENTRY_AUTO(CLSID_CSLimiterPage, CSLimiterPage)
OBJECT_ENTRY_AUTO(CLSID_CLimiterPage, CLimiterPage)
OBJECT_ENTRY_AUTO(CLSID_CSEqualizerPage, CSEqualizerPage)
OBJECT_ENTRY_AUTO(CLSID_CSDynamicsPage, CSDynamicsPage)
OBJECT_ENTRY_AUTO(CLSID_CDynamicsPage, CDynamicsPage)
OBJECT_ENTRY_AUTO(CLSID_CSCompressorPage, CSCompressorPage)
OBJECT_ENTRY_AUTO(CLSID_CSModulatorPage, CSModulatorPage)
OBJECT_ENTRY_AUTO(CLSID_CSDelayPage, CSDelayPage)
} // namespace
