// The 3D LUT task: its record and project-file layout, the interpolation
// kernels, runs inside a task list (opacity, luminosity, preset previews,
// work images kept across opacity changes), the file search in the preset
// folders, its errors, stops, and changes handed to a running pass.

#include "FakeTasks.h"
#include "image/core/AppServices.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/ImageTestUtil.h"
#include "image/tests/TempFolder.h"
#include "platform/Archive.h"
#include "platform/NumberText.h"
#include "platform/WorkerThread.h"
#include "tasks/colour/C3DLut.h"
#include "tasks/colour/CTask3DLut.h"
#include "tasks/framework/CTasks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using image_test::Px;

using image_test::CTempFolder;

// A 3D ".cube" table of n points whose every entry is the colour (r, g, b)
// given in 0..1.
std::string ConstantCube(int n, const char* pColour)
{
    // The header line comes first, then n cubed identical entry lines, so n = 5 gives 125 entries,
    // one for every grid point.
    std::string s = "LUT_3D_SIZE " + std::to_string(n) + "\n";
    for (int k = 0; k < n * n * n; ++k)
        s += std::string(pColour) + "\n";
    return s;
}

// A table that bends colours: red squared, green and blue swapped.
std::string BendingCube(int n)
{
    // Blue is the outer loop and red the inner one, so red changes fastest from line to line. Each
    // entry holds red squared, then the blue fraction in the green place and the green fraction in
    // the blue place. For example, n = 9 with r = 4 writes 0.25 first.
    std::string s = "TITLE \"bend\"\nLUT_3D_SIZE " + std::to_string(n) + "\n";
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                // Dividing by n - 1 puts the first and last grid points exactly on 0 and 1, so n
                // must be at least 2.
                const double x = static_cast<double>(r) / (n - 1);
                s += FixedNumberText(x * x, 6) + " " + FixedNumberText(static_cast<double>(b) / (n - 1), 6) + " "
                    + FixedNumberText(static_cast<double>(g) / (n - 1), 6) + "\n";
            }
    return s;
}

// A three-point 1D table. The first channel rises 0, 0.5, 1, the second falls 1, 0.5, 0, and the
// third stays at 0.25.
const char* const kOneD = "LUT_1D_SIZE 3\n0 1 0.25\n0.5 0.5 0.25\n1 0 0.25\n";

using PixelFunc = std::function<Px(uint32_t x, uint32_t y)>;

// Pixel (0, 0) is pure white, so every test image holds one colour at the top grid corner.
Px Colourful(uint32_t x, uint32_t y)
{
    if (x == 0 && y == 0)
        return { 65535, 65535, 65535 };
    // Each channel is reduced modulo 65536, so it stays in 0..65535. For example, (1, 0) gives
    // (977, 313, 29).
    return { static_cast<int32_t>((x * 977 + y * 131) % 65536), static_cast<int32_t>((x * 313 + y * 1999) % 65536),
        static_cast<int32_t>((x * x * 29 + y * 7) % 65536) };
}

// First task of the test chains: a 16-bit RGB image from a pixel function.
using CRgbSource = CRgbSourceTask;

// A two-task list: the source image first, then the LUT task under test, with a default size of 67
// by 41.
struct SChain {
    explicit SChain(PixelFunc fn = Colourful, uint32_t nWidth = 67, uint32_t nHeight = 41)
        : src(nWidth, nHeight, std::move(fn))
    {
        // Each task is initialised, given its output and only then added. The source goes in
        // first, so it is upstream of the LUT task.
        for (CTask* t : { static_cast<CTask*>(&src), static_cast<CTask*>(&task) }) {
            t->Init();
            t->CreateOutput();
            list.AddTask(t);
        }
    }
    // Stops any pass still running before the tasks it works on are destroyed.
    ~SChain() { list.StopProcessing(); }
    // Starts a pass at pTask (nullptr starts at the first task), waits for the worker, and returns
    // the worker's exit code, which is the pass result.
    int32_t RunFrom(CTask* pTask)
    {
        CWorkerThread* pThread = list.StartProcessing(pTask, 0, ThreadPriority::Normal);
        pThread->Join();
        return static_cast<int32_t>(pThread->GetExitCode());
    }
    // Starts from a snapshot of the task's current record, so fields not set here, such as the
    // enabled flag, keep their values.
    void Set(const std::string& strPath, int32_t nOpacity, int32_t nLuminosity)
    {
        CTaskParams3DLut p;
        task.SnapshotParams(&p);
        p.SetFileName(strPath);
        p.m_nOpacity = nOpacity;
        p.m_nLuminosity = nLuminosity;
        task.SetParams(p);
    }
    // A pass from the first task with these settings; the pass result.
    int32_t Run(const std::string& strPath, int32_t nOpacity, int32_t nLuminosity)
    {
        Set(strPath, nOpacity, nLuminosity);
        return RunFrom(nullptr);
    }
    // Both outputs exist from the constructor's CreateOutput onwards, so these references are
    // valid for the chain's whole life.
    CAImage& Output() { return *task.m_pOutput; }
    CAImage& Input() { return *src.m_pOutput; }

