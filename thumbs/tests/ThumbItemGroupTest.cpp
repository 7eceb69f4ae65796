// Group items: the common name, the summaries, the card stack, forwarding to
// the first member, and the group record in archives: byte-exact round
// trips (the load task's project record too), Windows paths, files moved
// with their project, and truncated or hostile records refused.
#include "thumbs/CThumbItemGroup.h"
#include "thumbs/tests/ThumbTestSupport.h"

#include "platform/GroupRecord.h"
#include "tasks/load/CThumbItemProject.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using thumbs_test::CTempFolder;
using thumbs_test::CTestGuiApp;

std::unique_ptr<CThumbItemGroup> MakeGroup(const std::vector<std::string>& paths)
{
    auto pGroup = std::make_unique<CThumbItemGroup>();
    for (const auto& strPath : paths) {
        auto pMember = std::make_unique<CThumbItemGroup>();
        pMember->SetFile(strPath, std::string(), nullptr);
        pGroup->AddMember(std::move(pMember));
    }
    pGroup->UpdateGroupInfo();
    return pGroup;
}

std::vector<uint8_t> Store(CThumbItemGroup& group)
{
    Archive ar;
    group.Serialize(ar);
    return ar.GetBytes();
}

// The archive string of an ASCII text.
void PutString(std::vector<uint8_t>& bytes, const std::string& strText)
{
    bytes.insert(bytes.end(), { 0xFF, 0xFE, 0xFF, static_cast<uint8_t>(strText.size()) });
    for (char c : strText)
        bytes.insert(bytes.end(), { static_cast<uint8_t>(c), 0 });
}

void PutU32(std::vector<uint8_t>& bytes, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(n >> (8 * i)));
}

} // namespace

TEST(ThumbItemGroupTest, CommonFileNames)
{
    struct SCase {
        std::vector<std::string> names;
        bool bSingle;
        std::string strExpected;
    } cases[] = {
        { { "IMG_0001.CR2", "IMG_0002.CR2", "IMG_0003.CR2" }, true, "IMG_0001_2_3" },
        { { "IMG_0003.CR2", "img_0001.CR2", "IMG_0002.CR2" }, true, "img_0001_IMG_0002_IMG_0003" },
        { { "a.jpg", "b.jpg" }, true, "a_b" },
        { { "x.jpg", "x.tif" }, true, "x" },
        { { "photo.tar.gz" }, true, "photo.tar.gz" },
        { { "photo.tar.gz" }, false, "photo.tar" },
        { { "noext" }, false, "noext" },
        { {}, true, "" },
        { { std::string(50, 'a') + "1.jpg", std::string(50, 'a') + "2.jpg" }, true, std::string(50, 'a') + "1_2" },
        { { std::string(45, 'b') + ".jpg", std::string(45, 'c') + ".jpg" }, true,
            std::string(45, 'b') + "_" + std::string(34, 'c') + "..." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildCommonFileName(c.names, c.bSingle), c.strExpected) << c.names.size();
}

TEST(ThumbItemGroupTest, SummariesListTenPathsAndTheCount)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 12; ++i)
        paths.push_back("/shots/IMG_" + std::to_string(100 + i) + ".CR2");
    auto pGroup = MakeGroup(paths);
    std::string strLines;
    for (int i = 0; i < 10; ++i)
        strLines += paths[i] + "\n";
    EXPECT_EQ(pGroup->GetPath(), strLines + "...");
    EXPECT_EQ(pGroup->GetCaption(), "files: 12");
    EXPECT_EQ(pGroup->GetName(), "IMG_100_01_02_03_04_05_06_07_08_09_10_11");
    EXPECT_EQ(pGroup->GetFilePaths(), paths);

    auto pThree = MakeGroup({ paths[0], paths[1], paths[2] });
    EXPECT_EQ(pThree->GetPath(), paths[0] + "\n" + paths[1] + "\n" + paths[2]);
    EXPECT_EQ(pThree->GetCaption(), "files: 3");
}

