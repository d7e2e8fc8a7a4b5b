// CRemovePresetDlg: pick one stored preset name for deletion. The caller fills
// the name list, shows the dialog and deletes the chosen preset itself.
#pragma once

#include "ui/BaseDialog.h"

class CRemovePresetDlg : public CBaseDialog {
public:
    explicit CRemovePresetDlg(CWnd* parent = nullptr);
    ~CRemovePresetDlg() override;

    CListBox m_List;
    CStringList m_Names;
    // Empty when nothing was selected.
    CString m_strName;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
};
