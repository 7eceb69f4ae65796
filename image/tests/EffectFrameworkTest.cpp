/*
 * Tests of the CAImageEffect framework: how Run splits rows into bands, sizes, reuses, borrows and
 * frees the work buffer, orders Prepare, Finish and the GPU calls, maps band progress into the
 * task's range, and reacts to stop events and failing bands. CProbeEffect overrides each hook to
 * record what it was given; its ProcessRows either inverts 8-bit pixels or, in two-phase mode,
 * writes row sums into the shared buffer, waits at the barrier and adds the total, so a band that
 * left the barrier early changes the result. CCountingTask counts allocations and can fail them.
 * Tests set g_app's worker count and GPU switch before each Run.
 */
#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"
#include "image/effects/CAImageEffect.h"
#include "platform/Event.h"

#include "EffectTestImages.h"

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

using namespace efftest;

namespace {

// One band as the framework handed it out: its index, the band count and its rows [nFirstRow,
// nEndRow).
struct SBand {
    int32_t nThread, nThreads, nFirstRow, nEndRow;
    // The defaulted comparison lets whole band lists be compared with EXPECT_EQ.
    bool operator==(const SBand&) const = default;
};

// A probe effect on 8-bit gray images. One phase: dst = 255 - src. Two
// phases: the first writes each row's sum into the work buffer, the second
// adds the sum over all rows to every pixel, so that a band that passed the
// barrier too early gives another result.
class CProbeEffect : public CAImageEffect {
public:
    // Records the thread count the framework sizes the buffer for; m_nNeed, when not negative,
    // replaces the default of 4 bytes per source row, one uint32_t row sum each.
    uint32_t GetBufferSize(CAImage* pImageSrc, CAImage*, CAImage*, int32_t nWorkerThreads) override
    {
        m_nBufferThreads = nWorkerThreads;
        if (m_nNeed >= 0)
            return static_cast<uint32_t>(m_nNeed);
        return pImageSrc != nullptr ? pImageSrc->m_nHeight * 4u : 0u;
    }
    // Counts every buffer change the framework reports, including SetBuffer.
    void OnBufferChanged() override { ++m_nBufferChanges; }
    int Prepare(CAImage*, CAImage*, CAImage*, CAImage*, CTaskProgress*) override
    {
        ++m_nPrepareCalls;
        // A throw here is reported by Run as -2, as the Prepare failure test shows.
        if (m_bPrepareThrows)
            throw std::bad_alloc();
        return m_nPrepareResult;
    }
    int Finish(CAImage*, CAImage*, CAImage*, CTaskProgress*, bool bOk) override
    {
        m_finishOk.push_back(bOk);
        return m_nFinishResult;
    }
    int GpuPrepare(CAImage*, CAImage*, CAImage*, CAImage*, CTaskProgress*) override
    {
        ++m_nGpuPrepareCalls;
        return m_nGpuPrepareResult;
    }
    int GpuRelease(CAImage*, CAImage*, CAImage*, CTaskProgress*, bool bOk) override
    {
        m_gpuReleaseOk.push_back(bOk);
        return 1;
    }
    int GpuProcess(
        CAImage* pSrc, CAImage* pSrc2, CAImage* pDst, CTaskProgress* pTask, bool bProgress, bool bRowsFromSrc) override
    {
        ++m_nGpuProcessCalls;
        // With a GPU path the probe succeeds at once; without one it defers to the base, which the
        // GPU test expects to yield 3.
        if (m_bHasGpuPath)
            return 1;
        return CAImageEffect::GpuProcess(pSrc, pSrc2, pDst, pTask, bProgress, bRowsFromSrc);
    }

    int ProcessRows(EffectJob* pJob) override
    {
        {
            // Bands call this at the same time on several threads, so every record is taken under
            // the mutex.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bands.push_back({ pJob->nThread, pJob->nThreads, pJob->nFirstRow, pJob->nEndRow });
            m_jobBuffers.push_back(pJob->pBuffer);
            m_bandThreads.push_back(std::this_thread::get_id());
        }
        // Runs before any row is done, so a test can hold a band back or fix its progress.
        if (m_pOnBandStart)
            m_pOnBandStart(pJob);
        // The chosen band returns m_nFailResult or throws without touching its rows.
        if (pJob->nThread == m_nFailBand) {
            if (m_bFailThrows)
                throw std::bad_alloc();
            return m_nFailResult;
        }
        // Every test passes CTestGray8 images, so the static casts hold.
        const auto* pSrc = static_cast<CTestGray8*>(pJob->pImageSrc);
        auto* pDst = static_cast<CTestGray8*>(pJob->pImageDst);
        const uint32_t nWidth = pSrc->m_nWidth;
        // Rows between stop tests depend on the width; see the stop-step test.
        const int32_t nStep = GetStopStep(nWidth);
        // The work buffer holds one uint32_t sum per row; each band writes only its own rows'
        // entries.
        auto* pSums = reinterpret_cast<uint32_t*>(pJob->pBuffer);
        for (int32_t y = pJob->nFirstRow; y < pJob->nEndRow; ++y) {
            uint32_t nSum = 0;
            for (uint32_t x = 0; x < nWidth; ++x) {
                const uint8_t v = *pSrc->Pixel(x, y);
                nSum += v;
                // One phase writes 255 - v at the pixel it just read, which also works in place.
                if (!m_bTwoPhase)
                    *pDst->Pixel(x, y) = static_cast<uint8_t>(255 - v);
            }
            if (m_bTwoPhase)
                pSums[y] = nSum;
            ++m_nRowsDone;
            // Setting the stop event on a chosen row lets tests stop a run at a known point.
            if (y == m_nStopAtRow)
                pJob->pTask->m_pStopEvent->SetEvent();
            pJob->SetRowProgress(y);
            if (m_bTwoPhase)
                pJob->nProgress = pJob->nProgress / 2;
            // Each band returns 0 after the first stop row on which the stop event is found set.
            if (pJob->IsStopRow(y, nStep))
                return 0;
        }
        if (!m_bTwoPhase)
            return 1;
        // No band may read the sums before every band has written them; a false return means the
        // barrier was released by a stop or failure.
        if (!WaitBarrier(pJob->pBarrier))
            return 0;
        uint32_t nTotal = 0;
        // The total over all rows wraps in uint32_t and is truncated again to 8 bits per pixel,
        // which every band count does alike.
        for (uint32_t y = 0; y < pSrc->m_nHeight; ++y)
            nTotal += pSums[y];
        for (int32_t y = pJob->nFirstRow; y < pJob->nEndRow; ++y) {
            for (uint32_t x = 0; x < nWidth; ++x)
                *pDst->Pixel(x, y) = static_cast<uint8_t>(*pSrc->Pixel(x, y) + nTotal);
            pJob->SetRowProgress(y);
            // The second phase maps its progress onto 50..100.
            pJob->nProgress = 50 + pJob->nProgress / 2;
            if (pJob->IsStopRow(y, nStep))
                return 0;
        }
        return 1;
    }

