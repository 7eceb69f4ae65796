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