TEST(ThumbItemGroupTest, CopiesGetFileMembersAndSummaries)
{
    auto pSource = MakeGroup({ "/a/x1.jpg", "/a/x2.jpg" });
    CThumbItemGroup copy;
    copy.AddMember(std::make_unique<CThumbItemFile>());
    copy.CopyFrom(*pSource);
    ASSERT_EQ(copy.GetMembers().size(), 2u);
    EXPECT_EQ(typeid(*copy.GetMembers()[0]), typeid(CThumbItemFile));
    EXPECT_EQ(copy.GetFilePaths(), pSource->GetFilePaths());
    EXPECT_EQ(copy.GetName(), "x1_2");
    EXPECT_EQ(copy.GetCaption(), "files: 2");

    // A single file copied over a group leaves a single file.
    CThumbItemGroup single;
    single.SetFile("/a/y.jpg", std::string(), nullptr);
    copy.CopyFrom(single);
    EXPECT_FALSE(copy.HasMembers());
    EXPECT_EQ(copy.GetPath(), "/a/y.jpg");
}

TEST(ThumbItemGroupTest, ForwardsToTheFirstMemberAndNeverSorts)
{
    CTempFolder folder("vx-group");
    const std::string strGood = folder.Write("good.jpg", "not a picture");
    auto pGroup = MakeGroup({ "/missing/a.jpg", strGood });
    EXPECT_TRUE(pGroup->IsFailed()); // the first member's file is missing
    auto pOther = MakeGroup({ strGood, "/missing/a.jpg" });
    EXPECT_FALSE(pOther->IsFailed());
    EXPECT_EQ(pOther->GetFolder(), folder.Get().string());
    EXPECT_EQ(pGroup->Compare(*pOther, 1), 0);
    EXPECT_EQ(pOther->Compare(*pGroup, -1), 0);
    pOther->Rename("/elsewhere/b.jpg");
    EXPECT_EQ(pOther->GetFilePaths()[0], strGood);

    // Pictures and their release go to the first member.
    pOther->GetMembers()[0]->m_pListBitmap = std::make_unique<QImage>(4, 4, kThumbFormat);
    EXPECT_TRUE(pOther->HasThumbnail());
    pOther->FreeThumbnail();
    EXPECT_FALSE(pOther->HasThumbnail());
}

// Columns below the front card show one bottom edge per card behind it:
// a group of two one card, a group of seven or more six.
TEST(ThumbItemGroupTest, DrawsACardPerMemberUpToSeven)
{
    CTestGuiApp app;
    const uint32_t nFrame = 0x0000FF;
    const QRgb frame = ColorFromRef(nFrame).rgb();
    for (int nMembers : { 2, 3, 7, 9 }) {
        std::vector<std::string> paths;
        for (int i = 0; i < nMembers; ++i)
            paths.push_back("/missing/f" + std::to_string(i) + ".jpg");
        auto pGroup = MakeGroup(paths);
        QImage target(120, 120, QImage::Format_RGB32);
        target.fill(Qt::white);
        {
            QPainter painter(&target);
            QRect cell(10, 10, 100, 100);
            pGroup->Draw(painter, cell, nFrame, PackSize(100, 100), false, false, THUMB_SLOT_LIST);
        }
        int nEdges = 0;
        for (int y = 10 + 90; y < 10 + 100; ++y)
            nEdges += target.pixel(60, y) == frame ? 1 : 0;
        EXPECT_EQ(nEdges, std::min(nMembers, 7) - 1) << nMembers;
        // The front card covers the top left (the missing first member's
        // broken-file mark in its middle), and nothing is drawn outside the
        // cell.
        EXPECT_EQ(target.pixel(20, 20), QColor(Qt::black).rgb()) << nMembers;
        EXPECT_NE(target.pixel(51, 46), QColor(Qt::black).rgb()) << nMembers;
        EXPECT_EQ(target.pixel(5, 5), QColor(Qt::white).rgb());
    }
}

