// The browser's settings: first-run defaults, the ranges stored values are
// brought into, and the favourites kept between runs.
#include "browser/app/CExplorerSettings.h"
#include "common/ProfileStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Each test gets its own empty temporary folder, removed with the fixture, so no test sees another
// test's settings file.
class BrowserSettings : public ::testing::Test {
protected:
    // Every call opens a new store on the same browser.ini. A test that writes through one store
    // and loads through another plays two runs, or two browsers, sharing one file.
    std::unique_ptr<CSettingsProfileStore> Store()
    {
        return CSettingsProfileStore::OpenFile((m_dir.path() + QStringLiteral("/browser.ini")).toStdString());
    }
    static CExplorerSettings::SDefaultFolders Folders()
    {
        // The folders come in the order SDefaultFolders takes them. A first run lists the
        // favourites in this order and starts in the second folder, as the next test checks.
        return { "/opt/velantrix/Samples", "/home/u/Pictures", "/home/u/Documents", "/home/u/Desktop" };
    }

    QTemporaryDir m_dir;
};

TEST_F(BrowserSettings, FirstRunGivesTheDefaultsAndTheBuiltInFavourites)
{
    CExplorerSettings settings(Folders());
    auto pStore = Store();
    ASSERT_TRUE(settings.Load(*pStore));
    // nThumbSize holds a slider step, not pixels; ThumbPixelsOf turns the first-run step into a
    // 130-pixel edge.
    EXPECT_EQ(CExplorerSettings::ThumbPixelsOf(settings.nThumbSize), 130);
    EXPECT_EQ(settings.nSortThumb, -5);
    EXPECT_EQ(settings.nSortList, -4);
    EXPECT_TRUE(settings.bShowEXIF);
    EXPECT_EQ(settings.nFilter, ID_FILTER_ALL_IMAGES);
    EXPECT_EQ(settings.nPrevFilter, ID_FILTER_ALL_FILES);
    EXPECT_EQ(settings.strPath, "/home/u/Pictures");
    EXPECT_EQ(settings.favourites,
        (std::vector<std::string> {
            "/opt/velantrix/Samples", "/home/u/Pictures", "/home/u/Documents", "/home/u/Desktop" }));
}

TEST_F(BrowserSettings, FoldersTheSystemCannotGiveAreLeftOutAndTheRootIsTheFallbackFolder)
{
    // Only the third folder is known here. Empty names are dropped from the favourites, and with
    // the second one empty the starting path falls back to "/". The constructor alone sets both,
    // before any Load.
    CExplorerSettings settings(CExplorerSettings::SDefaultFolders { "", "", "/home/u/Documents", "" });
    EXPECT_EQ(settings.strPath, "/");
    EXPECT_EQ(settings.favourites, std::vector<std::string> { "/home/u/Documents" });
}

// One row of the range test: the [Settings] entry written, the raw value written to it, the field
// Load fills from it, and the value that field must end with.
struct SStoredValue {
    const char* pszEntry;
    int32_t nStored;
    // A pointer to member lets one loop check a different int32_t field for each row.
    int32_t CExplorerSettings::*pField;
    int32_t nExpected;
};

TEST_F(BrowserSettings, StoredValuesAreBroughtIntoTheRangesTheWindowsShow)
{
    // Read off the rows: SortThumb is kept in -9..9 (12 gives 9, -40 gives -9), SortList in -4..4
    // (5 gives 4), and ThumbSize in 0..5 (2000000000 gives 5, -3 gives 0). Values already in range
    // pass unchanged. A stored JPEG filter comes back as ID_FILTER_ALL_IMAGES when it is read as
    // the previous filter.
    const SStoredValue cases[] = {
        { "Filter", 40000, &CExplorerSettings::nFilter, ID_FILTER_TIFF },
        { "Filter", 12, &CExplorerSettings::nFilter, ID_FILTER_ALL_FILES },
        { "Filter", ID_FILTER_RAW, &CExplorerSettings::nFilter, ID_FILTER_RAW },
        { "PrevFilter", ID_FILTER_JPEG, &CExplorerSettings::nPrevFilter, ID_FILTER_ALL_IMAGES },
        { "PrevFilter", -1, &CExplorerSettings::nPrevFilter, ID_FILTER_ALL_FILES },
        { "SortThumb", 12, &CExplorerSettings::nSortThumb, 9 },
        { "SortThumb", -40, &CExplorerSettings::nSortThumb, -9 },
        { "SortThumb", 3, &CExplorerSettings::nSortThumb, 3 },
        { "SortList", 5, &CExplorerSettings::nSortList, 4 },
        { "SortList", -2, &CExplorerSettings::nSortList, -2 },
        // A step off the slider would give thumbnails of any size (and its
        // pixel edge would overflow): it is brought onto the slider.
        { "ThumbSize", 2000000000, &CExplorerSettings::nThumbSize, 5 },
        { "ThumbSize", -3, &CExplorerSettings::nThumbSize, 0 },
        { "ThumbSize", 4, &CExplorerSettings::nThumbSize, 4 },
    };
    for (const SStoredValue& c : cases) {
        SCOPED_TRACE(std::string(c.pszEntry) + " " + std::to_string(c.nStored));
        // The file is not emptied between rows. A later row for the same entry overwrites the
        // earlier one, and each row checks only its own field, so leftover entries do not disturb
        // it.
        auto pStore = Store();
        pStore->WriteProfileInt("Settings", c.pszEntry, c.nStored);
        // The value must reach the file, since Load reads it through a second store.
        ASSERT_TRUE(pStore->Flush());
        CExplorerSettings settings(Folders());
        settings.Load(*Store());
        EXPECT_EQ(settings.*c.pField, c.nExpected);
    }
}

