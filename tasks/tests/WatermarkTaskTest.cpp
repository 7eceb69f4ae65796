// The watermark task: its record and project-file layout (with the place
// numbering of older files), when it is bypassed, the size and place of the
// picture, the blend values, clipping at the image edges, scaling, the
// pictures kept between runs, its errors, and identical output for any
// number of row bands.

#include "FakeTasks.h"
#include "image/core/AppServices.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/ImageTestUtil.h"
#include "image/tests/PngTestFiles.h"
#include "image/tests/TempFolder.h"
#include "platform/Archive.h"
#include "platform/WorkerThread.h"
#include "tasks/finish/CTaskWatermark.h"
#include "tasks/framework/CTasks.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using image_test::Px;

using image_test::CTempFolder;

// R, G, B, A of a picture's pixel.
using Rgba = std::array<uint32_t, 4>;

// Writes a W x H RGBA picture.
std::string WritePicture(
    const fs::path& path, uint32_t nWidth, uint32_t nHeight, const std::function<Rgba(uint32_t, uint32_t)>& fnPixel)
{
    EXPECT_TRUE(png_test::WritePng(path, nWidth, nHeight, PNG_COLOR_TYPE_RGBA, 8, false,
        [&](uint32_t x, uint32_t y, uint32_t c) { return fnPixel(x, y)[c]; }));
    return path.string();
}

Px Background(uint32_t x, uint32_t y)
{
    return { int32_t((x * 977 + y * 131) % 60000 + 1000), int32_t((x * 313 + y * 1999) % 60000 + 1000),
        int32_t((x * 29 + y * 7) % 60000 + 1000) };
}

struct SChain {
    explicit SChain(uint32_t nWidth = 50, uint32_t nHeight = 40, CRgbSourceTask::PixelFunc fn = Background)
        : src(nWidth, nHeight, std::move(fn))
    {
        for (CTask* t : { static_cast<CTask*>(&src), static_cast<CTask*>(&task) }) {
            t->Init();
            t->CreateOutput();
            list.AddTask(t);
        }
    }
    ~SChain() { list.StopProcessing(); }
    // A pass from the watermark task (from the source while that has not
    // run).
    int32_t Run()
    {
        CWorkerThread* pThread = list.StartProcessing(&task, 0, ThreadPriority::Normal);
        pThread->Join();
        return static_cast<int32_t>(pThread->GetExitCode());
    }
    void Set(const std::function<void(CTaskParamsWatermark&)>& fn)
    {
        CTaskParamsWatermark p;
        task.SnapshotParams(&p);
        fn(p);
        task.SetParams(p);
    }
    const CAImage& Input() { return *src.m_pOutput; }
    const CAImage& Output() { return *task.m_pOutput; }

    CRgbSourceTask src;
    CTaskWatermark task;
    CTasks list;
};

class WatermarkTaskTest : public CAppStateFixture { };

// ---------------------------------------------------------------------------
// Record

struct SSchemaCase {
    const char* pName;
    uint32_t nSchema;
    std::function<void(Archive&)> fnWrite;
    bool bEnabled;
    std::string strPath, strDisplay;
    int32_t nOpacity, nPosition, nMarginX, nMarginY, nScale;
};

void WriteRecord(Archive& ar, bool bEnabled, const std::string& strPath, std::vector<int32_t> values)
{
    ar.WriteBOOL(bEnabled);
    ar << strPath;
    for (int32_t v : values)
        ar << v;
}

