// Save As in the real program, through the menu and our real file dialog (the script lets
// it show and types into it). Offscreen: whichever way the dialog is accepted (Return, its
// Save button, the Alt+S mnemonic), one dialog is shown and one FLAC is written for the
// name "x.flac" typed while the WAV type is selected.
//
// The road under Xvfb with a window manager: open a sox-made WAV, cut a typed selection,
// paste at a typed cursor time, insert silence, Adjust Volume -6 dB through its dialog over
// a typed selection, save as FLAC by typing "x.flac" with the WAV type selected, quit, start
// again. flac and ffprobe judge the file, sox makes the same edit chain (the gain within a
// step, everything else exact), the titles carry the name and the modified mark when they
// should, the status panes show the selection and the format, one Save As dialog was shown,
// and the second start shows the frame as the first one left it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdint>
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

using testsupport::Output;
using testsupport::Read;
using testsupport::Shell;

// 16-bit samples of a file as sox decodes them.
std::vector<int16_t> Samples(const fs::path& file)
{
    fs::path raw = file.string() + ".s16";
    EXPECT_EQ(Shell("sox '" + file.string() + "' -t s16 '" + raw.string() + "'"), 0) << file;
    std::string b = Read(raw);
    std::vector<int16_t> v(b.size() / 2);
    std::copy_n(b.data(), v.size() * 2, reinterpret_cast<char*>(v.data()));
    return v;
}

struct Outcome {
    int status = -1;
    std::string log;
    std::string answers;
};

// The program with a script; `env` names the display (offscreen when empty).
Outcome Harmolith(const fs::path& dir, const std::string& name, const std::string& script, const std::string& env)
{
    fs::path path = dir / (name + ".txt");
    std::ofstream(path) << script;
    std::string cmd = (env.empty() ? std::string("QT_QPA_PLATFORM=offscreen") : env) + " HARMOLITH_MME_CAPTURE_FILE='" +
                      (dir / "heard.wav").string() + "' XDG_DATA_HOME='" + (dir / "data").string() +
                      "' HARMOLITH_TEST_SCRIPT='" + path.string() + "' " + HARMOLITH_BIN + " 2>&1";
    Outcome r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    std::array<char, 4096> buf{};
    while (size_t n = fread(buf.data(), 1, buf.size(), p))
        r.log.append(buf.data(), n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.answers = Read(path.string() + ".answers");
    return r;
}

// The answers of a run as name -> answer.
std::map<std::string, std::string> Answers(const std::string& text)
{
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (size_t colon = line.find(": "); colon != std::string::npos)
            out[line.substr(0, colon)] = line.substr(colon + 2);
    return out;
}

class SaveAsRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::path reg = std::getenv("VORNWERK_REGISTRY_DIR");
        fs::copy_file(fs::path(HARMOLITH_BUILD_REGISTRY) / "HKEY_LOCAL_MACHINE.hive", reg / "HKEY_LOCAL_MACHINE.hive",
                      fs::copy_options::overwrite_existing);
        dir = reg / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
        in = dir / "in.wav";
        ASSERT_EQ(Shell("sox -D -n -r 44100 -c 2 -b 16 '" + in.string() + "' synth 5 sine 100:8000 whitenoise vol 0.5"),
                  0);
    }
    // A typed selection (Define Selection); begin equal to end places the cursor.
    static std::string Select(const char* b, const char* e)
    {
        return std::string("dialog hold 223\ncommand 1116\nwait dialog\ndlg text 1113 \"") + b +
               "\"\ndlg text 1082 \"" + e + "\"\ndlg end 1\nwait idle\n";
    }
    std::string Open() const
    {
        return "dialog IDCANCEL 108\nwait idle\nfile \"" + in.string() +
               "\"\ncommand 57601\nwait query active-document = \"in.wav\"\nwait idle\n";
    }
    // File > Save As chosen in the menu, the WAV type picked, `name` typed, then `accept`.
    static std::string SaveAsFromTheMenu(const std::string& name, const std::string& accept)
    {
        return "file show\nmenubar \"File\" 57604\nwait file-dialog\nfdlg type-list \"Wave Audio\"\nfdlg type \"" +
               name + "\"\n" + accept + "\n";
    }
    fs::path dir, in;
};

} // namespace

TEST_F(SaveAsRoad, OneDialogHoweverTheDialogIsAccepted)
{
    for (const char* accept : {"fdlg key Enter", "fdlg click \"Save\"", "fdlg key Alt+S"}) {
        SCOPED_TRACE(accept);
        fs::remove(dir / "x.flac");
        std::ostringstream s;
        s << Open() << Select("0:00:01:000", "0:00:02:000") << "command 57635\n"
          << "wait update 57643 enabled\n"
          << SaveAsFromTheMenu("x.flac", accept) << "wait query active-document = \"x.flac\"\n"
          << "wait idle\nsleep 300\nwait idle\n"
          << "query file-dialogs\n"
          << "quit\n";
        Outcome r = Harmolith(dir, "accept", s.str(), "");
        ASSERT_EQ(r.status, 0) << r.log;
        EXPECT_EQ(r.answers, "file-dialogs: 2\n") << r.log;
        EXPECT_EQ(Shell("flac -s -t '" + (dir / "x.flac").string() + "'"), 0);
        EXPECT_FALSE(fs::exists(dir / "x.flac.wav"));
    }
}

