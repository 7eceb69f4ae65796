#pragma once
// Waiting in widget tests: runs the event loop until a condition holds or
// the time is over (QTRY_* macros report to QTest, not to GoogleTest).
#include <QElapsedTimer>
#include <QTest>

template <class Condition> bool WaitUntil(Condition condition, int nTimeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > nTimeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}
