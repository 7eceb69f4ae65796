// The favourites list: captions, moving a listed folder to the top, the
// command ids that follow the order, the limit, and exact comparison.
#include "browser/app/BrowserCommands.h"
#include "browser/app/CFavouriteFolders.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each call with -1 appends, so Numbered(6) holds "/data/f0" to "/data/f5" in that order, and
// Numbered(n) always ends with "/data/f" followed by n-1.
CFavouriteFolders Numbered(int nCount)
{
    CFavouriteFolders favourites;
    for (int i = 0; i < nCount; ++i)
        favourites.AddFolder(-1, "/data/f" + std::to_string(i));
    return favourites;
}

TEST(FavouriteFolders, TheCaptionIsTheFolderNameOrTheWholePath)
{
    EXPECT_EQ(CFavouriteFolders::CaptionOf("/"), "/");
    EXPECT_EQ(CFavouriteFolders::CaptionOf("/data/Photos/2024"), "2024");
    EXPECT_EQ(CFavouriteFolders::CaptionOf("shoots"), "shoots");
    // A path that ends in a slash has no name after its last slash, so its caption is the whole
    // path. A path without a slash is its own caption.
    EXPECT_EQ(CFavouriteFolders::CaptionOf("/data/Photos/"), "/data/Photos/");
}

TEST(FavouriteFolders, AddingAListedFolderMovesItToTheTopAndTheIdsFollowTheOrder)
{
    CFavouriteFolders favourites = Numbered(6);
    // "/data/f4" sat at index 4. Adding it at 0 moves it there and returns 0, so the count stays
    // 6.
    EXPECT_EQ(favourites.AddFolder(0, "/data/f4"), 0);
    ASSERT_EQ(favourites.GetCount(), 6) << "no second entry";
    const char* expected[] = { "/data/f4", "/data/f0", "/data/f1", "/data/f2", "/data/f3", "/data/f5" };
    for (int i = 0; i < 6; ++i) {
        // A command id is ID_FAVOURITE_FIRST plus a list position. The ids therefore follow the
        // new order, and ID_FAVOURITE_FIRST now names "/data/f4".
        const std::string* pFolder = favourites.GetFolderForCommand(ID_FAVOURITE_FIRST + i);
        ASSERT_NE(pFolder, nullptr);
        EXPECT_EQ(*pFolder, expected[i]);
    }
    // An id before the first or past the last listed folder names no folder.
    EXPECT_EQ(favourites.GetFolderForCommand(ID_FAVOURITE_FIRST + 6), nullptr);
    EXPECT_EQ(favourites.GetFolderForCommand(ID_FAVOURITE_FIRST - 1), nullptr);
}

TEST(FavouriteFolders, NewFoldersGoWhereTheyAreAskedFor)
{
    CFavouriteFolders favourites = Numbered(2);
    // Traced from [f0, f1]: "/top" at 0 gives [top, f0, f1]; -1 appends at index 3; "/second" at 1
    // shifts the rest; 99 lies past the end, so it lands last at index 5.
    EXPECT_EQ(favourites.AddFolder(0, "/top"), 0);
    EXPECT_EQ(favourites.AddFolder(-1, "/end"), 3);
    EXPECT_EQ(favourites.AddFolder(1, "/second"), 1);
    EXPECT_EQ(favourites.AddFolder(99, "/beyond"), 5);
    EXPECT_EQ(favourites.GetFolders(),
        (std::vector<std::string> { "/top", "/second", "/data/f0", "/data/f1", "/end", "/beyond" }));
    // An empty path is refused with -1.
    EXPECT_EQ(favourites.AddFolder(0, ""), -1);
}

TEST(FavouriteFolders, TheListHoldsThirtyAndTakesMoreAfterARemoval)
{
    // "/data/f29" is the last entry only if kMaxFavourites is 30, as the test's name says.
    CFavouriteFolders favourites = Numbered(kMaxFavourites);
    EXPECT_TRUE(favourites.IsFull());
    // A full list refuses a new folder, yet still moves a listed one to the top.
    EXPECT_EQ(favourites.AddFolder(0, "/one/more"), -1);
    EXPECT_EQ(favourites.AddFolder(0, "/data/f29"), 0) << "a listed folder still moves up";
    EXPECT_TRUE(favourites.RemoveFolder("/data/f3"));
    EXPECT_FALSE(favourites.IsFull());
    // The removal leaves kMaxFavourites - 1, so one new folder fits and the list is full again.
    EXPECT_EQ(favourites.AddFolder(0, "/one/more"), 0);
    EXPECT_EQ(favourites.GetCount(), kMaxFavourites);
}

TEST(FavouriteFolders, FoldersAreComparedExactly)
{
    CFavouriteFolders favourites;
    favourites.AddFolder(-1, "/data/Photos");
    EXPECT_EQ(favourites.FindFolder("/data/Photos"), 0);
    // Paths are compared case-sensitively: "/data/photos" is a second folder and can be added
    // beside "/data/Photos".
    EXPECT_EQ(favourites.FindFolder("/data/photos"), -1) << "another folder on this system";
    EXPECT_FALSE(favourites.RemoveFolder("/data/photos"));
    EXPECT_EQ(favourites.AddFolder(0, "/data/photos"), 0);
    EXPECT_EQ(favourites.GetCount(), 2);
}

} // namespace