    CRgbSource src;
    CTask3DLut task;
    CTasks list;
};

class Lut3DTaskTest : public CAppStateFixture { };

// ---------------------------------------------------------------------------
// Record

struct SSchemaCase {
    // One record-read case: the schema set on the archive, a writer for its bytes, and the field
    // values expected after Serialize.
    const char* pName;
    uint32_t nSchema;
    std::function<void(Archive&)> fnWrite;
    bool bEnabled;
    std::string strPath, strDisplay;
    int32_t nOpacity, nLuminosity;
};

TEST_F(Lut3DTaskTest, RecordLoadsEverySchema)
{
    const SSchemaCase cases[] = {
        { "before the task existed", 55, [](Archive&) {}, false, "", "", 100, 0 },
        { "schema 56: luminosity on", 56,
            [](Archive& ar) {
                ar.WriteBOOL(true);
                // Fields are written as enabled flag, path, opacity, luminosity. At schema 56
                // luminosity is a 16-bit on/off value, and the expectation shows 1 read as 100.
                ar << std::string("/luts/warm.cube") << int32_t { 40 } << int16_t { 1 };
            },
            true, "/luts/warm.cube", "warm", 40, 100 },
        { "schema 56: luminosity off", 56,
            [](Archive& ar) {
                ar.WriteBOOL(false);
                ar << std::string("a.v3dl") << int32_t { 100 } << int16_t { 0 };
            },
            false, "a.v3dl", "a", 100, 0 },
        { "schema 57", 57,
            [](Archive& ar) {
                ar.WriteBOOL(true);
                // From schema 57 luminosity is a 32-bit amount. The display name drops the
                // backslash-separated folders as well.
                ar << std::string("C:\\LUTs\\Look.v3dl") << int32_t { 70 } << int32_t { 30 };
            },
            true, "C:\\LUTs\\Look.v3dl", "Look", 70, 30 },
        { "values out of range", 59,
            [](Archive& ar) {
                ar.WriteBOOL(true);
                // Out-of-range amounts are clamped: opacity 500 becomes 100 and luminosity -3
                // becomes 0.
                ar << std::string("x.cube") << int32_t { 500 } << int32_t { -3 };
            },
            true, "x.cube", "x", 100, 0 },
        { "short name", 59,
            [](Archive& ar) {
                ar.WriteBOOL(true);
                // The display name is the file name less its last five characters, so a bare
                // ".cube" leaves it empty and "a.v3dl" leaves "a".
                ar << std::string("/d/.cube") << int32_t { 10 } << int32_t { 20 };
            },
            true, "/d/.cube", "", 10, 20 },
        // The last five characters go, not the last five bytes.
        { "accented extension", 59,
            [](Archive& ar) {
                ar.WriteBOOL(true);
                ar << std::string("/d/Ton.cub\u00e9") << int32_t { 10 } << int32_t { 20 };
            },
            true, "/d/Ton.cub\u00e9", "Ton", 10, 20 },
        { "CJK name", 59,
            [](Archive& ar) {
                ar.WriteBOOL(true);
                // The file name has six characters; dropping five leaves only the first.
                ar << std::string("/d/\u5915\u713c\u3051\u306e\u8272\u8abf") << int32_t { 10 } << int32_t { 20 };
            },
            true, "/d/\u5915\u713c\u3051\u306e\u8272\u8abf", "\u5915", 10, 20 },
    };
    // Each record starts from values unlike every expectation (disabled, "old.cube", 5, 6). The
    // schema 55 case therefore shows that reading resets these fields instead of leaving them as
    // they were.
    for (const SSchemaCase& c : cases) {
        SCOPED_TRACE(c.pName);
        Archive out;
        c.fnWrite(out);
        Archive in(out.GetBytes());
        // The schema set here, not the bytes, decides which layout Serialize reads.
        in.SetObjectSchema(c.nSchema);
        CTaskParams3DLut r;
        r.m_bEnabled = false;
        r.SetFileName("old.cube");
        r.m_nOpacity = 5;
        r.m_nLuminosity = 6;
        r.Serialize(in);
        EXPECT_EQ(r.m_bEnabled, c.bEnabled);
        EXPECT_EQ(r.m_strPath, c.strPath);
        EXPECT_EQ(r.m_strDisplayName, c.strDisplay);
        EXPECT_EQ(r.m_nOpacity, c.nOpacity);
        EXPECT_EQ(r.m_nLuminosity, c.nLuminosity);
    }

    // A record cut short is left as it was.
    Archive cut;
    cut.WriteBOOL(false);
    // The luminosity field is missing. The expectations below show that not even the leading
    // fields that were present are applied.
    cut << std::string("new.cube") << int32_t { 50 };
    Archive in(cut.GetBytes());
    in.SetObjectSchema(59);
    CTaskParams3DLut r;
    r.SetFileName("/k/keep.cube");
    r.Serialize(in);
    EXPECT_TRUE(r.m_bEnabled);
    EXPECT_EQ(r.m_strPath, "/k/keep.cube");
    EXPECT_EQ(r.m_strDisplayName, "keep");

    // Written with schema 59 and read back.
    r.m_nOpacity = 33;
    r.m_nLuminosity = 66;
    r.m_bEnabled = false;
    CMemFile file;
    // Storing writes the current schema. Loading the result back must give an equal record and
    // restore the display name from the path.
    ASSERT_TRUE(r.StoreToMemFile(&file));
    CTaskParams3DLut back;
    ASSERT_TRUE(back.LoadFromMemFile(&file));
    EXPECT_TRUE(back.IsEqual(r));
    EXPECT_EQ(back.m_strDisplayName, "keep");
    back.SetFileName("/k/Keep.cube");
    // IsEqual compares paths case by case, so a change only in letter case makes the records
    // unequal.
    EXPECT_FALSE(back.IsEqual(r));
}

