// The editor program as a user drives it, through its test script: open a sox-made 10 s
// stereo 24-bit file (a sweep left, noise right), select [2 s, 5 s), "&Adjust Volume...",
// pick the -6 dB preset in the effect dialog, OK, and save. Sox judges the saved file:
// the selection is its vol -6dB within 1e-6, the rest the original sample for sample;
// undo gives the original back and redo the effect's result, each saved and compared.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Gives back the raw status of `std::system`, so callers test only for 0, which means the command
// ran and succeeded.
int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }

// Has sox write headerless 32-bit floats beside the file, then reads them as one interleaved list.
// A failed conversion is only noted as a test failure, and a raw file that can't be opened gives
// an empty list. The path stands in single quotes in the command, so it must not contain one.
std::vector<float> Floats(const std::string& path)
{
    std::string raw = path + ".f32";
    EXPECT_EQ(Shell("sox '" + path + "' -t f32 '" + raw + "'"), 0);
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> v;
    float f;
    while (in.read(reinterpret_cast<char*>(&f), sizeof f))
        v.push_back(f);
    return v;
}

// Status -1 means no normal exit, so it can't be mistaken for success.
struct Outcome {
    int status = -1;
    std::string output;
};

// Runs the program to its end with both output streams joined. The data folder and the capture
// file lie beside the script, which keeps a run's files in the test's own folder.
Outcome Harmolith(const fs::path& script, const std::string& args)
{
    std::string cmd = "QT_QPA_PLATFORM=offscreen HARMOLITH_MME_CAPTURE_FILE='" +
                      (script.parent_path() / "heard.wav").string() + "' XDG_DATA_HOME='" +
                      (script.parent_path() / "data").string() + "' HARMOLITH_TEST_SCRIPT='" + script.string() + "' " +
                      HARMOLITH_BIN + " " + args + " 2>&1";
    Outcome r;
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 4096> buf{};
    // The pipe is drained to its end before `pclose`, since a child blocked on a full pipe would
    // never exit.
    while (size_t n = fread(buf.data(), 1, buf.size(), p))
        r.output.append(buf.data(), n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

} // namespace

TEST(EffectFromTheEditor, AdjustVolumeJudgedBySox)
{
    fs::path reg = std::getenv("VORNWERK_REGISTRY_DIR");
    // Overwriting puts the build's hive back, whatever an earlier run left in that place.
    fs::copy_file(fs::path(HARMOLITH_BUILD_REGISTRY) / "HKEY_LOCAL_MACHINE.hive", reg / "HKEY_LOCAL_MACHINE.hive",
                  fs::copy_options::overwrite_existing);
    fs::path dir = reg / "effect_gui";
    fs::create_directories(dir);
    std::string in = (dir / "in.wav").string();
    // -D turns dither off, so sox adds no noise of its own when it writes 24-bit samples.
    ASSERT_EQ(Shell("sox -D -n -r 44100 -c 2 -b 24 '" + in + "' synth 10 sine 100:8000 whitenoise vol 0.5"), 0);
    std::string once = (dir / "once.wav").string(), undone = (dir / "undone.wav").string(),
                redone = (dir / "redone.wav").string();
    fs::path shots = fs::path(HARMOLITH_SCREENSHOT_DIR);
    fs::create_directories(shots);
    std::ostringstream s;
    // The untouched document saved first: "unchanged" is judged against this save.
    std::string before = (dir / "before.wav").string();
    // Each output name is set before the 57604 that saves under it, and each step waits for the
    // one before. The state of 57643 is queried after the effect has ended and before that command
    // is sent, so the answer describes the document with the effect applied.
    s << "wait idle\n"
      << "file \"" << before << "\"\n"
      << "command 57604\n"
      << "wait idle\n"
      << "dialog hold 223\n"
      << "command 1116\n"
      << "wait dialog\n"
      << "dlg text 1113 \"0:00:02:000\"\n"
      << "dlg text 1082 \"0:00:05:000\"\n"
      << "dlg end 1\n"
      << "wait update 1302 enabled\n"
      << "dialog hold 320\n"
      << "command 1302\n"
      << "wait dialog\n"
      << "dlg select 1028 \"[ROM] Reduce volume by 6 dB\"\n"
      << "png dialog \"" << (shots / "effect-dialog.png").string() << "\"\n"
      << "dlg end 1\n"
      << "wait task\n"
      << "wait idle\n"
      << "query update 57643\n"
      << "file \"" << once << "\"\n"
      << "command 57604\n"
      << "wait idle\n"
      << "command 57643\n"
      << "wait idle\n"
      << "file \"" << undone << "\"\n"
      << "command 57604\n"
      << "wait idle\n"
      << "command 57644\n"
      << "wait idle\n"
      << "file \"" << redone << "\"\n"
      << "command 57604\n"
      << "wait idle\n"
      << "quit\n";
    fs::path script = dir / "script.txt";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before the program starts.
    std::ofstream(script) << s.str();
    Outcome r = Harmolith(script, "'" + in + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream answers(script.string() + ".answers");
    std::stringstream a;
    a << answers.rdbuf();
    EXPECT_NE(a.str().find("update 57643: enabled"), std::string::npos) << a.str();

    std::string want = (dir / "want.wav").string();
    // The whole input is scaled, though only the selection is compared. Float output keeps sox
    // from rounding the expected values to 24 bits.
    ASSERT_EQ(Shell("sox '" + in + "' -e floating-point -b 32 '" + want + "' vol -6dB"), 0);
    std::vector<float> original = Floats(before), expected = Floats(want), got = Floats(once);
    std::vector<float> afterUndo = Floats(undone), afterRedo = Floats(redone);
    // The selection is half open in frames: b is 88200, e is 220500, and frame e must already be
    // untouched.
    const size_t frames = 10 * 44100, b = 2 * 44100, e = 5 * 44100;
    ASSERT_EQ(original.size(), frames * 2);
    ASSERT_EQ(got.size(), frames * 2);
    double worst = 0;
    size_t outside = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        // Two floats make a frame: index 176400 is the left sample of frame 88200, the first one
        // inside the selection.
        size_t f = i / 2;
        if (f >= b && f < e)
            worst = std::max(worst, std::fabs(static_cast<double>(got[i]) - expected[i]));
        else
            outside += got[i] != original[i];
    }
    EXPECT_LT(worst, 1e-6);
    EXPECT_EQ(outside, 0u);
    // Vector equality also compares lengths, so a save that lost or gained frames fails here too.
    EXPECT_TRUE(afterUndo == original);
    EXPECT_TRUE(afterRedo == got);
}
