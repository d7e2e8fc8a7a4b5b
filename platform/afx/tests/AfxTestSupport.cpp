// The tests' Qt application, made once per test process before any test runs.
#include <gtest/gtest.h>

#include <QApplication>

namespace {

struct QtEnv : ::testing::Environment {
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "platform_afx_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new QtEnv);

} // namespace
