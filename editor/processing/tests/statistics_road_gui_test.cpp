// Statistics in the real program, driven by its test script: a sox-made stereo file opened
// through File > Open, a selection typed into Define Selection, Analyze > Statistics chosen
// in the menu bar, and the table read while its dialog is open. sox's "stats" over the same
// frames judges the levels and the DC offset, numpy over sox's samples the peaks' positions
// and the zero crossings.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "testsupport/ProgramRun.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Read;
using testsupport::Shell;

// A separator at the very end adds no empty cell, and an empty string gives no cells, while "a||b"
// keeps its empty middle cell. A table row whose last cell is empty would thus come back short and
// fail the three-cell check.
std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(s);
    while (std::getline(in, cell, sep))
        out.push_back(cell);
    return out;
}

// strtod stops at the unit, so "-5.19 dB" reads as -5.19; text without a number reads as 0.
double Number(const std::string& printed) { return std::strtod(printed.c_str(), nullptr); }

// sox's "stats" rows (the per-channel columns, as printed) over `effects`.
std::map<std::string, std::vector<std::string>> SoxStats(const fs::path& file, const std::string& effects)
{
    std::map<std::string, std::vector<std::string>> out;
    const fs::path text = file.string() + ".stats";
    // stats writes its report to stderr, hence the 2>, and -n discards the audio itself.
    EXPECT_EQ(Shell("sox '" + file.string() + "' -n " + effects + " stats 2> '" + text.string() + "'"), 0);
    std::istringstream in(Read(text));
    for (std::string line; std::getline(in, line);) {
        // Row names hold single spaces, as in "RMS lev dB", so only a run of two marks where the
        // values begin.
        size_t at = line.find("  ");
        if (at == std::string::npos)
            continue;
        std::istringstream values(line.substr(at));
        std::vector<std::string> v;
        for (std::string w; values >> w;)
            v.push_back(w);
        // A stereo file gives overall, left and right. Rows with any other number of values are
        // left out of the map.
        if (v.size() == 3)
            out[line.substr(0, at)] = {v[1], v[2]}; // the overall column dropped
    }
    return out;
}

} // namespace

