// The wave window's analysis commands: statistics of the selection, measured under the
// progress dialog and shown as a table; the noise analysis that gives the document its
// noise profile, alone or followed by the noise reduction.
#include <string>

#include "ViewResources.h"
#include "WaveView.h"
#include "app/HarmolithApp.h"
#include "afx/testscript.h"
#include "document/AudioDoc.h"
#include "processing/NoiseAnalysisDlg.h"
#include "processing/NoiseAnalysisTask.h"
#include "processing/ProcessingResources.h"
#include "processing/ProgressDlg.h"
#include "processing/StatisticsTask.h"

namespace {

// The statistics table on screen, for the test script's "statistics" query.
const CReportTable* g_shownStatistics = nullptr;

class CShownStatistics {
public:
    explicit CShownStatistics(const CReportTable& t) { g_shownStatistics = &t; }
    ~CShownStatistics() { g_shownStatistics = nullptr; }
};

} // namespace

void CWaveView::OnStatistics()
{
    CAudioDoc* doc = GetDocument();
    const CSection selection = GetSelection();
    if (!doc || !doc->m_pEditedAudio || selection.GetLength() <= 0)
        return;
    CReportTable table;
    CStatisticsTask task(doc->m_pEditedAudio, &table, selection);
    CProgressDlg progress(&task, this);
    if (progress.DoModal() != IDOK || task.IsRunning())
        return; // cancelled: nothing is shown
    if (FAILED(task.GetResult())) {
        processing::EnsureEffectResources();
        CString text = AfxLoadString(IDS_TASK_FAILED);
        text.Replace(u"%s", task.GetName());
        ShowAppMessage(text);
        return;
    }
    CShownStatistics shown(table);
    CStatisticsDlg dlg(table, this);
    dlg.DoModal();
}

// The document keeps the profile. The analysis alone then tells the user how to go on; the
// automatic noise reduction goes on in a window of this document, showing the stretch that
// was analysed, so the command cannot land on whatever window is active by now.
void CWaveView::OnNoiseAnalysisComplete(CAudioDoc* doc, const CNoiseAnalysisTask& task)
{
    doc->m_noiseProfile.Set(task.GetProfile().data(), CNoiseAnalysisTask::kBins);
    if (task.IsStatistical()) {
        CWaveView* view = nullptr;
        for (POSITION p = doc->GetFirstViewPosition(); p && !view;)
            view = dynamic_cast<CWaveView*>(doc->GetNextView(p));
        CWnd* main = AfxGetMainWnd();
        if (!view || !main)
            return;
        if (CFrameWnd* frame = view->GetParentFrame())
            frame->ActivateFrame();
        theApp.SetActiveView(view);
        view->SetSelection(task.GetSection().m_nBegin, task.GetSection().m_nEnd);
        main->PostMessage(WM_COMMAND, MAKEWPARAM(ID_NOISE_REDUCTION, 0), 0);
        return;
    }
    if (theApp.GetProfileInt(u"General", u"ShowNoiseAnalysisDialog", 1) != 0) {
        CNoiseAnalysisDlg dlg;
        dlg.DoModal();
        theApp.WriteProfileInt(u"General", u"ShowNoiseAnalysisDialog", 1 - (dlg.m_bDontShowAgain ? 1 : 0));
    }
}

void CWaveView::StartNoiseAnalysis(bool statistical)
{
    CAudioDoc* doc = GetDocument();
    const CSection selection = GetSelection();
    if (!doc || !doc->m_pEditedAudio || selection.GetLength() <= 0 || doc->IsTaskRunning())
        return;
    auto* task = new CNoiseAnalysisTask(doc->m_pEditedAudio, selection, GetMaskedChannelMask(), statistical,
                                        [doc](const CNoiseAnalysisTask& t) { OnNoiseAnalysisComplete(doc, t); });
    if (!doc->StartTask(task))
        doc->OnTaskComplete();
}

void CWaveView::OnNoiseAnalysis() { StartNoiseAnalysis(false); }

void CWaveView::OnAutomaticNoiseReduction() { StartNoiseAnalysis(true); }

namespace views {
// Rows of the statistics on screen, cells separated by tabs and rows by "|".
void AddAnalysisScriptQueries()
{
    afx::script::AddQuery(u"statistics", [](const std::vector<std::u16string>&) {
        if (!g_shownStatistics)
            return std::u16string(u"no statistics");
        std::u16string out;
        for (const std::vector<CString>& row : *g_shownStatistics) {
            if (!out.empty())
                out += u'|';
            for (size_t i = 0; i < row.size(); ++i)
                out += (i ? u"\t" : u"") + std::u16string(row[i].GetString());
        }
        return out;
    });
}
} // namespace views
