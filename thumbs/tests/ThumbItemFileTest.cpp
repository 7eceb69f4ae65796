// File items: binding to files, texts from the file and its EXIF data,
// sorting by the nine keys, drawing, and the cache entry.

#include "thumbs/CThumbItemFile.h"
#include "thumbs/ThumbIconList.h"
#include "thumbs/tests/ThumbTestSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using thumbs_test::CTempFolder;
using thumbs_test::CTestGuiApp;
using thumbs_test::PatternImage;

namespace {

// A file item whose status and EXIF information the test sets directly.
class CTestFileItem : public CThumbItemFile {
public:
    // Builds an item without touching the disk: the path is fixed under "/photos/", and SplitPath
    // derives the name parts from it, so GetName gives the bare file name that the sort cases
    // list. Created and modified times are both nTime, so either date key sees one time per item.
    // Their strings come from FormatThumbTime, which lets the caption test rebuild the expected
    // date lines with FormatThumbTime(0).
    CTestFileItem(const std::string& strName, uint64_t nSize, bool bFolder = false, int64_t nTime = 0)
    {
        m_strPath = "/photos/" + strName;
        SplitPath(m_strPath);
        m_nSize = nSize;
        m_bFolder = bFolder;
        m_nCreated = nTime;
        m_nModified = nTime;
        m_strCreated = FormatThumbTime(nTime);
        m_strModified = FormatThumbTime(nTime);
    }
    // Replaces the whole EXIF block directly, without UpdateInfoText, so the sort test can give
    // each item shooting values without building any caption text. The assignment is done while
    // m_textMutex is held.
    void SetInfo(const SExifInfo& info)
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        m_info = info;
    }
};

// All other fields are value-initialised to zero. In the sort cases a zero value is what an absent
// value looks like: item c has exposure 0 and ISO 0, and B.tif has f-number 0 and focal length 0.
SExifInfo Info(float fNumber, float fExposure, float fFocal, int32_t nIso)
{
    SExifInfo info {};
    info.fFNumber = fNumber;
    info.fExposureTime = fExposure;
    info.fFocalLength = fFocal;
    info.nISO = nIso;
    return info;
}

// The items are copied into base-class pointers because the comparator works on CThumbItem*.
// std::sort is not stable, so an expected order can only pin down items that the comparator itself
// tells apart, for example by falling back to the name.
std::vector<std::string> SortedNames(std::vector<CTestFileItem*> items, int32_t nKey)
{
    std::vector<CThumbItem*> list(items.begin(), items.end());
    // The key's sign picks the direction and its magnitude picks the field. In the cases below,
    // the folder "sub" comes first for every key and both signs.
    std::sort(list.begin(), list.end(), CompareThumbItemsBySortKey { nKey });
    std::vector<std::string> names;
    for (CThumbItem* p : list) {
        names.push_back(p->GetName());
    }
    return names;
}

// Icons of one size drawn as a filled square.
class CFakeIcons : public IThumbIconList {
public:
    // Each call is counted, and every name maps to -1. The drawing test expects the item to turn
    // that unknown index into 3 and to look it up only once.
    int32_t GetIconIndex(const std::string&) override
    {
        ++nLookups;
        return -1;
    }
    // Every icon is 32 x 32. The later test's iconBox relies on this: (100 - 32) / 2 = 34 puts the
    // icon in the centre of a 100-pixel cell.
    QSize GetIconSize(int32_t) const override { return QSize(32, 32); }
    // Records the index it was asked to draw and paints a green square, so a test can find the
    // icon by pixel colour.
    void DrawIcon(QPainter& painter, int32_t nIndex, QPoint pos, bool) override
    {
        nDrawnIndex = nIndex;
        painter.fillRect(QRect(pos, QSize(32, 32)), Qt::green);
    }
    int nLookups = 0;
    // Starts at -100, a value no draw sets, so a test can tell whether DrawIcon ran at all.
    int32_t nDrawnIndex = -100;
};

} // namespace

