/*
 * Runs the update checker against a local HTTPS test server and checks what dialog content each
 * reply yields. Each case puts reply files on the server and points the checker's URL prefix at
 * them. Start runs the check on a thread that posts busy and result messages to a recording
 * target; TakeResult then turns the reply into dialog content. The editor fixture also starts a
 * whole app from a settings file, so the automatic check, the splash, the dialog and shutdown are
 * tested together.
 */
#include "common/TaskDialogs.h"
#include "editor/app/program/CUpdateChecker.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/tests/TestQtApp.h"
#include "platform/tests/HttpsTestServer.h"

#include <QApplication>
#include <QLocale>
#include <QMainWindow>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

const CProgramVersion kInstalled(3, 1, 9, 0);

// A bare "\n" stays inside a line and a lone trailing "\r" stays at its end, so "a\nb\r\nc\r"
// gives "a\nb" and "c\r". An empty reply gives no lines, while "\r\n" gives one empty line.
TEST(UpdateReply, LinesEndOnlyAtCarriageReturnAndLineFeed)
{
    const struct {
        std::string strReply;
        Lines lines;
    } cases[] = {
        { "", {} },
        { "a", { "a" } },
        { "a\r\n", { "a" } },
        { "a\r\n\r\nb", { "a", "", "b" } },
        { "a\nb\r\nc\r", { "a\nb", "c\r" } },
        { "\r\n", { "" } },
        { "caf\xc3\xa9\r\n", { "caf\xc3\xa9" } },
    };
    for (const auto& c : cases) {
        Lines lines;
        // ReadReplyLine moves pos past each line it returns, so the loop ends once the reply is
        // used up.
        size_t pos = 0;
        std::string strLine;
        while (ReadReplyLine(c.strReply, pos, strLine))
            lines.push_back(strLine);
        EXPECT_EQ(lines, c.lines) << ::testing::PrintToString(c.strReply);
    }
}

// The date a reply gives, as the dialog shows it.
std::string ShownDate()
{
    // Formatted with the current locale's short format, so the expected headline matches whatever
    // locale the tests run under.
    return QLocale().toString(QDate(2026, 11, 30), QLocale::ShortFormat).toStdString();
}

// A reply made of the given version lines, then a "-" line, the product name, the date, the link,
// a line the content must not show, and two note lines. The critical case expects the notes joined
// by "<br>" with their markup escaped.
std::string UpdateReply(const std::string& strVersions, const std::string& strLink)
{
    return strVersions + "-\r\nVelantrix\r\n2026-11-30\r\n" + strLink
        + "\r\nnot shown\r\nFaster merge.\r\nFixed <b>crash</b> & more.\r\n";
}

const std::string kPrevious = "3.2.0.0 same as the update\r\n"
                              "3.1.9.5 note five\r\n"
                              "\r\n"
                              "3.1.9.2 note two\r\n"
                              "3.1.9.0 the installed one\r\n"
                              "3.1.8.0 older\r\n";

// Each test gets its own server, recording target and checker. SetUp gives the checker the
// installed version, the server's CA file and timeouts that stay short of WaitForResult's limit.
class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.IsRunning());
        m_pTarget = std::make_shared<CRecordingMessageTarget>();
        m_checker.installed = kInstalled;
        m_checker.pTarget = m_pTarget;
        m_checker.service.caFile = m_server.caFile();
        m_checker.service.nConnectTimeoutMs = 5000;
        m_checker.service.nTotalTimeoutMs = 10000;
    }

    // Runs one check against the files under "/<name>/003/" and returns
    // what it would show.
    SUpdateDialogContent Check(const std::string& strName, uint8_t nMode, const std::string& strLastUpdate)
    {
        // The prefix names the case folder, so one server can hold every case's files side by
        // side.
        m_checker.service.strUrlPrefix = m_server.Url() + strName + "/000/";
        m_checker.Start(nMode);
        EXPECT_TRUE(WaitForResult()) << strName;
        SUpdateDialogContent content;
        EXPECT_TRUE(m_checker.TakeResult(content, strLastUpdate)) << strName;
        EXPECT_FALSE(m_checker.IsRunning());
        // Clears the recorded messages; otherwise the next check's WaitForResult would see the old
        // WM_UPDATE_INFO and return at once.
        m_pTarget->Take();
        return content;
    }

    // Polls every 10 ms for the result message. It returns false only when the limit passes
    // without one.
    bool WaitForResult(std::chrono::seconds limit = std::chrono::seconds(60))
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (m_pTarget->Count(WM_UPDATE_INFO) > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    CHttpsTestServer m_server;
    std::shared_ptr<CRecordingMessageTarget> m_pTarget;
    CUpdateChecker m_checker;
};

