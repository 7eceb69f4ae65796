// The browser's project document: New, Open and Save over the project's
// items and the settings' folder and batch text, and the name it keeps.
#include "browser/app/CExplorerDoc.h"
#include "browser/app/ExplorerProjectFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Checks the browser's project document against a temporary folder of four small files, with the
// document's item callbacks wired to a vector the fixture owns. Each test sets items and settings
// directly, then checks what New, Open and Save leave behind. Saving writes a project file and
// names the document after it. Opening a picture only asks to navigate to its folder, while
// opening a project replaces items, folder and batch text. A refused open or save keeps name,
// items and settings as they were, and ReadAll compares a file's bytes before and after.
std::string ReadAll(const fs::path& file)
{
    // Binary mode keeps the bytes exactly as stored, so two reads that compare equal show the file
    // was not touched.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// m_settings is declared before m_doc, so the settings already exist when the document is
// constructed with them.
class ExplorerDoc : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the six X's in place, so the template must be a writable array, and it
        // then holds the folder's path.
        char tmpl[] = "/tmp/vxdocXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        fs::create_directories(m_root / "shoot");
        // Each file holds its own name, so every file has distinct bytes that a later read can
        // check.
        for (const char* pszName : { "a.jpg", "b_0.cr2", "b_1.cr2", "b_2.cr2" })
            std::ofstream(m_root / "shoot" / pszName) << "picture " << pszName;
        // The document reaches the project's items only through these two callbacks, so capturing
        // this lets each test see and set the items directly.
        m_doc.pfnGetItems = [this]() -> const GroupRows& { return m_items; };
        // Rows arrive by value and are moved into m_items, replacing whatever was there.
        m_doc.pfnReplaceItems = [this](GroupRows rows) { m_items = std::move(rows); };
    }
    void TearDown() override { fs::remove_all(m_root); }

    std::string Shoot(const char* pszName) const { return (m_root / "shoot" / pszName).string(); }
    // Builds the two rows the tests rely on: one single file and one group of the three raw files,
    // so a size of 2 means the project was left alone.
    void AddItems()
    {
        auto pFile = std::make_unique<CThumbItemGroup>();
        pFile->SetFile(Shoot("a.jpg"), std::string(), nullptr);
        m_items.push_back(std::move(pFile));
        auto pGroup = std::make_unique<CThumbItemGroup>();
        for (const char* pszName : { "b_0.cr2", "b_1.cr2", "b_2.cr2" }) {
            auto pMember = std::make_unique<CThumbItemGroup>();
            pMember->SetFile(Shoot(pszName), std::string(), nullptr);
            pGroup->AddMember(std::move(pMember));
        }
        // Called once, after the last member is added, so the group is finished only when all
        // three are in.
        pGroup->UpdateGroupInfo();
        m_items.push_back(std::move(pGroup));
    }

    fs::path m_root;
    CExplorerSettings m_settings { CExplorerSettings::SystemFolders() };
    CExplorerDoc m_doc { m_settings };
    GroupRows m_items;
};

// Save names the document after the project. Opening a picture then returns Navigate with the
// picture's folder and keeps both name and items, so a later Save to GetPathName still writes
// trip.vxp.
TEST_F(ExplorerDoc, APictureOpenedShowsItsFolderAndSaveStillWritesTheProjectNotThePicture)
{
    AddItems();
    m_settings.strPath = (m_root / "shoot").string();
    const std::string strProject = (m_root / "trip.vxp").string();
    ASSERT_TRUE(m_doc.OnSaveDocument(strProject));
    EXPECT_EQ(m_doc.GetPathName(), strProject);
    EXPECT_EQ(m_doc.GetTitle(), "trip.vxp");

    const std::string strPicture = Shoot("a.jpg");
    const std::string strBefore = ReadAll(strPicture);
    const CExplorerDoc::SOpenResult result = m_doc.OnOpenDocument(strPicture);
    EXPECT_EQ(result.eResult, CExplorerDoc::EOpen::Navigate);
    EXPECT_EQ(result.strFolder, (m_root / "shoot").string());
    EXPECT_EQ(m_doc.GetPathName(), strProject) << "the picture did not become the project's name";
    EXPECT_EQ(m_items.size(), 2u) << "the project stays as it was";

    m_doc.SetModifiedFlag();
    // Had opening the picture renamed the document, this save would write over a.jpg.
    ASSERT_TRUE(m_doc.OnSaveDocument(m_doc.GetPathName()));
    EXPECT_EQ(ReadAll(strPicture), strBefore) << "the picture is untouched";
    // The file's own loader reads the saved project back, showing that both rows reached the disk.
    SExplorerProject read;
    ASSERT_EQ(
        LoadExplorerProject(strProject, read, [] { return std::make_unique<CThumbItemGroup>(); }), EProjectRead::Ok);
    EXPECT_EQ(read.items.size(), 2u);

    // An untitled project opened on a picture stays untitled.
    m_doc.OnNewDocument();
    // After New the name is empty, and navigating to a picture's folder must not give it one.
    EXPECT_EQ(m_doc.OnOpenDocument(strPicture).eResult, CExplorerDoc::EOpen::Navigate);
    EXPECT_EQ(m_doc.GetPathName(), "");
    EXPECT_EQ(m_doc.GetTitle(), CExplorerDoc::kUntitledName);
}

