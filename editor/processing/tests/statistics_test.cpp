// Statistics of a selection. Over computed readers: the edge cases of the measures (silence,
// a full-scale square, crossings at the first frame, more than eight channels, large
// crossing counts), every failing engine call and cancel. In a wave window: sox-made files
// opened as a user opens them, the command run through its progress dialog, and the table
// it shows held to a numpy model of the measures over the samples the editor read and to
// sox's own "stats".
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <QImage>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <map>
#include <sstream>

#include "afx/afxframe.h"
#include "afx/qtbridge.h"
#include "document/AudioDoc.h"
#include "documenttest/DocFixture.h"
#include "afx/afxcmn.h"
#include "WaveWindowTest.h"
#include "fakes.h"
#include "processing/StatisticsTask.h"
#include "shared/TimeString.h"
#include "views/ViewResources.h"
#include "views/WaveView.h"

CHarmolithApp theApp;

using namespace doctest;

namespace {

using Table = std::vector<std::vector<std::string>>;

std::string U8(const CString& s) { return win::Utf16ToUtf8(s.GetString()); }

Table AsText(const CReportTable& t)
{
    Table out;
    for (auto& row : t) {
        out.emplace_back();
        for (auto& cell : row)
            out.back().push_back(U8(cell));
    }
    return out;
}

// The report of a task run to its end over `reader`.
Table RunTask(IUnknown* reader, const CSection& s, HRESULT* result = nullptr,
              const std::function<void(CStatisticsTask&)>& whileRunning = {})
{
    CReportTable table;
    CStatisticsTask task(reader, &table, s);
    EXPECT_TRUE(task.Start());
    if (whileRunning)
        whileRunning(task);
    while (task.IsRunning())
        usleep(1000);
    if (result)
        *result = task.GetResult();
    return AsText(table);
}

std::vector<std::string> Row(const Table& t, const std::string& name)
{
    for (auto& r : t)
        if (!r.empty() && r[0] == name)
            return std::vector<std::string>(r.begin() + 1, r.end());
    return {"no row " + name};
}

std::string Time(LONGLONG position, LONG rate)
{
    CTimeString t;
    t.SetSettings(0, rate, 1, 1);
    t.FormatSamples(position);
    return U8(t);
}

std::vector<std::string> Repeat(const std::string& s, int n) { return std::vector<std::string>(n, s); }

} // namespace

// ===== the measures over computed audio =====

TEST(StatisticsTask, SilenceSquareAndCrossings)
{
    CoInitialize(nullptr);
    processing::EnsureStatisticsResources();
    const CSection s(1000, 1000 + 2 * 65536 + 17); // three blocks, the last short
    const LONGLONG n = s.GetLength();
    {
        SCOPED_TRACE("digital silence");
        auto r = fakes::New<fakes::Reader>(44100, 2, 300000, [](LONGLONG, int) { return 0.0f; });
        Table t = RunTask(r, s);
        EXPECT_EQ(t[0], (std::vector<std::string>{"Value", "Front left", "Front right"}));
        for (const char* row : {"RMS Power", "Maximum peak", "Minimum peak"})
            EXPECT_EQ(Row(t, row), Repeat("-144.00 dB", 2)) << row;
        EXPECT_EQ(Row(t, "Position of maximum peak"), Repeat(Time(1000, 44100), 2));
        EXPECT_EQ(Row(t, "Position of minimum peak"), Repeat(Time(1000, 44100), 2));
        EXPECT_EQ(Row(t, "Average (DC offset)"), Repeat("0.000 %", 2));
        EXPECT_EQ(Row(t, "Zero crossings"), Repeat("0", 2));
        EXPECT_EQ(Row(t, "Zero crossing rate"), Repeat("0.00 Hz", 2));
        EXPECT_EQ(r->opened, r->closed);
        r.Release();
    }
    {
        SCOPED_TRACE("full-scale square, +1 on even frames (the first peak wins)");
        auto r = fakes::New<fakes::Reader>(48000, 1, 300000, [](LONGLONG j, int) { return j % 2 ? -1.0f : 1.0f; });
        Table t = RunTask(r, s);
        EXPECT_EQ(t[0], (std::vector<std::string>{"Value", "Front center"}));
        for (const char* row : {"RMS Power", "Maximum peak", "Minimum peak"})
            EXPECT_EQ(Row(t, row), Repeat("0.00 dB", 1)) << row;
        EXPECT_EQ(Row(t, "Position of maximum peak"), Repeat(Time(1000, 48000), 1));
        EXPECT_EQ(Row(t, "Position of minimum peak"), Repeat(Time(1001, 48000), 1));
        EXPECT_EQ(Row(t, "Zero crossings"), Repeat(std::to_string(n - 1), 1));
        char rate[64];
        std::snprintf(rate, sizeof rate, "%.2f Hz", static_cast<double>(n - 1) * 48000.0 / static_cast<double>(n));
        EXPECT_EQ(Row(t, "Zero crossing rate"), Repeat(rate, 1));
        r.Release();
    }
    {
        SCOPED_TRACE("zero counts as negative; a level at the silence threshold is silence");
        // 0, +, 0, +, ... crosses every frame; a constant 10^-7.2 as float is not above the
        // threshold held as float.
        const float edge = static_cast<float>(std::pow(10.0, -7.2));
        auto r = fakes::New<fakes::Reader>(44100, 2, 100,
                                           [edge](LONGLONG j, int c) { return c == 0 ? (j % 2 ? 0.5f : 0.0f) : edge; });
        Table t = RunTask(r, CSection(0, 10));
        EXPECT_EQ(Row(t, "Zero crossings"), (std::vector<std::string>{"9", "0"}));
        EXPECT_EQ(Row(t, "Maximum peak")[1], "-144.00 dB");
        EXPECT_EQ(Row(t, "Minimum peak")[0], "-144.00 dB"); // the minimum is 0
        r.Release();
    }
}