TEST_F(BrowserSettings, ExifIsOnOnlyWhenStoredAsOne)
{
    // Only exactly 1 turns EXIF on; 2, 0 and -1 all turn it off.
    for (const auto& [nStored, bExpected] : { std::pair { 1, true }, { 2, false }, { 0, false }, { -1, false } }) {
        auto pStore = Store();
        pStore->WriteProfileInt("Settings", "ShowEXIF", nStored);
        ASSERT_TRUE(pStore->Flush());
        CExplorerSettings settings(Folders());
        settings.Load(*Store());
        EXPECT_EQ(settings.bShowEXIF, bExpected) << nStored;
    }
}

TEST_F(BrowserSettings, StoredFavouritesAreReadOnlyWhenTheProfileSaysTheyWereWritten)
{
    {
        auto pStore = Store();
        // An empty FAV01 before a real FAV02 shows that an empty entry is skipped without ending
        // the list.
        pStore->WriteProfileString("Favorites", "FAV01", "");
        pStore->WriteProfileString("Favorites", "FAV02", "/data/shoots");
        ASSERT_TRUE(pStore->Flush());
    }
    CExplorerSettings withoutDefault(Folders());
    withoutDefault.Load(*Store());
    EXPECT_EQ(withoutDefault.favourites.size(), 4u) << "nothing stored by the browser yet: the built-in ones stay";

    {
        auto pStore = Store();
        // Default=1 is added to the same file, and both favourite entries stay. With it, the
        // stored list replaces the built-in one, and the skipped empty FAV01 leaves a single
        // favourite.
        pStore->WriteProfileInt("Settings", "Default", 1);
        ASSERT_TRUE(pStore->Flush());
    }
    CExplorerSettings withDefault(Folders());
    withDefault.Load(*Store());
    EXPECT_EQ(withDefault.favourites, std::vector<std::string> { "/data/shoots" });
}

// A favourite is written at once; the browser killed before its exit
// wrote anything else shows it at the next start.
TEST_F(BrowserSettings, AFavouriteWrittenAtOnceIsReadAtTheNextStart)
{
    {
        CExplorerSettings running(Folders());
        auto pStore = Store();
        ASSERT_TRUE(running.Load(*pStore));
        running.favourites.insert(running.favourites.begin(), "/home/u/Trip");
        // Only the favourites are written; Save never runs. The next Load still gets all five, so
        // what WriteFavourites writes is enough for Load to take the stored list over the built-in
        // one. Without Default=1, Load would not do that.
        running.WriteFavourites(*pStore);
        ASSERT_TRUE(pStore->Flush());
    }
    CExplorerSettings next(Folders());
    ASSERT_TRUE(next.Load(*Store()));
    EXPECT_EQ(next.favourites,
        (std::vector<std::string> {
            "/home/u/Trip", "/opt/velantrix/Samples", "/home/u/Pictures", "/home/u/Documents", "/home/u/Desktop" }));
}

TEST_F(BrowserSettings, EverythingSavedComesBackIncludingAThirtiethFavourite)
{
    CExplorerSettings saved(Folders());
    saved.nThumbSize = 4;
    saved.nSortThumb = 7;
    saved.nSortList = 2;
    saved.bShowEXIF = false;
    saved.nFilter = ID_FILTER_JPEG;
    saved.nPrevFilter = ID_FILTER_ALL_IMAGES;
    // The space in the path must survive the round trip.
    saved.strPath = "/data/shoots/2024 Iceland";
    saved.strBatch = "batch text";
    saved.favourites.clear();
    // Filling the list to kMaxFavourites checks that the last slot is written and read back too.
    for (int i = 0; i < kMaxFavourites; ++i)
        saved.favourites.push_back("/data/f" + std::to_string(i));
    ASSERT_TRUE(saved.Save(*Store()));

    CExplorerSettings loaded(Folders());
    ASSERT_TRUE(loaded.Load(*Store()));
    EXPECT_EQ(loaded.nThumbSize, 4);
    EXPECT_EQ(loaded.nSortThumb, 7);
    EXPECT_EQ(loaded.nSortList, 2);
    EXPECT_FALSE(loaded.bShowEXIF);
    EXPECT_EQ(loaded.nFilter, ID_FILTER_JPEG);
    EXPECT_EQ(loaded.nPrevFilter, ID_FILTER_ALL_IMAGES);
    EXPECT_EQ(loaded.strPath, saved.strPath);
    EXPECT_EQ(loaded.strBatch, "batch text");
    EXPECT_EQ(loaded.favourites, saved.favourites);

    // A shorter list empties the entries after it.
    saved.favourites.resize(2);
    // After the full list was saved, this Save must clear the entries from the third on, or the
    // next Load would bring the old ones back.
    ASSERT_TRUE(saved.Save(*Store()));
    CExplorerSettings shorter(Folders());
    shorter.Load(*Store());
    EXPECT_EQ(shorter.favourites, saved.favourites);
}