TEST_F(WatermarkTaskTest, RecordLoadsEverySchema)
{
    const SSchemaCase cases[] = {
        { "before the task existed", 50, [](Archive&) {}, false, "/old.png", "old.png", 5, 3, 7, 8, 9 },
        { "schema 51: bottom centre did not exist", 51,
            [](Archive& ar) {
                WriteRecord(ar, true, "/marks/logo.png", { 80, 1, 10, 20, 150 });
            },
            true, "/marks/logo.png", "logo.png", 80, 2, 10, 20, 150 },
        { "schema 51: bottom right stays", 51,
            [](Archive& ar) {
                WriteRecord(ar, true, "a.png", { 100, 0, -5, -6, 100 });
            },
            true, "a.png", "a.png", 100, 0, -5, -6, 100 },
        { "schema 51: top left", 51,
            [](Archive& ar) {
                WriteRecord(ar, false, "a.png", { 30, 4, 0, 0, 10 });
            },
            false, "a.png", "a.png", 30, 5, 0, 0, 10 },
        // Damaged positions are no places before or after; the largest one
        // has no next value to move to.
        { "schema 51: largest position", 51,
            [](Archive& ar) {
                WriteRecord(ar, true, "a.png", { 30, 0x7FFFFFFF, 0, 0, 10 });
            },
            true, "a.png", "a.png", 30, 0x7FFFFFFF, 0, 0, 10 },
        { "schema 51: smallest position", 51,
            [](Archive& ar) {
                WriteRecord(ar, true, "a.png", { 30, INT32_MIN, 0, 0, 10 });
            },
            true, "a.png", "a.png", 30, INT32_MIN + 1, 0, 0, 10 },
        { "schema 52", 52,
            [](Archive& ar) {
                WriteRecord(ar, true, "C:\\Marks\\Sign.png", { 60, 1, 200, -200, 300 });
            },
            true, "C:\\Marks\\Sign.png", "Sign.png", 60, 1, 200, -200, 300 },
        { "opacity out of range", 59,
            [](Archive& ar) {
                WriteRecord(ar, true, "b.png", { 500, 3, 0, 0, 100 });
            },
            true, "b.png", "b.png", 100, 3, 0, 0, 100 },
        { "negative opacity", 59,
            [](Archive& ar) {
                WriteRecord(ar, true, "b.png", { -7, 3, 0, 0, 100 });
            },
            true, "b.png", "b.png", 0, 3, 0, 0, 100 },
    };
    for (const SSchemaCase& c : cases) {
        SCOPED_TRACE(c.pName);
        Archive out;
        c.fnWrite(out);
        Archive in(out.GetBytes());
        in.SetObjectSchema(c.nSchema);
        CTaskParamsWatermark r;
        r.m_bEnabled = false;
        r.SetFileName("/old.png");
        r.m_nOpacity = 5;
        r.m_nPosition = 3;
        r.m_nMarginX = 7;
        r.m_nMarginY = 8;
        r.m_nScale = 9;
        r.Serialize(in);
        EXPECT_EQ(r.m_bEnabled, c.bEnabled);
        EXPECT_EQ(r.m_strPath, c.strPath);
        EXPECT_EQ(r.m_strDisplayName, c.strDisplay);
        EXPECT_EQ(r.m_nOpacity, c.nOpacity);
        EXPECT_EQ(r.m_nPosition, c.nPosition);
        EXPECT_EQ(r.m_nMarginX, c.nMarginX);
        EXPECT_EQ(r.m_nMarginY, c.nMarginY);
        EXPECT_EQ(r.m_nScale, c.nScale);
    }

    // A record cut short is left as it was.
    Archive cut;
    WriteRecord(cut, false, "new.png", { 50, 1, 2 });
    Archive in(cut.GetBytes());
    in.SetObjectSchema(59);
    CTaskParamsWatermark r;
    r.SetFileName("/k/keep.png");
    r.Serialize(in);
    EXPECT_TRUE(r.m_bEnabled);
    EXPECT_EQ(r.m_strPath, "/k/keep.png");
    EXPECT_EQ(r.m_nOpacity, 100);
    EXPECT_EQ(r.m_nScale, 100);

    // Written with schema 59 and read back: no position correction.
    r.m_bEnabled = false;
    r.m_nOpacity = 33;
    r.m_nPosition = 1;
    r.m_nMarginX = -12;
    r.m_nMarginY = 13;
    r.m_nScale = 250;
    CMemFile file;
    ASSERT_TRUE(r.StoreToMemFile(&file));
    CTaskParamsWatermark back;
    ASSERT_TRUE(back.LoadFromMemFile(&file));
    EXPECT_TRUE(back.IsEqual(r));
    EXPECT_EQ(back.m_nPosition, 1);
    EXPECT_EQ(back.m_strDisplayName, "keep.png");
    back.SetFileName("/k/Keep.png");
    EXPECT_FALSE(back.IsEqual(r));
}

