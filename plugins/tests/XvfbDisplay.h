// A private Xvfb display for a test program, stopped by its PID.
#ifndef HARMOLITH_PLUGINS_TESTS_XVFBDISPLAY_H
#define HARMOLITH_PLUGINS_TESTS_XVFBDISPLAY_H

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace guitest {

// Starts Xvfb on a free display from `first` on and points DISPLAY at it; -1 when none starts.
inline pid_t startXvfb(int first)
{
    for (int display = first; display < first + 300; ++display) {
        const std::string lock = "/tmp/.X" + std::to_string(display) + "-lock";
        if (std::filesystem::exists(lock))
            continue;
        const std::string name = ":" + std::to_string(display);
        pid_t child = fork();
        if (child == 0) {
            // Gone with the test, even when the test dies (a sanitizer's halt, a crash): an
            // orphan would keep CTest's output pipe open until the time-out. Its own output
            // goes nowhere for the same reason.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
            }
            execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", (char*)nullptr);
            _exit(127);
        }
        for (int i = 0; i < 100 && !std::filesystem::exists(lock); ++i)
            usleep(50000);
        usleep(300000);
        if (waitpid(child, nullptr, WNOHANG) == 0) {
            setenv("DISPLAY", name.c_str(), 1);
            return child;
        }
    }
    return -1;
}

inline void stopXvfb(pid_t xvfb)
{
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
}

} // namespace guitest

#endif
