// Pictures turned upright by the orientation their file records: the turn of
// an image in each pixel format, and every orientation of JPEG, TIFF and
// camera raw files through the loader, with what a saved result records.

#include "image/core/ImageOrientation.h"
#include "image/core/Results.h"
#include "image/pixels/CAImageGrayScale8.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/ImageTestUtil.h"
#include "image/tests/OrientedTestFiles.h"
#include "image/tests/TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace fs = std::filesystem;
using namespace orient_test;

// The upright picture is always (a b c) over (d e f); each row gives the
// picture as stored under one orientation.
struct SStored {
    int32_t nOrientation;
    uint32_t w, h;
    const char* pszRows;
};

constexpr SStored kStored[] = {
    { 1, 3, 2, "abcdef" },
    { 2, 3, 2, "cbafed" },
    { 3, 3, 2, "fedcba" },
    { 4, 3, 2, "defabc" },
    { 5, 2, 3, "adbecf" },
    { 6, 2, 3, "cfbead" },
    { 7, 2, 3, "fcebda" },
    { 8, 2, 3, "daebfc" },
    // Values that are no orientation leave the picture as it is.
    { 0, 3, 2, "abcdef" },
    { 9, 3, 2, "abcdef" },
};

TEST(ImageOrientation, TurnsAStoredPictureUprightInEveryFormat)
{
    for (uint32_t nKind :
        { IMAGE_KIND_GRAY8, IMAGE_KIND_RGB8, IMAGE_KIND_RGBA8, IMAGE_KIND_GRAY16, IMAGE_KIND_RGB16 }) {
        for (const SStored& tc : kStored) {
            SCOPED_TRACE(image_test::KindName(nKind) + " orientation " + std::to_string(tc.nOrientation));
            auto pImage = image_test::MakeImage(nKind);
            ASSERT_TRUE(pImage->Allocate(tc.w, tc.h));
            const int nChannels = nKind == IMAGE_KIND_RGBA8                 ? 4
                : (nKind == IMAGE_KIND_GRAY8 || nKind == IMAGE_KIND_GRAY16) ? 1
                                                                            : 3;
            auto value = [&](char c) {
                image_test::Px px(static_cast<size_t>(nChannels));
                for (int k = 0; k < nChannels; ++k)
                    px[k] = (c - 'a' + 1) * 20 + k * 3;
                return px;
            };
            for (uint32_t i = 0; i < tc.w * tc.h; ++i)
                image_test::WritePixel(*pImage, i % tc.w, i / tc.w, value(tc.pszRows[i]));
            pImage->m_nSourceType = SOURCE_JPEG;

            ASSERT_TRUE(TurnImageUpright(*pImage, tc.nOrientation));
            ASSERT_EQ(pImage->GetWidth(true), 3u);
            ASSERT_EQ(pImage->GetHeight(true), 2u);
            for (uint32_t i = 0; i < 6; ++i)
                EXPECT_EQ(image_test::ReadPixel(*pImage, i % 3, i / 3), value(char('a' + i))) << "pixel " << i;
            EXPECT_EQ(pImage->m_nSourceType, SOURCE_JPEG);
        }
    }
}

// A picture larger than the blocks the turn copies in, of an odd width that
// reaches into the row padding: every pixel lands where the stored rows and
// columns say it belongs.
TEST(ImageOrientation, LargePicturesLandPixelForPixel)
{
    constexpr uint32_t W = 131, H = 70;
    for (int32_t o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const uint32_t sw = StoredWidth(o, W, H), sh = StoredHeight(o, W, H);
        CAImageRGB16 image;
        ASSERT_TRUE(image.Allocate(sw, sh));
        for (uint32_t sy = 0; sy < sh; ++sy)
            for (uint32_t sx = 0; sx < sw; ++sx) {
                uint32_t x = 0, y = 0;
                UprightPosition(o, sx, sy, x, y, W, H);
                image_test::WritePixel(image, sx, sy, { int32_t(x), int32_t(y), int32_t(x * 7 + y) });
            }
        ASSERT_TRUE(TurnImageUpright(image, o));
        ASSERT_EQ(image.GetWidth(true), W);
        ASSERT_EQ(image.GetHeight(true), H);
        uint32_t nWrong = 0;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                nWrong += image_test::ReadPixel(image, x, y)
                    != image_test::Px { int32_t(x), int32_t(y), int32_t(x * 7 + y) };
        EXPECT_EQ(nWrong, 0u);
    }
}

class LoadOrientation : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_pFolder = new image_test::CTempFolder("orient"); }
    static void TearDownTestSuite()
    {
        delete s_pFolder;
        s_pFolder = nullptr;
    }
    static std::string Path(const std::string& strName) { return (s_pFolder->m_path / strName).string(); }

    static int32_t Load(CAImageRGB16& image, const std::string& strPath)
    {
        float wb[4] = {};
        return image.LoadFile(strPath, nullptr, false, 0, 0, false, 0, false, wb);
    }

    static image_test::CTempFolder* s_pFolder;
};

image_test::CTempFolder* LoadOrientation::s_pFolder = nullptr;