TEST_F(WatermarkTaskTest, Bypassed)
{
    const struct {
        bool bEnabled;
        int32_t nOpacity;
        const char* pPath;
        bool bBypassed;
    } cases[] = { { true, 100, "/a.png", false }, { true, 1, "/a.png", false }, { true, 0, "/a.png", true },
        { true, 100, "", true }, { false, 100, "/a.png", true } };
    CTaskWatermark task;
    ASSERT_TRUE(task.Init());
    EXPECT_EQ(task.m_nKind, TASK_KIND_WATERMARK);
    // The defaults: on, but without a picture.
    EXPECT_TRUE(task.QueryBypassed());
    for (const auto& c : cases) {
        CTaskParamsWatermark p;
        p.m_bEnabled = c.bEnabled;
        p.m_nOpacity = c.nOpacity;
        p.SetFileName(c.pPath);
        task.SetParams(p);
        EXPECT_EQ(task.QueryBypassed(), c.bBypassed) << c.pPath << " " << c.nOpacity;
        EXPECT_EQ(task.GetFileName(), c.pPath);
    }
    task.SetWatermarkFile("/b/mark.png");
    EXPECT_EQ(task.GetFileName(), "/b/mark.png");
}

// ---------------------------------------------------------------------------
// Size and place

TEST_F(WatermarkTaskTest, SizeRaisesSmallScalesUntilBothSidesPass15Pixels)
{
    const struct {
        int32_t nScale;
        uint32_t W0, H0;
        int32_t s;
        int64_t w, h;
    } cases[] = {
        { 100, 20, 10, 100, 20, 10 }, // raised to 100 and no further
        { 50, 20, 10, 100, 20, 10 },
        { 50, 100, 50, 50, 50, 25 },
        { 10, 40, 32, 50, 20, 16 }, // 32 x 47 / 100 = 15 is not enough
        { 10, 100, 200, 16, 16, 32 },
        { 200, 5, 5, 200, 10, 10 }, // above 100 nothing is raised
        { 300, 1000, 10, 300, 3000, 30 },
        { 0, 100, 100, 16, 16, 16 },
        { -2147483647 - 1, 100, 100, 16, 16, 16 },
    };
    for (const auto& c : cases) {
        int64_t w = 0, h = 0;
        EXPECT_EQ(GetWatermarkSize(c.nScale, c.W0, c.H0, w, h), c.s) << c.nScale << " " << c.W0 << "x" << c.H0;
        EXPECT_EQ(w, c.w) << c.nScale;
        EXPECT_EQ(h, c.h) << c.nScale;
    }
}

TEST_F(WatermarkTaskTest, PlaceOfEveryPosition)
{
    const struct {
        int32_t nPosition, mx, my;
        int64_t x, y;
    } cases[] = {
        { 0, 10, 10, 890, 740 },
        { 1, 10, 10, 460, 740 },
        { 2, 10, 10, 10, 740 },
        // The centre's height comes from the scale: 400 + 10 - 60 x 90 / 200.
        { 3, 10, 10, 460, 383 },
        { 4, 10, 10, 890, 10 },
        { 5, 10, 10, 10, 10 },
        { 6, 10, 10, 0, 0 },
        { -1, 10, 10, 0, 0 },
        { 0, -200, -200, 1100, 950 },
        { 5, 2147483647, -2147483647 - 1, 2147483647, -2147483648 },
    };
    for (const auto& c : cases) {
        int64_t x = -1, y = -1;
        // A 100 x 50 watermark of a 150 x 90 picture at 60 % on 1000 x 800.
        GetWatermarkOrigin(c.nPosition, 1000, 800, 100, 50, c.mx, c.my, 60, 90, x, y);
        EXPECT_EQ(x, c.x) << "position " << c.nPosition;
        EXPECT_EQ(y, c.y) << "position " << c.nPosition;
    }
}

// ---------------------------------------------------------------------------
// Runs