// The status panes of the document window while the whole edited recording is selected.
void CheckStatusPanes(const std::map<std::string, std::string>& a)
{
    EXPECT_EQ(a.at("child-pane 149"), "Selection, 00:00:00:000 - 00:00:05:250 (00:00:05:250)");
    const std::string format = a.at("child-pane 200");
    for (const char* part : {"44100 Hz", "16 bits", "stereo"})
        EXPECT_NE(format.find(part), std::string::npos) << format;
}

// The frame of the second start as the first one left it: panes, tool bars, window size,
// and a picture of it within a tolerance.
void CheckLayoutRestored(const std::map<std::string, std::string>& first,
                         const std::map<std::string, std::string>& second, const fs::path& firstPicture,
                         const fs::path& secondPicture)
{
    for (const auto& [name, answer] : first)
        if (name.rfind("dock ", 0) == 0 || name.rfind("update ", 0) == 0 || name.rfind("size ", 0) == 0 ||
            name == "placement" || name == "covered") {
            EXPECT_EQ(second.count(name) ? second.at(name) : "missing", answer) << name;
        }
    EXPECT_EQ(second.count("covered") ? second.at("covered") : "missing", "none") << "nothing lies over a tool bar";
    std::string differing = Output("compare -metric AE -fuzz 12% '" + firstPicture.string() + "' '" +
                                   secondPicture.string() + "' null: 2>&1");
    std::string size = Output("identify -format '%w %h' '" + firstPicture.string() + "'");
    long w = 0, h = 0;
    std::istringstream(size) >> w >> h;
    ASSERT_GT(w * h, 0) << size;
    EXPECT_LT(std::atol(differing.c_str()), w * h / 50) << differing;
}

