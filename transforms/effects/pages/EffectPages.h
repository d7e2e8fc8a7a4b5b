// The pages of the stereo enhancer, the echo and the distortion: faders and knobs of
// the control library, each move sent to the transform at once.
// Thread: the UI thread.
#pragma once

#include "BaseTransformPage.h"
#include "DelayTransform.h"
#include "DistortionTransform.h"
#include "StereoEnhancementTransform.h"

namespace pages {
// Level to tenths of a decibel (-401 at or below 10^-2.005) and back (tenths dropped).
std::int32_t LevelToPosition(float level);
// Position -65 counts as -60: both give about 0.501, and reading that level back shows -60. The
// chorus and flanger pages use this pair too, so a change to the scale reaches their faders, whose
// lowest position is -401 like the echo's.
float PositionToLevel(LONG position);
// The distortion's decibel rule (-300 at or below 10^-1.5) and its slider rule.
std::int32_t GainToTenthsDb(float gain);
// The same arithmetic as PositionToLevel, with no lower limit of its own. The drive fader's top,
// 240, gives 10^1.2, about 15.85, and the output fader's bottom, -200, gives 0.1.
float TenthsDbToGain(LONG position);
} // namespace pages

// One fader, control 289, edits the depth. Unlike the other two pages here, its handler calls
// Refresh after applying, so each move is followed by a read of the transform's block. The id must
// be the same in the event base, the sink map, Refresh and dialog 219.
class CStereoEnhancementPage : public CBaseTransformPage<CStereoEnhancementPage>,
                               public CComCoClass<CStereoEnhancementPage, &CLSID_CStereoEnhancementPage>,
                               public IDispEventImpl<289, CStereoEnhancementPage, &DIID__IValueEvents> {
public:
    enum { IDD = 219 };
    static const char16_t* Title() { return u"Stereo Enhancer Settings"; }
    static const char16_t* HelpTopic() { return u"Stereo_Enhancer"; }
    static HINSTANCE GetResourceInstance();

    DECLARE_BASE_PAGE_EVENTS()
    BEGIN_SINK_MAP(CStereoEnhancementPage)
    BASE_PAGE_SINK_ENTRIES(CStereoEnhancementPage)
    SINK_ENTRY_EX(289, DIID__IValueEvents, 1, &CStereoEnhancementPage::OnDepthChange)
    END_SINK_MAP()

    BEGIN_MSG_MAP(CStereoEnhancementPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(CBaseTransformPage<CStereoEnhancementPage>)
    END_MSG_MAP()

    HRESULT __stdcall OnDepthChange(LONG value);
    void OnConnected() { Refresh(); }
    HRESULT Refresh();

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    // Starting value until Refresh reads the transform's block.
    StereoEnhancementBlock m_block{0.5f};
};

// Four controls edit one DelayBlock: the time and feedback knobs are linear, while the two levels
// go through the decibel scale. Control ids need to be unique only within a dialog: 265 and 267
// are the time knob and the echo fader here, yet Invert options on the channel mixer's page.
class CDelayPage : public CBaseTransformPage<CDelayPage>,
                   public CComCoClass<CDelayPage, &CLSID_CDelayPage>,
                   public IDispEventImpl<267, CDelayPage, &DIID__IValueEvents>,
                   public IDispEventImpl<205, CDelayPage, &DIID__IValueEvents>,
                   public IDispEventImpl<257, CDelayPage, &DIID__IValueEvents>,
                   public IDispEventImpl<265, CDelayPage, &DIID__IValueEvents> {
public:
    enum { IDD = 213 };
    static const char16_t* Title() { return u"Echo Settings"; }
    static const char16_t* HelpTopic() { return u"Echo"; }
    static HINSTANCE GetResourceInstance();

    DECLARE_BASE_PAGE_EVENTS()
    BEGIN_SINK_MAP(CDelayPage)
    BASE_PAGE_SINK_ENTRIES(CDelayPage)
    SINK_ENTRY_EX(267, DIID__IValueEvents, 1, &CDelayPage::OnEchoLevelChange)
    SINK_ENTRY_EX(205, DIID__IValueEvents, 1, &CDelayPage::OnDryLevelChange)
    SINK_ENTRY_EX(257, DIID__IValueEvents, 1, &CDelayPage::OnFeedbackChange)
    SINK_ENTRY_EX(265, DIID__IValueEvents, 1, &CDelayPage::OnTimeChange)
    END_SINK_MAP()

    BEGIN_MSG_MAP(CDelayPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(CBaseTransformPage<CDelayPage>)
    END_MSG_MAP()

    HRESULT __stdcall OnEchoLevelChange(LONG p);
    HRESULT __stdcall OnDryLevelChange(LONG p);
    HRESULT __stdcall OnFeedbackChange(LONG p);
    HRESULT __stdcall OnTimeChange(LONG p);
    void OnConnected() { Refresh(); }
    HRESULT Refresh();

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    // Filled by position in DelayBlock's field order, so a reordering of that struct must be
    // carried over here.
    DelayBlock m_block{0.5f, 0.5f, 100.0f, 0.0f};
};

// Drive and output level use the distortion's own decibel rule, whose floor is -300 and not -401;
// fuzz and cut-off are linear. A move passes on the whole block, so m_block has to hold the
// current values of the other three controls, or moving one would overwrite them.
class CDistortionPage : public CBaseTransformPage<CDistortionPage>,
                        public CComCoClass<CDistortionPage, &CLSID_CDistortionPage>,
                        public IDispEventImpl<339, CDistortionPage, &DIID__IValueEvents>,
                        public IDispEventImpl<340, CDistortionPage, &DIID__IValueEvents>,
                        public IDispEventImpl<341, CDistortionPage, &DIID__IValueEvents>,
                        public IDispEventImpl<342, CDistortionPage, &DIID__IValueEvents> {
public:
    enum { IDD = 239 };
    static const char16_t* Title() { return u"Distortion Settings"; }
    // This page sets no help topic.
    static const char16_t* HelpTopic() { return u""; }
    static HINSTANCE GetResourceInstance();

    DECLARE_BASE_PAGE_EVENTS()
    BEGIN_SINK_MAP(CDistortionPage)
    BASE_PAGE_SINK_ENTRIES(CDistortionPage)
    SINK_ENTRY_EX(339, DIID__IValueEvents, 1, &CDistortionPage::OnDriveChange)
    SINK_ENTRY_EX(340, DIID__IValueEvents, 1, &CDistortionPage::OnFuzzChange)
    SINK_ENTRY_EX(341, DIID__IValueEvents, 1, &CDistortionPage::OnOutputLevelChange)
    SINK_ENTRY_EX(342, DIID__IValueEvents, 1, &CDistortionPage::OnCutoffChange)
    END_SINK_MAP()

    BEGIN_MSG_MAP(CDistortionPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(CBaseTransformPage<CDistortionPage>)
    END_MSG_MAP()

    HRESULT __stdcall OnDriveChange(LONG p);
    HRESULT __stdcall OnFuzzChange(LONG p);
    HRESULT __stdcall OnOutputLevelChange(LONG p);
    HRESULT __stdcall OnCutoffChange(LONG p);
    void OnConnected() { Refresh(); }
    HRESULT Refresh();

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    DistortionBlock m_block{1.0f, 0.0f, 1.0f, 5000.0f};
};