// The changed area of a run's output against its input: the pixels inside
// [x0, x1) x [y0, y1) must be fill, all others the input's.
void ExpectCovered(SChain& chain, int64_t x0, int64_t y0, int64_t x1, int64_t y1, const Px& fill)
{
    const CAImage& in = chain.Input();
    const CAImage& out = chain.Output();
    ASSERT_EQ(out.m_nWidth, in.m_nWidth);
    ASSERT_EQ(out.m_nHeight, in.m_nHeight);
    int nWrong = 0;
    for (uint32_t y = 0; y < in.m_nHeight; ++y)
        for (uint32_t x = 0; x < in.m_nWidth; ++x) {
            const bool bInside = x >= x0 && x < x1 && y >= y0 && y < y1;
            const Px want = bInside ? fill : image_test::ReadPixel(in, x, y);
            const Px got = image_test::ReadPixel(out, x, y);
            if (got != want && ++nWrong <= 3)
                ADD_FAILURE() << "(" << x << ", " << y << "): " << testing::PrintToString(got) << " instead of "
                              << testing::PrintToString(want);
        }
}

TEST_F(WatermarkTaskTest, PlacedAndClippedOnTheImage)
{
    CTempFolder folder("vx-watermark");
    // An opaque 20 x 16 picture of one colour: at opacity 100 it covers its
    // rectangle with colour x 255.
    const std::string strPath = WritePicture(folder.m_path / "mark.png", 20, 16, [](uint32_t, uint32_t) {
        return Rgba { 10, 20, 30, 255 };
    });
    const Px fill = { 2550, 5100, 7650 };
    const struct {
        int32_t nPosition, mx, my;
        int64_t x0, y0, x1, y1;
    } cases[] = {
        { 0, 3, 4, 27, 20, 47, 36 },
        { 1, 3, 4, 18, 20, 38, 36 },
        { 2, 3, 4, 3, 20, 23, 36 },
        { 3, 3, 4, 18, 16, 38, 32 },
        { 4, 3, 4, 27, 4, 47, 20 },
        { 5, 3, 4, 3, 4, 23, 20 },
        { 17, 3, 4, 0, 0, 20, 16 },
        // Partly outside: cut at the left and top, or at the right and
        // bottom edge.
        { 5, -5, -6, 0, 0, 15, 10 },
        { 0, -10, -10, 40, 34, 50, 40 },
        // Wholly outside: nothing changes.
        { 5, 100, 0, 0, 0, 0, 0 },
        { 0, 0, -200, 0, 0, 0, 0 },
    };
    SChain chain;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.nPosition << " margins " << c.mx << ", " << c.my);
        chain.Set([&](CTaskParamsWatermark& p) {
            p.SetFileName(strPath);
            p.m_nPosition = c.nPosition;
            p.m_nMarginX = c.mx;
            p.m_nMarginY = c.my;
        });
        ASSERT_EQ(chain.Run(), TASK_RESULT_DONE) << chain.list.GetError();
        EXPECT_FALSE(chain.task.m_bBypassed.load());
        ExpectCovered(chain, c.x0, c.y0, c.x1, c.y1, fill);
    }
}

