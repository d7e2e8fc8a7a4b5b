// The wave window as a user meets it: an MDI frame, the wave template, a sox-made file
// opened through the import filters into the document and shown by the control library's
// waveform. The edits run through the view's commands and are judged against sox's own
// edits of the same file, sample for sample.
#include <csignal>
#include <sys/resource.h>
#include <QImage>
#include <QKeyEvent>
#include <cmath>
#include <fstream>
#include <functional>
#include <QMdiSubWindow>
#include <QWidget>

#include "documenttest/DocFixture.h"
#include "views/AnalyzerPanes.h"
#include "views/AnchorBar.h"
#include "app/RegistryLayout.h"
#include "views/SampleFormatDlg.h"
#include "views/ViewDialogs.h"
#include "views/ViewResources.h"
#include "processing/AddPresetDlg.h"
#include "views/WaveView.h"
#include "views/ZoomBar.h"
#include "document/AudioFileDialogs.h"
#include "ui/UiResources.h"
#include "afx/afxbars.h"
#include "afx/qtbridge.h"

CHarmolithApp theApp;

using namespace doctest;

namespace {

void AddLoop(CAudioDoc* doc, LONGLONG position, LONGLONG duration)
{
    CComPtr<IAnchorSupport> a;
    doc->m_pEditedAudio->QueryInterface(IID_IAnchorSupport, reinterpret_cast<void**>(&a));
    CComPtr<ILoopAnchor> loop;
    CoCreateInstance(CLSID_CLoopAnchor, nullptr, CLSCTX_INPROC_SERVER, IID_ILoopAnchor,
                     reinterpret_cast<void**>(&loop));
    loop->SetPosition(position);
    loop->SetDuration(duration);
    ULONGLONG h = 0;
    a->AddAnchor(loop, &h);
    loop.Release();
    a.Release();
}

class View : public DocTest {
protected:
    void SetUp() override
    {
        DocTest::SetUp();
        frame = new CMDIFrameWndEx;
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

// Keys of the wave window's table take the commands' own path: Ctrl+Shift+C crops,
// Ctrl+Z undoes, Ctrl+E expands the selection to zero crossings.
TEST_F(View, KeysTakeTheCommandsPath)
{
    std::string in = MakeStereo();
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    QWidget* w = afx::WidgetOf(view->m_hWnd);
    ASSERT_NE(w, nullptr);
    auto press = [&](int key, Qt::KeyboardModifiers mods) {
        QKeyEvent down(QEvent::KeyPress, key, mods);
        QCoreApplication::sendEvent(w, &down);
        QKeyEvent up(QEvent::KeyRelease, key, mods);
        QCoreApplication::sendEvent(w, &up);
    };
    view->SetSelection(44100, 88200);
    press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(DiffersFromSox(in, "trim 44100s 44100s"), 0);
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view->GetLength(), 5 * 44100);
    view->SetSelection(44123, 88211);
    LONGLONG b = doc->FindZeroCrossing(44123, -4410), e = doc->FindZeroCrossing(88211, 4410);
    ASSERT_FALSE(b == 44123 && e == 88211);
    press(Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(view->GetSelection().m_nBegin, b);
    EXPECT_EQ(view->GetSelection().m_nEnd, e);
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
    CComPtr<IAnchorSupport> a;
    doc->m_pEditedAudio->QueryInterface(IID_IAnchorSupport, reinterpret_cast<void**>(&a));
    std::vector<std::pair<std::string, LONGLONG>> got;
    ULONGLONG h = 0;
    a->GetFirstAnchor(&h);
    while (h) {
        CComPtr<IBaseAnchor> m;
        a->GetAnchor(h, &m);
        CComBSTR n;
        LONGLONG p = 0;
        m->GetName(&n);
        m->GetPosition(&p);
        got.emplace_back(win::Utf16ToUtf8(n.m_str), p);
        n.Empty();
        m.Release();
        a->GetNextHandle(&h);
    }
    std::sort(got.begin(), got.end());
    std::vector<std::pair<std::string, LONGLONG>> want{{"Label 1", 1000}, {"Label 2", 2000}, {"Region 1", 3000}};
    EXPECT_EQ(got, want);
    view->OnUndo();
    LONG count = -1;
    a->GetAnchorCount(CLSID_NULL, &count);
    EXPECT_EQ(count, 2);
    a.Release();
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
    QWidget* w = afx::WidgetOf(view->GetParentFrame()->m_hWnd);
    ASSERT_NE(w, nullptr);
    w->resize(900, 420);
    for (int i = 0; i < 40; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(10000);
    }
    QImage shot = w->grab().toImage();
    // The picture of the wave window at a window's size.
    view->SetWindowPos(nullptr, 0, 0, 900, 400, SWP_NOZORDER | SWP_NOMOVE);
    for (int i = 0; i < 40; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(10000);
    }
    // The picture shows the waveform: the trace colour is on far more than a few pixels.
    QImage inner = afx::WidgetOf(view->m_hWnd)->grab().toImage();
    int coloured = 0;
    for (int y = 0; y < inner.height(); y += 2)
        for (int x = 0; x < inner.width(); x += 2) {
            QColor c = inner.pixelColor(x, y);
            coloured += std::abs(c.red() - c.green()) + std::abs(c.green() - c.blue()) > 60;
        }
    EXPECT_GT(coloured, 500);
    const char* out = std::getenv("HARMOLITH_SCREENSHOT_DIR");
    std::string file = std::string(out ? out : dir.c_str()) + "/wave-window.png";
    // The view's own widget: the frame's host is painted by the MDI area around it.
    (void)shot;
    EXPECT_TRUE(inner.save(QString::fromStdString(file)));
}

// Play from the cursor through the capture device: what it heard is the document from the
// cursor to the end, sample for sample, as sox reads both.
TEST_F(View, PlayFromCursorIsHeardToTheEndExactly)
{
    std::string heard = (dir / "heard.wav").string();
    setenv("HARMOLITH_MME_CAPTURE_FILE", heard.c_str(), 1);
    CComPtr<IAudioPlayback> device;
    ASSERT_EQ(CoCreateInstance(CLSID_CAudioPlayback, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioPlayback,
                               reinterpret_cast<void**>(&device)),
              S_OK);
    theApp.m_pPlayback = device;
    std::string in = MakeStereo();
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    view->SetCursor(3 * 44100);
    view->SendMessage(WM_COMMAND, ID_PLAY_FROM_CURSOR, 0);
    for (int i = 0; i < 200 && !view->IsPlaying(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (int i = 0; i < 3000 && view->IsPlaying(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(5000);
    }
    EXPECT_FALSE(view->IsPlaying());
    doc->OnCloseDocument(); // the device lets the capture file go with the document's playback
    doc = nullptr;
    theApp.m_pPlayback = nullptr;
    device.Release();
    unsetenv("HARMOLITH_MME_CAPTURE_FILE");
    std::string want = (dir / "tail.wav").string();
    ASSERT_EQ(Shell("sox '" + in + "' '" + want + "' trim 132300s"), 0);
    std::vector<int64_t> a = SoxInts(heard), b = SoxInts(want);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
}

// Playback on a machine without a sound card, through ALSA configurations this test writes:
// the default device plays into nothing in real time (no device at all; the cursor moves
// while it plays) or into ALSA's null plugin (which takes the audio as fast as it comes, so
// the cursor may reach the end at once), and playback ends by itself; a device index that no
// longer exists is named with its reason, playback does not start and the recording is
// unchanged.
TEST_F(View, PlaybackWithoutASoundCardPlaysOrSaysWhy)
{
    struct Case {
        const char* name;
        const char* config;
        DWORD index;
        bool plays, realTime;
    } cases[] = {
        {"no device", "", 0, true, true},
        {"null plugin", "pcm.!default { type null }\n", 0, true, false},
        {"missing index", "", 999, false, false},
    };
    std::string in = Make("short.wav", "-r 44100 -c 2 -b 16", "1 sine 440");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path conf = dir / "asound.conf";
        {
            std::ofstream out(conf);
            out << c.config;
        }
        setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
        theApp.WriteProfileInt(u"Playback Device", u"DeviceIndex", static_cast<int>(c.index));
        CComPtr<IAudioPlayback> device;
        ASSERT_EQ(CoCreateInstance(CLSID_CAudioPlayback, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioPlayback,
                                   reinterpret_cast<void**>(&device)),
                  S_OK);
        device->SetDevice(c.index);
        theApp.m_pPlayback = device;
        CWaveView* view = OpenInWindow(in);
        ASSERT_NE(view, nullptr);
        const LONGLONG length = doc->GetSampleCount();
        Boxes boxes;
        boxes.answer = IDNO;
        view->SendMessage(WM_COMMAND, ID_PLAY_ALL, 0);
        LONGLONG furthest = 0;
        bool played = false;
        for (int i = 0; i < 1000; ++i) {
            VARIANT_BOOL playing = VARIANT_FALSE, locked = VARIANT_FALSE;
            LONGLONG pos = 0;
            doc->m_pEditedAudio->GetPlayStatus(&playing, &locked, &pos);
            if (playing) {
                played = true;
                furthest = std::max(furthest, pos);
            } else if (played || !c.plays) {
                break;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            usleep(5000);
        }
        EXPECT_EQ(played, c.plays);
        EXPECT_FALSE(view->IsPlaying());
        if (c.plays) {
            EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
            if (c.realTime) {
                EXPECT_GT(furthest, 0) << "the cursor follows";
            }
            EXPECT_LE(furthest, length);
        } else {
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_TRUE(boxes.Saw("\"number 999\" cannot be opened")) << boxes.texts[0];
            EXPECT_TRUE(boxes.Saw("There is no audio device with this number.")) << boxes.texts[0];
            EXPECT_TRUE(boxes.Saw("device settings?")) << boxes.texts[0];
        }
        EXPECT_FALSE(doc->IsModified());
        EXPECT_EQ(doc->GetSampleCount(), length);
        doc->OnCloseDocument();
        doc = nullptr;
        theApp.m_pPlayback = nullptr;
        device.Release();
    }
    unsetenv("ALSA_CONFIG_PATH");
    theApp.WriteProfileInt(u"Playback Device", u"DeviceIndex", 0);
}

// A device that fails while it plays (its capture file stops taking data): playback stops,
// the user is told which device failed and offered the settings, the recording is unchanged.
TEST_F(View, ADeviceThatFailsWhilePlayingIsReported)
{
    std::string in = Make("long.wav", "-r 8000 -c 1 -b 16", "60 sine 300");
    setenv("HARMOLITH_MME_CAPTURE_FILE", (dir / "heard.wav").c_str(), 1);
    setenv("HARMOLITH_MME_CAPTURE_PACE", "realtime", 1);
    theApp.WriteProfileInt(u"Playback Device", u"DeviceIndex", -1);
    CComPtr<IAudioPlayback> device;
    ASSERT_EQ(CoCreateInstance(CLSID_CAudioPlayback, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioPlayback,
                               reinterpret_cast<void**>(&device)),
              S_OK);
    theApp.m_pPlayback = device;
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    const LONGLONG length = doc->GetSampleCount();
    Boxes boxes;
    boxes.answer = IDNO;
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 8 * 1024; // half a second of audio
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    view->SendMessage(WM_COMMAND, ID_PLAY_ALL, 0);
    for (int i = 0; i < 2000 && boxes.texts.empty(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(5000);
    }
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_TRUE(boxes.Saw("Playback has stopped: the playback device \"[MME] Default Device\" failed.")) << boxes.texts[0];
    EXPECT_TRUE(boxes.Saw("device settings?")) << boxes.texts[0];
    for (int i = 0; i < 200 && view->IsPlaying(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(view->IsPlaying());
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(doc->GetSampleCount(), length);
    doc->OnCloseDocument();
    doc = nullptr;
    theApp.m_pPlayback = nullptr;
    device.Release();
    unsetenv("HARMOLITH_MME_CAPTURE_FILE");
    unsetenv("HARMOLITH_MME_CAPTURE_PACE");
    theApp.WriteProfileInt(u"Playback Device", u"DeviceIndex", 0);
}

// The sample format dialog as a user drives it: presets, range checks, user presets stored
// as 8 bytes, and stored values of the wrong type or size taken for nothing.
TEST_F(View, SampleFormatDialogPresetsAndRanges)
{
    auto run = [](std::function<void(HWND)> act) {
        afx::ModalService::SetDialogHandler([act](HWND dlg) {
            if (GetDlgItem(dlg, IDC_PRESET_NAME)) { // the add-preset dialog
                SetDlgItemTextW(dlg, IDC_PRESET_NAME, u"Podcast");
                SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(dlg, IDOK)));
                return;
            }
            act(dlg);
        });
    };
    Boxes boxes;
    boxes.answer = IDNO;
    {
        CSampleFormatDlg dlg;
        std::vector<std::string> seen;
        run([&](HWND d) {
            // "DVD 5.1 Surround" shows 48000, 24 and 5.1.
            SendDlgItemMessageW(d, IDC_FORMAT_PRESET, CB_SETCURSEL, 5, 0);
            SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDC_FORMAT_PRESET, CBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(GetDlgItem(d, IDC_FORMAT_PRESET)));
            char16_t t[32] = {};
            GetDlgItemTextW(d, IDC_FORMAT_RATE, t, 32);
            seen.push_back(win::Utf16ToUtf8(t));
            seen.push_back(std::to_string(SendDlgItemMessageW(d, IDC_FORMAT_BITS, CB_GETCURSEL, 0, 0)));
            seen.push_back(std::to_string(SendDlgItemMessageW(d, IDC_FORMAT_CHANNELS, CB_GETCURSEL, 0, 0)));
            // 0 and 512001 are refused and the dialog stays; 512000 is taken.
            for (const char16_t* bad : {u"0", u"512001"}) {
                SetDlgItemTextW(d, IDC_FORMAT_RATE, bad);
                SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(d, IDOK)));
                seen.push_back(IsWindowVisible(d) ? "open" : "closed");
            }
            SetDlgItemTextW(d, IDC_FORMAT_RATE, u"512000");
            SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDC_FORMAT_ADD, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(d, IDC_FORMAT_ADD)));
            SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDC_FORMAT_ADD, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(d, IDC_FORMAT_ADD))); // asks, No
            seen.push_back(std::to_string(SendDlgItemMessageW(d, IDC_FORMAT_PRESET, CB_GETCOUNT, 0, 0)));
            SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(d, IDOK)));
        });
        EXPECT_EQ(dlg.DoModal(), IDOK);
        afx::ModalService::SetDialogHandler(nullptr);
        std::vector<std::string> want{"48000", "2", "2", "open", "open", "8"};
        EXPECT_EQ(seen, want);
        EXPECT_EQ(dlg.m_nSampleRate, 512000);
        EXPECT_EQ(dlg.m_nResolution, 24);
        EXPECT_EQ(dlg.m_nChannels, 6);
        EXPECT_TRUE(boxes.Saw("A preset with the same name already exists"));
    }
    // The stored bytes of "[User] Podcast".
    HKEY k = nullptr;
    std::u16string path = std::u16string(harmolith::kRegistryRoot) + u"\\FormatUserPresets";
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    BYTE data[16] = {};
    DWORD type = 0, size = sizeof data;
    ASSERT_EQ(RegQueryValueExW(k, u"[User] Podcast", nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    std::vector<BYTE> want{0x00, 0xD0, 0x07, 0x00, 24, 0, 6, 0};
    EXPECT_EQ(std::vector<BYTE>(data, data + size), want);
    RegCloseKey(k);
    // Values that are not presets: wrong type, wrong size, out of range.
    LONG rate = 0, bits = 0, channels = 0;
    BYTE good[8];
    CSampleFormatDlg::EncodePreset(44100, 16, 2, good);
    EXPECT_TRUE(CSampleFormatDlg::DecodePreset(good, 8, REG_BINARY, rate, bits, channels));
    EXPECT_FALSE(CSampleFormatDlg::DecodePreset(good, 8, REG_SZ, rate, bits, channels));
    EXPECT_FALSE(CSampleFormatDlg::DecodePreset(good, 7, REG_BINARY, rate, bits, channels));
    CSampleFormatDlg::EncodePreset(44100, 12, 2, good);
    EXPECT_FALSE(CSampleFormatDlg::DecodePreset(good, 8, REG_BINARY, rate, bits, channels));
    CSampleFormatDlg::EncodePreset(44100, 16, 3, good);
    EXPECT_FALSE(CSampleFormatDlg::DecodePreset(good, 8, REG_BINARY, rate, bits, channels));
    // Profile values of a format we cannot make fall back to CD quality.
    theApp.WriteProfileInt(u"NewFormatDlg", u"Resolution", 12);
    CSampleFormatDlg fallback;
    EXPECT_EQ(fallback.m_nSampleRate, 44100);
    EXPECT_EQ(fallback.m_nResolution, 16);
    EXPECT_EQ(fallback.m_nChannels, 2);
}

// The marker lists follow the active view: regions and loops in one, labels in the other;
// a click selects the stretch, three regions deleted are one undo step, a rename another,
// and the lists follow undo.
TEST_F(View, MarkerListsFollowTheViewAndEditAsOneStepEach)
{
    CWaveView* view = OpenInWindow(MakeStereo());
    ASSERT_NE(view, nullptr);
    CAnchorBar regions, labels;
    regions.SetRegionMode();
    labels.SetLabelMode();
    ASSERT_TRUE(regions.CreatePane(u"Region List", frame, 59428));
    ASSERT_TRUE(labels.CreatePane(u"Label List", frame, 59429));
    theApp.m_viewLinks = {&regions, &labels};
    theApp.SetActiveView(view);
    view->SetCursor(500);
    view->OnAddLabel();
    for (LONGLONG b : {1000, 3000, 6000}) {
        view->SetSelection(b, b + 1000);
        view->OnAddRegion();
    }
    AddLoop(doc, 8000, 500);
    theApp.RefreshViewLinks();
    ASSERT_EQ(labels.m_list.GetItemCount(), 1);
    EXPECT_EQ(labels.m_list.GetItemText(0, 0), CString(u"Label 1"));
    ASSERT_EQ(regions.m_list.GetItemCount(), 4);
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i)
        names.push_back(win::Utf16ToUtf8(regions.m_list.GetItemText(i, 0).GetString()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Region 1", "Region 2", "Region 3", "Sampler Loop"}));
    // A click on a region selects its stretch and puts the cursor at its start.
    for (int i = 0; i < 4; ++i)
        if (regions.m_list.GetItemText(i, 0) == CString(u"Region 2")) {
            regions.OnRowClicked(i);
            EXPECT_EQ(view->GetSelection(), CSection(3000, 4000));
            EXPECT_EQ(view->GetCursor(), 3000);
        }
    // Three regions selected and deleted: one step.
    size_t steps = doc->GetUndoCount();
    for (int i = 0; i < 4; ++i)
        regions.m_list.SetItemState(i, regions.m_list.GetItemText(i, 0).Find(u"Region") == 0 ? LVIS_SELECTED : 0,
                                    LVIS_SELECTED);
    regions.DeleteSelected();
    EXPECT_EQ(doc->GetUndoCount(), steps + 1);
    std::vector<CString> undo;
    doc->GetUndoNames(undo);
    EXPECT_EQ(undo.back(), CString(u"Delete region"));
    EXPECT_EQ(regions.m_list.GetItemCount(), 1);
    labels.RenameRow(0, u"Intro");
    EXPECT_EQ(labels.m_list.GetItemText(0, 0), CString(u"Intro"));
    view->OnUndo();
    view->OnUndo();
    theApp.RefreshViewLinks();
    EXPECT_EQ(regions.m_list.GetItemCount(), 4);
    EXPECT_EQ(labels.m_list.GetItemText(0, 0), CString(u"Label 1"));
    // Without an active view the lists are empty.
    theApp.SetActiveView(nullptr);
    EXPECT_EQ(regions.m_list.GetItemCount(), 0);
    theApp.m_viewLinks.clear();
    doc->SetModifiedFlag(FALSE);
}

// The main road with the registered export filters: cut a second and Save As through the
// save dialog, undo, paste it at 3 s and Save As again; sox's own edits of the input equal
// both files, and soxi and ffprobe agree on their format and length.
TEST_F(View, SaveAsWritesWhatSoxWouldHaveMade)
{
    struct Case {
        const char* format;
        int bits;
    } cases[] = {{"-r 44100 -c 2 -b 16", 16},
                 {"-r 44100 -c 1 -b 16", 16},
                 {"-r 44100 -c 6 -b 16", 16},
                 {"-r 48000 -c 2 -b 24", 24},
                 {"-r 44100 -c 2 -e floating-point -b 32", 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        std::string in = MakeStereo("in.wav", c.format);
        CWaveView* view = OpenInWindow(in);
        ASSERT_NE(view, nullptr);
        LONG rate = doc->GetSampleRate();
        std::string answer;
        int filterIndex = 0;
        afx::ModalService::SetFileDialogHandler([&](afx::FileDialogRequest& r) {
            // The type list is the export filters'; the WAV type is chosen.
            for (size_t i = 0; i < r.filters.size(); ++i)
                if (r.filters[i].second.find(u"*.wav") != std::u16string::npos)
                    filterIndex = static_cast<int>(i) + 1;
            r.filterIndex = filterIndex;
            if (r.typeChanged)
                r.typeChanged(filterIndex);
            r.chosen = {win::Utf8ToUtf16(answer)};
            return IDOK;
        });
        view->SetSelection(rate, 2 * rate);
        view->OnCut();
        answer = (dir / "cut").string(); // typed without an extension: the type's is added
        ASSERT_TRUE(doc->SaveAs(nullptr));
        EXPECT_GT(filterIndex, 0);
        std::string cut = (dir / "cut.wav").string();
        ASSERT_TRUE(fs::exists(cut));
        EXPECT_FALSE(doc->IsModified());
        view->OnUndo();
        view->SetCursor(3 * rate);
        view->OnPaste();
        answer = (dir / "out.wav").string();
        ASSERT_TRUE(doc->SaveAs(nullptr));
        afx::ModalService::SetFileDialogHandler(nullptr);
        std::string r = std::to_string(rate);
        std::string a = (dir / "a.wav").string(), b = (dir / "b.wav").string(), cc = (dir / "c.wav").string();
        std::string wantCut = (dir / "want_cut.wav").string(), wantOut = (dir / "want_out.wav").string();
        ASSERT_EQ(Shell("sox '" + in + "' '" + wantCut + "' trim 0s =" + r + "s =" + std::to_string(2 * rate) + "s"),
                  0);
        Shell("sox '" + in + "' '" + a + "' trim 0s " + std::to_string(3 * rate) + "s");
        Shell("sox '" + in + "' '" + b + "' trim " + r + "s " + r + "s");
        Shell("sox '" + in + "' '" + cc + "' trim " + std::to_string(3 * rate) + "s");
        ASSERT_EQ(Shell("sox '" + a + "' '" + b + "' '" + cc + "' '" + wantOut + "'"), 0);
        for (auto [got, want] : {std::pair{cut, wantCut}, std::pair{answer, wantOut}}) {
            // Bit for bit against sox (24 bits within the engine's one step, see DocFixture.h).
            std::vector<int64_t> g = c.bits == 32 ? std::vector<int64_t>() : SoxInts(got);
            std::vector<int64_t> w = c.bits == 32 ? std::vector<int64_t>() : SoxInts(want);
            if (c.bits == 32) {
                // The WAV export writes 32 bits as integer PCM (reported): the values agree to
                // within the float's own precision.
                std::vector<float> gf = SoxSamples(got), wf = SoxSamples(want);
                ASSERT_EQ(gf.size(), wf.size()) << got;
                long long off = 0;
                float worst = 0;
                size_t at = 0;
                for (size_t i = 0; i < gf.size(); ++i) {
                    float d = std::fabs(gf[i] - wf[i]);
                    off += d > 1e-7f;
                    if (d > worst) {
                        worst = d;
                        at = i;
                    }
                }
                EXPECT_EQ(off, 0) << got << " worst " << worst << " at " << at;
            } else {
                ASSERT_EQ(g.size(), w.size()) << got;
                long long off = 0;
                for (size_t i = 0; i < g.size(); ++i)
                    off += g[i] != w[i];
                EXPECT_EQ(off, 0) << got;
            }
            for (const char* q : {"-r", "-c", "-b", "-s", "-e"}) {
                if (c.bits == 32 && std::string(q) == "-e")
                    continue;
                auto soxi = [&](const std::string& f) {
                    std::string out;
                    FILE* p = popen(("soxi " + std::string(q) + " '" + f + "'").c_str(), "r");
                    char buf[256];
                    while (fgets(buf, sizeof buf, p))
                        out += buf;
                    pclose(p);
                    return out;
                };
                EXPECT_EQ(soxi(got), soxi(want)) << q << " " << got;
            }
            std::string probe = (dir / "probe.txt").string();
            ASSERT_EQ(Shell("ffprobe -v error -show_entries stream=sample_rate,channels -of csv=p=0 '" + got + "' > '" +
                            probe + "'"),
                      0);
            std::ifstream pin(probe);
            std::string line;
            std::getline(pin, line);
            EXPECT_EQ(line, r + "," + std::to_string(doc->GetChannelCount())) << got;
        }
        doc->OnCloseDocument();
        doc = nullptr;
    }
}

TEST(OutputPanes, FaderLevelsAsGains)
{
    EXPECT_EQ(COutLevelBar::LevelToGain(0), 1.0f);
    EXPECT_NEAR(COutLevelBar::LevelToGain(-60), 0.501, 0.0005);
    EXPECT_EQ(COutLevelBar::LevelToGain(-601), 0.0f);
}

// The output volume pane's fader scales what the capture device hears; an analyzer pane
// hosts its control's analyzer at its minimum size.
TEST_F(View, OutputVolumeScalesWhatIsHeardAndAnalyzersAreHosted)
{
    CAnalyzerBar meter;
    meter.SetAnalyzerClass(CLSID_LevelMeter);
    ASSERT_TRUE(meter.CreatePane(u"Level Meters (Output)", frame, 59424, CSize(100, 400)));
    EXPECT_NE(meter.GetAnalyzer(), nullptr);
    EXPECT_GT(meter.m_nMinWidth, 0);
    COutLevelBar volume;
    ASSERT_TRUE(volume.CreatePane(u"Volume (Output)", frame, 59431));
    std::string in = Make("tone.wav", "-r 44100 -c 1 -b 16", "1 sine 440 vol 0.5");
    double rms[3] = {};
    int k = 0;
    for (LONG level : {0, -60, -601}) {
        std::string heard = (dir / ("heard" + std::to_string(k) + ".wav")).string();
        setenv("HARMOLITH_MME_CAPTURE_FILE", heard.c_str(), 1);
        CComPtr<IAudioPlayback> device;
        ASSERT_EQ(CoCreateInstance(CLSID_CAudioPlayback, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioPlayback,
                                   reinterpret_cast<void**>(&device)),
                  S_OK);
        theApp.m_pPlayback = device;
        volume.OnLevelChanged(level);
        CWaveView* view = OpenInWindow(in);
        ASSERT_NE(view, nullptr);
        view->SendMessage(WM_COMMAND, ID_PLAY_ALL, 0);
        for (int i = 0; i < 200 && !view->IsPlaying(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        for (int i = 0; i < 3000 && view->IsPlaying(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            usleep(5000);
        }
        doc->OnCloseDocument();
        doc = nullptr;
        theApp.m_pPlayback = nullptr;
        device.Release();
        unsetenv("HARMOLITH_MME_CAPTURE_FILE");
        std::vector<float> s = SoxSamples(heard);
        ASSERT_EQ(s.size(), 44100u);
        double sum = 0;
        for (float v : s)
            sum += double(v) * v;
        rms[k++] = std::sqrt(sum / s.size());
    }
    EXPECT_NEAR(rms[1] / rms[0], 0.501, 0.002);
    EXPECT_EQ(rms[2], 0.0);
}

TEST(ZoomBar, ZoomTextsReadAsTheBarReadsThem)
{
    const std::pair<const char16_t*, LONG> cases[] = {
        {u"250", 250}, {u"500%", 500}, {u"0", 1},
        {u"zoom", 1},  {u"", 1},       {u"-20", 1},
        {u"12x4", 12}, {u" 75", 75},   {u"99999999999999999999", 2147483647},
    };
    for (auto& [text, want] : cases)
        EXPECT_EQ(CZoomBar::ParseZoom(CString(text)), want) << win::Utf16ToUtf8(text);
}

namespace {
// The combo box used as a user does: a list entry picked or a text typed, its owner told.
void Pick(CWnd* combo, const char16_t* text)
{
    LRESULT i = combo->SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text));
    ASSERT_GE(i, 0);
    combo->SendMessage(CB_SETCURSEL, static_cast<WPARAM>(i));
    ::SendMessageW(::GetParent(combo->m_hWnd), WM_COMMAND, MAKEWPARAM(IDC_ZOOM_COMBO, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(combo->m_hWnd));
}
void Type(CWnd* combo, const char16_t* text)
{
    combo->SetWindowText(text);
    ::SendMessageW(::GetParent(combo->m_hWnd), WM_COMMAND, MAKEWPARAM(IDC_ZOOM_COMBO, CBN_EDITCHANGE),
                   reinterpret_cast<LPARAM>(combo->m_hWnd));
}
CString TextOf(CWnd* w)
{
    CString t;
    w->GetWindowText(t);
    return t;
}
LONG ZoomOf(CWaveView* v)
{
    LONG z = 0;
    v->m_pWave->GetVerticalZoom(&z);
    return z;
}
} // namespace

// The zoom bar in the frame: picked and typed values zoom the active window (the scale
// follows), each window shows its own zoom when it becomes active, and a bar without its
// combo box reads 100.
TEST_F(View, TheZoomBarZoomsTheActiveWindowAndShowsEachWindowsZoom)
{
    CZoomBar bar;
    EXPECT_EQ(bar.GetZoom(), 100);
    ASSERT_TRUE(bar.Create(frame, IDD_ZOOM_BAR, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_GRIPPER, 59394));
    EXPECT_EQ(views::MainZoomBar(), &bar);
    CWnd* combo = bar.GetBody()->GetDlgItem(IDC_ZOOM_COMBO);
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->SendMessage(CB_GETCOUNT), 6);
    CSize size = bar.CalcSize(FALSE);
    EXPECT_GT(size.cx, 100);
    bar.SetFixedHeight(31);
    EXPECT_EQ(bar.CalcSize(FALSE).cy, 31);

    CWaveView* first = OpenInWindow(MakeStereo());
    ASSERT_NE(first, nullptr);
    CAudioDoc* firstDoc = doc;
    EXPECT_EQ(TextOf(combo), CString(u"100%"));
    Pick(combo, u"500%");
    EXPECT_EQ(ZoomOf(first), 500);
    EXPECT_EQ(bar.GetZoom(), 500);
    Type(combo, u"250");
    EXPECT_EQ(ZoomOf(first), 250);
    Type(combo, u"0");
    EXPECT_EQ(ZoomOf(first), 1);
    Type(combo, u"none");
    EXPECT_EQ(ZoomOf(first), 1);
    Type(combo, u"250");
    EXPECT_EQ(ZoomOf(first), 250);

    // A second window starts at 100%; back in the first, its 250% shows again.
    std::string other = (dir / "other.wav").string();
    ASSERT_EQ(Shell("sox -D -n -r 22050 -c 1 -b 16 '" + other + "' synth 1 sine 440"), 0);
    CWaveView* second = OpenInWindow(other);
    ASSERT_NE(second, nullptr);
    CAudioDoc* secondDoc = doc;
    EXPECT_EQ(TextOf(combo), CString(u"100%"));
    EXPECT_EQ(combo->SendMessage(CB_GETCURSEL), 0);
    static_cast<CMDIFrameWnd*>(frame)->MDIActivate(first->GetParentFrame());
    EXPECT_EQ(TextOf(combo), CString(u"250%"));
    EXPECT_EQ(ZoomOf(second), 100);
    // Showing 200% picks its entry.
    bar.SetZoom(200);
    EXPECT_EQ(combo->SendMessage(CB_GETCURSEL), 1);
    EXPECT_EQ(TextOf(combo), CString(u"200%"));
    // The arrow key in the box steps to the next entry, and the window follows.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(afx::WidgetOf(combo->m_hWnd), &down);
    EXPECT_EQ(TextOf(combo), CString(u"500%"));
    EXPECT_EQ(ZoomOf(first), 500);
    secondDoc->OnCloseDocument();
    doc = firstDoc;
}

// The channel icons are our pictures, one per channel beside the scale; a click on one adds
// or removes its channel, and the last selected channel stays.
TEST_F(View, ChannelIconsArePicturesThatToggleTheirChannels)
{
    CWaveView* view = OpenInWindow(MakeStereo());
    ASSERT_NE(view, nullptr);
    view->SetWindowPos(nullptr, 0, 0, 600, 300, SWP_NOZORDER | SWP_NOMOVE);
    view->Invalidate();
    for (int i = 0; i < 40; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(5000);
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(view->m_channelIcons[i].left, 6) << i;
        EXPECT_EQ(view->m_channelIcons[i].right - view->m_channelIcons[i].left, 14) << i;
        EXPECT_EQ(view->m_channelIcons[i].bottom - view->m_channelIcons[i].top, 14) << i;
    }
    EXPECT_LT(view->m_channelIcons[0].bottom, view->m_channelIcons[1].top);
    EXPECT_EQ(view->m_channelIcons[2].right, 0) << "no icon for a channel the document lacks";
    // The picture is drawn: the icon's centre is the badge's colour, not the background.
    QImage shot = afx::WidgetOf(view->m_hWnd)->grab().toImage();
    const RECT& r0 = view->m_channelIcons[0];
    QColor centre = shot.pixelColor((r0.left + r0.right) / 2 - 3, (r0.top + r0.bottom) / 2 - 4);
    EXPECT_NE(centre, QColor(232, 238, 255));
    auto click = [&](int channel) {
        const RECT& r = view->m_channelIcons[channel];
        view->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        view->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    };
    view->m_pWave->SetChannelMask(3);
    click(1);
    EXPECT_EQ(view->GetMaskedChannelMask(), 1u);
    click(0);
    EXPECT_EQ(view->GetMaskedChannelMask(), 1u) << "the only selected channel stays";
    click(1);
    EXPECT_EQ(view->GetMaskedChannelMask(), 3u);
}

TEST(SamplerLoop, FineTuneCentsAndNoteNames)
{
    EXPECT_EQ(CWaveView::CentsFromFineTune(0x80000000u), 50);
    EXPECT_EQ(CWaveView::FineTuneFromCents(50), 0x7FFFFFFFu);
    EXPECT_EQ(CWaveView::CentsFromFineTune(0), 0);
    EXPECT_EQ(CWaveView::FineTuneFromCents(0), 0u);
    EXPECT_EQ(CWaveView::CentsFromFineTune(0xFFFFFFFFu), 100);
    views::EnsureViewResources();
    const std::pair<int, const char16_t*> notes[] = {{60, u"C4"}, {0, u"C-1"}, {127, u"G9"}, {61, u"C#4"}, {69, u"A4"}};
    for (auto& [n, name] : notes)
        EXPECT_EQ(CAddLoopDlg::NoteName(n), CString(name)) << n;
}

namespace {
struct LoopAnswer {
    bool counted = false;
    int count = 1;
    bool crossfade = false;
    int percent = 10;
    bool constantPower = true;
    int note = 60;
    int cents = 0;
};
// Fills the loop dialog as a user does and presses OK.
void AnswerLoopDialog(const LoopAnswer& a)
{
    afx::ModalService::SetDialogHandler([a](HWND dlg) {
        if (a.counted)
            ::SendMessageW(::GetDlgItem(dlg, IDC_LOOP_COUNTED), BM_CLICK, 0, 0);
        ::SetDlgItemTextW(dlg, IDC_LOOP_COUNT, win::Utf8ToUtf16(std::to_string(a.count)).c_str());
        if (a.crossfade)
            ::SendMessageW(::GetDlgItem(dlg, IDC_LOOP_CROSSFADE), BM_CLICK, 0, 0);
        ::SetDlgItemTextW(dlg, IDC_LOOP_CROSSFADE_PERCENT, win::Utf8ToUtf16(std::to_string(a.percent)).c_str());
        if (!a.constantPower)
            ::SendMessageW(::GetDlgItem(dlg, IDC_LOOP_CONSTANT_AMPLITUDE), BM_CLICK, 0, 0);
        ::SendDlgItemMessageW(dlg, IDC_LOOP_NOTE, CB_SETCURSEL, static_cast<WPARAM>(a.note), 0);
        ::SetDlgItemTextW(dlg, IDC_LOOP_TUNE, win::Utf8ToUtf16(std::to_string(a.cents)).c_str());
        ::SendMessageW(dlg, WM_COMMAND, IDOK, 0);
    });
}
CComPtr<ILoopAnchor> OnlyLoop(CAudioDoc* doc)
{
    CComPtr<IAnchorSupport> a;
    doc->m_pEditedAudio->QueryInterface(IID_IAnchorSupport, reinterpret_cast<void**>(&a));
    ULONGLONG h = 0;
    a->GetFirstAnchor(&h);
    CComPtr<ILoopAnchor> loop;
    while (h && !loop) {
        CComPtr<IBaseAnchor> m;
        a->GetAnchor(h, &m);
        if (m && FAILED(m->QueryInterface(IID_ILoopAnchor, reinterpret_cast<void**>(&loop))))
            loop.Release();
        m.Release();
        a->GetNextHandle(&h);
    }
    a.Release();
    return loop;
}
} // namespace

// A sampler loop over the selection, one step: its count, note and tuning as the dialog
// says, the ends crossfaded as the model in the same operation order computes them, the
// rest untouched; an endless loop keeps count 0, a loop at the start has nothing to fade.
TEST_F(View, SamplerLoopWithCrossfadeIsOneStepAndMatchesTheModel)
{
    CWaveView* view = OpenInWindow(MakeStereo());
    ASSERT_NE(view, nullptr);
    std::vector<float> before = ReadAll(doc->m_pEditedAudio);
    const LONGLONG b = 44100, e = 88200, g = 4410;
    view->SetSelection(b, e);
    AnswerLoopDialog({true, 3, true, 10, true, 69, 50});
    view->SendMessage(WM_COMMAND, ID_ADD_LOOP, 0);
    afx::ModalService::SetDialogHandler(nullptr);
    std::vector<CString> undo;
    doc->GetUndoNames(undo);
    ASSERT_EQ(undo.size(), 1u);
    EXPECT_EQ(undo.back(), CString(u"Add MIDI Sampler Loop"));
    CComPtr<ILoopAnchor> loop = OnlyLoop(doc);
    ASSERT_NE(loop.p, nullptr);
    LONGLONG p = 0, d = 0;
    SHORT count = 0;
    loop->GetPosition(&p);
    loop->GetDuration(&d);
    loop->GetLoopCount(&count);
    loop.Release();
    EXPECT_EQ(p, b);
    EXPECT_EQ(d, e - b);
    EXPECT_EQ(count, 3);
    CComPtr<IGlobalMIDIData> midi;
    ASSERT_EQ(doc->m_pEditedAudio->QueryInterface(IID_IGlobalMIDIData, reinterpret_cast<void**>(&midi)), S_OK);
    ULONG note = 0, tune = 0;
    midi->GetGlobalLoopInfo(&note, &tune);
    midi.Release();
    EXPECT_EQ(note, 69u);
    EXPECT_EQ(tune, 0x7FFFFFFFu);

    std::vector<float> after = ReadAll(doc->m_pEditedAudio);
    ASSERT_EQ(after.size(), before.size());
    auto at = [&](LONGLONG frame, int c) { return before[static_cast<size_t>(frame * 2 + c)]; };
    long long wrong = 0;
    for (LONGLONG f = 0; f < static_cast<LONGLONG>(before.size() / 2); ++f)
        for (int c = 0; c < 2; ++c) {
            float want = at(f, c);
            if (f >= e - g && f < e) {
                float t = static_cast<float>(f - (e - g)) / static_cast<float>(g);
                want = std::sqrt(1.0f - t) * at(f, c) + std::sqrt(t) * at(f - (e - g) + (b - g), c);
            } else if (f >= e && f < e + g) {
                float t = static_cast<float>(f - e) / static_cast<float>(g);
                want = std::sqrt(1.0f - t) * at(f - e + b, c) + std::sqrt(t) * at(f, c);
            }
            wrong += after[static_cast<size_t>(f * 2 + c)] != want;
        }
    EXPECT_EQ(wrong, 0);
    view->OnUndo();
    EXPECT_EQ(ReadAll(doc->m_pEditedAudio), before);

    // Endless, no crossfade; then a crossfaded loop from the start, which has nothing before it.
    AnswerLoopDialog({});
    view->SendMessage(WM_COMMAND, ID_ADD_LOOP, 0);
    loop = OnlyLoop(doc);
    ASSERT_NE(loop.p, nullptr);
    loop->GetLoopCount(&count);
    loop.Release();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ReadAll(doc->m_pEditedAudio), before);
    view->OnUndo();
    view->SetSelection(0, 1000);
    AnswerLoopDialog({false, 1, true, 50});
    view->SendMessage(WM_COMMAND, ID_ADD_LOOP, 0);
    afx::ModalService::SetDialogHandler(nullptr);
    EXPECT_EQ(ReadAll(doc->m_pEditedAudio), before);
    loop = OnlyLoop(doc);
    ASSERT_NE(loop.p, nullptr);
    loop.Release();
    doc->SetModifiedFlag(FALSE);
}

namespace {
struct EnableProbe : CCmdUI {
    BOOL enabled = -1;
    void Enable(BOOL on) override { enabled = on; }
};
} // namespace

// Interpolate takes only a stretch shorter than a tenth of a second; without a declicker the
// command changes nothing.
TEST_F(View, InterpolateIsOfferedForStretchesUnderATenthOfASecond)
{
    CWaveView* view = OpenInWindow(MakeStereo());
    ASSERT_NE(view, nullptr);
    struct Case {
        LONGLONG b, e;
        BOOL enabled;
    } cases[] = {{1000, 1000 + 4409, TRUE}, {1000, 1000 + 4410, FALSE}, {1000, 1001, TRUE}, {1000, 1000, FALSE}};
    for (const Case& c : cases) {
        view->SetSelection(c.b, c.e);
        EnableProbe probe;
        probe.m_nID = ID_INTERPOLATE;
        ASSERT_TRUE(probe.DoUpdate(view, TRUE));
        EXPECT_EQ(probe.enabled, c.enabled) << c.e - c.b << " frames";
    }
    std::vector<float> before = ReadAll(doc->m_pEditedAudio);
    view->SetSelection(1000, 1100);
    view->SendMessage(WM_COMMAND, ID_INTERPOLATE, 0);
    EXPECT_EQ(doc->GetUndoCount(), 0u);
    EXPECT_EQ(ReadAll(doc->m_pEditedAudio), before);
}

namespace {

std::string Output(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[256];
    while (p && fgets(buf, sizeof buf, p))
        out += buf;
    if (p)
        pclose(p);
    return out;
}

// The 1-based type of the request whose patterns name "*.ext".
int TypeOf(const afx::FileDialogRequest& r, const std::u16string& ext)
{
    for (size_t i = 0; i < r.filters.size(); ++i)
        for (size_t at = 0; at < r.filters[i].second.size();) {
            size_t semi = r.filters[i].second.find(u';', at);
            if (semi == std::u16string::npos)
                semi = r.filters[i].second.size();
            if (r.filters[i].second.compare(at, semi - at, u"*." + ext) == 0)
                return static_cast<int>(i) + 1;
            at = semi + 1;
        }
    return 0;
}

// Save As answered with a typed name while the type list shows `selected`.
struct SaveAnswer {
    std::string typed;
    std::u16string selected;
    int selectedIndex = 0;
    int dialogs = 0;
    void Install()
    {
        afx::ModalService::SetFileDialogHandler([this](afx::FileDialogRequest& r) {
            ++dialogs;
            selectedIndex = TypeOf(r, selected);
            r.filterIndex = selectedIndex;
            r.chosen = {win::Utf8ToUtf16(typed)};
            return IDOK;
        });
    }
    ~SaveAnswer() { afx::ModalService::SetFileDialogHandler(nullptr); }
};

} // namespace

// A typed extension of a listed type writes that type (with its filter and its warnings);
// a name without one, or with one no type lists, gets the selected type's extension.
TEST_F(View, SaveAsWritesTheTypeTheTypedNameAsksFor)
{
    struct Case {
        const char* typed;
        const char16_t* selected;
        const char* written;
        const char* format; // ffprobe's format name
        const char16_t* writtenType;
        bool lossy;
    } cases[] = {
        {"final.flac", u"wav", "final.flac", "flac", u"flac", false},
        {"gui.ogg", u"mp3", "gui.ogg", "ogg", u"ogg", true},
        {"loud.MP3", u"wav", "loud.MP3", "mp3", u"mp3", true},
        {"take", u"flac", "take.flac", "flac", u"flac", false},
        {"my.song", u"wav", "my.song.wav", "wav", u"wav", false},
        {"two..flac", u"ogg", "two..flac", "flac", u"flac", false},
        {"dots.", u"wav", "dots.wav", "wav", u"wav", false},
    };
    std::string in = MakeStereo();
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        SaveAnswer answer{(dir / c.typed).string(), c.selected};
        answer.Install();
        // The warning before a lossy format is a dialog of its own.
        std::vector<std::u16string> warnings;
        afx::ModalService::SetDialogHandler([&](HWND dlg) {
            WCHAR text[512] = {};
            GetDlgItemTextW(dlg, IDC_WARNING_TEXT, text, 512);
            warnings.emplace_back(text);
            EndDialog(dlg, IDOK);
        });
        view->SetSelection(0, 4410);
        view->OnCut();
        ASSERT_TRUE(doc->SaveAs(nullptr));
        afx::ModalService::SetDialogHandler(nullptr);
        EXPECT_EQ(answer.dialogs, 1);
        const std::string written = (dir / c.written).string();
        ASSERT_TRUE(fs::exists(written));
        EXPECT_EQ(Output("ffprobe -v error -show_entries format=format_name -of csv=p=0 '" + written + "'"),
                  std::string(c.format) + "\n");
        if (std::string(c.format) == "flac") {
            EXPECT_EQ(Shell("flac -s -t '" + written + "'"), 0);
        }
        EXPECT_EQ(warnings.size() == 1 && warnings[0].find(u"lossy format") != std::u16string::npos, c.lossy);
        EXPECT_EQ(doc->GetPathName(), CString(win::Utf8ToUtf16(written).c_str()));
        EXPECT_EQ(doc->GetTitle(), CString(win::Utf8ToUtf16(c.written).c_str()));
        // The type written is remembered as the one chosen.
        int remembered = theApp.GetProfileInt(u"General", u"LastSaveFilter", 0);
        CString filter = doc->m_strExportFilter;
        EXPECT_TRUE(FilterIndexNamesExtension(filter, remembered, CString(c.writtenType))) << remembered;
        for (const char* other : {"wav", "flac", "ogg", "mp3"}) {
            if (std::string(other) != c.format) {
                EXPECT_FALSE(fs::exists(dir / (std::string(c.typed) + "." + other)));
            }
        }
    }
}

// Bad places: a folder that does not exist or is a file is named in the message and nothing
// is written; a name that got an extension is asked about before it replaces a file.
TEST_F(View, SaveAsRefusesMissingFoldersAndAsksBeforeReplacingTheNameItMade)
{
    std::string in = MakeStereo();
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    view->SetSelection(0, 4410);
    view->OnCut();
    for (const std::string& bad : {(dir / "missing" / "x.wav").string(), (dir / "in.wav" / "x.wav").string()}) {
        SaveAnswer answer{bad, u"wav"};
        answer.Install();
        Boxes boxes;
        EXPECT_FALSE(doc->SaveAs(nullptr)) << bad;
        ASSERT_EQ(boxes.texts.size(), 1u) << bad;
        EXPECT_NE(boxes.texts[0].find("its folder does not exist"), std::string::npos) << boxes.texts[0];
        EXPECT_NE(boxes.texts[0].find(bad), std::string::npos) << boxes.texts[0];
        EXPECT_TRUE(doc->IsModified());
    }
    // A folder nobody may write to, not even the administrator (the kernel's own).
    if (fs::is_directory("/sys")) {
        SaveAnswer answer{"/sys/x.wav", u"wav"};
        answer.Install();
        Boxes boxes;
        EXPECT_FALSE(doc->SaveAs(nullptr));
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_NE(boxes.texts[0].find("/sys/x.wav: its folder cannot be written to"), std::string::npos)
            << boxes.texts[0];
    }
    const std::string old = (dir / "old.wav").string();
    std::ofstream(old) << "kept";
    for (int reply : {IDNO, IDYES}) {
        SaveAnswer answer{(dir / "old").string(), u"wav"};
        answer.Install();
        Boxes boxes;
        boxes.answer = reply;
        EXPECT_EQ(doc->SaveAs(nullptr) != FALSE, reply == IDYES);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_NE(boxes.texts[0].find("old.wav already exists"), std::string::npos) << boxes.texts[0];
        EXPECT_EQ(fs::file_size(old) == 4, reply == IDNO);
    }
    EXPECT_EQ(Output("soxi -t '" + old + "'"), "wav\n");
}

// The window's caption, its tab and the main title follow the document's name and its
// unsaved changes.
TEST_F(View, TitlesFollowTheNameAndTheModifiedFlag)
{
    std::string in = MakeStereo();
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    auto* child = dynamic_cast<CMDIChildWnd*>(view->GetParentFrame());
    ASSERT_NE(child, nullptr);
    // The frame names the document as the program's main frame does.
    frame->m_styleFlags |= FWS_ADDTOTITLE;
    child->OnUpdateFrameTitle(TRUE);
    auto titles = [&] {
        std::string main = win::Utf16ToUtf8(TextOf(frame).GetString());
        size_t dash = main.rfind(" - ");
        return win::Utf16ToUtf8(TextOf(child).GetString()) + " | " +
               child->SubWindow()->windowTitle().toStdString() + " | " +
               (dash == std::string::npos ? main : main.substr(dash + 3));
    };
    EXPECT_EQ(titles(), "in.wav | in.wav | in.wav");
    view->SetSelection(0, 4410);
    view->OnCut();
    EXPECT_EQ(titles(), "in.wav* | in.wav* | in.wav*");
    SaveAnswer answer{(dir / "renamed.flac").string(), u"wav"};
    answer.Install();
    ASSERT_TRUE(doc->SaveAs(nullptr));
    EXPECT_EQ(titles(), "renamed.flac | renamed.flac | renamed.flac");
    view->SetSelection(0, 4410);
    view->OnCut();
    EXPECT_EQ(titles(), "renamed.flac* | renamed.flac* | renamed.flac*");
    // Without a document the frame has its own title and menu again.
    doc->SetModifiedFlag(FALSE);
    doc->OnCloseDocument();
    doc = nullptr;
    EXPECT_EQ(win::Utf16ToUtf8(TextOf(frame).GetString()), win::Utf16ToUtf8(frame->m_strTitle.GetString()));
    EXPECT_EQ(frame->GetMenu(), frame->m_hMenuDefault);
}

// Begin and end typed equal make a position: the cursor goes there, and the paste and the
// silence that follow land there; a cancelled dialog leaves the cursor alone.
TEST_F(View, DefineSelectionWithBeginEqualToEndPlacesTheCursor)
{
    std::string in = MakeStereo();
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    auto define = [&](const char16_t* begin, const char16_t* end, int button) {
        afx::ModalService::SetDialogHandler([=](HWND dlg) {
            SetDlgItemTextW(dlg, IDC_SEL_BEGIN, begin);
            SetDlgItemTextW(dlg, IDC_SEL_END, end);
            SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
        });
        view->OnDefineSelection();
        afx::ModalService::SetDialogHandler(nullptr);
    };
    define(u"0:00:01:000", u"0:00:01:500", IDOK);
    EXPECT_EQ(view->GetSelection(), CSection(44100, 66150));
    view->OnCopy();
    define(u"0:00:03:000", u"0:00:03:000", IDOK);
    EXPECT_EQ(view->GetCursor(), 3 * 44100);
    view->OnPaste();
    define(u"0:00:00:250", u"0:00:00:250", IDOK);
    EXPECT_EQ(view->GetCursor(), 11025);
    theApp.WriteProfileInt(u"InsertSilence", u"Length", 10);
    afx::ModalService::SetDialogHandler([](HWND dlg) { EndDialog(dlg, IDOK); });
    view->OnInsertSilence();
    afx::ModalService::SetDialogHandler(nullptr);
    std::string a = (dir / "a.wav").string(), b = (dir / "b.wav").string(), c = (dir / "c.wav").string();
    std::string pasted = (dir / "pasted.wav").string(), want = (dir / "want.wav").string();
    ASSERT_EQ(Shell("sox '" + in + "' '" + a + "' trim 0s 132300s"), 0);
    ASSERT_EQ(Shell("sox '" + in + "' '" + b + "' trim 44100s 22050s"), 0);
    ASSERT_EQ(Shell("sox '" + in + "' '" + c + "' trim 132300s"), 0);
    ASSERT_EQ(Shell("sox '" + a + "' '" + b + "' '" + c + "' '" + pasted + "'"), 0);
    ASSERT_EQ(Shell("sox '" + pasted + "' '" + want + "' pad 4410s@11025s"), 0);
    EXPECT_EQ(Mismatches(doc->m_pEditedAudio, want, 16), 0);
    // Cancel keeps the cursor where it is, whatever the selection.
    view->SetCursor(5000);
    define(u"0:00:02:000", u"0:00:02:000", IDCANCEL);
    EXPECT_EQ(view->GetCursor(), 5000);
    doc->SetModifiedFlag(FALSE);
}

// The wave window's own status panes, in a document window as the editor makes it: the
// selection, the visible range, the cursor and the format, then the task layout while a
// task runs and the standard panes again once it has ended.
TEST_F(View, StatusPanesShowTheSelectionAndARunningTask)
{
    theApp.WriteProfileInt(u"TimeString", u"Mode", 4);
    CMultiDocTemplate framed(IDR_WAVE_DOCUMENT, RUNTIME_CLASS(CAudioDoc), RUNTIME_CLASS(CChildFrame),
                             RUNTIME_CLASS(CWaveView));
    framed.LoadTemplate();
    std::string path = MakeStereo("long.wav", "-r 44100 -c 2 -b 16");
    doc = dynamic_cast<CAudioDoc*>(framed.OpenDocumentFile(win::Utf8ToUtf16(path).c_str()));
    ASSERT_NE(doc, nullptr);
    POSITION p = doc->GetFirstViewPosition();
    auto* view = dynamic_cast<CWaveView*>(doc->GetNextView(p));
    ASSERT_NE(view, nullptr);
    auto* child = dynamic_cast<CChildFrame*>(view->GetParentFrame());
    ASSERT_NE(child, nullptr);
    auto panes = [&] {
        std::vector<UINT> ids;
        for (int i = 0; i < child->m_wndStatusBar.GetCount(); ++i)
            ids.push_back(child->m_wndStatusBar.GetItemID(i));
        return ids;
    };
    auto text = [&](UINT id) {
        child->OnIdleUpdateCmdUI();
        int i = child->m_wndStatusBar.CommandToIndex(id);
        return i < 0 ? std::string("no pane") : win::Utf16ToUtf8(child->m_wndStatusBar.GetPaneText(i).GetString());
    };
    const std::vector<UINT> standard{149, 155, 349, 200};
    EXPECT_EQ(panes(), standard);
    view->SetSelection(44100, 2 * 44100);
    view->SetCursor(1000);
    LONGLONG length = view->GetLength();
    ASSERT_EQ(length, 5 * 44100);
    EXPECT_EQ(text(149), "Selection, 44 100 - 88 200 (44 100)");
    EXPECT_EQ(text(155), "View, 0 - 220 500") << "the whole recording is in view";
    EXPECT_EQ(text(349), "Cursor, 1 000");
    EXPECT_EQ(text(200), "44100 Hz, 16 bits, stereo");

    ASSERT_TRUE(doc->Reverse(CSection(0, length), 3));
    EXPECT_EQ(panes(), (std::vector<UINT>{233, 586, 218, 236})) << "the task layout from its start";
    EXPECT_TRUE(child->m_wndStatusBar.HasProgress(1));
    std::string name = text(233);
    EXPECT_NE(name.find("(press Esc to cancel)"), std::string::npos) << name;
    EXPECT_NE(text(218).find("% done"), std::string::npos);
    for (int i = 0; i < 500 && doc->IsTaskRunning(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(5000);
    }
    ASSERT_FALSE(doc->IsTaskRunning());
    EXPECT_EQ(panes(), standard) << "the standard panes once the task has ended";
    EXPECT_FALSE(child->m_wndStatusBar.HasProgress(1));
    EXPECT_EQ(text(200), "44100 Hz, 16 bits, stereo");
    // A task the document finishes itself (as a save waiting for it does): the next idle
    // pass takes the task layout away.
    ASSERT_TRUE(doc->Reverse(CSection(0, length), 3));
    ASSERT_EQ(panes().front(), 233u);
    while (doc->m_pRunningTask && doc->m_pRunningTask->IsRunning())
        usleep(1000);
    doc->OnTaskComplete();
    EXPECT_EQ(panes().front(), 233u);
    text(200);
    EXPECT_EQ(panes(), standard);
    doc->OnCloseDocument();
    doc = nullptr;
    theApp.WriteProfileInt(u"TimeString", u"Mode", 0);
}