// Crossings times the rate leave 32 bits (here 2^20 crossings at 192 kHz); channels past
// the eighth are not measured, and counts without a layout get no channel names.
TEST(StatisticsTask, ChannelCountsAndLargeCounts)
{
    CoInitialize(nullptr);
    const std::map<int, std::vector<std::string>> headers = {
        {5, {"Value"}},
        {6,
         {"Value", "Front left", "Front right", "Front center", "Low frequency effect (LFE)", "Back left",
          "Back right"}},
        {8,
         {"Value", "Front left", "Front right", "Front center", "Low frequency effect (LFE)", "Back left", "Back right",
          "Auxillary left", "Auxillary right"}},
        {10, {"Value"}},
    };
    for (auto& [channels, header] : headers) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        auto r = fakes::New<fakes::Reader>(192000, static_cast<SHORT>(channels), 1 << 20,
                                           [](LONGLONG j, int c) { return (j % 2 ? -0.5f : 0.5f) * (c + 1) / 10.0f; });
        Table t = RunTask(r, CSection(0, 1 << 20));
        EXPECT_EQ(t[0], header);
        const int measured = std::min(channels, 8);
        EXPECT_EQ(Row(t, "Zero crossings"), Repeat(std::to_string((1 << 20) - 1), measured));
        char rate[64];
        std::snprintf(rate, sizeof rate, "%.2f Hz", ((1 << 20) - 1) * 192000.0 / (1 << 20));
        EXPECT_EQ(Row(t, "Zero crossing rate"), Repeat(rate, measured));
        // The last value is that of the last measured channel, peaking at 0.05 per channel.
        char peak[64];
        std::snprintf(peak, sizeof peak, "%.2f dB", 20.0 * std::log10(0.05 * measured));
        EXPECT_EQ(Row(t, "Maximum peak").back(), peak);
        EXPECT_EQ(t.size(), 9u);
        r.Release();
    }
}

