// The editor program: the application object starts the editor, the event
// loop runs it, and the application object shuts it down. SIGTERM, SIGINT
// and SIGHUP end it the same way as closing its window, except that a batch
// run is stopped without asking.
#include "common/ui/AppTheme.h"
#include "common/ui/CSplashWnd.h"
#include "common/ui/ScreenProfile.h"
#include "common/ui/TerminationSignals.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/ui/dialogs/CConfigurationSheet.h"
#include "editor/ui/dialogs/CSaveFileDialog.h"
#include "editor/ui/frames/CEditorDocTemplate.h"
#include "editor/ui/frames/CMainFrame.h"
#include "image/core/ImageBufferPool.h"
#include "thumbs/ui/CFilesIcons.h"

#include <QApplication>
#include <QMainWindow>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv)
{
    InitImageMemory(); // before any thread
    QApplication app(argc, argv); // takes Qt's own options out of argv
    QGuiApplication::setDesktopFileName(QStringLiteral("velantrix"));
    ApplyAppTheme(); // before any window: every window and dialog takes the one look
    std::vector<std::string> args(argv + 1, argv + argc);
    auto pSignals = CatchTerminationSignals(OnEditorTerminationSignal);
    // The main window lives here, not in the application object (a static):
    // an exit() from inside the loop never destroys it.
    std::unique_ptr<QMainWindow> pMainWnd;
    theApp.pMainWindowHolder = &pMainWnd;
    InitFilesIcons(); // the file icons of the image strip
    theApp.pfnRunConfiguration
        = [](CConfiguration& config) { return RunConfigurationSheet(config, theApp.GetMainWindow()); };
    SetSaveDialogHandler(RunSaveFileDialog);
    theApp.pfnReadScreenProfile = ReadScreenIccProfile;
    theApp.pfnCreateMainWindow = []() -> std::unique_ptr<QMainWindow> {
        auto pFrame = std::make_unique<CMainFrame>();
        if (!pFrame->Create())
            return nullptr;
        return pFrame;
    };
    auto toMainFrame = [](const STransferList& list) {
        CMainFrame* pFrame = GetMainFrame();
        return pFrame != nullptr ? pFrame->OnFilesTransferred(list) : 0;
    };
    // Without a screen nobody could look at a project window: the images
    // are then processed headless, as before there were windows. A batch
    // list has no headless run: it opens the batch form without a screen
    // too, filled from the job as on a screen.
    theApp.pfnBatchListTransferred = toMainFrame;
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        theApp.pfnOpenFirstDocument = [] {
            CMainFrame* pFrame = GetMainFrame();
            if (pFrame == nullptr)
                return false;
            const CVelantrixCommandLineInfo& cmd = theApp.cmdInfo;
            const std::string strPath = !cmd.imagePaths.empty() ? cmd.imagePaths.front() : cmd.strProjectPath;
            return pFrame->GetDocTemplate().OpenDocumentFile(strPath, true) != nullptr;
        };
        theApp.pfnFilesTransferred = toMainFrame;
    }
    theApp.pfnShowSplash = [](const SSplashContent& content) -> QWidget* {
        return CSplashWnd::ShowSplash(content, theApp.GetMainWindow());
    };
    theApp.updateChecker.pfnCloseSplash = CSplashWnd::CloseSplash;
    // A termination signal that came during start-up (a dialog of it was
    // closed) ends the program before its loop.
    if (theApp.InitInstance(args) && !IsTerminationRequested())
        app.exec();
    const int nExitCode = theApp.ExitInstance();
    theApp.pMainWindowHolder = nullptr;
    std::fflush(stdout);
    std::fflush(stderr);
    if (theApp.IsWorkLeft())
        std::_Exit(nExitCode); // never wait without a limit for work that would not stop
    return nExitCode;
}
