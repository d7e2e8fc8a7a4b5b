// The main road in the real program, offscreen, driven by its test script: File > Open a
// sox-made 5 s file (a sweep on the first channel, noise on the others, so a misplaced
// frame shows), select [1 s, 2 s) numerically, Cut and save; Undo, cursor to 3 s, Paste
// and save; then Delete [0.5 s, 1 s), Mute [1 s, 1.5 s), Insert Silence of 0.25 s and a
// label at 4 s, and save once more. One more cut is left unsaved: quitting asks about it
// through the close path, and No keeps the last save. Sox makes the same edits of the
// input at the same frames (trim, concatenation, pad); the saves are decoded to raw and
// compared byte for byte, soxi agrees on the format, and a RIFF walker finds the label's
// cue point. The program leaves no pool file and no process behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "registry/registry.h"
#include "win/strings.h"
#include "testsupport/ProgramRun.h"

namespace fs = std::filesystem;

namespace {

using testsupport::MarkedProcesses;
using testsupport::Output;
using testsupport::Read;
using testsupport::Shell;

// The samples as sox decodes them, in the file's own encoding.
std::string Raw(const fs::path& wav)
{
    fs::path raw = wav.string() + ".raw";
    EXPECT_EQ(Shell("sox '" + wav.string() + "' -t raw '" + raw.string() + "'"), 0) << wav;
    return Read(raw);
}

// What soxi reports: rate, channels, bits, encoding and length in frames.
std::string Format(const fs::path& wav)
{
    std::string f = "'" + wav.string() + "'";
    return Output("soxi -r " + f + "; soxi -c " + f + "; soxi -b " + f + "; soxi -e " + f + "; soxi -s " + f);
}

// Processes that carry this run's mark in their environment, other than this one.

// Runs the program offscreen over `script` in `dir`; its exit status (-1: not a normal exit),
// with what it printed in `log`. No process of the run may be left behind.
int RunScript(const fs::path& dir, const std::string& text, std::string& log, const std::string& env = "")
{
    fs::path script = dir / "script.txt";
    std::ofstream(script) << text;
    const std::string mark = "HARMOLITH_MAIN_ROAD_RUN=" + dir.string();
    std::string cmd = mark + " " + env + " QT_QPA_PLATFORM=offscreen XDG_DATA_HOME='" + (dir / "data").string() +
                      "' HARMOLITH_TEST_SCRIPT='" + script.string() + "' " + HARMOLITH_BIN + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    std::array<char, 4096> buf{};
    while (size_t n = fread(buf.data(), 1, buf.size(), p))
        log.append(buf.data(), n);
    int st = pclose(p);
    EXPECT_TRUE(MarkedProcesses(mark).empty());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

struct FileFormat {
    const char* name;
    int channels;
    const char* encoding; // sox's output options
    // The samples as the program gives them back unedited equal the file's; else the
    // edits are judged on its unedited save.
    bool exactStore;
    // The unedited save keeps the file's encoding.
    bool keepsEncoding;
};

class MainRoad : public ::testing::TestWithParam<FileFormat> {};

} // namespace

TEST_P(MainRoad, EditsAndSavesAsSoxMakesThem)
{
    const FileFormat& f = GetParam();
    fs::path reg = std::getenv("VORNWERK_REGISTRY_DIR");
    fs::copy_file(fs::path(HARMOLITH_BUILD_REGISTRY) / "HKEY_LOCAL_MACHINE.hive", reg / "HKEY_LOCAL_MACHINE.hive",
                  fs::copy_options::overwrite_existing);
    fs::path dir = reg / "main_road";
    fs::path temp = dir / "temp";
    fs::create_directories(temp);
    // The pool's files go to a folder of this test's own, to be found empty at the end.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Vornwerk\\Common\\Directories", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::u16string folder = win::Utf8ToUtf16(temp.string());
    RegSetValueExW(key, u"Temporary", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * 2));
    RegCloseKey(key);

