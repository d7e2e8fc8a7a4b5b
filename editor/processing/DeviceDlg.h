// CDeviceDlg: "Device Settings", the recording and the playback device among all devices of
// the installed engine drivers, with each driver's own settings dialog. OK stores the choice
// in the profile sections "Recording Device" and "Playback Device" (DriverCLSID, DeviceIndex),
// which GetAudioDeviceSetting reads.
#pragma once

#include <memory>
#include <vector>

#include "Quillon.h"
#include "ui/BaseDialog.h"
#include "afx/afxcmn.h"
#include "com/atl/base.h"

#define IDD_DEVICE_SETTINGS 315
#define IDC_RECORDING_DEVICE 1082
#define IDC_PLAYBACK_DEVICE 1083
#define IDC_RECORDING_SETTINGS 1225
#define IDC_PLAYBACK_SETTINGS 1224

// One listed device: its index within its driver and the driver's class.
struct AUDIODEVICEDATA {
    LONG nDeviceIndex = 0;
    CLSID clsidDriver = CLSID_NULL;
};

class CDeviceDlg : public CBaseDialog {
public:
    explicit CDeviceDlg(CWnd* parent = nullptr);
    ~CDeviceDlg() override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    // The controls' handlers, public so tests act as the controls do.
    void OnSelChangeRecording();
    void OnSelChangePlayback();
    void OnRecordingSettings();
    void OnPlaybackSettings();

    CComboBox m_recording, m_playback;
    // The settings dialogs of the selected drivers; none when a driver has no dialog.
    CComPtr<IDeviceSettingsDlg> m_pRecordingSettings, m_pPlaybackSettings;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    void FillList(bool recording);
    // The selected entry of a combo box; null without a selection.
    const AUDIODEVICEDATA* Selected(const CComboBox& combo) const;
    void ShowSettings(IDeviceSettingsDlg* settings);

    std::vector<std::unique_ptr<AUDIODEVICEDATA>> m_entries;
};

namespace processing {
// Adds the dialog to the program's resources once.
void EnsureDeviceResources();
} // namespace processing
