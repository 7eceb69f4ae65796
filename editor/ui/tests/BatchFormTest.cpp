// The batch form in the running editor: a batch list opens it, its checks
// and limits, a run from Process to the end, closing or a termination
// signal during a run, and the run's progress on the desktop's launcher (a
// private session bus).
#include "common/ProfileStore.h"
#include "common/TransferBlock.h"
#include "common/ui/TerminationSignals.h"
#include "editor/app/commands/CommandTable.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/tests/TestQtApp.h"
#include "editor/ui/frames/CBatchFrame.h"
#include "editor/ui/frames/CLauncherEntry.h"
#include "editor/ui/frames/CMainFrame.h"
#include "editor/ui/tests/EditTestSupport.h"
#include "image/core/AppServices.h"
#include "platform/LinkSocket.h"
#include "platform/tests/FileSizeLimit.h"
#include "samples/BracketGenerator.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QDBusConnection>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Boxes answered as the test says, their texts kept.
struct SAnswerBoxes : IMessageBoxes {
    int32_t MessageBox(const std::string& strText, uint32_t) override
    {
        texts.push_back(strText);
        return nAnswer;
    }
    std::vector<std::string> texts;
    int32_t nAnswer = IDNO;
};

// A session bus of the test's own: a message bus started for it and ended
// with it.
class CPrivateBus {
public:
    explicit CPrivateBus(const fs::path& folder)
    {
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments(
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                QStringLiteral("--address=unix:path=") + QString::fromStdString((folder / "bus").string()) });
        m_daemon.start();
        if (!m_daemon.waitForStarted(30000))
            return;
        // The address comes as the first line once the bus listens.
        if (QTest::qWaitFor([this] { return m_daemon.canReadLine() || m_daemon.state() != QProcess::Running; }, 30000)
            && m_daemon.canReadLine())
            m_strAddress = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~CPrivateBus()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(30000))
            m_daemon.kill();
        m_daemon.waitForFinished(30000);
    }
    const QString& GetAddress() const { return m_strAddress; }

private:
    QProcess m_daemon;
    QString m_strAddress;
};

// Everything that arrives as the launcher's Update signal on a bus.
class CLauncherListener : public QObject {
    Q_OBJECT
public:
    explicit CLauncherListener(const QString& strAddress)
        : m_bus(QDBusConnection::connectToBus(strAddress, QStringLiteral("launcher-listener")))
    {
        m_bConnected = m_bus.isConnected()
            && m_bus.connect(QString(), QString(), QString::fromLatin1(CLauncherEntry::kInterface),
                QStringLiteral("Update"), this, SLOT(OnUpdate(QString, QVariantMap)));
    }
    ~CLauncherListener() override { QDBusConnection::disconnectFromBus(QStringLiteral("launcher-listener")); }
    bool IsListening() const { return m_bConnected; }

    std::vector<std::pair<QString, QVariantMap>> updates;

public slots:
    void OnUpdate(const QString& strUri, const QVariantMap& properties) { updates.emplace_back(strUri, properties); }

private:
    QDBusConnection m_bus;
    bool m_bConnected = false;
};

class BatchForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxbatchuiXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_out = m_root / "out";
        fs::create_directories(m_out);
        m_pSavedProfile = std::move(theApp.pProfile);
        theApp.pProfile = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
        theApp.settings.bResetUI = false;
        theApp.cmdInfo = CVelantrixCommandLineInfo();
        m_pSavedBoxes = g_app.pMessageBoxes;
        g_app.pMessageBoxes = &m_boxes;
    }
    void TearDown() override
    {
        m_pFrame.reset();
        theApp.cmdInfo = CVelantrixCommandLineInfo();
        theApp.pProfile = std::move(m_pSavedProfile);
        g_app.pMessageBoxes = m_pSavedBoxes;
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    std::vector<std::string> Bracket(const std::string& strFolder, uint32_t nWidth, uint32_t nHeight)
    {
        SBracketSpec spec;
        spec.nWidth = nWidth;
        spec.nHeight = nHeight;
        std::vector<std::string> paths;
        for (const fs::path& path : WriteBracket(spec, m_root / strFolder, EBracketFormat::Jpeg8))
            paths.push_back(path.string());
        return paths;
    }

    std::string Preset(const std::string& strName)
    {
        auto pDoc = std::make_unique<CVelantrixDoc>();
        EXPECT_TRUE(pDoc->OnNewDocument());
        const fs::path path = m_root / strName;
        EXPECT_TRUE(pDoc->OnSaveDocument(path));
        return path.string();
    }

    // A run of two large brackets into m_out, started from the form; null,
    // with the reason, when the form or the run does not start.
    CBatchView* StartLongRun()
    {
        CBatchView* pView = SendBatchList({ Bracket("big", 1200, 800), Bracket("big2", 1200, 800) });
        if (pView == nullptr) {
            ADD_FAILURE() << "the form did not open";
            return nullptr;
        }
        Type(*pView, IDC_BATCH_DESTINATION, QString::fromStdString(m_out.string()));
        pView->SetSettingsFiles({ Preset("look.vxh") });
        QTest::mouseClick(Button(*pView, IDC_BATCH_PROCESS), Qt::LeftButton);
        if (!pView->IsRunning()) {
            ADD_FAILURE() << "the run did not start";
            return nullptr;
        }
        return pView;
    }

    // The browser's batch list, as the link hands it to the window.
    CBatchView* SendBatchList(const std::vector<std::vector<std::string>>& sets)
    {
        if (m_pFrame == nullptr) {
            m_pFrame = std::make_unique<CMainFrame>();
            EXPECT_TRUE(m_pFrame->Create());
            m_pFrame->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(m_pFrame.get(), kEventWaitMs));
            QApplication::setActiveWindow(m_pFrame.get());
        }
        STransferList list;
        list.fileListKind = FILE_LIST_KIND_BATCH;
        for (const auto& set : sets) {
            list.values.push_back(static_cast<uint16_t>(set.size()));
            list.paths.insert(list.paths.end(), set.begin(), set.end());
        }
        CBatchFrame* pOld = m_pFrame->GetBatchFrame();
        m_pFrame->OnFilesTransferred(list);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return m_pFrame->GetBatchFrame() != nullptr && m_pFrame->GetBatchFrame() != pOld; }, 10000));
        return m_pFrame->GetBatchFrame() != nullptr ? m_pFrame->GetBatchFrame()->GetView() : nullptr;
    }

    static QPushButton* Button(CBatchView& view, int32_t nId) { return qobject_cast<QPushButton*>(view.Control(nId)); }
    static QString Text(CBatchView& view, int32_t nId)
    {
        if (auto* pLabel = qobject_cast<QLabel*>(view.Control(nId)))
            return pLabel->text();
        if (auto* pEdit = qobject_cast<QLineEdit*>(view.Control(nId)))
            return pEdit->text();
        return {};
    }
    static QStringList Log(CBatchView& view)
    {
        QStringList lines;
        auto* pLog = qobject_cast<QListWidget*>(view.Control(IDC_BATCH_LOG));
        for (int i = 0; i < pLog->count(); ++i)
            lines.push_back(pLog->item(i)->text());
        return lines;
    }
    static void Type(CBatchView& view, int32_t nId, const QString& strText)
    {
        auto* pEdit = qobject_cast<QLineEdit*>(view.Control(nId));
        pEdit->setFocus();
        pEdit->selectAll();
        QTest::keyClicks(pEdit, strText);
    }

    CTestQtApp m_qt;
    fs::path m_root;
    fs::path m_out;
    std::unique_ptr<IProfileStore> m_pSavedProfile;
    SAnswerBoxes m_boxes;
    IMessageBoxes* m_pSavedBoxes = nullptr;
    std::unique_ptr<CMainFrame> m_pFrame;
};

