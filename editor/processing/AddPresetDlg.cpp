/*
 * Prompts for a preset name; DoDataExchange moves it between the edit control and `m_strName`,
 * which the caller reads after IDOK.
 */
#include "AddPresetDlg.h"

#include "ProgressDlg.h"

CAddPresetDlg::CAddPresetDlg(const CString& title, CWnd* parent)
    : CBaseDialog(IDD_ADD_PRESET, parent),
      m_strTitle(title)
{
    processing::EnsureProcessingResources();
}

BOOL CAddPresetDlg::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    if (!m_strTitle.IsEmpty())
        SetWindowText(m_strTitle);
    return TRUE;
}

void CAddPresetDlg::DoDataExchange(CDataExchange* dx)
{
    CBaseDialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_PRESET_NAME, m_strName);
    // Must directly follow its DDX_Text, whose control it guards.
    DDV_MaxChars(dx, m_strName, 80);
}