TEST(ThumbItemFile, SetFileSplitsPathAndUsesFallbackFolder)
{
    CTempFolder folder("thumb-item");
    // The name has two dots and an upper-case suffix. Only the part after the last dot becomes the
    // extension, and it is lower-cased to "jpg".
    const std::string strPath = folder.Write("Photo.Final.JPG", std::string(1500, 'x'));
    CThumbItemFile item;
    // SetFile returns true on failure: here the file exists and the result is false, while the
    // bare name below returns true and is marked failed.
    EXPECT_FALSE(item.SetFile(strPath, "", nullptr));
    EXPECT_EQ(item.GetExtension(), "jpg");
    EXPECT_EQ(item.GetFileName(), "Photo.Final.JPG");
    EXPECT_EQ(item.GetName(), "Photo.Final.JPG");
    EXPECT_EQ(item.GetFolder(), folder.Get().string());
    EXPECT_EQ(item.GetSize(), 1500u);
    EXPECT_FALSE(item.IsFolder());
    // 1500 bytes is 1500 / 1024 = 1.46 KB, shown with one decimal as "1.5 KB". The next line of
    // the caption starts with "C", the created date.
    EXPECT_EQ(item.GetCaption().substr(0, 20), "File size:  1.5 KB\nC");

    CThumbItemFile bare;
    // A name with no separator and no dot leaves both the folder and the extension empty. The name
    // does not exist in the working folder, so the item is failed.
    EXPECT_TRUE(bare.SetFile("nofolder", "", nullptr));
    EXPECT_EQ(bare.GetFileName(), "nofolder");
    EXPECT_EQ(bare.GetFolder(), "");
    EXPECT_EQ(bare.GetExtension(), "");
    EXPECT_TRUE(bare.IsFailed());

    // A project path that moved: the file of the same name in the fallback folder.
    CThumbItemFile moved;
    // The original path is missing, so the same file name is looked for in the fallback folder,
    // given here with a trailing slash. The found file's path replaces the old one, which gives
    // exactly strPath.
    EXPECT_FALSE(moved.SetFile("/no/such/place/Photo.Final.JPG", folder.Get().string() + "/", nullptr));
    EXPECT_EQ(moved.GetPath(), strPath);
    EXPECT_FALSE(moved.IsFailed());
    // Neither place holds it: the old path stays, failed.
    CThumbItemFile lost;
    // The fallback folder is given here without a trailing slash and does not hold other.jpg
    // either. The call reports failure, and the path and folder still come from the original
    // string.
    EXPECT_TRUE(lost.SetFile("/no/such/place/other.jpg", folder.Get().string(), nullptr));
    EXPECT_EQ(lost.GetPath(), "/no/such/place/other.jpg");
    EXPECT_EQ(lost.GetFolder(), "/no/such/place");

    CThumbItemFile dir;
    // A directory is bound as a folder with size 0 and cannot be previewed.
    EXPECT_FALSE(dir.SetFile(folder.Get().string(), "", nullptr));
    EXPECT_TRUE(dir.IsFolder());
    EXPECT_EQ(dir.GetSize(), 0u);
    EXPECT_FALSE(dir.IsPreviewable());
}

TEST(ThumbItemFile, RenameRefreshesOnlyWhenTheExtensionChanges)
{
    CTempFolder folder("thumb-rename");
    const std::string a = folder.Write("a.jpg", "1234");
    CThumbItemFile item;
    // A bitmap and the decoded stage are set up first, so the two renames can show what a rename
    // keeps and what it drops.
    item.SetFile(a, "", nullptr);
    SetBitmap(item, std::make_unique<QImage>(8, 8, kThumbFormat), THUMB_SLOT_LIST, PackSize(8, 8));
    item.SetStage(THUMB_STAGE_DECODED);

    const std::string b = folder.Path("b.jpg");
    std::filesystem::rename(a, b);
    // The name changes but the extension stays "jpg": the thumbnail, the stage and the failed flag
    // are all kept.
    item.Rename(b);
    EXPECT_EQ(item.GetName(), "b.jpg");
    EXPECT_EQ(item.GetPath(), b);
    EXPECT_TRUE(item.HasThumbnail());
    EXPECT_EQ(item.GetStage(), THUMB_STAGE_DECODED);
    EXPECT_FALSE(item.IsFailed());

    const std::string c = folder.Path("c.tif");
    std::filesystem::rename(b, c);
    // The extension changes from jpg to tif: the bitmap is dropped and the stage goes back to
    // THUMB_STAGE_NONE, so the picture is loaded again.
    item.Rename(c);
    EXPECT_EQ(item.GetExtension(), "tif");
    EXPECT_FALSE(item.HasThumbnail());
    EXPECT_EQ(item.GetStage(), THUMB_STAGE_NONE);
    EXPECT_FALSE(item.IsFailed());

    // A new name that does not exist on disk: failed.
    item.Rename(folder.Path("gone.tif"));
    // Rename checks the new path on disk and marks the item failed when no file is there.
    EXPECT_TRUE(item.IsFailed());
}

TEST(ThumbItemFile, ChangeDriveLetter)
{
    CThumbItemFile item;
    item.SetFile("D:/x/a.jpg", "", nullptr);
    // Only the letter before the colon is replaced. The call returns true only when the path
    // actually changed, so a second call with the same letter returns false.
    EXPECT_TRUE(item.ChangeDriveLetter("E"));
    EXPECT_EQ(item.GetPath(), "E:/x/a.jpg");
    EXPECT_FALSE(item.ChangeDriveLetter("E"));
    EXPECT_EQ(item.GetPath(), "E:/x/a.jpg");

    // A Linux path has no letter: its root stays.
    CThumbItemFile rooted;
    rooted.SetFile("/media/x/a.jpg", "", nullptr);
    // A path without a drive letter is left as it is, and the call returns false.
    EXPECT_FALSE(rooted.ChangeDriveLetter("E"));
    EXPECT_EQ(rooted.GetPath(), "/media/x/a.jpg");
    EXPECT_EQ(rooted.GetFolder(), "/media/x");
}