// The form checks its fields before it starts, keeps what is typed and
// stores it within the limits, runs both sets from Process to the end and
// leaves the button off once every set is done.
TEST_F(BatchForm, ChecksStartsAndRunsToTheEnd)
{
    const auto first = Bracket("a", 160, 106);
    std::vector<std::string> second;
    for (const std::string& strPath : Bracket("b", 160, 106)) {
        const fs::path renamed = fs::path(strPath).parent_path() / ("dusk_" + fs::path(strPath).filename().string());
        fs::rename(strPath, renamed);
        second.push_back(renamed.string());
    }
    CBatchView* pView = SendBatchList({ first, second });
    ASSERT_NE(pView, nullptr);
    CMainFrame& frame = *m_pFrame;
    EXPECT_EQ(frame.GetTabWorkspace()->currentWidget(), frame.GetBatchFrame());
    EXPECT_EQ(frame.GetMenuId(), IDR_MAINFRAME);
    frame.OnIdleUpdate();
    EXPECT_FALSE(frame.GetAction(ID_ADD_IMAGES)->isEnabled());
    EXPECT_FALSE(frame.GetAction(ID_OPEN_IMAGES)->isEnabled());
    EXPECT_EQ(Text(*pView, IDC_BATCH_COUNTER), QStringLiteral("0/2"));
    QPushButton* pProcess = Button(*pView, IDC_BATCH_PROCESS);
    ASSERT_TRUE(pProcess->isEnabled());
    EXPECT_EQ(pProcess->text(), QStringLiteral("Process"));

    // Each check names its field and puts the focus there.
    QTest::mouseClick(pProcess, Qt::LeftButton);
    ASSERT_EQ(m_boxes.texts.size(), 1u);
    EXPECT_EQ(m_boxes.texts.back(), "No destination folder name");
    EXPECT_TRUE(pView->Control(IDC_BATCH_DESTINATION)->hasFocus());
    Type(*pView, IDC_BATCH_DESTINATION, QString::fromStdString((m_root / "nowhere").string()));
    QTest::mouseClick(pProcess, Qt::LeftButton);
    EXPECT_EQ(m_boxes.texts.back(), "Invalid path of destination folder");
    Type(*pView, IDC_BATCH_DESTINATION, QString::fromStdString(m_out.string()));
    QTest::mouseClick(pProcess, Qt::LeftButton);
    EXPECT_EQ(m_boxes.texts.back(), "No settings file");
    EXPECT_EQ(m_boxes.texts.size(), 3u);

    // Typed numbers stay as typed; the job holds them within the limits.
    auto* pResize = qobject_cast<QCheckBox*>(pView->Control(IDC_BATCH_RESIZE));
    EXPECT_FALSE(pView->Control(IDC_BATCH_LONGER_SIDE)->isEnabled());
    QTest::mouseClick(pResize, Qt::LeftButton, {}, QPoint(6, pResize->height() / 2));
    EXPECT_TRUE(pView->Control(IDC_BATCH_LONGER_SIDE)->isEnabled());
    Type(*pView, IDC_BATCH_LONGER_SIDE, QStringLiteral("5"));
    EXPECT_EQ(Text(*pView, IDC_BATCH_LONGER_SIDE), QStringLiteral("5"));
    EXPECT_EQ(frame.GetBatchJob().nLongerSide, 16);
    Type(*pView, IDC_BATCH_LONGER_SIDE, QStringLiteral("99999999999"));
    EXPECT_EQ(frame.GetBatchJob().nLongerSide, 2147483647);
    Type(*pView, IDC_BATCH_LONGER_SIDE, QStringLiteral("100"));
    EXPECT_EQ(frame.GetBatchJob().nLongerSide, 100);
    auto* pSetResolution = qobject_cast<QCheckBox*>(pView->Control(IDC_BATCH_SET_RESOLUTION));
    EXPECT_EQ(pSetResolution->text(), QStringLiteral("Set DPI"));
    QTest::mouseClick(pSetResolution, Qt::LeftButton, {}, QPoint(6, pSetResolution->height() / 2));
    EXPECT_TRUE(frame.GetBatchJob().bSetResolution);
    Type(*pView, IDC_BATCH_RESOLUTION, QStringLiteral("12000"));
    EXPECT_EQ(Text(*pView, IDC_BATCH_RESOLUTION), QStringLiteral("12000"));
    EXPECT_EQ(frame.GetBatchJob().nResolution, 9999);

    pView->SetSettingsFiles({ Preset("look.vxh") });
    QTest::mouseClick(pProcess, Qt::LeftButton);
    EXPECT_EQ(m_boxes.texts.size(), 3u);
    EXPECT_TRUE(pView->IsRunning());
    EXPECT_EQ(pProcess->text(), QStringLiteral("Abort"));
    EXPECT_FALSE(pView->Control(IDC_BATCH_SAME_FOLDER)->isEnabled());
    EXPECT_FALSE(pView->Control(IDC_BATCH_QUALITY_LABEL)->isEnabled());
    EXPECT_TRUE(pView->Control(IDC_BATCH_LOG)->isEnabled());
    EXPECT_FALSE(pView->findChild<QWidget*>(QStringLiteral("BrowseSettings"))->isEnabled());
    EXPECT_EQ(Log(*pView).front(), QStringLiteral("-> Processing started"));
    QTest::qWait(50);
    pView->grab().save(QString::fromStdString(ScreenshotPath("batch-form-running.png")));

    ASSERT_TRUE(QTest::qWaitFor([&] { return !pView->IsRunning(); }, 120000));
    EXPECT_EQ(Log(*pView).back(), QStringLiteral("-> end of processing"));
    EXPECT_EQ(Text(*pView, IDC_BATCH_COUNTER), QStringLiteral("2/2"));
    EXPECT_EQ(pProcess->text(), QStringLiteral("Process"));
    EXPECT_FALSE(pProcess->isEnabled()) << "every set is done";
    EXPECT_TRUE(pView->Control(IDC_BATCH_QUALITY_LABEL)->isEnabled());
    EXPECT_TRUE(fs::exists(m_out / "bracket_01_2_3.jpg"));
    EXPECT_TRUE(fs::exists(m_out / "dusk_bracket_01_2_3.jpg"));
    pView->grab().save(QString::fromStdString(ScreenshotPath("batch-form-done.png")));
}

