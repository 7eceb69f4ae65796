#pragma once
// SIGTERM, SIGINT and SIGHUP end a program's event loop as a quit does, so
// that it shuts down and saves as when its window is closed: the handler
// only writes a byte to a socket pair, whose notifier quits the loop on the
// window thread.

#include <QSocketNotifier>

#include <memory>

// Installs the handlers; keep the notifier for as long as the loop runs.
// Null when the socket pair cannot be made (the signals then keep their
// default action).
std::unique_ptr<QSocketNotifier> CatchTerminationSignals();