TEST(ThumbItemFile, AnItemMadeFromAPathIsBoundToItsFile)
{
    CTempFolder folder("thumb-from-path");
    const std::string strPath = folder.Write("IMG_1.CR2", std::string(700, 'x'));
    // Building from a path binds the item the way SetFile does with no fallback folder: name,
    // lower-cased extension "cr2", folder, size and modification time all come from the file.
    const CThumbItemFile item(strPath, nullptr);
    EXPECT_EQ(item.GetPath(), strPath);
    EXPECT_EQ(item.GetFileName(), "IMG_1.CR2");
    EXPECT_EQ(item.GetExtension(), "cr2");
    EXPECT_EQ(item.GetFolder(), folder.Get().string());
    EXPECT_EQ(item.GetSize(), 700u);
    EXPECT_FALSE(item.IsFailed());
    EXPECT_GT(item.GetModifiedTime(), 0);

    const CThumbItemFile missing(folder.Path("gone.jpg"), nullptr);
    EXPECT_TRUE(missing.IsFailed());
    EXPECT_EQ(missing.GetPath(), folder.Path("gone.jpg")) << "no other folder is looked in";
}

TEST(ThumbItemFile, InfoTexts)
{
    struct SSize {
        uint64_t nSize;
        const char* pszLine;
    };
    // Sizes below 1024 are shown in bytes. From 1024 up they are in KB with one decimal, so
    // 1048575 / 1024 = 1023.999 rounds to "1024.0 KB". From 1048576 up they are in MB with no
    // larger unit: 5 << 30 bytes = 5120.0 MB.
    const SSize sizes[] = {
        { 0, "File size:  0 bytes" },
        { 1023, "File size:  1023 bytes" },
        { 1024, "File size:  1.0 KB" },
        { 1048575, "File size:  1024.0 KB" },
        { 1048576, "File size:  1.0 MB" },
        { 5ull << 30, "File size:  5120.0 MB" },
    };
    for (const SSize& s : sizes) {
        // A fresh item for each size, with no EXIF block, so the caption's first line, up to the
        // first newline, is the size line alone.
        CTestFileItem item("a.jpg", s.nSize);
        item.UpdateInfoText(nullptr);
        const std::string caption = item.GetCaption();
        EXPECT_EQ(caption.substr(0, caption.find('\n')), s.pszLine);
    }

    struct SExposure {
        float t;
        const char* pszShort;
        const char* pszLine;
    };
    // 0.5 s and shorter are shown as a fraction, 1/(1/t): 0.004 s gives 1/250s. 0.6 s and longer
    // are shown as decimals, with two places in the short text and three in the caption, where "
    // 0.600s" is padded to the width of "30.000s". For 1e-30, 1/t exceeds the int range and is
    // clamped to 2147483647.
    const SExposure exposures[] = {
        { 0.5f, "1/2s", "\nExposure time:  1/2s" },
        { 0.004f, "1/250s", "\nExposure time:  1/250s" },
        { 0.6f, "0.60s", "\nExposure time:   0.600s" },
        { 30.0f, "30.00s", "\nExposure time:  30.000s" },
        // A corrupt value far below any shutter speed: clamped, not undefined.
        { 1.0e-30f, "1/2147483647s", "\nExposure time:  1/2147483647s" },
    };
    for (const SExposure& e : exposures) {
        CTestFileItem item("a.jpg", 10);
        CExifData exif;
        // Each EXIF case marks its block as parsed EXIF and sets only the field under test.
        exif.m_pInfo->bIsExif = true;
        exif.m_pInfo->fExposureTime = e.t;
        item.UpdateInfoText(&exif);
        EXPECT_EQ(item.GetExposureText(), e.pszShort);
        EXPECT_NE(item.GetCaption().find(e.pszLine), std::string::npos) << item.GetCaption();
    }

    // Every line, in order.
    CTestFileItem item("a.jpg", 2048);
    CExifData exif;
    SExifInfo& info = *exif.m_pInfo;
    info.bIsExif = true;
    std::strcpy(info.szModel, "Cam 5");
    std::strcpy(info.szLens, "Lens 50");
    std::strcpy(info.szDateTimeOriginal, "2024:05:06 07:08:09");
    info.nWidth = 6000;
    info.nHeight = 4000;
    info.fFNumber = 5.6f;
    info.fExposureTime = 0.01f;
    info.nISO = 200;
    info.fFocalLength = 35.7f;
    std::strcpy(info.szArtist, "Me");
    std::strcpy(info.szComment, "Hello");
    item.UpdateInfoText(&exif);
    // The caption is laid out in three groups separated by blank lines: file lines, camera lines,
    // then artist and comment. The comment stands alone without a label. An exposure of 0.01 s
    // gives 1/100s, and the focal length 35.7 keeps its decimal.
    EXPECT_EQ(item.GetCaption(),
        "File size:  2.0 KB\nCreated:  " + FormatThumbTime(0) + "\nModified:  " + FormatThumbTime(0)
            + "\n\nCamera model:  Cam 5\nLens:  Lens 50\nShooting date:  2024:05:06 07:08:09\nSize:  6000 x 4000"
              "\nAperture:  f/5.6\nExposure time:  1/100s\nISO:  200\nFocal length:  35.7mm\n\nArtist:  Me\nHello");
    EXPECT_EQ(item.GetFNumberText(), "f/5.6");
    EXPECT_EQ(item.GetIsoText(), "iso200");
    EXPECT_EQ(item.GetFocalLengthText(), "35.7mm");
    EXPECT_EQ(item.GetRecordedWidth(), 6000);
    EXPECT_EQ(item.GetRecordedHeight(), 4000);
    // The tooltip is the full path, a blank line, then the whole caption.
    EXPECT_EQ(item.GetToolTipText(), "/photos/a.jpg\n\n" + item.GetCaption());

    // A single-blank artist is left out; the comment then follows a blank line.
    std::strcpy(info.szArtist, " ");
    // The caption is rebuilt from the same block. An artist of one blank gets no line, so the
    // comment follows the focal length after the blank line.
    item.UpdateInfoText(&exif);
    EXPECT_NE(item.GetCaption().find("35.7mm\n\nHello"), std::string::npos);
    EXPECT_EQ(item.GetCaption().find("Artist"), std::string::npos);

    // No parsed block and no size: only the file lines.
    CExifData empty;
    // An unfilled CExifData yields no camera or artist group, so the caption has no blank line.
    // The f-number text set by the previous update is cleared, which shows that each update
    // replaces the earlier texts rather than adding to them.
    item.UpdateInfoText(&empty);
    EXPECT_EQ(item.GetCaption().find("\n\n"), std::string::npos);
    EXPECT_EQ(item.GetFNumberText(), "");
}

