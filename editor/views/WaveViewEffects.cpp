// The wave view's effect commands: each built-in effect's command hands its class, the
// selection and the masked channel mask to the document; the plug-in menu's commands go to
// the document's plug-in routine. All follow the effect rule: a non-empty selection, no
// running task, and no playback.
#include <utility>
#include <vector>

#include "document/AudioDoc.h"
#include "WaveView.h"
#include "VSTHost.h"
#include "Zezevezovi5.h"

namespace {

struct EffectCommand {
    UINT id;
    const CLSID* clsid;
};

const EffectCommand kEffects[] = {
    {1302, &CLSID_CVolumeTransform},       {1303, &CLSID_CVolumeCurveTransform},
    {1304, &CLSID_CVolumeFadeTransform},   {1305, &CLSID_CChannelMixerTransform},
    {1500, &CLSID_CSDynamicsTransform},    {32974, &CLSID_CSLimiterTransform},
    {33002, &CLSID_CSCompressorTransform}, {1501, &CLSID_CSDelayTransform},
    {1502, &CLSID_CSReverbTransform},      {33080, &CLSID_CConvolutionTransform},
    {1503, &CLSID_CFlangerTransform},      {1504, &CLSID_CChorusTransform},
    {32997, &CLSID_CSModulatorTransform},  {33004, &CLSID_CDistortionTransform},
    {1505, &CLSID_CHarmonizerTransform},   {1506, &CLSID_CSPitchShiftTransform},
    {1507, &CLSID_CSTimeStretchTransform}, {1605, &CLSID_CSEqualizerTransform},
    {1607, &CLSID_CSHFRebirthTransform},   {32913, &CLSID_CStereoEnhancementTransform},
    {32952, &CLSID_CPhonoTransform},       {33079, &CLSID_CSignalGeneratorTransform},
};

constexpr UINT kFirstPlugIn = 5000, kLastPlugIn = 5999;

const EffectCommand* EffectOf(UINT id)
{
    for (const EffectCommand& e : kEffects)
        if (e.id == id)
            return &e;
    return nullptr;
}

// Whether an effect's class can be created, asked once per class for the program's life
// (the installed effects do not change while it runs).
bool Creatable(REFCLSID clsid, REFIID iid = IID_IAudioTransform)
{
    static std::vector<std::pair<CLSID, bool>> known;
    for (const auto& [c, ok] : known)
        if (c == clsid)
            return ok;
    CComPtr<IUnknown> t;
    bool ok = SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&t))) && t;
    t.Release();
    known.emplace_back(clsid, ok);
    return ok;
}

} // namespace

bool CWaveView::IsEffectEnabled(UINT id)
{
    CAudioDoc* doc = GetDocument();
    bool rule = doc && doc->m_pEditedAudio && !doc->IsTaskRunning() && GetSelection().GetLength() > 0 && !IsPlaying();
    if (!rule)
        return false;
    if (const EffectCommand* e = EffectOf(id))
        return Creatable(*e->clsid);
    if (id >= kFirstPlugIn && id <= kLastPlugIn) {
        // DirectX entries wait for the DirectX filter task (shown disabled until then);
        // plug-ins need the VST host component.
        size_t i = id - kFirstPlugIn;
        const auto& entries = doc->GetPlugInEntries();
        if (i >= entries.size() || (!entries[i].IsEmpty() && entries[i][0] == u'{'))
            return false;
        return Creatable(CLSID_VSTPlugInHost, IID_IVSTPlugInHost);
    }
    return false;
}

bool CWaveView::OnEffectCommand(UINT id)
{
    CAudioDoc* doc = GetDocument();
    const EffectCommand* e = EffectOf(id);
    bool plugIn = id >= kFirstPlugIn && id <= kLastPlugIn;
    if (!doc || (!e && !plugIn))
        return false;
    if (!IsEffectEnabled(id))
        return true;
    if (e)
        doc->ApplyTransform(*e->clsid, GetSelection(), GetMaskedChannelMask());
    else
        doc->OnPlugInCommand(GetSelection(), id, GetMaskedChannelMask());
    return true;
}

BOOL CWaveView::OnCmdMsg(UINT id, int code, void* extra, void* handlerInfo)
{
    if (EffectOf(id) || (id >= kFirstPlugIn && id <= kLastPlugIn)) {
        if (code == static_cast<int>(CN_UPDATE_COMMAND_UI) && extra) {
            if (handlerInfo)
                return TRUE;
            static_cast<CCmdUI*>(extra)->Enable(IsEffectEnabled(id));
            return TRUE;
        }
        if (code == CN_COMMAND) {
            if (handlerInfo)
                return TRUE;
            return OnEffectCommand(id) ? TRUE : FALSE;
        }
    }
    return CView::OnCmdMsg(id, code, extra, handlerInfo);
}