// A run whose second set the disk refuses (larger than the file size
// limit), with "Abort on error" off: the form's end says how many sets were
// saved and how many failed, and why, and the launcher shows an error, not
// an end like a run that saved them all. A screenshot of the end goes to
// the build folder.
TEST_F(BatchForm, ARunWithFailedSetsEndsSayingHowManyFailedAndWhy)
{
    std::vector<std::string> big;
    for (const std::string& strPath : Bracket("big", 600, 400)) {
        const fs::path renamed = fs::path(strPath).parent_path() / ("dusk_" + fs::path(strPath).filename().string());
        fs::rename(strPath, renamed);
        big.push_back(renamed.string());
    }
    CBatchView* pView = SendBatchList({ Bracket("small", 40, 30), big });
    ASSERT_NE(pView, nullptr);
    Type(*pView, IDC_BATCH_DESTINATION, QString::fromStdString(m_out.string()));
    auto* pAbort = qobject_cast<QCheckBox*>(pView->Control(IDC_BATCH_ABORT_ON_ERROR));
    ASSERT_NE(pAbort, nullptr);
    if (pAbort->isChecked())
        QTest::mouseClick(pAbort, Qt::LeftButton, {}, QPoint(6, pAbort->height() / 2));
    ASSERT_FALSE(m_pFrame->GetBatchJob().bAbortOnError);
    pView->SetSettingsFiles({ Preset("look.vxh") });
    {
        CScopedFileSizeLimit limit(16384);
        QTest::mouseClick(Button(*pView, IDC_BATCH_PROCESS), Qt::LeftButton);
        ASSERT_TRUE(pView->IsRunning());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pView->IsRunning(); }, 120000));
    }
    const std::string strReason = FormatSystemError(EFBIG);
    const QStringList log = Log(*pView);
    ASSERT_GE(log.size(), 4);
    EXPECT_EQ(log.mid(log.size() - 3),
        (QStringList { QStringLiteral("-> 1 set saved, 1 failed"),
            QString::fromStdString(std::string(10, ' ') + "dusk_bracket_01_2_3.jpg: " + strReason),
            QStringLiteral("-> end of processing: 1 of 2 sets failed") }))
        << log.join('\n').toStdString();
    EXPECT_TRUE(fs::exists(m_out / "bracket_01_2_3.jpg"));
    EXPECT_FALSE(fs::exists(m_out / "dusk_bracket_01_2_3.jpg"));
    EXPECT_TRUE(pView->GetLauncherEntry()->GetShown().value(QStringLiteral("urgent")).toBool())
        << "the launcher shows the error";
    pView->grab().save(QString::fromStdString(ScreenshotPath("batch-form-sets-failed.png")));
}

// The suffix is part of the outputs' names: a "/" typed into it is refused
// with the reason shown at the edit, so "_HDR/../sub é" cannot send an
// output out of the folder or fail the run; what is kept names the outputs.
TEST_F(BatchForm, ASuffixWithASeparatorIsRefusedWhenTyped)
{
    CBatchView* pView = SendBatchList({ Bracket("a", 64, 48) });
    ASSERT_NE(pView, nullptr);
    Type(*pView, IDC_BATCH_DESTINATION, QString::fromStdString(m_out.string()));
    auto* pAddSuffix = qobject_cast<QCheckBox*>(pView->Control(IDC_BATCH_ADD_SUFFIX));
    QTest::mouseClick(pAddSuffix, Qt::LeftButton, {}, QPoint(6, pAddSuffix->height() / 2));
    ASSERT_TRUE(m_pFrame->GetBatchJob().bAddSuffix);

    QToolTip::hideText();
    auto* pSuffix = qobject_cast<QLineEdit*>(pView->Control(IDC_BATCH_SUFFIX));
    pSuffix->setFocus();
    pSuffix->selectAll();
    TypeText(pSuffix, QStringLiteral("_HDR/../sub \u00e9"));
    EXPECT_EQ(Text(*pView, IDC_BATCH_SUFFIX), QStringLiteral("_HDR..sub \u00e9"));
    EXPECT_EQ(m_pFrame->GetBatchJob().strSuffix, "_HDR..sub \xC3\xA9");
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("This suffix is part of a file name: a name cannot contain \"/\"."));
    const QImage shot = GrabWithToolTip(pView);
    shot.save(QString::fromStdString(ScreenshotPath("batch-form-refused-suffix.png")));

    pView->SetSettingsFiles({ Preset("look.vxh") });
    QTest::mouseClick(Button(*pView, IDC_BATCH_PROCESS), Qt::LeftButton);
    ASSERT_TRUE(pView->IsRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pView->IsRunning(); }, 120000));
    EXPECT_EQ(Log(*pView).back(), QStringLiteral("-> end of processing"));
    EXPECT_FALSE(Log(*pView).join('\n').contains(QStringLiteral("Saving error")));
    EXPECT_TRUE(fs::exists(m_out / "bracket_01_2_3_HDR..sub \xC3\xA9.jpg"));
}