TEST(ThumbItemFile, SortKeys)
{
    // A folder plus four files, with sizes 300, 100, 300, 50 and times 3, 2, 1, 4. Two pairs share
    // a size or an extension, so the tie-breaks show in the orders.
    CTestFileItem folderB("sub", 0, true, 5);
    CTestFileItem a("a.jpg", 300, false, 3);
    CTestFileItem b("B.tif", 100, false, 2);
    CTestFileItem c("c.jpg", 300, false, 1);
    CTestFileItem d("a.tif", 50, false, 4);
    a.SetInfo(Info(2.8f, 0.01f, 50.0f, 100));
    b.SetInfo(Info(0.0f, 1.0f, 0.0f, 400));
    c.SetInfo(Info(8.0f, 0.0f, 24.0f, 0));
    d.SetInfo(Info(4.0f, 0.001f, 85.0f, 200));
    const std::vector<CTestFileItem*> all = { &a, &b, &c, &d, &folderB };
    struct SCase {
        int32_t nKey;
        std::vector<std::string> order;
    };
    // Key 1 sorts by name without case (a.jpg, a.tif, B.tif, c.jpg). Key 2 sorts by extension then
    // name, and -2 reverses both. Key 3 sorts by size, and keys 4 and 5 by time. Key 6 uses
    // f-number, 7 exposure, 8 focal length and 9 ISO; for these, zero values go last in both
    // directions, as B.tif does for f-number.
    const SCase cases[] = {
        { 1, { "sub", "a.jpg", "a.tif", "B.tif", "c.jpg" } },
        { -1, { "sub", "c.jpg", "B.tif", "a.tif", "a.jpg" } },
        { 2, { "sub", "a.jpg", "c.jpg", "a.tif", "B.tif" } },
        { -2, { "sub", "B.tif", "a.tif", "c.jpg", "a.jpg" } },
        { 3, { "sub", "a.tif", "B.tif", "a.jpg", "c.jpg" } },
        // Folders first, larger files first, equal sizes by ascending name.
        { -3, { "sub", "a.jpg", "c.jpg", "B.tif", "a.tif" } },
        { 4, { "sub", "c.jpg", "B.tif", "a.jpg", "a.tif" } },
        { -5, { "sub", "a.tif", "a.jpg", "B.tif", "c.jpg" } },
        { 6, { "sub", "a.jpg", "a.tif", "c.jpg", "B.tif" } },
        { -6, { "sub", "c.jpg", "a.tif", "a.jpg", "B.tif" } },
        // Files without an exposure time last in both directions.
        { 7, { "sub", "a.tif", "a.jpg", "B.tif", "c.jpg" } },
        { -7, { "sub", "B.tif", "a.jpg", "a.tif", "c.jpg" } },
        { 8, { "sub", "c.jpg", "a.jpg", "a.tif", "B.tif" } },
        { -9, { "sub", "B.tif", "a.tif", "a.jpg", "c.jpg" } },
    };
    for (const SCase& sc : cases) {
        EXPECT_EQ(SortedNames(all, sc.nKey), sc.order) << "key " << sc.nKey;
    }
    // Key 0 and the out-of-range key 10 give no order between two files.
    EXPECT_EQ(a.Compare(b, 0), 0);
    EXPECT_EQ(a.Compare(b, 10), 0);
    // Even with key 0, a file compares after a folder.
    EXPECT_EQ(a.Compare(folderB, 0), 1);
}