    // Bands record in completion order; sorting by index gives a fixed order to compare.
    std::vector<SBand> Bands()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<SBand> bands = m_bands;
        std::sort(bands.begin(), bands.end(), [](const SBand& a, const SBand& b) { return a.nThread < b.nThread; });
        return bands;
    }

    // Parameters.
    int64_t m_nNeed = -1;
    int m_nPrepareResult = 1;
    bool m_bPrepareThrows = false;
    int m_nFinishResult = 1;
    int m_nGpuPrepareResult = 1;
    bool m_bHasGpuPath = false;
    bool m_bTwoPhase = false;
    int32_t m_nFailBand = -1;
    int m_nFailResult = -1;
    bool m_bFailThrows = false;
    int32_t m_nStopAtRow = -1;
    // Called at the start of each band with its job, before any row is done.
    std::function<void(EffectJob*)> m_pOnBandStart;

    // Records.
    int32_t m_nBufferThreads = 0;
    int m_nBufferChanges = 0;
    int m_nPrepareCalls = 0;
    std::vector<bool> m_finishOk;
    int m_nGpuPrepareCalls = 0;
    int m_nGpuProcessCalls = 0;
    std::vector<bool> m_gpuReleaseOk;
    // Atomic, as bands count their rows concurrently.
    std::atomic<int32_t> m_nRowsDone { 0 };
    std::mutex m_mutex;
    std::vector<SBand> m_bands;
    std::vector<uint8_t*> m_jobBuffers;
    std::vector<std::thread::id> m_bandThreads;
};

// A task whose allocator can be made to fail; counts its calls.
class CCountingTask : public CTaskProgress {
public:
    // Counts each call and returns nullptr instead of a buffer when m_bFail is set.
    uint8_t* AllocBuffer(size_t nSize) override
    {
        ++m_nAllocs;
        return m_bFail ? nullptr : CTaskProgress::AllocBuffer(nSize);
    }
    int m_nAllocs = 0;
    bool m_bFail = false;
};

class EffectFrameworkTest : public CAppStateFixture { };

// Output of the probe effect with nThreads bands, in place or not.
std::vector<uint8_t> RunProbe(bool bTwoPhase, uint32_t nWidth, uint32_t nHeight, int nThreads, bool bInPlace)
{
    // Out of place the destination starts at 0xEE, so a byte no band wrote would change the
    // comparison.
    auto pSrc = MakePatternImage<CTestGray8>(nWidth, nHeight);
    CTestGray8 dst;
    CTestGray8* pDst = pSrc.get();
    if (!bInPlace) {
        EXPECT_TRUE(dst.Allocate(nWidth, nHeight));
        dst.FillBytes(0xEE);
        pDst = &dst;
    }
    CProbeEffect effect;
    effect.m_bTwoPhase = bTwoPhase;
    // The last bool before the count takes the bands from the source's rows.
    EXPECT_EQ(1, effect.Run(pSrc.get(), nullptr, nullptr, pDst, nullptr, false, true, nThreads));
    return PixelBytes(*pDst);
}

} // namespace

