/*
 * Tests the task parameter records and the shared task behaviour using the fake tasks and fake
 * chains. Parameter records are checked for how the enabled flag is read at each schema, and for
 * memory-file round trips where a failed read leaves the record unchanged. Task checks cover
 * parameter snapshots and the up-to-date state, how bypassed or empty outputs hand on an earlier
 * image, histogram smoothing, and building the display copy. Image borders are added to and
 * removed from plain and luma/chroma images. The display copy must come out the same for every
 * worker-thread count.
 */
#include "FakeTasks.h"

#include "image/colour/CColorProfile.h"
#include "image/core/AppServices.h"
#include "image/core/CHistogram.h"
#include "image/core/Strings.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB8.h"
#include "image/pixels/CAImageYUV16.h"
#include "image/tests/EffectTestSupport.h"
#include "tasks/colour/CTask3DLut.h"
#include "tasks/framework/CTasks.h"
#include "tasks/geometry/CTaskResize.h"
#include "tasks/geometry/CTaskRotate.h"
#include "tasks/load/CTaskLoadImages.h"
#include "tasks/tone/CTaskToneMapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// One read case: the schema set on the archive, the bytes it reads, whether the archive should
// stay ok, and the enabled flag expected after a good read.
struct SSchemaCase {
    uint32_t nSchema;
    std::vector<uint8_t> bytes;
    bool bOk;
    bool bEnabled;
};

TEST(TaskParams, EnabledFlagBySchema)
{
    // From schema 17 on, four bytes are read and any nonzero byte means enabled, so {1,0,0,0} and
    // {0,1,0,0} both enable. With only two bytes at schema 59 the read fails.
    const SSchemaCase cases[] = {
        // Schema 16 and older hold no flag: enabled whatever follows.
        { 16, {}, true, true },
        { 16, { 0, 0, 0, 0 }, true, true },
        { 5, { 0, 0, 0, 0 }, true, true },
        { 17, { 0, 0, 0, 0 }, true, false },
        { 59, { 1, 0, 0, 0 }, true, true },
        { 59, { 0, 1, 0, 0 }, true, true },
        { 59, { 0, 0, 0, 0 }, true, false },
        { 59, { 1, 0 }, false, true },
    };
    for (const auto& c : cases) {
        CTaskParams rec;
        // Starting from the opposite of the expected flag means a Serialize that never touched the
        // field would fail the check.
        rec.m_bEnabled = !c.bEnabled;
        Archive ar(c.bytes);
        ar.SetObjectSchema(c.nSchema);
        rec.Serialize(ar);
        EXPECT_EQ(ar.IsOk(), c.bOk) << c.nSchema;
        // Only a successful read has a flag to check. Failed reads are covered by the memory-file
        // tests below.
        if (c.bOk) {
            EXPECT_EQ(rec.m_bEnabled, c.bEnabled) << c.nSchema;
        }
    }
    // Writing is the mirror of reading: at schema 59 a disabled flag is stored as four zero bytes.
    CTaskParams rec;
    rec.m_bEnabled = false;
    Archive out;
    out.SetObjectSchema(59);
    rec.Serialize(out);
    EXPECT_EQ(out.GetBytes(), (std::vector<uint8_t> { 0, 0, 0, 0 }));
}

TEST(TaskParams, MemFileRoundTripAndFailureLeavesRecord)
{
    CTaskParamsFake a;
    a.m_bEnabled = false;
    a.m_nValue[0] = 7;
    a.m_nValue[2] = -3;
    CMemFile file;
    ASSERT_TRUE(a.StoreToMemFile(&file));
    // The fake record stores as 16 bytes, so the 9-byte cut below ends partway through it.
    EXPECT_EQ(file.m_bytes.size(), 16u);
    CTaskParamsFake b;
    ASSERT_TRUE(b.LoadFromMemFile(&file));
    EXPECT_TRUE(b.IsEqual(a));

    CMemFile truncated;
    truncated.m_bytes.assign(file.m_bytes.begin(), file.m_bytes.begin() + 9);
    // c is loaded from a truncated file. Its flag is left at the default and value 0 is set to 42,
    // so after the failure any overwrite from the bytes that were read would show.
    CTaskParamsFake c;
    c.m_nValue[0] = 42;
    EXPECT_FALSE(c.LoadFromMemFile(&truncated));
    EXPECT_TRUE(c.m_bEnabled);
    EXPECT_EQ(c.m_nValue[0], 42);
    EXPECT_EQ(c.m_nValue[1], 0);
}

