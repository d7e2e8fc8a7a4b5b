// The test script driver, run as programs use it: a small program on the framework
// started with HARMOLITH_TEST_SCRIPT naming a script, judged by its exit status, its
// answers file and the pictures it saved (read back by ImageMagick).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A status of -1 means that the program did not exit by itself, for instance because a signal
// ended it; a test that expects 0 fails on it too.
struct Outcome {
    int status = -1;
    std::string output;
    std::string answers;
};

class Script : public ::testing::Test {
protected:
    // The directory belongs to one process and one test. SetUp empties it first, because a process
    // id can come round again and an old answers file would be read as new.
    fs::path dir;
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("afx_script_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes the script, runs the program to its end and collects what it left behind. The call
    // blocks until the program exits, so a script has to lead to that end. A second call in the
    // same test writes over the first script.
    Outcome Start(const std::string& script, const std::string& env = "")
    {
        fs::path path = dir / "script.txt";
        std::ofstream(path) << script;
        // The variables stand in front of the command, so they hold for this one run and not for
        // the test process. The offscreen platform needs no display, and 2>&1 brings the driver's
        // error lines into the output the tests search.
        std::string cmd =
            env + " QT_QPA_PLATFORM=offscreen HARMOLITH_TEST_SCRIPT='" + path.string() + "' " + SCRIPT_APP + " 2>&1";
        Outcome r;
        FILE* p = popen(cmd.c_str(), "r");
        std::array<char, 4096> buf{};
        // The pipe is read to its end before pclose; closing it earlier could break a program that
        // is still writing.
        while (size_t n = fread(buf.data(), 1, buf.size(), p))
            r.output.append(buf.data(), n);
        int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        // The answers file lies beside the script under the same name plus ".answers". If there is
        // none, the answers stay an empty string.
        std::ifstream in(path.string() + ".answers");
        std::stringstream ss;
        ss << in.rdbuf();
        r.answers = ss.str();
        return r;
    }
};

} // namespace

TEST_F(Script, CommandsBoxesDialogsAndFilesAnswerAsTheScriptSays)
{
    // A box, dialog or file line comes ahead of the command that will need its answer, because the
    // command runs straight into the modal call. "hold" answers nothing yet: it keeps template 200
    // open so that the dlg lines can fill it in, until "dlg end" closes it.
    Outcome r = Start("box IDYES \"Keep the take\"\n"
                      "command 100\n"
                      "wait idle\n"
                      "query title\n"
                      "dialog hold 200\n"
                      "command 101\n"
                      "wait dialog\n"
                      "dlg text 1000 \"Take \\\"2\\\"\"\n"
                      "dlg check 1001 1\n"
                      "png dialog \"" +
                      (dir / "dialog.png").string() +
                      "\"\n"
                      "dlg end IDOK\n"
                      "wait idle\n"
                      "query title\n"
                      "dialog IDCANCEL\n"
                      "command 101\n"
                      "wait idle\n"
                      "query title\n"
                      "file \"/tmp/a take.wav\"\n"
                      "command 105\n"
                      "wait query title = \"/tmp/a take.wav\"\n"
                      "file cancel\n"
                      "command 105\n"
                      "wait idle\n"
                      "query text main\n"
                      "png main \"" +
                      (dir / "main.png").string() +
                      "\"\n"
                      "query boxes\n");
    EXPECT_EQ(r.status, 0) << r.output;
    // The titles are built by the program as result, name and loop state: IDOK is 1, the name
    // typed is Take "2" and the box is checked. IDCANCEL is 2, and the two spaces after it
    // surround a name that was never filled in.
    EXPECT_EQ(r.answers, "title: kept\n"
                         "title: 1 Take \"2\" 1\n"
                         "title: 2  0\n"
                         "text main: no file\n"
                         "boxes: Keep the take?\n")
        << r.output;
    // Pictures a reader other than Qt's opens, of the windows' sizes.
    for (const char* png : {"dialog.png", "main.png"}) {
        // identify prints the format and the width, such as "PNG 320". The number therefore starts
        // at character 4, and a picture in another format fails the prefix check.
        std::string cmd = "identify -format '%m %w' '" + (dir / png).string() + "'";
        FILE* p = popen(cmd.c_str(), "r");
        std::array<char, 64> buf{};
        size_t n = fread(buf.data(), 1, buf.size() - 1, p);
        EXPECT_EQ(pclose(p), 0) << png;
        std::string got(buf.data(), n);
        EXPECT_EQ(got.rfind("PNG ", 0), 0u) << got;
        EXPECT_GT(std::atoi(got.c_str() + 4), 100) << got;
    }
}

