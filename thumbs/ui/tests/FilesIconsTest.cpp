// The file-icon list, the folder check and the merge dialog.
#include "thumbs/ui/CDlgMerge.h"
#include "thumbs/ui/CFilesIcons.h"
#include "thumbs/ui/tests/TestQtApp.h"

#include <QRadioButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

namespace {

void WriteFile(const std::string& strPath, const std::string& strData = "x")
{
    // The temporary stream is flushed and closed at the end of this statement, so the file exists
    // before the caller's next line looks at it.
    std::ofstream(strPath, std::ios::binary) << strData;
}

// Each test gets its own Qt application and a fresh temporary folder, which QTemporaryDir removes
// when the test ends.
class FilesIconsTest : public ::testing::Test {
protected:
    CTestQtApp m_app;
    void SetUp() override
    {
        // An ASSERT in SetUp ends the test before its body runs if the folder could not be made.
        ASSERT_TRUE(m_dir.isValid());
        m_strDir = m_dir.path().toStdString();
    }
    QTemporaryDir m_dir;
    std::string m_strDir;
};

} // namespace

TEST_F(FilesIconsTest, OneIconPerKindCopiedOnce)
{
    CFilesIcons icons;
    ASSERT_TRUE(icons.Init());
    // nStart is what Init loaded; the next line expects every icon known after Init to be loaded
    // already.
    const int nStart = icons.GetLoadedCount();
    EXPECT_EQ(nStart, icons.GetIconCount());
    EXPECT_FALSE(icons.GetIcon(CFilesIcons::kFileIcon).isNull());

    WriteFile(m_strDir + "/a.jpg");
    // The upper-case extension is expected to share a.jpg's index without loading another icon.
    WriteFile(m_strDir + "/b.JPG");
    WriteFile(m_strDir + "/c.txt");
    const int nJpeg = icons.GetIconIndex(m_strDir + "/a.jpg");
    ASSERT_GE(nJpeg, 0);
    EXPECT_EQ(icons.GetLoadedCount(), nStart + 1);
    EXPECT_EQ(icons.GetIconIndex(m_strDir + "/b.JPG"), nJpeg);
    EXPECT_EQ(icons.GetLoadedCount(), nStart + 1) << "a second file of the same kind copies nothing";
    const int nText = icons.GetIconIndex(m_strDir + "/c.txt");
    EXPECT_NE(nText, nJpeg);
    EXPECT_EQ(icons.GetLoadedCount(), nStart + 2);
    EXPECT_EQ(icons.GetIconIndex(m_strDir), CFilesIcons::kFolderIcon);
    EXPECT_EQ(icons.GetIconIndex(m_strDir + "/missing.jpg"), -1);
    // Both -1 and the first index past the end are expected to give a null icon rather than fail.
    EXPECT_TRUE(icons.GetIcon(-1).isNull());
    EXPECT_TRUE(icons.GetIcon(icons.GetIconCount()).isNull());
}

// Loader threads ask for indices while the window thread does: every kind
// gets one index, and the icons are copied in on the window thread.
TEST_F(FilesIconsTest, ThreadsShareOneIndexPerKind)
{
    CFilesIcons icons;
    ASSERT_TRUE(icons.Init());
    const int nStart = icons.GetIconCount();
    const char* const extensions[] = { "jpg", "tif", "png", "cr2", "txt", "nef" };
    for (const char* pExt : extensions) {
        for (int i = 0; i < 3; ++i)
            WriteFile(m_strDir + "/f" + std::to_string(i) + "." + pExt);
    }
    std::vector<std::thread> threads;
    // One vector of indices per thread, each written only by its own thread, so the vectors need
    // no lock.
    std::vector<std::vector<int>> results(6);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int nRound = 0; nRound < 50; ++nRound) {
                for (const char* pExt : extensions) {
                    // (t + nRound) % 3 makes the threads ask for different files of one kind in
                    // the same round: in round 0, thread 0 asks for f0.jpg while thread 1 asks for
                    // f1.jpg. Equal results then show the index follows the kind, not the file.
                    const std::string strPath = m_strDir + "/f" + std::to_string((t + nRound) % 3) + "." + pExt;
                    results[t].push_back(icons.GetIconIndex(strPath));
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 1; t < 6; ++t)
        EXPECT_EQ(results[t], results[0]);
    std::set<int> distinct(results[0].begin(), results[0].end());
    EXPECT_EQ(icons.GetIconCount(), nStart + static_cast<int>(distinct.size()));
    // The count is unchanged because the worker threads only reserve indices; the GetIcon calls
    // below, made on this thread, load each icon, after which the two counts match.
    EXPECT_EQ(icons.GetLoadedCount(), nStart) << "no icon is made off the window thread";
    for (int nIndex : distinct)
        EXPECT_FALSE(icons.GetIcon(nIndex).isNull());
    EXPECT_EQ(icons.GetLoadedCount(), icons.GetIconCount());
}

TEST_F(FilesIconsTest, FolderCheck)
{
    WriteFile(m_strDir + "/file.jpg");
    ASSERT_EQ(::mkdir((m_strDir + "/sub").c_str(), 0700), 0);
    struct Case {
        std::string strPath;
        bool bFolder;
    };
    // Trailing slashes still name a folder; an empty path and the drive-style "Q:" are expected to
    // be neither.
    const Case cases[] = {
        { m_strDir, true },
        { m_strDir + "//", true },
        { m_strDir + "/sub/", true },
        { m_strDir + "/file.jpg", false },
        { m_strDir + "/missing", false },
        { "/", true },
        { "", false },
        { "Q:", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsFolderOrDrive(c.strPath), c.bFolder) << c.strPath;
}

TEST(MergeDialogTest, SizesAboveTheItemCountCannotBeChosen)
{
    struct Case {
        int nMax;
        int nEnabledUpTo; // largest size that can be chosen
        int nInitialSize;
    };
    // Sizes run from 2 to 10. A maximum below 2 still leaves 2 choosable, 12 is capped at 10, and
    // the initial size is 3 unless the maximum is smaller: for nMax 2 it is 2.
    const Case cases[] = {
        { 0, 2, 2 },
        { 2, 2, 2 },
        { 3, 3, 3 },
        { 5, 5, 3 },
        { 12, 10, 3 },
    };
    CTestQtApp app;
    for (const auto& c : cases) {
        const SMergeChoices choices = MergeDialogChoices(c.nMax);
        EXPECT_EQ(choices.nInitialIndex + 2, c.nInitialSize) << c.nMax;
        CDlgMerge dialog(c.nMax);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Link images"));
        for (int nSize = 2; nSize <= 10; ++nSize) {
            EXPECT_EQ(choices.enabled[nSize - 2], nSize <= c.nEnabledUpTo) << c.nMax << " " << nSize;
            EXPECT_EQ(dialog.GetRadio(nSize - 2)->isEnabled(), nSize <= c.nEnabledUpTo);
            EXPECT_EQ(dialog.GetRadio(nSize - 2)->text(), QString::number(nSize));
        }
        EXPECT_EQ(dialog.GetGroupSize(), c.nInitialSize);
    }
    CDlgMerge dialog(12);
    // Radio 5 is size 7, since radio i stands for size i + 2; GetChoice returns the index and
    // GetGroupSize the size.
    dialog.GetRadio(5)->click();
    EXPECT_EQ(dialog.GetChoice(), 5);
    EXPECT_EQ(dialog.GetGroupSize(), 7);
}