// Every orientation of a JPEG and a TIFF (in strips and in tiles) loads as
// the upright picture, its record saying 1; the result saved as JPEG and as
// TIFF opens the same way again, not turned a second time.
TEST_F(LoadOrientation, JpegAndTiffLoadUprightAndSaveUpright)
{
    struct SKind {
        const char* pszName;
        int nTolerance;
        bool (*write)(const std::string&, int32_t);
    };
    const SKind kinds[] = {
        { "jpg", 3, [](const std::string& p, int32_t o) { return WriteJpeg(p, o); } },
        { "tif", 0, [](const std::string& p, int32_t o) { return WriteTiff(p, o); } },
        { "tiff", 0, [](const std::string& p, int32_t o) { return WriteTiff(p, o, true); } },
    };
    for (const SKind& kind : kinds) {
        for (int32_t o = 1; o <= 8; ++o) {
            SCOPED_TRACE(std::string(kind.pszName) + " orientation " + std::to_string(o));
            const std::string strPath = Path("o" + std::to_string(o) + "." + kind.pszName);
            ASSERT_TRUE(kind.write(strPath, o));
            CAImageRGB16 image;
            ASSERT_EQ(Load(image, strPath), LOAD_OK);
            ASSERT_EQ(image.GetWidth(true), kWidth);
            ASSERT_EQ(image.GetHeight(true), kHeight);
            EXPECT_EQ(CountMisplaced(image, kind.nTolerance), 0u);
            EXPECT_EQ(image.m_exif.m_pInfo->nOrientation, 1);

            const std::string strJpeg = Path("saved.jpg"), strTiff = Path("saved.tif");
            ASSERT_EQ(image.SaveJpeg(strJpeg, 100, nullptr, &image.m_exif, nullptr), LOAD_OK);
            ASSERT_EQ(image.SaveTiff(strTiff, IMAGE_KIND_RGB16, nullptr, &image.m_exif, nullptr, false), LOAD_OK);
            for (const std::string& strSaved : { strJpeg, strTiff }) {
                CAImageRGB16 again;
                ASSERT_EQ(Load(again, strSaved), LOAD_OK) << strSaved;
                EXPECT_EQ(again.GetWidth(true), kWidth) << strSaved;
                EXPECT_EQ(again.GetHeight(true), kHeight) << strSaved;
                EXPECT_EQ(CountMisplaced(again, kind.nTolerance + 3), 0u) << strSaved;
            }
            CExifData saved;
            ASSERT_TRUE(saved.ReadFile(strJpeg));
            EXPECT_LE(saved.m_pInfo->nOrientation, 1);
        }
    }
}

// A camera raw file under every orientation loads as its upright twin does,
// pixel for pixel.
TEST_F(LoadOrientation, RawFilesLoadUpright)
{
    ASSERT_TRUE(WriteDng(Path("r1.dng"), 1));
    CAImageRGB16 upright;
    ASSERT_EQ(Load(upright, Path("r1.dng")), LOAD_OK);
    ASSERT_EQ(upright.GetWidth(true), kWidth);
    ASSERT_EQ(upright.GetHeight(true), kHeight);
    // The cells stay apart after the decoder's colour processing.
    for (uint32_t c = 1; c < kCellsX; ++c)
        ASSERT_NE(image_test::ReadPixel(upright, c * kCell, 0), image_test::ReadPixel(upright, (c - 1) * kCell, 0));
    for (uint32_t r = 1; r < kCellsY; ++r)
        ASSERT_NE(image_test::ReadPixel(upright, 0, r * kCell), image_test::ReadPixel(upright, 0, (r - 1) * kCell));

    for (int32_t o = 2; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const std::string strPath = Path("r" + std::to_string(o) + ".dng");
        ASSERT_TRUE(WriteDng(strPath, o));
        CAImageRGB16 image;
        ASSERT_EQ(Load(image, strPath), LOAD_OK);
        ASSERT_EQ(image.GetWidth(true), kWidth);
        ASSERT_EQ(image.GetHeight(true), kHeight);
        EXPECT_EQ(CountDifferent(image, upright), 0u);
        EXPECT_LE(image.m_exif.m_pInfo->nOrientation, 1);
    }
}

// An image read before keeps nothing of its orientation for the next file.
TEST_F(LoadOrientation, TheNextFileIsNotTurnedByTheLastOnesOrientation)
{
    ASSERT_TRUE(WriteJpeg(Path("six.jpg"), 6));
    ASSERT_TRUE(WriteDng(Path("plain.dng"), 1));
    ASSERT_TRUE(WriteTiff(Path("plain.tif"), 1));
    for (const char* pszNext : { "plain.dng", "plain.tif" }) {
        SCOPED_TRACE(pszNext);
        CAImageRGB16 image;
        ASSERT_EQ(Load(image, Path("six.jpg")), LOAD_OK);
        // As a load that failed after reading the orientation leaves it.
        image.m_exif.m_pInfo->nOrientation = 6;
        ASSERT_EQ(Load(image, Path(pszNext)), LOAD_OK);
        EXPECT_EQ(image.GetWidth(true), kWidth);
        EXPECT_EQ(image.GetHeight(true), kHeight);
    }
}

} // namespace
