// CNoiseAnalysisDlg: tells the user that a noise profile was made and how to apply it, and
// offers not to say so again.
#pragma once

#include "ui/BaseDialog.h"

#define IDD_NOISE_ANALYSIS 103
#define IDC_NOISE_ANALYSIS_DONT_SHOW 1100

class CNoiseAnalysisDlg : public CBaseDialog {
public:
    explicit CNoiseAnalysisDlg(CWnd* parent = nullptr);
    void DoDataExchange(CDataExchange* dx) override;
    int m_bDontShowAgain = 0;
};

namespace processing {
void EnsureNoiseAnalysisResources();
} // namespace processing
