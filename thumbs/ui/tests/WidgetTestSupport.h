#pragma once
// Helpers of the widget tests: waiting for a condition while the event loop
// runs (QTest's own QTRY_* macros report to QTest, not to GoogleTest), the
// build folder's screenshots/ folder, where tests leave pictures of windows
// for a reviewer, and a second run of a test on the offscreen platform.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include "cmake/TestHome.h"
#include <filesystem>
#include <functional>
#include <string>

// How long a widget test waits for an event it needs (a window shown or
// given the focus, a load or a pass ended): far above what a loaded machine
// with two cores takes, so that only a fault runs into it.
inline constexpr int kEventWaitMs = 60000;

// Runs the event loop until bDone holds (true) or nMs have passed (false).
inline bool WaitFor(const std::function<bool()>& bDone, int nMs = kEventWaitMs)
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
    const std::string strFolder = TestHomeFolder() + "/../screenshots";
    std::filesystem::create_directories(strFolder);
    return strFolder + "/" + strName;
}

// What a run of the current test in a child process printed, and how it
// ended.
struct SChildTestRun {
    bool bFinished = false;
    int nExitCode = -1;
    QString strOutput;
};

// Runs the current test again, alone, in a child process on the offscreen
// platform: for what must hold where there is no X server, checked from a
// test program that runs on one. The child inherits the environment.
inline SChildTestRun RunCurrentTestOffscreen(int nTimeoutMs = 60000)
{
    const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=%1.%2")
                .arg(QString::fromUtf8(pInfo->test_suite_name()), QString::fromUtf8(pInfo->name())) });
    SChildTestRun run;
    run.bFinished = child.waitForFinished(nTimeoutMs);
    if (!run.bFinished)
        child.kill();
    run.strOutput = QString::fromLocal8Bit(child.readAll());
    run.nExitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return run;
}