// Same folder, replace and no suffix: the form warns before the run; No
// starts nothing, Yes runs, and the image whose output would have replaced
// it is skipped as an existing file while its original stays as it was.
TEST_F(BatchForm, WarnsBeforeOutputsCanReplaceTheirOriginals)
{
    const std::string strImage = Bracket("single", 160, 106)[0];
    auto bytesOf = [](const std::string& strPath) {
        std::ifstream file(strPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    const std::string strOriginal = bytesOf(strImage);
    CBatchView* pView = SendBatchList({ { strImage } });
    ASSERT_NE(pView, nullptr);
    for (int32_t nId : { IDC_BATCH_SAME_FOLDER, IDC_BATCH_REPLACE }) {
        auto* pBox = qobject_cast<QCheckBox*>(pView->Control(nId));
        QTest::mouseClick(pBox, Qt::LeftButton, {}, QPoint(6, pBox->height() / 2));
        ASSERT_TRUE(pBox->isChecked()) << nId;
    }
    pView->SetSettingsFiles({ Preset("look.vxh") });
    QPushButton* pProcess = Button(*pView, IDC_BATCH_PROCESS);

    m_boxes.nAnswer = IDNO;
    QTest::mouseClick(pProcess, Qt::LeftButton);
    ASSERT_EQ(m_boxes.texts.size(), 1u);
    EXPECT_EQ(m_boxes.texts.back(), vxbatch::kSameNamesWarning);
    EXPECT_FALSE(pView->IsRunning());
    EXPECT_EQ(pProcess->text(), QStringLiteral("Process"));

    m_boxes.nAnswer = IDYES;
    QTest::mouseClick(pProcess, Qt::LeftButton);
    ASSERT_EQ(m_boxes.texts.size(), 2u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pView->IsRunning(); }, 120000));
    const QStringList log = Log(*pView);
    EXPECT_TRUE(log.contains(QStringLiteral("-> File already exist"))) << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains(QString::fromStdString(std::string(10, ' ') + strImage)));
    EXPECT_EQ(bytesOf(strImage), strOriginal);
}

// Leaving the form during a run asks first: No keeps the run, Yes stops it
// at once; the run winds down on its own and leaves no file behind.
TEST_F(BatchForm, ClosingDuringARunAsksThenStops)
{
    CBatchView* pView = StartLongRun();
    ASSERT_NE(pView, nullptr);

    m_boxes.nAnswer = IDNO;
    QTest::mouseClick(Button(*pView, IDC_BATCH_EXIT), Qt::LeftButton);
    QTest::qWait(20);
    ASSERT_EQ(m_boxes.texts.back(), "Do you want to abort batch processing?");
    ASSERT_NE(m_pFrame->GetBatchFrame(), nullptr) << "No keeps the form and its run";
    EXPECT_TRUE(pView->IsRunning());

    m_boxes.nAnswer = IDYES;
    const auto t0 = std::chrono::steady_clock::now();
    QTest::mouseClick(Button(*pView, IDC_BATCH_EXIT), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_pFrame->GetBatchFrame() == nullptr; }, kEventWaitMs));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1)) << "the window never waits for the run";
    // Once the run has wound down, nothing is left in the folder.
    m_pFrame.reset();
    for (const auto& entry : fs::directory_iterator(m_out))
        EXPECT_EQ(entry.path().filename(), "bracket_01_2_3.jpg") << "only a whole first image may be there";
}

