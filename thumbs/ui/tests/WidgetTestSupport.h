#pragma once
// Helpers of the widget tests: waiting for a condition while the event loop
// runs (QTest's own QTRY_* macros report to QTest, not to GoogleTest), and
// the build folder's screenshots/ folder, where tests leave pictures of
// windows for a reviewer.
#include <QElapsedTimer>
#include <QTest>

#include <filesystem>
#include <functional>
#include <string>

// Runs the event loop until bDone holds (true) or nMs have passed (false).
inline bool WaitFor(const std::function<bool()>& bDone, int nMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!bDone()) {
        if (timer.elapsed() > nMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// The path of a screenshot of that name; the folder is made when missing.
inline std::string ScreenshotPath(const std::string& strName)
{
    const std::string strFolder = VX_TEST_HOME "/../screenshots";
    std::filesystem::create_directories(strFolder);
    return strFolder + "/" + strName;
}