TEST(ThumbItemFile, DrawsExifStageForReloadAndIconWithoutPicture)
{
    CTestGuiApp app;
    QImage canvas(200, 200, QImage::Format_RGB32);
    QPainter painter(&canvas);

    CTestFileItem item("a.jpg", 10);
    // The recorded size 600 x 400 and the 80 x 53 list bitmap are what the draws below see. Each
    // draw starts from a freshly set cell.
    item.SetRecordedSize(600, 400);
    SetBitmap(item, std::make_unique<QImage>(PatternImage(80, 53)), THUMB_SLOT_LIST, PackSize(80, 80));
    QRect cell(0, 0, 82, 82);
    item.SetStage(THUMB_STAGE_EXIF);
    // With the stage only at EXIF, this draw returns -2.
    EXPECT_EQ(item.Draw(painter, cell, 0x464646, PackSize(80, 80), true, true, THUMB_SLOT_LIST), -2);
    item.SetStage(THUMB_STAGE_DECODED);
    cell = QRect(0, 0, 82, 82);
    // A decoded item with an 80-pixel list bitmap drawn at 80 pixels returns 1.
    EXPECT_EQ(item.Draw(painter, cell, 0x464646, PackSize(80, 80), false, false, THUMB_SLOT_LIST), 1);
    cell = QRect(0, 0, 107, 107);
    // The same item asked for 105 pixels, more than its 80-pixel bitmap, returns -1.
    EXPECT_EQ(item.Draw(painter, cell, 0x464646, PackSize(105, 105), false, false, THUMB_SLOT_LIST), -1);
    cell = QRect(0, 0, 188, 188);
    // The tooltip slot has no bitmap set, and this draw, with no frame colour, returns 0.
    EXPECT_EQ(item.Draw(painter, cell, kNoFrameColor, PackSize(186, 186), false, false, THUMB_SLOT_TOOLTIP), 0);

    CFakeIcons icons;
    CTestFileItem plain("b.txt", 10);
    plain.m_pIcons = &icons;
    cell = QRect(0, 0, 82, 82);
    // An item with no bitmap draws its type icon. The list slot returns 0 and the tooltip slot -9,
    // and both draws together make one icon lookup.
    EXPECT_EQ(plain.Draw(painter, cell, 0x464646, PackSize(80, 80), false, false, THUMB_SLOT_LIST), 0);
    cell = QRect(0, 0, 82, 82);
    EXPECT_EQ(plain.Draw(painter, cell, 0x464646, PackSize(80, 80), false, false, THUMB_SLOT_TOOLTIP), -9);
    // Looked up once; an unknown icon becomes index 3.
    EXPECT_EQ(icons.nLookups, 1);
    EXPECT_EQ(icons.nDrawnIndex, 3);
    plain.SetFailed(true);
    cell = QRect(0, 0, 182, 182);
    // A failed item is drawn in the full-screen slot, with the centre of a 182-pixel cell at (90,
    // 90), where the icon would sit.
    EXPECT_EQ(plain.Draw(painter, cell, 0x464646, PackSize(180, 180), false, false, THUMB_SLOT_FULLSCREEN), -9);
    painter.end();
    // The failed file shows the broken-file mark where its icon would be.
    EXPECT_EQ(icons.nDrawnIndex, 3);
    // The centre pixel is not the icon's green, so the failed mark covers the icon's centre.
    EXPECT_NE(canvas.pixelColor(90, 90), QColor(Qt::green));
}

