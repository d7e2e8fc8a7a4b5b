// Fixtures shared by the platform/win tests: a fresh folder per test, and a child
// process (this test program run again) for behaviour between processes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "win/strings.h"

class TempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/platform-win-test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::u16string WPath(const std::string& name) const { return win::Utf8ToUtf16(Path(name)); }

    std::string dir_;
};

// Runs `task` with `arg` in a child process and answers its exit code (or -1).
// Tasks are registered with CHILD_TASK in the test file that uses them.
int RunChild(const std::string& task, const std::string& arg);

using ChildTask = int (*)(const std::string& arg);
bool RegisterChildTask(const char* name, ChildTask task);
#define CHILD_TASK(name)                                                                                               \
    static int name(const std::string& arg);                                                                           \
    static const bool name##_registered = RegisterChildTask(#name, name);                                              \
    static int name(const std::string& arg)