    const fs::path in = dir / "in.wav";
    ASSERT_EQ(Shell("sox -D -n -r 44100 -c " + std::to_string(f.channels) + " " + f.encoding + " '" + in.string() +
                    "' synth 5 sine 100:8000 whitenoise vol 0.5"),
              0);
    const fs::path before = dir / "before.wav", cut = dir / "cut.wav", out = dir / "out.wav", last = dir / "final.wav";
    auto select = [](const char* b, const char* e) {
        return std::string("dialog hold 223\ncommand 1116\nwait dialog\ndlg text 1113 \"") + b +
               "\"\ndlg text 1082 \"" + e + "\"\ndlg end 1\nwait idle\n";
    };
    auto saveAs = [](const fs::path& p) { return "file \"" + p.string() + "\"\ncommand 57604\nwait idle\n"; };
    std::ostringstream s;
    s << "dialog IDCANCEL 108\n"
      << "wait idle\n"
      << "file \"" << in.string() << "\"\n"
      << "command 57601\n"
      << "wait query active-document = \"in.wav\"\n"
      << "wait idle\n"
      // The document as the program stores it, before any edit.
      << saveAs(before) << select("0:00:01:000", "0:00:02:000") << "wait update 57635 enabled\n"
      << "command 57635\n"
      << "wait update 57643 enabled\n"
      << saveAs(cut) << "command 57643\n"
      << "wait update 57644 enabled\n"
      << select("0:00:03:000", "0:00:03:500") << "command 1209\n"
      << "wait update 1209 disabled\n"
      << "command 57637\n"
      << "wait idle\n"
      << saveAs(out) << select("0:00:00:500", "0:00:01:000") << "command 1108\n"
      << "wait idle\n"
      << select("0:00:01:000", "0:00:01:500") << "wait update 1300 enabled\n"
      << "command 1300\n"
      << "wait idle\n"
      << select("0:00:04:000", "0:00:04:500") << "command 1209\n"
      << "wait update 1209 disabled\n"
      << "dialog hold 382\n"
      << "command 32836\n"
      << "wait dialog\n"
      << "dlg text 1081 \"0.25\"\n"
      << "dlg end 1\n"
      << "wait idle\n"
      << "command 32839\n"
      << "wait idle\n"
      << saveAs(last)
      << "query update 57603\n"
      // An edit left unsaved: the close path asks, and No leaves the last save alone.
      << select("0:00:00:000", "0:00:01:000") << "command 57635\n"
      << "wait update 57603 enabled\n"
      << "box IDNO \"Save changes to final.wav?\"\n"
      << "quit\n";
    const fs::path script = dir / "script.txt";
    std::string log;
    ASSERT_EQ(RunScript(dir, s.str(), log, "HARMOLITH_MME_CAPTURE_FILE='" + (dir / "heard.wav").string() + "'"), 0)
        << log;
    EXPECT_EQ(Read(script.string() + ".answers"), "update 57603: disabled\n") << log;
    EXPECT_TRUE(fs::is_empty(temp)) << fs::directory_iterator(temp)->path();

    // Sox's own edits. A float file is saved as 32-bit integers (the WAV export writes floats
    // only when its settings dialog says so), so its edits are made on the unedited save and
    // what the edits moved is judged, not the conversion.
    if (f.keepsEncoding) {
        EXPECT_EQ(Format(before), Format(in));
    } else {
        std::string r = "'" + before.string() + "'", i = "'" + in.string() + "'";
        EXPECT_EQ(Output("soxi -r " + r + "; soxi -c " + r + "; soxi -s " + r),
                  Output("soxi -r " + i + "; soxi -c " + i + "; soxi -s " + i));
    }
    const fs::path source = f.exactStore ? in : before;
    if (f.exactStore) {
        EXPECT_TRUE(Raw(before) == Raw(in)) << "the unedited save differs from the file";
    }
    auto sox = [&](const std::string& args) { ASSERT_EQ(Shell("sox -D " + args), 0) << args; };
    auto part = [&](const fs::path& from, const char* name, long begin, long length) {
        fs::path p = dir / name;
        std::string len = length < 0 ? "" : " " + std::to_string(length) + "s";
        sox("'" + from.string() + "' '" + p.string() + "' trim " + std::to_string(begin) + "s" + len);
        return p;
    };
    auto cat = [&](std::vector<fs::path> parts, const char* name) {
        fs::path p = dir / name;
        std::string args;
        for (auto& q : parts)
            args += "'" + q.string() + "' ";
        sox(args + "'" + p.string() + "'");
        return p;
    };
    const long sec = 44100;
    fs::path wantCut = cat({part(source, "a.wav", 0, sec), part(source, "b.wav", 2 * sec, -1)}, "want-cut.wav");
    fs::path clip = part(source, "clip.wav", sec, sec);
    fs::path wantOut =
        cat({part(source, "c.wav", 0, 3 * sec), clip, part(source, "d.wav", 3 * sec, -1)}, "want-out.wav");
    // Delete [0.5 s, 1 s); mute [1 s, 1.5 s); 0.25 s of silence at 4 s.
    fs::path silence = dir / "silence.wav";
    sox("'" + wantOut.string() + "' '" + silence.string() + "' trim 0s " + std::to_string(sec / 2) + "s vol 0");
    fs::path deleted = cat({part(wantOut, "e.wav", 0, sec / 2), part(wantOut, "f.wav", sec, -1)}, "deleted.wav");
    fs::path muted =
        cat({part(deleted, "g.wav", 0, sec), silence, part(deleted, "h.wav", sec + sec / 2, -1)}, "muted.wav");
    fs::path wantFinal = dir / "want-final.wav";
    sox("'" + muted.string() + "' '" + wantFinal.string() + "' pad " + std::to_string(sec / 4) + "s@" +
        std::to_string(4 * sec) + "s");

