// The browser program: the application object starts the browser, the
// event loop runs it, and the application object shuts it down. SIGTERM,
// SIGINT and SIGHUP end it the same way as closing its window.
#include "browser/app/CExplorerApp.h"
#include "browser/ui/CExplorerView.h"
#include "browser/ui/CMainFrame.h"
#include "common/ui/AppTheme.h"
#include "common/ui/CSplashWnd.h"
#include "common/ui/ScreenProfile.h"
#include "common/ui/TerminationSignals.h"
#include "image/core/AppServices.h"
#include "image/core/ImageBufferPool.h"
#include "thumbs/ThumbTexts.h"
#include "thumbs/ui/CFilesIcons.h"

#include <QApplication>
#include <QMainWindow>

#include <cstdio>
#include <memory>

namespace {

CMainFrame* MainFrame()
{
    return dynamic_cast<CMainFrame*>(theApp.GetMainWindow());
}

} // namespace

int main(int argc, char** argv)
{
    InitImageMemory(); // before any thread
    QApplication app(argc, argv); // takes Qt's own options out of argv
    QGuiApplication::setDesktopFileName(QStringLiteral("velantrix-diravura"));
    ApplyAppTheme(); // before any window: every window and dialog takes the one look
    std::vector<std::string> args(argv + 1, argv + argc);
    auto pSignals = CatchTerminationSignals();
    // The main window lives here, not in the application object (a static):
    // an exit() from inside the loop never destroys it.
    std::unique_ptr<QMainWindow> pMainWnd;
    theApp.pMainWindowHolder = &pMainWnd;
    SetThumbBrowserBuild(true); // the thumbnail library's texts and stop marks of the browser
    if (!InitFilesIcons()) {
        std::fprintf(stderr, "velantrix-diravura: the file icons cannot be set up\n");
        return 1;
    }
    theApp.pfnReadScreenProfile = ReadScreenIccProfile;
    theApp.pfnCreateMainWindow = []() -> std::unique_ptr<QMainWindow> {
        auto pFrame = std::make_unique<CMainFrame>(
            theApp.settings, theApp.pProfile.get(), theApp.nThreadCount, theApp.nScreenDpi);
        pFrame->SetDisplayProfile(&theApp.displayProfile);
        if (!pFrame->Create())
            return nullptr;
        pFrame->SetRecentFiles(&theApp.recentFiles);
        pFrame->SetVersionText(theApp.version.Format());
        pFrame->pfnRunEditor = [] { theApp.OnRunEditor(); };
        pFrame->pfnAbout = [] { theApp.OnAppAbout(); };
        pFrame->pfnClosing = [] { theApp.SaveSettings(); };
        CExplorerView* pProject = pFrame->GetProjectView();
        pProject->SetEditorProgram([] { return theApp.GetEditorProgram(); });
        // Without a screen no box can be seen: the message goes to the
        // error output as well.
        pProject->pfnReport = [](const std::string& strText) {
            if (QGuiApplication::platformName() == QLatin1String("offscreen"))
                std::fprintf(stderr, "velantrix-diravura: %s\n", strText.c_str());
            ShowErrorMessage(strText);
        };
        return pFrame;
    };
    theApp.pfnApplySettings = [] {
        if (CMainFrame* pFrame = MainFrame())
            pFrame->ApplySettings();
    };
    theApp.pfnOpenDocument = [](const std::string& strPath) {
        if (CMainFrame* pFrame = MainFrame())
            pFrame->GetProjectView()->OpenDocument(strPath);
    };
    theApp.pfnEditorTransfer = [] {
        if (CMainFrame* pFrame = MainFrame())
            pFrame->OnEditorTransfer();
    };
    theApp.pfnStoreWindowState = [] {
        if (CMainFrame* pFrame = MainFrame())
            pFrame->StoreState();
    };
    theApp.pfnShowSplash = [](const SSplashContent& content) -> QWidget* {
        return CSplashWnd::ShowSplash(content, theApp.GetMainWindow());
    };
    // A termination signal that came during start-up (a dialog of it was
    // closed) ends the program before its loop.
    if (theApp.InitInstance(args) && !IsTerminationRequested())
        app.exec();
    const int nExitCode = theApp.ExitInstance();
    theApp.pMainWindowHolder = nullptr;
    std::fflush(stdout);
    std::fflush(stderr);
    return nExitCode;
}
