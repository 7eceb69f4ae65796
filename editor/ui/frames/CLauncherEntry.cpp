/*
 * Sends the program's batch progress to the desktop launcher as a session bus signal.
 * SessionBusIfAny picks a connection without starting a bus, and Properties turns a state and
 * counts into the signal's dictionary. SetProgress sends that dictionary only when it differs from
 * m_shown, the last one set. The destructor sets None, so the launcher is cleared when the entry
 * goes.
 */
#include "editor/ui/frames/CLauncherEntry.h"

#include <QDBusMessage>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

const char* const CLauncherEntry::kObjectPath = "/com/canonical/unity/launcherentry/velantrix";
const char* const CLauncherEntry::kInterface = "com.canonical.Unity.LauncherEntry";

CLauncherEntry::CLauncherEntry(const QString& strDesktopFile, const QDBusConnection& connection)
    : m_strUri(QStringLiteral("application://") + strDesktopFile)
    , m_connection(connection)
    , m_shown(Properties(EState::None, 0, 0))
{
}

CLauncherEntry::~CLauncherEntry()
{
    // Sends the all-hidden dictionary unless None is already the state shown.
    SetProgress(EState::None);
}

QDBusConnection CLauncherEntry::SessionBusIfAny()
{
    // Without an address the bus library would try to start a bus of its
    // own (and say so when it cannot); only a bus the session has is used.
    // "disabled:" is the address that says there is none.
    const char* pszAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // The comparison covers the whole nine-character prefix, so any address that begins with it
    // counts as no bus.
    if (pszAddress != nullptr && std::strncmp(pszAddress, "disabled:", 9) == 0)
        return QDBusConnection(QStringLiteral("vx-no-session-bus"));
    bool bBus = pszAddress != nullptr && pszAddress[0] != '\0';
    if (!bBus) {
        const char* pszRuntime = std::getenv("XDG_RUNTIME_DIR");
        struct stat status { };
        // Only an absolute runtime folder is tried, and its "bus" entry must be a socket; a
        // regular file of that name is not taken.
        bBus = pszRuntime != nullptr && pszRuntime[0] == '/'
            && ::stat((std::string(pszRuntime) + "/bus").c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
    }
    if (!bBus)
        return QDBusConnection(QStringLiteral("vx-no-session-bus"));
    return QDBusConnection::sessionBus();
}

QVariantMap CLauncherEntry::Properties(EState state, size_t nDone, size_t nTotal)
{
    const bool bRun = state == EState::Normal;
    // Example: Normal with 3 of 8 done gives progress 0.375 and count 5. With 10 of 8, progress is
    // clamped to 1.0 and count is 0. With nTotal 0, progress is 0.0 rather than a division by
    // zero.
    const size_t nLeft = bRun && nTotal > nDone ? nTotal - nDone : 0;
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"),
        bRun && nTotal > 0 ? static_cast<double>(nDone < nTotal ? nDone : nTotal) / static_cast<double>(nTotal) : 0.0);
    properties.insert(QStringLiteral("progress-visible"), bRun);
    properties.insert(QStringLiteral("count"), static_cast<qint64>(nLeft));
    properties.insert(QStringLiteral("count-visible"), bRun);
    // Error hides progress and count, whose values stay zero, and shows only the urgent flag.
    properties.insert(QStringLiteral("urgent"), state == EState::Error);
    return properties;
}

void CLauncherEntry::SetProgress(EState state, size_t nDone, size_t nTotal)
{
    const QVariantMap properties = Properties(state, nDone, nTotal);
    if (properties == m_shown)
        return;
    // m_shown changes even without a connection, so GetShown reports the state set although
    // nothing was sent.
    m_shown = properties;
    if (!m_connection.isConnected())
        return;
    QDBusMessage message = QDBusMessage::createSignal(
        QString::fromLatin1(kObjectPath), QString::fromLatin1(kInterface), QStringLiteral("Update"));
    message << m_strUri << properties;
    m_connection.send(message);
}
