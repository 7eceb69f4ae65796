// Thumbnails of camera raw files come from the raw decoder program: a file
// on which the decoder library aborts (image/tests/data) fails its item, as
// damaged, under every raw name, while this process goes on and the other
// files of its folder get their thumbnails.

#include "thumbs/CThumbItemFile.h"
#include "thumbs/ThumbDecode.h"
#include "thumbs/tests/ThumbTestSupport.h"

#include "cmake/TestHome.h"
#include "image/formats/CExifData.h"
#include "image/formats/RawDecoderProgram.h"
#include "image/tests/DngTestFiles.h"
#include "platform/CodecSemaphore.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using thumbs_test::CTempFolder;
using thumbs_test::CTestGuiApp;

// Reads the whole data file as bytes; a missing file gives an empty string, which the size check
// in the test catches.
std::string AbortingRawBytes()
{
    std::ifstream in(TestSourceFolder() + "/image/tests/data/raw-decoder-abort.3fr", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(RawThumbDecode, AFileTheDecoderAbortsOnFailsAndTheFolderGoesOn)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-raw-abort");
    const std::string bytes = AbortingRawBytes();
    ASSERT_GT(bytes.size(), 1000u);
    // The aborting bytes are written under four raw names between two valid DNGs, so the cases
    // show that the files after a failure still decode.
    ASSERT_TRUE(dng_test::WriteDng(folder.Path("a_sensor.dng")));
    for (const char* pszName : { "b_abort.3fr", "c_abort.fff", "d_abort.dng", "e_abort.nef" }) {
        folder.Write(pszName, bytes);
    }
    ASSERT_TRUE(dng_test::WriteDng(folder.Path("f_sensor.dng")));
    struct SCase {
        const char* pszName;
        int32_t nResult;
    };
    const SCase cases[] = {
        { "a_sensor.dng", 1 },
        { "b_abort.3fr", -1 },
        { "c_abort.fff", -1 },
        { "d_abort.dng", -1 },
        { "e_abort.nef", -1 },
        { "f_sensor.dng", 1 },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::unique_ptr<QImage> pBitmap;
        CExifData exif;
        // Through the raw loader directly: 1 comes with a bitmap, -1 with none.
        EXPECT_EQ(LoadRawThumbnail(folder.Path(c.pszName), pBitmap, exif, nullptr, true, PackSize(80, 80)), c.nResult);
        EXPECT_EQ(pBitmap != nullptr, c.nResult == 1);

        CThumbItemFile item;
        item.SetFile(folder.Path(c.pszName), "", nullptr);
        // The same file through a list item, whose result must agree with the loader and which
        // marks itself failed on -1.
        const int32_t nLoad = item.LoadThumbnail(PackSize(80, 80), THUMB_SLOT_LIST, nullptr, false, nullptr);
        EXPECT_EQ(nLoad, c.nResult);
        EXPECT_EQ(item.IsFailed(), c.nResult != 1);
        EXPECT_EQ(item.m_pListBitmap != nullptr, c.nResult == 1);
        // The codec semaphore is back at 1 after each file, the failed ones too.
        EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
    }
    // With WNOHANG, waitpid(-1) failing with ECHILD means this process has no children left, so
    // every decoder program started was reaped.
    EXPECT_TRUE(::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD) << "a decoder was left unreaped";
}

// PNG, GIF and BMP files are never handed to the decoder program, whatever
// their names: a folder of such pictures starts no program for each of them.
TEST(RawThumbDecode, PicturesOfOtherKindsStartNoDecoder)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-raw-skip");
    const std::string strMarker = folder.Path("decoder-started");
    // Each start of this script leaves a marker file and exits 1, so the marker shows whether any
    // load ran the decoder.
    const std::string strDecoder = folder.Write("decoder.sh", "#!/bin/sh\ntouch '" + strMarker + "'\nexit 1\n");
    ASSERT_EQ(::chmod(strDecoder.c_str(), 0700), 0);
    // The configured decoder is kept here to be set again at the end.
    const std::filesystem::path program = RawDecoderProgram();
    SetRawDecoderProgram(strDecoder);

    QImage picture(24, 16, QImage::Format_RGB32);
    picture.fill(qRgb(200, 40, 90));
    ASSERT_TRUE(picture.save(QString::fromStdString(folder.Path("a.png")), "PNG"));
    ASSERT_TRUE(picture.save(QString::fromStdString(folder.Path("b.bmp")), "BMP"));
    // PNG content under a raw extension: the content, not the name, must keep it from the decoder.
    ASSERT_TRUE(picture.save(QString::fromStdString(folder.Path("c.raw")), "PNG")) << "a PNG under a raw name";
    static const char kGif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00\x01\x00"
                               "\x01\x00\x00\x02\x02\x44\x01\x00;";
    // sizeof counts the closing null of the literal, hence the minus one.
    folder.Write("d.gif", std::string_view(kGif, sizeof kGif - 1));
    for (const char* pszName : { "a.png", "b.bmp", "c.raw", "d.gif" }) {
        SCOPED_TRACE(pszName);
        CThumbItemFile item;
        item.SetFile(folder.Path(pszName), "", nullptr);
        EXPECT_EQ(item.LoadThumbnail(PackSize(80, 80), THUMB_SLOT_LIST, nullptr, false, nullptr), 1);
        EXPECT_NE(item.m_pListBitmap, nullptr);
    }
    SetRawDecoderProgram(program);
    EXPECT_FALSE(std::filesystem::exists(strMarker)) << "a decoder program was started for a picture";
}