TEST_F(WatermarkTaskTest, BlendOfAlphaAndOpacity)
{
    CTempFolder folder("vx-watermark");
    // Four picture pixels over four image pixels in row 1 from column 2 on.
    const Rgba mark[4] = { { 200, 200, 200, 0 }, { 200, 200, 200, 255 }, { 200, 200, 200, 128 }, { 255, 0, 100, 255 } };
    const Px under[4] = { { 1000, 1000, 1000 }, { 1000, 1000, 1000 }, { 1000, 1000, 1000 }, { 65535, 65535, 0 } };
    const std::string strPath
        = WritePicture(folder.m_path / "mark.png", 4, 1, [&](uint32_t x, uint32_t) { return mark[x]; });
    SChain chain(9, 3, [&](uint32_t x, uint32_t y) {
        return y == 1 && x >= 2 && x < 6 ? under[x - 2] : Px { 7, 8, 9 };
    });
    const struct {
        int32_t nOpacity;
        Px expected[4];
    } cases[] = {
        // Transparent: in x 255 >> 8. Opaque: picture x 255.
        { 100, { { 996, 996, 996 }, { 51000, 51000, 51000 }, { 26096, 26096, 26096 }, { 65025, 0, 25500 } } },
        { 50, { { 996, 996, 996 }, { 25900, 25900, 25900 }, { 13546, 13546, 13546 }, { 65152, 32767, 12700 } } },
        { 30, { { 996, 996, 996 }, { 15703, 15703, 15703 }, { 8447, 8447, 8447 }, { 65204, 46079, 7500 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "opacity " << c.nOpacity);
        chain.Set([&](CTaskParamsWatermark& p) {
            p.SetFileName(strPath);
            p.m_nOpacity = c.nOpacity;
            p.m_nPosition = WATERMARK_TOP_LEFT;
            p.m_nMarginX = 2;
            p.m_nMarginY = 1;
        });
        ASSERT_EQ(chain.Run(), TASK_RESULT_DONE) << chain.list.GetError();
        for (uint32_t x = 0; x < 9; ++x)
            for (uint32_t y = 0; y < 3; ++y) {
                const bool bInside = y == 1 && x >= 2 && x < 6;
                EXPECT_EQ(image_test::ReadPixel(chain.Output(), x, y), bInside ? c.expected[x - 2] : (Px { 7, 8, 9 }))
                    << x << ", " << y;
            }
    }
}

TEST_F(WatermarkTaskTest, ScaledPictureAndPicturesKeptBetweenRuns)
{
    CTempFolder folder("vx-watermark");
    const fs::path path = folder.m_path / "mark.png";
    const std::string strPath = WritePicture(path, 40, 32, [](uint32_t, uint32_t) { return Rgba { 10, 20, 30, 255 }; });
    const Px fill = { 2550, 5100, 7650 };
    SChain chain;
    chain.Set([&](CTaskParamsWatermark& p) {
        p.SetFileName(strPath);
        p.m_nScale = 50;
        p.m_nPosition = WATERMARK_TOP_LEFT;
    });
    ASSERT_EQ(chain.Run(), TASK_RESULT_DONE) << chain.list.GetError();
    EXPECT_EQ(chain.task.m_imageWatermark.m_nWidth, 40u);
    EXPECT_EQ(chain.task.m_imageScaled.m_nWidth, 20u);
    EXPECT_EQ(chain.task.m_imageScaled.m_nHeight, 16u);
    ExpectCovered(chain, 0, 0, 20, 16, fill);

    // A scale no picture could be held at fails as memory would, without
    // reaching for it.
    chain.Set([](CTaskParamsWatermark& p) { p.m_nScale = 2147483647; });
    EXPECT_EQ(chain.Run(), TASK_RESULT_NO_MEMORY);
    EXPECT_EQ(chain.list.GetError(), "Not enough memory");
    EXPECT_EQ(chain.task.m_imageScaled.m_pData, nullptr);

    // The file is gone: place, opacity and scale still change without it.
    fs::remove(path);
    chain.Set([](CTaskParamsWatermark& p) {
        p.m_nScale = 10; // raised to 50 again
        p.m_nPosition = WATERMARK_BOTTOM_RIGHT;
    });
    ASSERT_EQ(chain.Run(), TASK_RESULT_DONE) << chain.list.GetError();
    ExpectCovered(chain, 30, 24, 50, 40, fill);
    chain.Set([](CTaskParamsWatermark& p) { p.m_nScale = 100; });
    ASSERT_EQ(chain.Run(), TASK_RESULT_DONE) << chain.list.GetError();
    ExpectCovered(chain, 10, 8, 50, 40, fill);

    // Memory recovery takes the scaled picture first, then the loaded one.
    chain.Set([](CTaskParamsWatermark& p) { p.m_nScale = 75; });
    ASSERT_EQ(chain.Run(), TASK_RESULT_DONE) << chain.list.GetError();
    EXPECT_EQ(chain.task.m_imageScaled.m_nWidth, 30u);
    EXPECT_TRUE(chain.task.ReleaseCache(nullptr));
    EXPECT_EQ(chain.task.m_imageScaled.m_pData, nullptr);
    EXPECT_NE(chain.task.m_imageWatermark.m_pData, nullptr);
    EXPECT_TRUE(chain.task.ReleaseCache(nullptr));
    EXPECT_EQ(chain.task.m_imageWatermark.m_pData, nullptr);
    EXPECT_FALSE(chain.task.ReleaseCache(nullptr));

    // Now the file must be read again, and it is missing.
    chain.Set([](CTaskParamsWatermark& p) { p.m_nOpacity = 90; });
    EXPECT_EQ(chain.Run(), TASK_RESULT_FAILED);
    EXPECT_EQ(chain.list.GetError(), "No such file or directory");
    EXPECT_FALSE(chain.task.UnloadWatermark());
    EXPECT_TRUE(chain.task.m_strLoadedPath.empty());
}

TEST_F(WatermarkTaskTest, AnotherPathReadsTheNewPicture)
{
    CTempFolder folder("vx-watermark");
    const std::string strRed = WritePicture(folder.m_path / "red.png", 16, 16, [](uint32_t, uint32_t) {
        return Rgba { 255, 0, 0, 255 };
    });
    const std::string strBlue = WritePicture(folder.m_path / "blue.png", 16, 16, [](uint32_t, uint32_t) {
        return Rgba { 0, 0, 255, 255 };
    });
    const fs::path text = folder.m_path / "notes.png";
    std::FILE* pFile = std::fopen(text.c_str(), "wb");
    ASSERT_NE(pFile, nullptr);
    std::fputs("not a picture", pFile);
    std::fclose(pFile);

    SChain chain(30, 20);
    chain.Set([&](CTaskParamsWatermark& p) {
        p.SetFileName(strRed);
        p.m_nPosition = WATERMARK_TOP_LEFT;
    });
    ASSERT_EQ(chain.Run(), TASK_RESULT_DONE);
    ExpectCovered(chain, 0, 0, 16, 16, { 65025, 0, 0 });
    EXPECT_EQ(chain.task.m_strLoadedPath, strRed);
    chain.Set([&](CTaskParamsWatermark& p) { p.SetFileName(strBlue); });
    ASSERT_EQ(chain.Run(), TASK_RESULT_DONE);
    ExpectCovered(chain, 0, 0, 16, 16, { 0, 0, 65025 });

    chain.Set([&](CTaskParamsWatermark& p) { p.SetFileName(text.string()); });
    EXPECT_EQ(chain.Run(), TASK_RESULT_FAILED);
    EXPECT_EQ(chain.list.GetError(), "Unknown image format");
    EXPECT_EQ(chain.task.m_imageWatermark.m_pData, nullptr);
    EXPECT_TRUE(chain.task.m_strLoadedPath.empty());
}

TEST_F(WatermarkTaskTest, SameOutputForAnyNumberOfBands)
{
    CTempFolder folder("vx-watermark");
    const std::string strPath = WritePicture(folder.m_path / "mark.png", 37, 29, [](uint32_t x, uint32_t y) {
        return Rgba { x * 7 % 256, y * 9 % 256, (x + y) * 5 % 256, (x * y) % 256 };
    });
    uint64_t nFirst = 0;
    for (uint32_t nThreads : { 1u, 2u, 3u, 7u, 32u }) {
        g_app.nWorkerThreads = nThreads;
        SChain chain(101, 67);
        chain.Set([&](CTaskParamsWatermark& p) {
            p.SetFileName(strPath);
            p.m_nScale = 170;
            p.m_nOpacity = 70;
            p.m_nPosition = WATERMARK_CENTRE;
            p.m_nMarginX = -9;
        });
        ASSERT_EQ(chain.Run(), TASK_RESULT_DONE) << chain.list.GetError();
        const uint64_t nHash = image_test::HashNominalRows(chain.Output());
        if (nThreads == 1)
            nFirst = nHash;
        EXPECT_EQ(nHash, nFirst) << nThreads << " threads";
        EXPECT_NE(nHash, image_test::HashNominalRows(chain.Input()));
    }
}

} // namespace
