#pragma once
// SIGTERM, SIGINT and SIGHUP end a program's event loop as a quit does, so
// that it shuts down and saves as when its window is closed: the handler
// only writes a byte to a socket pair, whose notifier runs the program's
// reaction (a quit of the loop unless it names another) on the window
// thread.

#include <QCoreApplication>
#include <QSocketNotifier>

#include <functional>
#include <memory>

// Installs the handlers; keep the notifier for as long as the loop runs.
// onSignal runs on the window thread once for the signals that arrived
// since it last ran. Null when the socket pair cannot be made (the signals
// then keep their default action).
std::unique_ptr<QSocketNotifier> CatchTerminationSignals(std::function<void()> onSignal = &QCoreApplication::quit);
