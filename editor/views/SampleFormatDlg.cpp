/*
 * Keeps a sample rate, a resolution and a channel count in step with the dialog's controls, the
 * profile and the presets. Picking a preset sets the three members and then shows them; OK and Add
 * read the controls back into the members before storing them. The resolution box is not covered
 * by DoDataExchange, so each UpdateData(TRUE) here is followed by OnResolutionChanged, and
 * ShowValues sets the box itself. User presets live in the registry and are read by name when
 * picked.
 */
#include "SampleFormatDlg.h"

#include "app/HarmolithApp.h"
#include "app/RegistryLayout.h"
#include "ViewResources.h"
#include "processing/AddPresetDlg.h"
#include "ui/RemovePresetDlg.h"
#include "win/endian.h"

namespace {

struct Preset {
    LONG rate, bits, channels;
};
// OnPresetChanged indexes this table with the list's selection, so its order has to match the
// first entries of the preset list.
constexpr Preset kBuiltIn[] = {{44100, 16, 2}, {48000, 16, 2}, {32000, 16, 2}, {48000, 24, 2},
                               {96000, 24, 2}, {48000, 24, 6}, {16000, 16, 1}};
// List positions from here on are user presets, looked up by name.
constexpr int kBuiltInCount = 7;
// Maps a position in the channel list to a channel count; ChannelIndex goes the other way.
constexpr LONG kChannelOf[] = {1, 2, 6, 8};

// 6 channels give index 2, while 3 channels give -1, which IsValidFormat uses as its test.
int ChannelIndex(LONG channels)
{
    for (int i = 0; i < 4; ++i)
        if (kChannelOf[i] == channels)
            return i;
    return -1;
}

} // namespace

BEGIN_MESSAGE_MAP(CSampleFormatDlg, CBaseDialog)
ON_CBN_SELCHANGE(IDC_FORMAT_PRESET, &CSampleFormatDlg::OnPresetChanged)
ON_CBN_SELCHANGE(IDC_FORMAT_BITS, &CSampleFormatDlg::OnResolutionChanged)
ON_BN_CLICKED(IDC_FORMAT_ADD, &CSampleFormatDlg::OnAdd)
ON_BN_CLICKED(IDC_FORMAT_REMOVE, &CSampleFormatDlg::OnRemove)
END_MESSAGE_MAP()

CSampleFormatDlg::CSampleFormatDlg(UINT templateId, CWnd* parent) : CBaseDialog(templateId, parent)
{
    views::EnsureViewResources();
    LONG rate = static_cast<LONG>(theApp.GetProfileInt(u"NewFormatDlg", u"SampleRate", 44100));
    LONG bits = static_cast<LONG>(theApp.GetProfileInt(u"NewFormatDlg", u"Resolution", 16));
    LONG channels = static_cast<LONG>(theApp.GetProfileInt(u"NewFormatDlg", u"Channels", 2));
    // Profile values are the user's to change: a format we cannot make falls back whole.
    if (IsValidFormat(rate, bits, channels)) {
        m_nSampleRate = rate;
        m_nResolution = bits;
        m_nChannels = channels;
    }
    CString key = CString(harmolith::kRegistryRoot) + u"\\FormatUserPresets";
    m_key.Open(HKEY_CURRENT_USER, key, false);
}

bool CSampleFormatDlg::IsValidFormat(LONG rate, LONG bits, LONG channels)
{
    // The four allowed resolutions are also what keeps bits / 8 - 1 a valid list position, 0 to 3.
    return rate >= 1 && rate <= 512000 && (bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
           ChannelIndex(channels) >= 0;
}

bool CSampleFormatDlg::DecodePreset(const BYTE* d, DWORD size, DWORD type, LONG& rate, LONG& bits, LONG& channels)
{
    if (type != REG_BINARY || size != 8 || !d)
        return false;
    // Little-endian layout: four bytes of rate, two of bits, two of channels. 44100/16/2 is 44 AC
    // 00 00 10 00 02 00. A rate with the top bit set turns negative and fails the range check.
    LONG r = static_cast<LONG>(win::ReadLE32(d));
    LONG b = static_cast<SHORT>(win::ReadLE16(d + 4));
    LONG c = static_cast<SHORT>(win::ReadLE16(d + 6));
    if (!IsValidFormat(r, b, c))
        return false;
    // The outputs are written only after every check, so a failed decode leaves them untouched.
    rate = r;
    bits = b;
    channels = c;
    return true;
}

// Does no checking of its own; the layout has to stay the one DecodePreset reads.
void CSampleFormatDlg::EncodePreset(LONG rate, LONG bits, LONG channels, BYTE out[8])
{
    win::WriteLE32(out, static_cast<uint32_t>(rate));
    win::WriteLE16(out + 4, static_cast<uint16_t>(bits));
    win::WriteLE16(out + 6, static_cast<uint16_t>(channels));
}

CString CSampleFormatDlg::GetDescription() { return AfxLoadString(IDS_FORMAT_DESCRIPTION); }

BOOL CSampleFormatDlg::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    std::vector<CString> names;
    m_key.EnumValueNames(names);
    // Only names are loaded here. A value that does not decode is still listed, but picking it
    // changes nothing.
    for (const CString& n : names)
        m_presets.AddString(n);
    m_resolution.SetCurSel(m_nResolution / 8 - 1);
    // Position 0 is this format in kBuiltIn; with other formats no preset is preselected.
    if (m_nSampleRate == 44100 && m_nResolution == 16 && m_nChannels == 2)
        m_presets.SetCurSel(0);
    return TRUE;
}

