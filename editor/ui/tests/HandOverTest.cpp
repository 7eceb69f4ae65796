// File lists handed over through the link (by a second editor or by the
// browser) while the window thread runs a modal dialog over an open,
// modified project. The link thread takes each list at once; the window
// applies it only back at its top level, after the dialog has closed, and
// exactly once: the project under the dialog is the same object until then.
#include "common/MessageBoxes.h"
#include "common/ProfileStore.h"
#include "common/ProgramLink.h"
#include "common/TransferBlock.h"
#include "editor/app/commands/CommandTable.h"
#include "editor/app/dialogs/FilePrompts.h"
#include "editor/app/dialogs/PopupNotification.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/document/SaveFileDialogState.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/tests/TestQtApp.h"
#include "editor/ui/dialogs/CConfigurationSheet.h"
#include "editor/ui/dialogs/CSaveFileDialog.h"
#include "editor/ui/frames/CEditorDocTemplate.h"
#include "editor/ui/frames/CMainFrame.h"
#include "editor/ui/tests/DocLoadPaths.h"
#include "editor/ui/tests/UiWait.h"
#include "image/core/AppServices.h"
#include "platform/LinkSocket.h"
#include "samples/BracketGenerator.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// How long a list waits inside the dialog: the retry looks every 100 ms.
constexpr int kInsideDialogMs = 300;

// Where the modal dialog is entered.
enum class EEntry {
    SaveChanges, // File New over the modified project: "Save changes?"
    SaveChangesOfHandOver, // a list applied at the top level asks "Save changes?"
    SaveImage, // the image save dialog
    OpenImages, // the open-images prompt
    LoadSettings, // the settings open prompt
    SavePreset, // the settings save prompt
    OpenProject, // File Open's prompt
    Configuration, // the configuration sheet
};

enum class EAnswer { Yes, No, Cancel, Accept, Reject };

struct SHandOverRow {
    const char* pszName;
    EEntry entry;
    EAnswer answer;
    // Lists handed over from inside the dialog.
    int nInside;
};

std::ostream& operator<<(std::ostream& out, const SHandOverRow& row)
{
    return out << row.pszName;
}

bool IsSaveChanges(EEntry entry)
{
    return entry == EEntry::SaveChanges || entry == EEntry::SaveChangesOfHandOver;
}

// The boxes shown once the row's dialog has closed: "No" to each.
struct SNoBoxes : IMessageBoxes {
    int32_t MessageBox(const std::string& strText, uint32_t) override
    {
        texts.push_back(strText);
        return IDNO;
    }
    std::vector<std::string> texts;
};

// A list as the link thread receives it.
struct SHandOver {
    uint32_t nKind;
    std::vector<std::string> paths;
};

// Sends the list exactly as the link's thread does: the request decoded and
// answered on a thread that is not the window's. A list from which the
// browser removes what the editor takes is kept with its reply (returned in
// *ppReply), which the window answers once it has applied the list: -1 then.
int32_t HandOver(const SHandOver& handOver, std::shared_ptr<CLinkReply>* ppReply = nullptr)
{
    SLinkRequest request;
    request.nMsg = LINK_MSG_EDITOR_TRANSFER;
    if (handOver.nKind == FILE_LIST_KIND_INSTANCE) {
        request.payload = BuildInstanceTransferBlock(handOver.paths);
    } else {
        STransferList list;
        list.fileListKind = handOver.nKind;
        list.values.assign(handOver.paths.size(), 1);
        list.paths = handOver.paths;
        request.payload = BuildTransferBlock(list);
    }
    EXPECT_FALSE(request.payload.empty());
    request.wParam = static_cast<uint32_t>(request.payload.size());
    int32_t nAnswer = -1;
    auto pReply = std::make_shared<CLinkReply>();
    std::thread([&] {
        if (!theApp.DeferLinkRequest(request, pReply))
            nAnswer = theApp.OnLinkRequest(request);
    }).join();
    if (nAnswer == -1 && ppReply != nullptr)
        *ppReply = pReply;
    return nAnswer;
}

