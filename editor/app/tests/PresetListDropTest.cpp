// What files dragged onto the presets list mean: images are the main
// window's, files of the list's kind go into a folder of the user's own,
// and nothing else is taken.
#include "editor/app/views/PresetListDrop.h"

#include "common/ProgramFolders.h"
#include "editor/app/document/PresetPreviewRenderer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Turns each path into a local file URL; the files need not exist, because the classifier below
// answers from a map.
QList<QUrl> Urls(const std::vector<std::string>& paths)
{
    QList<QUrl> urls;
    for (const std::string& strPath : paths)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(strPath)));
    return urls;
}

using EAction = SPresetListDrop::EAction;

} // namespace

TEST(PresetListDrop, ImagesAreTheWindowsOwnFilesOfTheListsKindGoOnlyIntoTheUsersFolders)
{
    // kinds.at throws for a path that is not listed, so every dragged path in the cases must
    // appear here. The .cube and .V3DL files are classed as Other yet are still taken as LUTs, so
    // their names decide that, in upper case too.
    const std::map<std::string, EDroppedFile> kinds = {
        { "/a.jpg", EDroppedFile::Image },
        { "/b.jpg", EDroppedFile::Image },
        { "/warm.vxh", EDroppedFile::Project },
        { "/cool.VXH", EDroppedFile::Project },
        { "/teal.cube", EDroppedFile::Other },
        { "/faded.V3DL", EDroppedFile::Other },
        { "/notes.txt", EDroppedFile::Other },
        { "/shots", EDroppedFile::Folder },
    };
    const auto classify = [&kinds](const std::string& strPath) { return kinds.at(strPath); };
    constexpr int32_t kPresets = PRESET_KIND_SETTINGS;
    constexpr int32_t kLuts = PRESET_KIND_LUT;
    // Images are opened in the window whatever the list's kind and ownership. Files of the list's
    // kind go only into the user's own folder, and other files are left out silently.
    const struct {
        const char* pszCase;
        std::vector<std::string> dragged;
        int32_t nKind;
        bool bOwn;
        EAction action;
        std::vector<std::string> paths;
        const char* pszText;
    } cases[] = {
        { "images over a shipped set", { "/b.jpg", "/warm.vxh", "/a.jpg" }, kPresets, false, EAction::OpenInWindow,
            { "/b.jpg", "/a.jpg" }, "" },
        { "images over a LUT folder", { "/a.jpg" }, kLuts, true, EAction::OpenInWindow, { "/a.jpg" }, "" },
        { "presets over the user's set", { "/warm.vxh", "/notes.txt", "/cool.VXH" }, kPresets, true,
            EAction::AddToFolder, { "/warm.vxh", "/cool.VXH" }, "" },
        { "a preset over a shipped set", { "/warm.vxh" }, kPresets, false, EAction::Refuse, {},
            CPresetListDrop::kNotOwnFolder },
        { "LUTs over the user's LUT folder", { "/teal.cube", "/faded.V3DL" }, kLuts, true, EAction::AddToFolder,
            { "/teal.cube", "/faded.V3DL" }, "" },
        { "a LUT over a folder of the program", { "/teal.cube" }, kLuts, false, EAction::Refuse, {},
            CPresetListDrop::kNotOwnFolder },
        { "a LUT over the user's presets", { "/teal.cube" }, kPresets, true, EAction::Refuse, {},
            CPresetListDrop::kOnlyPresets },
        { "a preset over the user's LUT folder", { "/warm.vxh" }, kLuts, true, EAction::Refuse, {},
            CPresetListDrop::kOnlyLuts },
        { "a text", { "/notes.txt" }, kPresets, true, EAction::Refuse, {}, CMainFrameDrop::kNothingToOpen },
        { "a folder", { "/shots" }, kPresets, true, EAction::Refuse, {}, CMainFrameDrop::kOnlyFolders },
        { "a folder over LUTs", { "/shots" }, kLuts, true, EAction::Refuse, {}, CMainFrameDrop::kOnlyFolders },
    };
    for (const auto& c : cases) {
        // The paths come back in drag order with the unsuitable files removed; the first case
        // keeps /b.jpg before /a.jpg and drops /warm.vxh.
        const SPresetListDrop drop = CPresetListDrop::Decide(Urls(c.dragged), c.nKind, c.bOwn, classify);
        EXPECT_EQ(drop.action, c.action) << c.pszCase;
        EXPECT_EQ(drop.paths, c.paths) << c.pszCase;
        EXPECT_EQ(drop.strText, c.pszText) << c.pszCase;
    }
}

TEST(PresetListDrop, TheProgramsDataFolderIsKnownThroughLinksAndNotByAPrefixOfItsName)
{
    // mkdtemp replaces the XXXXXX in tmpl, which is why it is a writable array; it returns null on
    // failure.
    char tmpl[] = "/tmp/vxpresetdropXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    fs::create_directories(root / "program" / "Presets" / "01");
    // program-user starts with the same letters as the data folder but lies outside it, so a plain
    // prefix test on the name would wrongly accept it.
    fs::create_directories(root / "program-user" / "Presets" / "04");
    // linked points at program/Presets, so linked/01 has to be recognised as inside the data
    // folder once the link is resolved.
    fs::create_directory_symlink(root / "program" / "Presets", root / "linked");
    SetProgramDataFolder(root / "program");
    EXPECT_TRUE(IsInProgramDataFolder(root / "program" / "Presets" / "01"));
    // The data folder itself counts as inside it.
    EXPECT_TRUE(IsInProgramDataFolder(root / "program"));
    EXPECT_TRUE(IsInProgramDataFolder(root / "linked" / "01"));
    EXPECT_FALSE(IsInProgramDataFolder(root / "program-user" / "Presets" / "04"));
    // A parent of the data folder does not count as inside it.
    EXPECT_FALSE(IsInProgramDataFolder(root));
    // An empty path clears the data folder setting for other tests.
    SetProgramDataFolder({});
    std::error_code error;
    // The error_code overload keeps a failed cleanup from throwing at the end of the test.
    fs::remove_all(root, error);
}
