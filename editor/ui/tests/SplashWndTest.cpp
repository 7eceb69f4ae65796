/*
 * Drives the splash and about window through its static ShowSplash, FindSplash and CloseSplash
 * calls with an injected clock, so fades and time limits advance by calling OnTimer by hand rather
 * than by waiting. The fixture's m_nNow is read by m_clock, and a test moves time by assigning it
 * before a timer call. SetUp swaps CHyperLink's opener so that link clicks are recorded, and
 * TearDown puts it back after closing any open window and flushing deferred deletes, so each test
 * starts with none. CQtWarnings counts Qt messages that mention opacity. QPointer is used to watch
 * windows delete themselves once closed.
 */
#include "cmake/TestHome.h"
#include "common/ProfileStore.h"
#include "common/ui/CHyperLink.h"
#include "common/ui/CSplashWnd.h"
#include "editor/app/commands/CommandTable.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/tests/TestQtApp.h"
#include "editor/ui/frames/CMainFrame.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Counts the top-level widgets that are visible CSplashWnd instances. The tests expect at most
// one, because ShowSplash hands back the open window instead of creating a second.
int OpenSplashWindows()
{
    int n = 0;
    for (QWidget* pWidget : QApplication::topLevelWidgets())
        if (qobject_cast<CSplashWnd*>(pWidget) != nullptr && pWidget->isVisible())
            ++n;
    return n;
}

// The limit is in seconds. The tests use 2 for the start-up splash, for which GetLimitMs then
// reports 2000, and 0 for the about window, which has no limit.
SSplashContent Content(int32_t nTimeLimitSec)
{
    SSplashContent content;
    content.nTimeLimitSec = nTimeLimitSec;
    content.strVersion = "3.1.90";
    content.strGpu = "1: Emulated device 0    2: Emulated device 1";
    content.strWebPage = "https://example.invalid/velantrix";
    content.strMailAddress = "team@example.invalid";
    return content;
}

// Counts the warnings Qt reports while it lives (they are still printed).
class CQtWarnings {
public:
    // A Qt handler is a plain function with no object, so the active recorder is reached through
    // the static s_pActive. Instances must not overlap, since each destructor clears s_pActive
    // whatever it held.
    CQtWarnings()
    {
        s_pActive = this;
        m_previous = qInstallMessageHandler(Record);
    }
    // The previous handler is reinstalled before s_pActive is cleared, so Record is no longer
    // called once the object is gone.
    ~CQtWarnings()
    {
        qInstallMessageHandler(m_previous);
        s_pActive = nullptr;
    }
    // The warnings that hold the text.
    int Count(const char* pszText) const
    {
        // A message that contains the text twice still counts once.
        int n = 0;
        for (const QString& strMessage : m_messages)
            n += strMessage.contains(QLatin1String(pszText)) ? 1 : 0;
        return n;
    }

private:
    // Records every message type, not only warnings, and hands each one to the handler installed
    // before, so the output still shows it.
    static void Record(QtMsgType type, const QMessageLogContext& context, const QString& strMessage)
    {
        if (s_pActive != nullptr) {
            s_pActive->m_messages.push_back(strMessage);
            if (s_pActive->m_previous != nullptr)
                s_pActive->m_previous(type, context, strMessage);
        }
    }

    static inline CQtWarnings* s_pActive = nullptr;
    QtMessageHandler m_previous = nullptr;
    std::vector<QString> m_messages;
};

// Ends the deferred deletion of closed windows.
void FlushDeletes()
{
    // Delivers pending deleteLater events first, then runs the loop once more. Without this, a
    // QPointer to a closed window would still be non-null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

class SplashWnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Link clicks land in m_opened instead of the opener in use before. That opener is kept in
        // m_previous for TearDown.
        m_previous = CHyperLink::SetOpener([this](const QUrl& url) { m_opened.push_back(url.toString()); });
    }
    void TearDown() override
    {
        // Closing and deleting here, before the opener is restored, keeps a window left open by
        // one test from being found by the next.
        CSplashWnd::CloseSplash();
        FlushDeletes();
        CHyperLink::SetOpener(m_previous);
    }

    CTestQtApp m_qt;
    // Fake time in milliseconds. Tests set it to 1000 plus an offset, so 1200 is read as 200 ms
    // after the window was shown.
    int64_t m_nNow = 1000;
    CSplashWnd::Clock m_clock = [this] { return m_nNow; };
    std::vector<QString> m_opened;
    CHyperLink::Opener m_previous;
};

