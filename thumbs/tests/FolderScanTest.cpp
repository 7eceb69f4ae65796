// Folder scans: masks, the name test of the watcher, sorting with a key per
// scan, and revisits served from the thumbnail cache.

#include "thumbs/FolderScan.h"
#include "thumbs/ThumbCache.h"
#include "thumbs/tests/ThumbTestSupport.h"

#include "platform/Event.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <unistd.h>

using thumbs_test::CTempFolder;
using thumbs_test::CTestGuiApp;
using thumbs_test::PatternImage;

namespace {

// Gathers the items' names in their order, so that a scan's result can be compared with one
// expected list.
std::vector<std::string> Names(const std::vector<std::unique_ptr<CThumbItemFile>>& items)
{
    std::vector<std::string> names;
    for (const auto& p : items) {
        names.push_back(p->GetName());
    }
    return names;
}

// Runs a callable with the process's current directory set to another folder.
template <typename F> void InDirectory(const std::filesystem::path& dir, F&& f)
{
    // The old directory is put back after the callable, so that tests run later see the process's
    // usual current directory.
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    f();
    std::filesystem::current_path(old);
}

} // namespace

TEST(FolderScan, FilterMasks)
{
    // Filter 32799 is checked only by the length of its mask. Filter 32798 must be that same list
    // followed by the common picture extensions, and a filter number the scanner does not know
    // gives an empty mask.
    const std::string raw = GetFilterMask(32799);
    EXPECT_EQ(raw.size(), 131u);
    EXPECT_EQ(GetFilterMask(32797), "*.*");
    EXPECT_EQ(GetFilterMask(32798), raw + ";*.jpeg;*.jpg;*.tiff;*.tif;*.bmp;*.png;*.gif");
    EXPECT_EQ(GetFilterMask(32800), "*.jpg");
    EXPECT_EQ(GetFilterMask(32801), "*.tif;*.tiff") << "both spellings of the TIFF extension";
    EXPECT_EQ(GetFilterMask(32802), "*.png");
    EXPECT_EQ(GetFilterMask(1), "");

    struct SCase {
        const char* pszPattern;
        const char* pszName;
        bool bMatch;
    };
    // The cases show that matching ignores case, that '?' takes exactly one character, and that a
    // trailing pattern must reach the end of the name ("*a*b" fails on "xxaYYbc").
    const SCase wild[] = {
        { "*.*", "noext", true },
        { "*.jpg", "a.JPG", true },
        { "*.jpg", "a.jpg.txt", false },
        { "*.jpg", "a.jpeg", false },
        { "img_??.tif", "IMG_01.TIF", true },
        { "img_??.tif", "img_1.tif", false },
        { "*a*b", "xxaYYb", true },
        { "*a*b", "xxaYYbc", false },
    };
    for (const SCase& c : wild) {
        EXPECT_EQ(MatchesWildcard(c.pszPattern, c.pszName), c.bMatch) << c.pszPattern << " " << c.pszName;
    }
}

TEST(FolderScan, MatchesFilterTestsNamesInsideTheFolder)
{
    CTempFolder folder("thumb-filter");
    CTempFolder elsewhere("thumb-cwd");
    // In the test folder, "album.jpg" is a folder and "photo.jpg" a file. The current directory
    // holds the opposite kinds, so a name looked up there instead of in dir would give the wrong
    // answer.
    std::filesystem::create_directory(folder.Get() / "album.jpg");
    // The same names in the process's current directory, the other way round.
    std::filesystem::create_directory(elsewhere.Get() / "photo.jpg");
    elsewhere.Write("album.jpg", "x");
    folder.Write("photo.jpg", "x");
    const std::string dir = folder.Get().string();
    struct SCase {
        const char* pszMask;
        const char* pszName;
        bool bMatch;
    };
    // Only "*.*" passes the folder "album.jpg". A lower-case pattern takes any case of the name,
    // but "*.JPG" does not match "photo.jpg".
    const SCase cases[] = {
        { "*.*", "album.jpg", true },
        { "*.jpg", "album.jpg", false },
        { "*.jpg", "photo.jpg", true },
        { "*.jpg", "PHOTO.JPG", true },
        { "*.JPG", "photo.jpg", false },
        { "*.tif;*.jpg", "x.jpg", true },
        { "*.jpg", "noext", false },
        { "*.jpg", "a.jpeg", false },
    };
    InDirectory(elsewhere.Get(), [&] {
        for (const SCase& c : cases) {
            EXPECT_EQ(MatchesFilter(c.pszMask, dir, c.pszName), c.bMatch) << c.pszMask << " " << c.pszName;
        }
    });
}

