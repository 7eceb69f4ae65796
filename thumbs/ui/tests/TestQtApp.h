#pragma once
// A QApplication for the tests that paint or show widgets: made when the
// process has none, ended with the scope (so that its fonts are released).
// Fixtures of other tests make their own the same way, so the process never
// holds two.
#include <QApplication>
#include <QCursor>
#include <QScreen>

#include <memory>

class CTestQtApp {
public:
    CTestQtApp()
    {
        if (QCoreApplication::instance() != nullptr)
            return;
        m_pApp = std::make_unique<QApplication>(m_argc, m_argv);
        // The test's X server runs on from one test program to the next:
        // the pointer starts where a server that has just started puts it,
        // in the middle of the screen, over none of the test's windows.
        if (QGuiApplication::platformName() == QLatin1String("xcb") && QGuiApplication::primaryScreen() != nullptr)
            QCursor::setPos(QGuiApplication::primaryScreen(), QGuiApplication::primaryScreen()->geometry().center());
    }

private:
    int m_argc = 1;
    char m_name[24] = "vx_thumbs_ui_tests";
    char* m_argv[2] = { m_name, nullptr };
    std::unique_ptr<QApplication> m_pApp;
};