TEST(ThumbItemFile, FailedFileIsDrawnApartFromOneStillLoading)
{
    CTestGuiApp app;
    CFakeIcons icons;
    // A 100 x 100 cell drawn for the item on the list's dark ground.
    auto draw = [](CTestFileItem& item, int32_t nSlot) {
        QImage canvas(100, 100, QImage::Format_RGB32);
        // Both cells start from the same dark fill, so any pixel that differs was painted
        // differently for the failed item.
        canvas.fill(QColor(30, 30, 30));
        QPainter painter(&canvas);
        QRect cell(0, 0, 100, 100);
        item.Draw(painter, cell, 0x464646, PackSize(98, 98), false, false, nSlot);
        return canvas;
    };
    // Where the icon goes: centred in the cell inside its frame.
    const QRect iconBox(34, 34, 32, 32);
    // The comparison is made with an icon list and without one, so the failed mark does not depend
    // on there being an icon to replace.
    for (IThumbIconList* pIcons : { static_cast<IThumbIconList*>(&icons), static_cast<IThumbIconList*>(nullptr) }) {
        for (int32_t nSlot : { THUMB_SLOT_LIST, THUMB_SLOT_TOOLTIP, THUMB_SLOT_FULLSCREEN }) {
            SCOPED_TRACE(testing::Message() << "icons " << (pIcons != nullptr) << ", slot " << nSlot);
            CTestFileItem loading("a.jpg", 10);
            CTestFileItem failed("a.jpg", 10);
            loading.m_pIcons = pIcons;
            failed.m_pIcons = pIcons;
            failed.SetFailed(true);
            const QImage loadingCell = draw(loading, nSlot);
            const QImage failedCell = draw(failed, nSlot);
            // nChanged counts all differing pixels, and nChangedOutside counts those outside the
            // 32 x 32 icon box.
            int nChanged = 0;
            int nChangedOutside = 0;
            for (int y = 0; y < 100; ++y) {
                for (int x = 0; x < 100; ++x) {
                    if (loadingCell.pixel(x, y) != failedCell.pixel(x, y)) {
                        ++nChanged;
                        nChangedOutside += iconBox.contains(x, y) ? 0 : 1;
                    }
                }
            }
            // The mark covers a good part of the icon's place; the full
            // screen's text under it differs too ("Loading..." or not).
            EXPECT_GT(nChanged, 32 * 32 / 4);
            // Only the full-screen slot draws text below the icon, and that text differs between
            // the two items, so pixels outside the box are allowed to differ there.
            if (nSlot != THUMB_SLOT_FULLSCREEN) {
                EXPECT_EQ(nChangedOutside, 0);
            }
        }
    }

    // A folder that cannot be read keeps its icon.
    CTestFileItem folder("sub", 0, true);
    folder.m_pIcons = &icons;
    folder.SetFailed(true);
    // The centre pixel (50, 50) of a failed folder is still the icon's green: no mark is drawn for
    // folders.
    EXPECT_EQ(draw(folder, THUMB_SLOT_LIST).pixelColor(50, 50), QColor(Qt::green));
}

TEST(ThumbItemFile, ShootingTexts)
{
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    struct SFloatCase {
        std::string (*pFormat)(float);
        float f;
        const char* pszText;
    };
    // Focal lengths are rounded to one decimal and a trailing ".0" is dropped: 5.96 gives 6.0, so
    // "6mm", and 4.25 rounds up to "4.3mm". Zero and NaN give empty text, and 1e30 is clamped to
    // the int maximum. F-numbers always keep one decimal (8 gives "f/8.0"), and exposures follow
    // the same split as in the caption.
    const SFloatCase cases[] = {
        // Focal lengths: whole millimetres without a decimal, others with one.
        { ShootingFocalLengthText, 6.0f, "6mm" },
        { ShootingFocalLengthText, 6.9f, "6.9mm" },
        { ShootingFocalLengthText, 24.0f, "24mm" },
        { ShootingFocalLengthText, 35.7f, "35.7mm" },
        { ShootingFocalLengthText, 4.25f, "4.3mm" },
        { ShootingFocalLengthText, 5.96f, "6mm" },
        { ShootingFocalLengthText, 600.0f, "600mm" },
        { ShootingFocalLengthText, 0.0f, "" },
        { ShootingFocalLengthText, fNaN, "" },
        // A corrupt record: clamped, not undefined.
        { ShootingFocalLengthText, 1.0e30f, "2147483647mm" },
        { ShootingFNumberText, 2.7f, "f/2.7" },
        { ShootingFNumberText, 8.0f, "f/8.0" },
        { ShootingFNumberText, 0.0f, "" },
        { ShootingExposureText, 15.0f, "15.00s" },
        { ShootingExposureText, 0.6f, "0.60s" },
        { ShootingExposureText, 0.5f, "1/2s" },
        { ShootingExposureText, 0.004f, "1/250s" },
        { ShootingExposureText, 1.0e-30f, "1/2147483647s" },
        { ShootingExposureText, fNaN, "" },
    };
    for (const SFloatCase& c : cases) {
        EXPECT_EQ(c.pFormat(c.f), c.pszText) << c.f;
    }
    // ISO is printed whole after "iso", and zero gives empty text.
    EXPECT_EQ(ShootingIsoText(200), "iso200");
    EXPECT_EQ(ShootingIsoText(0), "");

    // The item's overlay texts are these.
    CTestFileItem item("a.jpg", 10);
    CExifData exif;
    exif.m_pInfo->bIsExif = true;
    exif.m_pInfo->fFocalLength = 6.9f;
    exif.m_pInfo->fFNumber = 2.7f;
    exif.m_pInfo->fExposureTime = 15.0f;
    item.UpdateInfoText(&exif);
    EXPECT_EQ(item.GetFocalLengthText(), "6.9mm");
    EXPECT_EQ(item.GetFNumberText(), "f/2.7");
    EXPECT_EQ(item.GetExposureText(), "15.00s");
    EXPECT_EQ(item.GetIsoText(), "");
}

