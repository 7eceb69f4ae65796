// Built only with the tests, into the editor's test build
// (velantrix-batch-autorun); never installed. A test in another process
// cannot click the editor's boxes. With VX_TEST_PRINT_PROJECT set, the
// editor prints the images of the project it shows ("[project] a|b|c")
// whenever they change. With VX_TEST_CLOSE_ANSWERS holding answers ("No",
// "Cancel,No", ...), it closes its window as a user would, once its first
// project is shown, and answers each "Save changes" box with the next answer
// in turn: the first only once a file list handed over waits for it (or as
// many as VX_TEST_CLOSE_WAIT_LISTS says), as when second copies or the
// browser hand pictures over while the question is open. With
// VX_TEST_LIST_ANSWERS instead, it closes nothing itself and answers the
// boxes a handed-over list raises, each once it has been open
// VX_TEST_LIST_ANSWER_AFTER_MS; a save prompt then gets the path in
// VX_TEST_SAVE_AS. Each box is printed with its answer.
#include "editor/app/dialogs/FilePrompts.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/ui/frames/CEditorDocTemplate.h"
#include "editor/ui/frames/CMainFrame.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <chrono>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kLookMs = 50;

std::vector<std::string> ProjectPaths(CVelantrixDoc& doc)
{
    std::vector<std::string> paths;
    std::lock_guard<std::recursive_mutex> lock(doc.m_taskLoad.m_mutex);
    for (const auto& pItem : static_cast<const CTaskParamsLoad&>(*doc.m_taskLoad.m_pParams).m_items)
        paths.push_back(pItem->GetPath().string());
    return paths;
}

class CCloseQuestionAutoanswer : public QObject {
public:
    CCloseQuestionAutoanswer(std::vector<std::string> answers, bool bPrintProject, size_t nWaitLists, bool bListAnswers,
        int nAnswerAfterMs, QObject* pParent)
        : QObject(pParent)
        , m_answers(std::move(answers))
        , m_bPrintProject(bPrintProject)
        , m_nWaitLists(nWaitLists)
        , m_bListAnswers(bListAnswers)
        , m_nAnswerAfterMs(nAnswerAfterMs)
    {
        auto* pTimer = new QTimer(this);
        connect(pTimer, &QTimer::timeout, this, [this] { Look(); });
        pTimer->start(kLookMs);
    }

private:
    void Look()
    {
        CMainFrame* pFrame = GetMainFrame();
        CVelantrixDoc* pDoc = pFrame != nullptr ? pFrame->GetDocTemplate().GetDocument() : nullptr;
        if (pDoc != nullptr && m_bPrintProject) {
            std::string strLine;
            for (const std::string& strPath : ProjectPaths(*pDoc))
                strLine += (strLine.empty() ? "" : "|") + strPath;
            if (!strLine.empty() && strLine != m_strPrinted) {
                m_strPrinted = strLine;
                std::printf("[project] %s\n", strLine.c_str());
                std::fflush(stdout);
            }
        }
        if (m_answers.empty())
            return;
        if (!m_bCloseAsked && !m_bListAnswers) {
            if (pDoc == nullptr || !pFrame->isVisible() || QApplication::activeModalWidget() != nullptr)
                return;
            m_bCloseAsked = true;
            // From a timer of its own: close() asks its question in a loop
            // of its own, and this look must go on meanwhile.
            QTimer::singleShot(0, pFrame, [pFrame] { pFrame->close(); });
            return;
        }
        auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (pBox == nullptr || !pBox->isVisible() || pBox == m_pAnswered)
            return;
        if (m_bListAnswers) {
            // Left open as long as asked, as a user who is away would.
            const auto now = std::chrono::steady_clock::now();
            if (pBox != m_pSeen) {
                m_pSeen = pBox;
                m_seenAt = now;
                std::printf("[asked] %s\n", pBox->text().toStdString().c_str());
                std::fflush(stdout);
            }
            if (now - m_seenAt < std::chrono::milliseconds(m_nAnswerAfterMs))
                return;
        } else if (m_nAnswered == 0 && theApp.GetPendingTransferCount() < m_nWaitLists) {
            return; // the first answer waits for the lists handed over meanwhile
        }
        const std::string strAnswer = m_nAnswered < m_answers.size() ? m_answers[m_nAnswered] : "No";
        const QMessageBox::StandardButton button = strAnswer == "Yes" ? QMessageBox::Yes
            : strAnswer == "Cancel"                                   ? QMessageBox::Cancel
                                                                      : QMessageBox::No;
        QAbstractButton* pButton = pBox->button(button);
        if (pButton == nullptr)
            return;
        std::printf("[box] %s -> %s\n", pBox->text().toStdString().c_str(), strAnswer.c_str());
        std::fflush(stdout);
        ++m_nAnswered;
        m_pAnswered = pBox;
        pButton->click();
    }

    const std::vector<std::string> m_answers;
    const bool m_bPrintProject;
    const size_t m_nWaitLists;
    const bool m_bListAnswers;
    const int m_nAnswerAfterMs;
    QPointer<QMessageBox> m_pSeen;
    std::chrono::steady_clock::time_point m_seenAt;
    bool m_bCloseAsked = false;
    size_t m_nAnswered = 0;
    QPointer<QMessageBox> m_pAnswered;
    std::string m_strPrinted;
};

void InstallCloseQuestionAutoanswer()
{
    const char* pszListAnswers = std::getenv("VX_TEST_LIST_ANSWERS");
    const char* pszAnswers = pszListAnswers != nullptr ? pszListAnswers : std::getenv("VX_TEST_CLOSE_ANSWERS");
    const bool bPrintProject = std::getenv("VX_TEST_PRINT_PROJECT") != nullptr;
    const char* pszWaitLists = std::getenv("VX_TEST_CLOSE_WAIT_LISTS");
    const char* pszAfterMs = std::getenv("VX_TEST_LIST_ANSWER_AFTER_MS");
    const size_t nWaitLists = pszWaitLists != nullptr ? std::strtoul(pszWaitLists, nullptr, 10) : 1;
    const int nAfterMs = pszAfterMs != nullptr ? static_cast<int>(std::strtol(pszAfterMs, nullptr, 10)) : 0;
    if (const char* pszSaveAs = std::getenv("VX_TEST_SAVE_AS")) {
        const std::filesystem::path saveAs = pszSaveAs;
        SetFilePromptHandler([saveAs](const SFilePrompt& prompt, std::vector<std::filesystem::path>& paths) {
            if (!prompt.bSave)
                return false;
            std::printf("[save as] %s\n", saveAs.c_str());
            std::fflush(stdout);
            paths.push_back(saveAs);
            return true;
        });
    }
    std::vector<std::string> answers;
    if (pszAnswers != nullptr) {
        std::string strRest = pszAnswers;
        while (!strRest.empty()) {
            const size_t nComma = strRest.find(',');
            answers.push_back(strRest.substr(0, nComma));
            strRest = nComma == std::string::npos ? std::string() : strRest.substr(nComma + 1);
        }
    }
    if (answers.empty() && !bPrintProject)
        return;
    new CCloseQuestionAutoanswer(std::move(answers), bPrintProject, std::max<size_t>(nWaitLists, 1),
        pszListAnswers != nullptr, nAfterMs, QCoreApplication::instance());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallCloseQuestionAutoanswer)
