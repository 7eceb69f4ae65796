// The current folder: when a navigation does something, the parent folder,
// the state and error text of folders that cannot be shown, the path bar's
// history, typed paths, and what a tick of the folder watch leads to.
#include "browser/app/FolderNavigation.h"
#include "thumbs/FolderWatcher.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// A file system of known folders; some of them may not be listed.
struct SFakeFolders {
    // "/photos/locked" exists but cannot be listed.
    std::set<std::string> folders { "/", "/photos", "/photos/trip", "/photos/locked" };
    std::set<std::string> locked { "/photos/locked" };

    CFolderNavigation Make()
    {
        // Both callables read the sets through this, so a folder added after Make is seen by the
        // navigation. The SFakeFolders must outlive it.
        return CFolderNavigation([this](const std::string& s) { return folders.count(s) != 0; },
            [this](const std::string& s) { return locked.count(s) == 0; });
    }
};

TEST(FolderNavigation, TrimsThePathAndFindsAnExistingParent)
{
    struct SCase {
        const char* pszPath;
        const char* pszFolder;
        const char* pszParent;
    };
    // Trailing slashes are trimmed and "//" becomes "/". A parent is given only when it exists:
    // "/gone" is not a known folder, so "/gone/deeper" has none.
    const SCase cases[] = {
        { "/photos/trip/", "/photos/trip", "/photos" },
        { "/photos/trip//", "/photos/trip", "/photos" },
        { "/photos", "/photos", "/" },
        { "/", "/", "" },
        { "//", "/", "" },
        { "/gone/deeper", "/gone/deeper", "" }, // its parent does not exist
        { "relative", "relative", "" },
    };
    SFakeFolders fs;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszPath);
        CFolderNavigation nav = fs.Make();
        EXPECT_TRUE(nav.Navigate(c.pszPath));
        EXPECT_EQ(nav.GetFolder(), c.pszFolder);
        EXPECT_EQ(nav.GetParent(), c.pszParent);
        EXPECT_EQ(nav.HasParent(), *c.pszParent != '\0');
    }
}

TEST(FolderNavigation, TheSameExistingFolderIsNotReadTwiceButOneThatChangedOrIsMissingIs)
{
    SFakeFolders fs;
    CFolderNavigation nav = fs.Make();
    EXPECT_TRUE(nav.Navigate("/photos/trip"));
    // The trailing slash is trimmed before comparing, so "/photos/trip/" counts as the folder
    // already shown and nothing is read.
    EXPECT_FALSE(nav.Navigate("/photos/trip"));
    EXPECT_FALSE(nav.Navigate("/photos/trip/")) << "the same folder with a trailing slash";
    // MarkChanged makes the next Navigate to the same folder read it again.
    nav.MarkChanged();
    EXPECT_TRUE(nav.Navigate("/photos/trip"));

    EXPECT_TRUE(nav.Navigate("/photos/gone"));
    EXPECT_TRUE(nav.Navigate("/photos/gone")) << "a missing folder is looked at again every time";
    fs.folders.insert("/photos/gone");
    // Once the folder exists, the same path is read and shown.
    EXPECT_TRUE(nav.Navigate("/photos/gone"));
    EXPECT_TRUE(nav.Exists());
}

TEST(FolderNavigation, FoldersThatCannotBeShownSayWhy)
{
    SFakeFolders fs;
    CFolderNavigation nav = fs.Make();
    nav.Navigate("/photos/trip");
    EXPECT_EQ(nav.GetState(), EFolderState::Shown);
    EXPECT_EQ(nav.GetErrorText(), "");

    nav.Navigate("/photos/gone");
    EXPECT_EQ(nav.GetState(), EFolderState::Missing);
    EXPECT_FALSE(nav.Exists());
    EXPECT_EQ(nav.GetErrorText(), "The folder \"/photos/gone\" does not exist.");
    // The parent comes from the path and the existence check, not from the missing folder itself.
    EXPECT_EQ(nav.GetParent(), "/photos") << "Parent still leads out of a missing folder";

    nav.Navigate("/photos/locked");
    EXPECT_EQ(nav.GetState(), EFolderState::Unreadable);
    EXPECT_TRUE(nav.Exists());
    EXPECT_EQ(nav.GetErrorText(), "The folder \"/photos/locked\" cannot be read: you may not list its files.");
}

