#pragma once
// A QApplication for the tests that paint or show widgets: made when the
// process has none and kept to the end of the process, so every test of the
// program shares one.
#include <QApplication>

inline void EnsureTestQtApp()
{
    if (QCoreApplication::instance() != nullptr)
        return;
    static int s_argc = 1;
    static char s_name[] = "vx_thumbs_ui_tests";
    static char* s_argv[] = { s_name, nullptr };
    new QApplication(s_argc, s_argv);
}
