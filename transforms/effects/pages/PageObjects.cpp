// The pages join the server's object map here, in the server library itself (the
// transforms live in the framework library and join in ServerModule.cpp).
#include "ServerModule.h"
#include "ChannelMixerPage.h"
#include "ChorusPage.h"
#include "EffectPages.h"
#include "FlangerPage.h"
#include "PhonoPage.h"
#include "SignalGeneratorPage.h"
#include "VolumeCurvePage.h"
#include "VolumeFadePage.h"
#include "VolumePage.h"

namespace {
OBJECT_ENTRY_AUTO(CLSID_CVolumePage, CVolumePage)
OBJECT_ENTRY_AUTO(CLSID_CStereoEnhancementPage, CStereoEnhancementPage)
OBJECT_ENTRY_AUTO(CLSID_CDelayPage, CDelayPage)
OBJECT_ENTRY_AUTO(CLSID_CDistortionPage, CDistortionPage)
OBJECT_ENTRY_AUTO(CLSID_CVolumeFadePage, CVolumeFadePage)
OBJECT_ENTRY_AUTO(CLSID_CVolumeCurvePage, CVolumeCurvePage)
OBJECT_ENTRY_AUTO(CLSID_CPhonoPage, CPhonoPage)
OBJECT_ENTRY_AUTO(CLSID_CChorusPage, CChorusPage)
OBJECT_ENTRY_AUTO(CLSID_CFlangerPage, CFlangerPage)
OBJECT_ENTRY_AUTO(CLSID_CChannelMixerPage, CChannelMixerPage)
OBJECT_ENTRY_AUTO(CLSID_CSignalGeneratorPage, CSignalGeneratorPage)
} // namespace
