// The modulator's page: option buttons for the mode and the oscillator shape, faders
// for depth, frequency, the two levels, feedback and delay. In phaser mode the depth
// fader counts octaves and the feedback and delay faders are hidden. Every movement
// goes to the transform at once; a button click then shows the transform's block.
// Thread: the UI thread.
#pragma once

#include "BaseTransformPage.h"
#include "ModulatorTransform.h"

// Every control that raises events needs two things here: an IDispEventImpl base with its id,
// through which ATL connects to it, and a sink map entry with the same id, which picks the method
// to call. Faders report through DIID__IValueEvents with the new position, buttons through
// DIID__IClickEvents without an argument. A new control must be added in both places and given its
// value in Refresh.
class CSModulatorPage : public CBaseTransformPage<CSModulatorPage>,
                        public CComCoClass<CSModulatorPage, &CLSID_CSModulatorPage>,
                        public IDispEventImpl<206, CSModulatorPage, &DIID__IValueEvents>,
                        public IDispEventImpl<205, CSModulatorPage, &DIID__IValueEvents>,
                        public IDispEventImpl<257, CSModulatorPage, &DIID__IValueEvents>,
                        public IDispEventImpl<255, CSModulatorPage, &DIID__IValueEvents>,
                        public IDispEventImpl<254, CSModulatorPage, &DIID__IValueEvents>,
                        public IDispEventImpl<242, CSModulatorPage, &DIID__IValueEvents>,
                        public IDispEventImpl<300, CSModulatorPage, &DIID__IClickEvents>,
                        public IDispEventImpl<301, CSModulatorPage, &DIID__IClickEvents>,
                        public IDispEventImpl<302, CSModulatorPage, &DIID__IClickEvents>,
                        public IDispEventImpl<303, CSModulatorPage, &DIID__IClickEvents>,
                        public IDispEventImpl<304, CSModulatorPage, &DIID__IClickEvents>,
                        public IDispEventImpl<305, CSModulatorPage, &DIID__IClickEvents>,
                        public IDispEventImpl<306, CSModulatorPage, &DIID__IClickEvents> {
public:
    // The dialog template's resource id, under the name ATL dialogs expect.
    enum { IDD = 230 };
    static const char16_t* Title();
    static const char16_t* HelpTopic() { return u"Modulator"; }
    // Returns the ambience pages' resource module, whereas the reverb page takes the dynamics
    // pages' one.
    static HINSTANCE GetResourceInstance();

    // Levels: tenths of a decibel, -401 off (level 0).
    static std::int32_t LevelToPosition(float level);
    // Inverse of LevelToPosition up to rounding: -60 gives about 0.501.
    static float PositionToLevel(LONG position);

    // Declares the handlers that BASE_PAGE_SINK_ENTRIES refers to in the map below, so the two
    // macros go together.
    DECLARE_BASE_PAGE_EVENTS()
    BEGIN_SINK_MAP(CSModulatorPage)
    BASE_PAGE_SINK_ENTRIES(CSModulatorPage)
    SINK_ENTRY_EX(206, DIID__IValueEvents, 1, &CSModulatorPage::OnEffectLevelChange)
    SINK_ENTRY_EX(205, DIID__IValueEvents, 1, &CSModulatorPage::OnDryLevelChange)
    SINK_ENTRY_EX(257, DIID__IValueEvents, 1, &CSModulatorPage::OnFeedbackChange)
    SINK_ENTRY_EX(255, DIID__IValueEvents, 1, &CSModulatorPage::OnFrequencyChange)
    SINK_ENTRY_EX(254, DIID__IValueEvents, 1, &CSModulatorPage::OnDepthChange)
    SINK_ENTRY_EX(242, DIID__IValueEvents, 1, &CSModulatorPage::OnDelayChange)
    SINK_ENTRY_EX(300, DIID__IClickEvents, 1, &CSModulatorPage::OnChorus)
    SINK_ENTRY_EX(301, DIID__IClickEvents, 1, &CSModulatorPage::OnFlanger)
    SINK_ENTRY_EX(302, DIID__IClickEvents, 1, &CSModulatorPage::OnPhaser)
    SINK_ENTRY_EX(303, DIID__IClickEvents, 1, &CSModulatorPage::OnRectangle)
    SINK_ENTRY_EX(304, DIID__IClickEvents, 1, &CSModulatorPage::OnSine)
    SINK_ENTRY_EX(305, DIID__IClickEvents, 1, &CSModulatorPage::OnRandom)
    SINK_ENTRY_EX(306, DIID__IClickEvents, 1, &CSModulatorPage::OnTriangle)
    END_SINK_MAP()

    BEGIN_MSG_MAP(CSModulatorPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(CBaseTransformPage<CSModulatorPage>)
    END_MSG_MAP()

    HRESULT __stdcall OnEffectLevelChange(LONG v);
    HRESULT __stdcall OnDryLevelChange(LONG v);
    // v is in thousandths: 250 stores 0.25.
    HRESULT __stdcall OnFeedbackChange(LONG v);
    // v is in hundredths: 150 stores 1.5.
    HRESULT __stdcall OnFrequencyChange(LONG v);
    // v is in hundredths in every mode; only the fader's maximum and unit differ, 100 for the
    // phaser and 500 otherwise.
    HRESULT __stdcall OnDepthChange(LONG v);
    // v is in tenths: 75 stores 7.5.
    HRESULT __stdcall OnDelayChange(LONG v);
    // The click handlers carry no state: each passes a fixed value, and Refresh then sets the
    // whole group of buttons from the block.
    HRESULT __stdcall OnChorus() { return SetMode(CSModulatorTransform::Chorus); }
    HRESULT __stdcall OnFlanger() { return SetMode(CSModulatorTransform::Flanger); }
    HRESULT __stdcall OnPhaser() { return SetMode(CSModulatorTransform::Phaser); }
    HRESULT __stdcall OnRectangle() { return SetSource(CSModulatorTransform::Rectangle); }
    HRESULT __stdcall OnSine() { return SetSource(CSModulatorTransform::Sine); }
    HRESULT __stdcall OnRandom() { return SetSource(CSModulatorTransform::Random); }
    HRESULT __stdcall OnTriangle() { return SetSource(CSModulatorTransform::Triangle); }
    // May run before the dialog exists; Refresh then returns E_FAIL after its read, and the result
    // is dropped because OnInitDialog refreshes again.
    void OnConnected() { Refresh(); }
    HRESULT Refresh();
    // Refers to the live member, so its contents change with later handler calls and it must not
    // outlive the page.
    const SModulatorSettings& GetPageBlock() const { return m_block; }

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    HRESULT SetMode(std::int32_t mode);
    HRESULT SetSource(std::int32_t source);
    // Passes the complete block, so a handler that changes one field also sends the cached values
    // of the others.
    void Send() { ApplyParameters(&m_block); }

    // Holds the first preset until Refresh reads the transform's settings.
    SModulatorSettings m_block = CSModulatorTransform::kPresets[0];
};
