// Built only with the tests, into the browser's test build
// (velantrix-diravura-autofavourite); never installed. A test in another
// process cannot click the browser's commands. With VX_TEST_PRINT_FAVOURITES
// set, the browser prints the favourites its panel shows ("[favourites]
// a|b|c") once its window is shown. With VX_TEST_ADD_FAVOURITE set, it then
// gives the command that adds the current folder to the favourites, as a
// user would, once the file that variable names exists (at once when it is
// empty), and prints the favourites again ("[added] a|b|c").
#include "browser/app/BrowserCommands.h"
#include "browser/app/CExplorerApp.h"
#include "browser/ui/CFavouritesList.h"
#include "browser/ui/CMainFrame.h"

#include <QAction>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kLookMs = 50;

void PrintFavourites(const char* pszTag, const CMainFrame& frame)
{
    std::string strLine = pszTag;
    const char* pszSeparator = " ";
    for (const std::string& strFolder : frame.GetFavourites()->GetFolders().GetFolders()) {
        strLine += pszSeparator + strFolder;
        pszSeparator = "|";
    }
    std::printf("%s\n", strLine.c_str());
    std::fflush(stdout);
}

class CFavouriteAutoadd : public QObject {
public:
    CFavouriteAutoadd(bool bPrint, const char* pszTrigger, QObject* pParent)
        : QObject(pParent)
        , m_bPrint(bPrint)
        , m_bAdd(pszTrigger != nullptr)
        , m_trigger(pszTrigger != nullptr ? pszTrigger : "")
    {
        auto* pTimer = new QTimer(this);
        connect(pTimer, &QTimer::timeout, this, [this] { Look(); });
        pTimer->start(kLookMs);
    }

private:
    void Look()
    {
        auto* pFrame = dynamic_cast<CMainFrame*>(theApp.GetMainWindow());
        if (pFrame == nullptr || !pFrame->isVisible())
            return;
        if (m_bPrint) {
            m_bPrint = false;
            PrintFavourites("[favourites]", *pFrame);
        }
        std::error_code error;
        if (m_bAdd && (m_trigger.empty() || std::filesystem::exists(m_trigger, error))) {
            m_bAdd = false;
            pFrame->GetAction(ID_ADD_FAVOURITE)->trigger();
            PrintFavourites("[added]", *pFrame);
        }
    }

    bool m_bPrint;
    bool m_bAdd;
    std::filesystem::path m_trigger;
};

void InstallFavouriteAutoadd()
{
    const bool bPrint = std::getenv("VX_TEST_PRINT_FAVOURITES") != nullptr;
    const char* pszTrigger = std::getenv("VX_TEST_ADD_FAVOURITE");
    if (!bPrint && pszTrigger == nullptr)
        return;
    new CFavouriteAutoadd(bPrint, pszTrigger, QCoreApplication::instance());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallFavouriteAutoadd)
