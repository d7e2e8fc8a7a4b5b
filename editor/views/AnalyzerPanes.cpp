/*
 * Two docking panes that each host an ActiveX control as their body. The analyzer pane creates a
 * control from its class id and takes its minimum size from the control itself. The level pane
 * sets up a decibel fader, and its change events arrive through the event sink map, are converted
 * to linear gain and go to the current playback object.
 */
#include "AnalyzerPanes.h"

#include <cmath>

#include <QWidget>

#include "HarmolithControls.h"
#include "afx/qtbridge.h"

namespace {
constexpr UINT kAnalyzerId = 100;
// Used both to create the fader and in the event map entry; the two must match for level changes
// to reach the handler.
constexpr UINT kFaderId = 1223;
} // namespace

// The interface pointer is dropped here, before the destructors of the members run, so it goes
// before m_control does.
CAnalyzerBar::~CAnalyzerBar() { m_pAnalyzer.Release(); }

BOOL CAnalyzerBar::CreatePane(LPCTSTR caption, CWnd* parent, UINT id, CSize size)
{
    if (!Create(caption, parent, CRect(0, 0, size.cx, size.cy), TRUE, id,
                WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | CBRS_TOP))
        return FALSE;
    m_control.SetClassId(m_clsid);
    if (!m_control.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 0, 0), this, kAnalyzerId))
        return FALSE;
    // A control without IID_IAnalyzer does not fail the pane; it is still shown, and the size
    // query is skipped.
    if (IUnknown* unk = m_control.GetControlUnknown())
        unk->QueryInterface(IID_IAnalyzer, reinterpret_cast<void**>(&m_pAnalyzer));
    if (m_pAnalyzer)
        m_pAnalyzer->GetMinSize(&m_nMinWidth, &m_nMinHeight);
    SetBody(m_control.m_hWnd);
    // Smaller than its minimum the analyzer is clipped by the pane, never squeezed.
    if (QWidget* w = afx::WidgetOf(m_control.m_hWnd))
        w->setMinimumSize(std::max<LONG>(m_nMinWidth, 1), std::max<LONG>(m_nMinHeight, 1));
    return TRUE;
}

IUnknown* CAnalyzerBar::GetControl() const { return const_cast<CAXControl&>(m_control).GetControlUnknown(); }

BEGIN_EVENTSINK_MAP(COutLevelBar, CDockablePane)
ON_EVENT(COutLevelBar, kFaderId, 1, &COutLevelBar::OnLevelChanged, VTS_I4)
END_EVENTSINK_MAP()

BOOL COutLevelBar::CreatePane(LPCTSTR caption, CWnd* parent, UINT id)
{
    if (!Create(caption, parent, CRect(0, 0, 100, 400), TRUE, id,
                WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | CBRS_TOP))
        return FALSE;
    m_fader.SetClassId(CLSID_Fader);
    if (!m_fader.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 80, 300), this, kFaderId))
        return FALSE;
    if (IUnknown* unk = m_fader.GetControlUnknown()) {
        CComPtr<IFaderControl> fader;
        if (SUCCEEDED(unk->QueryInterface(IID_IFaderControl, reinterpret_cast<void**>(&fader))) && fader) {
            fader->SetUnit(CComBSTR(u"dB"));
            // Levels are tenths of a decibel: 0 is full level, -600 is -60 dB, and -601, one step
            // lower, stands for silence.
            fader->SetMinimum(-601);
            fader->SetMaximum(0);
            fader->SetValue(0);
            fader->SetBackColor(RGB(52, 72, 106));
            fader.Release();
        }
    }
    SetBody(m_fader.m_hWnd);
    // Connected last, once the fader exists and has its range and starting value.
    afx::ConnectEventSinks(this, GetEventSinkMap());
    return TRUE;
}

float COutLevelBar::LevelToGain(LONG level)
{
    if (level == -601)
        return 0.0f;
    // Tenths become decibels, then an amplitude ratio: -200 is -20 dB, giving 0.1, and 0 gives
    // 1.0.
    return static_cast<float>(std::pow(10.0, static_cast<double>(level) / 10.0 / 20.0));
}

void COutLevelBar::OnLevelChanged(LONG level)
{
    // With no playback object the change is dropped, not stored for later.
    if (!theApp.m_pPlayback)
        return;
    CComPtr<IAudioPlayVolume> volume;
    if (SUCCEEDED(theApp.m_pPlayback->QueryInterface(IID_IAudioPlayVolume, reinterpret_cast<void**>(&volume))) &&
        volume) {
        volume->SetVolume(LevelToGain(level));
        volume.Release();
    }
}
