// Message boxes, error texts, the busy end, the task dialogs and the popup
// notification.
#include "common/MessageBoxes.h"
#include "common/AppStrings.h"
#include "common/TaskDialogs.h"
#include "editor/app/dialogs/PopupNotification.h"
#include "editor/app/tests/TestQtApp.h"

#include "image/core/CTaskProgress.h"
#include "platform/Event.h"
#include "platform/WorkerThread.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

// Records each text and type it is asked to show and answers IDRETRY to every call, so a helper
// that passes the box's answer through can be told apart from one that returns 0 without showing
// anything.
struct SRecordingBoxes : IMessageBoxes {
    int32_t MessageBox(const std::string& strText, uint32_t nType) override
    {
        texts.push_back(strText);
        types.push_back(nType);
        return IDRETRY;
    }
    // Filled in call order; types holds, at the same index, the type of each text.
    std::vector<std::string> texts;
    std::vector<uint32_t> types;
};

// Runs fn on the modal box or dialog once the event loop shows it.
void OnModal(std::function<void(QWidget*)> fn)
{
    // A zero-delay single shot runs only once control is back in an event loop, which is the modal
    // loop of the box or dialog the caller opens next. fn is captured by copy because OnModal
    // returns before it runs. The ASSERT returns only from this lambda.
    QTimer::singleShot(0, [fn] {
        QWidget* pModal = QApplication::activeModalWidget();
        ASSERT_NE(pModal, nullptr);
        fn(pModal);
    });
}

// Stands in for the user's browser: records the links it is asked to open.
class CLinkRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public slots:
    // The slot's name is the "open" given to setUrlHandler below, so every URL sent to
    // QDesktopServices for those schemes lands in opened instead.
    void open(const QUrl& url) { opened.push_back(url); }
};

// Each test of this fixture gets its own CTestQtApp, made before the test body and destroyed after
// it, so widgets and modal loops have an application.
class UiTest : public ::testing::Test {
protected:
    CTestQtApp m_app;
};

} // namespace

// For each button type the plain layout fixes the choice of task dialog, the button order and the
// default icon. MB_OK alone defaults to Information and the others to Question. Every icon flag
// ORed in then replaces the icon and never changes the buttons.
TEST(MessageBoxLayoutTest, ButtonsAndIconsByType)
{
    struct TypeCase {
        uint32_t nType;
        bool bTaskDialog;
        std::vector<int32_t> buttons;
        MessageIcon iconWithoutFlag;
    };
    const TypeCase types[] = {
        { MB_OK, true, { IDOK }, MessageIcon::Information },
        { MB_OKCANCEL, true, { IDOK, IDCANCEL }, MessageIcon::Question },
        { MB_YESNOCANCEL, true, { IDYES, IDNO, IDCANCEL }, MessageIcon::Question },
        { MB_YESNO, true, { IDYES, IDNO }, MessageIcon::Question },
        { MB_RETRYCANCEL, true, { IDRETRY, IDCANCEL }, MessageIcon::Question },
        { MB_ABORTRETRYIGNORE, false, { IDABORT, IDRETRY, IDIGNORE }, MessageIcon::Question },
        { MB_CANCELTRYCONTINUE, false, { IDCANCEL, IDTRYAGAIN, IDCONTINUE }, MessageIcon::Question },
    };
    struct IconCase {
        uint32_t nFlag;
        MessageIcon icon;
    };
    const IconCase icons[] = {
        { MB_ICONERROR, MessageIcon::Error },
        { MB_ICONQUESTION, MessageIcon::Question },
        { MB_ICONWARNING, MessageIcon::Warning },
        { MB_ICONINFORMATION, MessageIcon::Information },
        { 0x50, MessageIcon::Information },
    };
    for (const TypeCase& t : types) {
        // Tags every failure inside this loop with the type being checked.
        SCOPED_TRACE(t.nType);
        const SMessageBoxLayout plain = DescribeMessageBox(t.nType);
        EXPECT_EQ(plain.bTaskDialog, t.bTaskDialog);
        EXPECT_EQ(plain.buttons, t.buttons);
        EXPECT_EQ(plain.icon, t.iconWithoutFlag);
        for (const IconCase& i : icons) {
            const SMessageBoxLayout flagged = DescribeMessageBox(t.nType | i.nFlag);
            EXPECT_EQ(flagged.icon, i.icon) << i.nFlag;
            EXPECT_EQ(flagged.buttons, t.buttons) << i.nFlag;
        }
    }
}