// An undo snapshot that cannot be read leaves the record exactly as it was,
// whatever the record's load rules would make of its own stored form (a
// resize record reads back at the default size, a load record's items come
// back without their images).
TEST(TaskParams, FailedUndoReadKeepsTheExactRecord)
{
    // Each case makes one of two different records of the same type, depending on bOther.
    struct SCase {
        const char* pszName;
        std::function<std::unique_ptr<CTaskParams>(bool bOther)> fnMake;
    };
    const SCase cases[] = {
        { "base",
            [](bool bOther) {
                auto p = std::make_unique<CTaskParams>();
                p->m_bEnabled = bOther;
                return p;
            } },
        { "resize",
            [](bool bOther) {
                auto p = std::make_unique<CTaskParamsResize>();
                p->m_nSizeIndex = bOther ? 0 : 3;
                return p;
            } },
        { "rotate",
            [](bool bOther) {
                auto p = std::make_unique<CTaskParamsRotate>();
                p->m_nAngle = bOther ? 5 : -1750;
                p->m_nCropMode = bOther ? 0 : 2;
                p->m_ptCrop[2].x = bOther ? 1 : 640;
                return p;
            } },
        { "tone mapping",
            [](bool bOther) {
                auto p = std::make_unique<CTaskParamsMapping>();
                p->m_bEnabled = bOther;
                p->nStrength = bOther ? 10 : 170;
                p->nEdgeDetection = bOther ? 0 : 2;
                return p;
            } },
        { "3D LUT",
            [](bool bOther) {
                auto p = std::make_unique<CTaskParams3DLut>();
                p->SetFileName(bOther ? "/o/other.cube" : "/l/Look.cube");
                p->m_nOpacity = bOther ? 100 : 40;
                return p;
            } },
        { "load",
            [](bool bOther) {
                auto p = std::make_unique<CTaskParamsLoad>();
                p->m_items.push_back(std::make_unique<CThumbItemProject>(bOther ? "/o/x.tif" : "/p/a.tif"));
                if (!bOther) {
                    p->m_items.push_back(std::make_unique<CThumbItemProject>("/p/b.tif"));
                    p->m_items.back()->m_nExposure = 2;
                }
                p->m_bNoiseReduction = !bOther;
                p->m_fRawWb[1] = bOther ? 0.0f : 1.5f;
                return p;
            } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The record is built from the first set of values and its stored bytes are kept. The
        // other record's bytes must differ from them, or a read that leaked values into the record
        // could not be seen.
        const std::unique_ptr<CTaskParams> pRecord = c.fnMake(false);
        CMemFile before;
        ASSERT_TRUE(pRecord->StoreToMemFile(&before));
        CMemFile other;
        ASSERT_TRUE(c.fnMake(true)->StoreToMemFile(&other));
        ASSERT_NE(before.m_bytes, other.m_bytes);
        // Every snapshot cut short.
        for (size_t nCut = 0; nCut < other.m_bytes.size(); ++nCut) {
            CMemFile cut;
            // The cast to long is there because iterator arithmetic takes a signed offset.
            cut.m_bytes.assign(other.m_bytes.begin(), other.m_bytes.begin() + static_cast<long>(nCut));
            EXPECT_FALSE(pRecord->LoadFromMemFile(&cut)) << nCut;
            CMemFile after;
            ASSERT_TRUE(pRecord->StoreToMemFile(&after));
            ASSERT_EQ(after.m_bytes, before.m_bytes) << "cut at " << nCut;
        }
    }
}

TEST(TaskBase, SetParamsSnapshotAndUpToDate)
{
    CFakeTask t(false);
    ASSERT_TRUE(t.Init());
    CTaskParamsFake p;
    // Equal parameters return false and the task stays up to date. A changed value returns true
    // and makes it stale until SnapshotParams runs. With a record, SnapshotParams also copies the
    // current parameters into it.
    EXPECT_FALSE(t.SetParams(p));
    EXPECT_TRUE(t.IsUpToDate());
    p.m_nValue[1] = 5;
    EXPECT_TRUE(t.SetParams(p));
    EXPECT_FALSE(t.IsUpToDate());
    t.SnapshotParams(nullptr);
    EXPECT_TRUE(t.IsUpToDate());
    CTaskParamsFake copy;
    t.SnapshotParams(&copy);
    EXPECT_EQ(copy.m_nValue[1], 5);
    // Disabling index 0 is enough for the task to report itself bypassed.
    t.SetEnabled(0, false);
    EXPECT_FALSE(t.IsEnabled(0));
    EXPECT_TRUE(t.QueryBypassed());
}

TEST(TaskBase, OutputImageBypassChain)
{
    CRecordingMessageTarget target;
    // Indices 0 to 3 are used here, with the generator at index 0.
    SFakeChain chain(3, &target);
    // Generator bypassed: hands on null.
    chain[0]->SetEnabled(0, false);
    // A disabled generator returns null, and the next task receives that null as its input.
    EXPECT_EQ(chain[0]->GetOutputImage(), nullptr);
    EXPECT_EQ(chain[1]->GetInputImage(), nullptr);
    chain[0]->SetEnabled(0, true);

    for (auto& t : chain.tasks)
        ASSERT_TRUE(t->m_pOutput->Allocate(4, 4));
    chain[2]->SetEnabled(0, false);
    chain[3]->SetEnabled(0, false);
    // Two bypassed tasks hand on the last real output.
    EXPECT_EQ(chain[3]->GetOutputImage(), chain[1]->m_pOutput.get());
    EXPECT_EQ(chain[2]->GetOutputImage(), chain[1]->m_pOutput.get());
    // An empty output reports the input.
    chain[1]->m_pOutput->FreeData();
    EXPECT_EQ(chain[1]->GetOutputImage(), chain[0]->m_pOutput.get());
    EXPECT_EQ(chain[3]->GetOutputImage(), chain[0]->m_pOutput.get());
}

TEST(TaskBase, HistogramSmoothing)
{
    CHistogram src, dst;
    src.Clear();
    src.m_bins[0] = 100;
    src.m_bins[1] = 4;
    src.m_bins[2] = 8;
    src.m_bins[128] = 10;
    src.m_bins[254] = 7;
    src.m_bins[255] = 1000;
    // Nonzero end bins in dst show that smoothing overwrites them with 0 rather than leaving them
    // alone.
    dst.m_bins[0] = dst.m_bins[255] = 5;
    // Each inner bin becomes (left + 2*centre + right) >> 2. For example, bin 1 is (100 + 2*4 + 8)
    // >> 2 = 29, bin 3 is (8 + 0 + 0) >> 2 = 2, and bin 128 is 20 >> 2 = 5.
    CTask::SmoothHistogram(src, dst);
    EXPECT_EQ(dst.m_bins[0], 0u);
    EXPECT_EQ(dst.m_bins[255], 0u);
    EXPECT_EQ(dst.m_bins[1], (100u + 8 + 8) >> 2); // 29
    EXPECT_EQ(dst.m_bins[2], (4u + 16 + 0) >> 2); // 5
    EXPECT_EQ(dst.m_bins[3], 2u);
    EXPECT_EQ(dst.m_bins[127], 2u);
    EXPECT_EQ(dst.m_bins[128], 5u);
    EXPECT_EQ(dst.m_bins[129], 2u);
    EXPECT_EQ(dst.m_bins[253], 1u);
    EXPECT_EQ(dst.m_bins[254], (14u + 1000) >> 2); // 253
    // The total must be the sum of the smoothed bins.
    uint32_t nSum = 0;
    for (uint32_t v : dst.m_bins)
        nSum += v;
    EXPECT_EQ(dst.m_nTotal, nSum);
}

TEST(TaskBase, UpdatePreviewBuildsDisplayCopy)
{
    CRecordingMessageTarget target;
    SFakeChain chain(1, &target);
    chain.RunFrom(chain[1]);
    ASSERT_EQ(chain[1]->m_nState.load(), TASK_STATE_DONE);
    EXPECT_TRUE(chain[1]->m_bPreviewStale);
    // After a run the preview is stale, and asking with the second flag true returns an empty
    // image.
    CAImage* pCopy = chain[1]->GetPreviewImage(false, true);
    EXPECT_TRUE(pCopy->IsEmpty()); // deferred: still stale
    // Asking with false builds m_pPreview at the output's size and clears the stale flag.
    pCopy = chain[1]->GetPreviewImage(false, false);
    ASSERT_EQ(pCopy, chain[1]->m_pPreview.get());
    ASSERT_EQ(pCopy->GetWidth(false), kFakeWidth);
    EXPECT_FALSE(chain[1]->m_bPreviewStale);
    uint8_t rgb[3];
    const uint16_t v = FirstSample(chain[1]->m_pOutput.get(), 5, 3);
    pCopy->GetPixelRGB8(rgb, 5, 3);
    // The 8-bit red value is the high byte of the 16-bit sample, so a sample of 0x1234 would show
    // as 0x12.
    EXPECT_EQ(rgb[0], v >> 8);
    // All four preview histograms have the same zeroed end bins that the smoothing test expects.
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(pCopy->m_histogram[c].m_bins[0], 0u);
        EXPECT_EQ(pCopy->m_histogram[c].m_bins[255], 0u);
    }
    // A bypassed task shows the display copy of the task before it.
    chain[1]->SetEnabled(0, false);
    chain.RunFrom(chain[1]);
    EXPECT_TRUE(chain[1]->m_bBypassed);
    // The bypassed task hands back the very same preview object as its predecessor, not a copy of
    // it.
    EXPECT_EQ(chain[1]->GetPreviewImage(false, false), chain[0]->GetPreviewImage(false, false));
}

} // namespace