TEST_F(UpdateCheck, EachReplyGivesItsResult)
{
    const std::string strCritical = UpdateReply("3.1.9.5\r\n3.2.0.0*  note\r\n", "https://example.invalid/get?a=1&b=2");
    const std::string strNormal = UpdateReply("3.2.0.0\r\n", "https://example.invalid/get");
    m_server.Put("installed/003/updateinfo", "3.1.9.0\r\n");
    m_server.Put("critical/003/updateinfo", strCritical);
    m_server.Put("critical/003/updateinfoprev", kPrevious);
    m_server.Put("normal/003/updateinfo", strNormal);
    m_server.Put("zero/003/updateinfo", UpdateReply("3.2.0.0*\r\n\r\n0.0.0.0\r\n3.3.0.0\r\n", "https://a.invalid/"));
    m_server.Put("older-critical/003/updateinfo", UpdateReply("3.1.9.0*\r\n3.2.0.0\r\n", "https://a.invalid/"));
    // The two link cases still announce 3.2, but the content must offer no anchor for an http: or
    // javascript: link.
    m_server.Put("http-link/003/updateinfo", UpdateReply("3.2.0.0\r\n", "http://example.invalid/get"));
    m_server.Put("script-link/003/updateinfo", UpdateReply("3.2.0.0\r\n", "javascript:alert(1)"));
    // A date line that is not a date gives NoUpdates when asked.
    m_server.Put("no-date/003/updateinfo", "3.2.0.0\r\n-\r\nVelantrix\r\nsoon\r\nhttps://a.invalid/\r\n");
    // The normal reply padded with 64 KiB of spaces is refused whole: NotAvailable, with no
    // headline.
    m_server.Put("too-long/003/updateinfo", strNormal + std::string(64 * 1024, ' '));
    m_server.Put("empty/003/updateinfo", "");

    // The headline keeps the five spaces between the version and the bracketed date.
    const std::string strHeadline = "Velantrix 3.2     (" + ShownDate() + ")";
    const struct {
        const char* pszName;
        uint8_t nMode;
        const char* pszLastUpdate;
        EUpdateNotice notice;
        Lines contentHas;
        Lines contentLacks;
        std::string strExpanded;
    } cases[] = {
        { "installed", CUpdateChecker::kModeAutomatic, "", EUpdateNotice::None, {}, {}, "" },
        { "installed", CUpdateChecker::kModeAsked, "", EUpdateNotice::NoUpdates,
            { "You have the latest version of the program." }, {}, "" },
        { "critical", CUpdateChecker::kModeAutomatic, "3.2", EUpdateNotice::CriticalUpdate,
            { strHeadline, "<a href=\"https://example.invalid/get?a=1&amp;b=2\">Click here to download the update</a>",
                "Faster merge.<br>Fixed &lt;b&gt;crash&lt;/b&gt; &amp; more.<br>" },
            { "not shown", "<b>" }, "note five\nnote two\n" },
        { "normal", CUpdateChecker::kModeAutomatic, "", EUpdateNotice::Update,
            { strHeadline, "href=\"https://example.invalid/get\"" }, {}, "" },
        { "normal", CUpdateChecker::kModeAutomatic, "3.2", EUpdateNotice::None, {}, {}, "" },
        { "normal", CUpdateChecker::kModeAsked, "3.2", EUpdateNotice::Update, { strHeadline }, {}, "" },
        { "zero", CUpdateChecker::kModeAutomatic, "", EUpdateNotice::None, {}, {}, "" },
        { "zero", CUpdateChecker::kModeAsked, "", EUpdateNotice::NotAvailable,
            { "You can check for a new version on the Velantrix website." }, {}, "" },
        { "older-critical", CUpdateChecker::kModeAutomatic, "", EUpdateNotice::Update, {}, {}, "" },
        { "http-link", CUpdateChecker::kModeAsked, "", EUpdateNotice::Update, { strHeadline, "Faster merge." },
            { "<a", "http:", "Click here" }, "" },
        { "script-link", CUpdateChecker::kModeAsked, "", EUpdateNotice::Update, { strHeadline },
            { "<a", "javascript", "Click here" }, "" },
        { "no-date", CUpdateChecker::kModeAsked, "", EUpdateNotice::NoUpdates, {}, {}, "" },
        { "too-long", CUpdateChecker::kModeAsked, "", EUpdateNotice::NotAvailable, {}, { "Velantrix 3.2" }, "" },
        { "too-long", CUpdateChecker::kModeAutomatic, "", EUpdateNotice::None, {}, {}, "" },
        { "empty", CUpdateChecker::kModeAsked, "", EUpdateNotice::NotAvailable, {}, {}, "" },
        { "missing", CUpdateChecker::kModeAsked, "", EUpdateNotice::NotAvailable,
            { "<a href=\"" + m_server.Url() + "\">" }, {}, "" },
    };
    for (const auto& c : cases) {
        // A label for the failure messages, since "installed", "normal", "zero" and "too-long"
        // each run in more than one mode.
        const std::string strWhat = std::string(c.pszName) + (c.nMode == CUpdateChecker::kModeAsked ? " asked" : "");
        const SUpdateDialogContent content = Check(c.pszName, c.nMode, c.pszLastUpdate);
        EXPECT_EQ(content.notice, c.notice) << strWhat;
        for (const std::string& str : c.contentHas)
            EXPECT_NE(content.strContent.find(str), std::string::npos) << strWhat << ": " << str << " in\n"
                                                                       << content.strContent;
        for (const std::string& str : c.contentLacks)
            EXPECT_EQ(content.strContent.find(str), std::string::npos) << strWhat << ": " << str << " in\n"
                                                                       << content.strContent;
        EXPECT_EQ(content.strExpandedInformation, c.strExpanded) << strWhat;
        // The control label appears exactly when there is expanded text, so both are checked from
        // the one expected string.
        EXPECT_EQ(content.strExpandControl, c.strExpanded.empty() ? "" : "Previous updates") << strWhat;
        // Only the two update notices carry the announced version; every other notice leaves it
        // empty.
        const bool bAnnounced = c.notice == EUpdateNotice::Update || c.notice == EUpdateNotice::CriticalUpdate;
        EXPECT_EQ(content.strAnnouncedVersion, bAnnounced ? "3.2" : "") << strWhat;
        switch (c.notice) {
        case EUpdateNotice::CriticalUpdate:
            EXPECT_EQ(content.strMainInstruction, "Critical Update!");
            EXPECT_EQ(content.icon, MessageIcon::Warning);
            break;
        case EUpdateNotice::Update:
            EXPECT_EQ(content.strMainInstruction, "An update is available.") << strWhat;
            EXPECT_EQ(content.icon, MessageIcon::Information);
            break;
        case EUpdateNotice::NoUpdates:
            EXPECT_EQ(content.strMainInstruction, "There are no updates") << strWhat;
            EXPECT_EQ(content.icon, MessageIcon::Information);
            break;
        case EUpdateNotice::NotAvailable:
            EXPECT_EQ(content.strMainInstruction, "Information about updates is not available") << strWhat;
            EXPECT_EQ(content.icon, MessageIcon::Warning);
            break;
        case EUpdateNotice::None:
            break;
        }
    }
}