// The program's open and save prompt: a modal file dialog of its own loop
// (on the offscreen platform the program counts a prompt as cancelled, so
// the test shows it).
bool ShowFilePrompt(const SFilePrompt& prompt, std::vector<fs::path>& paths)
{
    QFileDialog dialog(GetMessageOwner(), QString::fromStdString(prompt.strTitle));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(prompt.bSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (prompt.bSave)
        dialog.setFileMode(QFileDialog::AnyFile);
    else
        dialog.setFileMode(prompt.bMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!prompt.initialFolder.empty())
        dialog.setDirectory(QString::fromStdString(prompt.initialFolder.string()));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    for (const QString& file : dialog.selectedFiles())
        paths.emplace_back(file.toStdString());
    return !paths.empty();
}

class HandOverFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxhandoverXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_pSavedProfile = std::move(theApp.pProfile);
        theApp.pProfile = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
        theApp.settings.bResetUI = false;
        theApp.settings.SetStoredSettingsSlot(IDR_FILES_FRAME, nullptr);
        m_strSavedSaveFolder = theApp.settings.strLastSaveFolder;
        m_nSavedCodec = theApp.settings.nFileDlgCodec;
        m_bSavedExif = theApp.settings.bFileDlgExif;
        m_bSavedLzw = theApp.settings.bFileDlgLZW;
        theApp.cmdInfo = CVelantrixCommandLineInfo();
        m_pSavedBoxes = g_app.pMessageBoxes;
        g_app.pMessageBoxes = &m_realBoxes;
        // Driven by processEvents, not exec(): the top level is depth 0.
        theApp.nTopLoopLevel = 0;
        theApp.StartTransferQueue();
        SetFilePromptHandler([this](const SFilePrompt& prompt, std::vector<fs::path>& paths) {
            if (!m_bRealPrompts) {
                // "Save As" of "Save changes?" Yes: the project goes into the test folder.
                if (!prompt.bSave)
                    return false;
                paths.push_back(m_root / "kept.vxh");
                return true;
            }
            const bool bChosen = ShowFilePrompt(prompt, paths);
            m_prompted = paths;
            return bChosen;
        });
        SetSaveDialogHandler(RunSaveFileDialog);
        theApp.pfnRunConfiguration
            = [this](CConfiguration& config) { return RunConfigurationSheet(config, m_pFrame.get()); };
        theApp.pfnFilesTransferred = [this](const STransferList& list) {
            m_applied.push_back(list.paths);
            return m_pFrame != nullptr ? m_pFrame->OnFilesTransferred(list) : 0;
        };

        SBracketSpec spec;
        spec.nWidth = 96;
        spec.nHeight = 64;
        m_bracket = WriteBracket(spec, m_root / "shots", EBracketFormat::Jpeg8);
        ASSERT_EQ(m_bracket.size(), 3u);
        m_inside = { { FILE_LIST_KIND_INSTANCE, { m_bracket[1].string(), m_bracket[2].string() } },
            { FILE_LIST_KIND_FILES, { m_bracket[2].string() } } };
    }

    void TearDown() override
    {
        m_pWatch.reset();
        // A list a failed row left waits for no window.
        theApp.pfnFilesTransferred = [](const STransferList&) { return 0; };
        if (theApp.GetPendingTransferCount() > 0) {
            WaitUntil([] { return theApp.GetPendingTransferCount() == 0; });
            QTest::qWait(150); // the retry has fired
        }
        m_pFrame.reset();
        theApp.pfnFilesTransferred = nullptr;
        theApp.pfnRunConfiguration = nullptr;
        SetSaveDialogHandler(nullptr);
        SetFilePromptHandler(nullptr);
        SetMessageOwner(nullptr);
        theApp.nTopLoopLevel = 1;
        theApp.cmdInfo = CVelantrixCommandLineInfo();
        theApp.settings.SetStoredSettingsSlot(IDR_FILES_FRAME, nullptr);
        theApp.settings.strLastSaveFolder = m_strSavedSaveFolder;
        theApp.settings.nFileDlgCodec = m_nSavedCodec;
        theApp.settings.bFileDlgExif = m_bSavedExif;
        theApp.settings.bFileDlgLZW = m_bSavedLzw;
        theApp.pProfile = std::move(m_pSavedProfile);
        g_app.pMessageBoxes = m_pSavedBoxes;
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    std::vector<std::string> BracketPaths() const
    {
        return std::vector<std::string>(m_bracket.begin(), m_bracket.end());
    }

    // The main window with the bracket open as a modified project.
    void OpenModifiedProject()
    {
        m_pFrame = std::make_unique<CMainFrame>();
        ASSERT_TRUE(m_pFrame->Create());
        m_pFrame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pFrame.get(), kEventWaitMs));
        QApplication::setActiveWindow(m_pFrame.get());
        SetMessageOwner(m_pFrame.get());
        for (const fs::path& p : m_bracket)
            theApp.cmdInfo.imagePaths.push_back(p.string());
        m_pDoc = m_pFrame->GetDocTemplate().OpenDocumentFile(m_bracket.front().string(), true);
        ASSERT_NE(m_pDoc, nullptr);
        ASSERT_TRUE(m_pDoc->IsModified());
        m_strQuestion = "Save changes to " + m_pDoc->GetTitle() + "?";
        ASSERT_EQ(LoadPaths(*m_pDoc), BracketPaths());
    }

    // Runs action once, on the first modal dialog of a nested loop from now on.
    void WhenDialogRuns(std::function<void(QWidget*)> action)
    {
        m_pWatch = std::make_unique<QTimer>();
        m_pWatch->setInterval(10);
        QObject::connect(m_pWatch.get(), &QTimer::timeout, [this, action] {
            QWidget* pModal = QApplication::activeModalWidget();
            if (pModal == nullptr || !pModal->isVisible())
                return;
            m_pWatch->stop();
            action(pModal);
        });
        m_pWatch->start();
    }

    // Whether the dialog is the one the row enters.
    bool IsRowDialog(QWidget* pDialog, EEntry entry) const
    {
        switch (entry) {
        case EEntry::SaveChanges:
        case EEntry::SaveChangesOfHandOver: {
            auto* pBox = qobject_cast<QMessageBox*>(pDialog);
            return pBox != nullptr && pBox->text().toStdString() == m_strQuestion;
        }
        case EEntry::SaveImage:
            return qobject_cast<CSaveFileDialog*>(pDialog) != nullptr;
        case EEntry::OpenImages:
        case EEntry::LoadSettings:
        case EEntry::SavePreset:
        case EEntry::OpenProject:
            return qobject_cast<QFileDialog*>(pDialog) != nullptr;
        case EEntry::Configuration:
            return qobject_cast<CConfigurationSheet*>(pDialog) != nullptr;
        }
        return false;
    }

    // Closes the row's dialog with the row's answer, as the user would.
    void Answer(QWidget* pDialog, const SHandOverRow& row)
    {
        auto* pBox = qobject_cast<QMessageBox*>(pDialog);
        switch (row.answer) {
        case EAnswer::Yes:
            pBox->button(QMessageBox::Yes)->click();
            return;
        case EAnswer::No:
            pBox->button(QMessageBox::No)->click();
            return;
        case EAnswer::Cancel:
        case EAnswer::Reject:
            QTest::keyClick(pDialog, Qt::Key_Escape);
            return;
        case EAnswer::Accept:
            break;
        }
        if (auto* pSave = qobject_cast<CSaveFileDialog*>(pDialog)) {
            pSave->GetFileDialog()->setDirectory(QString::fromStdString(m_root.string()));
            auto* pEdit = pSave->GetFileDialog()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            auto* pButtons = pSave->GetFileDialog()->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            if (pEdit != nullptr && pButtons != nullptr && pButtons->button(QDialogButtonBox::Save) != nullptr) {
                pEdit->setText(QStringLiteral("Result"));
                pButtons->button(QDialogButtonBox::Save)->click();
            }
        } else if (auto* pFiles = qobject_cast<QFileDialog*>(pDialog)) {
            const fs::path chosen = row.entry == EEntry::SavePreset ? m_root / "preset.vxh" : m_bracket[0];
            pFiles->selectFile(QString::fromStdString(chosen.string()));
            // The name box keeps what the user typed while it has the focus.
            if (auto* pEdit = pFiles->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                pEdit->setText(QString::fromStdString(chosen.string()));
            static_cast<QDialog*>(pFiles)->accept(); // the file dialog's checks, then done
        } else if (auto* pSheet = qobject_cast<QDialog*>(pDialog)) {
            pSheet->accept();
        }
        if (pDialog->isVisible()) {
            ADD_FAILURE() << "the dialog did not take the answer";
            static_cast<QDialog*>(pDialog)->done(QDialog::Rejected);
        }
    }

    // Inside the row's dialog: the lists arrive, wait while the dialog's loop
    // runs, and the dialog is answered.
    void InsideDialog(QWidget* pDialog, const SHandOverRow& row)
    {
        m_bInside = true;
        EXPECT_GE(QThread::currentThread()->loopLevel(), 1);
        if (!IsRowDialog(pDialog, row.entry)) {
            auto* pBox = qobject_cast<QMessageBox*>(pDialog);
            ADD_FAILURE() << "another dialog: " << pDialog->metaObject()->className() << " "
                          << (pBox != nullptr ? pBox->text().toStdString() : std::string());
            if (auto* p = qobject_cast<QDialog*>(pDialog))
                p->done(QDialog::Rejected);
            return;
        }
        const size_t nApplied = m_applied.size();
        for (int i = 0; i < row.nInside; ++i) {
            // A second editor's images too: its sender hears that they were
            // taken only once they are.
            std::shared_ptr<CLinkReply> pReply;
            EXPECT_EQ(HandOver(m_inside[i], &pReply), -1) << "answered once applied";
            ASSERT_NE(pReply, nullptr);
            m_replies.push_back(pReply);
        }
        {
            // A dialog a list would raise here is answered as a user would
            // (a list applied inside would close the project under this one).
            QTimer guard;
            QObject::connect(&guard, &QTimer::timeout, [pDialog] {
                QWidget* pModal = QApplication::activeModalWidget();
                if (pModal == nullptr || pModal == pDialog || !pModal->isVisible())
                    return;
                auto* pBox = qobject_cast<QMessageBox*>(pModal);
                ADD_FAILURE() << "a dialog inside the dialog: " << pModal->metaObject()->className() << " "
                              << (pBox != nullptr ? pBox->text().toStdString() : std::string());
                if (pBox != nullptr && pBox->button(QMessageBox::No) != nullptr)
                    pBox->button(QMessageBox::No)->click();
                else
                    QTest::keyClick(pModal, Qt::Key_Escape);
            });
            guard.start(10);
            QTest::qWait(kInsideDialogMs);
        }
        EXPECT_EQ(theApp.GetPendingTransferCount(), static_cast<size_t>(row.nInside));
        for (const std::shared_ptr<CLinkReply>& pReply : m_replies)
            EXPECT_TRUE(pReply->IsWaiting()) << "no answer while the list waits";
        EXPECT_EQ(m_applied.size(), nApplied) << "nothing applied inside the dialog";
        const bool bSameProject = m_pFrame->GetDocTemplate().GetDocument() == m_pDoc;
        EXPECT_TRUE(bSameProject) << "the project under the dialog stays";
        if (bSameProject) {
            EXPECT_EQ(LoadPaths(*m_pDoc), BracketPaths());
            EXPECT_TRUE(m_pDoc->IsModified());
        }
        EXPECT_EQ(m_pFrame->GetTabWorkspace()->count(), 2);
        EXPECT_EQ(QApplication::activeModalWidget(), pDialog);
        // What the lists ask once the dialog has gone is answered "No".
        g_app.pMessageBoxes = &m_laterBoxes;
        Answer(pDialog, row);
    }

    // Runs the row's entry point; returns when its dialog has closed.
    void Enter(const SHandOverRow& row)
    {
        switch (row.entry) {
        case EEntry::SaveChanges:
            m_pFrame->ExecuteCommand(ID_FILE_NEW);
            break;
        case EEntry::SaveChangesOfHandOver:
            EXPECT_EQ(HandOver(m_first, &m_pFirstReply), -1) << "answered once applied";
            // The list is applied at the top level, and its "Save changes?"
            // runs inside this wait.
            EXPECT_TRUE(WaitUntil([&] { return m_bInside; }));
            break;
        case EEntry::SaveImage:
            EXPECT_TRUE(m_pFrame->UpdateCommand(ID_SAVE_IMAGE_AS).IsEnabled());
            m_pFrame->ExecuteCommand(ID_SAVE_IMAGE_AS);
            break;
        case EEntry::OpenImages:
            m_pFrame->ExecuteCommand(ID_OPEN_IMAGES);
            break;
        case EEntry::LoadSettings:
            m_pFrame->ExecuteCommand(ID_LOAD_PRESET);
            break;
        case EEntry::SavePreset:
            m_pFrame->ExecuteCommand(ID_SAVE_AS_PRESET);
            break;
        case EEntry::OpenProject:
            m_pFrame->ExecuteCommand(ID_FILE_OPEN);
            break;
        case EEntry::Configuration:
            m_pFrame->ExecuteCommand(ID_CONFIGURATION);
            break;
        }
    }

    CTestQtApp m_qt;
    fs::path m_root;
    std::vector<fs::path> m_bracket;
    std::unique_ptr<IProfileStore> m_pSavedProfile;
    std::string m_strSavedSaveFolder;
    int32_t m_nSavedCodec = 0;
    bool m_bSavedExif = false;
    bool m_bSavedLzw = false;
    CMessageBoxes m_realBoxes;
    SNoBoxes m_laterBoxes;
    IMessageBoxes* m_pSavedBoxes = nullptr;
    bool m_bRealPrompts = false;
    std::vector<fs::path> m_prompted;
    // The list that raises "Save changes?" itself, and those sent from inside.
    SHandOver m_first { FILE_LIST_KIND_INSTANCE, {} };
    std::vector<SHandOver> m_inside;
    std::vector<std::vector<std::string>> m_applied;
    std::vector<std::shared_ptr<CLinkReply>> m_replies;
    std::shared_ptr<CLinkReply> m_pFirstReply;
    bool m_bInside = false;
    // "Save changes?" of the bracket's project.
    std::string m_strQuestion;
    std::unique_ptr<CMainFrame> m_pFrame;
    CVelantrixDoc* m_pDoc = nullptr;
    std::unique_ptr<QTimer> m_pWatch;
};