TEST(ThumbItemGroupTest, RecordsRoundTripByteForByte)
{
    // A group, a single file and a path with characters beyond ASCII.
    auto pGroup = MakeGroup({ "/shots/a 1.cr2", "/shots/a 2.cr2", "/shots/a 3.cr2" });
    CThumbItemGroup single;
    single.SetFile("/shots/été/b.jpg", std::string(), nullptr);
    for (CThumbItemGroup* pItem : { pGroup.get(), &single }) {
        const std::vector<uint8_t> bytes = Store(*pItem);
        Archive in(bytes);
        CThumbItemGroup read;
        read.Serialize(in);
        ASSERT_TRUE(in.IsOk());
        EXPECT_TRUE(in.IsAtEnd());
        EXPECT_EQ(read.GetFilePaths(), pItem->GetFilePaths());
        EXPECT_EQ(Store(read), bytes);
    }

    // The exact bytes of a single file.
    std::vector<uint8_t> expected;
    PutU32(expected, 0);
    PutString(expected, "/p/q.jpg");
    CThumbItemGroup q;
    q.SetFile("/p/q.jpg", std::string(), nullptr);
    EXPECT_EQ(Store(q), expected);

    // The load task's project record writes the same group record, then
    // its exposure and light-recovery switch.
    for (uint32_t nSchema : { 57u, 59u }) {
        CThumbItemProject project;
        project.SetMembers({ "/shots/a 1.cr2", "/shots/a 2.cr2", "/shots/a 3.cr2" });
        project.m_nExposure = -2;
        project.m_bLightRecovery = true;
        Archive out;
        out.SetObjectSchema(nSchema);
        project.Serialize(out);
        std::vector<uint8_t> groupBytes = Store(*pGroup);
        ASSERT_GE(out.GetBytes().size(), groupBytes.size() + 4);
        EXPECT_TRUE(std::equal(groupBytes.begin(), groupBytes.end(), out.GetBytes().begin()));
        Archive in(out.GetBytes());
        in.SetObjectSchema(nSchema);
        CThumbItemProject read;
        read.Serialize(in);
        ASSERT_TRUE(in.IsOk());
        EXPECT_EQ(read.GetMembers(), project.GetMembers());
        EXPECT_EQ(read.m_nExposure, -2);
        Archive again;
        again.SetObjectSchema(59);
        read.Serialize(again);
        // Written with schema 59 both carry the switch; 57 reads it as on.
        if (nSchema == 59u) {
            EXPECT_EQ(again.GetBytes(), out.GetBytes());
        }
        EXPECT_TRUE(read.m_bLightRecovery);
    }
}