// The stall folder would hold the connection for two minutes, so only the 800 ms total timeout can
// end this check.
TEST_F(UpdateCheck, AServiceThatDoesNotAnswerTimesOutAndIsReportedAsAsked)
{
    m_checker.service.strUrlPrefix = m_server.Url() + "stall/000/";
    m_checker.service.nTotalTimeoutMs = 800;
    const auto t0 = Clock::now();
    m_checker.Start(CUpdateChecker::kModeAutomatic);
    // Asked for while the automatic check runs: no second thread, and the
    // result is shown as asked for.
    m_checker.Start(CUpdateChecker::kModeAsked);
    // The service would stall for two minutes.
    ASSERT_TRUE(WaitForResult());
    // A loose bound that still lies well below the two-minute stall.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(60));
    SUpdateDialogContent content;
    ASSERT_TRUE(m_checker.TakeResult(content, ""));
    EXPECT_EQ(content.notice, EUpdateNotice::NotAvailable);
    const std::vector<SPostedMessage> messages = m_pTarget->Take();
    // One thread posts busy-on, the result and busy-off. A second thread from the asked Start
    // would have added more messages.
    ASSERT_EQ(messages.size(), 3u) << "one thread";
    EXPECT_EQ(messages[0].nMsg, WM_THUMB_BUSY);
    EXPECT_EQ(messages[0].wParam, 1u);
    EXPECT_EQ(messages[1].nMsg, WM_UPDATE_INFO);
    // The result message carries the checker's address in lParam.
    EXPECT_EQ(messages[1].lParam, reinterpret_cast<int64_t>(&m_checker));
    EXPECT_EQ(messages[2].nMsg, WM_THUMB_BUSY);
    EXPECT_EQ(messages[2].wParam, 0u);
}