class HandOverInDialog : public HandOverFixture, public ::testing::WithParamInterface<SHandOverRow> { };

TEST_P(HandOverInDialog, TheListWaitsForTheDialogAndIsAppliedOnceAtTheTopLevel)
{
    const SHandOverRow& row = GetParam();
    ASSERT_LE(row.nInside, 2);
    OpenModifiedProject();
    ASSERT_FALSE(HasFatalFailure());
    m_first.paths = { m_bracket[0].string(), m_bracket[1].string() };
    m_bRealPrompts = row.entry == EEntry::OpenImages || row.entry == EEntry::LoadSettings
        || row.entry == EEntry::SavePreset || row.entry == EEntry::OpenProject;
    if (row.entry == EEntry::SaveImage) {
        // The save dialog needs the processed image; no full-size question.
        m_pDoc->m_pfnAskFullView = [](bool&) { return static_cast<int32_t>(IDNO); };
        ASSERT_TRUE(
            WaitUntil([&] { return m_pFrame->GetBusyCounter().GetCount() == 0 && m_pDoc->HasTaskOutput(-1); }, 60000));
    }

    WhenDialogRuns([this, &row](QWidget* pDialog) { InsideDialog(pDialog, row); });
    Enter(row);
    ASSERT_TRUE(m_bInside) << "the dialog ran";

    // Back at the top level every list is applied, once, in order.
    const size_t nLists = static_cast<size_t>(row.nInside) + (row.entry == EEntry::SaveChangesOfHandOver ? 1 : 0);
    ASSERT_TRUE(WaitUntil([&] { return m_applied.size() >= nLists && theApp.GetPendingTransferCount() == 0; }));
    QTest::qWait(150);
    ASSERT_EQ(m_applied.size(), nLists) << "each list applied once";
    EXPECT_EQ(m_applied.back(), m_inside[row.nInside - 1].paths);
    EXPECT_EQ(theApp.GetPendingTransferCount(), 0u);
    CVelantrixDoc* pNow = m_pFrame->GetDocTemplate().GetDocument();
    ASSERT_NE(pNow, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return LoadPaths(*pNow) == m_inside[row.nInside - 1].paths; }))
        << "a project with the handed-over images is open";
    EXPECT_FALSE(pNow->IsModified());
    EXPECT_EQ(m_pFrame->GetTabWorkspace()->count(), 2);
    for (const std::shared_ptr<CLinkReply>& pReply : m_replies) {
        EXPECT_EQ(pReply->GetState(), CLinkReply::EState::Answered);
        EXPECT_EQ(pReply->GetAnswer(), 1) << "its images were added";
    }
    if (row.entry == EEntry::SaveChangesOfHandOver) {
        ASSERT_NE(m_pFirstReply, nullptr);
        EXPECT_EQ(m_pFirstReply->GetState(), CLinkReply::EState::Answered);
        EXPECT_EQ(m_pFirstReply->GetAnswer(), row.answer == EAnswer::Cancel ? kTransferRefused : kTransferTaken)
            << "the list that asked is taken unless its question was cancelled";
    }

    // The modified project was asked about again unless its dialog settled it.
    const bool bSettled = IsSaveChanges(row.entry) && row.answer != EAnswer::Cancel;
    ASSERT_EQ(m_laterBoxes.texts.size(), bSettled ? 0u : 1u);
    if (!bSettled) {
        // The title is the open images' (which the open-images prompt changes).
        EXPECT_EQ(m_laterBoxes.texts.front().rfind("Save changes to ", 0), 0u) << m_laterBoxes.texts.front();
    }
    if (row.answer == EAnswer::Yes) {
        EXPECT_TRUE(fs::exists(m_root / "kept.vxh")) << "Yes saved the project first";
    }
    if (row.entry == EEntry::SavePreset) {
        EXPECT_TRUE(fs::exists(m_root / "preset.vxh"));
    }
    if (row.entry == EEntry::OpenImages && row.answer == EAnswer::Accept) {
        EXPECT_EQ(m_prompted, std::vector<fs::path> { m_bracket[0] });
    }
    if (row.entry == EEntry::SaveImage) {
        bool bWritten = false;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_root))
            bWritten = bWritten || entry.path().stem() == "Result";
        EXPECT_EQ(bWritten, row.answer == EAnswer::Accept);
    }
}

