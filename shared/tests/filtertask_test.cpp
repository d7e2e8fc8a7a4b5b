#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "shared/FilterTask.h"

namespace {

// The answer QueryIsTaskRunning gives once the work has ended.
HRESULT EndOf(shared::CFilterTask& task, std::function<HRESULT()> work)
{
    if (FAILED(task.Start(std::move(work))))
        return E_UNEXPECTED;
    VARIANT_BOOL running = VARIANT_TRUE;
    HRESULT hr = S_OK;
    while ((hr = task.Poll(&running)) == S_OK && running == VARIANT_TRUE)
        usleep(1000);
    return hr;
}

} // namespace

// The work's result is the answer: a success that says more than S_OK (a damaged source read
// as far as it went) as it came, S_FALSE (an empty stretch closed) as S_OK, and a failure that
// came first, on any thread, before any success.
TEST(FilterTask, TheEndAnswersTheWorksResult)
{
    const HRESULT said = _HRESULT_TYPEDEF_(0x00040A01L);
    shared::CFilterTask task;
    EXPECT_EQ(EndOf(task, [] { return S_OK; }), S_OK);
    EXPECT_EQ(EndOf(task, [] { return S_FALSE; }), S_OK);
    EXPECT_EQ(EndOf(task, [&] { return said; }), said);
    EXPECT_EQ(EndOf(task, [] { return E_OUTOFMEMORY; }), E_OUTOFMEMORY);
    EXPECT_EQ(EndOf(task,
                    [&] {
                        task.Fail(E_ACCESSDENIED);
                        return said;
                    }),
              E_ACCESSDENIED);
    // A new run starts with a clean answer.
    EXPECT_EQ(EndOf(task, [] { return S_OK; }), S_OK);
}
