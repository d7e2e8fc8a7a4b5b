// The plug-in GUI tests' shared frame: an Xvfb display of the test's own (stopped by its PID),
// gtest on a thread of its own while the main thread runs JUCE's message loop, and ui() to
// run a step on the message thread.
#ifndef HARMOLITH_PLUGINS_TESTS_GUITESTMAIN_H
#define HARMOLITH_PLUGINS_TESTS_GUITESTMAIN_H

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <juce_events/juce_events.h>

namespace guitest {

template <typename F> void ui(F&& f)
{
    struct Call {
        F* f;
        static void* run(void* p)
        {
            (*static_cast<Call*>(p)->f)();
            return nullptr;
        }
    } call{&f};
    juce::MessageManager::getInstance()->callFunctionOnMessageThread(&Call::run, &call);
}

inline void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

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

inline int runGuiTests(int argc, char** argv, int firstDisplay)
{
    ::testing::InitGoogleTest(&argc, argv);
    const pid_t xvfb = startXvfb(firstDisplay + getpid() % 100);
    if (xvfb < 0) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    int result = 1;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        std::thread tests([&result] {
            result = RUN_ALL_TESTS();
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });
        juce::MessageManager::getInstance()->runDispatchLoop();
        tests.join();
    }
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    return result;
}

} // namespace guitest

#endif