// The trusted and untrusted runs use the same server and reply, so only the CA file decides
// between Update and NotAvailable.
TEST_F(UpdateCheck, OnlyHttpsServicesAndTrustedCertificatesAreAsked)
{
    m_server.Put("normal/003/updateinfo", UpdateReply("3.2.0.0\r\n", "https://example.invalid/get"));
    // The same service, but its certificate is not trusted.
    m_checker.service.caFile = m_server.otherCaFile();
    EXPECT_EQ(Check("normal", CUpdateChecker::kModeAsked, "").notice, EUpdateNotice::NotAvailable);
    m_checker.service.caFile = m_server.caFile();
    EXPECT_EQ(Check("normal", CUpdateChecker::kModeAsked, "").notice, EUpdateNotice::Update);

    // A plain-HTTP address is never asked.
    const std::string strHttp = "http" + m_server.Url().substr(5);
    m_checker.service.strUrlPrefix = strHttp + "normal/000/";
    m_checker.Start(CUpdateChecker::kModeAsked);
    ASSERT_TRUE(WaitForResult());
    SUpdateDialogContent content;
    ASSERT_TRUE(m_checker.TakeResult(content, ""));
    EXPECT_EQ(content.notice, EUpdateNotice::NotAvailable);
    // Unlike the missing-file case, which links to the service's own address, a plain-HTTP prefix
    // gets no link at all.
    EXPECT_EQ(content.strContent.find("<a"), std::string::npos) << "no site to offer on a plain-HTTP address";
}

// The total timeout of 300 s is longer than the stall, so only the abort in WaitForThread can end
// the request in time.
TEST_F(UpdateCheck, ShutDownAbortsARunningCheck)
{
    m_checker.service.strUrlPrefix = m_server.Url() + "stall/000/";
    m_checker.service.nTotalTimeoutMs = 300000;
    m_checker.Start(CUpdateChecker::kModeAutomatic);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = Clock::now();
    // The 300 ms sleep lets the request start before the wait begins.
    EXPECT_TRUE(m_checker.WaitForThread(60000));
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(60)) << "the service would stall for two minutes";
    EXPECT_FALSE(m_checker.IsRunning());
    EXPECT_EQ(m_pTarget->Count(WM_UPDATE_INFO), 0u) << "nothing is shown after an abort";
    // Busy-on and busy-off both arrive, even though no result is ever posted.
    EXPECT_EQ(m_pTarget->Count(WM_THUMB_BUSY), 2u) << "the busy indicator is ended";
}

