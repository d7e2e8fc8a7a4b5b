// The pages join the server's object map here, in the server library itself (the
// transforms live in the framework library and join in ServerModule.cpp).
#include "ServerModule.h"
#include "EffectPages.h"
#include "VolumePage.h"

namespace {
OBJECT_ENTRY_AUTO(CLSID_CVolumePage, CVolumePage)
OBJECT_ENTRY_AUTO(CLSID_CStereoEnhancementPage, CStereoEnhancementPage)
OBJECT_ENTRY_AUTO(CLSID_CDelayPage, CDelayPage)
OBJECT_ENTRY_AUTO(CLSID_CDistortionPage, CDistortionPage)
} // namespace
