// The controls' cross-thread paths under ThreadSanitizer: analyzers and the bar
// gauge fed from worker threads and from the playback device's thread while the
// UI thread repaints them and reads them, and the waveform's summaries built on
// their workers while a recording grows and other threads move the selection.
// This program is built with -fsanitize=thread together with the library's
// sources, so every access the controls make is checked; it makes its controls
// through the library's own class factories, and the engine (edited audio,
// playback device) by class id from the build's registry.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include "GrowingSource.h"
#include "HarmolithControls.h"
#include "Quillon.h"
#include "afx/afxwin.h"
#include "afx/axhost.h"
#include "afx/qtbridge.h"
#include "com/atl/base.h"
#include "com/runtime.h"
#include "testsupport/QtTestApplication.h"

extern char** environ;
extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);

// Qt, the engine and the sound layer are not instrumented, and hand memory
// between their own threads (the painter's pool, the device's thread) through
// flags and locks the sanitizer cannot see: what their code allocates, frees,
// reads and writes through the C library is left out. Every access of the
// controls' own code is still checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt6Core.so\n"
           "called_from_lib:libQt6Gui.so\n"
           "called_from_lib:libQt6Widgets.so\n"
           "called_from_lib:libquillon.so\n"
           "called_from_lib:libplatform_mme.so\n";
}

namespace {

struct QtEnv : ::testing::Environment {
    void SetUp() override
    {
        testsupport::MakeQtTestApplication();
        new CWinApp(u"Harmolith");
        // The engine, by class id, in this test's registry.
        char tool[] = HARMOLITH_REGSVR, quiet[] = "-s", lib[] = QUILLON_LIBRARY;
        char* args[] = {tool, quiet, lib, nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, tool, nullptr, nullptr, args, environ), 0);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "regsvr failed";
    }
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new QtEnv);

void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
}

// A control of this program's own copy of the library, in a window of its own.
struct Shown {
    HWND parent = nullptr;
    CComPtr<IUnknown> unk;
    Shown(REFCLSID clsid, int w, int h)
    {
        static const bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = &DefWindowProcW;
            wc.lpszClassName = u"ThreadTestParent";
            return RegisterClassW(&wc) != 0;
        }();
        (void)registered;
        CComPtr<IClassFactory> factory;
        EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        if (!factory)
            return;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
        parent = CreateWindowExW(0, u"ThreadTestParent", u"test", WS_POPUP | WS_VISIBLE, 0, 0, w, h, nullptr, nullptr,
                                 nullptr, nullptr);
        CComQIPtr<IWindowedControl> windowed(unk);
        EXPECT_TRUE(windowed && windowed->CreateInWindow(parent) == S_OK);
    }
    ~Shown()
    {
        if (CComQIPtr<IWindowedControl> windowed{unk})
            windowed->DestroyInWindow();
        unk.Release();
        if (parent)
            DestroyWindow(parent);
    }
    template <class I> CComPtr<I> As()
    {
        CComPtr<I> p;
        if (unk)
            unk->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&p));
        return p;
    }
    // Draws the control now, on this (the UI) thread.
    void Draw()
    {
        if (QWidget* w = afx::WidgetOf(GetWindow(parent, GW_CHILD)))
            (void)w->grab();
    }
};

SAFEARRAY* Block(int frames, int channels, double phase, float level)
{
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(frames * channels));
    auto* d = static_cast<float*>(sa->pvData);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            d[f * channels + c] = level * static_cast<float>(std::sin(phase + f * 2 * M_PI * 1000 / 44100 + c));
    return sa;
}

const CLSID* const kAnalyzers[] = {&CLSID_LevelMeter, &CLSID_FftAnalyzer, &CLSID_PhaseCorrelation, &CLSID_BigTime};

} // namespace

