#pragma once
// A QApplication for the tests that paint or show widgets: made when the
// process has none, ended with the scope (so that its fonts are released).
// Fixtures of other tests make their own the same way, so the process never
// holds two.
#include <QApplication>

#include <memory>

class CTestQtApp {
public:
    CTestQtApp()
    {
        if (QCoreApplication::instance() == nullptr)
            m_pApp = std::make_unique<QApplication>(m_argc, m_argv);
    }

private:
    int m_argc = 1;
    char m_name[24] = "vx_thumbs_ui_tests";
    char* m_argv[2] = { m_name, nullptr };
    std::unique_ptr<QApplication> m_pApp;
};