// Bands are at least four rows high: the count is clamped to 1..32 (-1 takes the worker count,
// itself clamped), the height is the larger of 4 and the rows over the count rounded up, and only
// as many bands run as that height needs. Example: 10 rows in 8 bands asks for 2 rows each, which
// becomes 4, giving 0-4, 4-8 and 8-10.
TEST_F(EffectFrameworkTest, SplitsRowsIntoBandsOfAtLeastFourRows)
{
    struct SCase {
        int nThreads;
        int32_t nWorkers;
        uint32_t nRows;
        bool bRowsFromSrc;
        std::vector<std::pair<int32_t, int32_t>> bands;
    };
    const std::vector<SCase> cases = {
        { -1, 8, 10, true, { { 0, 4 }, { 4, 8 }, { 8, 10 } } },
        { -1, 8, 0, true, { { 0, 0 } } },
        { 2, 1, 10, true, { { 0, 5 }, { 5, 10 } } },
        { 3, 1, 10, true, { { 0, 4 }, { 4, 8 }, { 8, 10 } } },
        { 32, 1, 3, true, { { 0, 3 } } },
        { 7, 1, 100, true, { { 0, 15 }, { 15, 30 }, { 30, 45 }, { 45, 60 }, { 60, 75 }, { 75, 90 }, { 90, 100 } } },
        { 4, 1, 16, true, { { 0, 4 }, { 4, 8 }, { 8, 12 }, { 12, 16 } } },
        // The destination's rows when bRowsFromSrc is false (it has 9 rows).
        { 2, 1, 20, false, { { 0, 5 }, { 5, 9 } } },
        // Counts outside 1..32 are clamped.
        { 0, 1, 10, true, { { 0, 10 } } },
        { -7, 1, 10, true, { { 0, 10 } } },
        { 40, 1, 200, true, {} },
        { -1, 0, 10, true, { { 0, 10 } } },
        { -1, 50, 200, true, {} },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(
            testing::Message() << "nThreads " << c.nThreads << " workers " << c.nWorkers << " rows " << c.nRows);
        // Sets the worker count that a requested count of -1 uses.
        g_app.nWorkerThreads = c.nWorkers;
        auto pSrc = MakePatternImage<CTestGray8>(5, c.nRows);
        auto pDst = MakePatternImage<CTestGray8>(5, c.bRowsFromSrc ? c.nRows : 9);
        CProbeEffect effect;
        EXPECT_EQ(1, effect.Run(pSrc.get(), nullptr, nullptr, pDst.get(), nullptr, false, c.bRowsFromSrc, c.nThreads));
        std::vector<SBand> expected;
        for (size_t i = 0; i < c.bands.size(); ++i)
            expected.push_back(
                { static_cast<int32_t>(i), static_cast<int32_t>(c.bands.size()), c.bands[i].first, c.bands[i].second });
        if (c.bands.empty()) {
            // 200 rows in 32 bands of 7 (ceil(200 / 32)), the last one short.
            for (int32_t i = 0; i < 29; ++i)
                expected.push_back({ i, 29, i * 7, std::min(i * 7 + 7, 200) });
        }
        EXPECT_EQ(expected, effect.Bands());
        // Every band gets the effect's own buffer pointer, the same for all bands.
        for (uint8_t* p : effect.m_jobBuffers)
            EXPECT_EQ(effect.m_pBuffer, p);
    }
}

TEST_F(EffectFrameworkTest, RowFunctionAndValueReachEveryBand)
{
    // A lambda that captures nothing converts to the function pointer, so the sum lives in a
    // static that is reset before each run.
    static std::atomic<int32_t> s_nSum;
    s_nSum = 0;
    auto pImage = MakePatternImage<CTestGray8>(3, 12);
    CProbeEffect effect;
    const EffectRowFunc pFunc = [](EffectJob* pJob) {
        s_nSum += pJob->nValue;
        return 1;
    };
    EXPECT_EQ(1,
        effect.ProcessMultiThreaded(pFunc, pImage.get(), nullptr, nullptr, pImage.get(), nullptr, false, true, 3, 7));
    EXPECT_EQ(21, s_nSum.load());
    EXPECT_TRUE(effect.Bands().empty()); // ProcessRows was not called
}

TEST_F(EffectFrameworkTest, ZeroRowsRunOneEmptyBand)
{
    CTestGray8 src, dst;
    ASSERT_TRUE(src.Allocate(0, 0));
    ASSERT_TRUE(dst.Allocate(0, 0));
    CProbeEffect effect;
    effect.m_bTwoPhase = true;
    // Eight bands requested for no rows still run one band over [0, 0), and Finish sees success.
    EXPECT_EQ(1, effect.Run(&src, nullptr, nullptr, &dst, nullptr, false, true, 8));
    EXPECT_EQ((std::vector<SBand> { { 0, 1, 0, 0 } }), effect.Bands());
    EXPECT_EQ((std::vector<bool> { true }), effect.m_finishOk);
}

TEST_F(EffectFrameworkTest, ResultsAreIdenticalForAnyBandCountInPlaceOrNot)
{
    struct SSize {
        uint32_t nWidth, nHeight;
    };
    for (const bool bTwoPhase : { false, true }) {
        for (const SSize size : { SSize { 61, 101 }, SSize { 7, 33 }, SSize { 3, 5 }, SSize { 13, 1 } }) {
            SCOPED_TRACE(
                testing::Message() << "two-phase " << bTwoPhase << " size " << size.nWidth << "x" << size.nHeight);
            // The single-band, out-of-place run is the reference for all other band counts and for
            // in place.
            const std::vector<uint8_t> reference = RunProbe(bTwoPhase, size.nWidth, size.nHeight, 1, false);
            for (const int nThreads : { 1, 2, 3, 7, 32 }) {
                EXPECT_EQ(reference, RunProbe(bTwoPhase, size.nWidth, size.nHeight, nThreads, false))
                    << nThreads << " bands";
                EXPECT_EQ(reference, RunProbe(bTwoPhase, size.nWidth, size.nHeight, nThreads, true))
                    << nThreads << " bands in place";
            }
        }
    }
    // The reference itself: 255 - (x + 10y) for one phase.
    const std::vector<uint8_t> one = RunProbe(false, 3, 2, 1, false);
    // Pixel x + 10y inverted: row 0 gives 255, 254, 253 and row 1 gives 245, 244, 243.
    EXPECT_EQ((std::vector<uint8_t> { 255, 254, 253, 245, 244, 243 }), one);
}

