#pragma once
// SIGTERM, SIGINT and SIGHUP end a program's event loop as a quit does, so
// that it shuts down and saves as when its window is closed: the handler
// only writes a byte to a socket pair, whose notifier runs on the window
// thread. There it closes every modal dialog (a dialog's own loop would
// otherwise keep the program running, and a quit asked before the main
// loop runs does nothing), then runs the program's reaction (a quit of the
// loop unless it names another); until the program ends, dialogs that open
// later are closed as well.

#include <QCoreApplication>
#include <QSocketNotifier>

#include <functional>
#include <memory>

// Installs the handlers; keep the notifier for as long as the loop runs.
// onSignal runs on the window thread once for the signals that arrived
// since it last ran. Null when the socket pair cannot be made (the signals
// then keep their default action).
std::unique_ptr<QSocketNotifier> CatchTerminationSignals(std::function<void()> onSignal = &QCoreApplication::quit);

// True once one of the signals has arrived: a program that has not entered
// its main loop yet must not enter it.
bool IsTerminationRequested();

// Closes the modal dialogs that are open, the top one first (rejected, as
// with Escape); other modal windows are closed.
void CloseModalDialogs();