TEST_F(UiTest, YesNoBoxAsksAndReturnsTheButton)
{
    QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
    QString strTitle, strText;
    int nButtons = 0;
    Qt::TextFormat format = Qt::AutoText;
    // DoMessageBox blocks in the box's loop until this lambda has read what the box shows and
    // clicked No.
    OnModal([&](QWidget* pModal) {
        auto* pBox = qobject_cast<QMessageBox*>(pModal);
        ASSERT_NE(pBox, nullptr);
        shownIcon = pBox->icon();
        strTitle = pBox->windowTitle();
        strText = pBox->text();
        format = pBox->textFormat();
        nButtons = static_cast<int>(pBox->buttons().size());
        pBox->button(QMessageBox::No)->click();
    });
    // Markup and the ampersand must come back unchanged with a plain-text format, so the box shows
    // these characters as typed.
    EXPECT_EQ(DoMessageBox(nullptr, "Overwrite <b>a&b</b>?", MB_YESNO), IDNO);
    EXPECT_EQ(shownIcon, QMessageBox::Question);
    EXPECT_EQ(strTitle, "Velantrix");
    EXPECT_EQ(strText, "Overwrite <b>a&b</b>?");
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(nButtons, 2);

    // Each OnModal fires only once, so the second box needs its own.
    OnModal([&](QWidget* pModal) { qobject_cast<QMessageBox*>(pModal)->button(QMessageBox::Yes)->click(); });
    EXPECT_EQ(DoMessageBox(nullptr, "Again?", MB_YESNO), IDYES);
}

TEST_F(UiTest, WarningBoxHasOneOkButton)
{
    QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
    int nButtons = 0;
    QWidget owner;
    QWidget* pParent = nullptr;
    OnModal([&](QWidget* pModal) {
        auto* pBox = qobject_cast<QMessageBox*>(pModal);
        shownIcon = pBox->icon();
        nButtons = static_cast<int>(pBox->buttons().size());
        pParent = pBox->parentWidget();
        pBox->button(QMessageBox::Ok)->click();
    });
    // The owner set here becomes the box's parent; it is cleared right after the call so it
    // applies only to this box.
    SetMessageOwner(&owner);
    CMessageBoxes boxes;
    EXPECT_EQ(boxes.MessageBox("Disk almost full", MB_OK | MB_ICONWARNING), IDOK);
    SetMessageOwner(nullptr);
    EXPECT_EQ(shownIcon, QMessageBox::Warning);
    EXPECT_EQ(nButtons, 1);
    EXPECT_EQ(pParent, &owner);

    // Closed without a button: Cancel when the box has one.
    OnModal([](QWidget* pModal) { pModal->close(); });
    // A box closed without a button gives IDCANCEL because MB_RETRYCANCEL has a Cancel button.
    EXPECT_EQ(DoMessageBox(nullptr, "Go on?", MB_RETRYCANCEL), IDCANCEL);
}

TEST(ErrorMessagesTest, ByStringIdByTextAndSystemTexts)
{
    SRecordingBoxes boxes;
    // The recorder takes the place of the global boxes for these three calls and the saved pointer
    // is put back before the checks.
    IMessageBoxes* pSaved = g_app.pMessageBoxes;
    g_app.pMessageBoxes = &boxes;
    EXPECT_EQ(ShowErrorMessageId(IDS_AVX_REQUIRED), IDRETRY);
    // 4242 has no string, so nothing reaches the recorder: texts ends up with two entries, not
    // three.
    EXPECT_EQ(ShowErrorMessageId(4242), 0); // no such string: nothing shown
    EXPECT_EQ(ShowErrorMessage("Saving error"), IDRETRY);
    g_app.pMessageBoxes = pSaved;
    EXPECT_EQ(
        boxes.texts, (std::vector<std::string> { "Required processor with AVX instruction set.", "Saving error" }));
    // Both the string-id and the plain-text helper show their text as an OK box with the error
    // icon.
    EXPECT_EQ(boxes.types, (std::vector<uint32_t> { MB_OK | MB_ICONERROR, MB_OK | MB_ICONERROR }));

    EXPECT_EQ(FormatSystemError(ENOENT), "No such file or directory");
    EXPECT_EQ(FormatSystemError(EACCES), "Permission denied");
    // A code with no system text gives an empty string.
    EXPECT_EQ(FormatSystemError(987654), "");

    EXPECT_EQ(FormatPercentText("Saving Image (%d%%)", 42), "Saving Image (42%)");
    // Only %d and %% are replaced: "%s %d%" with 7 keeps "%s" and the lone trailing % as they are,
    // giving "%s 7%".
    EXPECT_EQ(FormatPercentText("%s %d%", 7), "%s 7%");
}