TEST_F(EffectFrameworkTest, OneBandWithoutProgressRunsOnTheCallersThread)
{
    auto pImage = MakePatternImage<CTestGray8>(4, 4);
    CProbeEffect effect;
    effect.m_bTwoPhase = true; // the one-band barrier returns at once
    // With one band and no task, the band runs directly on the calling thread.
    EXPECT_EQ(1, effect.Run(pImage.get(), nullptr, nullptr, pImage.get(), nullptr, true, true, 1));
    ASSERT_EQ(1u, effect.m_bandThreads.size());
    EXPECT_EQ(std::this_thread::get_id(), effect.m_bandThreads[0]);

    // Several bands, or one band whose progress is mapped: worker threads.
    CTaskProgress task;
    CProbeEffect other;
    // Adding a task moves even one band onto a worker thread.
    EXPECT_EQ(1, other.Run(pImage.get(), nullptr, nullptr, pImage.get(), &task, true, true, 1));
    ASSERT_EQ(1u, other.m_bandThreads.size());
    EXPECT_NE(std::this_thread::get_id(), other.m_bandThreads[0]);
}

// A second Run keeps the owned buffer when its size is at most 8192 bytes above the new need:
// 20000 - 8192 = 11808 keeps it, 11807 replaces it, and any larger need replaces it too.
TEST_F(EffectFrameworkTest, OwnedBufferIsReusedUpTo8192BytesTooLarge)
{
    struct SCase {
        int64_t nNeed;
        bool bReplaced;
        uint32_t nSizeAfter;
    };
    const SCase cases[] = {
        { 20000, false, 20000 },
        { 15000, false, 20000 },
        { 11808, false, 20000 }, // 8192 too large
        { 11807, true, 11807 },
        { 10000, true, 10000 },
        { 25000, true, 25000 },
        { 0, true, 0 },
    };
    auto pImage = MakePatternImage<CTestGray8>(4, 4);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.nNeed);
        CProbeEffect effect;
        // The first run allocates exactly 20000 bytes and counts one buffer change.
        effect.m_nNeed = 20000;
        ASSERT_EQ(1, effect.Run(pImage.get(), nullptr, nullptr, pImage.get(), nullptr, false, true, 1));
        ASSERT_EQ(20000u, effect.m_nBufferSize);
        ASSERT_EQ(1, effect.m_nBufferChanges);
        uint8_t* pFirst = effect.m_pBuffer;

        effect.m_nNeed = c.nNeed;
        EXPECT_EQ(1, effect.Run(pImage.get(), nullptr, nullptr, pImage.get(), nullptr, false, true, 1));
        EXPECT_EQ(c.nSizeAfter, effect.m_nBufferSize);
        EXPECT_EQ(c.bReplaced ? 2 : 1, effect.m_nBufferChanges);
        if (!c.bReplaced) {
            EXPECT_EQ(pFirst, effect.m_pBuffer);
        }
        EXPECT_TRUE(effect.m_bOwnsBuffer);
        EXPECT_EQ(effect.m_pBuffer, effect.m_jobBuffers.back());
    }
}

TEST_F(EffectFrameworkTest, BorrowedBufferIsUsedWhenLargeEnoughAndNeverFreed)
{
    auto pImage = MakePatternImage<CTestGray8>(4, 4);
    std::vector<uint8_t> lent(300);
    {
        CProbeEffect effect;
        effect.m_nNeed = 200;
        // SetBuffer installs the lent memory as a borrowed buffer and counts as one buffer change.
        effect.SetBuffer(lent.data(), static_cast<uint32_t>(lent.size()));
        EXPECT_FALSE(effect.m_bOwnsBuffer);
        EXPECT_EQ(1, effect.m_nBufferChanges);
        EXPECT_EQ(1, effect.Run(pImage.get(), nullptr, nullptr, pImage.get(), nullptr, false, true, 2));
        EXPECT_EQ(lent.data(), effect.m_pBuffer);
        EXPECT_EQ(300u, effect.m_nBufferSize);
        EXPECT_EQ(lent.data(), effect.m_jobBuffers.at(0));
        // FreeBuffer refuses a borrowed buffer and leaves the pointer in place.
        EXPECT_FALSE(effect.FreeBuffer());
        EXPECT_EQ(lent.data(), effect.m_pBuffer);

        // Too small: -2, and neither Prepare nor any band runs.
        effect.m_nNeed = 301;
        // A borrowed buffer smaller than the need fails the run with -2 before Prepare, so Prepare
        // and Finish each keep their count of 1 from the first run.
        EXPECT_EQ(-2, effect.Run(pImage.get(), nullptr, nullptr, pImage.get(), nullptr, false, true, 2));
        EXPECT_EQ(1, effect.m_nPrepareCalls);
        EXPECT_EQ(1u, effect.m_finishOk.size());
        EXPECT_EQ(lent.data(), effect.m_pBuffer);
    } // the effect's destructor leaves the lent buffer alone
    // Writing to the lent memory after the effect is gone shows it was not freed.
    lent[0] = 1;

    // Replacing an owned buffer by a borrowed one frees the owned one.
    CProbeEffect effect;
    effect.m_nNeed = 64;
    ASSERT_EQ(1, effect.Run(pImage.get(), nullptr, nullptr, pImage.get(), nullptr, false, true, 1));
    EXPECT_TRUE(effect.m_bOwnsBuffer);
    // Installing a borrowed buffer replaces an owned one, and FreeBuffer afterwards has nothing
    // owned to give back.
    effect.SetBuffer(lent.data(), 300);
    EXPECT_EQ(lent.data(), effect.m_pBuffer);
    effect.SetBuffer(nullptr, 0);
    EXPECT_FALSE(effect.FreeBuffer());
}

