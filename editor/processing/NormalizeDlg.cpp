/*
 * Holds the chosen level twice, in tenths of a dB for the fader and the profile and as a linear
 * factor beside it, and recomputes the factor whenever the level changes. OnInitDialog loads the
 * last settings, the control events change the members, and UpdateControls writes them back to the
 * controls. Only OnOK stores them, so Cancel leaves the last settings as they were.
 */
#include "NormalizeDlg.h"

#include <cmath>

#include "EditResources.h"

BEGIN_MESSAGE_MAP(CNormalizeDlg, CBaseDialog)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CNormalizeDlg, CBaseDialog)
ON_EVENT(CNormalizeDlg, IDC_NORMALIZE_LEVEL, 1, &CNormalizeDlg::OnLevelChanged, VTS_I4)
ON_EVENT(CNormalizeDlg, IDC_NORMALIZE_PEAK, 1, &CNormalizeDlg::OnPeak, VTS_NONE)
ON_EVENT(CNormalizeDlg, IDC_NORMALIZE_RMS, 1, &CNormalizeDlg::OnRms, VTS_NONE)
END_EVENTSINK_MAP()

CNormalizeDlg::CNormalizeDlg(CWnd* parent) : CBaseDialog(IDD_NORMALIZE, parent)
{
    processing::EnsureEditResources();
    // The brush is a member because OnCtlColor hands out its handle, which must stay valid after
    // that call while the control paints.
    m_brush.CreateSolidBrush(RGB(36, 93, 157));
}

CNormalizeDlg::~CNormalizeDlg() = default;

BOOL CNormalizeDlg::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    SetBackgroundColor(RGB(232, 238, 255));
    m_nLevel = static_cast<LONG>(AfxGetApp()->GetProfileInt(u"LastSettings", u"Normalize", 0));
    m_bRms = static_cast<LONG>(AfxGetApp()->GetProfileInt(u"LastSettings", u"NormalizeRMS", 0));
    UpdateControls();
    return TRUE;
}

void CNormalizeDlg::UpdateControls()
{
    // Tenths of a dB become an amplitude factor: -60 is -6 dB and gives about 0.501.
    m_fLevel = static_cast<float>(std::pow(10.0, m_nLevel / 10.0 / 20.0));
    SetAxControlValue(this, IDC_NORMALIZE_LEVEL, m_nLevel);
    SetAxButtonState(this, IDC_NORMALIZE_RMS, m_bRms != 0);
    SetAxButtonState(this, IDC_NORMALIZE_PEAK, m_bRms == 0);
}

void CNormalizeDlg::OnLevelChanged(LONG value)
{
    m_nLevel = value;
    m_fLevel = static_cast<float>(std::pow(10.0, m_nLevel / 10.0 / 20.0));
}

void CNormalizeDlg::OnPeak()
{
    m_bRms = 0;
    UpdateControls();
}

void CNormalizeDlg::OnRms()
{
    m_bRms = 1;
    UpdateControls();
}

void CNormalizeDlg::OnOK()
{
    AfxGetApp()->WriteProfileInt(u"LastSettings", u"Normalize", m_nLevel);
    AfxGetApp()->WriteProfileInt(u"LastSettings", u"NormalizeRMS", m_bRms);
    // The control events have already kept the members current, so nothing is read from the
    // controls here.
    EndDialog(IDOK);
}

HBRUSH CNormalizeDlg::OnCtlColor(CDC* dc, CWnd*, UINT ctlColor)
{
    if (ctlColor == CTLCOLOR_STATIC) {
        dc->SetBkMode(TRANSPARENT);
        dc->SetTextColor(RGB(255, 255, 255));
        return static_cast<HBRUSH>(m_brush.GetSafeHandle());
    }
    return CBaseDialog::OnCtlColor(dc, nullptr, ctlColor);
}