void CSampleFormatDlg::DoDataExchange(CDataExchange* dx)
{
    CBaseDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_FORMAT_PRESET, m_presets);
    DDX_Control(dx, IDC_FORMAT_BITS, m_resolution);
    DDX_Control(dx, IDC_FORMAT_CHANNELS, m_channels);
    // The exchange works on a copy, so a rate that fails validation does not reach m_nSampleRate.
    long rate = m_nSampleRate;
    DDX_Text(dx, IDC_FORMAT_RATE, rate);
    DDV_MinMaxLong(dx, rate, 1, 512000);
    m_nSampleRate = rate;
    if (dx->m_bSaveAndValidate) {
        // With nothing selected the previous channel count stays.
        int i = m_channels.GetCurSel();
        if (i >= 0 && i < 4)
            m_nChannels = kChannelOf[i];
    } else if (int i = ChannelIndex(m_nChannels); i >= 0) {
        m_channels.SetCurSel(i);
    }
}

void CSampleFormatDlg::ShowValues()
{
    UpdateData(FALSE);
    m_resolution.SetCurSel(m_nResolution / 8 - 1);
}

void CSampleFormatDlg::OnResolutionChanged()
{
    int i = m_resolution.GetCurSel();
    // Position 2 gives 24 bits, the reverse of bits / 8 - 1.
    if (i >= 0)
        m_nResolution = (i + 1) * 8;
}

bool CSampleFormatDlg::ReadPreset(const CString& name, LONG& rate, LONG& bits, LONG& channels) const
{
    HKEY k = nullptr;
    CString path = CString(harmolith::kRegistryRoot) + u"\\FormatUserPresets";
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    BYTE data[8] = {};
    // A value longer than the buffer makes the query fail, and a shorter one is refused by
    // DecodePreset through its size.
    DWORD type = REG_NONE, size = sizeof data;
    LONG r = RegQueryValueExW(k, name, nullptr, &type, data, &size);
    RegCloseKey(k);
    return r == ERROR_SUCCESS && DecodePreset(data, size, type, rate, bits, channels);
}

void CSampleFormatDlg::OnPresetChanged()
{
    int i = m_presets.GetCurSel();
    if (i < 0)
        return;
    if (i < kBuiltInCount) {
        m_nSampleRate = kBuiltIn[i].rate;
        m_nResolution = kBuiltIn[i].bits;
        m_nChannels = kBuiltIn[i].channels;
    } else {
        CString name;
        m_presets.GetLBText(i, name);
        LONG rate, bits, channels;
        if (!ReadPreset(name, rate, bits, channels))
            return;
        m_nSampleRate = rate;
        m_nResolution = bits;
        m_nChannels = channels;
    }
    ShowValues();
}

void CSampleFormatDlg::OnAdd()
{
    CAddPresetDlg dlg(CString(), this);
    if (dlg.DoModal() != IDOK)
        return;
    // The prefix is part of the stored value name, so "Studio" is kept, listed and removed as
    // "[User] Studio".
    CString name = CString(u"[User] ") + dlg.m_strName;
    const bool existed = m_key.ValueExists(name);
    if (existed) {
        if (AfxMessageBox(u"A preset with the same name already exists. Do you wish to overwrite the preset?",
                          MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
    } else {
        m_presets.AddString(name);
    }
    if (!UpdateData(TRUE))
        return;
    OnResolutionChanged();
    BYTE data[8];
    EncodePreset(m_nSampleRate, m_nResolution, m_nChannels, data);
    // After a failed overwrite the list entry stays, because the key already held a preset of that
    // name.
    if (m_key.WriteBinary(name, data, sizeof data) != ERROR_SUCCESS && !existed) {
        // Nothing was stored: the list offers only the presets the key holds.
        const int i = m_presets.FindStringExact(-1, name);
        if (i >= 0)
            m_presets.DeleteString(static_cast<UINT>(i));
    }
}

void CSampleFormatDlg::OnRemove()
{
    CRemovePresetDlg dlg(this);
    std::vector<CString> names;
    m_key.EnumValueNames(names);
    // The remove dialog is offered only names from the key, so the built-in presets cannot be
    // chosen there.
    for (const CString& n : names)
        dlg.m_Names.AddTail(n);
    if (dlg.DoModal() != IDOK || dlg.m_strName.IsEmpty())
        return;
    int i = m_presets.FindStringExact(-1, dlg.m_strName);
    if (i >= 0)
        m_presets.DeleteString(static_cast<UINT>(i));
    m_key.DeleteValue(dlg.m_strName);
}

void CSampleFormatDlg::OnOK()
{
    // Input that fails validation keeps the dialog open and writes nothing to the profile.
    if (!UpdateData(TRUE))
        return;
    OnResolutionChanged();
    theApp.WriteProfileInt(u"NewFormatDlg", u"SampleRate", m_nSampleRate);
    theApp.WriteProfileInt(u"NewFormatDlg", u"Resolution", m_nResolution);
    theApp.WriteProfileInt(u"NewFormatDlg", u"Channels", m_nChannels);
    EndDialog(IDOK);
}
