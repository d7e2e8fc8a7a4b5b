// CAddPresetDlg: asks for the name of a new preset (at most 80 characters); an empty title
// keeps the template's "Add Preset".
#pragma once

#include "ui/BaseDialog.h"

#define IDD_ADD_PRESET 357
#define IDC_PRESET_NAME 1061

class CAddPresetDlg : public CBaseDialog {
public:
    CAddPresetDlg(const CString& title, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    CString m_strTitle;
    CString m_strName;

protected:
    void DoDataExchange(CDataExchange* dx) override;
};
