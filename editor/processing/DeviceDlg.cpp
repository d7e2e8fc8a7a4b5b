/*
 * Lets the user pick a recording and a playback device from the drivers registered under the
 * program's registry root. FillList runs once for each direction: it creates each registered
 * driver, asks it for its devices and adds a combo entry for each, whose item data points to a
 * record in m_entries. Selected reads that record back for the selection handlers and for OnOK. A
 * selection change makes a driver object for the chosen device and keeps its settings interface,
 * which also decides whether the Settings button is enabled. The choice is written to the profile
 * only in OnOK.
 */
#include "DeviceDlg.h"

#include <cstdint>
#include <cstring>

#include "app/HarmolithApp.h"
#include "app/RegistryLayout.h"
#include "afx/resources.h"
#include "com/runtime.h"
#include "shared/Registry.h"

namespace processing {

// The constructor calls this, so the template is in place before the dialog is created. The
// template itself marks the work as done: once it is found, later calls return at once.
void EnsureDeviceResources()
{
    afx::ResourceModule& r = afx::Resources(AfxGetResourceHandle());
    if (r.Dialog(IDD_DEVICE_SETTINGS))
        return;
    r.AddDialog(afx::DialogTemplate{
        IDD_DEVICE_SETTINGS,
        u"Device Settings",
        0,
        0,
        260,
        92,
        WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER,
        0,
        u"MS Shell Dlg",
        8,
        {
            {u"Static", 0, u"Recording device:", 7, 9, 70, 8, SS_LEFT},
            {u"ComboBox", IDC_RECORDING_DEVICE, u"", 7, 20, 186, 100, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
            {u"Button", IDC_RECORDING_SETTINGS, u"Settings...", 200, 19, 53, 14, BS_PUSHBUTTON | WS_TABSTOP},
            {u"Static", 0, u"Playback device:", 7, 40, 70, 8, SS_LEFT},
            {u"ComboBox", IDC_PLAYBACK_DEVICE, u"", 7, 51, 186, 100, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
            {u"Button", IDC_PLAYBACK_SETTINGS, u"Settings...", 200, 50, 53, 14, BS_PUSHBUTTON | WS_TABSTOP},
            {u"Button", IDOK, u"OK", 148, 72, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
            {u"Button", IDCANCEL, u"Cancel", 203, 72, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
        }});
}

} // namespace processing

namespace {

const char16_t* Section(bool recording) { return recording ? u"Recording Device" : u"Playback Device"; }

} // namespace

BEGIN_MESSAGE_MAP(CDeviceDlg, CBaseDialog)
ON_CBN_SELCHANGE(IDC_RECORDING_DEVICE, &CDeviceDlg::OnSelChangeRecording)
ON_CBN_SELCHANGE(IDC_PLAYBACK_DEVICE, &CDeviceDlg::OnSelChangePlayback)
ON_BN_CLICKED(IDC_RECORDING_SETTINGS, &CDeviceDlg::OnRecordingSettings)
ON_BN_CLICKED(IDC_PLAYBACK_SETTINGS, &CDeviceDlg::OnPlaybackSettings)
END_MESSAGE_MAP()

CDeviceDlg::CDeviceDlg(CWnd* parent) : CBaseDialog(IDD_DEVICE_SETTINGS, parent) { processing::EnsureDeviceResources(); }

CDeviceDlg::~CDeviceDlg()
{
    m_pRecordingSettings.Release();
    m_pPlaybackSettings.Release();
}

void CDeviceDlg::DoDataExchange(CDataExchange* dx)
{
    CBaseDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_RECORDING_DEVICE, m_recording);
    DDX_Control(dx, IDC_PLAYBACK_DEVICE, m_playback);
}

BOOL CDeviceDlg::OnInitDialog()
{
    // DoDataExchange runs inside the base call and attaches the combo boxes to their windows, so
    // the lists can only be filled after it.
    CBaseDialog::OnInitDialog();
    FillList(true);
    FillList(false);
    // A stored device that is no longer listed leaves its box without a selection (-1), so the
    // first entry is taken. An empty box stays at -1, which Selected turns into null.
    for (CComboBox* combo : {&m_recording, &m_playback})
        if (combo->GetCurSel() < 0 && combo->GetCount() > 0)
            combo->SetCurSel(0);
    // SetCurSel sends no CBN_SELCHANGE, so the handlers are called by hand; otherwise the Settings
    // buttons would not match the preselected devices.
    OnSelChangeRecording();
    OnSelChangePlayback();
    return TRUE;
}

void CDeviceDlg::FillList(bool recording)
{
    CLSID current{};
    DWORD currentIndex = 0;
    GetAudioDeviceSetting(recording ? TRUE : FALSE, current, currentIndex);
    CComboBox& combo = recording ? m_recording : m_playback;

    std::vector<CString> names, drivers;
    {
        CString path = harmolith::kRegistryRoot;
        path += recording ? u"\\Audio Input Drivers" : u"\\Audio Output Drivers";
        CRegistry key;
        key.Open(HKEY_LOCAL_MACHINE, path, true);
        key.EnumStringValues(names, drivers);
    }
    // Values that are not GUID text, and drivers that cannot be created or have no device list,
    // are passed over, so one bad entry does not hide the other drivers.
    for (const CString& text : drivers) {
        CLSID clsid{};
        if (!com::ParseGuid(text.GetString(), &clsid))
            continue;
        CComPtr<IDeviceListInfo> list;
        if (FAILED(
                CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDeviceListInfo, reinterpret_cast<void**>(&list))) ||
            !list)
            continue;
        LONG count = 0;
        if (FAILED(list->GetDeviceCount(&count)))
            count = 0;
        for (LONG i = 0; i < count; ++i) {
            CComBSTR name;
            // A device whose name cannot be read is still listed, with an empty text, so the user
            // can still choose it.
            if (FAILED(list->GetDeviceName(i, &name)))
                name.Empty();
            const int item = combo.AddString(name.m_str ? name.m_str : u"");
            if (item < 0)
                continue;
            auto entry = std::make_unique<AUDIODEVICEDATA>();
            entry->nDeviceIndex = i;
            entry->clsidDriver = clsid;
            // The combo box holds a bare pointer. m_entries owns the record, and moving the
            // unique_ptr, even when the vector grows, leaves the record's address unchanged.
            combo.SetItemData(item, reinterpret_cast<DWORD_PTR>(entry.get()));
            // An index counts within one driver, so both parts must match: two drivers can each
            // have a device 0.
            if (clsid == current && static_cast<DWORD>(i) == currentIndex)
                combo.SetCurSel(item);
            m_entries.push_back(std::move(entry));
        }
        list.Release();
    }
}

const AUDIODEVICEDATA* CDeviceDlg::Selected(const CComboBox& combo) const
{
    const int item = combo.GetCurSel();
    if (item < 0)
        return nullptr;
    return reinterpret_cast<const AUDIODEVICEDATA*>(combo.GetItemData(item));
}

void CDeviceDlg::OnSelChangeRecording()
{
    // Released first, so that a driver without a settings dialog leaves the pointer null and does
    // not keep the previous driver's dialog.
    m_pRecordingSettings.Release();
    if (const AUDIODEVICEDATA* d = Selected(m_recording)) {
        CComPtr<IAudioGrabber> grabber;
        if (SUCCEEDED(CoCreateInstance(d->clsidDriver, nullptr, CLSCTX_ALL, IID_IAudioGrabber,
                                       reinterpret_cast<void**>(&grabber))) &&
            grabber) {
            grabber->SetDevice(d->nDeviceIndex);
            // The settings interface is asked of the object that was just given the device index;
            // the reference held in the member keeps that object alive after grabber is released.
            grabber->QueryInterface(IID_IDeviceSettingsDlg, reinterpret_cast<void**>(&m_pRecordingSettings));
            grabber.Release();
        }
    }
    if (CWnd* button = GetDlgItem(IDC_RECORDING_SETTINGS))
        button->EnableWindow(m_pRecordingSettings ? TRUE : FALSE);
}

void CDeviceDlg::OnSelChangePlayback()
{
    m_pPlaybackSettings.Release();
    if (const AUDIODEVICEDATA* d = Selected(m_playback)) {
        CComPtr<IAudioPlayback> playback;
        if (SUCCEEDED(CoCreateInstance(d->clsidDriver, nullptr, CLSCTX_ALL, IID_IAudioPlayback,
                                       reinterpret_cast<void**>(&playback))) &&
            playback) {
            playback->SetDevice(static_cast<ULONG>(d->nDeviceIndex));
            playback->QueryInterface(IID_IDeviceSettingsDlg, reinterpret_cast<void**>(&m_pPlaybackSettings));
            playback.Release();
        }
    }
    if (CWnd* button = GetDlgItem(IDC_PLAYBACK_SETTINGS))
        button->EnableWindow(m_pPlaybackSettings ? TRUE : FALSE);
}

void CDeviceDlg::ShowSettings(IDeviceSettingsDlg* settings)
{
    if (!settings)
        return;
    CComBSTR root(harmolith::kRegistryRoot);
    settings->ShowSettingsDlg(root, static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(m_hWnd)));
}

void CDeviceDlg::OnRecordingSettings() { ShowSettings(m_pRecordingSettings); }

void CDeviceDlg::OnPlaybackSettings() { ShowSettings(m_pPlaybackSettings); }

void CDeviceDlg::OnOK()
{
    CWinApp* app = AfxGetApp();
    for (bool recording : {true, false}) {
        // A list without entries leaves its setting as it was.
        const AUDIODEVICEDATA* d = Selected(recording ? m_recording : m_playback);
        if (!d)
            continue;
        // The index means nothing without its driver, so the two values are written together, from
        // the same record.
        app->WriteProfileInt(Section(recording), u"DeviceIndex", d->nDeviceIndex);
        CLSID clsid = d->clsidDriver;
        app->WriteProfileBinary(Section(recording), u"DriverCLSID", reinterpret_cast<const BYTE*>(&clsid),
                                sizeof clsid);
    }
    EndDialog(IDOK);
}