    for (auto [got, want] : {std::pair{cut, wantCut}, std::pair{out, wantOut}, std::pair{last, wantFinal}}) {
        ASSERT_TRUE(fs::exists(got)) << got << "\n" << log;
        EXPECT_EQ(Format(got), Format(want)) << got;
        std::string a = Raw(got), b = Raw(want);
        EXPECT_EQ(a.size(), b.size()) << got;
        EXPECT_TRUE(a == b) << got << " differs from sox's edit";
    }
    EXPECT_EQ(Output("soxi -s '" + last.string() + "'"), std::to_string(5 * sec + sec - sec / 2 + sec / 4) + "\n");
    EXPECT_EQ(testsupport::CuePoints(last), std::vector<uint32_t>{static_cast<uint32_t>(4 * sec)});
}

// A FLAC file cut in half opened in the real program: the one message box names the file and
// what was read, the recording holds every frame ffmpeg decodes from the same bytes, and a
// save of it is those frames exactly.
TEST(MainRoadDamaged, ACutFileOpensWithWhatDecodesAndSaysSo)
{
    fs::path reg = std::getenv("VORNWERK_REGISTRY_DIR");
    fs::copy_file(fs::path(HARMOLITH_BUILD_REGISTRY) / "HKEY_LOCAL_MACHINE.hive", reg / "HKEY_LOCAL_MACHINE.hive",
                  fs::copy_options::overwrite_existing);
    fs::path dir = reg / "damaged_road";
    fs::create_directories(dir);
    const fs::path whole = dir / "whole.flac", in = dir / "cut.flac", saved = dir / "saved.wav";
    ASSERT_EQ(Shell("sox -D -n -r 44100 -c 2 -b 16 '" + whole.string() + "' synth 4 sine 100:8000 whitenoise vol 0.5"),
              0);
    const std::string bytes = Read(whole);
    std::ofstream(in, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    const fs::path decoded = dir / "ffmpeg.raw";
    ASSERT_EQ(Shell("ffmpeg -v quiet -i '" + in.string() + "' -f s16le -y '" + decoded.string() + "'"), 0);
    const std::string want = Read(decoded);
    const long frames = static_cast<long>(want.size() / 4);
    ASSERT_GT(frames, 0);
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.3f seconds", static_cast<double>(frames) / 44100);
    const std::string message = "The file " + in.string() +
                                " is damaged. Only the audio that could be decoded has been read: " + seconds + " (" +
                                std::to_string(frames) + " frames).";
    std::ostringstream s;
    s << "dialog IDCANCEL 108\n"
      << "wait idle\n"
      << "box IDOK \"" << message << "\"\n"
      << "file \"" << in.string() << "\"\n"
      << "command 57601\n"
      << "wait query active-document = \"cut.flac\"\n"
      << "wait idle\n"
      << "file \"" << saved.string() << "\"\n"
      << "command 57604\n"
      << "wait idle\n"
      << "quit\n";
    std::string log;
    ASSERT_EQ(RunScript(dir, s.str(), log), 0) << log;
    ASSERT_TRUE(fs::exists(saved)) << log;
    EXPECT_EQ(Output("soxi -s '" + saved.string() + "'"), std::to_string(frames) + "\n");
    const std::string got = Raw(saved);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the saved samples differ from ffmpeg's decode";
}

// Integer files through the real program at their own depth: open a WAV, Save As FLAC,
// close, open the FLAC, Save As WAV. Both saves hold exactly the source's samples (full-scale
// noise and a square at both integer extremes), flac tests its own file and decodes the same
// samples, and the depth is kept.
TEST(MainRoadLossless, WavToFlacAndBackKeepsEverySample)
{
    fs::path reg = std::getenv("VORNWERK_REGISTRY_DIR");
    fs::copy_file(fs::path(HARMOLITH_BUILD_REGISTRY) / "HKEY_LOCAL_MACHINE.hive", reg / "HKEY_LOCAL_MACHINE.hive",
                  fs::copy_options::overwrite_existing);
    for (int bits : {8, 16, 24}) {
        SCOPED_TRACE(bits);
        const fs::path dir = reg / ("lossless_" + std::to_string(bits));
        fs::create_directories(dir);
        const fs::path in = dir / "in.wav", flac = dir / "x.flac", back = dir / "back.wav";
        const std::string b = " -b " + std::to_string(bits) + " ";
        ASSERT_EQ(Shell("sox -D -n -r 48000 -c 2" + b + "'" + (dir / "noise.wav").string() +
                        "' synth 1 whitenoise && sox -D -n -r 48000 -c 2" + b + "'" + (dir / "square.wav").string() +
                        "' synth 0.2 square 50 && sox -D '" + (dir / "noise.wav").string() + "' '" +
                        (dir / "square.wav").string() + "' '" + in.string() + "'"),
                  0);
        std::ostringstream s;
        s << "dialog IDCANCEL 108\nwait idle\n"
          << "file \"" << in.string() << "\"\ncommand 57601\nwait query active-document = \"in.wav\"\nwait idle\n"
          << "file \"" << flac.string() << "\"\ncommand 57604\nwait query active-document = \"x.flac\"\nwait idle\n"
          << "command 57602\nwait query documents = \"0\"\nwait idle\n"
          << "file \"" << flac.string() << "\"\ncommand 57601\nwait query active-document = \"x.flac\"\nwait idle\n"
          << "file \"" << back.string() << "\"\ncommand 57604\nwait query active-document = \"back.wav\"\nwait idle\n"
          << "quit\n";
        std::string log;
        ASSERT_EQ(RunScript(dir, s.str(), log), 0) << log;
        ASSERT_TRUE(fs::exists(flac) && fs::exists(back)) << log;
        EXPECT_EQ(Shell("flac -s -t '" + flac.string() + "'"), 0);
        EXPECT_EQ(Output("ffprobe -v error -show_entries format=format_name -of csv=p=0 '" + flac.string() + "'"),
                  "flac\n");
        const fs::path decoded = dir / "flac-d.wav";
        ASSERT_EQ(Shell("flac -s -d -f -o '" + decoded.string() + "' '" + flac.string() + "'"), 0);
        auto ints = [&](const fs::path& f) { return Output("sox '" + f.string() + "' -t s32 - | od -An -v -tx4"); };
        const std::string want = ints(in);
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(ints(flac) == want) << "the FLAC save changed samples";
        EXPECT_TRUE(ints(decoded) == want) << "flac decodes other samples";
        EXPECT_TRUE(ints(back) == want) << "the WAV saved from the FLAC changed samples";
        for (const fs::path& f : {flac, back}) {
            EXPECT_EQ(Output("soxi -b '" + f.string() + "'"), std::to_string(bits) + "\n") << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, MainRoad,
                         ::testing::Values(FileFormat{"16-bit", 2, "-b 16", true, true},
                                           FileFormat{"24-bit", 2, "-b 24", true, true},
                                           FileFormat{"float", 2, "-e floating-point -b 32", false, false},
                                           FileFormat{"mono", 1, "-b 16", true, true},
                                           FileFormat{"6-channel", 6, "-b 16", true, true}),
                         [](const ::testing::TestParamInfo<FileFormat>& i) {
                             std::string n = i.param.name;
                             for (char& c : n)
                                 if (c == '-')
                                     c = '_';
                             return "F" + n;
                         });
