// The settings messages as the user sees them: the program's real box, with
// the texts a real store gives for an unreadable file kept aside, for a
// read-only folder that the session's changes could not be written to and
// for a lock another copy holds.

#include "common/MessageBoxes.h"
#include "common/ProfileStore.h"
#include "common/tests/ReadOnlyForThread.h"
#include "editor/app/tests/TestQtApp.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Shows the text in the program's error box; the box's text as shown, its
// screenshot saved under the name, closed with OK.
std::string ShowAndShoot(const std::string& strText, const std::string& strShot)
{
    std::string strShown;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (pBox == nullptr || !pBox->isVisible())
            return;
        watch.stop();
        strShown = pBox->text().toStdString();
        pBox->grab().save(QString::fromStdString(ScreenshotPath(strShot)));
        pBox->button(QMessageBox::Ok)->click();
    });
    watch.start();
    EXPECT_EQ(DoMessageBox(nullptr, strText, MB_OK | MB_ICONERROR), IDOK);
    return strShown;
}

TEST(SettingsMessages, TheBoxesNameTheFiles)
{
    CTestQtApp qt;
    char tmpl[] = "/tmp/vxsetmsgXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    const fs::path folder = root / "config" / "Quorvalund";
    fs::create_directories(folder);
    const fs::path file = folder / "Velantrix Diravura.ini";
    std::string strRandom(2048, '\0');
    for (size_t i = 0; i < strRandom.size(); ++i)
        strRandom[i] = static_cast<char>((i * 2654435761u) >> 11);
    std::ofstream(file, std::ios::binary) << strRandom;

    auto pStore = CSettingsProfileStore::OpenFile(file);
    const std::string strUnreadable = KeepUnreadableSettings(*pStore);
    const std::string strShown = ShowAndShoot(strUnreadable, "settings-unreadable-box.png");
    EXPECT_NE(strShown.find(file.string()), std::string::npos) << strShown;
    EXPECT_NE(strShown.find(file.string() + ".unreadable\""), std::string::npos) << strShown;

    pStore->WriteProfileInt("Settings", "SortList", 3);
    {
        CReadOnlyForThread readOnly(root / "config", { folder });
        EXPECT_FALSE(pStore->Flush());
    }
    const std::string strNotSaved = ShowAndShoot(SettingsNotSavedText(*pStore), "settings-not-saved-box.png");
    EXPECT_EQ(strNotSaved, "The settings could not be saved in \"" + file.string() + "\": Permission denied.");

    // Another copy holds the file's lock to the end.
    const fs::path lock = folder / ".Velantrix Diravura.ini.vxlock";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_FALSE(pStore->TryFlush());
    const std::string strLocked = ShowAndShoot(SettingsNotSavedText(*pStore), "settings-locked-box.png");
    EXPECT_EQ(strLocked,
        "The settings could not be saved in \"" + file.string() + "\": another copy of the program holds the lock \""
            + lock.string() + "\" of \"" + file.string() + "\".");
    ::unlink(lock.c_str());
    ::close(fd);
    pStore.reset();
    fs::remove_all(root);
}

} // namespace