// A session that ends during a run (SIGTERM to the editor) has nobody to
// answer a question: the window asks nothing, stops the run and closes, and
// the event loop ends as a quit ends it.
TEST_F(BatchForm, ATerminationSignalDuringARunClosesWithoutAsking)
{
    CBatchView* pView = StartLongRun();
    ASSERT_NE(pView, nullptr);
    const std::vector<std::string> boxesBefore = m_boxes.texts;
    m_boxes.nAnswer = IDNO; // a question answered No would keep the window

    struct sigaction saved[3] {};
    const int kCaught[3] = { SIGTERM, SIGINT, SIGHUP };
    for (int i = 0; i < 3; ++i)
        ::sigaction(kCaught[i], nullptr, &saved[i]);
    {
        auto pSignals = CatchTerminationSignals(OnEditorTerminationSignal);
        ASSERT_NE(pSignals, nullptr);
        QTimer::singleShot(0, [] { ::kill(::getpid(), SIGTERM); });
        // Ends the loop when the signal did not (exit code 2).
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
        guard.start(kEventWaitMs);
        EXPECT_EQ(QCoreApplication::exec(), 0) << "the signal did not end the event loop";
    }
    for (int i = 0; i < 3; ++i)
        ::sigaction(kCaught[i], &saved[i], nullptr);

    EXPECT_EQ(m_boxes.texts, boxesBefore) << "asked: " << (m_boxes.texts.empty() ? "" : m_boxes.texts.back());
    EXPECT_FALSE(m_pFrame->isVisible()) << "the window closed";
    EXPECT_EQ(m_pFrame->GetBatchFrame(), nullptr);
    // Once the run has wound down, nothing but a whole first image is left.
    m_pFrame.reset();
    for (const auto& entry : fs::directory_iterator(m_out))
        EXPECT_EQ(entry.path().filename(), "bracket_01_2_3.jpg") << "only a whole first image may be there";
}

// A browser's project item that arrives while a batch runs first asks
// whether to abort the run: kept, the item is answered 0 (the browser keeps
// it); aborted, its images open and it is answered 1.
struct SBatchItemRow {
    const char* pszName;
    int32_t nAbortAnswer;
    int32_t nExpectAnswer;
};

class BatchRunAndBrowserItem : public BatchForm, public ::testing::WithParamInterface<SBatchItemRow> { };

TEST_P(BatchRunAndBrowserItem, TheItemIsAnsweredByWhetherTheRunWasKept)
{
    const SBatchItemRow& row = GetParam();
    CBatchView* pView = StartLongRun();
    ASSERT_NE(pView, nullptr);

    // Driven by processEvents, not exec(): the top level is depth 0.
    theApp.nTopLoopLevel = 0;
    theApp.StartTransferQueue();
    theApp.pfnFilesTransferred
        = [this](const STransferList& list) { return m_pFrame != nullptr ? m_pFrame->OnFilesTransferred(list) : 0; };
    STransferList item;
    item.fileListKind = FILE_LIST_KIND_PROJECT_ITEM;
    item.paths = Bracket("item", 96, 64);
    item.values = { static_cast<uint16_t>(item.paths.size()) };
    SLinkRequest request;
    request.nMsg = LINK_MSG_EDITOR_TRANSFER;
    request.payload = BuildTransferBlock(item);
    request.wParam = static_cast<uint32_t>(request.payload.size());
    auto pReply = std::make_shared<CLinkReply>();
    m_boxes.nAnswer = row.nAbortAnswer;
    const size_t nBoxes = m_boxes.texts.size();
    bool bDeferred = false;
    std::thread([&] { bDeferred = theApp.DeferLinkRequest(request, pReply); }).join();
    ASSERT_TRUE(bDeferred);
    const bool bAnswered
        = QTest::qWaitFor([&] { return pReply->GetState() == CLinkReply::EState::Answered; }, kEventWaitMs);
    theApp.pfnFilesTransferred = nullptr;
    theApp.nTopLoopLevel = 1;
    ASSERT_TRUE(bAnswered);
    ASSERT_EQ(m_boxes.texts.size(), nBoxes + 1);
    EXPECT_EQ(m_boxes.texts.back(), "Do you want to abort batch processing?");
    EXPECT_EQ(pReply->GetAnswer(), row.nExpectAnswer);
    const bool bKept = row.nExpectAnswer == 0;
    EXPECT_EQ(m_pFrame->GetBatchFrame() != nullptr, bKept) << "the run stays only when kept";
    if (bKept) {
        EXPECT_TRUE(pView->IsRunning());
    }
    m_boxes.nAnswer = IDYES;
}

const SBatchItemRow kBatchItemRows[] = {
    { "RunKept", IDNO, 0 },
    { "RunAborted", IDYES, 1 },
};