TEST_F(EffectFrameworkTest, FreeBufferGivesBackAnOwnedBuffer)
{
    auto pImage = MakePatternImage<CTestGray8>(4, 4);
    CProbeEffect effect;
    // With no buffer yet, FreeBuffer returns false; it returns true only when it gave back an
    // owned buffer.
    EXPECT_FALSE(effect.FreeBuffer());
    effect.m_nNeed = 100;
    ASSERT_EQ(1, effect.Run(pImage.get(), nullptr, nullptr, pImage.get(), nullptr, false, true, 1));
    EXPECT_TRUE(effect.FreeBuffer());
    EXPECT_EQ(nullptr, effect.m_pBuffer);
    EXPECT_EQ(0u, effect.m_nBufferSize);
    EXPECT_FALSE(effect.FreeBuffer());
}

TEST_F(EffectFrameworkTest, ProcessingTasksAllocateThroughTheirAllocator)
{
    auto pImage = MakePatternImage<CTestGray8>(4, 4);
    // A task of kind 0 is not asked for memory; kind 1 allocates the buffer through AllocBuffer
    // once; both get 1000 bytes.
    for (const int32_t nKind : { 0, 1 }) {
        CCountingTask task;
        task.m_nKind = nKind;
        CProbeEffect effect;
        effect.m_nNeed = 1000;
        EXPECT_EQ(1, effect.Run(pImage.get(), nullptr, nullptr, pImage.get(), &task, false, true, 1));
        EXPECT_EQ(nKind != 0 ? 1 : 0, task.m_nAllocs);
        EXPECT_EQ(1000u, effect.m_nBufferSize);
    }
    // A failing allocator: -2 before Prepare, no buffer left.
    CCountingTask task;
    task.m_nKind = 1;
    task.m_bFail = true;
    CProbeEffect effect;
    effect.m_nNeed = 1000;
    // The failed allocation ends the run with -2 before Prepare and leaves no buffer or size
    // behind.
    EXPECT_EQ(-2, effect.Run(pImage.get(), nullptr, nullptr, pImage.get(), &task, false, true, 1));
    EXPECT_EQ(0, effect.m_nPrepareCalls);
    EXPECT_EQ(nullptr, effect.m_pBuffer);
    EXPECT_EQ(0u, effect.m_nBufferSize);
}

TEST_F(EffectFrameworkTest, BufferIsSizedForTheWorkerCountOrMoreBands)
{
    g_app.nWorkerThreads = 8;
    auto pImage = MakePatternImage<CTestGray8>(4, 40);
    // The buffer is sized for the larger of the worker count and the requested count clamped to
    // 32: 1 gives 8, 99 gives 32.
    const std::pair<int, int32_t> cases[] = { { 1, 8 }, { -1, 8 }, { 8, 8 }, { 32, 32 }, { 99, 32 } };
    for (const auto& [nThreads, nExpected] : cases) {
        CProbeEffect effect;
        EXPECT_EQ(1, effect.Run(pImage.get(), nullptr, nullptr, pImage.get(), nullptr, false, true, nThreads));
        EXPECT_EQ(nExpected, effect.m_nBufferThreads) << nThreads;
    }
}

TEST_F(EffectFrameworkTest, PrepareFailureIsReturnedAfterFinish)
{
    auto pImage = MakePatternImage<CTestGray8>(4, 8);
    struct SCase {
        int nPrepareResult;
        bool bThrows;
        int nExpected;
    };
    for (const SCase c :
        { SCase { -2, false, -2 }, SCase { -5, false, -5 }, SCase { 0, false, 0 }, SCase { 1, true, -2 } }) {
        CProbeEffect effect;
        effect.m_nPrepareResult = c.nPrepareResult;
        effect.m_bPrepareThrows = c.bThrows;
        EXPECT_EQ(c.nExpected, effect.Run(pImage.get(), nullptr, nullptr, pImage.get(), nullptr, false, true, 2));
        // Finish still runs once, with failure, and no band starts.
        EXPECT_EQ((std::vector<bool> { false }), effect.m_finishOk);
        EXPECT_TRUE(effect.Bands().empty());
    }
    // Finish's own result is the run's when the bands succeeded.
    CProbeEffect effect;
    effect.m_nFinishResult = -7;
    // When the bands succeed, a failing Finish result becomes the run's result.
    EXPECT_EQ(-7, effect.Run(pImage.get(), nullptr, nullptr, pImage.get(), nullptr, false, true, 2));
    EXPECT_EQ((std::vector<bool> { true }), effect.m_finishOk);
}