namespace {

// Every byte of every pixel plane of a bordered image, compared with the
// wrapped columns (right of the nominal width) and mirrored rows (above and
// below it) of the original.
void ExpectBordered(const CAImage& plane, const std::vector<std::vector<uint8_t>>& original, uint32_t nBpp, uint32_t W,
    uint32_t H, uint32_t b, int32_t nMode)
{
    // Mode 1 widens, mode 2 heightens and mode 3 does both. With W=13, H=9, b=2 and mode 3 the
    // plane is 17x17 and the picture starts at row 4.
    const bool bWide = nMode == 1 || nMode == 3, bTall = nMode == 2 || nMode == 3;
    const uint32_t nRealW = bWide ? W + 2 * b : W, nRealH = bTall ? H + 4 * b : H;
    ASSERT_EQ(plane.GetWidth(false), nRealW);
    ASSERT_EQ(plane.GetHeight(false), nRealH);
    const uint32_t top = bTall ? 2 * b : 0;
    for (uint32_t y = 0; y < nRealH; ++y) {
        // Rows above and below the picture mirror the picture's rows.
        int64_t sy = static_cast<int64_t>(y) - top;
        // Mirror worked for top = 4: y=0 gives sy=-4, then 3; y=3 gives sy=0. At the bottom, y=13
        // gives sy=9, which becomes 2*9-9-1 = 8.
        if (sy < 0)
            sy = -sy - 1;
        if (sy >= static_cast<int64_t>(H))
            sy = 2 * static_cast<int64_t>(H) - sy - 1;
        for (uint32_t x = 0; x < nRealW; ++x) {
            // Columns past W repeat from the left, so with W=13 column 15 compares against column
            // 2.
            const uint32_t sx = x % W;
            ASSERT_EQ(std::memcmp(plane.GetPixelPtr(y, x), &original[static_cast<size_t>(sy)][sx * nBpp], nBpp), 0)
                << "pixel " << x << ", " << y << " mode " << nMode;
        }
    }
}

} // namespace

