// The open dialog's preview: the selected file decodes straight into the application's
// playback device, here the capture device, which hears it sample for sample as sox reads
// the file; the play and stop buttons follow, and Stop ends a preview at once.
#include <QCoreApplication>

#include <unistd.h>

#include "document/AudioFileDialogs.h"
#include "documenttest/DocFixture.h"
#include "document/DocResources.h"
#include "app/RegistryLayout.h"

using namespace doctest;

namespace {

bool Enabled(HWND dlg, int id) { return ::IsWindowEnabled(::GetDlgItem(dlg, id)) != FALSE; }

void Click(HWND dlg, int id)
{
    ::SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dlg, id)));
}

} // namespace

TEST_F(DocTest, TheOpenDialogsPreviewPlaysTheSelectedFile)
{
    std::string heard = (dir / "heard.wav").string();
    setenv("HARMOLITH_MME_CAPTURE_FILE", heard.c_str(), 1);
    CComPtr<IAudioPlayback> device;
    ASSERT_EQ(CoCreateInstance(CLSID_CAudioPlayback, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioPlayback,
                               reinterpret_cast<void**>(&device)),
              S_OK);
    theApp.m_pPlayback = device;
    std::string first = MakeStereo("first.wav");
    struct Seen {
        bool playAtStart = false, stopAtStart = true;
        bool playWhilePlaying = true, stopWhilePlaying = false;
        bool heardInTime = false;
        bool playAfterStop = false, stopAfterStop = true;
    } seen;
    afx::ModalService::SetFileDialogHandler([&](afx::FileDialogRequest& r) {
        HWND extra = r.extra;
        if (!extra)
            return IDCANCEL;
        seen.playAtStart = Enabled(extra, IDC_PREVIEW_PLAY);
        seen.stopAtStart = Enabled(extra, IDC_PREVIEW_STOP);
        r.nameChanged(win::Utf8ToUtf16(first));
        Click(extra, IDC_PREVIEW_PLAY);
        seen.playWhilePlaying = Enabled(extra, IDC_PREVIEW_PLAY);
        seen.stopWhilePlaying = Enabled(extra, IDC_PREVIEW_STOP);
        // Played to its end as the device counts it, then stopped.
        LONGLONG played = 0;
        for (int i = 0; i < 6000 && played < 5 * 44100; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            usleep(5000);
            device->GetPlaybackPos(&played);
        }
        seen.heardInTime = played >= 5 * 44100;
        Click(extra, IDC_PREVIEW_STOP);
        seen.playAfterStop = Enabled(extra, IDC_PREVIEW_PLAY);
        seen.stopAfterStop = Enabled(extra, IDC_PREVIEW_STOP);
        return IDCANCEL;
    });
    {
        CExOpenDialog dlg(OFN_FILEMUSTEXIST, harmolith::BuildImportFilterString());
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    }
    afx::ModalService::SetFileDialogHandler(nullptr);
    theApp.m_pPlayback = nullptr;
    // The device hands the capture over when it goes.
    device.Release();
    unsetenv("HARMOLITH_MME_CAPTURE_FILE");
    EXPECT_TRUE(seen.playAtStart);
    EXPECT_FALSE(seen.stopAtStart);
    EXPECT_FALSE(seen.playWhilePlaying);
    EXPECT_TRUE(seen.stopWhilePlaying);
    EXPECT_TRUE(seen.playAfterStop);
    EXPECT_FALSE(seen.stopAfterStop);
    ASSERT_TRUE(seen.heardInTime);
    std::vector<int64_t> a = SoxInts(heard), b = SoxInts(first);
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
}
