// What the benchmarks of window work measure of the window thread: how long
// it went without running its ticks, and how much of that it spent
// delivering events (our own code's share), beside an application object
// that sums the time of its outermost event deliveries.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// Time the window thread spent delivering events (the outermost ones; nested
// deliveries are inside them), summed since the last read.
inline qint64 g_nDeliveryNs = 0;

// The window thread's ticks: the longest wall-clock gap between two, and the
// most time between two that the thread spent delivering events.
class CTickWatch {
public:
    CTickWatch()
    {
        m_ticks.setTimerType(Qt::PreciseTimer);
        m_ticks.setInterval(1);
        QObject::connect(&m_ticks, &QTimer::timeout, [this] { Tick(); });
    }
    void Start()
    {
        m_clock.start();
        m_nLastTick = 0;
        g_nDeliveryNs = 0;
        m_ticks.start();
    }
    void Stop() { m_ticks.stop(); }
    double LongestGapMs() const { return static_cast<double>(m_nLongestGap) / 1e6; }
    double LongestBusyMs() const { return static_cast<double>(m_nLongestBusy) / 1e6; }

private:
    void Tick()
    {
        const qint64 nNow = m_clock.nsecsElapsed();
        m_nLongestGap = std::max(m_nLongestGap, nNow - m_nLastTick);
        m_nLongestBusy = std::max(m_nLongestBusy, g_nDeliveryNs);
        m_nLastTick = nNow;
        g_nDeliveryNs = 0;
    }

    QTimer m_ticks;
    QElapsedTimer m_clock;
    qint64 m_nLastTick = 0;
    qint64 m_nLongestGap = 0;
    qint64 m_nLongestBusy = 0;
};

// Sums the time of the outermost event deliveries for the ticks; with
// VX_BENCH_SLOW_EVENTS set, prints every event that takes more than 2 ms
// with its receiver, nested ones indented.
class CTimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* pReceiver, QEvent* pEvent) override
    {
        if (QThread::currentThread() != thread())
            return QApplication::notify(pReceiver, pEvent);
        const int nType = pEvent->type();
        QElapsedTimer timer;
        timer.start();
        ++m_nDepth;
        const bool bResult = QApplication::notify(pReceiver, pEvent);
        --m_nDepth;
        const qint64 nNs = timer.nsecsElapsed();
        if (m_nDepth == 0)
            g_nDeliveryNs += nNs;
        if (m_bReport && nNs > 2000000)
            std::fprintf(stderr, "%*sslow event: %.1f ms, type %d, %s\n", m_nDepth * 2, "",
                static_cast<double>(nNs) / 1e6, nType, pReceiver->metaObject()->className());
        return bResult;
    }

private:
    const bool m_bReport = std::getenv("VX_BENCH_SLOW_EVENTS") != nullptr;
    int m_nDepth = 0;
};

// The benchmarks' main: the registered benchmarks under a timed application
// (on the offscreen platform unless one is chosen).
inline int RunWindowBenchmarks(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    CTimedApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