TEST(BusyEndTest, PostsOnlyToALiveTarget)
{
    auto pTarget = std::make_shared<CRecordingMessageTarget>();
    SetBusyEndTarget(pTarget);
    // A post from a worker thread and one from this thread both reach the target, hence two
    // messages.
    std::thread worker([] { PostBusyEnd(); });
    worker.join();
    PostBusyEnd();
    const auto messages = pTarget->Messages();
    ASSERT_EQ(messages.size(), 2u);
    for (const SPostedMessage& m : messages) {
        EXPECT_EQ(m.nMsg, WM_THUMB_BUSY);
        EXPECT_EQ(m.wParam, 0u);
    }
    pTarget.reset(); // the window is gone
    // This call and the last one check only that posting to a destroyed target or to a cleared one
    // returns without crashing.
    PostBusyEnd();
    SetBusyEndTarget({});
    PostBusyEnd();
}

TEST_F(UiTest, TimerDialogShowsProgressEvery400Ms)
{
    CTaskProgress progress;
    progress.m_nPercent = 10;
    progress.SetProgressText("Writing rows");
    CEventReset done;
    // The worker blocks on done until SetEvent below, so the dialog sees a running worker up to
    // that point.
    CWorkerThread worker([&] {
        done.Lock();
        return 1u;
    });
    worker.Resume();

    int64_t nNow = 1000;
    CTimerTaskDialog dialog(IDS_SAVING_IMAGE, &progress, &worker, nullptr, [&] { return nNow; });
    EXPECT_EQ(dialog.windowTitle(), "Velantrix");
    // Construction shows the progress bar at 10 at once, but the instruction and content stay
    // empty until the first timer step that updates them.
    dialog.OnDialogConstructed();
    EXPECT_EQ(dialog.GetProgressBarPosition(), 10);
    EXPECT_EQ(dialog.GetMainInstruction(), "");

    // 399 ms is still short of the update step; at 400 the instruction is built from the string
    // id's format with the percent, and the content takes the progress text.
    dialog.OnTimer(399);
    EXPECT_EQ(dialog.GetMainInstruction(), "");
    EXPECT_EQ(dialog.GetContent(), "");
    dialog.OnTimer(400);
    EXPECT_EQ(dialog.GetMainInstruction(), "Saving Image (10%)");
    EXPECT_EQ(dialog.GetContent(), "Writing rows");

    progress.m_nPercent = 55;
    progress.SetProgressText("Closing <file>");
    // A 150 ms step leaves the old texts; the following 420 ms step picks up 55 and the new text,
    // which is shown exactly, angle brackets included.
    dialog.OnTimer(150);
    EXPECT_EQ(dialog.GetMainInstruction(), "Saving Image (10%)");
    dialog.OnTimer(420);
    EXPECT_EQ(dialog.GetMainInstruction(), "Saving Image (55%)");
    EXPECT_EQ(dialog.GetProgressBarPosition(), 55);
    EXPECT_EQ(dialog.GetContent(), "Closing <file>");
    EXPECT_FALSE(dialog.IsClosed());

    // The worker's end closes the dialog at the next step, 400 ms or not.
    done.SetEvent();
    worker.Join();
    // With the worker ended, a 10 ms step closes the dialog with IDOK although it is below 400.
    dialog.OnTimer(10);
    EXPECT_TRUE(dialog.IsClosed());
    EXPECT_EQ(dialog.result(), IDOK);
}

TEST_F(UiTest, TimerDialogOfAFinishedWorkerClosesAtOnce)
{
    CTaskProgress progress;
    CWorkerThread worker([] { return 1u; });
    worker.Resume();
    worker.Join();
    CTimerTaskDialog dialog(IDS_TESTING_GPU, &progress, &worker);
    // A worker that has already ended lets DoModal return IDOK without any user action.
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(dialog.IsClosed());
}