const SHandOverRow kRows[] = {
    { "SaveChangesYes", EEntry::SaveChanges, EAnswer::Yes, 1 },
    { "SaveChangesNo", EEntry::SaveChanges, EAnswer::No, 1 },
    { "SaveChangesCancel", EEntry::SaveChanges, EAnswer::Cancel, 1 },
    { "TwoListsDuringSaveChangesThenYes", EEntry::SaveChanges, EAnswer::Yes, 2 },
    { "SaveChangesOfAListYes", EEntry::SaveChangesOfHandOver, EAnswer::Yes, 1 },
    { "SaveChangesOfAListCancel", EEntry::SaveChangesOfHandOver, EAnswer::Cancel, 1 },
    { "SaveImageRejected", EEntry::SaveImage, EAnswer::Reject, 1 },
    { "SaveImageAccepted", EEntry::SaveImage, EAnswer::Accept, 1 },
    { "OpenImagesRejected", EEntry::OpenImages, EAnswer::Reject, 1 },
    { "OpenImagesAccepted", EEntry::OpenImages, EAnswer::Accept, 1 },
    { "LoadSettingsRejected", EEntry::LoadSettings, EAnswer::Reject, 1 },
    { "SavePresetAccepted", EEntry::SavePreset, EAnswer::Accept, 1 },
    { "OpenProjectRejected", EEntry::OpenProject, EAnswer::Reject, 1 },
    { "ConfigurationRejected", EEntry::Configuration, EAnswer::Reject, 1 },
    { "ConfigurationAccepted", EEntry::Configuration, EAnswer::Accept, 2 },
};

INSTANTIATE_TEST_SUITE_P(ModalEntryPoints, HandOverInDialog, ::testing::ValuesIn(kRows),
    [](const ::testing::TestParamInfo<SHandOverRow>& info) { return std::string(info.param.pszName); });

} // namespace