// Worker threads feed every analyzer (good blocks, bad ones, format changes and
// resets) and set the bar gauge, while the UI thread draws and reads them.
TEST(ControlThreads, AnalyzersAndBarGaugeFedFromWorkersWhileTheyRepaint)
{
    std::vector<std::unique_ptr<Shown>> shown;
    std::vector<CComPtr<IAnalyzer>> analyzers;
    for (const CLSID* clsid : kAnalyzers) {
        shown.push_back(std::make_unique<Shown>(*clsid, 200, 100));
        analyzers.push_back(shown.back()->As<IAnalyzer>());
        ASSERT_TRUE(analyzers.back());
        // Fed before it has a format: ignored.
        SAFEARRAY* early = Block(64, 2, 0, 0.5f);
        EXPECT_EQ(analyzers.back()->WriteAudio(0, early), S_FALSE);
        SafeArrayDestroy(early);
        ASSERT_EQ(analyzers.back()->SetFormat(44100, 2), S_OK);
    }
    shown.push_back(std::make_unique<Shown>(CLSID_BarGauge, 20, 100));
    CComPtr<IBarGauge> gauge = shown.back()->As<IBarGauge>();
    ASSERT_TRUE(gauge);

    std::atomic<int> running{0};
    std::vector<std::thread> workers;
    for (int k = 0; k < 3; ++k)
        workers.emplace_back([&, k] {
            ++running;
            for (int i = 0; i < 300; ++i) {
                for (auto& a : analyzers) {
                    SAFEARRAY* sa = Block(441, 2, i * 0.1, 0.5f);
                    // One sample in a hundred is not a number: counted as silence.
                    static_cast<float*>(sa->pvData)[(i * 7) % 882] = std::nanf("");
                    EXPECT_EQ(a->WriteAudio(i * 441LL, sa), S_OK);
                    SafeArrayDestroy(sa);
                }
                if (i % 50 == k) {
                    for (auto& a : analyzers) {
                        EXPECT_EQ(a->WriteAudio(0, nullptr), E_INVALIDARG);
                        SAFEARRAY* odd = SafeArrayCreateVector(VT_R4, 0, 3);
                        EXPECT_EQ(a->WriteAudio(0, odd), E_INVALIDARG) << "not whole frames";
                        SafeArrayDestroy(odd);
                        SAFEARRAY* shorts = SafeArrayCreateVector(VT_I2, 0, 4);
                        EXPECT_EQ(a->WriteAudio(0, shorts), E_INVALIDARG);
                        SafeArrayDestroy(shorts);
                        EXPECT_EQ(a->SetFormat(0, 2), E_INVALIDARG);
                        a->put_BackColor(RGB(i, k * 40, 30));
                        OLE_COLOR c = 0;
                        a->get_BackColor(&c);
                        if (k == 1)
                            a->Reset();
                        else
                            a->SetFormat(44100, 2);
                    }
                }
            }
            --running;
        });
    for (int k = 0; k < 2; ++k)
        workers.emplace_back([&, k] {
            ++running;
            for (int i = 0; i < 3000; ++i) {
                gauge->SetFirstValue(-300 + (i + k) % 300);
                gauge->SetSecondValue(-(i % 100));
                if (i % 500 == 0)
                    gauge->SetRange(-300 - k, 0);
                LONG a = 0, b = 0;
                gauge->GetValues(&a, &b);
            }
            --running;
        });
    // The UI thread draws every control and reads the analyzers meanwhile.
    int rounds = 0;
    do {
        Pump(5);
        for (auto& s : shown)
            s->Draw();
        for (auto& a : analyzers) {
            CComQIPtr<IAnalyzerReadings> r(a);
            LONG n = 0;
            r->GetReadingCount(&n);
            double v = 0;
            if (n > 0)
                r->GetReading(n - 1, &v);
        }
        ++rounds;
    } while (running.load() > 0 || rounds < 3);
    for (auto& w : workers)
        w.join();
    // The meter reads what it was last given, and the gauge its last values.
    CComQIPtr<IAnalyzerReadings> meter(analyzers[0]);
    analyzers[0]->Reset();
    SAFEARRAY* sa = Block(44100, 2, 0, 1.0f);
    ASSERT_EQ(analyzers[0]->WriteAudio(0, sa), S_OK);
    SafeArrayDestroy(sa);
    double peak = -1000;
    meter->GetReading(0, &peak);
    EXPECT_NEAR(peak, 0.0, 0.01);
    gauge->SetFirstValue(-200);
    gauge->SetSecondValue(-100);
    LONG a = 0, b = 0;
    gauge->GetValues(&a, &b);
    EXPECT_EQ(a, -200);
    EXPECT_EQ(b, -100);
    Pump(100);
    for (auto& s : shown)
        s->Draw();
}

