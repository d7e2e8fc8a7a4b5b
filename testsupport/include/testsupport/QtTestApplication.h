// The Qt application of a test program: one per process, named as the program is, made by a
// global test environment before any test runs (on the offscreen platform the test wrapper sets).
#pragma once

#include <errno.h> // program_invocation_short_name

#include <QApplication>

namespace testsupport {

inline QApplication* MakeQtTestApplication()
{
    static int argc = 1;
    static char* argv[] = {program_invocation_short_name, nullptr};
    return new QApplication(argc, argv);
}

} // namespace testsupport