namespace {

// A browser's project item arrives over the modified project: the browser
// is answered only once "Save changes?" is settled, 1 only when the item's
// images were added (it then removes the item), else 0 (it keeps it).
class BrowserItemAtSaveChanges : public HandOverInDialog { };

TEST_P(BrowserItemAtSaveChanges, TheAnswerSaysWhetherTheImagesWereAdded)
{
    const SHandOverRow& row = GetParam();
    OpenModifiedProject();
    ASSERT_FALSE(HasFatalFailure());
    const SHandOver item { FILE_LIST_KIND_PROJECT_ITEM, { m_bracket[1].string(), m_bracket[2].string() } };
    std::shared_ptr<CLinkReply> pReply;
    bool bAsked = false;
    WhenDialogRuns([&](QWidget* pDialog) {
        bAsked = IsRowDialog(pDialog, row.entry);
        EXPECT_TRUE(bAsked) << pDialog->metaObject()->className();
        EXPECT_TRUE(pReply != nullptr && pReply->IsWaiting()) << "no answer while the question is open";
        g_app.pMessageBoxes = &m_laterBoxes;
        Answer(pDialog, row);
    });
    ASSERT_EQ(HandOver(item, &pReply), -1);
    ASSERT_NE(pReply, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return pReply->GetState() == CLinkReply::EState::Answered; }));
    EXPECT_TRUE(bAsked);
    const bool bAdded = row.answer != EAnswer::Cancel;
    EXPECT_EQ(pReply->GetAnswer(), bAdded ? 1 : 0);
    CVelantrixDoc* pNow = m_pFrame->GetDocTemplate().GetDocument();
    ASSERT_NE(pNow, nullptr);
    if (bAdded) {
        EXPECT_TRUE(WaitUntil([&] { return LoadPaths(*pNow) == item.paths; }));
    } else {
        EXPECT_EQ(pNow, m_pDoc) << "the modified project stays";
        EXPECT_EQ(LoadPaths(*m_pDoc), BracketPaths());
        EXPECT_TRUE(m_pDoc->IsModified());
    }
}

// Lists that wait behind the question the window's close asks, when the
// close goes ahead: the window applies none of them, and each sender hears
// at once that the editor is closing (a second editor then takes its
// images up itself, the browser says so); so does every list that comes
// until the link stops, a batch list too.
TEST_F(HandOverFixture, ListsWaitingWhenTheWindowClosesHearThatTheEditorIsClosing)
{
    OpenModifiedProject();
    ASSERT_FALSE(HasFatalFailure());
    const SHandOverRow row { "SaveChangesNo", EEntry::SaveChanges, EAnswer::No, 2 };
    std::vector<std::shared_ptr<CLinkReply>> waiting;
    WhenDialogRuns([&](QWidget* pDialog) {
        for (const SHandOver& handOver : m_inside) {
            std::shared_ptr<CLinkReply> pReply;
            EXPECT_EQ(HandOver(handOver, &pReply), -1);
            ASSERT_NE(pReply, nullptr);
            waiting.push_back(pReply);
        }
        QTest::qWait(kInsideDialogMs);
        for (const std::shared_ptr<CLinkReply>& pReply : waiting)
            EXPECT_TRUE(pReply->IsWaiting()) << "no answer while the question is open";
        // The close goes ahead, as the window's accepted close does.
        theApp.BeginClosing();
        g_app.pMessageBoxes = &m_laterBoxes;
        Answer(pDialog, row);
    });
    Enter(row);
    ASSERT_EQ(waiting.size(), m_inside.size());
    for (const std::shared_ptr<CLinkReply>& pReply : waiting) {
        EXPECT_EQ(pReply->GetState(), CLinkReply::EState::Answered);
        EXPECT_EQ(pReply->GetAnswer(), kTransferClosing);
    }
    QTest::qWait(kInsideDialogMs);
    EXPECT_TRUE(m_applied.empty()) << "nothing is applied once the window closes";
    EXPECT_EQ(theApp.GetPendingTransferCount(), 0u);

    // Later lists, until the link stops.
    for (const uint32_t nKind : { FILE_LIST_KIND_INSTANCE, FILE_LIST_KIND_FILES, FILE_LIST_KIND_PROJECT_ITEM }) {
        std::shared_ptr<CLinkReply> pReply;
        EXPECT_EQ(HandOver({ nKind, { m_bracket[2].string() } }, &pReply), -1) << nKind;
        ASSERT_NE(pReply, nullptr);
        EXPECT_EQ(pReply->GetState(), CLinkReply::EState::Answered) << nKind << ": answered at once";
        EXPECT_EQ(pReply->GetAnswer(), kTransferClosing) << nKind;
    }
    EXPECT_EQ(HandOver({ FILE_LIST_KIND_BATCH, { m_bracket[2].string() } }), kTransferClosing);
    QTest::qWait(kInsideDialogMs);
    EXPECT_TRUE(m_applied.empty());
    EXPECT_EQ(theApp.GetPendingTransferCount(), 0u);
}

const SHandOverRow kBrowserItemRows[] = {
    { "Yes", EEntry::SaveChangesOfHandOver, EAnswer::Yes, 0 },
    { "No", EEntry::SaveChangesOfHandOver, EAnswer::No, 0 },
    { "Cancel", EEntry::SaveChangesOfHandOver, EAnswer::Cancel, 0 },
};

INSTANTIATE_TEST_SUITE_P(SaveChanges, BrowserItemAtSaveChanges, ::testing::ValuesIn(kBrowserItemRows),
    [](const ::testing::TestParamInfo<SHandOverRow>& info) { return std::string(info.param.pszName); });

} // namespace

