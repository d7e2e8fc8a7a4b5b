// Wave windows in a real MDI frame, the frame the program's main window: the wave document
// template, and every document opened through it closed unmodified at the end, whatever the
// test left in it.
#pragma once

#include <string>
#include <vector>

#include "afx/afxframe.h"
#include "document/AudioDoc.h"
#include "documenttest/DocFixture.h"
#include "views/ViewResources.h"
#include "views/WaveView.h"
#include "win/strings.h"

namespace doctest {

template <class Frame = CMDIFrameWnd> class WaveWindowTest : public DocTest {
protected:
    void SetUp() override
    {
        DocTest::SetUp();
        frame = new Frame;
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
        afx::ModalService::SetDialogHandler(nullptr);
        for (CAudioDoc* d : docs) {
            d->SetModifiedFlag(FALSE);
            d->OnCloseDocument();
        }
        theApp.m_pMainWnd = nullptr;
        frame->DestroyWindow();
        delete tmpl;
        DocTest::TearDown();
    }
    CWaveView* OpenInWindow(const std::string& path)
    {
        auto* doc = dynamic_cast<CAudioDoc*>(tmpl->OpenDocumentFile(win::Utf8ToUtf16(path).c_str()));
        if (!doc)
            return nullptr;
        docs.push_back(doc);
        POSITION p = doc->GetFirstViewPosition();
        return dynamic_cast<CWaveView*>(doc->GetNextView(p));
    }
    Frame* frame = nullptr;
    CMultiDocTemplate* tmpl = nullptr;
    std::vector<CAudioDoc*> docs;
};

} // namespace doctest
