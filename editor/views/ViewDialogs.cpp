#include "ViewDialogs.h"

#include <cmath>

#include "HarmolithApp.h"
#include "ViewResources.h"

CSelectionDlg::CSelectionDlg(LONG sampleRate, CWnd* parent) : CBaseDialog(IDD_SELECTION, parent)
{
    views::EnsureViewResources();
    m_begin.SetSettings(0, std::max<LONG>(sampleRate, 1), 1, 1);
    m_end.SetSettings(0, std::max<LONG>(sampleRate, 1), 1, 1);
}

BOOL CSelectionDlg::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    m_begin.FormatSamples(m_section.m_nBegin);
    m_end.FormatSamples(m_section.m_nEnd);
    SetDlgItemText(IDC_SEL_BEGIN, m_begin);
    SetDlgItemText(IDC_SEL_END, m_end);
    return TRUE;
}

void CSelectionDlg::OnOK()
{
    CString b, e;
    GetDlgItemText(IDC_SEL_BEGIN, b);
    GetDlgItemText(IDC_SEL_END, e);
    m_begin = b;
    m_end = e;
    m_section.m_nBegin = m_begin.ParseSamples();
    m_section.m_nEnd = m_end.ParseSamples();
    CBaseDialog::OnOK();
}

CInsertSilenceDlg::CInsertSilenceDlg(CWnd* parent) : CBaseDialog(IDD_INSERT_SILENCE, parent)
{
    views::EnsureViewResources();
    m_fLength = static_cast<float>(theApp.GetProfileInt(u"InsertSilence", u"Length", 1000)) / 100.0f;
    if (!(m_fLength >= 0) || !std::isfinite(m_fLength))
        m_fLength = 10.0f;
}

CInsertSilenceDlg::~CInsertSilenceDlg()
{
    double hundredths = static_cast<double>(m_fLength) * 100.0 + 0.5;
    if (hundredths >= 0 && hundredths < 2147483647.0)
        theApp.WriteProfileInt(u"InsertSilence", u"Length", static_cast<int>(hundredths));
}

LONGLONG CInsertSilenceDlg::FramesFor(LONG rate, double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0 || rate <= 0)
        return -1;
    double frames = static_cast<double>(rate) * seconds;
    if (frames >= 9223372036854775807.0)
        return -1;
    return static_cast<LONGLONG>(frames);
}

void CInsertSilenceDlg::DoDataExchange(CDataExchange* dx)
{
    CBaseDialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_SILENCE_LENGTH, m_fLength);
    // A day of silence is the most the dialog takes: a negative, unreadable or endless
    // length is answered with the framework's range message.
    DDV_MinMaxFloat(dx, m_fLength, 0.0f, 86400.0f);
}

CAddAnchorDlg::CAddAnchorDlg(CWnd* parent, BOOL region) : CBaseDialog(IDD_ADD_ANCHOR, parent), m_bRegion(region)
{
    views::EnsureViewResources();
}

BOOL CAddAnchorDlg::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    if (m_bRegion)
        SetWindowText(AfxLoadString(IDS_OP_ADD_REGION));
    return TRUE;
}

void CAddAnchorDlg::DoDataExchange(CDataExchange* dx)
{
    CBaseDialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_ANCHOR_NAME, m_strName);
}
