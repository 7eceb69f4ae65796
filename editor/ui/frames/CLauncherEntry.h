#pragma once
// The program's progress on the desktop's launcher (task bar or dock): the
// LauncherEntry signal that desktops and docks listen for on the session
// bus ("Update" of com.canonical.Unity.LauncherEntry, with the program's
// desktop file as an application address and a dictionary of what to show).
// The batch form shows its run there: the part done as a progress bar and
// the image sets left as a count. Without a session bus nothing is sent.

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include <cstddef>

class CLauncherEntry {
public:
    enum class EState {
        // Nothing shown.
        None,
        // A run: its progress and the sets it has left.
        Normal,
        // A run ended by an error: nothing shown but the entry's call for
        // attention.
        Error,
    };

    // Sends for the desktop file strDesktopFile ("velantrix.desktop") over
    // the connection; a connection that is not connected sends nothing.
    CLauncherEntry(const QString& strDesktopFile, const QDBusConnection& connection);
    // Clears what is shown.
    ~CLauncherEntry();
    CLauncherEntry(const CLauncherEntry&) = delete;
    CLauncherEntry& operator=(const CLauncherEntry&) = delete;

    // The user's session bus when there is one: the address the session
    // gives, or the bus socket in the runtime folder. Otherwise a connection
    // that is not connected: no bus is started and nothing is printed.
    static QDBusConnection SessionBusIfAny();

    // Shows the state; nDone of nTotal sets done. Sends only changes.
    void SetProgress(EState state, size_t nDone = 0, size_t nTotal = 0);

    // What Update carries for a state: "progress" (done / total, 0..1),
    // "progress-visible", "count" (sets left), "count-visible" and "urgent".
    static QVariantMap Properties(EState state, size_t nDone, size_t nTotal);
    // What is shown now (the Properties of the last state set).
    const QVariantMap& GetShown() const { return m_shown; }
    // The application address of the signal ("application://" + file).
    const QString& GetApplicationUri() const { return m_strUri; }

    // The signal's object path and interface.
    static const char* const kObjectPath;
    static const char* const kInterface;

private:
    const QString m_strUri;
    QDBusConnection m_connection;
    QVariantMap m_shown;
};