// Each test gets a fresh temporary root. XDG_RUNTIME_DIR points to an owner-only run folder inside
// it and is set before the Qt app is created. TearDown destroys the Qt app before it unsets the
// variable and removes the root.
class UpdateCheckInTheEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.IsRunning());
        char tmpl[] = "/tmp/vxupdXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        fs::create_directory(m_root / "run");
        fs::permissions(m_root / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        m_pQt = std::make_unique<CTestQtApp>();
    }
    void TearDown() override
    {
        m_pQt.reset();
        ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    // Starts an editor whose update service is the test server's folder.
    void Start(CVelantrixApp& app, const std::string& strFolder, const std::string& strLastUpdate)
    {
        {
            // The inner braces close the stream, so the file is flushed before OpenFile reads it.
            std::ofstream(m_root / "settings.ini") << "[Settings]\nVersion=3190\nUpdateURL=" << m_server.Url()
                                                   << strFolder << "/000/\nLastUpdate=" << strLastUpdate << "\n";
        }
        app.pProfile = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
        app.updateChecker.service.caFile = m_server.caFile();
        // InitInstance gets no arguments and is expected to start the automatic check.
        ASSERT_TRUE(app.InitInstance({}));
        EXPECT_TRUE(app.updateChecker.IsRunning()) << "the automatic check starts with the editor";
    }

    CHttpsTestServer m_server;
    fs::path m_root;
    std::unique_ptr<CTestQtApp> m_pQt;
};

TEST_F(UpdateCheckInTheEditor, ACriticalUpdateIsShownProminentlyAndTheEditorGoesOn)
{
    m_server.Put("critical/003/updateinfo", UpdateReply("3.2.0.0*\r\n", "https://example.invalid/get"));
    m_server.Put("critical/003/updateinfoprev", kPrevious);
    CVelantrixApp app;
    int nSplashCloses = 0;
    bool bDialogBeforeClose = false;
    // Records how often the splash is asked to close and whether a modal dialog was already up at
    // that moment.
    app.updateChecker.pfnCloseSplash = [&] {
        ++nSplashCloses;
        bDialogBeforeClose = QApplication::activeModalWidget() != nullptr;
    };
    Start(app, "critical", "3.2");

    QString strInstruction, strContent, strExpanded;
    bool bSeen = false;
    // Every 20 ms the timer looks for a modal update dialog. It reads the dialog's texts, saves a
    // picture of it and ends it with IDOK, so the event loop below can stop.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* pDialog = qobject_cast<CTaskDialogEx*>(QApplication::activeModalWidget())) {
            bSeen = true;
            strInstruction = pDialog->GetMainInstruction();
            strContent = pDialog->GetContent();
            strExpanded = pDialog->GetExpandedInformation();
            pDialog->grab().save(QStringLiteral("update-dialog.png"));
            pDialog->EndDialog(IDOK);
        }
    });
    poll.start(20);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // Events are processed in 50 ms slices until the dialog has been seen or 20 s have passed.
    while (!bSeen && Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(bSeen);
    EXPECT_EQ(strInstruction.toStdString(), "Critical Update!");
    EXPECT_TRUE(strContent.contains(QStringLiteral("Click here to download the update")));
    EXPECT_EQ(strExpanded.toStdString(), "note five\nnote two\n");
    EXPECT_EQ(nSplashCloses, 1) << "an open splash is closed before the update is announced";
    EXPECT_FALSE(bDialogBeforeClose);
    // One more pass of events lets the checker's thread be seen as finished after the dialog
    // closes.
    QCoreApplication::processEvents();
    EXPECT_FALSE(app.updateChecker.IsRunning());
    ASSERT_NE(app.GetMainWindow(), nullptr);
    EXPECT_TRUE(app.GetMainWindow()->isVisible()) << "a critical update does not end the editor";
    // The last update in the settings stays "3.2", the version this critical update announces.
    EXPECT_EQ(app.settings.strLastUpdate, "3.2");
    app.ExitInstance();
}

// The stall folder keeps the automatic check hanging while the editor exits.
TEST_F(UpdateCheckInTheEditor, ShutDownDoesNotWaitForAServiceThatDoesNotAnswer)
{
    CVelantrixApp app;
    Start(app, "stall", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = Clock::now();
    // ExitInstance must return 0 within the bound and leave no work behind.
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(60)) << "the service would stall for two minutes";
    EXPECT_FALSE(app.IsWorkLeft());
}

} // namespace