INSTANTIATE_TEST_SUITE_P(Answers, BatchRunAndBrowserItem, ::testing::ValuesIn(kBatchItemRows),
    [](const ::testing::TestParamInfo<SBatchItemRow>& info) { return std::string(info.param.pszName); });

} // namespace

// What the launcher is told for each state: the part done and the sets left
// while a run goes on, nothing but a call for attention after an error,
// nothing at all otherwise.
TEST(LauncherEntry, PropertiesOfEachState)
{
    using EState = CLauncherEntry::EState;
    struct SCase {
        EState state;
        size_t nDone;
        size_t nTotal;
        double fProgress;
        bool bVisible;
        qint64 nCount;
        bool bUrgent;
    };
    for (const SCase& c :
        { SCase { EState::None, 0, 0, 0.0, false, 0, false }, SCase { EState::Normal, 0, 2, 0.0, true, 2, false },
            SCase { EState::Normal, 1, 4, 0.25, true, 3, false }, SCase { EState::Normal, 4, 4, 1.0, true, 0, false },
            SCase { EState::Normal, 0, 0, 0.0, true, 0, false }, SCase { EState::Error, 1, 2, 0.0, false, 0, true } }) {
        const QVariantMap properties = CLauncherEntry::Properties(c.state, c.nDone, c.nTotal);
        SCOPED_TRACE(
            std::to_string(static_cast<int>(c.state)) + " " + std::to_string(c.nDone) + "/" + std::to_string(c.nTotal));
        EXPECT_EQ(properties.value(QStringLiteral("progress")).toDouble(), c.fProgress);
        EXPECT_EQ(properties.value(QStringLiteral("progress-visible")).toBool(), c.bVisible);
        EXPECT_EQ(properties.value(QStringLiteral("count")).toLongLong(), c.nCount);
        EXPECT_EQ(properties.value(QStringLiteral("count-visible")).toBool(), c.bVisible);
        EXPECT_EQ(properties.value(QStringLiteral("urgent")).toBool(), c.bUrgent);
        EXPECT_EQ(properties.value(QStringLiteral("count")).metaType(), QMetaType::fromType<qint64>());
        EXPECT_EQ(properties.value(QStringLiteral("progress")).metaType(), QMetaType::fromType<double>());
    }
}