TEST_F(Lut3DTaskTest, Bypassed)
{
    const struct {
        bool bEnabled;
        int32_t nOpacity;
        const char* pPath;
        bool bBypassed;
    } cases[] = { { true, 100, "/a.cube", false }, { true, 1, "/a.cube", false }, { true, 0, "/a.cube", true },
        { true, 100, "", true }, { false, 100, "/a.cube", true } };
    CTask3DLut task;
    ASSERT_TRUE(task.Init());
    EXPECT_EQ(task.m_nKind, TASK_KIND_LUT3D);
    for (const auto& c : cases) {
        CTaskParams3DLut p;
        p.m_bEnabled = c.bEnabled;
        p.m_nOpacity = c.nOpacity;
        p.SetFileName(c.pPath);
        task.SetParams(p);
        EXPECT_EQ(task.QueryBypassed(), c.bBypassed) << c.pPath << " " << c.nOpacity;
        EXPECT_EQ(task.GetFileName(), c.pPath);
    }
    // Setting the name on the task directly is seen through GetFileName just as SetParams is.
    task.SetFileName("/b/x.v3dl");
    EXPECT_EQ(task.GetFileName(), "/b/x.v3dl");
}

// ---------------------------------------------------------------------------
// Kernels

TEST_F(Lut3DTaskTest, TrilinearInterpolationAlongBlueThenGreenThenRed)
{
    // A bent 3-point table: entry (r, g, b) channel c holds a polynomial.
    std::vector<uint16_t> table(27 * 3);
    // The table layout is index 3 * ((b * 3 + g) * 3 + r) + c: red fastest and channels
    // interleaved. Channel c adds c * 1111, so the three outputs of any case differ by exactly
    // 1111.
    for (int b = 0; b < 3; ++b)
        for (int g = 0; g < 3; ++g)
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    table[3 * ((b * 3 + g) * 3 + r) + c] = static_cast<uint16_t>(
                        (r * r * 9000 + g * 7001 + b * b * b * 2100 + c * 1111 + r * g * b * 3517) % 65536);
    // Worked corner: white hits grid point (2, 2, 2). That gives 36000 + 14002 + 16800 + 28136 =
    // 94938, which is 29402 modulo 65536, the red value expected.
    const struct {
        int32_t in[3];
        int32_t out[3];
    } cases[] = {
        { { 0, 0, 0 }, { 0, 1111, 2222 } },
        { { 65535, 65535, 65535 }, { 29402, 30513, 31624 } },
        { { 12345, 40000, 60000 }, { 29215, 30326, 31437 } },
        { { 32767, 32768, 1 }, { 16001, 17112, 18223 } },
        // Truncation shows the order of the axes here.
        { { 50000, 100, 33000 }, { 25440, 26551, 27662 } },
    };
    for (const auto& c : cases) {
        int32_t out[3] = { -1, -1, -1 };
        // The second argument is the number of grid points per axis. The inputs and outputs are on
        // the 0..65535 scale.
        InterpolateLut3D(table.data(), 3, c.in, out);
        EXPECT_EQ(std::vector<int32_t>(out, out + 3), std::vector<int32_t>(c.out, c.out + 3))
            << c.in[0] << "," << c.in[1] << "," << c.in[2];
    }
}