TEST_F(EffectFrameworkTest, GpuPathOnlyWithTheApplicationSwitch)
{
    auto pImage = MakePatternImage<CTestGray8>(4, 8);
    struct SCase {
        int32_t nUseGpu;
        bool bHasGpuPath;
        int nGpuPrepare;
        int nExpected;
        int nProcessCalls;
        bool bBandsRan;
    };
    // Switch 0 keeps the processor path with no GPU calls; switch 1 without a GPU path returns 3
    // and runs no band; a failing GpuPrepare is returned without GpuProcess.
    const SCase cases[] = {
        { 0, false, 1, 1, 0, true }, // switch off: the CPU path
        { 1, false, 1, 3, 1, false }, // no GPU path: 3
        { 1, true, 1, 1, 1, false }, { 2, true, -4, -4, 0, false }, // GpuPrepare failure
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "switch " << c.nUseGpu << " path " << c.bHasGpuPath);
        g_app.gpu.nUseGpu = c.nUseGpu;
        CProbeEffect effect;
        // The effect asks for the GPU; the application switch decides whether it gets it.
        effect.m_bUseGpu = true;
        effect.m_bHasGpuPath = c.bHasGpuPath;
        effect.m_nGpuPrepareResult = c.nGpuPrepare;
        EXPECT_EQ(c.nExpected, effect.Run(pImage.get(), nullptr, nullptr, pImage.get(), nullptr, false, true, 2));
        EXPECT_EQ(c.nProcessCalls, effect.m_nGpuProcessCalls);
        EXPECT_EQ(c.bBandsRan, !effect.Bands().empty());
        const bool bOk = c.nExpected == 1;
        EXPECT_EQ((std::vector<bool> { bOk }), effect.m_finishOk);
        // GpuRelease runs once whenever the switch is on, with the same success flag as Finish.
        EXPECT_EQ(c.nUseGpu != 0 ? std::vector<bool> { bOk } : std::vector<bool> {}, effect.m_gpuReleaseOk);
    }
    // A GPU-capable effect that does not ask for it stays on the processor.
    g_app.gpu.nUseGpu = 1;
    CProbeEffect effect;
    effect.m_bHasGpuPath = true;
    EXPECT_EQ(1, effect.Run(pImage.get(), nullptr, nullptr, pImage.get(), nullptr, false, true, 2));
    // m_bUseGpu left unset: the switch alone does not reach GpuPrepare.
    EXPECT_EQ(0, effect.m_nGpuPrepareCalls);
}

TEST_F(EffectFrameworkTest, StopTestStepIsTwoThousandDividedByWidth)
{
    const std::pair<uint32_t, int32_t> steps[]
        = { { 0, 1 }, { 1, 2000 }, { 666, 3 }, { 667, 2 }, { 1000, 2 }, { 1001, 1 }, { 2000, 1 }, { 3000, 1 } };
    for (const auto& [nWidth, nStep] : steps)
        EXPECT_EQ(nStep, GetStopStep(nWidth)) << nWidth;

    // The probe sets the stop event while doing row 3 and tests it after each
    // row whose index is a multiple of the step: it ends after that row.
    struct SCase {
        uint32_t nWidth;
        int32_t nRowsDone;
    };
    // Width 100 has step 20: the stop set on row 3 is found after row 20, so rows 0..20, 21 rows,
    // are done; width 400 has step 5 and ends after row 5, 6 rows.
    for (const SCase c : { SCase { 100, 21 }, SCase { 700, 5 }, SCase { 500, 5 }, SCase { 400, 6 }, SCase { 2000, 4 },
             SCase { 3000, 4 }, SCase { 0, 4 } }) {
        SCOPED_TRACE(c.nWidth);
        auto pImage = MakePatternImage<CTestGray8>(c.nWidth, 60);
        CEventReset stop;
        CTaskProgress task;
        task.m_pStopEvent = &stop;
        CProbeEffect effect;
        effect.m_nStopAtRow = 3;
        // A single band with a task still stops with 0 and Finish with failure.
        EXPECT_EQ(0, effect.Run(pImage.get(), nullptr, nullptr, pImage.get(), &task, false, true, 1));
        EXPECT_EQ(c.nRowsDone, effect.m_nRowsDone.load());
        EXPECT_EQ((std::vector<bool> { false }), effect.m_finishOk);
    }
}

TEST_F(EffectFrameworkTest, StopDuringARunReturnsZeroAndFinishesWithFailure)
{
    // Band 0 sets the stop event on its first row; the other bands end at
    // their next stop test or are released from the barrier.
    for (const bool bTwoPhase : { false, true }) {
        for (const int nThreads : { 1, 3, 7 }) {
            SCOPED_TRACE(testing::Message() << "two-phase " << bTwoPhase << " bands " << nThreads);
            auto pImage = MakePatternImage<CTestGray8>(100, 70);
            CEventReset stop;
            CTaskProgress task;
            task.m_pStopEvent = &stop;
            CProbeEffect effect;
            effect.m_bTwoPhase = bTwoPhase;
            effect.m_nStopAtRow = 0;
            // Whichever band sees the stop first, every band ends and the run returns 0.
            EXPECT_EQ(0, effect.Run(pImage.get(), nullptr, nullptr, pImage.get(), &task, true, true, nThreads));
            EXPECT_EQ((std::vector<bool> { false }), effect.m_finishOk);
        }
    }
    // A stop event set before the run.
    auto pImage = MakePatternImage<CTestGray8>(100, 70);
    CEventReset stop;
    stop.SetEvent();
    CTaskProgress task;
    task.m_pStopEvent = &stop;
    CProbeEffect effect;
    effect.m_bTwoPhase = true;
    // The preset stop ends the run with 0 even in two-phase mode, where bands could otherwise wait
    // in the barrier.
    EXPECT_EQ(0, effect.Run(pImage.get(), nullptr, nullptr, pImage.get(), &task, false, true, 4));
    EXPECT_EQ((std::vector<bool> { false }), effect.m_finishOk);
}