TEST_F(SaveAsRoad, EditSaveAsFlacQuitAndStartAgainUnderXvfb)
{
    const fs::path out = dir / "x.flac";
    // What the two runs report of the frame at their ends and starts.
    const std::string frameQueries = "query size main\n"
                                     "query update 32980\nquery update 32981\nquery update 32982\n"
                                     "query update 32991\nquery update 32989\nquery update 32990\n"
                                     "query update 32999\n"
                                     "query dock 59424\nquery dock 59425\nquery dock 59426\nquery dock 59427\n"
                                     "query dock 59428\nquery dock 59429\nquery dock 59431\n"
                                     "query placement\nquery covered\n";
    std::ostringstream first;
    first << Open() << "query title\nquery text active\n"
          << Select("0:00:01:000", "0:00:02:000") << "command 57635\n"
          << "wait update 57643 enabled\n"
          << "query title\nquery text active\n"
          // Paste at 3 s, 0.25 s of silence at 0.5 s.
          << Select("0:00:03:000", "0:00:03:000") << "command 57637\nwait idle\n"
          << Select("0:00:00:500", "0:00:00:500") << "dialog hold 382\ncommand 32836\nwait dialog\n"
          << "dlg text 1081 \"0.25\"\ndlg end 1\nwait idle\n"
          // -6 dB over [4 s, 5.25 s) through the effect dialog.
          << Select("0:00:04:000", "0:00:05:250") << "wait update 1302 enabled\n"
          << "dialog hold 320\ncommand 1302\nwait dialog\n"
          << "dlg select 1028 \"[ROM] Reduce volume by 6 dB\"\ndlg end 1\nwait task\nwait idle\n"
          << Select("0:00:00:000", "0:00:05:250")
          // The view's task polling (every 100 ms) brings the standard panes back.
          << "sleep 500\nwait idle\n"
          << "query child-pane 149\nquery child-pane 200\n"
          << SaveAsFromTheMenu("x.flac", "fdlg key Enter") << "wait query active-document = \"x.flac\"\n"
          << "wait idle\nsleep 500\nwait idle\n"
          << "query title\nquery text active\n"
          << "query file-dialogs\n"
          // The frame as the second start will show it: without the document.
          << "command 57602\nwait query documents = \"0\"\nwait idle\nquery title\n"
          << frameQueries << "png main \"" << (dir / "first.png").string() << "\"\n"
          << "quit\n";
    std::ostringstream second;
    second << "dialog IDCANCEL 108\nwait idle\nsleep 500\nwait idle\n"
           << frameQueries << "png main \"" << (dir / "second.png").string() << "\"\n"
           << "quit\n";
    // Both starts on one X server with a window manager, as on a desktop.
    std::ofstream(dir / "first.txt") << first.str();
    std::ofstream(dir / "second.txt") << second.str();
    const fs::path runner = dir / "run.sh";
    std::ofstream(runner) << "cd '" << dir.string() << "'\n"
                          << "openbox --sm-disable >/dev/null 2>&1 &\nwm=$!\nsleep 1\n"
                          << "for run in first second; do\n"
                          << "  QT_QPA_PLATFORM=xcb HARMOLITH_MME_CAPTURE_FILE='" << (dir / "heard.wav").string()
                          << "' XDG_DATA_HOME='" << (dir / "data").string()
                          << "' HARMOLITH_TEST_SCRIPT=\"$PWD/$run.txt\" '" << HARMOLITH_BIN << "' > \"$run.log\" 2>&1\n"
                          << "  echo $? > \"$run.status\"\n"
                          << "done\n"
                          << "kill $wm 2>/dev/null\nwait $wm 2>/dev/null\nexit 0\n";
    ASSERT_EQ(Shell("xvfb-run -a -s '-screen 0 1280x1024x24' bash '" + runner.string() + "' > '" +
                    (dir / "xvfb.log").string() + "' 2>&1"),
              0)
        << Read(dir / "xvfb.log");
    const std::string log1 = Read(dir / "first.log"), log2 = Read(dir / "second.log");
    ASSERT_EQ(Read(dir / "first.status"), "0\n") << log1;
    ASSERT_EQ(Read(dir / "second.status"), "0\n") << log2;
    const auto a1 = Answers(Read(dir / "first.txt.answers")), a2 = Answers(Read(dir / "second.txt.answers"));

    // The titles: the name, the mark after the edit, the new name after the save.
    std::istringstream titles(Read(dir / "first.txt.answers"));
    std::vector<std::string> shown;
    for (std::string line; std::getline(titles, line);)
        if (line.rfind("title: ", 0) == 0 || line.rfind("text active: ", 0) == 0)
            shown.push_back(line);
    EXPECT_EQ(shown, (std::vector<std::string>{"title: Harmolith Lumen Edition - in.wav", "text active: in.wav",
                                               "title: Harmolith Lumen Edition - in.wav*", "text active: in.wav*",
                                               "title: Harmolith Lumen Edition - x.flac", "text active: x.flac",
                                               "title: Harmolith Lumen Edition"}))
        << log1;
    // The open dialog and one Save As dialog.
    EXPECT_EQ(a1.at("file-dialogs"), "2");

    // The file is FLAC, as flac and ffprobe say, of the recording's format.
    ASSERT_TRUE(fs::exists(out)) << log1;
    EXPECT_EQ(Shell("flac -s -t '" + out.string() + "'"), 0);
    EXPECT_EQ(Output("ffprobe -v error -show_entries format=format_name:stream=sample_rate,channels -of "
                     "default=nw=1:nk=1 '" +
                     out.string() + "'"),
              "44100\n2\nflac\n");
    EXPECT_FALSE(fs::exists(dir / "x.flac.wav"));

    // Sox's chain: cut [1 s, 2 s), paste it at 3 s, 0.25 s of silence at 0.5 s, -6 dB over
    // [4 s, 5.25 s).
    auto sox = [&](const std::string& args) { ASSERT_EQ(Shell("sox -D " + args), 0) << args; };
    auto p = [&](const char* name) { return "'" + (dir / name).string() + "'"; };
    const std::string src = "'" + in.string() + "'";
    sox(src + " " + p("a.wav") + " trim 0s 44100s");
    sox(src + " " + p("clip.wav") + " trim 44100s 44100s");
    sox(src + " " + p("b.wav") + " trim 88200s 88200s");
    sox(src + " " + p("c.wav") + " trim 176400s");
    sox(p("a.wav") + " " + p("b.wav") + " " + p("clip.wav") + " " + p("c.wav") + " " + p("pasted.wav"));
    sox(p("pasted.wav") + " " + p("padded.wav") + " pad 11025s@22050s");
    sox(p("padded.wav") + " " + p("head.wav") + " trim 0s 176400s");
    sox(p("padded.wav") + " " + p("tail.wav") + " trim 176400s vol -6dB");
    sox(p("head.wav") + " " + p("tail.wav") + " " + p("want.wav"));
    std::vector<int16_t> got = Samples(out), want = Samples(dir / "want.wav");
    ASSERT_EQ(got.size(), want.size());
    ASSERT_EQ(got.size(), static_cast<size_t>(231525 * 2));
    long exactOff = 0, gainOff = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        int d = std::abs(got[i] - want[i]);
        if (i / 2 < 176400)
            exactOff += d != 0;
        else
            gainOff += d > 1;
    }
    EXPECT_EQ(exactOff, 0) << "samples the edits did not scale differ from sox's";
    EXPECT_EQ(gainOff, 0) << "the -6 dB stretch is more than a step from sox's";

    CheckStatusPanes(a1);
    CheckLayoutRestored(a1, a2, dir / "first.png", dir / "second.png");
}