TEST(TaskBorders, EveryPlaneOfPlainAndCompositeImagesIsBorderedAndRestored)
{
    // Odd sizes and b=2 keep the wrapped and mirrored regions from lining up with the picture's
    // own edges.
    constexpr uint32_t W = 13, H = 9, b = 2;
    for (int32_t nMode : { 1, 2, 3 })
        for (bool bComposite : { false, true }) {
            SCOPED_TRACE(testing::Message() << "mode " << nMode << (bComposite ? " luma/chroma" : " RGB"));
            SFakeChain chain(1, nullptr);
            std::unique_ptr<CAImage> pImage;
            if (bComposite)
                pImage = std::make_unique<CAImageYUV16>();
            else
                pImage = std::make_unique<CAImageRGB16>();
            ASSERT_TRUE(pImage->Allocate(W, H));
            std::vector<CAImage*> planes { pImage.get() };
            // For a luma/chroma image each plane is bordered and checked on its own, with its own
            // bytes per pixel.
            if (bComposite)
                planes = { static_cast<CAImageYUV16*>(pImage.get())->m_pLuma,
                    static_cast<CAImageYUV16*>(pImage.get())->m_pChroma };
            // Distinct bytes in every plane, and the originals kept per row.
            std::vector<std::vector<std::vector<uint8_t>>> originals;
            for (size_t k = 0; k < planes.size(); ++k) {
                const uint32_t nBpp = static_cast<uint32_t>(planes[k]->GetBytesPerPixel());
                std::vector<std::vector<uint8_t>> rows;
                for (uint32_t y = 0; y < H; ++y) {
                    uint8_t* p = planes[k]->GetRow(y);
                    for (uint32_t i = 0; i < W * nBpp; ++i)
                        p[i] = static_cast<uint8_t>(i * 7 + y * 31 + k * 101 + 1);
                    rows.emplace_back(p, p + W * nBpp);
                }
                originals.push_back(std::move(rows));
            }
            ASSERT_TRUE(chain[1]->AddImageBorders(pImage.get(), b, nMode));
            // GetWidth(true) and GetHeight(true) still give the picture's size, while the
            // unflagged calls in ExpectBordered return the bordered size.
            EXPECT_EQ(pImage->GetWidth(true), W);
            EXPECT_EQ(pImage->GetHeight(true), H);
            for (size_t k = 0; k < planes.size(); ++k)
                ExpectBordered(
                    *planes[k], originals[k], static_cast<uint32_t>(planes[k]->GetBytesPerPixel()), W, H, b, nMode);
            // After removal every plane is back to H rows, with each row byte-for-byte as saved.
            ASSERT_TRUE(CTask::RemoveImageBorders(pImage.get()));
            for (size_t k = 0; k < planes.size(); ++k) {
                ASSERT_EQ(planes[k]->GetHeight(false), H);
                for (uint32_t y = 0; y < H; ++y)
                    EXPECT_EQ(std::memcmp(planes[k]->GetRow(y), originals[k][y].data(), originals[k][y].size()), 0)
                        << "plane " << k << " row " << y;
            }
        }
}