// The playback device's own thread feeds the analyzers while the UI draws them.
TEST(ControlThreads, PlaybackDeviceFeedsTheAnalyzers)
{
    char folder[] = "/tmp/harmolith-ctl-threads-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string heard = std::string(folder) + "/heard.wav";
    setenv("HARMOLITH_MME_CAPTURE_FILE", heard.c_str(), 1);
    // The device feeds its analyzers while it waits for room, as it does in real time.
    setenv("HARMOLITH_MME_CAPTURE_PACE", "realtime", 1);
    std::vector<std::unique_ptr<Shown>> shown;
    CComPtr<IAudioPlayback> device;
    ASSERT_EQ(CoCreateInstance(CLSID_CAudioPlayback, nullptr, CLSCTX_ALL, IID_IAudioPlayback,
                               reinterpret_cast<void**>(&device)),
              S_OK);
    for (const CLSID* clsid : kAnalyzers) {
        shown.push_back(std::make_unique<Shown>(*clsid, 200, 100));
        ASSERT_EQ(device->AddAnalyzer(shown.back()->As<IAnalyzer>()), S_OK);
    }
    CComPtr<ctltest::GrowingSource> src = com::atl::NewObject<ctltest::GrowingSource>(static_cast<SHORT>(2));
    // Long enough that a machine too loaded to draw a round within a second still sees the
    // device feed the meter before the audio ends; the loop stops once it has.
    const int frames = 44100 * 20;
    {
        SAFEARRAY* sa = Block(frames, 2, 0, 0.5f);
        src->Grow(std::vector<float>(static_cast<float*>(sa->pvData), static_cast<float*>(sa->pvData) + frames * 2));
        SafeArrayDestroy(sa);
    }
    CComPtr<IEditedAudio> audio;
    ASSERT_EQ(
        CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_ALL, IID_IEditedAudio, reinterpret_cast<void**>(&audio)),
        S_OK);
    audio->SetFormat(44100, 2, 16);
    ASSERT_EQ(audio->AppendSegment(src.p, 0, frames), S_OK);
    audio->SetPlaybackDevice(device);
    ASSERT_EQ(audio->Play(0, frames, 0xFFFFFFFF, VARIANT_FALSE), S_OK);
    CComQIPtr<IAnalyzerReadings> meter(shown[0]->unk);
    // The device resets its analyzers when it closes: the most seen while it played.
    LONGLONG blocks = 0;
    VARIANT_BOOL playing = VARIANT_TRUE;
    int roundsSinceFed = 0;
    for (int i = 0; i < 4000 && playing && roundsSinceFed < 20; ++i) {
        Pump(5);
        for (auto& s : shown)
            s->Draw();
        LONGLONG now = 0;
        meter->GetBlockCount(&now);
        blocks = std::max(blocks, now);
        if (blocks > 0)
            ++roundsSinceFed;
        VARIANT_BOOL locked = VARIANT_FALSE;
        LONGLONG pos = 0;
        audio->GetPlayStatus(&playing, &locked, &pos);
    }
    EXPECT_GT(blocks, 0) << "the device fed the meter";
    audio->StopPlay();
    unsetenv("HARMOLITH_MME_CAPTURE_PACE");
    unsetenv("HARMOLITH_MME_CAPTURE_FILE");
    std::system((std::string("rm -rf '") + folder + "'").c_str());
}

// A recording grows on its own thread and the document's thread appends it to the
// edited audio, while the waveform builds its summaries on its workers, another
// thread moves the cursor and the selection, and the UI draws and reads columns.
TEST(ControlThreads, WaveformSummariesWhileARecordingGrows)
{
    Shown shown(CLSID_Waveform, 400, 100);
    auto wf = shown.As<IWaveformControl>();
    auto diag = shown.As<IWaveformDiagnostics>();
    ASSERT_TRUE(wf && diag);
    CComPtr<ctltest::GrowingSource> src = com::atl::NewObject<ctltest::GrowingSource>(static_cast<SHORT>(2));
    src->peakDelayUs = 2000;
    CComPtr<IEditedAudio> audio;
    ASSERT_EQ(
        CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_ALL, IID_IEditedAudio, reinterpret_cast<void**>(&audio)),
        S_OK);
    audio->SetFormat(44100, 2, 16);
    wf->SetAudio(audio);
    std::atomic<bool> done{false};
    std::thread recorder([&] {
        for (int i = 0; i < 60; ++i) {
            SAFEARRAY* sa = Block(20011, 2, i, 0.2f + 0.01f * i);
            src->Grow(std::vector<float>(static_cast<float*>(sa->pvData), static_cast<float*>(sa->pvData) + 20011 * 2));
            SafeArrayDestroy(sa);
            usleep(3000);
        }
        done = true;
    });
    std::thread mover([&] {
        for (int i = 0; !done; ++i) {
            wf->SetCursor(i * 1000);
            wf->SetSelectionBegin(i * 500);
            wf->SetSelectionEnd(i * 900);
            wf->SetVerticalZoom(100 + i % 50);
            LONGLONG v = 0;
            wf->GetLength(&v);
            usleep(1000);
        }
    });
    int64_t appended = 0;
    auto appendAll = [&] {
        const int64_t now = src->Frames();
        if (now > appended) {
            audio->InitChange(VARIANT_FALSE, CComBSTR(u"Record"));
            audio->AppendSegment(src.p, appended, now);
            audio->CommitChange();
            appended = now;
        }
    };
    while (!done) {
        appendAll();
        wf->SetViewBegin(0);
        wf->SetViewEnd(appended);
        Pump(5);
        shown.Draw();
        SHORT mn = 0, mx = 0;
        diag->GetColumnExtent(399, 0, &mn, &mx);
    }
    recorder.join();
    mover.join();
    appendAll();
    wf->SetViewBegin(0);
    wf->SetViewEnd(appended);
    VARIANT_BOOL complete = VARIANT_FALSE;
    for (int i = 0; i < 2000 && !complete; ++i) {
        Pump(5);
        diag->IsPictureComplete(&complete);
    }
    EXPECT_TRUE(complete) << "the whole recording is drawn";
    shown.Draw();
}
