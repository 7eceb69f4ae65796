// The routing of file commands by focus, and the sort, filter and size
// states of the thumbnail view.
#include "browser/app/BrowserCommands.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each of these file commands follows the focused view: the thumbnails, the list, or the frame
// when no file view holds the focus.
TEST(BrowserCommands, FileCommandsGoToTheFocusedViewAndRefreshAlwaysToTheThumbnails)
{
    for (int nId : { ID_EDIT_FILES, ID_PREVIEW, ID_ADD_TO_PROJECT, ID_DELETE_FILES, ID_RENAME, ID_EDIT_COPY,
             ID_EDIT_SELECT_ALL }) {
        EXPECT_EQ(RouteCommand(nId, EFileFocus::ThumbView), ECommandTarget::ThumbView) << nId;
        EXPECT_EQ(RouteCommand(nId, EFileFocus::ShellList), ECommandTarget::ShellList) << nId;
        EXPECT_EQ(RouteCommand(nId, EFileFocus::None), ECommandTarget::Frame) << nId;
    }
    // Refresh, parent folder and find ignore the focus: refresh always reloads the thumbnails,
    // while the other two stay with the frame.
    for (EFileFocus focus : { EFileFocus::None, EFileFocus::ThumbView, EFileFocus::ShellList }) {
        EXPECT_EQ(RouteCommand(ID_REFRESH, focus), ECommandTarget::ThumbView);
        EXPECT_EQ(RouteCommand(ID_FOLDER_PARENT, focus), ECommandTarget::Frame);
        EXPECT_EQ(RouteCommand(ID_FIND, focus), ECommandTarget::Frame);
    }
}

// The focus on its way through the menu bar or a popup leaves the file
// commands with the view that had it; anywhere else takes them away.
TEST(BrowserCommands, TheMenuBarAndPopupsLeaveTheFileCommandsWithTheViewThatHadTheFocus)
{
    using P = EFocusPlace;
    // Each case is a series of focus moves and the file focus expected where the last move left
    // the keyboard.
    const struct {
        const char* pszCase;
        std::vector<EFocusPlace> moves;
        EFileFocus expected;
    } cases[] = {
        { "nothing yet", {}, EFileFocus::None },
        { "thumbnails", { P::ThumbView }, EFileFocus::ThumbView },
        { "list", { P::ShellList }, EFileFocus::ShellList },
        { "a menu from the thumbnails", { P::ThumbView, P::Passing }, EFileFocus::ThumbView },
        { "a menu from the list", { P::ShellList, P::Passing }, EFileFocus::ShellList },
        { "the menu bar, then a popup", { P::ShellList, P::Passing, P::Passing }, EFileFocus::ShellList },
        { "back from the menu", { P::ThumbView, P::Passing, P::ThumbView }, EFileFocus::ThumbView },
        { "the path box", { P::ThumbView, P::Elsewhere }, EFileFocus::None },
        { "a menu from the path box", { P::ThumbView, P::Elsewhere, P::Passing }, EFileFocus::None },
        { "a menu from nowhere", { P::Passing }, EFileFocus::None },
        { "from one view to the other", { P::ThumbView, P::Passing, P::ShellList, P::Passing }, EFileFocus::ShellList },
    };
    // A fresh CFileFocus for each case, so no earlier case's moves carry over.
    for (const auto& c : cases) {
        CFileFocus focus;
        for (EFocusPlace place : c.moves)
            focus.OnFocusMoved(place);
        // With no moves the keyboard counts as elsewhere, which is why "nothing yet" resolves to
        // None.
        const EFocusPlace now = c.moves.empty() ? P::Elsewhere : c.moves.back();
        EXPECT_EQ(focus.Resolve(now), c.expected) << c.pszCase;
        // Asked afresh at any place, the views and elsewhere answer for
        // themselves.
        EXPECT_EQ(focus.Resolve(P::ThumbView), EFileFocus::ThumbView) << c.pszCase;
        EXPECT_EQ(focus.Resolve(P::ShellList), EFileFocus::ShellList) << c.pszCase;
        EXPECT_EQ(focus.Resolve(P::Elsewhere), EFileFocus::None) << c.pszCase;
    }
}

