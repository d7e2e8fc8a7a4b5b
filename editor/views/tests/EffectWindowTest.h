// A wave window in an MDI frame for the effect tests: the document template, the playback
// device the effect dialog's preview plays through (into a capture file nobody reads), the
// document opened and its task waited for, and the effect dialog answered as a user would.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>

#include <string>
#include <vector>

#include "documenttest/DocFixture.h"
#include "views/ViewResources.h"
#include "views/WaveView.h"
#include "afx/afxframe.h"
#include "processing/ApplyTransformDlg.h"

namespace doctest {

class EffectWindowTest : public DocTest {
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
        // The preview plays into the capture device, written to a file nobody reads.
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
        theApp.m_pPlayback.Release();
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
    // The effect dialog answered as a user would: pick the combo entry `preset` (when not
    // empty), then press `button`; `listed` gets the combo's entries.
    void Answer(const std::u16string& preset, int button, std::vector<std::u16string>* listed = nullptr)
    {
        afx::ModalService::SetDialogHandler([=](HWND dlg) {
            HWND combo = GetDlgItem(dlg, IDC_PRESET_COMBO);
            if (listed && combo) {
                int n = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
                for (int i = 0; i < n; ++i) {
                    WCHAR text[256] = {};
                    SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
                    listed->push_back(text);
                }
            }
            if (combo && !preset.empty()) {
                LRESULT i = SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                         reinterpret_cast<LPARAM>(preset.c_str()));
                EXPECT_GE(i, 0) << win::Utf16ToUtf8(preset);
                SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
                SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDC_PRESET_COMBO, CBN_SELCHANGE),
                             reinterpret_cast<LPARAM>(combo));
            }
            SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dlg, button)));
        });
    }
    CMDIFrameWnd* frame = nullptr;
    CMultiDocTemplate* tmpl = nullptr;
    CAudioDoc* doc = nullptr;
};

} // namespace doctest
