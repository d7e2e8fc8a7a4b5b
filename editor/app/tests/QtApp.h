// One QApplication for the in-process cases of these tests (offscreen, as the wrapper sets).
#pragma once

#include <QApplication>

inline QApplication& TestQtApp()
{
    static int argc = 1;
    static char name[] = "editor_app_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}