namespace {

// Runs with the state set up by CAppStateFixture and adds nothing of its own.
class DisplayCopyTest : public CAppStateFixture { };

// The display copy is made on the worker threads: every worker count gives
// the bytes of one call of the output's row copy and the same histograms,
// for a 16-bit RGB output copied plainly and a luma/chroma output copied
// through the display table, at a height that the workers' rows do not
// divide.
TEST_F(DisplayCopyTest, EveryWorkerCountGivesTheSameCopyAndHistograms)
{
    // 37 rows do not divide evenly among 2, 3, 7 or 32 workers, and 32 workers leave some with a
    // single row.
    constexpr uint32_t W = 61, H = 37;
    CColorProfile srgb;
    ASSERT_TRUE(srgb.LoadFromResource(350));
    for (bool bLuma : { false, true }) {
        SCOPED_TRACE(bLuma ? "luma/chroma through the table" : "RGB copied");
        CRecordingMessageTarget view;
        CFakeTask task(true);
        task.m_pView = &view;
        // The output must exist before it can be swapped for a luma/chroma image or allocated.
        ASSERT_TRUE(task.Init() && task.CreateOutput());
        CTasks tasks;
        tasks.AddTask(&task);
        if (bLuma) {
            tasks.m_bColorManaged = true;
            // A color-managed list with one transform set gives GetDisplayLut a table, used both
            // by the reference copy and by the preview.
            ASSERT_EQ(tasks.SetColorTransform(srgb.CreateTransformTo(&g_app.displayProfile), true), 1);
            task.m_pOutput = std::make_unique<CAImageYUV16>();
            // The replaced output is pointed back at its task, as the default output would be.
            task.m_pOutput->m_pTask = &task;
        }
        ASSERT_TRUE(task.m_pOutput->Allocate(W, H));
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                // Each sample is derived from the pixel's coordinates, so the fill can be repeated
                // and neighbouring pixels differ.
                const uint32_t i = x * 7919u + y * 104729u;
                if (bLuma) {
                    auto* pYuv = static_cast<CAImageYUV16*>(task.m_pOutput.get());
                    *reinterpret_cast<uint16_t*>(pYuv->m_pLuma->GetPixelPtr(y, x))
                        = static_cast<uint16_t>((i * 2654435761u) >> 16);
                    auto* c = reinterpret_cast<int16_t*>(pYuv->m_pChroma->GetPixelPtr(y, x));
                    c[0] = static_cast<int16_t>((i * 40503u) >> 2);
                    c[1] = static_cast<int16_t>((i * 9973u + 17) >> 3);
                } else {
                    auto* p = reinterpret_cast<uint16_t*>(task.m_pOutput->GetPixelPtr(y, x));
                    p[0] = static_cast<uint16_t>((i * 2654435761u) >> 16);
                    p[1] = static_cast<uint16_t>((i * 2246822519u) >> 16);
                    p[2] = static_cast<uint16_t>((i * 3266489917u) >> 16);
                }
            }
        // The copy that one call of the output's row copy makes.
        CAImageRGB8 reference;
        ASSERT_TRUE(reference.Allocate(W, H));
        // The reference is one call over all H rows and W columns, made without the worker
        // threads.
        if (bLuma)
            task.m_pOutput->CopyRowsThroughLUTTo(&reference, tasks.GetDisplayLut().get(), 0, 0, H, W);
        else
            task.m_pOutput->CopyRowsTo(&reference, 0, 0, H, W);
        std::vector<uint8_t> want;
        for (uint32_t y = 0; y < H; ++y)
            want.insert(want.end(), reference.GetPixelPtr(y, 0), reference.GetPixelPtr(y, 0) + 3 * W);
        // Not a blank picture: the pixels differ.
        ASSERT_NE(std::count(want.begin(), want.end(), want[0]), static_cast<long>(want.size()));
        std::vector<uint32_t> firstBins;
        for (int32_t nThreads : { 1, 2, 3, 7, 32 }) {
            g_app.nWorkerThreads = nThreads;
            // Whatever the last copy left is overwritten.
            if (!task.m_pPreview->IsEmpty())
                task.m_pPreview->Fill(0x005A5A5Au);
            task.UpdatePreview(true);
            // The first call's result is not checked. The second must succeed and leave the copy
            // in m_pPreview.
            ASSERT_TRUE(task.UpdatePreview(false)) << nThreads;
            const CAImage& copy = *task.m_pPreview;
            ASSERT_EQ(copy.GetWidth(false), W);
            ASSERT_EQ(copy.GetHeight(false), H);
            std::vector<uint8_t> bytes;
            for (uint32_t y = 0; y < H; ++y)
                bytes.insert(bytes.end(), copy.GetPixelPtr(y, 0), copy.GetPixelPtr(y, 0) + 3 * W);
            std::vector<uint32_t> bins;
            // Every histogram's bins and its total are flattened into one vector, so a single
            // comparison covers them all.
            for (const CHistogram& h : copy.m_histogram) {
                bins.insert(bins.end(), std::begin(h.m_bins), std::end(h.m_bins));
                bins.push_back(h.m_nTotal);
            }
            EXPECT_EQ(bytes, want) << nThreads << " workers";
            EXPECT_GT(copy.m_histogram[3].m_nTotal, 0u);
            // Bytes are compared against the single-call reference, but histograms only against
            // those from the first worker count.
            if (firstBins.empty())
                firstBins = bins;
            EXPECT_EQ(bins, firstBins) << nThreads << " workers";
        }
    }
}

} // namespace
