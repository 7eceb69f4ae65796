// The key tables of the file views and of the project: every key reaches a
// command that the frame, the focused file view or the project handles.
#include "browser/app/BrowserKeys.h"
#include "browser/app/BrowserCommands.h"
#include "browser/app/ProjectCommands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(BrowserKeys, EveryFileViewKeyNamesACommandOfTheFocusedViewOrTheFrame)
{
    std::set<std::string_view> keys;
    for (const SKeyBinding& binding : FileViewKeys()) {
        SCOPED_TRACE(std::string(binding.key));
        EXPECT_TRUE(keys.insert(binding.key).second) << "a key bound twice";
        if (IsUnhandledKeyCommand(binding.nCommand))
            continue;
        // Find is the frame's own (it searches the active tab); the others
        // are the file commands, which reach whichever view has the focus.
        if (binding.nCommand == ID_FIND)
            continue;
        EXPECT_EQ(RouteCommand(binding.nCommand, EFileFocus::ThumbView), ECommandTarget::ThumbView);
        if (binding.nCommand != ID_REFRESH) {
            EXPECT_EQ(RouteCommand(binding.nCommand, EFileFocus::ShellList), ECommandTarget::ShellList);
        }
    }
    // The keys the views once lost to the window's own shortcuts.
    EXPECT_EQ(FindKeyCommand(FileViewKeys(), "Return"), ID_ADD_TO_PROJECT);
    EXPECT_EQ(FindKeyCommand(FileViewKeys(), "Shift+Return"), ID_EDIT_FILES);
    EXPECT_EQ(FindKeyCommand(FileViewKeys(), "Space"), ID_ADD_TO_PROJECT);
    EXPECT_EQ(FindKeyCommand(FileViewKeys(), "Ctrl+Return"), ID_PREVIEW);
    EXPECT_EQ(FindKeyCommand(FileViewKeys(), "Ctrl+Z"), 0);
}

TEST(BrowserKeys, EveryProjectKeyNamesACommandOfTheProject)
{
    std::set<std::string_view> keys;
    for (const SKeyBinding& binding : ProjectKeys()) {
        SCOPED_TRACE(std::string(binding.key));
        EXPECT_TRUE(keys.insert(binding.key).second) << "a key bound twice";
        // Refresh is taken by the project and reloads nothing.
        EXPECT_TRUE(IsProjectCommand(binding.nCommand) || binding.nCommand == ID_REFRESH
            || IsUnhandledKeyCommand(binding.nCommand));
    }
    EXPECT_EQ(FindKeyCommand(ProjectKeys(), "F2"), ID_PROJECT_RENAME);
    EXPECT_EQ(FindKeyCommand(ProjectKeys(), "Ctrl+Return"), ID_PROJECT_PREVIEW);
    EXPECT_EQ(FindKeyCommand(ProjectKeys(), "Return"), ID_PROJECT_EDIT);
    EXPECT_EQ(FindKeyCommand(ProjectKeys(), "Shift+Return"), ID_PROJECT_EDIT_AND_MOVE);
    EXPECT_EQ(FindKeyCommand(ProjectKeys(), "Space"), 0);
}

TEST(BrowserKeys, RenameInTheProjectTakesOneFileNeverAGroup)
{
    struct SCase {
        int nSelected;
        bool bFile;
        bool bEnabled;
    };
    for (const SCase& c :
        { SCase { 1, true, true }, SCase { 1, false, false }, SCase { 2, true, false }, SCase { 0, false, false } }) {
        SProjectCommandState state;
        state.nRows = 3;
        state.nSelected = c.nSelected;
        state.bSelectedIsFile = c.bFile;
        EXPECT_EQ(IsProjectCommandEnabled(ID_PROJECT_RENAME, state), c.bEnabled) << c.nSelected << c.bFile;
    }
}

} // namespace

namespace {

// F6 and Shift+F6 go round the shown panes in the window's order, from
// wherever the keyboard is, and skip the hidden ones.
TEST(BrowserKeys, F6AndShiftF6GoRoundTheShownPanes)
{
    const struct {
        const char* pszShown; // one letter per pane: 1 shown, 0 hidden
        int nCurrent;
        bool bNext;
        int nExpected;
    } cases[] = {
        { "1111", 0, true, 1 },
        { "1111", 3, true, 0 },
        { "1111", 0, false, 3 },
        { "1111", 2, false, 1 },
        { "1011", 0, true, 2 },
        { "1011", 2, false, 0 },
        { "0110", 2, true, 1 },
        { "0110", 1, false, 2 },
        { "1111", -1, true, 0 },
        { "1111", -1, false, 3 },
        { "0011", -1, true, 2 },
        { "1100", -1, false, 1 },
        { "0010", 2, true, 2 },
        { "0010", 2, false, 2 },
        { "0100", 3, true, 1 },
        { "0000", 1, true, -1 },
        { "0000", -1, false, -1 },
    };
    for (const auto& c : cases) {
        const std::string strShown = c.pszShown;
        const auto shown = [&strShown](int nPane) { return strShown.at(static_cast<size_t>(nPane)) == '1'; };
        EXPECT_EQ(NextPane(static_cast<int>(strShown.size()), shown, c.nCurrent, c.bNext), c.nExpected)
            << strShown << " from " << c.nCurrent << (c.bNext ? " F6" : " Shift+F6");
    }
}

} // namespace