TEST_F(SplashWnd, OneWindowAtATimeAndTheAboutWindowOpensAfterTheSplashCloses)
{
    // A 2-second limit is held in milliseconds: 2 * 1000 = 2000.
    QPointer<CSplashWnd> pSplash = CSplashWnd::ShowSplash(Content(2), nullptr, m_clock);
    ASSERT_NE(pSplash, nullptr);
    EXPECT_EQ(CSplashWnd::FindSplash(), pSplash);
    EXPECT_EQ(pSplash->GetLimitMs(), 2000);

    // Asking again while a window is open returns that same window unchanged. Its limit stays 2,
    // not the 0 asked for.
    CSplashWnd* pAbout = CSplashWnd::ShowSplash(Content(0), nullptr, m_clock);
    EXPECT_EQ(pAbout, pSplash) << "the open window is returned";
    EXPECT_EQ(pAbout->GetTimeLimit(), 2);
    EXPECT_EQ(OpenSplashWindows(), 1);

    // Firing the limit timer by hand closes the window at once, so FindSplash is null right away.
    // The object itself goes only after the deferred deletion.
    pSplash->OnTimer(CSplashWnd::kLimitTimer);
    EXPECT_EQ(CSplashWnd::FindSplash(), nullptr);
    FlushDeletes();
    EXPECT_TRUE(pSplash.isNull()) << "the window deletes itself";

    pAbout = CSplashWnd::ShowSplash(Content(0), nullptr, m_clock);
    ASSERT_NE(pAbout, nullptr);
    EXPECT_EQ(pAbout->GetLimitMs(), 0);
    EXPECT_EQ(OpenSplashWindows(), 1);
    CSplashWnd::CloseSplash(); // as the update dialog does before it shows itself
    EXPECT_EQ(OpenSplashWindows(), 0);
    CSplashWnd::CloseSplash(); // none open: nothing happens
}

TEST_F(SplashWnd, FadesInByHalfAnAlphaStepPerMillisecond)
{
    // Skipped where the platform ignores window opacity. The offscreen case is covered by its own
    // test.
    if (!PlatformFadesWindows(QGuiApplication::platformName().toStdString()))
        GTEST_SKIP() << "windows on this platform take no opacity";
    const CQtWarnings warnings;
    CSplashWnd* pSplash = CSplashWnd::ShowSplash(Content(2), nullptr, m_clock);
    ASSERT_NE(pSplash, nullptr);
    EXPECT_TRUE(pSplash->IsFading());
    const struct {
        int64_t nMs;
        int32_t nAlpha;
        bool bFading;
    } steps[] = { { 0, 0, true }, { 200, 100, true }, { 600, 255, false } };
    for (const auto& step : steps) {
        m_nNow = 1000 + step.nMs;
        pSplash->OnTimer(CSplashWnd::kFadeTimer);
        EXPECT_EQ(pSplash->GetAlpha(), step.nAlpha) << step.nMs;
        // The window opacity is the alpha scaled to 0..1, so an alpha of 100 gives 100 / 255.
        EXPECT_DOUBLE_EQ(pSplash->windowOpacity(), step.nAlpha / 255.0) << step.nMs;
        EXPECT_EQ(pSplash->IsFading(), step.bFading) << step.nMs;
    }
    EXPECT_EQ(warnings.Count("opacity"), 0);
}

// The offscreen platform's windows take no opacity: the splash shows fully
// opaque at once, and nothing complains about a fade. On another platform
// the test runs itself again on the offscreen one and reads what it prints.
TEST_F(SplashWnd, WhereWindowsTakeNoOpacityItShowsAtOnceWithoutComplaints)
{
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        const SChildTestRun run = RunCurrentTestOffscreen();
        ASSERT_TRUE(run.bFinished) << run.strOutput.toStdString();
        EXPECT_EQ(run.nExitCode, 0) << run.strOutput.toStdString();
        EXPECT_TRUE(run.strOutput.contains(QStringLiteral("[  PASSED  ] 1 test"))) << run.strOutput.toStdString();
        // The child's whole printed output is searched, so an opacity warning printed in the child
        // fails this run as well.
        EXPECT_FALSE(run.strOutput.contains(QStringLiteral("opacity"))) << run.strOutput.toStdString();
        return;
    }
    const CQtWarnings warnings;
    QPointer<CSplashWnd> pSplash = CSplashWnd::ShowSplash(Content(2), nullptr, m_clock);
    ASSERT_NE(pSplash, nullptr);
    // At every sampled time the alpha is already 255 and no fade is running, so nothing tries to
    // set an opacity.
    for (const int64_t nMs : { 0, 200, 600 }) {
        m_nNow = 1000 + nMs;
        pSplash->OnTimer(CSplashWnd::kFadeTimer);
        EXPECT_EQ(pSplash->GetAlpha(), 255) << nMs;
        EXPECT_DOUBLE_EQ(pSplash->windowOpacity(), 1.0) << nMs;
        EXPECT_FALSE(pSplash->IsFading()) << nMs;
    }
    // Lets three fade periods of real time pass, so a running fade timer would fire. The limit
    // must still read 2000 afterwards.
    QTest::qWait(3 * kSplashFadeStepMs);
    EXPECT_EQ(pSplash->GetLimitMs(), 2000) << "the time limit still holds";
    pSplash->OnTimer(CSplashWnd::kLimitTimer);
    FlushDeletes();
    EXPECT_TRUE(pSplash.isNull());
    EXPECT_EQ(warnings.Count("opacity"), 0);
}

