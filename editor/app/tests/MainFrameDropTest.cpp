// What files dropped on the main window open: the decision over a drop's
// addresses, and how one dropped path is taken.
#include "editor/app/views/MainFrameDrop.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "image/tests/DngTestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

using EAction = SMainFrameDrop::EAction;

// Local files by their names, with what each is to the editor.
const std::map<std::string, EDroppedFile> kFiles = {
    { "/shots/a.jpg", EDroppedFile::Image },
    { "/shots/b.nef", EDroppedFile::Image },
    { "/shots/c.3fr", EDroppedFile::Image },
    { "/shots/trip.vxh", EDroppedFile::Project },
    { "/shots/other.vxh", EDroppedFile::Project },
    { "/shots/cut.vxh", EDroppedFile::DamagedProject },
    { "/shots/b.nef.xmp", EDroppedFile::Other },
    { "/shots/notes.txt", EDroppedFile::Other },
    { "/shots", EDroppedFile::Folder },
    { "/more", EDroppedFile::Folder },
};

// Items beginning with '/' become local-file addresses and the rest are parsed as given, so the
// https and sftp items stay non-local; each item must be non-empty because its first character is
// read.
QList<QUrl> Urls(const std::vector<std::string>& items)
{
    QList<QUrl> urls;
    for (const std::string& strItem : items) {
        const QString str = QString::fromStdString(strItem);
        urls.push_back(strItem.front() == '/' ? QUrl::fromLocalFile(str) : QUrl(str));
    }
    return urls;
}

} // namespace

// The cases show that images are kept in drop order and any project among them is dropped; a
// single sound project opens and other files beside it are ignored; a damaged project refuses the
// drop only when no sound project or image comes with it; an empty drop refuses with empty text.
TEST(MainFrameDrop, ImagesOpenAsOneProjectAProjectAloneOpensAndTheRestIsRefusedWithItsReason)
{
    const struct {
        const char* pszCase;
        std::vector<std::string> dropped;
        EAction action;
        std::vector<std::string> paths;
        std::string strText;
    } cases[] = {
        { "a bracket, in the drop's order", { "/shots/c.3fr", "/shots/a.jpg", "/shots/b.nef" }, EAction::OpenImages,
            { "/shots/c.3fr", "/shots/a.jpg", "/shots/b.nef" }, "" },
        { "a whole folder's files: the images, not the project, sidecar or notes",
            { "/shots/trip.vxh", "/shots/a.jpg", "/shots/b.nef.xmp", "/shots/notes.txt", "/shots/b.nef", "/more" },
            EAction::OpenImages, { "/shots/a.jpg", "/shots/b.nef" }, "" },
        { "an image of this computer and one of another", { "https://example.org/x.jpg", "/shots/a.jpg" },
            EAction::OpenImages, { "/shots/a.jpg" }, "" },
        { "a project", { "/shots/trip.vxh" }, EAction::OpenProject, { "/shots/trip.vxh" }, "" },
        { "a project and its notes", { "/shots/notes.txt", "/shots/trip.vxh" }, EAction::OpenProject,
            { "/shots/trip.vxh" }, "" },
        { "two projects", { "/shots/trip.vxh", "/shots/other.vxh" }, EAction::Refuse, {},
            CMainFrameDrop::kSeveralProjects },
        { "a damaged project", { "/shots/cut.vxh" }, EAction::Refuse, {}, CMainFrameDrop::kDamagedProject },
        { "a damaged project, its notes and a folder", { "/shots/notes.txt", "/shots/cut.vxh", "/more" },
            EAction::Refuse, {}, CMainFrameDrop::kDamagedProject },
        { "a damaged project beside a sound one", { "/shots/cut.vxh", "/shots/trip.vxh" }, EAction::OpenProject,
            { "/shots/trip.vxh" }, "" },
        { "a damaged project among images", { "/shots/cut.vxh", "/shots/a.jpg" }, EAction::OpenImages,
            { "/shots/a.jpg" }, "" },
        { "folders only", { "/shots", "/more" }, EAction::Refuse, {}, CMainFrameDrop::kOnlyFolders },
        { "files the editor cannot read, beside a folder", { "/more", "/shots/notes.txt", "/shots/b.nef.xmp" },
            EAction::Refuse, {}, CMainFrameDrop::kNothingToOpen },
        { "images of another computer", { "https://example.org/x.jpg", "sftp://host/shots/a.jpg" }, EAction::Refuse, {},
            CMainFrameDrop::kNotLocal },
        { "no address at all", {}, EAction::Refuse, {}, "" },
    };
    // asked records every path handed to the classifier, so each case can check that non-local
    // addresses never reach it; names missing from kFiles count as Other.
    std::vector<std::string> asked;
    auto classify = [&asked](const std::string& strPath) {
        asked.push_back(strPath);
        const auto it = kFiles.find(strPath);
        return it != kFiles.end() ? it->second : EDroppedFile::Other;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        // Cleared for each case, so the check below only sees that case's lookups.
        asked.clear();
        const SMainFrameDrop drop = CMainFrameDrop::Decide(Urls(c.dropped), classify);
        EXPECT_EQ(drop.action, c.action);
        // IsTaken must be true exactly when the action is anything other than Refuse.
        EXPECT_EQ(drop.IsTaken(), c.action != EAction::Refuse);
        EXPECT_EQ(drop.paths, c.paths);
        EXPECT_EQ(drop.strText, c.strText);
        for (const std::string& strPath : asked)
            EXPECT_EQ(strPath.front(), '/') << "only local paths are looked at: " << strPath;
    }
}

