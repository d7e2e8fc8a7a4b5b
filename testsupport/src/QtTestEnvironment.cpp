// A test program whose tests need no more than a Qt application links this environment.
#include <gtest/gtest.h>

#include "testsupport/QtTestApplication.h"

namespace {

struct QtEnv : ::testing::Environment {
    void SetUp() override { testsupport::MakeQtTestApplication(); }
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new QtEnv);

} // namespace