TEST_F(SplashWnd, TheStartUpSplashOutlastsAFocusChangeButTheAboutWindowCloses)
{
    QWidget other;
    other.resize(200, 100);
    // Runs once as the start-up splash (limit 2) and once as the about window (limit 0). Only the
    // about window closes when another window takes the focus.
    for (const int32_t nLimit : { 2, 0 }) {
        QPointer<CSplashWnd> pSplash = CSplashWnd::ShowSplash(Content(nLimit), nullptr, m_clock);
        ASSERT_NE(pSplash, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(pSplash, kEventWaitMs)) << nLimit;
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other, kEventWaitMs)) << nLimit;
        QCoreApplication::processEvents();
        // The splash with a limit outlasts the focus change and is closed here by its timer, so
        // both passes end with no window open.
        if (nLimit != 0) {
            EXPECT_EQ(CSplashWnd::FindSplash(), pSplash) << "the start-up splash stays";
            pSplash->OnTimer(CSplashWnd::kLimitTimer);
        }
        EXPECT_EQ(CSplashWnd::FindSplash(), nullptr) << nLimit;
        FlushDeletes();
        EXPECT_TRUE(pSplash.isNull()) << nLimit;
        other.hide();
    }
}

TEST_F(SplashWnd, AClickClosesTheAboutWindowAClickOnALinkOpensIt)
{
    QPointer<CSplashWnd> pAbout = CSplashWnd::ShowSplash(Content(0), nullptr, m_clock);
    ASSERT_NE(pAbout, nullptr);
    const int nWidth = pAbout->width();
    CHyperLink* pWeb = pAbout->GetWebLink();
    CHyperLink* pMail = pAbout->GetMailLink();
    ASSERT_NE(pWeb, nullptr);
    ASSERT_NE(pMail, nullptr);
    // Both links start 198 px from the left, end 20 px before the right edge and are 18 px high.
    // The mail link sits 19 px below the web link.
    EXPECT_EQ(pWeb->geometry(), QRect(198, 355, nWidth - 20 - 198, 18));
    EXPECT_EQ(pMail->geometry(), QRect(198, 374, nWidth - 20 - 198, 18));
    EXPECT_EQ(pWeb->GetText(), QStringLiteral("Click here to visit the Velantrix project page"));
    EXPECT_EQ(pWeb->GetURL(), QStringLiteral("https://example.invalid/velantrix"));
    EXPECT_EQ(pMail->GetText(), QStringLiteral("team@example.invalid"));
    EXPECT_EQ(pMail->GetURL(), QStringLiteral("mailto:team@example.invalid"));
    EXPECT_EQ(pWeb->GetTextColor(), QColor(160, 160, 160));
    EXPECT_EQ(pWeb->GetBackgroundMode(), CHyperLink::kBackgroundPicture);
    EXPECT_EQ(pWeb->font().pixelSize(), 17);

    // A click inside the mail link goes to the link and opens its mailto address, and the window
    // stays open.
    QTest::mouseClick(pMail, Qt::LeftButton, {}, QPoint(5, 9));
    EXPECT_EQ(m_opened, std::vector<QString> { QStringLiteral("mailto:team@example.invalid") });
    EXPECT_EQ(CSplashWnd::FindSplash(), pAbout) << "a click on a link is the link's";

    // Only a left click on the window itself closes it; a right click is ignored.
    QTest::mouseClick(pAbout, Qt::RightButton, {}, QPoint(40, 40));
    EXPECT_EQ(CSplashWnd::FindSplash(), pAbout);
    QTest::mouseClick(pAbout, Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(CSplashWnd::FindSplash(), nullptr);
    FlushDeletes();
    EXPECT_TRUE(pAbout.isNull());
}

TEST_F(SplashWnd, LinksWithoutAnAddressAreLeftOutAndAMailAddressCannotAddFields)
{
    SSplashContent content = Content(0);
    content.strWebPage.clear();
    // A query string in the address must not become mailto fields. The whole text is expected as
    // the URL's path, with no query.
    content.strMailAddress = "team@example.invalid?attach=/home/user/.ssh/id_rsa";
    CSplashWnd* pAbout = CSplashWnd::ShowSplash(content, nullptr, m_clock);
    ASSERT_NE(pAbout, nullptr);
    EXPECT_EQ(pAbout->GetWebLink(), nullptr);
    ASSERT_NE(pAbout->GetMailLink(), nullptr);
    const QUrl url(pAbout->GetMailLink()->GetURL());
    EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
    EXPECT_FALSE(url.hasQuery());
    EXPECT_EQ(url.path(), QString::fromStdString(content.strMailAddress));
    // Closed by hand, so the next ShowSplash builds a new window from the changed content rather
    // than returning this one.
    pAbout->close();

    content.strMailAddress.clear();
    pAbout = CSplashWnd::ShowSplash(content, nullptr, m_clock);
    ASSERT_NE(pAbout, nullptr);
    EXPECT_EQ(pAbout->GetMailLink(), nullptr);
}

TEST_F(SplashWnd, TheAboutCommandOfTheMainWindowShowsTheAboutWindowOverIt)
{
    char tmpl[] = "/tmp/vxaboutXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    // theApp's profile and splash hook are swapped for the test and restored at its end. The frame
    // then reads its settings from a file in a temporary folder.
    std::unique_ptr<IProfileStore> pSavedProfile = std::move(theApp.pProfile);
    theApp.pProfile = CSettingsProfileStore::OpenFile(root / "settings.ini");
    // The hook passes the main frame as owner, which makes the about window a child of the frame.
    theApp.pfnShowSplash
        = [](const SSplashContent& content) -> QWidget* { return CSplashWnd::ShowSplash(content, GetMainFrame()); };
    {
        auto pFrame = std::make_unique<CMainFrame>();
        ASSERT_TRUE(pFrame->Create());
        EXPECT_TRUE(pFrame->UpdateCommand(ID_APP_ABOUT).IsEnabled());
        EXPECT_TRUE(pFrame->ExecuteCommand(ID_APP_ABOUT));
        QPointer<CSplashWnd> pAbout = CSplashWnd::FindSplash();
        ASSERT_NE(pAbout, nullptr);
        EXPECT_EQ(pAbout->GetTimeLimit(), 0);
        EXPECT_EQ(pAbout->parentWidget(), pFrame.get());
        // Destroying the frame destroys the about window with it: the QPointer is null with no
        // deferred deletion.
        pFrame.reset();
        EXPECT_TRUE(pAbout.isNull()) << "the window goes with its owner";
    }
    theApp.pfnShowSplash = {};
    theApp.pProfile = std::move(pSavedProfile);
    std::error_code ec;
    fs::remove_all(root, ec);
}

TEST_F(SplashWnd, ShowsTheVersionAndDevicesOverThePicture)
{
    QWidget owner;
    owner.setGeometry(100, 100, 1000, 800);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner, kEventWaitMs));
    CSplashWnd* pAbout = CSplashWnd::ShowSplash(Content(0), &owner, m_clock);
    ASSERT_NE(pAbout, nullptr);
    // The window has the picture's size, so its pixels can be compared with the picture's pixels
    // one for one.
    const QImage picture(QString::fromLatin1(CSplashWnd::kPicture));
    EXPECT_EQ(pAbout->size(), picture.size());
    EXPECT_TRUE(pAbout->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(pAbout->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(pAbout->geometry().center(), owner.frameGeometry().center()) << "centred on its owner";

    // One second later the fade is complete (1000 / 2 = 500, more than 255), so the grab shows the
    // window fully opaque.
    m_nNow += 1000;
    pAbout->OnTimer(CSplashWnd::kFadeTimer);
    const QImage shown = pAbout->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Light text on the dark picture inside each text's rectangle, and
    // nothing changed outside them (away from the links).
    for (const QRect& rect : { pAbout->GetVersionRect(), pAbout->GetGpuRect() }) {
        // Counts the pixels that are light in the grab but dark in the picture. More than 20 such
        // pixels means text was drawn in that rectangle.
        int nLight = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                nLight += qGray(shown.pixel(x, y)) > 150 && qGray(picture.pixel(x, y)) < 100 ? 1 : 0;
        EXPECT_GT(nLight, 20) << rect.x() << "," << rect.y();
    }
    // A point away from the texts and links must match the picture exactly.
    EXPECT_EQ(shown.pixel(20, 300), picture.convertToFormat(QImage::Format_RGB32).pixel(20, 300));

    const std::string strFolder = TestHomeFolder() + "/../screenshots";
    fs::create_directories(strFolder);
    EXPECT_TRUE(pAbout->grab().save(QString::fromStdString(strFolder + "/about-window.png")));
}

} // namespace