TEST_F(EffectFrameworkTest, FailingBandReleasesTheOthersFromTheBarrier)
{
    // Band 2 fails once the others are about to wait in the barrier; there is
    // no stop event to release them, so only the failed band can.
    struct SCase {
        int nFailResult;
        bool bThrows;
        int nExpected;
    };
    for (const SCase c :
        { SCase { -1, false, 0 }, SCase { 5, false, 0 }, SCase { 0, false, 0 }, SCase { 1, true, -2 } }) {
        SCOPED_TRACE(c.nFailResult);
        auto pImage = MakePatternImage<CTestGray8>(9, 16);
        // Bands 0, 1 and 3 count down at their start; band 2 waits for all three before failing,
        // so the others are at or near the barrier.
        std::latch othersReady(3);
        CProbeEffect effect;
        effect.m_bTwoPhase = true;
        effect.m_nFailBand = 2;
        effect.m_nFailResult = c.nFailResult;
        effect.m_bFailThrows = c.bThrows;
        effect.m_pOnBandStart = [&](EffectJob* pJob) {
            if (pJob->nThread == 2)
                othersReady.wait();
            else
                othersReady.count_down();
        };
        EXPECT_EQ(c.nExpected, effect.Run(pImage.get(), nullptr, nullptr, pImage.get(), nullptr, false, true, 4));
        // All four bands started even though one failed.
        EXPECT_EQ(4u, effect.Bands().size());
        EXPECT_EQ((std::vector<bool> { false }), effect.m_finishOk);
    }
}

TEST_F(EffectFrameworkTest, ProgressIsMappedIntoTheCallersRange)
{
    // Each band reports a fixed percent and waits; band 0 then clears the
    // task's percent and waits until the dispatcher has written it again.
    struct SCase {
        std::vector<int32_t> progress;
        uint32_t nLo, nHi;
        int32_t nExpected;
    };
    // The shown percent is lo + average band percent x (hi - lo) / 100, truncated: bands at 10, 20
    // and 30 average 20, giving 20 + 20 x 40 / 100 = 28; 33 and 0 give 100 + 16 = 116.
    const std::vector<SCase> cases = {
        { { 50 }, 20, 60, 40 },
        { { 50, 50 }, 20, 60, 40 },
        { { 10, 20, 30 }, 20, 60, 28 }, // average 20
        { { 99, 100, 100, 100 }, 0, 100, 99 },
        { { 33, 0 }, 100, 200, 116 },
    };
    for (const SCase& c : cases) {
        const int32_t nBands = static_cast<int32_t>(c.progress.size());
        SCOPED_TRACE(testing::Message() << nBands << " bands, range " << c.nLo << "-" << c.nHi);
        // Four rows per band, so the requested count runs that many bands.
        auto pImage = MakePatternImage<CTestGray8>(3, static_cast<uint32_t>(4 * nBands));
        CTaskProgress task;
        task.SetRange(c.nLo, c.nHi);
        std::latch reported(nBands);
        CEvent observed(true, false);
        std::atomic<int32_t> nSeen { -1 };
        CProbeEffect effect;
        effect.m_pOnBandStart = [&](EffectJob* pJob) {
            // Each band fixes its progress before any other step, so the dispatcher sees only
            // these values.
            pJob->nProgress = c.progress[static_cast<size_t>(pJob->nThread)];
            if (pJob->nThread != 0) {
                reported.count_down();
                // The other bands stay blocked, with their progress fixed, until band 0 has read
                // the task.
                observed.Lock();
                return;
            }
            // Band 0 waits until every band has set its progress, then clears the percent so only
            // a fresh dispatcher write counts.
            reported.arrive_and_wait();
            task.m_nPercent = -1;
            // The dispatcher writes it every 100 ms; the limit only turns a
            // broken mapping into a failure instead of a hang.
            for (int i = 0; i < 20000 && task.m_nPercent == -1; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            nSeen = task.m_nPercent.load();
            observed.SetEvent();
        };
        effect.m_nFailBand = -1;
        EXPECT_EQ(1, effect.Run(pImage.get(), nullptr, nullptr, pImage.get(), &task, true, true, nBands));
        EXPECT_EQ(c.nExpected, nSeen.load());
    }
}

TEST_F(EffectFrameworkTest, WaitBarrierSeparatesPhasesAndStopReleasesIt)
{
    // One band (or no barrier): at once, even with the stop event set.
    CEventReset stop;
    stop.SetEvent();
    // A barrier of one band, or no barrier, returns true at once even with the stop set.
    EffectBarrier single(1, &stop);
    EXPECT_TRUE(CAImageEffect::WaitBarrier(&single));
    EXPECT_TRUE(CAImageEffect::WaitBarrier(nullptr));

    // Three bands through two phases: each phase sees every band's first.
    {
        EffectBarrier barrier(3, nullptr);
        std::atomic<int> nPhase1 { 0 }, nPhase2 { 0 };
        std::atomic<bool> bOrdered { true };
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i)
            threads.emplace_back([&] {
                ++nPhase1;
                // No thread may leave the first wait before all three counted phase 1, and the
                // same barrier then serves the second phase.
                EXPECT_TRUE(CAImageEffect::WaitBarrier(&barrier));
                if (nPhase1 != 3)
                    bOrdered = false;
                ++nPhase2;
                EXPECT_TRUE(CAImageEffect::WaitBarrier(&barrier));
                if (nPhase2 != 3)
                    bOrdered = false;
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_TRUE(bOrdered);
    }

    // Two of three bands wait; the stop event releases them.
    {
        CEventReset stopLater;
        EffectBarrier barrier(3, &stopLater);
        EXPECT_EQ(&stopLater, barrier.hStop);
        EXPECT_EQ(3, barrier.nThreads);
        std::atomic<int> nReleased { 0 };
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&] {
                // With only two of three bands arriving, the stop event releases them and
                // WaitBarrier returns false.
                EXPECT_FALSE(CAImageEffect::WaitBarrier(&barrier));
                ++nReleased;
            });
        stopLater.SetEvent();
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(2, nReleased.load());
    }
}

