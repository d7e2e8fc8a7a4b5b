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

#include "XvfbDisplay.h"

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
    stopXvfb(xvfb);
    return result;
}

} // namespace guitest

#endif
