// The browser program: the application object starts the browser, the
// event loop runs it, and the application object shuts it down. SIGTERM,
// SIGINT and SIGHUP end it the same way as closing its window.
#include "browser/app/CExplorerApp.h"
#include "browser/ui/CMainFrame.h"
#include "common/ui/CSplashWnd.h"
#include "thumbs/ui/CFilesIcons.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalFds[2] = { -1, -1 };

void OnSignal(int)
{
    const char c = 1;
    (void)!::write(g_signalFds[0], &c, 1);
}

// Turns the termination signals into a quit of the event loop.
std::unique_ptr<QSocketNotifier> CatchTerminationSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalFds) != 0)
        return nullptr;
    auto pNotifier = std::make_unique<QSocketNotifier>(g_signalFds[1], QSocketNotifier::Read);
    QObject::connect(pNotifier.get(), &QSocketNotifier::activated, [] {
        char buffer[16];
        while (::read(g_signalFds[1], buffer, sizeof(buffer)) > 0) { }
        QCoreApplication::quit();
    });
    struct sigaction action { };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int nSignal : { SIGTERM, SIGINT, SIGHUP })
        ::sigaction(nSignal, &action, nullptr);
    return pNotifier;
}

CMainFrame* MainFrame()
{
    return dynamic_cast<CMainFrame*>(theApp.GetMainWindow());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv); // takes Qt's own options out of argv
    QGuiApplication::setDesktopFileName(QStringLiteral("velantrix-diravura"));
    std::vector<std::string> args(argv + 1, argv + argc);
    auto pSignals = CatchTerminationSignals();
    if (!InitFilesIcons()) {
        std::fprintf(stderr, "velantrix-diravura: the file icons cannot be set up\n");
        return 1;
    }
    theApp.pfnCreateMainWindow = []() -> std::unique_ptr<QMainWindow> {
        auto pFrame = std::make_unique<CMainFrame>(
            theApp.settings, theApp.pProfile.get(), theApp.nThreadCount, theApp.nScreenDpi);
        if (!pFrame->Create())
            return nullptr;
        pFrame->pfnRunEditor = [] { theApp.OnRunEditor(); };
        pFrame->pfnAbout = [] { theApp.OnAppAbout(); };
        return pFrame;
    };
    theApp.pfnApplySettings = [] {
        if (CMainFrame* pFrame = MainFrame())
            pFrame->ApplySettings();
    };
    theApp.pfnStoreWindowState = [] {
        if (CMainFrame* pFrame = MainFrame())
            pFrame->StoreState();
    };
    theApp.pfnShowSplash = [](const SSplashContent& content) -> QWidget* {
        return CSplashWnd::ShowSplash(content, theApp.GetMainWindow());
    };
    if (theApp.InitInstance(args))
        app.exec();
    const int nExitCode = theApp.ExitInstance();
    std::fflush(stdout);
    std::fflush(stderr);
    return nExitCode;
}
