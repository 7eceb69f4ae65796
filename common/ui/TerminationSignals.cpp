#include "common/ui/TerminationSignals.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

int g_signalFds[2] = { -1, -1 };

void OnSignal(int)
{
    const char c = 1;
    (void)!::write(g_signalFds[0], &c, 1);
}

} // namespace

std::unique_ptr<QSocketNotifier> CatchTerminationSignals(std::function<void()> onSignal)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalFds) != 0)
        return nullptr;
    auto pNotifier = std::make_unique<QSocketNotifier>(g_signalFds[1], QSocketNotifier::Read);
    QObject::connect(pNotifier.get(), &QSocketNotifier::activated, [onSignal = std::move(onSignal)] {
        char buffer[16];
        while (::read(g_signalFds[1], buffer, sizeof(buffer)) > 0) { }
        onSignal();
    });
    struct sigaction action { };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int nSignal : { SIGTERM, SIGINT, SIGHUP })
        ::sigaction(nSignal, &action, nullptr);
    return pNotifier;
}
