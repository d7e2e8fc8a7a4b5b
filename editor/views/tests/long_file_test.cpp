// A long recording in the wave window: an hour of sox-made stereo opens through the
// import filter (on its own thread) and shows whole, painted from the pool's peaks: the
// waveform control counts the sample frames the UI thread read while painting, and there
// are none.
#include <QCoreApplication>
#include <QWidget>

#include <unistd.h>

#include "documenttest/DocFixture.h"
#include "views/ViewResources.h"
#include "views/WaveView.h"
#include "afx/afxbars.h"
#include "afx/qtbridge.h"

CHarmolithApp theApp;

using namespace doctest;

TEST_F(DocTest, AnHourLongRecordingIsPaintedWholeFromPeaksAlone)
{
    auto* frame = new CMDIFrameWndEx;
    ASSERT_TRUE(frame->LoadFrame(IDR_WAVE_DOCUMENT, WS_OVERLAPPEDWINDOW));
    theApp.m_pMainWnd = frame;
    frame->ShowWindow(SW_SHOW);
    views::EnsureViewResources();
    auto* tmpl = new CMultiDocTemplate(IDR_WAVE_DOCUMENT, RUNTIME_CLASS(CAudioDoc), RUNTIME_CLASS(CMDIChildWndEx),
                                       RUNTIME_CLASS(CWaveView));
    tmpl->LoadTemplate();
    std::string in = Make("hour.wav", "-r 44100 -c 2 -b 16", "3600 sine 100:8000 whitenoise vol 0.5");
    auto* doc = dynamic_cast<CAudioDoc*>(tmpl->OpenDocumentFile(win::Utf8ToUtf16(in).c_str()));
    ASSERT_NE(doc, nullptr);
    POSITION p = doc->GetFirstViewPosition();
    auto* view = dynamic_cast<CWaveView*>(doc->GetNextView(p));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetLength(), 3600LL * 44100);
    view->SetWindowPos(nullptr, 0, 0, 900, 300, SWP_NOZORDER | SWP_NOMOVE);
    EXPECT_EQ(view->GetViewRange().GetLength(), view->GetLength());
    CComPtr<IWaveformDiagnostics> diagnostics;
    ASSERT_EQ(view->m_pWave->QueryInterface(IID_IWaveformDiagnostics, reinterpret_cast<void**>(&diagnostics)), S_OK);
    // Until every column is known, then a few more paints of the whole picture.
    VARIANT_BOOL done = VARIANT_FALSE;
    for (int i = 0; i < 12000 && !done; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        usleep(5000);
        diagnostics->IsPictureComplete(&done);
    }
    EXPECT_TRUE(done);
    QWidget* w = afx::WidgetOf(view->m_hWnd);
    ASSERT_NE(w, nullptr);
    for (int i = 0; i < 3; ++i)
        (void)w->grab();
    LONGLONG samples = -1, peaks = -1;
    diagnostics->GetPaintReads(&samples, &peaks);
    EXPECT_EQ(samples, 0);
    EXPECT_GT(peaks, 0);
    diagnostics.Release();
    doc->OnCloseDocument();
    theApp.m_pMainWnd = nullptr;
    frame->DestroyWindow();
    delete tmpl;
}