TEST(ThumbItemFile, ShootingChipsStandApart)
{
    // Texts of the widths given, laid out in a cell at (10, 20) of 150 x 100.
    const QRect cell(10, 20, 150, 100);
    // cell.bottom() is 20 + 100 - 1 = 119, so a bottom-row chip starts at 120 -
    // kShootingChipHeight and ends on the cell's last row.
    const int nBottomRow = cell.bottom() + 1 - kShootingChipHeight;
    struct SCase {
        std::vector<int> widths;
        // Per text: 0 left out, 1 bottom row, 2 top row.
        std::vector<int> rows;
    };
    // A width of 0 means a text with nothing to show, and it must get an empty rectangle.
    const SCase cases[] = {
        { { 30, 25, 20, 0, 0 }, { 1, 1, 1, 0, 0 } },
        { { 30, 0, 20, 28, 0 }, { 1, 0, 1, 1, 0 } },
        // The fourth no longer fits beside the first three: the top row.
        { { 40, 40, 40, 30, 20 }, { 1, 1, 1, 2, 2 } },
        // The second is too wide for either row: it opens the top row, where
        // the next two go; the last fits nowhere.
        { { 40, 200, 40, 90, 60 }, { 1, 0, 2, 2, 0 } },
    };
    for (const SCase& c : cases) {
        // The result has one rectangle per width, in the given order, including empty ones.
        const std::vector<QRect> chips = LayoutShootingChips(c.widths, cell);
        ASSERT_EQ(chips.size(), c.widths.size());
        // The last chip laid on each row so far.
        QRect last[3];
        // last[] is indexed by row number 1 or 2; index 0 is never used because texts that are
        // left out are skipped.
        for (size_t i = 0; i < chips.size(); ++i) {
            const QRect& chip = chips[i];
            const int nRow = c.rows[i];
            if (nRow == 0) {
                EXPECT_TRUE(chip.isEmpty()) << i;
                continue;
            }
            // A bottom-row chip sits on the cell's bottom edge, and a top-row chip on the cell's
            // top edge.
            EXPECT_EQ(chip.top(), nRow == 1 ? nBottomRow : cell.top()) << i;
            EXPECT_EQ(chip.height(), kShootingChipHeight);
            // A chip is its text width plus kShootingChipPad on each side, at a fixed height.
            EXPECT_EQ(chip.width(), c.widths[i] + 2 * kShootingChipPad) << i;
            EXPECT_TRUE(cell.contains(chip)) << i;
            // Chips are laid right to left: the first chip in a row ends at the cell's right edge,
            // and each later one ends left of the previous chip.
            if (last[nRow].isEmpty()) {
                EXPECT_EQ(chip.right(), cell.right()) << i;
            } else {
                // Apart by a gap the eye sees, the texts further still.
                const int nGap = last[nRow].left() - chip.right() - 1;
                EXPECT_EQ(nGap, kShootingChipGap) << i;
                EXPECT_GE(nGap, 3) << i;
                // The gap plus the padding of the two chips facing each other is the distance
                // between their texts, which must be at least 8 pixels.
                EXPECT_GE(nGap + 2 * kShootingChipPad, 8) << i;
            }
            last[nRow] = chip;
        }
    }
}