TEST(StatisticsRoad, AnalyzeStatisticsFromTheMenuMatchesSox)
{
    fs::path reg = std::getenv("VORNWERK_REGISTRY_DIR");
    fs::copy_file(fs::path(HARMOLITH_BUILD_REGISTRY) / "HKEY_LOCAL_MACHINE.hive", reg / "HKEY_LOCAL_MACHINE.hive",
                  fs::copy_options::overwrite_existing);
    const fs::path dir = reg / "statistics_road";
    // Clearing the directory keeps answers of an earlier run from being taken for this one's.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path in = dir / "in.wav", l = dir / "l.wav", r = dir / "r.wav";
    // -D and -R keep the samples the same on each run. The shift makes the two peaks differ: about
    // 0.55 upwards (-5.19 dB) and 0.45 downwards (-6.94 dB), so swapped peak rows would be
    // noticed.
    ASSERT_EQ(Shell("sox -D -R -n -r 44100 -c 1 -e floating-point -b 32 '" + l.string() +
                    "' synth 3 sine 440 vol 0.5 dcshift 0.05"),
              0);
    ASSERT_EQ(Shell("sox -D -R -n -r 44100 -c 1 -e floating-point -b 32 '" + r.string() +
                    "' synth 3 whitenoise vol 0.3 dcshift -0.02"),
              0);
    // The order of the inputs decides the channels: l.wav becomes the left one, r.wav the right.
    ASSERT_EQ(Shell("sox -D -M '" + l.string() + "' '" + r.string() + "' -b 16 '" + in.string() + "'"), 0);

    // [0.5 s, 2 s): frames 22050 to 88200.
    std::ostringstream s;
    s << "dialog IDCANCEL 108\nwait idle\nfile \"" << in.string() << "\"\ncommand 57601\n"
      << "wait query active-document = \"in.wav\"\nwait idle\n"
      << "dialog hold 223\ncommand 1116\nwait dialog\ndlg text 1113 \"0:00:00:500\"\n"
      << "dlg text 1082 \"0:00:02:000\"\ndlg end 1\nwait idle\n"
      << "wait update 32912 enabled\n"
      << "dialog hold 236\nmenubar \"Analyze\" 32912\nwait dialog\nquery statistics\ndlg end 1\nwait idle\n"
      << "quit\n";
    const fs::path script = dir / "script.txt";
    std::ofstream(script) << s.str();
    std::string cmd = "QT_QPA_PLATFORM=offscreen XDG_DATA_HOME='" + (dir / "data").string() +
                      "' HARMOLITH_TEST_SCRIPT='" + script.string() + "' " + HARMOLITH_BIN + " > '" +
                      (dir / "log.txt").string() + "' 2>&1";
    int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << Read(dir / "log.txt");
    const std::string answers = Read(script.string() + ".answers");
    const std::string prefix = "statistics: ";
    // rfind from position 0 can match only at the start, so this is a "begins with" test.
    ASSERT_EQ(answers.rfind(prefix, 0), 0u) << answers << Read(dir / "log.txt");
    std::string body = answers.substr(prefix.size());
    // Left in place, the newline would stick to the last cell and break its exact comparison.
    if (!body.empty() && body.back() == '\n')
        body.pop_back();
    std::map<std::string, std::vector<std::string>> table;
    for (const std::string& row : Split(body, '|')) {
        std::vector<std::string> cells = Split(row, '\t');
        ASSERT_EQ(cells.size(), 3u) << row;
        table[cells[0]] = {cells[1], cells[2]};
    }
    EXPECT_EQ(table["Value"], (std::vector<std::string>{"Front left", "Front right"}));

    // The "=" makes the end an absolute position, so 66150 frames are measured.
    auto stats = SoxStats(in, "trim 22050s =88200s");
    ASSERT_EQ(stats.count("RMS lev dB"), 1u);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const double maxPeak = Number(table["Maximum peak"][c]), minPeak = Number(table["Minimum peak"][c]);
        // Both levels are printed in steps of 0.01 dB, so the limit lets them differ by one step
        // but not two.
        EXPECT_NEAR(Number(table["RMS Power"][c]), Number(stats["RMS lev dB"][c]), 0.0101);
        // sox gives one peak per channel whatever its sign, which is the larger of the table's
        // two.
        EXPECT_NEAR(std::max(maxPeak, minPeak), Number(stats["Pk lev dB"][c]), 0.0101);
        EXPECT_NEAR(maxPeak, 20 * std::log10(std::fabs(Number(stats["Max level"][c]))), 0.0101);
        EXPECT_NEAR(minPeak, 20 * std::log10(std::fabs(Number(stats["Min level"][c]))), 0.0101);
        // sox prints the offset to six places; the engine reads 16 bits as s / 32767.
        const double dc = Number(stats["DC offset"][c]) * 100.0;
        // The terms are half the table's last digit (0.001 %), half of sox's last digit times 100,
        // and the scale difference, about 0.00015 for an offset of 5 %.
        EXPECT_NEAR(Number(table["Average (DC offset)"][c]), dc, 0.0005 + 0.00005 + std::fabs(dc) / 32767.0);
    }

    // Positions and crossings do not depend on the scale: numpy over sox's samples.
    const fs::path model = dir / "model.py", out = dir / "model.txt";
    // argmax and argmin return the first of equal peaks, and adding 22050 turns an index in the
    // slice into a frame of the file. Zero counts as negative, and only neighbours inside the
    // selection are compared.
    std::ofstream(model) << "import sys, numpy as np\n"
                            "x = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, 2)[22050:88200]\n"
                            "for c in range(2):\n"
                            "    v = x[:, c]; s = np.where(v > 0, 1, -1)\n"
                            "    print(22050 + int(np.argmax(v)), 22050 + int(np.argmin(v)),"
                            " int(np.count_nonzero(s[1:] != s[:-1])))\n";
    ASSERT_EQ(Shell("sox '" + in.string() + "' -t f32 '" + (dir / "in.f32").string() + "' && /usr/bin/python3 '" +
                    model.string() + "' '" + (dir / "in.f32").string() + "' > '" + out.string() + "'"),
              0);
    std::istringstream m(Read(out));
    for (int c = 0; c < 2; ++c) {
        // If the model printed nothing, crossings stays -1 and matches no cell.
        long long maxAt = -1, minAt = -1, crossings = -1;
        m >> maxAt >> minAt >> crossings;
        // Mode 0 at 44100 Hz: hh:mm:ss:mmm of the frame.
        auto time = [](long long frame) {
            // Multiplying before dividing keeps the milliseconds, and the rest is cut off, not
            // rounded: frame 88199 gives 1999, printed as 00:00:01:999.
            long long ms = frame * 1000 / 44100;
            char buf[32];
            std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld:%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                          ms % 1000);
            return std::string(buf);
        };
        EXPECT_EQ(table["Position of maximum peak"][c], time(maxAt)) << c;
        EXPECT_EQ(table["Position of minimum peak"][c], time(minAt)) << c;
        EXPECT_EQ(table["Zero crossings"][c], std::to_string(crossings)) << c;
        char rate[32];
        // The divisor is the selection's length, 88200 - 22050 frames; 1320 crossings would give
        // 880.00 Hz.
        std::snprintf(rate, sizeof rate, "%.2f Hz", static_cast<double>(crossings) * 44100.0 / 66150.0);
        EXPECT_EQ(table["Zero crossing rate"][c], rate) << c;
    }
}