TEST(ThumbItemGroupTest, WindowsPathsAndMovedFilesAreFoundBesideTheArchive)
{
    CTempFolder folder("vx-group-moved");
    const std::string strMoved = folder.Write("a.cr2", "raw");
    folder.Write("b.cr2", "raw");
    const std::string strHere = folder.Write("here.jpg", "jpg");

    struct SCase {
        std::string strStored;
        std::string strExpected;
    } cases[] = {
        { "D:\\old\\a.cr2", strMoved }, // drive letter and backslashes
        { "d:/old/b.cr2", folder.Path("b.cr2") }, // forward slashes
        { "\\\\server\\share\\a.cr2", strMoved }, // network path
        { "/gone/a.cr2", strMoved }, // a Linux path that moved
        { strHere, strHere }, // found where it was
        { "D:\\old\\lost.cr2", "D:/old/lost.cr2" }, // nowhere: stored path, read with '/'
        { "/gone/odd\\name.cr2", "/gone/odd\\name.cr2" }, // a backslash in a Linux name stays
    };
    for (const auto& c : cases) {
        for (bool bMembers : { false, true }) {
            std::vector<uint8_t> bytes;
            PutU32(bytes, bMembers ? 2 : 0);
            PutString(bytes, c.strStored);
            if (bMembers)
                PutString(bytes, strHere);
            const std::string strArchive = folder.Write("p.file", std::string(bytes.begin(), bytes.end()));
            Archive in;
            ASSERT_TRUE(Archive::LoadFromFile(strArchive, in));
            CThumbItemGroup group;
            group.Serialize(in);
            ASSERT_TRUE(in.IsOk()) << c.strStored;
            EXPECT_EQ(group.GetFilePaths()[0], c.strExpected) << c.strStored;
            const bool bFound = c.strExpected.rfind(folder.Get().string(), 0) == 0;
            EXPECT_EQ(bMembers ? group.GetMembers()[0]->IsFailed() : group.IsFailed(), !bFound) << c.strStored;

            // The load task's record sees the very same paths.
            Archive inProject;
            ASSERT_TRUE(Archive::LoadFromFile(strArchive, inProject));
            std::vector<uint8_t> projectBytes = inProject.GetBytes();
            PutU32(projectBytes, 0); // exposure
            Archive project(projectBytes);
            project.SetFilePath(strArchive);
            project.SetObjectSchema(57);
            CThumbItemProject record;
            record.Serialize(project);
            ASSERT_TRUE(project.IsOk());
            EXPECT_EQ(record.GetPath().string(), c.strExpected) << c.strStored;
        }
    }

    // Without a file behind the archive nothing is looked for elsewhere.
    std::vector<uint8_t> bytes;
    PutU32(bytes, 0);
    PutString(bytes, "/gone/a.cr2");
    Archive memory(bytes);
    CThumbItemGroup group;
    group.Serialize(memory);
    EXPECT_EQ(group.GetPath(), "/gone/a.cr2");
}

TEST(ThumbItemGroupTest, TruncatedAndHostileRecordsAreRefused)
{
    auto pGroup = MakeGroup({ "/shots/a1.cr2", "/shots/a2.cr2" });
    const std::vector<uint8_t> good = Store(*pGroup);
    // Every proper prefix of a record fails and leaves the group alone.
    for (size_t n = 0; n < good.size(); ++n) {
        Archive in(good.data(), n);
        auto pRead = MakeGroup({ "/keep/k.jpg" });
        pRead->Serialize(in);
        EXPECT_FALSE(in.IsOk()) << n;
        EXPECT_EQ(pRead->GetFilePaths(), std::vector<std::string> { "/keep/k.jpg" }) << n;
    }

    std::vector<std::vector<uint8_t>> hostile;
    // Counts far beyond the bytes there are.
    for (uint32_t nCount : { 0xFFFFFFFFu, 0x40000000u, 9u }) {
        std::vector<uint8_t> bytes;
        PutU32(bytes, nCount);
        PutString(bytes, "/a");
        hostile.push_back(bytes);
    }
    // String lengths beyond the bytes there are, in each length form.
    hostile.push_back({ 0, 0, 0, 0, 0xFF, 0xFE, 0xFF, 0xFF, 0xFD, 0xFF, 'a', 0 });
    hostile.push_back({ 0, 0, 0, 0, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0x7F, 'a', 0 });
    hostile.push_back({ 0, 0, 0, 0, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0x7F });
    for (const auto& bytes : hostile) {
        Archive in(bytes);
        CThumbItemGroup group;
        group.SetFile("/keep/k.jpg", std::string(), nullptr);
        group.Serialize(in);
        EXPECT_FALSE(in.IsOk());
        EXPECT_EQ(group.GetPath(), "/keep/k.jpg");

        Archive inProject(bytes);
        CThumbItemProject project(std::filesystem::path("/keep/k.jpg"));
        project.Serialize(inProject);
        EXPECT_FALSE(inProject.IsOk());
        EXPECT_EQ(project.GetPath(), "/keep/k.jpg");
    }
}
