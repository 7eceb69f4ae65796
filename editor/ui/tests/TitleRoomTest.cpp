// Dialogs and message boxes wide enough for a window manager to show their
// whole title: the width rule against window managers' title bars, and the
// programs' real boxes as they show them.
#include "common/ui/TitleRoom.h"
#include "common/MessageBoxes.h"
#include "common/TaskDialogs.h"
#include "editor/app/dialogs/TextPrompt.h"
#include "editor/app/tests/TestQtApp.h"
#include "editor/app/views/BatchFormLogic.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

const char* const kTitles[]
    = { "Velantrix", "Create new 3D LUT preset", "Link images", "Velantrix is already running but does not answer" };

// A window manager's title bar: the title in a bold font of its own beside
// its icon, buttons and paddings, which take nChrome pixels together.
struct STitleBar {
    const char* pszName;
    double fProgramPoints; // the programs' font
    double fTitlePoints; // the window manager's bold title font
    int nChrome;
};

TEST(TitleRoom, LeavesWindowManagersTitleBarsRoomForTheWholeTitle)
{
    CTestQtApp qt;
    const STitleBar bars[] = {
        // Openbox's default theme on a 96 dpi screen (sans 8 bold, icon,
        // iconify, maximize, close): "Velantrix" was whole from 166 pixels
        // and "Create new 3D LUT preset" from 274, cut at 162 and 272.
        { "openbox default", 9, 8, 112 },
        { "a title font two points larger", 9, 11, 112 },
        { "larger buttons", 9, 10, 150 },
        { "a small program font", 7, 9, 112 },
        { "a large program font", 14, 16, 150 },
    };
    for (const STitleBar& bar : bars) {
        QFont program = QApplication::font();
        program.setPointSizeF(bar.fProgramPoints);
        QFont drawn = QApplication::font();
        drawn.setPointSizeF(bar.fTitlePoints);
        drawn.setBold(true);
        for (const char* pszTitle : kTitles) {
            const QString strTitle = QString::fromUtf8(pszTitle);
            const int nNeeded = QFontMetrics(drawn).horizontalAdvance(strTitle) + bar.nChrome;
            const int nWidth = TitleRoomWidth(strTitle, program);
            EXPECT_GE(nWidth, nNeeded) << bar.pszName << ": " << pszTitle;
            // Room to spare, not a box out of all proportion.
            EXPECT_LE(nWidth, 2 * nNeeded) << bar.pszName << ": " << pszTitle;
        }
    }
    // A longer title, or a larger font, never gets less room.
    const QFont font = QApplication::font();
    EXPECT_LT(TitleRoomWidth(QStringLiteral("Velantrix"), font), TitleRoomWidth(QStringLiteral("Velantrix 2"), font));
    QFont larger = font;
    larger.setPointSizeF(font.pointSizeF() * 1.5);
    EXPECT_LT(TitleRoomWidth(QStringLiteral("Velantrix"), font), TitleRoomWidth(QStringLiteral("Velantrix"), larger));
}

// Every kind of box the programs show, shown as they show it, is at least as
// wide as its title needs.
TEST(TitleRoom, EveryKindOfBoxTheProgramsShowIsWideEnoughForItsTitle)
{
    CTestQtApp qt;
    struct SCase {
        const char* pszKind;
        const char* pszShot;
        std::function<void()> show;
    };
    const SCase cases[] = {
        { "message box", "title-message-box.png",
            [] { DoMessageBox(nullptr, vxbatch::kNoSettingsFile, MB_OK | MB_ICONWARNING); } },
        { "question of a file view", "title-question.png",
            [] {
                QMessageBox::question(nullptr, QStringLiteral("Velantrix"), QStringLiteral("Delete?"),
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            } },
        { "task dialog", "title-task-dialog.png",
            [] {
                CTaskDialog dialog;
                dialog.SetMainInstruction("Done.");
                dialog.AddCommonButton(IDOK);
                dialog.DoModal();
            } },
        { "text prompt", "title-text-prompt.png",
            [] {
                std::string strName = "Look";
                ShowTextDialog("Create new 3D LUT preset", "Name", strName);
            } },
    };
    for (const SCase& c : cases) {
        QString strTitle;
        int nWidth = 0;
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* pModal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (pModal == nullptr || !pModal->isVisible())
                return;
            strTitle = pModal->windowTitle();
            nWidth = pModal->width();
            EXPECT_TRUE(pModal->grab().save(QString::fromStdString(ScreenshotPath(c.pszShot))));
            pModal->done(QDialog::Rejected);
        });
        driver.start(20);
        c.show();
        driver.stop();
        ASSERT_FALSE(strTitle.isEmpty()) << c.pszKind;
        EXPECT_GE(nWidth, TitleRoomWidth(strTitle, SystemTitleFont())) << c.pszKind << ": " << strTitle.toStdString();
    }
}

} // namespace