TEST(FolderScan, MaskSortAndEachEntryOnce)
{
    CTempFolder folder("thumb-scan");
    for (const char* name : { "b.jpg", "A.JPG", "c.tif", "notes.txt", "x.nrw", "d.jpeg" }) {
        // Each file's size is ten times its name's length, so no two sizes tie.
        folder.Write(name, std::string(std::strlen(name) * 10, 'x'));
    }
    std::filesystem::create_directory(folder.Get() / "sub");
    std::vector<std::unique_ptr<CThumbItemFile>> items;
    struct SCase {
        std::string strMask;
        int32_t nKey;
        std::vector<std::string> names;
    };
    // Key 1 sorts by name regardless of case ("A.JPG" before "b.jpg"), and -1 reverses it. Both
    // keep the folder "sub" first. Key 0 lists each mask part's matches in turn, and a name
    // matching two parts still appears only once.
    const SCase cases[] = {
        { "*.*", 1, { "sub", "A.JPG", "b.jpg", "c.tif", "d.jpeg", "notes.txt", "x.nrw" } },
        { "*.*", -1, { "sub", "x.nrw", "notes.txt", "d.jpeg", "c.tif", "b.jpg", "A.JPG" } },
        { "*.jpg", 1, { "A.JPG", "b.jpg" } },
        // Each part in turn without sorting; "*.nrw" is twice in the raw list.
        { GetFilterMask(32798), 0, { "x.nrw", "d.jpeg", "A.JPG", "b.jpg", "c.tif" } },
        { "*.jpg;*.JPG", 0, { "A.JPG", "b.jpg" } },
        { "*.png", 1, {} },
    };
    for (const SCase& c : cases) {
        SFolderScan scan;
        // The doubled trailing separator must not stop the folder from being read.
        scan.strFolder = folder.Get().string() + "//";
        scan.strMask = c.strMask;
        scan.nSortKey = c.nKey;
        // The same vector is used for every case. The exact lists show that each scan replaces its
        // contents, and the last mask, which matches nothing, leaves it empty.
        ASSERT_EQ(ScanFolder(scan, nullptr, items), 1);
        EXPECT_EQ(Names(items), c.names) << c.strMask << " key " << c.nKey;
    }
    EXPECT_EQ(items.size(), 0u);

    SFolderScan missing;
    missing.strFolder = folder.Path("nothing-here");
    EXPECT_EQ(ScanFolder(missing, nullptr, items), -1);
    // The expected 0 and the empty list show that this event is already set, so the scan stops
    // before handing over any item.
    CEvent stop(true, true);
    SFolderScan stopped;
    stopped.strFolder = folder.Get().string();
    EXPECT_EQ(ScanFolder(stopped, &stop, items), 0);
    EXPECT_TRUE(items.empty());
}