TEST_F(Lut3DTaskTest, OneDimensionalInterpolationStaysInsideLongTables)
{
    // 1000 points: 65535 / 65 passes the last index; the last entry is used.
    std::vector<uint16_t> table(1000 * 3);
    // The largest entry is 999 * 60 = 59940, which still fits in 16 bits.
    for (int i = 0; i < 1000; ++i)
        table[3 * i] = table[3 * i + 1] = table[3 * i + 2] = static_cast<uint16_t>(i * 60);
    const int32_t in[3] = { 65535, 64999, 130 };
    int32_t out[3];
    // The expectations show about 65 input units per index: 130 lands on index 2, 64999 on 999,
    // and 65535 (index 1008 by that step) is held at 999.
    InterpolateLut1D(table.data(), 1000, in, out);
    EXPECT_EQ(out[0], 999 * 60);
    EXPECT_EQ(out[1], 999 * 60);
    EXPECT_EQ(out[2], 2 * 60);
}

// ---------------------------------------------------------------------------
// Runs

TEST_F(Lut3DTaskTest, OpacityOverTheTableColour)
{
    CTempFolder dir("vx-lut-task");
    // A table that maps every colour to (0.9, 0.02, 0.5): 58981, 1310, 32767.
    const std::string path = dir.Write("const.cube", ConstantCube(5, "0.9 0.02 0.5"));
    // Opacity 100, 50 and 1 give k = 256, 128 and 2 below; at 256 the output equals the table
    // colour.
    for (int32_t nOpacity : { 100, 50, 1 }) {
        SCOPED_TRACE(nOpacity);
        SChain c;
        ASSERT_EQ(c.Run(path, nOpacity, 0), TASK_RESULT_DONE);
        EXPECT_EQ(c.task.m_nState, TASK_STATE_DONE);
        EXPECT_EQ(c.task.GetProgressText(), "3D LUT");
        // Opacity becomes a weight k out of 256, and the check uses the blend in + ((lut - in) *
        // k) >> 8.
        const int32_t k = nOpacity * 256 / 100;
        const int32_t lut[3] = { 58981, 1310, 32767 };
        bool bAll = true;
        for (uint32_t y = 0; y < 41; ++y)
            for (uint32_t x = 0; x < 67; ++x) {
                const Px in = image_test::ReadPixel(c.Input(), x, y);
                const Px out = image_test::ReadPixel(c.Output(), x, y);
                for (int ch = 0; ch < 3; ++ch)
                    bAll = bAll && out[ch] == in[ch] + (((lut[ch] - in[ch]) * k) >> 8);
            }
        EXPECT_TRUE(bAll);
    }
    // One pixel by hand at opacity 50: 65535 + ((1310 - 65535) x 128) >> 8.
    SChain c;
    ASSERT_EQ(c.Run(path, 50, 0), TASK_RESULT_DONE);
    // For green the blend is 65535 + ((1310 - 65535) * 128 >> 8) = 65535 - 32113 = 33422. The
    // shift rounds -32112.5 down, not toward zero.
    EXPECT_EQ(image_test::ReadPixel(c.Output(), 0, 0), (Px { 62258, 33422, 49151 }));
}

TEST_F(Lut3DTaskTest, LastGridEntryForWhite)
{
    CTempFolder dir("vx-lut-task");
    // The identity of the test image with a marked last entry.
    CAImageRGB16 image;
    // The expectations below show that the test-image pixel at (1088, 32) becomes the table entry
    // used for white, and (0, 0) the entry used for black.
    ASSERT_TRUE(Create3DLutTestImage(&image));
    image_test::WritePixel(image, 1088, 32, { 1, 2, 3 });
    image_test::WritePixel(image, 0, 0, { 7, 8, 9 });
    C3DLut lut;
    ASSERT_EQ(lut.BuildFromTestImage(&image, "marked"), 0);
    CTaskProgress progress;
    // The upper-case extension is still read as the binary format, since the run succeeds.
    const std::string path = (dir.m_path / "Marked.V3DL").string();
    ASSERT_TRUE(lut.SaveBinaryFile(path, &progress));

    // A 5 by 3 source whose column 0 is white and whose other columns are black.
    SChain c([](uint32_t x, uint32_t) { return x == 0 ? Px { 65535, 65535, 65535 } : Px { 0, 0, 0 }; }, 5, 3);
    ASSERT_EQ(c.Run(path, 100, 0), TASK_RESULT_DONE);
    EXPECT_EQ(image_test::ReadPixel(c.Output(), 0, 1), (Px { 1, 2, 3 }));
    EXPECT_EQ(image_test::ReadPixel(c.Output(), 1, 1), (Px { 7, 8, 9 }));
}