// Without a session bus the launcher entry sends nothing, starts no bus and
// prints nothing: neither without an address nor with one nobody listens on.
TEST(LauncherEntry, WithoutASessionBusNothingHappensAndNothingIsPrinted)
{
    CTestQtApp qt;
    char tmpl[] = "/tmp/vxnobusXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    std::string strSavedAddress;
    const char* pszAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const bool bHadAddress = pszAddress != nullptr;
    if (bHadAddress)
        strSavedAddress = pszAddress;
    const char* pszRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string strSavedRuntime = pszRuntime != nullptr ? pszRuntime : "";
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);

    static std::vector<std::string> s_messages;
    s_messages.clear();
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& strText) {
              s_messages.push_back(strText.toStdString());
          });
    // What the bus library writes to the error stream lands in a file.
    std::fflush(stderr);
    const int nSavedStderr = ::dup(2);
    const fs::path errors = root / "stderr.txt";
    const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, 2);
    ::close(fd);

    // No address, the address that says there is no bus, and an address
    // nobody listens on.
    bool bConnected[3] = { true, true, true };
    for (int i = 0; i < 3; ++i) {
        if (i == 0)
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        else if (i == 1)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        else
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "nobody").string()).c_str(), 1);
        const QDBusConnection bus = CLauncherEntry::SessionBusIfAny();
        bConnected[i] = bus.isConnected();
        CLauncherEntry entry(QStringLiteral("velantrix.desktop"), bus);
        entry.SetProgress(CLauncherEntry::EState::Normal, 1, 3);
        entry.SetProgress(CLauncherEntry::EState::Error);
    }
    QTest::qWait(100);

    std::fflush(stderr);
    ::dup2(nSavedStderr, 2);
    ::close(nSavedStderr);
    qInstallMessageHandler(previous);
    if (bHadAddress)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", strSavedAddress.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (pszRuntime != nullptr)
        ::setenv("XDG_RUNTIME_DIR", strSavedRuntime.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");

    EXPECT_FALSE(bConnected[0]) << "no address: no bus";
    EXPECT_FALSE(bConnected[1]) << "a bus that is disabled";
    EXPECT_FALSE(bConnected[2]) << "nobody listens at the address";
    std::ifstream file(errors);
    const std::string strPrinted((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(strPrinted, "");
    EXPECT_TRUE(s_messages.empty()) << s_messages.front();
    std::error_code ec;
    fs::remove_all(root, ec);
}

// A run shows on the launcher through the session bus: its progress and the
// sets left from the start, and nothing once it has ended; a run ended by an
// error leaves only the call for attention, which goes with the form.
TEST_F(BatchForm, TheRunShowsOnTheLauncherUntilItEnds)
{
    CPrivateBus bus(m_root);
    ASSERT_FALSE(bus.GetAddress().isEmpty()) << "the test's message bus did not start";
    CLauncherListener listener(bus.GetAddress());
    ASSERT_TRUE(listener.IsListening());
    const QString strLook = QString::fromStdString(Preset("look.vxh"));
    // Runs the list to its end over the test's bus; false when it does not
    // end or the launcher is not told.
    const auto run = [&](const std::vector<std::vector<std::string>>& sets) {
        CBatchView* pView = SendBatchList(sets);
        if (pView == nullptr)
            return false;
        pView->SetLauncherEntry(std::make_unique<CLauncherEntry>(QStringLiteral("velantrix.desktop"),
            QDBusConnection::connectToBus(bus.GetAddress(), QStringLiteral("launcher-sender"))));
        Type(*pView, IDC_BATCH_DESTINATION, QString::fromStdString(m_out.string()));
        pView->SetSettingsFiles({ strLook.toStdString() });
        QTest::qWait(200);
        EXPECT_TRUE(listener.updates.empty()) << "an idle form shows nothing";
        QTest::mouseClick(Button(*pView, IDC_BATCH_PROCESS), Qt::LeftButton);
        EXPECT_TRUE(pView->IsRunning());
        if (!QTest::qWaitFor([&] { return !pView->IsRunning(); }, 120000))
            return false;
        return QTest::qWaitFor(
            [&] {
                return listener.updates.size() >= 2
                    && !listener.updates.back().second.value(QStringLiteral("progress-visible")).toBool();
            },
            30000);
    };

    std::vector<std::string> second;
    for (const std::string& strPath : Bracket("b", 160, 106)) {
        const fs::path renamed = fs::path(strPath).parent_path() / ("dusk_" + fs::path(strPath).filename().string());
        fs::rename(strPath, renamed);
        second.push_back(renamed.string());
    }
    ASSERT_TRUE(run({ Bracket("a", 160, 106), second })) << listener.updates.size() << " updates";
    EXPECT_EQ(Text(*m_pFrame->GetBatchFrame()->GetView(), IDC_BATCH_COUNTER), QStringLiteral("2/2"));
    const QVariantMap& first = listener.updates.front().second;
    EXPECT_TRUE(first.value(QStringLiteral("progress-visible")).toBool());
    EXPECT_EQ(first.value(QStringLiteral("progress")).toDouble(), 0.0);
    EXPECT_TRUE(first.value(QStringLiteral("count-visible")).toBool());
    EXPECT_EQ(first.value(QStringLiteral("count")).toLongLong(), 2);
    double fLast = 0.0;
    for (const auto& [strUri, properties] : listener.updates) {
        EXPECT_EQ(strUri, QStringLiteral("application://velantrix.desktop"));
        if (properties.value(QStringLiteral("progress-visible")).toBool()) {
            EXPECT_GE(properties.value(QStringLiteral("progress")).toDouble(), fLast) << "progress only grows";
            fLast = properties.value(QStringLiteral("progress")).toDouble();
        }
    }
    EXPECT_FALSE(listener.updates.back().second.value(QStringLiteral("count-visible")).toBool());
    EXPECT_FALSE(listener.updates.back().second.value(QStringLiteral("urgent")).toBool());
    // Nothing more when the form goes: the launcher shows nothing already.
    const size_t nUpdates = listener.updates.size();
    m_pFrame.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("launcher-sender"));
    QTest::qWait(200);
    EXPECT_EQ(listener.updates.size(), nUpdates);

    // The same set again: its image is there already, and the run ends with
    // an error.
    listener.updates.clear();
    ASSERT_TRUE(run({ Bracket("a", 160, 106) })) << listener.updates.size() << " updates";
    EXPECT_EQ(Text(*m_pFrame->GetBatchFrame()->GetView(), IDC_BATCH_COUNTER), QStringLiteral("0/1"));
    const QVariantMap& error = listener.updates.back().second;
    EXPECT_TRUE(error.value(QStringLiteral("urgent")).toBool());
    EXPECT_FALSE(error.value(QStringLiteral("count-visible")).toBool());
    m_pFrame.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("launcher-sender"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !listener.updates.back().second.value(QStringLiteral("urgent")).toBool(); }, 30000))
        << "the form that goes clears the launcher";
}

#include "BatchFormTest.moc"