// A failed open, seek or read ends the run with that failure and no rows past the header,
// never a table measured from a stale block; a cancel still ends with the rows of what was
// read. Whatever was opened is closed.
TEST(StatisticsTask, FailuresAndCancel)
{
    CoInitialize(nullptr);
    enum Fault { kOpen, kSeek, kFirstRead, kLaterRead };
    for (Fault f : {kOpen, kSeek, kFirstRead, kLaterRead}) {
        SCOPED_TRACE("fault " + std::to_string(f));
        auto r = fakes::New<fakes::Reader>(44100, 2, 500000, [](LONGLONG j, int) { return (j % 3) * 0.1f; });
        r->failOpen = f == kOpen;
        r->failSeek = f == kSeek;
        r->failReadAt = f == kFirstRead ? 1 : f == kLaterRead ? 3 : 0;
        HRESULT hr = S_OK;
        Table t = RunTask(r, CSection(0, 400000), &hr);
        EXPECT_TRUE(FAILED(hr));
        EXPECT_EQ(t.size(), 1u) << "only the header";
        EXPECT_EQ(r->opened, r->closed);
        r.Release();
    }
    {
        SCOPED_TRACE("no reader");
        HRESULT hr = S_OK;
        Table t = RunTask(nullptr, CSection(0, 10), &hr);
        EXPECT_TRUE(FAILED(hr));
        EXPECT_EQ(t, (Table{{"Value"}}));
    }
    {
        SCOPED_TRACE("cancelled at the second read of an hour");
        auto r = fakes::New<fakes::Reader>(44100, 2, 3600LL * 44100, [](LONGLONG, int) { return 0.25f; });
        HRESULT hr = E_FAIL;
        Table t = RunTask(r, CSection(0, r->length), &hr, [&](CStatisticsTask& task) {
            r->onRead = [&task](int n) {
                if (n == 2)
                    task.Cancel();
            };
        });
        EXPECT_EQ(hr, S_OK);
        EXPECT_LE(r->reads, 3);
        EXPECT_EQ(t.size(), 9u);
        EXPECT_EQ(r->opened, r->closed);
        r.Release();
    }
}

// ===== the command in a wave window, judged by numpy and sox =====

namespace {

// numpy's evaluation of the measures over the frames [b, e) of the raw floats the editor
// read. Prints the expected rows as "name<TAB>value<TAB>..." (positions as frame numbers),
// then "edge<TAB>row<TAB>channel" for each printed level within 1e-5 dB of a rounding edge,
// where the task's float logarithm may round the other way.
const char* kModel = R"PY(
import sys, numpy as np
raw, ch, rate, b, e = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
x = np.fromfile(raw, dtype=np.float32).reshape(-1, ch)[b:e].astype(np.float64)
n = e - b
m = min(ch, 8)
thr = float(np.float32(10.0 ** -7.2))
rows = {k: [] for k in ["RMS Power", "Maximum peak", "Minimum peak", "Position of maximum peak",
                        "Position of minimum peak", "Average (DC offset)", "Zero crossings", "Zero crossing rate"]}
edges = []
def db(name, c, v):
    d = 20.0 * np.log10(v) if v > thr else -144.0
    if abs((d * 100.0) % 1.0 - 0.5) < 1e-3:
        edges.append((name, c))
    rows[name].append("%.2f dB" % d)
for c in range(m):
    v = x[:, c]
    db("RMS Power", c, np.sqrt(np.sum(v * v) / n))
    mx, mn = v.max(), v.min()
    pmx = b + int(np.argmax(v)) if mx > -1.0 else b
    pmn = b + int(np.argmin(v)) if mn < 1.0 else b
    db("Maximum peak", c, abs(max(mx, -1.0)))
    db("Minimum peak", c, abs(min(mn, 1.0)))
    rows["Position of maximum peak"].append(str(pmx))
    rows["Position of minimum peak"].append(str(pmn))
    rows["Average (DC offset)"].append("%.3f %%" % (np.sum(v) / n * 100.0))
    s = np.where(v > 0, 1, -1)
    zc = int(np.count_nonzero(s[1:] != s[:-1]))
    rows["Zero crossings"].append(str(zc))
    rows["Zero crossing rate"].append("%.2f Hz" % (zc * rate / n))
for k, v in rows.items():
    print("\t".join([k] + v))
for name, c in edges:
    print("edge\t%s\t%d" % (name, c))
)PY";

std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(s);
    while (std::getline(in, cell, sep))
        out.push_back(cell);
    return out;
}