TEST_F(Lut3DTaskTest, OneDimensionalTable)
{
    CTempFolder dir("vx-lut-task");
    const std::string path = dir.Write("one.cube", kOneD);
    SChain c([](uint32_t, uint32_t) { return Px { 40000, 40000, 40000 }; }, 9, 4);
    ASSERT_EQ(c.Run(path, 100, 0), TASK_RESULT_DONE);
    EXPECT_EQ(c.task.m_lut.m_nKind, LUT_KIND_1D);
    // Red follows the rising channel (40000). Green is 65535 - 40000 = 25535, cut to 25534. Blue
    // is 0.25 * 65535 = 16383.75, cut to 16383.
    EXPECT_EQ(image_test::ReadPixel(c.Output(), 8, 3), (Px { 40000, 25534, 16383 }));
}

TEST_F(Lut3DTaskTest, LuminosityMixAndPresetPreview)
{
    CTempFolder dir("vx-lut-task");
    // The same checks run for a 3D and a 1D table. Each round overwrites the same file name.
    for (const std::string& text : { BendingCube(9), std::string(kOneD) }) {
        const std::string path = dir.Write("bend.cube", text);
        SChain plain, lum, half;
        ASSERT_EQ(plain.Run(path, 100, 0), TASK_RESULT_DONE);
        ASSERT_EQ(lum.Run(path, 100, 100), TASK_RESULT_DONE);
        ASSERT_EQ(half.Run(path, 100, 50), TASK_RESULT_DONE);
        EXPECT_NE(image_test::HashNominalRows(plain.Output()), image_test::HashNominalRows(lum.Output()));
        bool bHalf = true;
        for (uint32_t y = 0; y < 41; ++y)
            for (uint32_t x = 0; x < 67; ++x) {
                const Px a = image_test::ReadPixel(plain.Output(), x, y);
                const Px b = image_test::ReadPixel(lum.Output(), x, y);
                const Px m = image_test::ReadPixel(half.Output(), x, y);
                for (int ch = 0; ch < 3; ++ch)
                    bHalf = bHalf && m[ch] == a[ch] + (((b[ch] - a[ch]) * 128) >> 8);
            }
        EXPECT_TRUE(bHalf);

        // A preset preview uses the luminosity table fully for any amount,
        // and no work images.
        const struct {
            int32_t nOpacity, nLuminosity;
            SChain* pSame;
        } previews[] = { { 100, 30, &lum }, { 100, 0, &plain } };
        for (const auto& p : previews) {
            SChain preview;
            // In preview mode the expectations show any nonzero luminosity matching the run at
            // 100, only step 4 reported, and neither work image kept.
            preview.list.m_nRunMode = RUN_MODE_PRESET_PREVIEW;
            std::set<int32_t> steps;
            preview.task.m_pfnOnStep = [&](int32_t n) { steps.insert(n); };
            ASSERT_EQ(preview.Run(path, p.nOpacity, p.nLuminosity), TASK_RESULT_DONE);
            EXPECT_EQ(image_test::HashNominalRows(preview.Output()), image_test::HashNominalRows(p.pSame->Output()));
            EXPECT_EQ(steps, (std::set<int32_t> { 4 }));
            EXPECT_TRUE(preview.task.m_imagePlain.IsEmpty());
            EXPECT_TRUE(preview.task.m_imageLuminosity.IsEmpty());
        }
        // Opacity in a preview pass as in an interactive one.
        SChain preview, interactive;
        preview.list.m_nRunMode = RUN_MODE_PRESET_PREVIEW;
        ASSERT_EQ(preview.Run(path, 35, 0), TASK_RESULT_DONE);
        ASSERT_EQ(interactive.Run(path, 35, 0), TASK_RESULT_DONE);
        // Opacity, unlike luminosity, is applied in a preview exactly as in a normal pass.
        EXPECT_EQ(image_test::HashNominalRows(preview.Output()), image_test::HashNominalRows(interactive.Output()));
    }
}

