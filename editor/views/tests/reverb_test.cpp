// The reverb on the editor's main road: a sox-made 10 s stereo WAV opened in the wave
// window, all selected, "Re&verb..." with a built-in room picked in the effect dialog and
// OK. The selection becomes exactly what a fresh reverb with the same preset makes of the
// same samples in the transform task's blocks, as one undo step that undoes exactly.
#include <QCoreApplication>
#include <QEventLoop>
#include <cstring>

#include "DocFixture.h"
#include "ViewResources.h"
#include "WaveView.h"
#include "afx/afxframe.h"
#include "processing/ApplyTransformDlg.h"
#include "processing/TransformTask.h"

CHarmolithApp theApp;

using namespace doctest;

namespace {

constexpr UINT kReverb = 1502;

class ReverbFromTheMenu : public DocTest {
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
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        // The dialog's preview plays into the capture device, written to a file nobody reads.
        setenv("HARMOLITH_MME_CAPTURE_FILE", (dir / "heard.wav").c_str(), 1);
        ASSERT_EQ(CoCreateInstance(CLSID_CAudioPlayback, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioPlayback,
                                   reinterpret_cast<void**>(&theApp.m_pPlayback)),
                  S_OK);
    }
    void TearDown() override
    {
        afx::ModalService::SetDialogHandler(nullptr);
        if (doc) {
            doc->SetModifiedFlag(FALSE);
            doc->OnCloseDocument();
        }
        if (theApp.m_pPlayback) {
            theApp.m_pPlayback->Release();
            theApp.m_pPlayback = nullptr;
        }
        theApp.m_pMainWnd = nullptr;
        frame->DestroyWindow();
        delete tmpl;
        unsetenv("HARMOLITH_MME_CAPTURE_FILE");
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
    // Until the document's task has been completed by the view's poll (generously bounded).
    bool WaitForTask()
    {
        for (int i = 0; i < 6000 && doc->IsTaskRunning(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            usleep(10000);
        }
        return !doc->IsTaskRunning();
    }
    // The effect dialog answered as a user would: pick the combo entry `preset`, press OK.
    void PickAndOk(const std::u16string& preset)
    {
        afx::ModalService::SetDialogHandler([=](HWND dlg) {
            HWND combo = GetDlgItem(dlg, IDC_PRESET_COMBO);
            ASSERT_NE(combo, nullptr);
            LRESULT i = SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                     reinterpret_cast<LPARAM>(preset.c_str()));
            ASSERT_GE(i, 0) << win::Utf16ToUtf8(preset);
            SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDC_PRESET_COMBO, CBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(combo));
            SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dlg, IDOK)));
        });
    }
    // A fresh reverb with the built-in preset `name`, set up for the format and run over
    // `samples` as the transform task feeds it: reset, then blocks of its block size.
    static std::vector<float> DirectRun(const std::u16string& name, std::vector<float> samples, LONG rate,
                                        SHORT channels)
    {
        IAudioTransform* t = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_CSReverbTransform, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioTransform,
                                   reinterpret_cast<void**>(&t)),
                  S_OK);
        if (!t)
            return {};
        IStaticFilterPreset* presets = nullptr;
        t->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&presets));
        EXPECT_NE(presets, nullptr);
        LONG count = 0, found = -1;
        if (presets) {
            presets->GetPresetCount(&count);
            for (LONG i = 0; i < count; ++i) {
                char16_t text[64] = {};
                presets->GetPresetName(i, reinterpret_cast<LPWSTR>(text), 64);
                if (name == text)
                    found = i;
            }
            EXPECT_GE(found, 0);
            EXPECT_EQ(presets->UsePreset(found), S_OK);
            presets->Release();
        }
        EXPECT_EQ(t->Initialize(rate, channels), S_OK);
        EXPECT_EQ(t->Reset(), S_OK);
        const size_t step = static_cast<size_t>(CTransformTask::kBlockFrames) * channels;
        for (size_t at = 0; at < samples.size(); at += step) {
            const size_t n = std::min(step, samples.size() - at);
            SAFEARRAY* in = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n));
            std::memcpy(in->pvData, samples.data() + at, n * sizeof(float));
            SAFEARRAY* out = nullptr;
            EXPECT_EQ(t->Transform(in, &out), S_OK);
            SAFEARRAY* result = out ? out : in;
            EXPECT_EQ(result->rgsabound[0].cElements, n);
            std::memcpy(samples.data() + at, result->pvData, std::min<size_t>(n, result->rgsabound[0].cElements) * 4);
            if (out)
                SafeArrayDestroy(out);
            SafeArrayDestroy(in);
        }
        SAFEARRAY* tail = nullptr;
        EXPECT_EQ(t->GetEndOfStream(&tail), S_OK);
        EXPECT_EQ(tail, nullptr) << "no tail past the selection";
        if (tail)
            SafeArrayDestroy(tail);
        t->Release();
        return samples;
    }
    CMDIFrameWnd* frame = nullptr;
    CMultiDocTemplate* tmpl = nullptr;
    CAudioDoc* doc = nullptr;
};

} // namespace

// "Large room" and "Cathedral" over the whole of a 16-bit stereo file, each from the
// original: the same length, bit-identical to the direct run, one undo step, and undo
// gives back the original samples exactly.
TEST_F(ReverbFromTheMenu, PresetOverTheWholeFileIsTheDirectRunAndOneUndoStep)
{
    std::string in = Make("in.wav", "-r 44100 -c 2 -b 16", "10 pinknoise sine 330 vol 0.5 fade 0 10 0.5");
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    const size_t n = 10 * 44100;
    const std::vector<float> original = ReadAll(doc->m_pEditedAudio);
    ASSERT_EQ(original.size(), n * 2);

    view->SendMessage(WM_COMMAND, ID_SELECT_ALL, 0);
    ASSERT_EQ(view->GetSelection().m_nBegin, 0);
    ASSERT_EQ(view->GetSelection().m_nEnd, static_cast<LONGLONG>(n));
    ASSERT_TRUE(view->IsEffectEnabled(kReverb)) << "the reverb is installed and creatable";

    for (const std::u16string preset : {u"Large room", u"Cathedral"}) {
        SCOPED_TRACE(win::Utf16ToUtf8(preset));
        PickAndOk(u"[ROM] " + preset);
        ASSERT_TRUE(view->OnEffectCommand(kReverb));
        ASSERT_TRUE(WaitForTask());
        const std::vector<float> got = ReadAll(doc->m_pEditedAudio);
        ASSERT_EQ(got.size(), original.size());
        const std::vector<float> want = DirectRun(preset, original, 44100, 2);
        ASSERT_EQ(want.size(), original.size());
        size_t differing = 0;
        for (size_t i = 0; i < got.size(); ++i)
            differing += std::memcmp(&got[i], &want[i], sizeof(float)) != 0;
        EXPECT_EQ(differing, 0u) << "samples not bit-identical to the direct run";
        // And the room was heard.
        double change = 0;
        for (size_t i = 0; i < got.size(); ++i)
            change = std::max(change, std::fabs(static_cast<double>(got[i]) - original[i]));
        EXPECT_GT(change, 0.01);

        std::vector<CString> undo;
        doc->GetUndoNames(undo);
        EXPECT_EQ(undo.size(), 1u);
        view->OnUndo();
        EXPECT_TRUE(ReadAll(doc->m_pEditedAudio) == original) << "undo restores the original exactly";
        // The selection stays the whole file for the next run.
        view->SendMessage(WM_COMMAND, ID_SELECT_ALL, 0);
    }
}
