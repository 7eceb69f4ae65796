// What the lists of a project's images take from a drag: only the images
// the programs read, judged by the file itself, and the reason for the rest.
#include "thumbs/ImageListDrop.h"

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

QList<QUrl> Urls(const std::vector<std::string>& items)
{
    QList<QUrl> urls;
    for (const std::string& strItem : items)
        urls.push_back(strItem.front() == '/' ? QUrl::fromLocalFile(QString::fromStdString(strItem))
                                              : QUrl(QString::fromStdString(strItem)));
    return urls;
}

} // namespace

TEST(ImageListDrop, OnlyImagesAreTakenInTheirOrderAndARefusalSaysWhy)
{
    const std::map<std::string, EListDroppedFile> kinds = {
        { "/a.jpg", EListDroppedFile::Image },
        { "/b.dng", EListDroppedFile::Image },
        { "/shots", EListDroppedFile::Folder },
        { "/trip.vxh", EListDroppedFile::Project },
        { "/album.vxp", EListDroppedFile::Project },
        { "/notes.txt", EListDroppedFile::Other },
    };
    // kinds.at throws on a path not in the table, so passing cases also show Decide never asks
    // about the remote address.
    const auto classify = [&kinds](const std::string& strPath) { return kinds.at(strPath); };
    const struct {
        const char* pszCase;
        std::vector<std::string> dragged;
        std::vector<std::string> images;
        const char* pszText;
    } cases[] = {
        { "images", { "/b.dng", "/a.jpg" }, { "/b.dng", "/a.jpg" }, "" },
        { "images among the rest", { "/notes.txt", "/a.jpg", "/shots", "/trip.vxh" }, { "/a.jpg" }, "" },
        { "a folder", { "/shots" }, {}, CImageListDrop::kFolders },
        { "a text", { "/notes.txt" }, {}, CImageListDrop::kNotImages },
        { "a text and a folder", { "/shots", "/notes.txt" }, {}, CImageListDrop::kNotImages },
        { "an editor project", { "/trip.vxh" }, {}, CImageListDrop::kProjects },
        { "a browser project and a text", { "/notes.txt", "/album.vxp" }, {}, CImageListDrop::kProjects },
        { "another computer's file", { "https://example.org/a.jpg" }, {}, CImageListDrop::kNotLocal },
        { "no address", {}, {}, "" },
    };
    // Images keep their drag order and any image makes the drop taken with empty text; with no
    // image the text gives the reason, where a project outranks other files and other files
    // outrank folders.
    for (const auto& c : cases) {
        const SImageListDrop drop = CImageListDrop::Decide(Urls(c.dragged), classify);
        EXPECT_EQ(drop.images, c.images) << c.pszCase;
        // A drop counts as taken exactly when it holds images.
        EXPECT_EQ(drop.IsTaken(), !c.images.empty()) << c.pszCase;
        EXPECT_EQ(drop.strText, c.pszText) << c.pszCase;
    }
}

// The file itself says what it is: a listed image extension in any case,
// any other name by the camera-raw reader's look at the content, project
// files of both programs by name, nothing but regular files as files.
TEST(ImageListDrop, ADroppedPathIsTakenByItsTypeNameAndContent)
{
    // mkdtemp fills in the Xs in place, so tmpl then names the new folder.
    char tmpl[] = "/tmp/vxlistdropXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    // Writes a text file under the given name, so only its name could make it look like an image
    // or a project.
    auto text = [&root](const std::string& strName) {
        std::ofstream(root / strName) << "not an image\n";
        return (root / strName).string();
    };
    const std::string strRaw = (root / "img.3fr").string();
    // A real DNG under a .3fr name is an image by its content, while "fake.3fr", text under the
    // same extension, is not.
    ASSERT_TRUE(dng_test::WriteDng(strRaw));
    // A folder with an image name must still be classed as a folder.
    fs::create_directories(root / "shots.jpg");
    ASSERT_EQ(::mkfifo((root / "pipe.iiq").c_str(), 0600), 0);

    const struct {
        std::string strPath;
        EListDroppedFile kind;
    } cases[] = {
        { text("a.JPG"), EListDroppedFile::Image },
        { text("b.tiff"), EListDroppedFile::Image },
        { strRaw, EListDroppedFile::Image },
        { text("fake.3fr"), EListDroppedFile::Other },
        { text("notes.txt"), EListDroppedFile::Other },
        { text("trip.vxh"), EListDroppedFile::Project },
        { text("ALBUM.VXP"), EListDroppedFile::Project },
        { (root / "gone.jpg").string(), EListDroppedFile::Other },
        { (root / "pipe.iiq").string(), EListDroppedFile::Other }, // never opened: nothing would write to it
        { (root / "shots.jpg").string(), EListDroppedFile::Folder },
        { root.string(), EListDroppedFile::Folder },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyListDroppedFile(c.strPath), c.kind) << c.strPath;
    std::error_code error;
    // The error_code overload keeps a failed cleanup from throwing at the end of the test.
    fs::remove_all(root, error);
}
