/*
 * Adds a dither choice to the sample-format dialog and remembers the whole choice in its own
 * profile section. The base constructor runs first and loads the format of the other section,
 * which this constructor then replaces. OnOK ends the dialog itself without calling the base
 * version, so that other section stays unchanged.
 */
#include "ConvertFormatDlg.h"

#include "processing/EditResources.h"

CConvertFormatDlg::CConvertFormatDlg(CWnd* parent) : CSampleFormatDlg(IDD_CONVERT_FORMAT, parent)
{
    processing::EnsureEditResources();
    CWinApp* app = AfxGetApp();
    LONG rate = static_cast<LONG>(app->GetProfileInt(u"ConvertFormatDlg", u"SampleRate", 44100));
    LONG bits = static_cast<LONG>(app->GetProfileInt(u"ConvertFormatDlg", u"Resolution", 16));
    LONG channels = static_cast<LONG>(app->GetProfileInt(u"ConvertFormatDlg", u"Channels", 2));
    LONG dither = static_cast<LONG>(app->GetProfileInt(u"ConvertFormatDlg", u"DitherMode", 2));
    // Stored values are the user's to change: what the task cannot make falls back.
    if (IsValidFormat(rate, bits, channels)) {
        m_nSampleRate = rate;
        m_nResolution = bits;
        m_nChannels = channels;
    } else {
        // The defaults are set explicitly because the base constructor may have left another
        // remembered format here.
        m_nSampleRate = 44100;
        m_nResolution = 16;
        m_nChannels = 2;
    }
    // Checked apart from the format: a stored 5 becomes 2 without discarding a good rate.
    m_nDitherMode = dither >= 0 && dither <= 2 ? dither : 2;
}

BOOL CConvertFormatDlg::OnInitDialog()
{
    CSampleFormatDlg::OnInitDialog();
    // The base call comes first, since its data exchange attaches m_dither to the control.
    m_dither.SetCurSel(m_nDitherMode);
    return TRUE;
}

void CConvertFormatDlg::DoDataExchange(CDataExchange* dx)
{
    CSampleFormatDlg::DoDataExchange(dx);
    DDX_Control(dx, IDC_CONVERT_DITHER, m_dither);
}

void CConvertFormatDlg::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    // The resolution is not part of the data exchange and has to be fetched separately.
    OnResolutionChanged();
    int dither = m_dither.GetCurSel();
    if (dither >= 0 && dither <= 2)
        m_nDitherMode = dither;
    CWinApp* app = AfxGetApp();
    app->WriteProfileInt(u"ConvertFormatDlg", u"SampleRate", m_nSampleRate);
    app->WriteProfileInt(u"ConvertFormatDlg", u"Resolution", m_nResolution);
    app->WriteProfileInt(u"ConvertFormatDlg", u"Channels", m_nChannels);
    app->WriteProfileInt(u"ConvertFormatDlg", u"DitherMode", m_nDitherMode);
    EndDialog(IDOK);
}