// Two browsers on one settings file (one started from su or ssh): a
// favourite added in one and the sort changed in the other both stay,
// whichever ends last.
TEST_F(BrowserSettings, TwoBrowsersKeepEachOthersFavouritesAndValues)
{
    for (const bool bAdderEndsFirst : { true, false }) {
        SCOPED_TRACE(bAdderEndsFirst ? "the browser that added ends first" : "it ends last");
        {
            // Saving the defaults first gives the file Default=1, so the Loads below read the
            // stored favourites.
            CExplorerSettings first(Folders());
            auto pStore = Store();
            ASSERT_TRUE(first.Save(*pStore));
        }
        CExplorerSettings adder(Folders());
        CExplorerSettings other(Folders());
        auto pAdderStore = Store();
        auto pOtherStore = Store();
        // Both browsers load the same four built-in favourites; afterwards each changes something
        // different in memory.
        ASSERT_TRUE(adder.Load(*pAdderStore));
        ASSERT_TRUE(other.Load(*pOtherStore));
        adder.favourites.insert(adder.favourites.begin(), "/home/u/Trip");
        // The new favourite is written at once, while other still holds only the four built-in
        // ones in memory.
        adder.WriteFavourites(*pAdderStore);
        ASSERT_TRUE(pAdderStore->Flush());
        other.nSortList = 2;
        // In either order of the two Saves, the file must end with Trip and with SortList 2. So
        // neither Save may put back a favourite list or a value that its browser loaded and left
        // unchanged.
        if (bAdderEndsFirst) {
            ASSERT_TRUE(adder.Save(*pAdderStore));
            ASSERT_TRUE(other.Save(*pOtherStore));
        } else {
            ASSERT_TRUE(other.Save(*pOtherStore));
            ASSERT_TRUE(adder.Save(*pAdderStore));
        }
        CExplorerSettings next(Folders());
        auto pStore = Store();
        ASSERT_TRUE(next.Load(*pStore));
        EXPECT_EQ(next.favourites,
            (std::vector<std::string> { "/home/u/Trip", "/opt/velantrix/Samples", "/home/u/Pictures",
                "/home/u/Documents", "/home/u/Desktop" }));
        EXPECT_EQ(next.nSortList, 2);
    }
}

// Two browsers on one file each add a different favourite and one removes
// a built-in one, each writing at once; both additions stay and the
// removal stays, whichever writes last and whatever each writes at its
// exit.
TEST_F(BrowserSettings, TwoBrowsersAddingDifferentFavouritesKeepBoth)
{
    {
        CExplorerSettings first(Folders());
        ASSERT_TRUE(first.Save(*Store()));
    }
    CExplorerSettings one(Folders());
    CExplorerSettings two(Folders());
    auto pOneStore = Store();
    auto pTwoStore = Store();
    ASSERT_TRUE(one.Load(*pOneStore));
    ASSERT_TRUE(two.Load(*pTwoStore));
    // one adds at the front and writes before two does.
    one.favourites.insert(one.favourites.begin(), "/home/u/Trip");
    one.WriteFavourites(*pOneStore);
    ASSERT_TRUE(pOneStore->Flush());
    two.favourites.erase(two.favourites.begin() + 2); // /home/u/Documents
    two.favourites.push_back("/data/Work");
    // two writes after one, with a list that never had Trip, yet Trip stays. The write keeps
    // additions and removals made by the other browser rather than replacing the whole list.
    two.WriteFavourites(*pTwoStore);
    ASSERT_TRUE(pTwoStore->Flush());
    ASSERT_TRUE(one.Save(*pOneStore));
    ASSERT_TRUE(two.Save(*pTwoStore));
    CExplorerSettings next(Folders());
    ASSERT_TRUE(next.Load(*Store()));
    // The result keeps one's addition at the front, two's removal of Documents, and two's addition
    // at the end.
    EXPECT_EQ(next.favourites,
        (std::vector<std::string> {
            "/home/u/Trip", "/opt/velantrix/Samples", "/home/u/Pictures", "/home/u/Desktop", "/data/Work" }));
}

} // namespace