TEST(FolderNavigation, TheHistoryKeepsShownFoldersNewestFirstOnceEachAndBounded)
{
    SFakeFolders fs;
    for (int i = 0; i < 30; ++i)
        fs.folders.insert("/f" + std::to_string(i));
    CFolderNavigation nav = fs.Make();
    nav.Navigate("/photos");
    nav.Navigate("/photos/trip");
    nav.Navigate("/photos/gone"); // missing: not remembered
    nav.Navigate("/photos/locked"); // unreadable: not remembered
    nav.Navigate("/photos");
    // Revisiting "/photos" moves it to the front rather than adding a second entry.
    EXPECT_EQ(nav.GetHistory(), (std::vector<std::string> { "/photos", "/photos/trip" }));

    for (int i = 0; i < 30; ++i)
        nav.Navigate("/f" + std::to_string(i));
    ASSERT_EQ(nav.GetHistory().size(), CFolderNavigation::kMaxHistory);
    EXPECT_EQ(nav.GetHistory().front(), "/f29");
    // Twenty entries run from "/f29" back to "/f10", so this assumes kMaxHistory is 20. The older
    // folders, including "/photos" and "/photos/trip", drop off.
    EXPECT_EQ(nav.GetHistory().back(), "/f10");
}

TEST(FolderNavigation, TypedPathsAreMadeAbsolute)
{
    SFakeFolders fs;
    CFolderNavigation nav = fs.Make();
    nav.Navigate("/photos/trip");
    struct SCase {
        const char* pszTyped;
        const char* pszPath;
    };
    const SCase cases[] = {
        { "  /photos/locked  ", "/photos/locked" },
        { "~", "/home/u" },
        { "~/Pictures/", "/home/u/Pictures" },
        { "day 2", "/photos/trip/day 2" },
        { "..", "/photos" },
        { "/a/b/../c/./d/", "/a/c/d" },
        { "~other", "/photos/trip/~other" },
        { "   ", "" },
    };
    // The current folder is "/photos/trip". Spaces are trimmed, "~" and "~/" use the given home,
    // relative paths join the current folder, and "." and ".." are resolved. "~other" stays
    // relative, and a blank entry gives "".
    for (const SCase& c : cases)
        EXPECT_EQ(nav.ResolveTypedPath(c.pszTyped, "/home/u"), c.pszPath) << c.pszTyped;
}

TEST(FolderNavigation, AWatchTickAppliesChangesOrReadsTheFolderAfresh)
{
    SWatchBatch none;
    EXPECT_EQ(DecideWatchTick(none), EWatchTick::None);
    SWatchBatch changes;
    changes.actions.push_back({ "a.jpg", "", WATCH_ADDED });
    EXPECT_EQ(DecideWatchTick(changes), EWatchTick::Apply);
    SWatchBatch vanished = changes;
    vanished.bVanished = true;
    // bVanished outranks the pending actions.
    EXPECT_EQ(DecideWatchTick(vanished), EWatchTick::Vanished);
    // Each flag is set on a batch that has already vanished, so either bRestored or bReread
    // outranks bVanished and leads to a fresh read.
    for (bool SWatchBatch::*pFlag : { &SWatchBatch::bRestored, &SWatchBatch::bReread }) {
        SWatchBatch batch = vanished;
        batch.*pFlag = true;
        EXPECT_EQ(DecideWatchTick(batch), EWatchTick::Renavigate);
    }
}

} // namespace