TEST_F(Lut3DTaskTest, SameOutputOnAnyNumberOfBands)
{
    CTempFolder dir("vx-lut-task");
    const std::string path3 = dir.Write("bend.cube", BendingCube(17));
    const std::string path1 = dir.Write("one.cube", kOneD);
    for (const std::string& path : { path3, path1 }) {
        uint64_t nReference = 0;
        // Height 83 splits into unequal bands for most of these thread counts. The hash from a
        // single thread is the reference each later count must match.
        for (int32_t nThreads : { 1, 2, 3, 7, 32 }) {
            SCOPED_TRACE(nThreads);
            g_app.nWorkerThreads = nThreads;
            SChain c(Colourful, 67, 83);
            ASSERT_EQ(c.Run(path, 70, 40), TASK_RESULT_DONE);
            const uint64_t h = image_test::HashNominalRows(c.Output());
            if (nThreads == 1)
                nReference = h;
            EXPECT_EQ(h, nReference);
        }
    }
}

TEST_F(Lut3DTaskTest, FileFoundInAPresetFolder)
{
    CTempFolder dir("vx-lut-task");
    dir.Write("3DLUT/03/film.cube", BendingCube(5));
    dir.Write("3DLUT/05/film.cube", ConstantCube(3, "0 0 0"));
    SChain c, reference;
    std::vector<int32_t> slots;
    c.task.m_pfnPresetFolder = [&](int32_t nSlot, fs::path& folder) {
        slots.push_back(nSlot);
        // Slot s maps to folder "0" followed by s - 3, so slots 4, 5 and 6 give 01, 02 and 03.
        folder = dir.m_path / "3DLUT" / ("0" + std::to_string(nSlot - 3));
        return true;
    };
    ASSERT_EQ(c.Run((dir.m_path / "moved" / "film.cube").string(), 100, 0), TASK_RESULT_DONE);
    // The file is missing from its own path. Slots 4, 5 and 6 are asked in that order, and the
    // hash check shows the file read from 03.
    EXPECT_EQ(slots, (std::vector<int32_t> { 4, 5, 6 }));
    ASSERT_EQ(reference.Run((dir.m_path / "3DLUT/03/film.cube").string(), 100, 0), TASK_RESULT_DONE);
    EXPECT_EQ(image_test::HashNominalRows(c.Output()), image_test::HashNominalRows(reference.Output()));

    // Without preset folders the file is not found.
    SChain none;
    const std::string missing = (dir.m_path / "moved" / "film.cube").string();
    EXPECT_EQ(none.Run(missing, 100, 0), TASK_RESULT_FAILED);
    // A missing file fails the pass, with the path on the line after the message.
    EXPECT_EQ(none.task.GetErrorText(), "File not found\n" + missing);

    // A task without folders of its own uses the application's.
    const auto saved = g_app.pfnPresetFolder;
    g_app.pfnPresetFolder = [&](int32_t nSlot, fs::path& folder) {
        folder = dir.m_path / "3DLUT" / ("0" + std::to_string(nSlot - 3));
        return true;
    };
    SChain viaApp;
    const int32_t nResult = viaApp.Run(missing, 100, 0);
    // Restored before the assertion so that a failure cannot leave the test folder installed for
    // later tests.
    g_app.pfnPresetFolder = saved;
    ASSERT_EQ(nResult, TASK_RESULT_DONE);
    EXPECT_EQ(image_test::HashNominalRows(viaApp.Output()), image_test::HashNominalRows(reference.Output()));
}

TEST_F(Lut3DTaskTest, FileErrors)
{
    CTempFolder dir("vx-lut-task");
    // The file exists and holds a valid table, yet a ".txt" name is reported as not found.
    const std::string txt = dir.Write("table.txt", BendingCube(3));
    // A repeated size line makes a cube file fail to load, unlike a missing one.
    const std::string bad = dir.Write("bad.cube", "LUT_3D_SIZE 3\nLUT_3D_SIZE 3\n");
    const std::string badBinary = dir.Write("bad.v3dl", "V3DL but not really");
    const std::string missingCube = (dir.m_path / "gone.cube").string();
    const std::string missingBinary = (dir.m_path / "gone.v3dl").string();
    const struct {
        std::string strPath, strError;
    } cases[] = {
        { txt, "File not found\n" + txt },
        { missingCube, "File not found\n" + missingCube },
        { missingBinary, "File not found\n" + missingBinary },
        { bad, "Error loading file" },
        { badBinary, "Error loading file" },
    };
    for (const auto& e : cases) {
        SCOPED_TRACE(e.strPath);
        SChain c;
        EXPECT_EQ(c.Run(e.strPath, 100, 0), TASK_RESULT_FAILED);
        EXPECT_EQ(c.task.GetErrorText(), e.strError);
        EXPECT_NE(c.task.m_nState, TASK_STATE_DONE);
        // A failed load leaves no table data behind and the task not done.
        EXPECT_FALSE(c.task.m_lut.HasData());
    }
}