// ForClaimedShares takes the phase, the number of lines, the share size and a progress base and
// span; it hands out consecutive shares to the callback and sets the job's progress to base + end
// x span / lines after each one.
TEST_F(EffectFrameworkTest, ClaimedSharesTakeEachPhasesLinesOnceWhileABandIsHeldUp)
{
    // Three bands through two phases: 100 rows in shares of 16, then 70
    // columns in shares of 32. Band 0 is held up until the others have run
    // out of rows, so it takes none of them; after the barrier the phase's
    // own counter hands out the columns from the first.
    struct SShare {
        int32_t nPhase, nFirst, nEnd, nThread;
        auto operator<=>(const SShare&) const = default;
    };
    constexpr int32_t kRows = 100, kRowClaim = 16, kColumns = 70, kColumnClaim = 32;
    EffectBarrier barrier(3, nullptr);
    std::array<EffectJob, 3> jobs;
    std::mutex mutex;
    std::vector<SShare> shares;
    std::latch othersDone(2);
    std::array<int, 3> results {};
    auto band = [&](int32_t t) {
        EffectJob& job = jobs[static_cast<size_t>(t)];
        job.nThread = t;
        job.nThreads = 3;
        job.pBarrier = &barrier;
        auto record = [&](int32_t nPhase) {
            // The callback records the share under the mutex and returns true to go on.
            return [&, nPhase](int32_t nFirst, int32_t nEnd) {
                std::lock_guard<std::mutex> lock(mutex);
                shares.push_back({ nPhase, nFirst, nEnd, t });
                return true;
            };
        };
        // Band 0 starts claiming only after bands 1 and 2 have finished claiming rows, so all 100
        // rows are gone when it asks.
        if (t == 0)
            othersDone.wait();
        int r = job.ForClaimedShares(0, kRows, kRowClaim, 0, 50, record(0));
        if (t != 0)
            othersDone.count_down();
        // Phase 1 starts only once every band has passed the barrier; a false return from it
        // counts as stopped.
        if (r == EFFECT_DONE && !CAImageEffect::WaitBarrier(&barrier))
            r = EFFECT_STOPPED;
        if (r == EFFECT_DONE)
            r = job.ForClaimedShares(1, kColumns, kColumnClaim, 50, 50, record(1));
        results[static_cast<size_t>(t)] = r;
    };
    {
        std::vector<std::thread> threads;
        for (int32_t t = 0; t < 3; ++t)
            threads.emplace_back(band, t);
        for (std::thread& t : threads)
            t.join();
    }
    EXPECT_EQ(results, (std::array<int, 3> { EFFECT_DONE, EFFECT_DONE, EFFECT_DONE }));
    // Sorted by phase and first line, the shares must run consecutively from 0, each as long as
    // the share size except the last.
    std::sort(shares.begin(), shares.end());
    std::array<int32_t, 2> nNext {};
    std::array<int32_t, 3> nProgress {};
    for (const SShare& s : shares) {
        const int32_t nLines = s.nPhase == 0 ? kRows : kColumns;
        const int32_t nClaim = s.nPhase == 0 ? kRowClaim : kColumnClaim;
        EXPECT_EQ(s.nFirst, nNext[static_cast<size_t>(s.nPhase)]) << "phase " << s.nPhase;
        EXPECT_EQ(s.nEnd, std::min(s.nFirst + nClaim, nLines)) << "phase " << s.nPhase << " at " << s.nFirst;
        nNext[static_cast<size_t>(s.nPhase)] = s.nEnd;
        if (s.nPhase == 0) {
            EXPECT_NE(s.nThread, 0) << "the held-up band took rows " << s.nFirst;
        }
        // Sorted by phase: the last share of a band gives its progress.
        nProgress[static_cast<size_t>(s.nThread)] = s.nPhase * 50 + s.nEnd * 50 / nLines;
    }
    // Every row and every column was handed out, none twice.
    EXPECT_EQ(nNext, (std::array<int32_t, 2> { kRows, kColumns }));
    for (size_t t = 0; t < 3; ++t)
        EXPECT_EQ(jobs[t].nProgress.load(), nProgress[t]) << "band " << t;
}

TEST_F(EffectFrameworkTest, ClaimedSharesStopAfterTheShareThatSawTheStop)
{
    CEventReset stop;
    CTaskProgress task;
    task.m_pStopEvent = &stop;
    EffectBarrier barrier(2, &stop);
    EffectJob job;
    job.nThreads = 2;
    job.pBarrier = &barrier;
    job.pTask = &task;
    std::vector<std::pair<int32_t, int32_t>> shares;
    // Shares of 8 from 50 lines: the stop set during the second share is found after it, so shares
    // [0, 8) and [8, 16) run and the band stops.
    EXPECT_EQ(job.ForClaimedShares(0, 50, 8, 0, 100,
                  [&](int32_t nFirst, int32_t nEnd) {
                      shares.emplace_back(nFirst, nEnd);
                      if (shares.size() == 2)
                          stop.SetEvent();
                      return true;
                  }),
        EFFECT_STOPPED);
    EXPECT_EQ(shares, (std::vector<std::pair<int32_t, int32_t>> { { 0, 8 }, { 8, 16 } }));
    // The progress of the share that saw the stop.
    EXPECT_EQ(job.nProgress.load(), 32);
    // A share that asks to stop ends the band at once, without its progress.
    stop.ResetEvent();
    // A callback returning false stops the band with no progress update, so 32 remains.
    EXPECT_EQ(job.ForClaimedShares(1, 50, 8, 0, 100, [](int32_t, int32_t) { return false; }), EFFECT_STOPPED);
    EXPECT_EQ(job.nProgress.load(), 32);
}
