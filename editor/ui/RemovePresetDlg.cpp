/*
 * Shows the caller's preset names in a list box and returns the selected text through dialog data
 * exchange.
 */
#include "ui/RemovePresetDlg.h"

#include "ui/UiResources.h"

CRemovePresetDlg::CRemovePresetDlg(CWnd* parent) : CBaseDialog(IDD_REMOVE_PRESET, parent) {}

CRemovePresetDlg::~CRemovePresetDlg() { m_List.Detach(); }

BOOL CRemovePresetDlg::OnInitDialog()
{
    // Comes first because its data exchange binds m_List to the list box that the loop fills.
    CBaseDialog::OnInitDialog();
    for (POSITION pos = m_Names.GetHeadPosition(); pos;)
        m_List.AddString(m_Names.GetNext(pos));
    return TRUE;
}

void CRemovePresetDlg::DoDataExchange(CDataExchange* dx)
{
    CBaseDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_PRESET_LIST, m_List);
    DDX_LBString(dx, IDC_PRESET_LIST, m_strName);
}