TEST_F(ExplorerDoc, OpenReplacesItemsFolderAndBatchTextAndNewEmptiesTheProject)
{
    AddItems();
    m_settings.strPath = (m_root / "shoot").string();
    m_settings.strBatch = "batch text";
    // The upper-case extension still counts as a project extension, so the name is kept as given
    // rather than getting .vxp appended, as a.jpg does below.
    const std::string strProject = (m_root / "Trip.VXP").string();
    ASSERT_TRUE(m_doc.OnSaveDocument(strProject));
    EXPECT_EQ(m_doc.GetPathName(), strProject) << "the extension is compared without case";

    m_doc.OnNewDocument();
    EXPECT_TRUE(m_items.empty());
    EXPECT_EQ(m_doc.GetPathName(), "");
    EXPECT_FALSE(m_doc.IsModified());
    // Folder and batch text are changed after New, so only the Open below can bring them back.
    m_settings.strPath = "/elsewhere";
    m_settings.strBatch.clear();

    // Set just before Open, so the check below shows that Open clears it.
    m_doc.SetModifiedFlag();
    const CExplorerDoc::SOpenResult result = m_doc.OnOpenDocument(strProject);
    ASSERT_EQ(result.eResult, CExplorerDoc::EOpen::Opened) << result.strError;
    EXPECT_FALSE(m_doc.IsModified());
    EXPECT_EQ(m_doc.GetPathName(), strProject);
    EXPECT_EQ(m_settings.strPath, (m_root / "shoot").string());
    EXPECT_EQ(m_settings.strBatch, "batch text");
    ASSERT_EQ(m_items.size(), 2u);
    // The single row's path and the group's paths in member order show that rows return in the
    // order they were saved.
    EXPECT_EQ(m_items[0]->GetPath(), Shoot("a.jpg"));
    EXPECT_EQ(m_items[1]->GetFilePaths(),
        (std::vector<std::string> { Shoot("b_0.cr2"), Shoot("b_1.cr2"), Shoot("b_2.cr2") }));
}

TEST_F(ExplorerDoc, AProjectThatCannotBeReadChangesNothing)
{
    AddItems();
    m_settings.strPath = (m_root / "shoot").string();
    const std::string strGood = (m_root / "good.vxp").string();
    ASSERT_TRUE(m_doc.OnSaveDocument(strGood));
    const std::string strBytes = ReadAll(strGood);

    // cut drops the last three bytes. newer sets bytes 4 to 7, the version word, to 2; the
    // explicit length keeps the three zero bytes that a C-string constructor would stop at. other
    // is not a project, and missing is never written because its bytes are empty.
    const struct {
        const char* pszName;
        std::string strBytes;
    } cases[] = {
        { "cut.vxp", strBytes.substr(0, strBytes.size() - 3) },
        { "newer.vxp", strBytes.substr(0, 4) + std::string("\x02\0\0\0", 4) + strBytes.substr(8) },
        { "other.vxp", "GIF89a...." },
        { "missing.vxp", std::string() },
    };
    for (const auto& c : cases) {
        const fs::path file = m_root / c.pszName;
        if (!c.strBytes.empty())
            std::ofstream(file, std::ios::binary) << c.strBytes;
        // Reset before each case so that any change made by a refused open shows up.
        m_settings.strPath = "/kept";
        const CExplorerDoc::SOpenResult result = m_doc.OnOpenDocument(file.string());
        EXPECT_EQ(result.eResult, CExplorerDoc::EOpen::Failed) << c.pszName;
        EXPECT_FALSE(result.strError.empty()) << c.pszName;
        EXPECT_EQ(m_doc.GetPathName(), strGood) << c.pszName;
        EXPECT_EQ(m_items.size(), 2u) << c.pszName;
        EXPECT_EQ(m_settings.strPath, "/kept") << c.pszName;
    }
}