TEST_F(Lut3DTaskTest, OpacityChangeReusesTableAndWorkImages)
{
    CTempFolder dir("vx-lut-task");
    const std::string path = dir.Write("bend.cube", BendingCube(9));
    const std::string other = dir.Write("const.cube", ConstantCube(3, "0.5 0.5 0.5"));
    SChain c;
    std::vector<int32_t> steps;
    c.task.m_pfnOnStep = [&](int32_t n) { steps.push_back(n); };
    ASSERT_EQ(c.Run(path, 100, 0), TASK_RESULT_DONE);
    // The callback reports step 1 when the plain image is made, step 2 for the luminosity image,
    // and step 3 for the blend. The first pass makes all three even at luminosity 0.
    EXPECT_EQ(steps, (std::vector<int32_t> { 1, 2, 3 }));

    // The file is not read again: it may even be gone.
    fs::remove(path);
    steps.clear();
    c.Set(path, 40, 60);
    // Only opacity and luminosity change, so only the blend runs, from the kept table and work
    // images.
    ASSERT_EQ(c.RunFrom(&c.task), TASK_RESULT_DONE);
    EXPECT_EQ(steps, (std::vector<int32_t> { 3 }));
    const uint64_t nAfterChange = image_test::HashNominalRows(c.Output());
    dir.Write("bend.cube", BendingCube(9));
    SChain fresh;
    ASSERT_EQ(fresh.Run(path, 40, 60), TASK_RESULT_DONE);
    // The rewritten file matches the original, so a fresh chain must give the hash of the
    // reused-image pass.
    EXPECT_EQ(nAfterChange, image_test::HashNominalRows(fresh.Output()));

    // A new path reads the new file and makes new work images.
    steps.clear();
    c.Set(other, 40, 60);
    ASSERT_EQ(c.RunFrom(&c.task), TASK_RESULT_DONE);
    // A different path reloads the table and rebuilds both work images.
    EXPECT_EQ(steps, (std::vector<int32_t> { 1, 2, 3 }));
    EXPECT_EQ(c.task.m_strLoadedPath, other);

    // A pass from upstream drops the work images, not the table.
    c.task.OnProcessingRestart(&c.task);
    EXPECT_FALSE(c.task.m_imagePlain.IsEmpty());
    c.task.OnProcessingRestart(&c.src);
    EXPECT_TRUE(c.task.m_imagePlain.IsEmpty());
    EXPECT_TRUE(c.task.m_imageLuminosity.IsEmpty());
    EXPECT_TRUE(c.task.m_lut.HasData());
}

TEST_F(Lut3DTaskTest, ReleaseCacheOrderAndUnload)
{
    CTempFolder dir("vx-lut-task");
    const std::string path = dir.Write("bend.cube", BendingCube(5));
    SChain c;
    ASSERT_EQ(c.Run(path, 80, 20), TASK_RESULT_DONE);
    const uint64_t nBefore = image_test::HashNominalRows(c.Output());
    // Each call frees one item, in the order table, luminosity image, plain image. The fourth call
    // has nothing left and returns false.
    EXPECT_TRUE(c.task.ReleaseCache(nullptr));
    EXPECT_FALSE(c.task.m_lut.HasData());
    EXPECT_FALSE(c.task.m_imageLuminosity.IsEmpty());
    EXPECT_TRUE(c.task.ReleaseCache(nullptr));
    EXPECT_TRUE(c.task.m_imageLuminosity.IsEmpty());
    EXPECT_FALSE(c.task.m_imagePlain.IsEmpty());
    EXPECT_TRUE(c.task.ReleaseCache(nullptr));
    EXPECT_TRUE(c.task.m_imagePlain.IsEmpty());
    EXPECT_FALSE(c.task.ReleaseCache(nullptr));

    // Marking the task unprocessed makes the pass from this task do its work again. Everything is
    // rebuilt, and the file still exists.
    c.task.m_nState = TASK_STATE_NOT_PROCESSED;
    ASSERT_EQ(c.RunFrom(&c.task), TASK_RESULT_DONE);
    EXPECT_EQ(image_test::HashNominalRows(c.Output()), nBefore);
    EXPECT_TRUE(c.task.UnloadLut());
    // UnloadLut reports true only while a table is loaded.
    EXPECT_FALSE(c.task.UnloadLut());
}