namespace {

// The program's two ends of the link, in this process: the editor's link
// service as start-up runs it (with a short answer limit), and a browser
// that answers the editor's probe and, asked for its next item, sends the
// list it holds to the editor as the browser does, waiting for the answer
// on a thread of its own.
class CLinkEnds {
public:
    // nSenderWaitMs: how long the sender waits for each word of the editor.
    explicit CLinkEnds(const fs::path& runtime, int nAnswerLimitMs, int nSenderWaitMs = kTransferTimeoutMs)
        : m_nSenderWaitMs(nSenderWaitMs)
    {
        const char* pszRuntime = std::getenv("XDG_RUNTIME_DIR");
        m_bHadRuntime = pszRuntime != nullptr;
        if (m_bHadRuntime)
            m_strSavedRuntime = pszRuntime;
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        m_editor.nAnswerLimitMs = nAnswerLimitMs;
        m_editor.pfnDefer = [](const SLinkRequest& r, const std::shared_ptr<CLinkReply>& pReply) {
            return theApp.DeferLinkRequest(r, pReply);
        };
        m_bEditor = m_editor.Start(
            kEditorLinkName, [](const SLinkRequest& r) { return theApp.OnLinkRequest(r); }, 2000);
        m_bBrowser = m_browser.Start(
            kExplorerLinkName,
            [this](const SLinkRequest& r) -> int32_t {
                if (r.nMsg == LINK_MSG_EXPLORER)
                    return static_cast<int32_t>(LINK_MSG_EXPLORER);
                if (r.nMsg != LINK_MSG_EDITOR_TRANSFER)
                    return 0;
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_sender.joinable())
                    m_sender = std::thread([this] { Send(m_waiting); });
                return 1;
            },
            2000);
    }
    ~CLinkEnds()
    {
        Join();
        m_browser.Stop();
        m_editor.Stop();
        if (m_bHadRuntime)
            ::setenv("XDG_RUNTIME_DIR", m_strSavedRuntime.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    bool IsListening() const { return m_bEditor && m_bBrowser; }

    // What the browser has for the editor's next request.
    void SetWaiting(const SHandOver& handOver) { m_waiting = handOver; }
    // Sends the list to the editor now, as the browser's hand-off does.
    void SendNow(const SHandOver& handOver)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sender = std::thread([this, handOver] { Send(handOver); });
    }
    bool IsAnswered() const { return m_bAnswered; }
    // How often the editor said that it asks its user, and how long the
    // send took (once answered).
    int GetAskingHeard() const { return m_nAsking; }
    std::chrono::milliseconds GetSendTime() const { return m_sendTime.load(); }
    // Once answered: how the send ended, and the answer.
    ELinkResult GetResult() const { return m_result; }
    int32_t GetAnswer() const { return m_nAnswer; }
    void Join()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_sender.joinable())
            m_sender.join();
    }

private:
    void Send(const SHandOver& handOver)
    {
        STransferList list;
        list.fileListKind = handOver.nKind;
        list.values.assign(handOver.paths.size(), 1);
        list.paths = handOver.paths;
        SLinkRequest request;
        request.nMsg = LINK_MSG_EDITOR_TRANSFER;
        request.payload = BuildTransferBlock(list);
        request.wParam = static_cast<uint32_t>(request.payload.size());
        int32_t nAnswer = -1;
        const auto start = std::chrono::steady_clock::now();
        m_result = LinkSendAwaiting(kEditorLinkName, request, m_nSenderWaitMs, &nAnswer, [this](int32_t nWord) {
            if (nWord != kTransferAsking)
                return false;
            ++m_nAsking;
            return true;
        });
        m_sendTime = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        m_nAnswer = nAnswer;
        m_bAnswered = true;
    }

    const int m_nSenderWaitMs;
    std::atomic<int> m_nAsking { 0 };
    std::atomic<std::chrono::milliseconds> m_sendTime { std::chrono::milliseconds(0) };

    CLinkService m_editor;
    CLinkService m_browser;
    bool m_bEditor = false;
    bool m_bBrowser = false;
    bool m_bHadRuntime = false;
    std::string m_strSavedRuntime;
    SHandOver m_waiting { FILE_LIST_KIND_PROJECT_ITEM, {} };
    std::mutex m_mutex;
    std::thread m_sender;
    std::atomic<ELinkResult> m_result { ELinkResult::NotFound };
    std::atomic<int32_t> m_nAnswer { -1 };
    std::atomic<bool> m_bAnswered { false };
};

// The popup notifications shown now.
std::vector<std::string> NotificationTexts()
{
    std::vector<std::string> texts;
    for (QWidget* pWidget : QApplication::topLevelWidgets())
        if (auto* pPopup = qobject_cast<CPopupNotification*>(pWidget); pPopup != nullptr && pPopup->isVisible())
            texts.push_back(pPopup->GetText().toStdString());
    return texts;
}

// The question a list waits for, left open for many times the link's
// answer limit and the sender's own wait, then answered.
struct SLateRow {
    const char* pszName;
    // The list's own "Save changes?" (else File New's, open already when the
    // list arrives), and the answer to it: Yes saves first (its save prompt
    // open as long again).
    bool bListsQuestion;
    bool bYes;
};

std::ostream& operator<<(std::ostream& out, const SLateRow& row)
{
    return out << row.pszName;
}

// A browser's item arrives over the modified project, and the user leaves
// the question open for three times the sender's wait: nothing closes by
// itself. The sender hears again and again that the editor asks its user
// and goes on waiting; the answer, when it comes, is acted on: Yes saves
// the project, No drops it, and the item opens as the new project, the
// sender hearing that it was taken.
class QuestionLeftOpen : public HandOverFixture, public ::testing::WithParamInterface<SLateRow> { };