// sox's "stats" rows of a file: per row name, the channel values (the overall column of a
// multi-channel file dropped), as printed.
std::map<std::string, std::vector<std::string>> SoxStats(const std::string& file, const std::string& effects)
{
    std::map<std::string, std::vector<std::string>> out;
    std::string text = file + ".stats";
    EXPECT_EQ(Shell("sox '" + file + "' -n " + effects + " stats 2> '" + text + "'"), 0);
    std::ifstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Row names end where the numbers start, after two spaces at least.
        size_t at = line.find("  ");
        if (at == std::string::npos)
            continue;
        std::istringstream values(line.substr(at));
        std::vector<std::string> v;
        for (std::string w; values >> w;)
            v.push_back(w);
        out[line.substr(0, at)] = v;
    }
    return out;
}

double Number(const std::string& printed) { return std::strtod(printed.c_str(), nullptr); }

// Decimal places of a printed number.
int Decimals(const std::string& printed)
{
    size_t dot = printed.find('.');
    return dot == std::string::npos ? 0 : static_cast<int>(printed.size() - dot - 1);
}

class StatisticsWindow : public WaveWindowTest<> {
protected:
    void SetUp() override
    {
        WaveWindowTest::SetUp();
        std::ofstream(dir / "model.py") << kModel;
    }
    std::string Sox(const std::string& args, const std::string& name, const std::string& effects = "")
    {
        std::string out = (dir / name).string();
        EXPECT_EQ(Shell("sox -D " + args + " '" + out + "' " + effects), 0) << args;
        return out;
    }
    // The table the statistics dialog shows: its columns' headings, then each item's texts.
    // Empty when no dialog came.
    // With `shot`, the dialog's picture is saved under that name (into the screenshots with
    // HARMOLITH_UPDATE_SCREENSHOTS set, else beside the test).
    Table RunStatistics(CWaveView* view, int* dialogs = nullptr, const std::string& shot = "")
    {
        Table shown;
        int count = 0;
        afx::ModalService::SetDialogHandler([&](HWND d) {
            ++count;
            if (!shot.empty()) {
                for (int i = 0; i < 10; ++i)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                const fs::path to = std::getenv("HARMOLITH_UPDATE_SCREENSHOTS")
                                        ? fs::path(HARMOLITH_SCREENSHOT_DIR) / shot
                                        : dir / shot;
                QWidget* w = afx::WidgetOf(d);
                EXPECT_TRUE(w && w->grab().save(QString::fromStdString(to.string()), "PNG")) << shot;
            }
            HWND list = GetDlgItem(d, IDC_STATISTICS_LIST);
            QWidget* w = afx::WidgetOf(list);
            auto* tree = qobject_cast<QTreeWidget*>(w);
            if (!tree && w)
                tree = w->findChild<QTreeWidget*>();
            if (list && tree) {
                const int columns = static_cast<int>(::SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0)) > 0 ? [&] {
                    int c = 0;
                    while (::SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c), 0) > 0)
                        ++c;
                    return c;
                }()
                                                                                                   : 0;
                shown.emplace_back();
                for (int c = 0; c < columns; ++c)
                    shown.back().push_back(tree->headerItem()->text(c).toStdString());
                auto* ctrl = static_cast<CListCtrl*>(CWnd::FromHandle(list));
                const int items = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
                for (int i = 0; i < items; ++i) {
                    shown.emplace_back();
                    for (int c = 0; c < columns; ++c)
                        shown.back().push_back(U8(ctrl->GetItemText(i, c)));
                }
                widths.clear();
                for (int c = 0; c < columns; ++c)
                    widths.push_back(static_cast<int>(::SendMessageW(list, LVM_GETCOLUMNWIDTH, c, 0)));
            }
            ::SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(d, IDOK)));
        });
        view->OnStatistics();
        afx::ModalService::SetDialogHandler(nullptr);
        if (dialogs)
            *dialogs = count;
        return shown;
    }
    // The numpy model's rows for the document's samples over [b, e), positions formatted.
    Table Model(CAudioDoc* doc, LONGLONG b, LONGLONG e, std::vector<std::pair<std::string, int>>& edges)
    {
        std::vector<float> samples = ReadAll(doc->m_pEditedAudio);
        std::string raw = (dir / "doc.f32").string();
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()),
                   static_cast<std::streamsize>(samples.size() * sizeof(float)));
        std::string out = (dir / "model.txt").string();
        EXPECT_EQ(Shell("/usr/bin/python3 '" + (dir / "model.py").string() + "' '" + raw + "' " +
                        std::to_string(doc->GetChannelCount()) + " " + std::to_string(doc->GetSampleRate()) + " " +
                        std::to_string(b) + " " + std::to_string(e) + " > '" + out + "'"),
                  0);
        Table rows;
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> cells = Split(line, '\t');
            if (cells.size() == 3 && cells[0] == "edge") {
                edges.emplace_back(cells[1], std::stoi(cells[2]));
                continue;
            }
            if (cells[0].rfind("Position", 0) == 0)
                for (size_t i = 1; i < cells.size(); ++i)
                    cells[i] = Time(std::stoll(cells[i]), doc->GetSampleRate());
            rows.push_back(cells);
        }
        return rows;
    }
    std::vector<int> widths;
};

} // namespace

