// CConvertFormatDlg: the sample-format dialog on its own template "Convert Sample Format" with
// a dithering choice; the choice is kept in the profile section "ConvertFormatDlg".
#pragma once

#include "SampleFormatDlg.h"

class CConvertFormatDlg : public CSampleFormatDlg {
public:
    explicit CConvertFormatDlg(CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;
    // 0 none, 1 noise shaping only, 2 noise shaping and dithering.
    LONG m_nDitherMode = 2;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    CComboBox m_dither;
};