TEST(ThumbItemFile, ShootingChipsDrawnWithThePictureBetweenThem)
{
    CTestGuiApp app;
    CTestFileItem item("a.jpg", 10);
    CExifData exif;
    exif.m_pInfo->bIsExif = true;
    exif.m_pInfo->fFocalLength = 6.0f;
    exif.m_pInfo->fFNumber = 2.7f;
    exif.m_pInfo->fExposureTime = 15.0f;
    // Focal length, f-number and exposure are set and ISO is left zero, so exactly three chips are
    // expected.
    item.UpdateInfoText(&exif);
    QImage white(150, 150, kThumbFormat);
    white.fill(Qt::white);
    SetBitmap(item, std::make_unique<QImage>(white), THUMB_SLOT_LIST, PackSize(150, 150));
    item.SetStage(THUMB_STAGE_DECODED);

    QImage canvas(152, 152, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    QRect cell(0, 0, 152, 152);
    EXPECT_EQ(item.Draw(painter, cell, kNoFrameColor, PackSize(150, 150), true, false, THUMB_SLOT_LIST), 1);
    painter.end();
    // Along the chips' row just above the cell's bottom: three runs of chip
    // colour (no white in them), white between and around them.
    const int y = cell.bottom() - 1;
    int nRuns = 0;
    int nGap = 0;
    int nNarrowestGap = 1000;
    bool bInChip = false;
    // The row is scanned left to right. A run starts when a non-white pixel follows a white one
    // (or starts the row), and nGap counts the white pixels since the last non-white one.
    for (int x = cell.left(); x <= cell.right(); ++x) {
        const bool bWhite = canvas.pixelColor(x, y) == QColor(Qt::white);
        if (!bWhite && !bInChip) {
            ++nRuns;
            // Only gaps before the second and later runs count, so the white margin before the
            // first chip is not taken as a gap between chips.
            if (nRuns > 1) {
                nNarrowestGap = std::min(nNarrowestGap, nGap);
            }
        }
        nGap = bWhite ? nGap + 1 : 0;
        bInChip = !bWhite;
    }
    EXPECT_EQ(nRuns, 3);
    EXPECT_GE(nNarrowestGap, 3);
}

TEST(ThumbCacheEntry, StoreAndRestore)
{
    CTempFolder folder("thumb-cache-entry");
    // 300000 bytes, so the size check further on has a clearly different value to compare against.
    const std::string strPath = folder.Write("a.jpg", std::string(300000, 'x'));
    CThumbItemFile item;
    item.SetFile(strPath, "", nullptr);
    CExifData exif;
    exif.m_pInfo->bIsExif = true;
    exif.m_pInfo->nWidth = 640;
    exif.m_pInfo->nHeight = 480;
    exif.m_pInfo->nISO = 800;
    item.UpdateInfoText(&exif);
    item.SetFormat(THUMB_FORMAT_JPEG);
    item.SetStage(THUMB_STAGE_DECODED);

    CThumbCacheEntry entry;
    // A bitmap is asked for and the item has none.
    EXPECT_FALSE(entry.Store(item, true));
    // Once a list bitmap exists, storing with a bitmap succeeds, and the entry records the path,
    // an edge of 80 and the file size.
    SetBitmap(item, std::make_unique<QImage>(PatternImage(80, 60)), THUMB_SLOT_LIST, PackSize(80, 80));
    ASSERT_TRUE(entry.Store(item, true));
    EXPECT_EQ(entry.m_strPath, strPath);
    EXPECT_EQ(entry.m_nEdge, 80);
    EXPECT_EQ(entry.m_nSize, 300000u);

    CThumbItemFile again;
    again.SetFile(strPath, "", nullptr);
    // Matches compares the entry with the freshly bound item's file. Restore then copies the
    // stage, format, recorded size, list bitmap, overlay texts and caption into it.
    ASSERT_TRUE(entry.Matches(again));
    ASSERT_TRUE(entry.Restore(again));
    EXPECT_EQ(again.GetStage(), THUMB_STAGE_DECODED);
    EXPECT_EQ(again.GetFormat(), THUMB_FORMAT_JPEG);
    EXPECT_EQ(again.GetRecordedWidth(), 640);
    EXPECT_EQ(again.GetListEdge(), 80);
    ASSERT_TRUE(again.HasThumbnail());
    EXPECT_EQ(*again.m_pListBitmap, PatternImage(80, 60));
    EXPECT_EQ(again.GetIsoText(), "iso800");
    EXPECT_EQ(again.GetCaption(), item.GetCaption());

    // Without a bitmap: data only.
    CThumbCacheEntry light;
    // Storing without a bitmap succeeds even though one exists, and leaves m_pBitmap empty.
    // Restoring still brings back the EXIF data, such as the height 480.
    ASSERT_TRUE(light.Store(item, false));
    EXPECT_FALSE(light.m_pBitmap);
    CThumbItemFile third;
    third.SetFile(strPath, "", nullptr);
    ASSERT_TRUE(light.Restore(third));
    EXPECT_FALSE(third.HasThumbnail());
    EXPECT_EQ(third.GetRecordedHeight(), 480);

    // A changed file no longer matches.
    folder.Write("a.jpg", "short");
    // The file was rewritten with 5 bytes instead of 300000, so the item bound to it no longer
    // matches the stored entry.
    CThumbItemFile changed;
    changed.SetFile(strPath, "", nullptr);
    EXPECT_FALSE(entry.Matches(changed));
}