TEST_F(StatisticsWindow, TableMatchesNumpyAndSoxStats)
{
    // Sines with their own DC offsets, noise, a near full-scale square and silence, each
    // channel a mono file merged by sox.
    struct File {
        const char* name;
        LONG rate;
        int bits;
        std::vector<std::string> channels; // sox synth and effects of each channel
    };
    const File files[] = {
        {"stereo16", 44100, 16, {"3 sine 440 vol 0.5 dcshift 0.05", "3 whitenoise vol 0.3 dcshift -0.02"}},
        {"stereo24", 48000, 24, {"2.5 square 1000 vol 0.999", "2.5 sine 50 vol 0.25 dcshift 0.1"}},
        {"six16",
         44100,
         16,
         {"2 sine 100 vol 0.7", "2 sine 1234.5 vol 0.1 dcshift 0.01", "2 whitenoise vol 0.9", "2 sine 30 vol 0",
          "2 pinknoise vol 0.2 dcshift -0.05", "2 square 2205 vol 0.99"}},
    };
    for (const File& f : files) {
        std::string inputs;
        for (size_t c = 0; c < f.channels.size(); ++c) {
            std::string ch = (dir / (std::string(f.name) + "_" + std::to_string(c) + ".wav")).string();
            ASSERT_EQ(Shell("sox -D -R -n -r " + std::to_string(f.rate) + " -c 1 -e floating-point -b 32 '" + ch +
                            "' synth " + f.channels[c]),
                      0);
            inputs += " '" + ch + "'";
        }
        const std::string in = Sox("-M" + inputs + " -b " + std::to_string(f.bits), std::string(f.name) + ".wav");
        const LONG total = static_cast<LONG>(Number(f.channels[0]) * f.rate);
        struct Sel {
            const char* name;
            LONGLONG b, e;
        };
        for (const Sel s : {Sel{"whole file", 0, total}, Sel{"part", 12345, total - 54321}}) {
            SCOPED_TRACE(std::string(f.name) + ", " + s.name);
            CWaveView* view = OpenInWindow(in);
            ASSERT_NE(view, nullptr);
            CAudioDoc* doc = view->GetDocument();
            ASSERT_EQ(doc->GetSampleCount(), total);
            view->SetSelection(s.b, s.e);
            const bool pictured = std::string(f.name) == "stereo16" && s.b == 0;
            Table shown = RunStatistics(view, nullptr, pictured ? "statistics.png" : "");
            if (pictured && !std::getenv("HARMOLITH_UPDATE_SCREENSHOTS")) {
                // The table as reviewed, within a tolerance for font rendering.
                const fs::path golden = fs::path(HARMOLITH_SCREENSHOT_DIR) / "statistics.png";
                const std::string got = (dir / "statistics.png").string();
                FILE* p = popen(
                    ("compare -metric AE -fuzz 12% '" + golden.string() + "' '" + got + "' null: 2>&1").c_str(), "r");
                ASSERT_NE(p, nullptr);
                char buf[256] = {};
                const size_t n = fread(buf, 1, sizeof buf - 1, p);
                pclose(p);
                const std::string differing(buf, n);
                QImage image(QString::fromStdString(got));
                ASSERT_FALSE(image.isNull());
                EXPECT_LT(std::atol(differing.c_str()), image.width() * image.height() / 50) << differing;
            }
            ASSERT_EQ(shown.size(), 9u);
            const int ch = static_cast<int>(f.channels.size());
            EXPECT_EQ(shown[0].size(), static_cast<size_t>(ch + 1));
            EXPECT_EQ(shown[0][0], "Value");
            EXPECT_EQ(widths.front(), 140);
            EXPECT_EQ(widths.back(), 80);
            std::vector<std::pair<std::string, int>> edges;
            Table want = Model(doc, s.b, s.e, edges);
            ASSERT_EQ(want.size(), 8u);
            for (size_t r = 0; r < want.size(); ++r) {
                ASSERT_EQ(shown[r + 1].size(), want[r].size()) << want[r][0];
                EXPECT_EQ(shown[r + 1][0], want[r][0]);
                for (size_t c = 1; c < want[r].size(); ++c) {
                    bool edge = std::find(edges.begin(), edges.end(),
                                          std::make_pair(want[r][0], static_cast<int>(c - 1))) != edges.end();
                    if (edge && shown[r + 1][c] != want[r][c]) {
                        std::cout << want[r][0] << ", channel " << c << ": " << shown[r + 1][c] << " against numpy's "
                                  << want[r][c] << ", at a rounding edge\n";
                        EXPECT_NEAR(Number(shown[r + 1][c]), Number(want[r][c]), 0.0101);
                    } else {
                        EXPECT_EQ(shown[r + 1][c], want[r][c]) << want[r][0] << ", channel " << c;
                    }
                }
            }
            // sox over the same frames. Its levels are in dB to 0.01; its DC offset to its own
            // printed digits. The engine reads 16-bit samples as s / 32767 where sox takes
            // s / 32768: levels differ by 0.0003 dB, and DC offsets by their 1/32767 part.
            auto stats = SoxStats(in, "trim " + std::to_string(s.b) + "s =" + std::to_string(s.e) + "s");
            const double scale = f.bits == 16 ? 1.0 / 32767.0 : 0.0;
            for (int c = 0; c < ch; ++c) {
                SCOPED_TRACE("channel " + std::to_string(c));
                auto soxValue = [&](const std::string& row) {
                    auto it = stats.find(row);
                    return it != stats.end() && static_cast<int>(it->second.size()) > (ch > 1 ? c + 1 : c)
                               ? it->second[ch > 1 ? c + 1 : c]
                               : std::string("missing");
                };
                const double rms = Number(Row(shown, "RMS Power")[c]);
                const double maxPeak = Number(Row(shown, "Maximum peak")[c]);
                const double minPeak = Number(Row(shown, "Minimum peak")[c]);
                if (rms > -144.0) {
                    EXPECT_NEAR(rms, Number(soxValue("RMS lev dB")), 0.0101);
                    EXPECT_NEAR(std::max(maxPeak, minPeak), Number(soxValue("Pk lev dB")), 0.0101);
                    EXPECT_NEAR(maxPeak, 20 * std::log10(std::fabs(Number(soxValue("Max level")))), 0.0101);
                    EXPECT_NEAR(minPeak, 20 * std::log10(std::fabs(Number(soxValue("Min level")))), 0.0101);
                }
                const std::string dc = soxValue("DC offset");
                const double dcTolerance =
                    0.0005 + 50.0 * std::pow(10.0, -Decimals(dc)) + std::fabs(Number(dc)) * 100.0 * scale;
                EXPECT_NEAR(Number(Row(shown, "Average (DC offset)")[c]), Number(dc) * 100.0, dcTolerance) << dc;
            }
        }
    }
}

// Cancel in the progress dialog shows no table.
TEST_F(StatisticsWindow, CancelShowsNoTable)
{
    const std::string in = Sox("-n -r 44100 -c 2 -b 16", "long.wav", "synth 60 sine 440 whitenoise");
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    view->SetSelection(0, view->GetDocument()->GetSampleCount());
    bool pressed = false;
    QTimer::singleShot(0, [&] {
        if (HWND w = FindWindowW(nullptr, u"Please Wait")) {
            pressed = true;
            SendMessageW(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        }
    });
    int dialogs = -1;
    Table shown = RunStatistics(view, &dialogs);
    EXPECT_TRUE(pressed);
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(shown.empty());
}
