// The ASIO channel map dialog is a Qt window: one application for the test process, made before any
// test runs (the offscreen platform, which the test wrapper sets).
#include <gtest/gtest.h>

#include <QApplication>

namespace {

struct QtEnv : ::testing::Environment {
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "engine_devices_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new QtEnv);

} // namespace