// A name without the project extension gets .vxp appended: a.jpg is saved as a.jpg.vxp, and the
// picture's bytes stay the same.
TEST_F(ExplorerDoc, AProjectSavedUnderAnotherNameGetsTheProjectExtension)
{
    AddItems();
    const fs::path picture = m_root / "shoot" / "a.jpg";
    const std::string strBefore = ReadAll(picture);
    ASSERT_TRUE(m_doc.OnSaveDocument(picture.string()));
    EXPECT_EQ(m_doc.GetPathName(), picture.string() + ".vxp");
    EXPECT_EQ(ReadAll(picture), strBefore);
    EXPECT_TRUE(fs::is_regular_file(picture.string() + ".vxp"));

    std::string strError;
    // The optional error pointer collects the reason that a save into a missing folder fails.
    EXPECT_FALSE(m_doc.OnSaveDocument((m_root / "no-such-folder" / "p.vxp").string(), &strError));
    EXPECT_NE(strError.find("cannot be saved"), std::string::npos) << strError;
    EXPECT_EQ(m_doc.GetPathName(), picture.string() + ".vxp") << "a failed save keeps the name";
}

// A project of the most items is saved; one item more is not written at
// all, the file that was there stays as it was, and the reason is given, so
// that no saved project is one the reader refuses (the file's own reader
// refuses the same project, ProjectSizesUpToTheLimitsAreReadAndLargerOnesRefused;
// the project view's test reopens a full project). The items are made in
// memory; their files need not exist.
TEST_F(ExplorerDoc, AProjectAtTheItemLimitIsSavedAndOneItemMoreIsNotWritten)
{
    // Each item gets a distinct path that need not exist; the number keeps the paths apart.
    auto file = [](uint32_t nFile) {
        auto pItem = std::make_unique<CThumbItemGroup>();
        pItem->SetFile("/gone/f" + std::to_string(nFile) + ".cr2", std::string(), nullptr);
        return pItem;
    };
    // Room for the extra item, so pushing it later does not regrow a vector of this size.
    m_items.reserve(kMaxExplorerProjectItems + 1);
    for (uint32_t i = 0; i < kMaxExplorerProjectItems; ++i)
        m_items.push_back(file(i));
    const std::string strProject = (m_root / "big.vxp").string();
    std::string strError;
    ASSERT_TRUE(m_doc.OnSaveDocument(strProject, &strError)) << strError;
    const std::string strSaved = ReadAll(strProject);

    m_items.push_back(file(kMaxExplorerProjectItems));
    // Set so that the check below shows a refused save leaves the document modified.
    m_doc.SetModifiedFlag(true);
    EXPECT_FALSE(m_doc.OnSaveDocument(strProject, &strError));
    EXPECT_NE(strError.find("more than 100000 items or 300000 files"), std::string::npos) << strError;
    EXPECT_EQ(ReadAll(strProject), strSaved);
    EXPECT_TRUE(m_doc.IsModified());
    // A save that the limit refuses must neither create the file under a new name nor take that
    // name.
    EXPECT_FALSE(fs::exists(m_root / "other.vxp"));
    EXPECT_FALSE(m_doc.OnSaveDocument((m_root / "other.vxp").string(), &strError));
    EXPECT_FALSE(fs::exists(m_root / "other.vxp")) << "nothing written under a new name either";
    EXPECT_EQ(m_doc.GetPathName(), strProject);
}

} // namespace