TEST_P(QuestionLeftOpen, TheSenderWaitsWhileTheEditorAsksAndTheAnswerIsActedOn)
{
    const SLateRow& row = GetParam();
    // Room for the window thread's own work between the questions (File
    // New's new project under the sanitizers), when nothing is said.
    constexpr int kAnswerLimitMs = 3000;
    constexpr int kBeatMs = 200;
    constexpr int kSenderWaitMs = kAnswerLimitMs + 1000;
    constexpr int kOpenMs = 3 * kSenderWaitMs;
    theApp.nTransferAskingBeatMs = kBeatMs;
    theApp.StartTransferQueue();
    struct SBeatBack {
        ~SBeatBack()
        {
            theApp.nTransferAskingBeatMs = kTransferAskingBeatMs;
            theApp.StartTransferQueue();
        }
    } beatBack;
    OpenModifiedProject();
    ASSERT_FALSE(HasFatalFailure());
    m_bRealPrompts = true;
    CLinkEnds link(m_root / "run", kAnswerLimitMs, kSenderWaitMs);
    ASSERT_TRUE(link.IsListening());
    const SHandOver item { FILE_LIST_KIND_PROJECT_ITEM, { m_bracket[1].string(), m_bracket[2].string() } };

    // Every dialog, as it is first seen; each is answered once it has been
    // open kOpenMs. Whether the sender had its outcome while one was open.
    struct SSeen {
        QPointer<QWidget> pDialog;
        std::chrono::steady_clock::time_point since;
    };
    std::vector<SSeen> dialogs;
    bool bQuestionFirst = false;
    bool bAnsweredWhileOpen = false;
    int nAskingAtAnswer = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const auto now = std::chrono::steady_clock::now();
        QWidget* pModal = QApplication::activeModalWidget();
        if (pModal == nullptr || !pModal->isVisible())
            return;
        auto seen
            = std::find_if(dialogs.begin(), dialogs.end(), [pModal](const SSeen& d) { return d.pDialog == pModal; });
        if (seen == dialogs.end()) {
            dialogs.push_back({ pModal, now });
            if (dialogs.size() == 1) {
                bQuestionFirst = IsRowDialog(pModal, EEntry::SaveChanges);
                if (!row.bListsQuestion)
                    link.SendNow(item); // arrives while File New asks
            }
            return;
        }
        if (link.IsAnswered())
            bAnsweredWhileOpen = true;
        if (now - seen->since < std::chrono::milliseconds(kOpenMs))
            return;
        if (auto* pBox = qobject_cast<QMessageBox*>(pModal)) {
            nAskingAtAnswer = link.GetAskingHeard();
            if (QGuiApplication::platformName() == QLatin1String("xcb"))
                pBox->grab().save(QString::fromStdString(
                    ScreenshotPath(std::string("editor-handover-question-open-") + row.pszName + ".png")));
            pBox->button(row.bYes ? QMessageBox::Yes : QMessageBox::No)->click();
        } else if (auto* pFiles = qobject_cast<QFileDialog*>(pModal)) {
            const QString strKept = QString::fromStdString((m_root / "kept.vxh").string());
            pFiles->selectFile(strKept);
            if (auto* pEdit = pFiles->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                pEdit->setText(strKept);
            static_cast<QDialog*>(pFiles)->accept();
        } else {
            ADD_FAILURE() << "another dialog: " << pModal->metaObject()->className();
            QTest::keyClick(pModal, Qt::Key_Escape);
        }
    });
    watch.start(10);
    g_app.pMessageBoxes = &m_realBoxes;
    if (row.bListsQuestion)
        link.SendNow(item);
    else
        m_pFrame->ExecuteCommand(ID_FILE_NEW); // returns once its question is answered

    const bool bEnded = WaitUntil(
        [&] {
            return link.IsAnswered() && m_applied.size() == 1 && theApp.GetPendingTransferCount() == 0
                && QApplication::activeModalWidget() == nullptr;
        },
        3 * kOpenMs + 30000);
    watch.stop();
    EXPECT_TRUE(bEnded);
    ASSERT_FALSE(dialogs.empty()) << "nothing was asked";
    EXPECT_TRUE(bQuestionFirst) << "Save changes?";
    EXPECT_EQ(dialogs.size(), row.bYes ? 2u : 1u) << "Yes: the save prompt after the question";
    EXPECT_FALSE(bAnsweredWhileOpen) << "the sender had its outcome while the user was asked";
    // Said every beat while the question was open: far more often than once
    // in each of the sender's waits.
    EXPECT_GE(nAskingAtAnswer, kOpenMs / kSenderWaitMs + 1) << "the sender heard that the editor asks";
    link.Join();
    EXPECT_EQ(link.GetResult(), ELinkResult::Answered);
    EXPECT_EQ(link.GetAnswer(), kTransferTaken);
    EXPECT_GE(link.GetSendTime(), std::chrono::milliseconds(kOpenMs)) << "the sender waited as long as it was asked";
    EXPECT_EQ(m_applied.size(), 1u);
    CVelantrixDoc* pNow = m_pFrame->GetDocTemplate().GetDocument();
    ASSERT_NE(pNow, nullptr);
    EXPECT_NE(pNow, m_pDoc) << "the answer was acted on";
    EXPECT_TRUE(WaitUntil([&] { return LoadPaths(*pNow) == item.paths; })) << "the item opened";
    EXPECT_EQ(fs::exists(m_root / "kept.vxh"), row.bYes) << "Yes saved the project first";
}

const SLateRow kLateRows[] = {
    { "ItsQuestionYes", true, true },
    { "ItsQuestionNo", true, false },
    { "DialogOpenAlreadyNo", false, false },
};

INSTANTIATE_TEST_SUITE_P(PastTheLimit, QuestionLeftOpen, ::testing::ValuesIn(kLateRows),
    [](const ::testing::TestParamInfo<SLateRow>& info) { return std::string(info.param.pszName); });

// A browser's item arrives over the modified project while its processing
// runs, and the processing takes its time to end: closing the project lasts
// until the browser has its outcome, however long the browser waits. "No"
// to "Save changes?" commits the list: the browser hears that the editor
// took the item (and removes it) before the closing ends, and the editor
// opens it.
class SlowClose : public HandOverFixture { };