TEST_F(Script, ADialogOfTheStartHookIsDrivenWhileHeld)
{
    // The variable makes the program open its dialog inside InitInstance, before its main loop has
    // begun. The script must therefore be served from the dialog's own modal loop.
    Outcome r = Start("dialog hold 200\n"
                      "wait dialog\n"
                      "query checked dlg:1001\n"
                      "dlg text 1000 \"Early\"\n"
                      "dlg end IDOK\n"
                      "wait idle\n"
                      "query title\n",
                      "SCRIPT_APP_START_DIALOG=1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.answers, "checked dlg:1001: 0\ntitle: start 1 Early\n") << r.output;
}

TEST_F(Script, WaitsForTasksAndUpdateStates)
{
    // Command 102 starts a task of about 100 ms on another thread, and "wait task" holds the
    // script until it has ended. Id 104 is disabled by its update handler, while 9999 has no
    // handler and reads as disabled too. The number at the end of a wait is its time limit.
    Outcome r = Start("command 102\n"
                      "wait task\n"
                      "query task-done\n"
                      "query update 103\n"
                      "command 103\n"
                      "wait update 103 checked\n"
                      "query update 103\n"
                      "wait update 104 disabled 100\n"
                      "query update 104\n"
                      "query update 9999\n"
                      "command 102\n"
                      "wait task 5000\n"
                      "query task-done\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.answers, "task-done: yes\n"
                         "update 103: enabled\n"
                         "update 103: enabled checked\n"
                         "update 104: disabled\n"
                         "update 9999: disabled\n"
                         "task-done: yes\n")
        << r.output;
}

TEST_F(Script, AFailingLineNamesItselfAndExitsNonZero)
{
    struct Case {
        const char* script;
        const char* says;
    } cases[] = {
        {"command 100\nwait idle\n", "a message box nobody expected: \"Keep the take?\""},
        {"wait update 103 checked 50\n", "line 1: timed out: wait update 103 checked 50"},
        {"box IDNO \"Delete\"\ncommand 100\nwait idle\n", "line 1: the message box says \"Keep the take?\""},
        {"dialog IDOK 300\ncommand 101\nwait idle\n", "line 1: the modal dialog is template 200, not 300"},
        {"query nothing-like-this\n", "line 1: no query \"nothing-like-this\""},
        {"frobnicate\n", "line 1: unknown line \"frobnicate\""},
        {"box IDYES\n", "line 1: its answer was never asked for"},
        {"png dialog \"/tmp/x.png\"\n", "line 1: no window dialog"},
        {"query \"title\n", "line 1: a quoted word is not closed"},
        // Closing asks to save; the script answered nothing, and the program is not kept open.
        {"command 106\nquit\n", "a message box nobody expected: \"Save changes?\""},
    };
    for (const Case& c : cases) {
        Outcome r = Start(c.script);
        EXPECT_NE(r.status, 0) << c.script;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.script << "\n" << r.output;
    }
}

TEST_F(Script, QuitRunsTheProgramsOwnClosePath)
{
    // Command 106 makes the next close ask a question. IDNO lets the window close, so the program
    // ends normally.
    Outcome r = Start("command 106\nbox IDNO \"Save changes?\"\nquit\nquery title\n");
    EXPECT_EQ(r.status, 0) << r.output;
    // Lines after quit never run.
    EXPECT_EQ(r.answers, "") << r.output;
    r = Start("command 106\nbox IDCANCEL \"Save changes?\"\nquit 300\n");
    // The program refused to close: the driver ends its loop, and that is no pass.
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("line 3: the program did not close"), std::string::npos) << r.output;
}