TEST(BrowserCommands, ASortKeyKeepsTheDirectionAndSortFilesFlipsIt)
{
    CExplorerSettings settings;
    CThumbViewCommands commands(settings);
    // The default -5 is the fifth sort key, ID_SORT_NAME + 4, in descending order: the magnitude
    // picks the key and the sign the direction.
    ASSERT_EQ(settings.nSortThumb, -5);
    EXPECT_TRUE(commands.IsSortKeyChecked(ID_SORT_NAME + 4));
    // Choosing the third key gives -3, keeping the minus sign of the sort before it.
    commands.OnSortKey(ID_SORT_NAME + 2); // size
    EXPECT_EQ(settings.nSortThumb, -3) << "descending stays descending";
    EXPECT_FALSE(commands.IsAscending());
    // Sorting files flips only the sign, so -3 becomes 3 and the key stays size.
    commands.OnSortFiles();
    EXPECT_EQ(settings.nSortThumb, 3);
    EXPECT_TRUE(commands.IsAscending());
    // The ISO key gives 9, still positive because the direction was ascending, and from then on
    // only that key shows checked.
    commands.OnSortKey(ID_SORT_ISO);
    EXPECT_EQ(settings.nSortThumb, 9);
    for (int nId = ID_SORT_NAME; nId <= ID_SORT_ISO; ++nId)
        EXPECT_EQ(commands.IsSortKeyChecked(nId), nId == ID_SORT_ISO) << nId;
    commands.OnSortKey(ID_SORT_ASCENDING); // not a key: nothing changes
    EXPECT_EQ(settings.nSortThumb, 9);
}

TEST(BrowserCommands, TheFilterButtonTogglesBetweenAllFilesAndTheFilterUsedBefore)
{
    CExplorerSettings settings;
    CThumbViewCommands commands(settings);
    // Any filter but all files checks the filter button.
    commands.OnFilter(ID_FILTER_JPEG);
    EXPECT_TRUE(commands.IsFilterButtonChecked());
    EXPECT_TRUE(commands.IsFilterChecked(ID_FILTER_JPEG));
    // The toggle keeps JPEG in nPrevFilter and switches to all files; the second toggle brings
    // JPEG back.
    commands.OnFilterFiles();
    EXPECT_EQ(settings.nFilter, ID_FILTER_ALL_FILES);
    EXPECT_EQ(settings.nPrevFilter, ID_FILTER_JPEG);
    EXPECT_FALSE(commands.IsFilterButtonChecked());
    commands.OnFilterFiles();
    EXPECT_EQ(settings.nFilter, ID_FILTER_JPEG);
    commands.OnFilter(ID_FILTER_ALL_FILES); // "All Files" goes through the toggle, not here
    EXPECT_EQ(settings.nFilter, ID_FILTER_JPEG);
    // An id that names no filter leaves the filter as it is too.
    commands.OnFilter(40000);
    EXPECT_EQ(settings.nFilter, ID_FILTER_JPEG);
}

// The default is 130 pixels at slider position 2, so moving to 2 reports no change; 5 gives 205
// pixels.
TEST(BrowserCommands, TheSliderGivesSixSizesAndReportsOnlyChanges)
{
    CExplorerSettings settings;
    CThumbViewCommands commands(settings);
    EXPECT_EQ(commands.GetThumbPixels(), 130);
    EXPECT_FALSE(commands.OnThumbSize(2));
    EXPECT_TRUE(commands.OnThumbSize(5));
    EXPECT_EQ(commands.GetThumbPixels(), 205);
    // -4 gives 80 pixels, the smallest size, and moving to 0 afterwards reports no change because
    // it gives those same 80 pixels.
    EXPECT_TRUE(commands.OnThumbSize(-4));
    EXPECT_EQ(commands.GetThumbPixels(), 80);
    EXPECT_FALSE(commands.OnThumbSize(0));
}

TEST(BrowserCommands, OnlyTheThumbnailCommandsAreDisabledOnTheListTab)
{
    // Sorting, filtering and the thumbnail size act only on the thumbnail view, so the list tab
    // disables them.
    for (int32_t nId : std::initializer_list<int32_t> { ID_SORT_FILES, ID_SORT_NAME, ID_SORT_ISO, ID_SORT_ASCENDING,
             ID_FILTER_FILES, ID_FILTER_ALL_FILES, ID_FILTER_TIFF, ID_THUMB_SIZE })
        EXPECT_FALSE(CThumbViewCommands::IsEnabledOnListTab(nId)) << nId;
    // These commands do not depend on the thumbnail view and stay enabled on the list tab.
    for (int32_t nId : std::initializer_list<int32_t> {
             ID_REFRESH, ID_SHOW_EXIF, ID_FOLDER_PARENT, ID_FIND, ID_ADD_FAVOURITE, ID_RUN_EDITOR })
        EXPECT_TRUE(CThumbViewCommands::IsEnabledOnListTab(nId)) << nId;
}

} // namespace
