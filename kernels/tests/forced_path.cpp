// KERNELS_TEST_PATH=<path> runs every test of this executable on that processor path; without
// it every test starts on path 0, as a program does before its processor check. The path is
// set again before each test, so a test that switches paths itself does not leave its
// choice to the next. CTest runs the suite on paths 2 and 3 as well.
#include "kernel_test_util.h"

#include "core/cpu.h"
#include "core/dispatch.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ktest {

int32_t ForcedPath()
{
    static const int32_t path = [] {
        const char* v = std::getenv("KERNELS_TEST_PATH");
        if (v == nullptr || *v == '\0')
            return -1;
        const int p = std::atoi(v);
        return p >= 0 && p < kern::kPathCount ? p : -1;
    }();
    return path;
}

namespace {

class ForcePathBeforeEachTest : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override
    {
        kern::SetCpuPathForTest(ForcedPath() >= 0 ? ForcedPath() : CpuPathBelowSse2);
    }
};

// Skips every test when this processor cannot run the forced path.
class RequireForcedPath : public testing::Environment {
    void SetUp() override
    {
        uint64_t mask = 0;
        kern::GetCpuFeatures(&mask);
        uint64_t needs = 0;
        switch (ForcedPath()) {
        case CpuPathSsse3: needs = kern::CpuFeatureSsse3; break;
        case CpuPathSsse3Movbe: needs = kern::CpuFeatureSsse3 | kern::CpuFeatureMovbe; break;
        case CpuPathSse41: needs = kern::CpuFeatureSse41; break;
        case CpuPathAvx: needs = kern::CpuFeatureAvx | kern::CpuFeatureOsAvx; break;
        default: break;
        }
        if ((mask & needs) != needs)
            GTEST_SKIP() << "this processor cannot run path " << ForcedPath();
    }
};

const bool kInstalled = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ForcePathBeforeEachTest);
    if (ForcedPath() >= 0)
        testing::AddGlobalTestEnvironment(new RequireForcedPath);
    return true;
}();

} // namespace
} // namespace ktest