// What a path is, from the file itself: extensions the programs list in any
// case, any other name by the camera-raw reader's look at the content, and
// nothing but regular files as files.
TEST(MainFrameDrop, ADroppedPathIsTakenByItsTypeNameAndContent)
{
    // mkdtemp overwrites the trailing XXXXXX in place, so tmpl names the created directory
    // afterwards.
    char tmpl[] = "/tmp/vxdropXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    // Writes a short text file, so a name with an image or project extension carries content that
    // no reader accepts.
    auto text = [&root](const std::string& strName) {
        std::ofstream(root / strName) << "not an image\n";
        return (root / strName).string();
    };
    const std::string strRaw = (root / "img.3fr").string();
    // A real DNG under the .3fr name: the fake.3fr text file below must come out as Other, so for
    // this extension the content decides.
    ASSERT_TRUE(dng_test::WriteDng(strRaw));
    fs::create_directories(root / "folder.jpg");
    // Named pipes with image extensions check that only regular files count as files.
    ASSERT_EQ(::mkfifo((root / "pipe.nef").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((root / "pipe.iiq").c_str(), 0600), 0);
    // The link is expected to be classified as the raw file it points to.
    fs::create_symlink(strRaw, root / "link.iiq");
    ASSERT_EQ(::mkfifo((root / "pipe.vxh").c_str(), 0600), 0);
    // A project as the editor saves it, whole or in part, or bytes that
    // only carry its name.
    std::vector<uint8_t> saved;
    {
        // A new document whose only source is the raw file, serialized to the same bytes a saved
        // project holds; the processing-start callback just returns false.
        CVelantrixDoc doc;
        doc.m_pfnOnStartProcessing = [](CTask*, int32_t) { return false; };
        ASSERT_TRUE(doc.OnNewDocument());
        doc.SetSourceFiles({ strRaw });
        Archive ar;
        doc.Serialize(ar);
        saved = ar.GetBytes();
    }
    // How the saved bytes are written: whole, the first half, all but the last byte, overwritten
    // by a pattern, or nothing.
    enum EPart { kWhole, kHalf, kOneShort, kRandom, kEmpty };
    auto project = [&](const std::string& strName, EPart part) {
        std::vector<uint8_t> bytes = saved;
        if (part == kHalf)
            bytes.resize(saved.size() / 2);
        else if (part == kOneShort)
            bytes.pop_back();
        else if (part == kEmpty)
            bytes.clear();
        else if (part == kRandom)
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
        // Written in binary mode so the bytes reach the file unchanged.
        std::ofstream(root / strName, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return (root / strName).string();
    };

    // Listed extensions are images whatever their case or content; a .vxh file is a project only
    // when it reads whole, and damaged for any other content including none; missing paths and
    // pipes are Other; directories are folders whatever their name.
    const struct {
        std::string strPath;
        EDroppedFile kind;
    } cases[] = {
        { text("a.jpg"), EDroppedFile::Image }, // by the listed extension: the loader says what is wrong
        { text("B.TIFF"), EDroppedFile::Image },
        { text("c.Cr3"), EDroppedFile::Image },
        { strRaw, EDroppedFile::Image },
        { (root / "link.iiq").string(), EDroppedFile::Image },
        { project("trip.vxh", kWhole), EDroppedFile::Project },
        { project("UP.VXH", kWhole), EDroppedFile::Project },
        { project("cut.vxh", kHalf), EDroppedFile::DamagedProject },
        { project("Cut.Vxh", kOneShort), EDroppedFile::DamagedProject },
        { project("noise.vxh", kRandom), EDroppedFile::DamagedProject },
        { text("notes.vxh"), EDroppedFile::DamagedProject },
        { project("empty.vxh", kEmpty), EDroppedFile::DamagedProject },
        { (root / "gone.vxh").string(), EDroppedFile::Other },
        { (root / "pipe.vxh").string(), EDroppedFile::Other }, // never opened: nothing would write to it
        { text("fake.3fr"), EDroppedFile::Other },
        { text("img.3fr.xmp"), EDroppedFile::Other },
        { text("notes"), EDroppedFile::Other },
        { (root / "gone.jpg").string(), EDroppedFile::Other },
        { (root / "pipe.nef").string(), EDroppedFile::Other },
        { (root / "pipe.iiq").string(), EDroppedFile::Other }, // never opened: nothing would write to it
        { (root / "folder.jpg").string(), EDroppedFile::Folder },
        { root.string(), EDroppedFile::Folder },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyDroppedFile(c.strPath), c.kind) << c.strPath;

    // The decision reads the same files.
    const SMainFrameDrop drop = CMainFrameDrop::Decide(
        { QUrl::fromLocalFile(QString::fromStdString(text("fake.3fr"))), QUrl::fromLocalFile(root.c_str()) });
    // Without a classifier Decide looks at the files on disk, and a fake raw beside a folder gives
    // the same refusal as unreadable files beside a folder do above.
    EXPECT_EQ(drop.strText, CMainFrameDrop::kNothingToOpen);
    // The error_code overload reports a failed removal there instead of throwing.
    std::error_code error;
    fs::remove_all(root, error);
}