TEST_F(Lut3DTaskTest, StopWhileMakingAWorkImage)
{
    CTempFolder dir("vx-lut-task");
    const std::string path = dir.Write("bend.cube", BendingCube(9));
    for (int32_t nStep : { 1, 2, 3 }) {
        SCOPED_TRACE(nStep);
        SChain c;
        bool bStopped = false;
        // The stop event is set inside the callback for the chosen step, once only, so the pass
        // sees the stop while that step is still under way.
        c.task.m_pfnOnStep = [&](int32_t n) {
            if (n == nStep && !bStopped) {
                bStopped = true;
                c.list.m_eventStop.SetEvent();
            }
        };
        c.Set(path, 60, 30);
        EXPECT_EQ(c.RunFrom(nullptr), TASK_RESULT_STOPPED);
        EXPECT_NE(c.task.m_nState, TASK_STATE_DONE);
        // A work image whose pass was stopped is never used.
        if (nStep == 1) {
            EXPECT_TRUE(c.task.m_imagePlain.IsEmpty());
        }
        if (nStep <= 2) {
            EXPECT_TRUE(c.task.m_imageLuminosity.IsEmpty());
        }
        // The rerun rebuilds whatever the stop left out and must match a chain that was never
        // stopped.
        ASSERT_EQ(c.RunFrom(&c.task), TASK_RESULT_DONE);
        SChain fresh;
        ASSERT_EQ(fresh.Run(path, 60, 30), TASK_RESULT_DONE);
        EXPECT_EQ(image_test::HashNominalRows(c.Output()), image_test::HashNominalRows(fresh.Output()));
    }
}

TEST_F(Lut3DTaskTest, ChangeHandedToTheRunningPass)
{
    CTempFolder dir("vx-lut-task");
    const std::string path = dir.Write("bend.cube", BendingCube(9));
    const std::string other = dir.Write("const.cube", ConstantCube(3, "0.2 0.7 0.1"));
    const struct {
        const char* pName;
        int32_t nAtStep;
        std::string strPath;
        int32_t nOpacity, nLuminosity;
    } cases[] = {
        { "opacity while the plain image is made", 1, path, 30, 0 },
        { "luminosity while the luminosity image is made", 2, path, 100, 80 },
        { "file during the blend", 3, other, 100, 0 },
    };
    for (const auto& ac : cases) {
        SCOPED_TRACE(ac.pName);
        SChain c;
        c.Set(path, 100, 0);
        std::thread window;
        std::promise<CWorkerThread*> next;
        bool bDone = false;
        // Fires once, at the chosen step.
        c.task.m_pfnOnStep = [&](int32_t n) {
            if (bDone || n != ac.nAtStep)
                return;
            bDone = true;
            // As from the window thread: the change restarts the task, so
            // the window thread waits for this pass to stop.
            window = std::thread([&] {
                c.Set(ac.strPath, ac.nOpacity, ac.nLuminosity);
                next.set_value(c.list.StartProcessing(&c.task, 0, ThreadPriority::Normal));
            });
            // Blocks the worker until the window thread's restart sets the stop event, so the
            // change always reaches this pass mid-step.
            c.list.m_eventStop.Lock();
        };
        // This first worker is not joined here. The restart from the window thread stops it.
        ASSERT_NE(c.list.StartProcessing(nullptr, 0, ThreadPriority::Normal), nullptr);
        // get() returns once the window thread's StartProcessing has returned the worker for the
        // new pass.
        CWorkerThread* pNext = next.get_future().get();
        window.join();
        ASSERT_NE(pNext, nullptr);
        pNext->Join();
        EXPECT_EQ(pNext->GetExitCode(), static_cast<uint32_t>(TASK_RESULT_DONE));
        EXPECT_TRUE(bDone);
        EXPECT_EQ(c.task.m_nState, TASK_STATE_DONE);
        EXPECT_TRUE(c.task.IsUpToDate());

        SChain fresh;
        ASSERT_EQ(fresh.Run(ac.strPath, ac.nOpacity, ac.nLuminosity), TASK_RESULT_DONE);
        // The restarted pass must give exactly the output of a fresh chain run with the new
        // settings alone.
        EXPECT_EQ(image_test::HashNominalRows(c.Output()), image_test::HashNominalRows(fresh.Output()));
    }
}

} // namespace
