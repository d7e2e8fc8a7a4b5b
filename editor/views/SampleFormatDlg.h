// CSampleFormatDlg: asks for a sample rate, a resolution and a channel format, with seven
// built-in presets and the user's presets (8-byte REG_BINARY values under
// "FormatUserPresets"); the last choice is kept in the profile section "NewFormatDlg".
#pragma once

// The dialog base brings the window types the control classes need.
#include "ui/BaseDialog.h"

#include "afx/afxcmn.h"
#include "shared/Registry.h"

#define IDD_SAMPLE_FORMAT 373
#define IDC_FORMAT_PRESET 1075
#define IDC_FORMAT_ADD 1035
#define IDC_FORMAT_REMOVE 1036
#define IDC_FORMAT_RATE 1076
#define IDC_FORMAT_BITS 1077
#define IDC_FORMAT_CHANNELS 1078
#define IDS_FORMAT_DESCRIPTION 214

class CSampleFormatDlg : public CBaseDialog {
public:
    explicit CSampleFormatDlg(UINT templateId = IDD_SAMPLE_FORMAT, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;
    static CString GetDescription();
    // A stored preset: exactly 8 bytes of REG_BINARY with a rate in 1..512000, 8, 16, 24 or
    // 32 bits and 1, 2, 6 or 8 channels; anything else is not a preset.
    static bool DecodePreset(const BYTE* data, DWORD size, DWORD type, LONG& rate, LONG& bits, LONG& channels);
    static void EncodePreset(LONG rate, LONG bits, LONG channels, BYTE out[8]);
    static bool IsValidFormat(LONG rate, LONG bits, LONG channels);

    LONG m_nSampleRate = 44100;
    LONG m_nResolution = 16;
    LONG m_nChannels = 2;

    // Buttons and selections, public so tests press them as a user does.
    void OnPresetChanged();
    void OnResolutionChanged();
    void OnAdd();
    void OnRemove();

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    void ShowValues();
    bool ReadPreset(const CString& name, LONG& rate, LONG& bits, LONG& channels) const;
    CComboBox m_presets, m_resolution, m_channels;
    CRegistry m_key;
};