TEST(FolderScan, ConcurrentScansSortWithTheirOwnKeys)
{
    CTempFolder folder("thumb-scan-keys");
    // Sizes rise with the names (f100 holds 1 byte, f139 holds 40). So key 1 puts f100 first and
    // the descending key -3 puts f139 first. If the two threads shared one key, either thread
    // would see the other's order.
    for (int i = 0; i < 40; ++i) {
        folder.Write("f" + std::to_string(100 + i) + ".jpg", std::string(static_cast<size_t>(i + 1), 'x'));
    }
    auto run = [&](int32_t nKey, bool& bOk) {
        for (int n = 0; n < 30 && bOk; ++n) {
            std::vector<std::unique_ptr<CThumbItemFile>> items;
            SFolderScan scan;
            scan.strFolder = folder.Get().string();
            scan.nSortKey = nKey;
            // The loop ends on the first failed pass, leaving false for the main thread to check
            // after the joins.
            bOk = ScanFolder(scan, nullptr, items) == 1 && items.size() == 40
                && items.front()->GetName() == (nKey > 0 ? "f100.jpg" : "f139.jpg");
        }
    };
    bool bUp = true;
    bool bDown = true;
    std::thread a(run, 1, std::ref(bUp));
    std::thread b(run, -3, std::ref(bDown));
    a.join();
    b.join();
    EXPECT_TRUE(bUp);
    EXPECT_TRUE(bDown);
}

TEST(FolderScan, RevisitIsServedFromTheCache)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-revisit");
    QByteArray big;
    {
        QBuffer buffer(&big);
        buffer.open(QIODevice::WriteOnly);
        // Noise (a fixed-seed generator) keeps the file above the cache's size limit.
        QImage noise(900, 700, kThumbFormat);
        uint32_t nState = 12345;
        for (int y = 0; y < noise.height(); ++y) {
            uint8_t* p = noise.scanLine(y);
            for (int x = 0; x < 3 * noise.width(); ++x) {
                // A linear congruential step from a fixed seed. Its top byte fills each channel,
                // so the noise barely compresses and the PNG stays large.
                nState = nState * 1664525u + 1013904223u;
                p[x] = static_cast<uint8_t>(nState >> 24);
            }
        }
        noise.save(&buffer, "PNG");
    }
    ASSERT_GT(static_cast<uint64_t>(big.size()), CThumbCache::kDefaultSizeLimit);
    folder.Write("big.png", big.toStdString());
    QByteArray small;
    {
        QBuffer buffer(&small);
        buffer.open(QIODevice::WriteOnly);
        PatternImage(30, 20).save(&buffer, "PNG");
    }
    folder.Write("small.png", small.toStdString());

    CThumbCache cache;
    SFolderScan scan;
    scan.strFolder = folder.Get().string();
    scan.pCache = &cache;
    std::vector<std::unique_ptr<CThumbItemFile>> items;
    ASSERT_EQ(ScanFolder(scan, nullptr, items), 1);
    ASSERT_EQ(items.size(), 2u);
    for (auto& p : items) {
        EXPECT_EQ(p->GetStage(), THUMB_STAGE_NONE);
        ASSERT_EQ(p->LoadThumbnail(PackSize(80, 80), THUMB_SLOT_LIST, nullptr, false, nullptr), 1);
        // Both items are recorded, but the expectations below show that only the file over the
        // size limit keeps its picture in the cache.
        cache.StoreItem(*p, CThumbCache::kDefaultSizeLimit);
    }
    EXPECT_EQ(cache.GetCount(), 2u);
    EXPECT_TRUE(cache.HasBitmap(folder.Path("big.png")));
    EXPECT_FALSE(cache.HasBitmap(folder.Path("small.png")));

    // Shown again: restored, the large file with its picture, before any load.
    ASSERT_EQ(ScanFolder(scan, nullptr, items), 1);
    ASSERT_EQ(Names(items), (std::vector<std::string> { "big.png", "small.png" }));
    // A restored item is already at the decoded stage with its recorded width, so no load is
    // needed.
    EXPECT_EQ(items[0]->GetStage(), THUMB_STAGE_DECODED);
    EXPECT_TRUE(items[0]->HasThumbnail());
    EXPECT_EQ(items[0]->GetRecordedWidth(), 900);
    EXPECT_EQ(items[0]->GetFormat(), THUMB_FORMAT_PICTURE);
    EXPECT_EQ(items[1]->GetStage(), THUMB_STAGE_DECODED);
    EXPECT_FALSE(items[1]->HasThumbnail());
    // The small file comes back with its size but without a picture, which was never stored.
    EXPECT_EQ(items[1]->GetRecordedWidth(), 30);

    // A file that changed is decoded again and its entry dropped.
    folder.Write("big.png", small.toStdString());
    // "big.png" now holds different bytes, so its entry no longer matches. The item starts over at
    // no stage, and the cache drops that entry, leaving one.
    ASSERT_EQ(ScanFolder(scan, nullptr, items), 1);
    EXPECT_EQ(items[0]->GetStage(), THUMB_STAGE_NONE);
    EXPECT_FALSE(items[0]->HasThumbnail());
    EXPECT_EQ(cache.GetCount(), 1u);
    cache.Clear();
    EXPECT_EQ(cache.GetCount(), 0u);
}

