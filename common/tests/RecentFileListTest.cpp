// The recent-file list over a real settings file: newest first across a
// restart of the program, each path once, at most eight, and a file that
// has gone is dropped with a message.

#include "common/RecentFileList.h"
#include "common/ProfileStore.h"
#include "image/core/AppServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

struct SRecordingBoxes : IMessageBoxes {
    int32_t MessageBox(const std::string& strText, uint32_t /*nType*/) override
    {
        texts.push_back(strText);
        return IDOK;
    }
    std::vector<std::string> texts;
};

class RecentFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxmruXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_pSavedBoxes = g_app.pMessageBoxes;
        g_app.pMessageBoxes = &m_boxes;
    }
    void TearDown() override
    {
        g_app.pMessageBoxes = m_pSavedBoxes;
        fs::remove_all(m_root);
    }

    std::string Project(const std::string& strName)
    {
        const fs::path file = m_root / strName;
        std::ofstream(file) << "VXEE";
        return file.string();
    }
    std::unique_ptr<CSettingsProfileStore> OpenStore() const
    {
        return CSettingsProfileStore::OpenFile(m_root / "settings.ini");
    }

    fs::path m_root;
    SRecordingBoxes m_boxes;
    IMessageBoxes* m_pSavedBoxes = nullptr;
};

TEST_F(RecentFiles, ThreeProjectsAreListedNewestFirstAcrossARestart)
{
    const std::string a = Project("a.vxh"), b = Project("b.vxh"), c = Project("c.vxh");
    {
        auto pStore = OpenStore();
        CRecentFileList list;
        list.Load(pStore.get());
        list.Add(a);
        list.Add(b);
        list.Add(c);
        EXPECT_EQ(list.GetEntries(), (Paths { c, b, a }));
        ASSERT_TRUE(pStore->Flush());
    }
    // The next start reads the same file with a new list.
    auto pStore = OpenStore();
    CRecentFileList list;
    list.Load(pStore.get());
    EXPECT_EQ(list.GetEntries(), (Paths { c, b, a }));
    EXPECT_EQ(list.GetEntry(ID_FILE_MRU_FIRST), c);
    EXPECT_EQ(list.GetEntry(ID_FILE_MRU_FIRST + 2), a);
    EXPECT_EQ(list.GetEntry(ID_FILE_MRU_FIRST + 3), "");
    EXPECT_EQ(list.GetEntry(ID_FILE_MRU_FIRST - 1), "");
}

TEST_F(RecentFiles, APathIsListedOnceAndTheOldestFallsOffAfterEight)
{
    auto pStore = OpenStore();
    CRecentFileList list;
    list.Load(pStore.get());
    for (int i = 0; i < 9; ++i)
        list.Add(m_root.string() + "/p" + std::to_string(i) + ".vxh");
    ASSERT_EQ(list.GetEntries().size(), 8u);
    EXPECT_EQ(list.GetEntries().front(), m_root.string() + "/p8.vxh");
    EXPECT_EQ(list.GetEntries().back(), m_root.string() + "/p1.vxh");

    // Opened again: it moves to the top, not in twice.
    list.Add(m_root.string() + "/p4.vxh");
    EXPECT_EQ(list.GetEntries().size(), 8u);
    EXPECT_EQ(list.GetEntries().front(), m_root.string() + "/p4.vxh");
    EXPECT_EQ(std::count(list.GetEntries().begin(), list.GetEntries().end(), m_root.string() + "/p4.vxh"), 1);

    // A store with a repeated and an empty entry (edited by hand).
    pStore->WriteProfileString(CRecentFileList::kSection, "File2", "");
    pStore->WriteProfileString(CRecentFileList::kSection, "File3", list.GetEntries().front());
    CRecentFileList again;
    again.Load(pStore.get());
    EXPECT_EQ(again.GetEntries().size(), 6u);
    EXPECT_EQ(again.GetEntries().front(), m_root.string() + "/p4.vxh");
}