TEST_F(SlowClose, TheBrowserHearsThatTheItemIsTakenBeforeTheProcessingEnds)
{
    OpenModifiedProject();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(
        WaitUntil([&] { return m_pFrame->GetBusyCounter().GetCount() == 0 && m_pDoc->HasTaskOutput(-1); }, 60000));
    CLinkEnds link(m_root / "run", kTransferAnswerLimitMs);
    ASSERT_TRUE(link.IsListening());

    // A pass held in the tone mapping: asked to stop, it ends only once the
    // browser has its outcome (or a limit well past the browser's wait).
    std::atomic<bool> bHeld { false };
    std::atomic<bool> bStopAsked { false };
    std::atomic<bool> bEndedAfterTheBrowser { false };
    CVelantrixDoc* pDoc = m_pDoc;
    // Whatever happens, the project closes (and the pass ends) before what
    // the hold looks at goes.
    struct SCloseFirst {
        CMainFrame& frame;
        ~SCloseFirst() { frame.GetDocTemplate().CloseAllDocuments(); }
    } closeFirst { *m_pFrame };
    pDoc->m_taskMapping.m_pfnOnStage = [&, pDoc](int32_t) {
        bHeld = true;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransferTimeoutMs + 30000);
        while (!(pDoc->m_tasks.m_eventStop.IsSet() && link.IsAnswered()) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bStopAsked = pDoc->m_tasks.m_eventStop.IsSet();
        bEndedAfterTheBrowser = link.IsAnswered();
    };
    CTaskParamsMapping mapping;
    pDoc->m_taskMapping.SnapshotParams(&mapping);
    mapping.nStrength = mapping.nStrength == 100 ? 90 : 100;
    pDoc->m_taskMapping.SetParams(mapping);
    ASSERT_NE(pDoc->StartProcessing(&pDoc->m_taskMapping, 0), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return bHeld.load(); }, 60000)) << "the pass reached the tone mapping";

    g_app.pMessageBoxes = &m_laterBoxes; // "No" to "Save changes?"
    const SHandOver item { FILE_LIST_KIND_PROJECT_ITEM, { m_bracket[1].string(), m_bracket[2].string() } };
    link.SendNow(item);
    ASSERT_TRUE(
        WaitUntil([&] { return link.IsAnswered() && m_applied.size() == 1 && theApp.GetPendingTransferCount() == 0; },
            kTransferTimeoutMs + 60000));
    link.Join();
    EXPECT_EQ(link.GetResult(), ELinkResult::Answered) << "the browser gave up on an item the editor took";
    EXPECT_EQ(link.GetAnswer(), 1);
    EXPECT_TRUE(bStopAsked) << "the closing stopped the pass";
    EXPECT_TRUE(bEndedAfterTheBrowser) << "the pass ended before the browser had its outcome";
    EXPECT_EQ(m_laterBoxes.texts, std::vector<std::string> { m_strQuestion });
    CVelantrixDoc* pNow = m_pFrame->GetDocTemplate().GetDocument();
    ASSERT_NE(pNow, nullptr);
    EXPECT_NE(pNow, pDoc);
    EXPECT_TRUE(WaitUntil([&] { return LoadPaths(*pNow) == item.paths; })) << "the editor opened the item";
}

// "Transfer From Diravura" (F5) over the modified project: the browser sends
// what it has waiting. With nothing waiting, or only files that have gone,
// nothing is asked, the project stays and the user is told; an item with
// images asks "Save changes?" and opens them as a new project.
struct SF5Row {
    const char* pszName;
    // The waiting item's paths: the bracket's last two, or one that is gone.
    enum class EWaiting { Nothing, GoneFile, Images } waiting;
    // The box or the notification that tells the user.
    const char* pszBox;
    const char* pszNotification;
};

std::ostream& operator<<(std::ostream& out, const SF5Row& row)
{
    return out << row.pszName;
}

class TransferFromBrowser : public HandOverFixture, public ::testing::WithParamInterface<SF5Row> { };

TEST_P(TransferFromBrowser, OnlyAnItemWithImagesClosesTheOpenProject)
{
    const SF5Row& row = GetParam();
    OpenModifiedProject();
    ASSERT_FALSE(HasFatalFailure());
    CLinkEnds link(m_root / "run", kTransferAnswerLimitMs);
    ASSERT_TRUE(link.IsListening());
    SHandOver waiting { FILE_LIST_KIND_PROJECT_ITEM, {} };
    if (row.waiting == SF5Row::EWaiting::GoneFile)
        waiting.paths = { (m_root / "gone.jpg").string() };
    else if (row.waiting == SF5Row::EWaiting::Images)
        waiting.paths = { m_bracket[1].string(), m_bracket[2].string() };
    link.SetWaiting(waiting);

    // Every box is answered "No" and recorded.
    g_app.pMessageBoxes = &m_laterBoxes;
    ASSERT_TRUE(m_pFrame->ExecuteCommand(ID_LOAD_FROM_BROWSER));
    ASSERT_TRUE(WaitUntil([&] { return link.IsAnswered(); }, 30000)) << "the browser was not asked";
    ASSERT_TRUE(WaitUntil([&] { return m_applied.size() == 1 && theApp.GetPendingTransferCount() == 0; }));
    const bool bTaken = row.waiting == SF5Row::EWaiting::Images;
    EXPECT_EQ(link.GetResult(), ELinkResult::Answered);
    EXPECT_EQ(link.GetAnswer(), bTaken ? 1 : 0);

    std::vector<std::string> expectBoxes;
    if (bTaken)
        expectBoxes.push_back(m_strQuestion);
    if (row.pszBox != nullptr)
        expectBoxes.emplace_back(row.pszBox);
    EXPECT_EQ(m_laterBoxes.texts, expectBoxes);
    const std::vector<std::string> notifications = NotificationTexts();
    if (row.pszNotification != nullptr) {
        EXPECT_NE(std::find(notifications.begin(), notifications.end(), row.pszNotification), notifications.end())
            << "the user is told";
    }
    CVelantrixDoc* pNow = m_pFrame->GetDocTemplate().GetDocument();
    ASSERT_NE(pNow, nullptr);
    if (bTaken) {
        EXPECT_TRUE(WaitUntil([&] { return LoadPaths(*pNow) == waiting.paths; }));
    } else {
        EXPECT_EQ(pNow, m_pDoc) << "the user's project stays open";
        EXPECT_EQ(LoadPaths(*pNow), BracketPaths());
        EXPECT_TRUE(pNow->IsModified());
    }
    EXPECT_EQ(m_pFrame->GetTabWorkspace()->count(), 2);
}

const SF5Row kF5Rows[] = {
    { "NothingWaiting", SF5Row::EWaiting::Nothing, "Velantrix Varazoz project is empty", nullptr },
    { "OnlyAGoneFileWaiting", SF5Row::EWaiting::GoneFile, nullptr, "File not found" },
    { "AnItemWithImagesWaiting", SF5Row::EWaiting::Images, nullptr, nullptr },
};

INSTANTIATE_TEST_SUITE_P(F5, TransferFromBrowser, ::testing::ValuesIn(kF5Rows),
    [](const ::testing::TestParamInfo<SF5Row>& info) { return std::string(info.param.pszName); });

} // namespace
