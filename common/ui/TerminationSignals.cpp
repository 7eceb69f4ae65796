#include "common/ui/TerminationSignals.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

int g_signalFds[2] = { -1, -1 };
std::atomic<bool> g_bTerminating { false };

// How often dialogs that open during the shut-down are closed.
constexpr int kCloseDialogsEveryMs = 50;

void OnSignal(int)
{
    const char c = 1;
    (void)!::write(g_signalFds[0], &c, 1);
}

void Terminate(QObject* pOwner, const std::function<void()>& onSignal)
{
    g_bTerminating = true;
    CloseModalDialogs();
    onSignal();
    // A dialog that opens after this (an error box of a start-up that goes
    // on, a question of the shut-down) would wait for a user who is gone.
    if (pOwner->findChild<QTimer*>(QStringLiteral("closeDialogs")) == nullptr) {
        auto* pTimer = new QTimer(pOwner);
        pTimer->setObjectName(QStringLiteral("closeDialogs"));
        QObject::connect(pTimer, &QTimer::timeout, [] {
            CloseModalDialogs();
            QCoreApplication::quit();
        });
        pTimer->start(kCloseDialogsEveryMs);
    }
}

} // namespace

bool IsTerminationRequested()
{
    return g_bTerminating;
}

void CloseModalDialogs()
{
    // Each pass closes the top modal window; one that refuses to close is
    // hidden, which ends its loop as well.
    for (int nPass = 0; nPass < 32; ++nPass) {
        const QPointer<QWidget> pModal = QApplication::activeModalWidget();
        if (pModal == nullptr)
            return;
        if (auto* pDialog = qobject_cast<QDialog*>(pModal.data()))
            pDialog->reject();
        else
            pModal->close();
        if (pModal != nullptr && pModal->isVisible())
            pModal->hide();
    }
}

std::unique_ptr<QSocketNotifier> CatchTerminationSignals(std::function<void()> onSignal)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalFds) != 0)
        return nullptr;
    auto pNotifier = std::make_unique<QSocketNotifier>(g_signalFds[1], QSocketNotifier::Read);
    QSocketNotifier* pOwner = pNotifier.get();
    QObject::connect(pNotifier.get(), &QSocketNotifier::activated, [pOwner, onSignal = std::move(onSignal)] {
        char buffer[16];
        while (::read(g_signalFds[1], buffer, sizeof(buffer)) > 0) { }
        Terminate(pOwner, onSignal);
    });
    struct sigaction action { };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int nSignal : { SIGTERM, SIGINT, SIGHUP })
        ::sigaction(nSignal, &action, nullptr);
    return pNotifier;
}
