// The folder tree's model over a small tree of real folders: which entries
// are rows (folders and links to folders, not files or hidden folders; names
// that are not UTF-8 among them, their bytes kept), their icons, and a read applied again: rows that stay keep their
// indexes, and a read that finds nothing new changes nothing.

#include "browser/ui/CFolderTreeModel.h"
#include "common/PathStrings.h"
#include "thumbs/ui/tests/TestQtApp.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class FolderTreeModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxftmXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
    }
    void TearDown() override { fs::remove_all(m_root); }

    // The names of the rows under a folder, in their order, as bytes.
    static std::vector<std::string> Rows(const CFolderTreeModel& model, const QModelIndex& parent)
    {
        std::vector<std::string> names;
        for (int nRow = 0; nRow < model.rowCount(parent); ++nRow)
            names.push_back(PathFromQString(model.fileName(model.index(nRow, 0, parent))));
        return names;
    }
    // Reads the folder and waits for the read to be applied.
    static bool ReadFolder(CFolderTreeModel& model, const QModelIndex& index)
    {
        QSignalSpy loaded(&model, &CFolderTreeModel::directoryLoaded);
        if (model.canFetchMore(index))
            model.fetchMore(index);
        else
            model.Refresh();
        return WaitFor([&] { return !loaded.isEmpty() && !model.canFetchMore(index); });
    }

    CTestQtApp m_app;
    fs::path m_root;
};

TEST_F(FolderTreeModel, ShowsEveryFolderByItsBytesAndKeepsRowsWhenReadAgain)
{
    const std::string strLatin = "\xC9t\xE9";
    for (const std::string& strName : { std::string("b10"), std::string("B2"), strLatin, std::string("a"),
             std::string(".hidden"), std::string("with\nline") })
        fs::create_directories(m_root / strName / "inner");
    std::ofstream(m_root / "file.jpg") << "x";
    fs::create_directory_symlink(m_root / "a", m_root / "link");
    fs::create_symlink(m_root / "file.jpg", m_root / "filelink");

    CFolderTreeModel model;
    ASSERT_EQ(model.rowCount(), 1);
    const QModelIndex top = model.index(0, 0);
    EXPECT_EQ(model.PathOf(top), "/");
    EXPECT_FALSE(model.data(top, Qt::DecorationRole).value<QIcon>().isNull()) << "the root's icon";

    const QModelIndex root = model.IndexOf(m_root.string());
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(ReadFolder(model, root));
    // Files and hidden folders left out, a link to a folder kept.
    std::vector<std::string> rows = Rows(model, root);
    const std::vector<std::string> expected = { "a", "B2", "b10", "link", "with\nline", strLatin };
    EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), std::set<std::string>(expected.begin(), expected.end()));

    const QModelIndex latin = model.FindIndex((m_root / strLatin).string());
    ASSERT_TRUE(latin.isValid());
    EXPECT_EQ(model.PathOf(latin), (m_root / strLatin).string());
    EXPECT_EQ(model.IndexOf((m_root / strLatin).string()), latin) << "the path's bytes lead to the same row";
    EXPECT_FALSE(model.data(latin, Qt::DecorationRole).value<QIcon>().isNull()) << "a folder's icon";
    EXPECT_TRUE(model.hasChildren(latin)) << "can be opened before it is read";
    ASSERT_TRUE(ReadFolder(model, latin));
    EXPECT_EQ(Rows(model, latin), std::vector<std::string> { "inner" });
    EXPECT_FALSE(model.IndexOf((m_root / ".hidden").string()).isValid());
    EXPECT_FALSE(model.IndexOf((m_root / "file.jpg").string()).isValid());

    // Read again with nothing changed: no row comes or goes, none moves.
    const QPersistentModelIndex kept(latin);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&model, &QAbstractItemModel::layoutChanged);
    ASSERT_TRUE(ReadFolder(model, root));
    EXPECT_EQ(Rows(model, root), rows);
    EXPECT_TRUE(inserted.isEmpty() && removed.isEmpty() && moved.isEmpty());
    EXPECT_EQ(QModelIndex(kept), latin);

    // One folder goes, another comes: the rows that stay keep their
    // indexes and the branch read below them.
    fs::remove_all(m_root / "B2");
    fs::create_directory(m_root / "c");
    ASSERT_TRUE(ReadFolder(model, root));
    rows = Rows(model, root);
    EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()),
        (std::set<std::string> { "a", "b10", "c", "link", "with\nline", strLatin }));
    ASSERT_TRUE(kept.isValid());
    EXPECT_EQ(model.PathOf(kept), (m_root / strLatin).string());
    EXPECT_EQ(Rows(model, kept), std::vector<std::string> { "inner" });
    EXPECT_FALSE(model.FindIndex((m_root / "B2").string()).isValid());

    // What the watch reports: files coming and going in a read folder
    // (pictures being copied in) read nothing again; a folder that comes
    // is read in, and a folder put in place of a read one under its name
    // shows its own subfolders.
    QSignalSpy loaded(&model, &CFolderTreeModel::directoryLoaded);
    // The changes above may still be read again: until half a second
    // passes without a read.
    for (int nQuiet = 0; nQuiet < 50; ++nQuiet) {
        loaded.clear();
        QTest::qWait(500);
        if (loaded.isEmpty())
            break;
    }
    for (int n = 0; n < 5; ++n)
        std::ofstream(m_root / ("shot" + std::to_string(n) + ".jpg")) << "x";
    fs::remove(m_root / "shot0.jpg");
    QTest::qWait(300);
    fs::create_directory(m_root / "d");
    ASSERT_TRUE(WaitFor([&] { return model.FindIndex((m_root / "d").string()).isValid(); }));
    EXPECT_EQ(loaded.size(), 1) << "a read for the folder alone, none for the files";
    ASSERT_TRUE(ReadFolder(model, model.FindIndex((m_root / "c").string())));
    const fs::path replacement = m_root.parent_path() / (m_root.filename().string() + "-new");
    fs::create_directories(replacement / "first");
    fs::rename(replacement, m_root / "c"); // c is empty and was read
    ASSERT_TRUE(WaitFor([&] { return Rows(model, model.FindIndex((m_root / "c").string())).size() == 1; }));
    fs::create_directory(m_root / "c" / "later");
    EXPECT_TRUE(WaitFor([&] { return Rows(model, model.FindIndex((m_root / "c").string())).size() == 2; }))
        << "the folder in its place is watched";
}

} // namespace