// A scan with a sink hands its items over in slices as it reads them, the
// first one small (the first screen comes soon), every entry once and the
// last slice left in the scan's items; sorting the whole by each item's key
// read once gives the order of the items' own comparison, every key both
// ways.
TEST(FolderScan, ASinkTakesTheItemsInSlicesAndTheWholeSortsAsItsItemsCompare)
{
    CTempFolder folder("thumb-scan-slices");
    std::vector<std::string> written;
    // The number is (i * 37) % 300. Because 37 and 300 share no factor, every number from 0 to 299
    // appears once, so all names are distinct. For example, i = 1 gives "img37.jpg" of 13 bytes.
    for (int i = 0; i < 300; ++i) {
        // Names in both cases, sizes and extensions in other orders.
        const std::string strName = (i % 3 == 0 ? "IMG" : "img") + std::to_string((i * 37) % 300)
            + (i % 4 == 0        ? ".JPG"
                    : i % 4 == 1 ? ".jpg"
                                 : ".tif");
        folder.Write(strName, std::string(static_cast<size_t>((i * 13) % 50), 'x'));
        written.push_back(strName);
    }
    std::filesystem::create_directory(folder.Get() / "sub");
    std::filesystem::create_directory(folder.Get() / "Another");
    std::vector<size_t> slices;
    std::vector<std::unique_ptr<CThumbItemFile>> all;
    SFolderScan scan;
    scan.strFolder = folder.Get().string();
    scan.sink = [&](std::vector<std::unique_ptr<CThumbItemFile>>& slice) {
        slices.push_back(slice.size());
        for (auto& pItem : slice)
            all.push_back(std::move(pItem));
    };
    std::vector<std::unique_ptr<CThumbItemFile>> items;
    ASSERT_EQ(ScanFolder(scan, nullptr, items), 1);
    ASSERT_FALSE(slices.empty());
    // The first slice holds 64 items, so the first rows arrive before the whole folder is read.
    EXPECT_EQ(slices.front(), 64u) << "the first slice is small";
    for (auto& pItem : items)
        all.push_back(std::move(pItem));
    // The total is 300 files plus the folders "sub" and "Another", counting the slices and the
    // items the scan kept.
    ASSERT_EQ(all.size(), written.size() + 2);
    std::vector<std::string> names = Names(all);
    std::sort(names.begin(), names.end());
    // After sorting, any name handed over twice would sit next to its copy.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "each entry once";

    // Each key is tried both ways. Each round starts from the order that the previous round's sort
    // left in all.
    for (int32_t nKey : { 1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6 }) {
        SCOPED_TRACE("key " + std::to_string(nKey));
        std::vector<CThumbItem*> expected;
        for (const auto& pItem : all)
            expected.push_back(pItem.get());
        // The expected order comes from the items' own comparison. SortThumbFileItems must reach
        // the same order while reading each item's key only once.
        std::stable_sort(expected.begin(), expected.end(), CompareThumbItemsBySortKey { nKey });
        // Both stable, from the same order: ties too keep one order.
        SortThumbFileItems(all, nKey);
        ASSERT_EQ(all.size(), expected.size());
        for (size_t i = 0; i < all.size(); ++i)
            ASSERT_EQ(all[i].get(), expected[i]) << "row " << i;
    }
}