TEST_F(RecentFiles, AFileThatHasGoneIsDroppedWithAMessage)
{
    const std::string a = Project("a.vxh"), b = Project("b.vxh");
    auto pStore = OpenStore();
    CRecentFileList list;
    list.Load(pStore.get());
    list.Add(a);
    list.Add(b);
    fs::remove(a);

    Paths opened;
    auto open = [&opened](const std::string& s) {
        opened.push_back(s);
        return true;
    };
    EXPECT_EQ(list.Open(ID_FILE_MRU_FIRST + 1, open), CRecentFileList::EOpen::Missing);
    EXPECT_TRUE(opened.empty());
    ASSERT_EQ(m_boxes.texts.size(), 1u);
    EXPECT_EQ(m_boxes.texts[0], CRecentFileList::MissingFileText(a));
    EXPECT_NE(m_boxes.texts[0].find(a), std::string::npos);
    EXPECT_EQ(list.GetEntries(), (Paths { b }));
    CRecentFileList restarted;
    restarted.Load(pStore.get());
    EXPECT_EQ(restarted.GetEntries(), (Paths { b })) << "the removal is stored";

    // A file that is there is opened; one that did not open stays listed.
    EXPECT_EQ(list.Open(ID_FILE_MRU_FIRST, open), CRecentFileList::EOpen::Opened);
    EXPECT_EQ(opened, (Paths { b }));
    EXPECT_EQ(
        list.Open(ID_FILE_MRU_FIRST, [](const std::string&) { return false; }), CRecentFileList::EOpen::NotOpened);
    EXPECT_EQ(list.GetEntries(), (Paths { b }));
    EXPECT_EQ(list.Open(ID_FILE_MRU_FIRST + 1, open), CRecentFileList::EOpen::None);
    EXPECT_EQ(m_boxes.texts.size(), 1u);
}

// Two editors on one settings file (one started from su or ssh) each open
// a different project, and one drops a file that has gone; each list is
// written at once. The next start lists both new
// projects, newest first as each editor had them, and not the dropped one.
TEST_F(RecentFiles, TwoEditorsAddingProjectsKeepBothAndARemoval)
{
    const std::string a = Project("a.vxh"), b = Project("b.vxh"), c = Project("c.vxh");
    const std::string one = Project("one.vxh"), two = Project("two.vxh");
    {
        auto pStore = OpenStore();
        CRecentFileList list;
        list.Load(pStore.get());
        for (const std::string& str : { a, b, c })
            list.Add(str);
        ASSERT_TRUE(pStore->Flush());
    }
    auto pFirstStore = OpenStore();
    auto pSecondStore = OpenStore();
    CRecentFileList first;
    CRecentFileList second;
    first.Load(pFirstStore.get());
    second.Load(pSecondStore.get());
    first.Add(one);
    ASSERT_TRUE(pFirstStore->Flush());
    fs::remove(b);
    EXPECT_EQ(
        second.Open(ID_FILE_MRU_FIRST + 1, [](const std::string&) { return true; }), CRecentFileList::EOpen::Missing);
    second.Add(two);
    ASSERT_TRUE(pSecondStore->Flush());
    CRecentFileList next;
    auto pStore = OpenStore();
    next.Load(pStore.get());
    EXPECT_EQ(next.GetEntries(), (Paths { two, one, c, a }));
}

TEST_F(RecentFiles, MenuTextsNumberTheEntries)
{
    CRecentFileList list;
    list.Load(nullptr);
    list.Add("/p/r&d.vxh");
    list.Add("/p/new.vxh");
    EXPECT_EQ(list.GetMenuText(ID_FILE_MRU_FIRST), "&1 /p/new.vxh");
    EXPECT_EQ(list.GetMenuText(ID_FILE_MRU_FIRST + 1), "&2 /p/r&&d.vxh");
    EXPECT_EQ(list.GetMenuText(ID_FILE_MRU_FIRST + 2), "");
}

} // namespace
