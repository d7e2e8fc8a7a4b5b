// The wave window as a user meets it: an MDI frame, the wave template, a sox-made file
// opened through the import filters into the document and shown by the control library's
// waveform. The edits run through the view's commands and are judged against sox's own
// edits of the same file, sample for sample.
#include <QImage>
#include <QWidget>

#include "DocFixture.h"
#include "ViewResources.h"
#include "WaveView.h"
#include "afx/afxbars.h"
#include "afx/qtbridge.h"

CHarmolithApp theApp;

using namespace doctest;

namespace {

class View : public DocTest {
protected:
    void SetUp() override
    {
        DocTest::SetUp();
        frame = new CMDIFrameWnd;
        ASSERT_TRUE(frame->LoadFrame(IDR_WAVE_DOCUMENT, WS_OVERLAPPEDWINDOW));
        theApp.m_pMainWnd = frame;
        frame->ShowWindow(SW_SHOW);
        tmpl = new CMultiDocTemplate(IDR_WAVE_DOCUMENT, RUNTIME_CLASS(CAudioDoc), RUNTIME_CLASS(CMDIChildWndEx),
                                     RUNTIME_CLASS(CWaveView));
        views::EnsureViewResources();
        tmpl->LoadTemplate();
    }
    void TearDown() override
    {
        if (doc)
            doc->OnCloseDocument();
        theApp.m_pMainWnd = nullptr;
        frame->DestroyWindow();
        delete tmpl;
        DocTest::TearDown();
    }
    CWaveView* OpenInWindow(const std::string& path)
    {
        doc = dynamic_cast<CAudioDoc*>(tmpl->OpenDocumentFile(win::Utf8ToUtf16(path).c_str()));
        if (!doc)
            return nullptr;
        POSITION p = doc->GetFirstViewPosition();
        return dynamic_cast<CWaveView*>(doc->GetNextView(p));
    }
    // Sox's own edit of the file, compared with the document sample for sample.
    long long DiffersFromSox(const std::string& in, const std::string& effects)
    {
        std::string out = (dir / "expected.wav").string();
        EXPECT_EQ(Shell("sox '" + in + "' '" + out + "' " + effects), 0) << effects;
        return Mismatches(doc->m_pEditedAudio, out, doc->GetBitsPerSample());
    }
    CMDIFrameWnd* frame = nullptr;
    CMultiDocTemplate* tmpl = nullptr;
    CAudioDoc* doc = nullptr;
};

} // namespace

TEST_F(View, CutUndoAndPasteMatchSoxEditsOfTheSameFile)
{
    for (const char* format : {"-r 44100 -c 2 -b 16", "-r 44100 -c 1 -b 16", "-r 44100 -c 6 -b 24",
                               "-r 48000 -c 2 -e floating-point -b 32"}) {
        std::string in = MakeStereo("in.wav", format);
        CWaveView* view = OpenInWindow(in);
        ASSERT_NE(view, nullptr) << format;
        ASSERT_NE(view->m_pWave, nullptr) << "the control library's waveform is registered";
        LONG rate = doc->GetSampleRate();
        EXPECT_EQ(view->GetLength(), 5 * rate);
        // Select [1 s, 2 s), cut.
        view->SetSelection(rate, 2 * rate);
        EXPECT_EQ(view->GetSelection(), CSection(rate, 2 * rate));
        view->OnCut();
        EXPECT_EQ(DiffersFromSox(in, "trim 0s =" + std::to_string(rate) + "s =" + std::to_string(2 * rate) + "s"), 0)
            << format;
        // Undo, cursor to 3 s, paste the cut second there.
        view->OnUndo();
        EXPECT_EQ(Mismatches(doc->m_pEditedAudio, in, doc->GetBitsPerSample()), 0) << format;
        view->SetCursor(3 * rate);
        view->OnPaste();
        std::string a = (dir / "a.wav").string(), b = (dir / "b.wav").string(), c = (dir / "c.wav").string();
        Shell("sox '" + in + "' '" + a + "' trim 0s " + std::to_string(3 * rate) + "s");
        Shell("sox '" + in + "' '" + b + "' trim " + std::to_string(rate) + "s " + std::to_string(rate) + "s");
        Shell("sox '" + in + "' '" + c + "' trim " + std::to_string(3 * rate) + "s");
        std::string joined = (dir / "joined.wav").string();
        ASSERT_EQ(Shell("sox '" + a + "' '" + b + "' '" + c + "' '" + joined + "'"), 0);
        EXPECT_EQ(Mismatches(doc->m_pEditedAudio, joined, doc->GetBitsPerSample()), 0) << format;
        std::vector<CString> undo;
        doc->GetUndoNames(undo);
        ASSERT_EQ(undo.size(), 1u);
        EXPECT_EQ(undo.back(), CString(u"Paste"));
        doc->SetModifiedFlag(FALSE);
        doc->OnCloseDocument();
        doc = nullptr;
    }
}

