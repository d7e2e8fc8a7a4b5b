// CWarningBox: a warning the user may silence for good. Whether it was
// silenced is kept per key in the profile section "Warnings" (1: do not show).
#pragma once

#include "ui/BaseDialog.h"

class CWarningBox : public CBaseDialog {
public:
    CWarningBox(const CString& text, const CString& key, CWnd* parent = nullptr);
    // Writes the flag back in every case, so a box not shown keeps what it read.
    ~CWarningBox() override;
    BOOL ShouldShow() const { return !m_bSuppressed; }

    int m_bSuppressed = 0;
    CString m_strText;
    CString m_strKey;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
};
