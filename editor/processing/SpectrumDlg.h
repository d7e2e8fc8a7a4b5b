// CSpectrumDlg: the settings of the spectrum analysis ("Spectrum" in the profile): FFT size,
// frequency and amplitude ranges and the logarithmic frequency axis. OK stores them, after
// refusing a range whose maximum is not above its minimum; Cancel stores nothing.
#pragma once

#include "ui/BaseDialog.h"

#define IDD_SPECTRUM 391
#define IDC_ANALYSIS_FFT_SIZE 1258
#define IDC_ANALYSIS_LOGARITHMIC 1292
#define IDC_ANALYSIS_MIN_AMPLITUDE 1293
#define IDC_ANALYSIS_MAX_AMPLITUDE 1294
#define IDC_ANALYSIS_MIN_FREQUENCY 1295
#define IDC_ANALYSIS_MAX_FREQUENCY 1296
#define IDC_ANALYSIS_MIN_AMPLITUDE_SPIN 1297
#define IDC_ANALYSIS_MAX_AMPLITUDE_SPIN 1298
#define IDC_ANALYSIS_MIN_FREQUENCY_SPIN 1299
#define IDC_ANALYSIS_MAX_FREQUENCY_SPIN 1300

class CSpectrumDlg : public CBaseDialog {
public:
    CSpectrumDlg(LONG sampleRate, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;

    int m_nFftSize = 4096;
    int m_nMinimumFrequency = 20, m_nMaximumFrequency = 22050;
    int m_nMinimumAmplitude = -100, m_nMaximumAmplitude = 0;
    int m_bLogarithmic = 1;

private:
    LONG m_nSampleRate;
};

namespace processing {
void EnsureAnalysisResources();
} // namespace processing
