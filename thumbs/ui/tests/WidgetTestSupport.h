#pragma once
// Helpers of the widget tests: waiting for a condition while the event loop
// runs (QTest's own QTRY_* macros report to QTest, not to GoogleTest), the
// build folder's screenshots/ folder, where tests leave pictures of windows
// for a reviewer, a gate that holds a worker thread until the test has
// acted, and a second run of a test on the offscreen platform.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include "cmake/TestHome.h"
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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

// Holds the threads that pass through Wait until the test opens it (a
// hook of the code under test calls Wait). Shared with the hook, so that a
// thread still in it when the test has ended finds it; Open on every way
// out of the test (SOpenAtEnd), so that no thread waits for a test that
// has given up. A thread waits a minute at most.
class CTestGate {
public:
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bOpen = true;
        }
        m_opened.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_opened.wait_for(lock, std::chrono::minutes(1), [this] { return m_bOpen; });
    }
    struct SOpenAtEnd {
        std::shared_ptr<CTestGate> pGate;
        ~SOpenAtEnd() { pGate->Open(); }
    };

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_bOpen = false;
};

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