TEST_F(UiTest, TimerDialogModalRunEndsWithTheWorker)
{
    CTaskProgress progress;
    CEventReset done;
    CWorkerThread worker([&] {
        done.Lock();
        return 1u;
    });
    worker.Resume();
    CTimerTaskDialog dialog(IDS_SAVING_IMAGE, &progress, &worker);
    // Inside the modal loop: new progress, one forced update of kUpdateMs, a screenshot written to
    // the working directory, then the worker's release. DoModal returns IDOK once the dialog sees
    // the worker end.
    OnModal([&](QWidget* pModal) {
        EXPECT_EQ(pModal, &dialog);
        progress.m_nPercent = 37;
        progress.SetProgressText("Writing rows");
        dialog.OnTimer(CTimerTaskDialog::kUpdateMs);
        dialog.grab().save("timer-task-dialog.png");
        done.SetEvent();
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

TEST_F(UiTest, TimerDialogCancelDoesNotWaitForTheWorker)
{
    CTaskProgress progress;
    CEventReset release;
    CWorkerThread worker([&] {
        release.Lock();
        return 1u;
    });
    worker.Resume();
    CTimerTaskDialog dialog(IDS_SAVING_IMAGE, &progress, &worker);
    OnModal([&](QWidget* pModal) {
        auto* pButtons = pModal->findChild<QDialogButtonBox*>();
        ASSERT_NE(pButtons, nullptr);
        pButtons->button(QDialogButtonBox::Cancel)->click();
    });
    // Cancel ends the modal run with IDCANCEL while the worker is still blocked, and IsClosed
    // stays false because that flag follows the worker's end, not a cancel.
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_FALSE(worker.HasEnded());
    EXPECT_FALSE(dialog.IsClosed());
    // The worker holds a reference to release, so it is released and joined before release goes
    // out of scope.
    release.SetEvent();
    worker.Join();
}

TEST_F(UiTest, TaskDialogOpensOnlyWebAndMailLinks)
{
    struct Case {
        const char* pszLink;
        bool bOpen;
    };
    const Case cases[] = {
        { "https://example.invalid/download", true },
        { "http://example.invalid", true },
        { "mailto:support@example.invalid", true },
        { "file:///etc/passwd", false },
        { "/usr/bin/xterm", false },
        { "javascript:alert(1)", false },
        { "http:///no-host", false },
        { "", false },
    };
    // Only http and https with a host and mailto are accepted; file URLs, plain paths, other
    // schemes, an http link without a host and the empty string are not.
    for (const Case& c : cases)
        EXPECT_EQ(CTaskDialogEx::IsOpenableLink(c.pszLink), c.bOpen) << c.pszLink;

    // Links go to handlers of the test, never to a browser or the network.
    CLinkRecorder opener;
    // These handlers are removed before opener is destroyed at the end of the test.
    for (const char* pszScheme : { "https", "http", "file", "mailto" })
        QDesktopServices::setUrlHandler(pszScheme, &opener, "open");
    CTaskDialogEx dialog;
    dialog.SetContent("A new version is <a href=\"https://example.invalid/new\">here</a>");
    QLabel* pContent = nullptr;
    // The content is taken to be the rich-text label; if several match, the last one found is
    // used.
    for (QLabel* pLabel : dialog.findChildren<QLabel*>())
        if (pLabel->textFormat() == Qt::RichText)
            pContent = pLabel;
    ASSERT_NE(pContent, nullptr);
    // Emitting linkActivated directly stands for a click. The file link is dropped by the dialog,
    // so only the https one reaches the recorder.
    emit pContent->linkActivated("https://example.invalid/new");
    emit pContent->linkActivated("file:///usr/bin/xterm");
    for (const char* pszScheme : { "https", "http", "file", "mailto" })
        QDesktopServices::unsetUrlHandler(pszScheme);
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0], QUrl("https://example.invalid/new"));
}

TEST(PopupTest, FadeShowAndTimeOut)
{
    struct Case {
        int64_t nMs;
        double fOpacity;
    };
    const double fFull = 220.0 / 255.0;
    // A linear fade-in over 500 ms up to 220/255, held until 5500, then a linear fade-out to 6000
    // and -1 from then on. At 5999, 1 ms of the 500 ms fade-out is left, giving fFull / 500.
    const Case cases[] = { { 0, 0.0 }, { 250, fFull / 2 }, { 500, fFull }, { 3000, fFull }, { 5499, fFull },
        { 5750, fFull / 2 }, { 5999, fFull / 500 }, { 6000, -1.0 }, { 90000, -1.0 } };
    for (const Case& c : cases)
        EXPECT_NEAR(CPopupNotification::OpacityAt(c.nMs), c.fOpacity, 1e-9) << c.nMs;
}

TEST_F(UiTest, PopupGeometryTextAndLifetime)
{
    QWidget owner;
    owner.setGeometry(100, 80, 900, 700);
    owner.show();

    int64_t nNow = 0;
    auto clock = [&] { return nNow; };
    {
        // One line: 65 pixels wider and 39 higher than its text item.
        QPointer<CPopupNotification> pPopup = new CPopupNotification("Processing failed", &owner, -1, clock);
        const QRect text = pPopup->GetTextRect();
        EXPECT_EQ(text.topLeft(), QPoint(50, 20));
        // With the text item at (50, 20), the 65 and 39 leave 15 pixels on the right and 19 below
        // the text.
        EXPECT_EQ(pPopup->size(), text.size() + QSize(65, 39));
        const QFontMetrics fm(pPopup->font());
        EXPECT_NEAR(text.width(), fm.horizontalAdvance("Processing failed"), 1);
        EXPECT_NEAR(text.height(), fm.height(), 1);

        pPopup->Popup();
        // Popup places the popup at the owner's bottom-right corner and starts it fully
        // transparent.
        EXPECT_EQ(pPopup->geometry().bottomRight(), owner.geometry().bottomRight());
        EXPECT_DOUBLE_EQ(pPopup->windowOpacity(), 0.0);
        nNow = 500;
        pPopup->Tick();
        EXPECT_NEAR(pPopup->windowOpacity(), 220.0 / 255.0, 0.01);
        pPopup->grab().save("popup-notification.png");
        nNow = 5999;
        pPopup->Tick();
        EXPECT_TRUE(pPopup->isVisible());
        nNow = 6000;
        pPopup->Tick();
        // Closing at 6000 queues a deferred delete; running the posted DeferredDelete events here
        // carries it out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(pPopup.isNull()); // closed and deleted itself
    }

    // A path with markup characters is shown exactly, on its own line.
    const std::string strPath = "File not found\n/home/u/<b>raw</b>&amp;.cube";
    CPopupNotification path(strPath, &owner, IDI_ERROR, clock);
    EXPECT_EQ(path.GetText().toStdString(), strPath);
    const QFontMetrics fm(path.font());
    EXPECT_NEAR(path.GetTextRect().height(), 2 * fm.height(), 2);
    // The width follows the longer second line, not "File not found".
    EXPECT_NEAR(path.GetTextRect().width(), fm.horizontalAdvance("/home/u/<b>raw</b>&amp;.cube"), 1);

    // Long texts wrap within 450 pixels, between words or, for a long
    // path, inside it.
    for (const std::string& strLong :
        { std::string(40, 'w') + std::string(300, ' ') + "x", std::string(400, 'p'), std::string(100, 'a') + " b" }) {
        // The cases are words separated by a long run of spaces, one 400-character run with no
        // break, and a long word followed by a short one. Each case stays within the width, takes
        // more than one line and keeps the same margins.
        CPopupNotification wrapped(strLong, &owner, IDI_INFORMATION, clock);
        EXPECT_LE(wrapped.GetTextRect().width(), 450);
        EXPECT_GT(wrapped.GetTextRect().height(), fm.height());
        EXPECT_EQ(wrapped.size(), wrapped.GetTextRect().size() + QSize(65, 39));
    }
}

TEST_F(UiTest, ShowPopupNotificationBelongsToTheMainWindow)
{
    QWidget mainWindow;
    mainWindow.setGeometry(0, 0, 640, 480);
    mainWindow.show();
    SetMessageOwner(&mainWindow);
    // The popup is parented to the window set by SetMessageOwner, shown at once, and deleted by Qt
    // once it is closed, which the deferred-delete run below confirms.
    QPointer<CPopupNotification> pPopup = ShowPopupNotification("Not enough memory");
    SetMessageOwner(nullptr);
    ASSERT_FALSE(pPopup.isNull());
    EXPECT_EQ(pPopup->parentWidget(), &mainWindow);
    EXPECT_TRUE(pPopup->isVisible());
    EXPECT_TRUE(pPopup->testAttribute(Qt::WA_DeleteOnClose));
    pPopup->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(pPopup.isNull());
}

#include "MessageBoxesTest.moc"
