// The wave document's main road, timed in an offscreen wave window over sox-made stereo
// 16-bit 44.1 kHz files of each length asked for (1 and 60 minutes by default):
//
// - open: File > Open's own path (the wave template opens the file; the import filter fills
//   the pool on its thread under the progress dialog), beside `sox in.wav -t f32 /dev/null`,
//   which decodes the same file;
// - first paint: from the open window to the first whole picture (the waveform control
//   reports it complete, then paints), from the pool's peaks;
// - cut [1 s, 2 s), paste at 3 s and undo, each through the view's command, beside sox
//   making the same edit of the file (`trim` at the same frames, to /dev/null).
//
// Prints our time, the peer's and the ratio ours / peer, and for the paint and the edits
// the ratio of the longest file to the shortest: those should stay near 1, since neither
// reads the samples.
//
// bench_document [minutes ...]
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "document/AudioDoc.h"
#include "app/HarmolithApp.h"
#include "views/ViewResources.h"
#include "views/WaveView.h"
#include "afx/afxbars.h"
#include "afx/qtbridge.h"
#include "com/com.h"
#include "win/strings.h"

CHarmolithApp theApp;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void Run(const std::string& command)
{
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

double TimeCommand(const std::string& command)
{
    const auto start = Clock::now();
    Run(command);
    return Seconds(start, Clock::now());
}

struct Row {
    std::string what;
    double ours, peer;
    std::string peerName;
};

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> lengths;
    for (int i = 1; i < argc; ++i)
        lengths.push_back(std::max(1, std::atoi(argv[i])));
    if (lengths.empty())
        lengths = {1, 60};
    fs::path dir = fs::temp_directory_path() / ("bench_document_" + std::to_string(::getpid()));
    fs::create_directories(dir / "registry");
    if (!std::getenv("VORNWERK_REGISTRY_DIR")) {
        fs::copy_file(fs::path(HARMOLITH_BUILD_REGISTRY) / "HKEY_LOCAL_MACHINE.hive",
                      dir / "registry" / "HKEY_LOCAL_MACHINE.hive");
        setenv("VORNWERK_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    }
    setenv("TMPDIR", dir.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    CoInitialize(nullptr);
    theApp.SetRegistryKey(u"Vornwerk");
    if (!theApp.m_pClipboard)
        CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_INPROC_SERVER, IID_IEditedAudio,
                         reinterpret_cast<void**>(&theApp.m_pClipboard));
    auto* frame = new CMDIFrameWndEx;
    if (!frame->LoadFrame(IDR_WAVE_DOCUMENT, WS_OVERLAPPEDWINDOW)) {
        std::fprintf(stderr, "the main frame did not load\n");
        return 1;
    }
    theApp.m_pMainWnd = frame;
    frame->ShowWindow(SW_SHOW);
    views::EnsureViewResources();
    auto* tmpl = new CMultiDocTemplate(IDR_WAVE_DOCUMENT, RUNTIME_CLASS(CAudioDoc), RUNTIME_CLASS(CMDIChildWndEx),
                                       RUNTIME_CLASS(CWaveView));
    tmpl->LoadTemplate();

    // One short file first, so libraries, filters and the control load before anything is timed.
    {
        const std::string warm = (dir / "warm.wav").string();
        Run("sox -D -n -r 44100 -c 2 -b 16 '" + warm + "' synth 1 sine 440");
        if (auto* doc = dynamic_cast<CAudioDoc*>(tmpl->OpenDocumentFile(win::Utf8ToUtf16(warm).c_str()))) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            doc->OnCloseDocument();
        }
        fs::remove(warm);
    }

    std::map<std::string, std::vector<double>> byLength; // our times per step, one per length
    for (int minutes : lengths) {
        const std::string in = (dir / "in.wav").string();
        Run("sox -D -n -r 44100 -c 2 -b 16 '" + in + "' synth " + std::to_string(minutes * 60) +
            " sine 100:8000 whitenoise vol 0.5");
        std::printf("\n%d minute(s) of stereo 16-bit 44.1 kHz\n\n", minutes);
        std::printf("| step | ours (s) | peer (s) | ratio | peer |\n|---|---|---|---|---|\n");
        std::vector<Row> rows;

        const double peerImport = TimeCommand("sox '" + in + "' -t f32 /dev/null");
        auto t0 = Clock::now();
        auto* doc = dynamic_cast<CAudioDoc*>(tmpl->OpenDocumentFile(win::Utf8ToUtf16(in).c_str()));
        auto t1 = Clock::now();
        if (!doc) {
            std::fprintf(stderr, "the file did not open\n");
            return 1;
        }
        POSITION p = doc->GetFirstViewPosition();
        auto* view = dynamic_cast<CWaveView*>(doc->GetNextView(p));
        CComPtr<IWaveformDiagnostics> diagnostics;
        if (!view || !view->m_pWave ||
            FAILED(view->m_pWave->QueryInterface(IID_IWaveformDiagnostics, reinterpret_cast<void**>(&diagnostics)))) {
            std::fprintf(stderr, "no waveform in the window\n");
            return 1;
        }
        view->SetWindowPos(nullptr, 0, 0, 900, 300, SWP_NOZORDER | SWP_NOMOVE);
        QWidget* w = afx::WidgetOf(view->m_hWnd);
        VARIANT_BOOL done = VARIANT_FALSE;
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            diagnostics->IsPictureComplete(&done);
            if (!done)
                usleep(500);
        }
        if (w)
            (void)w->grab();
        auto t2 = Clock::now();
        diagnostics.Release();
        rows.push_back({"open (import)", Seconds(t0, t1), peerImport, "`sox in.wav -t f32 /dev/null`"});
        rows.push_back({"first whole paint", Seconds(t1, t2), 0, ""});

        const LONG rate = doc->GetSampleRate();
        const std::string r1 = std::to_string(rate) + "s", r2 = std::to_string(2 * rate) + "s",
                          r3 = std::to_string(3 * rate) + "s";
        view->SetSelection(rate, 2 * rate);
        auto c0 = Clock::now();
        view->OnCut();
        auto c1 = Clock::now();
        rows.push_back({"cut [1 s, 2 s)", Seconds(c0, c1),
                        TimeCommand("sox '" + in + "' -t f32 /dev/null trim 0s =" + r1 + " =" + r2),
                        "`sox … trim 0s =1s =2s`"});
        view->OnUndo();
        view->SetCursor(3 * rate);
        auto p0 = Clock::now();
        view->OnPaste();
        auto p1 = Clock::now();
        rows.push_back({"paste 1 s at 3 s", Seconds(p0, p1),
                        TimeCommand("sox \"|sox '" + in + "' -p trim 0s =" + r3 + "\" \"|sox '" + in + "' -p trim " +
                                    r1 + " =" + r2 + "\" \"|sox '" + in + "' -p trim " + r3 + "\" -t f32 /dev/null"),
                        "three `sox … trim` joined"});
        auto u0 = Clock::now();
        view->OnUndo();
        auto u1 = Clock::now();
        rows.push_back({"undo the paste", Seconds(u0, u1), TimeCommand("sox '" + in + "' -t f32 /dev/null"),
                        "`sox in.wav -t f32 /dev/null`"});
        for (const Row& r : rows) {
            byLength[r.what].push_back(r.ours);
            if (r.peer > 0)
                std::printf("| %s | %.4f | %.4f | %.2f | %s |\n", r.what.c_str(), r.ours, r.peer, r.ours / r.peer,
                            r.peerName.c_str());
            else
                std::printf("| %s | %.4f | | | |\n", r.what.c_str(), r.ours);
        }
        std::fflush(stdout);
        doc->SetModifiedFlag(FALSE);
        doc->OnCloseDocument();
        fs::remove(in);
    }
    if (lengths.size() > 1) {
        std::printf("\nlongest / shortest (%d / %d minutes)\n\n| step | ratio |\n|---|---|\n", lengths.back(),
                    lengths.front());
        for (auto& [what, times] : byLength)
            if (times.front() > 0)
                std::printf("| %s | %.2f |\n", what.c_str(), times.back() / times.front());
    }
    theApp.m_pMainWnd = nullptr;
    frame->DestroyWindow();
    delete tmpl;
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