TEST_F(View, DeleteCropMuteAndInsertSilence)
{
    std::string in = MakeStereo();
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    // Delete with one channel selected: message 130 and no change.
    view->SetSelection(1000, 5000);
    view->m_pWave->SetChannelMask(1);
    {
        Boxes boxes;
        view->OnDelete();
        EXPECT_TRUE(boxes.Saw("can only delete when all channels are selected"));
    }
    EXPECT_EQ(view->GetLength(), 5 * 44100);
    view->m_pWave->SetChannelMask(3);
    view->OnDelete();
    EXPECT_EQ(DiffersFromSox(in, "trim 0s =1000s =5000s"), 0);
    view->OnUndo();
    // Mute all channels of [1 s, 2 s).
    std::vector<float> orig = ReadAll(doc->m_pEditedAudio);
    view->SetSelection(44100, 88200);
    view->OnMute();
    std::vector<float> muted = ReadAll(doc->m_pEditedAudio);
    ASSERT_EQ(muted.size(), orig.size());
    for (size_t i = 0; i < muted.size(); ++i) {
        size_t frame = i / 2;
        float want = frame >= 44100 && frame < 88200 ? 0.0f : orig[i];
        ASSERT_EQ(muted[i], want) << i;
    }
    view->OnUndo();
    // Crop to [1 s, 2 s).
    view->OnCrop();
    EXPECT_EQ(DiffersFromSox(in, "trim 44100s 44100s"), 0);
    view->OnUndo();
    // Insert 0.5 s of silence at 2 s, as sox's pad does.
    theApp.WriteProfileInt(u"InsertSilence", u"Length", 50);
    view->SetCursor(88200);
    afx::ModalService::SetDialogHandler([](HWND dlg) { EndDialog(dlg, IDOK); });
    view->OnInsertSilence();
    afx::ModalService::SetDialogHandler(nullptr);
    EXPECT_EQ(DiffersFromSox(in, "pad 22050s@88200s"), 0);
    // Redo after undo gives the same samples.
    std::vector<float> edited = ReadAll(doc->m_pEditedAudio);
    view->OnUndo();
    view->OnRedo();
    EXPECT_EQ(ReadAll(doc->m_pEditedAudio), edited);
    doc->SetModifiedFlag(FALSE);
}

TEST_F(View, MarkersTakeTheirCountersAndAreOneStepEach)
{
    CWaveView* view = OpenInWindow(MakeStereo());
    ASSERT_NE(view, nullptr);
    view->SetCursor(1000);
    view->OnAddLabel();
    view->SetCursor(2000);
    view->OnAddLabel();
    view->SetSelection(3000, 4000);
    view->OnAddRegion();
    std::vector<CString> undo;
    doc->GetUndoNames(undo);
    ASSERT_EQ(undo.size(), 3u);
    EXPECT_EQ(undo[0], CString(u"Add Label"));
    EXPECT_EQ(undo[2], CString(u"Add Region Marker"));
    IAnchorSupport* a = nullptr;
    doc->m_pEditedAudio->QueryInterface(IID_IAnchorSupport, reinterpret_cast<void**>(&a));
    std::vector<std::pair<std::string, LONGLONG>> got;
    ULONGLONG h = 0;
    a->GetFirstAnchor(&h);
    while (h) {
        IBaseAnchor* m = nullptr;
        a->GetAnchor(h, &m);
        BSTR n = nullptr;
        LONGLONG p = 0;
        m->GetName(&n);
        m->GetPosition(&p);
        got.emplace_back(win::Utf16ToUtf8(n), p);
        SysFreeString(n);
        m->Release();
        a->GetNextHandle(&h);
    }
    std::sort(got.begin(), got.end());
    std::vector<std::pair<std::string, LONGLONG>> want{{"Label 1", 1000}, {"Label 2", 2000}, {"Region 1", 3000}};
    EXPECT_EQ(got, want);
    view->OnUndo();
    LONG count = -1;
    a->GetAnchorCount(CLSID_NULL, &count);
    EXPECT_EQ(count, 2);
    a->Release();
    // Next and previous marker move the cursor.
    view->SetCursor(1500);
    view->SendMessage(WM_COMMAND, ID_NEXT_LABEL, 0);
    EXPECT_EQ(view->GetCursor(), 2000);
    view->SendMessage(WM_COMMAND, ID_PREVIOUS_LABEL, 0);
    EXPECT_EQ(view->GetCursor(), 1000);
    doc->SetModifiedFlag(FALSE);
}

TEST_F(View, StatusTextAndAPictureOfTheWindow)
{
    CWaveView* view = OpenInWindow(MakeStereo());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(win::Utf16ToUtf8(view->GetFormatText().GetString()), "44100 Hz, 16 bits, stereo");
    view->SetSelection(44100, 2 * 44100);
    for (int i = 0; i < 40; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QWidget* w = afx::WidgetOf(frame->m_hWnd);
    ASSERT_NE(w, nullptr);
    w->resize(1000, 600);
    for (int i = 0; i < 40; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(10000);
    }
    QImage shot = w->grab().toImage();
    const char* out = std::getenv("HARMOLITH_SCREENSHOT_DIR");
    std::string file = std::string(out ? out : dir.c_str()) + "/wave-window.png";
    EXPECT_TRUE(shot.save(QString::fromStdString(file)));
}
