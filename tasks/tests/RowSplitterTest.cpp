#include "tasks/framework/RowSplitter.h"
#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <latch>
#include <mutex>
#include <vector>

namespace {

class CWorkerCount {
public:
    explicit CWorkerCount(int32_t n)
        : m_nOld(g_app.nWorkerThreads)
    {
        g_app.nWorkerThreads = n;
    }
    ~CWorkerCount() { g_app.nWorkerThreads = m_nOld; }

private:
    int32_t m_nOld;
};

struct SBands {
    std::mutex mutex;
    std::vector<std::pair<int32_t, int32_t>> rows;
    int32_t nBlocks = 0;
};

int32_t RecordBand(ParallelBlock* pBlock)
{
    auto* pBands = static_cast<SBands*>(pBlock->pContext);
    std::lock_guard<std::mutex> lock(pBands->mutex);
    pBands->rows.emplace_back(pBlock->nFirstRow, pBlock->nEndRow);
    pBands->nBlocks = pBlock->nBlocks;
    return pBlock->nIndex == pBlock->nValue ? 0 : 1;
}

TEST(RowSplitter, BandsAndResults)
{
    CWorkerCount workers(4);
    SBands bands;
    EXPECT_EQ(RunParallel(nullptr, RecordBand, 20, &bands, nullptr, nullptr, nullptr, nullptr, -1), 1);
    std::sort(bands.rows.begin(), bands.rows.end());
    EXPECT_EQ(bands.rows, (std::vector<std::pair<int32_t, int32_t>> { { 0, 8 }, { 8, 16 }, { 16, 20 } }));
    EXPECT_EQ(bands.nBlocks, 3);

    SBands empty;
    EXPECT_EQ(RunParallel(nullptr, RecordBand, 0, &empty, nullptr, nullptr, nullptr, nullptr, -1), 1);
    EXPECT_EQ(empty.rows, (std::vector<std::pair<int32_t, int32_t>> { { 0, 0 } }));

    // One stopped band makes the run stopped.
    SBands stopped;
    EXPECT_EQ(RunParallel(nullptr, RecordBand, 100, &stopped, nullptr, nullptr, nullptr, nullptr, 2), 0);
    EXPECT_EQ(stopped.rows.size(), 4u);
}

int32_t FailOdd(ParallelBlock* pBlock)
{
    return pBlock->nIndex % 2 == 1 ? -(pBlock->nIndex) : 1;
}

TEST(RowSplitter, LastFailingBandGivesTheResult)
{
    CWorkerCount workers(4);
    EXPECT_EQ(RunParallel(nullptr, FailOdd, 64, nullptr), -3);
}

TEST(RowSplitter, ProgressFormula)
{
    ParallelBlock blocks[3];
    for (auto& b : blocks)
        b.nPercent = 50;
    EXPECT_EQ(MapBandProgress(blocks, 3, 40u | (70u << 16)), 55);
    blocks[0].nPercent = 100;
    blocks[1].nPercent = 0;
    blocks[2].nPercent = 33;
    // m = 13300 / 300 = 44; 0 + 100 * 44 / 100.
    EXPECT_EQ(MapBandProgress(blocks, 3, 100u << 16), 44);
    EXPECT_EQ(MapBandProgress(blocks, 3, 20u | (60u << 16)), 20 + 40 * 44 / 100);
    EXPECT_EQ(GetRowsPerBand(20, 4), 8);
    EXPECT_EQ(GetRowsPerBand(100, 3), 34);
    EXPECT_EQ(GetRowsPerBand(0, 32), 8);
}

TEST(RowSplitter, RowsPerClaimOfAboutAHugePageUpToASixteenthOfABand)
{
    struct SCase {
        int32_t nRows, nWorkers;
        size_t nRowBytes;
        int32_t nLeast, nExpected;
    };
    const SCase cases[] = {
        { 4000, 2, 36032, 16, 59 }, // 2 MiB of rows: ceil(2097152 / 36032)
        { 4000, 2, 12032, 16, 125 }, // a sixteenth of a band: 4000 / 32
        { 4000, 4, 12032, 16, 63 }, // rounded up: 4000 / 64 = 62.5
        { 4096, 4, 12032, 16, 64 }, { 45, 3, 416, 29, 29 }, // at least nLeast
        { 0, 1, 100, 16, 16 }, { 100, 0, 0, 0, 7 }, // no workers count as one, rows of no bytes as of one
        { 10, 2, size_t(1) << 24, 0, 1 }, // at least one row
    };
    for (const SCase& c : cases)
        EXPECT_EQ(GetRowsPerClaim(c.nRows, c.nWorkers, c.nRowBytes, c.nLeast), c.nExpected)
            << c.nRows << " rows, " << c.nWorkers << " workers, " << c.nRowBytes << " bytes";
}

struct SRowJob {
    const std::vector<uint32_t>* pSrc;
    std::vector<uint32_t>* pDst;
    uint32_t nWidth;
};

// A plain worker: steps of max(1, 2000 / width) rows, progress before each
// step, a stop test after it.
int32_t MixRows(ParallelBlock* pBlock)
{
    auto* pJob = static_cast<SRowJob*>(pBlock->pContext);
    const int32_t nStep = std::max<int32_t>(1, pJob->nWidth == 0 ? 1 : 2000 / static_cast<int32_t>(pJob->nWidth));
    const int32_t nRows = pBlock->nEndRow - pBlock->nFirstRow;
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; y += nStep) {
        pBlock->nPercent = (y - pBlock->nFirstRow) * 100 / nRows;
        for (int32_t r = y; r < std::min(y + nStep, pBlock->nEndRow); ++r)
            for (uint32_t x = 0; x < pJob->nWidth; ++x) {
                const size_t i = static_cast<size_t>(r) * pJob->nWidth + x;
                (*pJob->pDst)[i] = (*pJob->pSrc)[i] * 2654435761u + static_cast<uint32_t>(r);
            }
        if (pBlock->IsStopRequested())
            return 0;
    }
    return 1;
}

TEST(RowSplitter, IdenticalForAnyWorkerCount)
{
    const uint32_t nWidth = 37, nHeight = 203;
    std::vector<uint32_t> src(nWidth * nHeight);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint32_t>(i % nWidth + 10 * (i / nWidth));
    std::vector<uint32_t> reference;
    for (int32_t n : { 1, 2, 3, 7, 32 }) {
        CWorkerCount workers(n);
        std::vector<uint32_t> dst(src.size(), 0xDEADBEEF);
        SRowJob job { &src, &dst, nWidth };
        CTaskProgress progress;
        progress.SetRange(40, 70);
        ASSERT_EQ(RunParallel(&progress, MixRows, static_cast<int32_t>(nHeight), &job), 1) << n;
        if (reference.empty())
            reference = dst;
        EXPECT_EQ(dst, reference) << n;
    }

    // A stop set before the run makes every band return 0.
    CEventReset stop;
    stop.SetEvent();
    CTaskProgress progress;
    progress.m_pStopEvent = &stop;
    std::vector<uint32_t> dst(src.size());
    SRowJob job { &src, &dst, nWidth };
    CWorkerCount workers(3);
    EXPECT_EQ(RunParallel(&progress, MixRows, static_cast<int32_t>(nHeight), &job), 0);
}

// The shares of rows the bands of a claimed run took: first, end, band.
struct SShares {
    std::mutex mutex;
    std::vector<std::array<int32_t, 3>> shares;
    // Per band, its percent once it found no row left.
    std::array<int32_t, kMaxParallelBands> percents {};
    // When set, band 0 is held up until the others have run out of rows.
    std::latch* pOthersDone = nullptr;
    // When set, the stop event is set in the first share.
    CEventReset* pStopInShare = nullptr;
};

// Claims shares of nValue rows and records them.
int32_t RecordShares(ParallelBlock* pBlock)
{
    auto& s = *static_cast<SShares*>(pBlock->pContext);
    if (pBlock->nIndex == 0 && s.pOthersDone != nullptr)
        s.pOthersDone->wait();
    const int32_t r = pBlock->ForClaimedRows(pBlock->nValue, [&](int32_t nFirst, int32_t nEnd) {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.shares.push_back({ nFirst, nEnd, pBlock->nIndex });
        if (s.pStopInShare != nullptr)
            s.pStopInShare->SetEvent();
        return true;
    });
    s.percents[static_cast<size_t>(pBlock->nIndex)] = pBlock->nPercent.load();
    if (pBlock->nIndex != 0 && s.pOthersDone != nullptr)
        s.pOthersDone->count_down();
    return r;
}

// The shares sorted by their first row: they follow each other from row 0
// to nRows, each nPerClaim rows but the last.
void ExpectWholeShares(std::vector<std::array<int32_t, 3>> shares, int32_t nRows, int32_t nPerClaim)
{
    std::sort(shares.begin(), shares.end());
    int32_t nNext = 0;
    for (const auto& share : shares) {
        EXPECT_EQ(share[0], nNext);
        EXPECT_EQ(share[1], std::min(nNext + nPerClaim, nRows)) << share[0];
        nNext = share[1];
    }
    EXPECT_EQ(nNext, nRows);
}

TEST(RowSplitter, ClaimedRowsAreTakenOnceEachWhileABandIsHeldUp)
{
    // 4 workers: bands 1 to 3 take every row before band 0 starts; band 0
    // finds none left and is done. Row counts with and without a last short
    // share, and fewer rows than one share.
    CWorkerCount workers(4);
    for (int32_t nRows : { 100, 96, 33, 9 }) {
        SCOPED_TRACE(nRows);
        const int32_t nPerClaim = 16;
        const int32_t nBands = (nRows + GetRowsPerBand(nRows, 4) - 1) / GetRowsPerBand(nRows, 4);
        std::latch othersDone(nBands - 1);
        SShares s;
        if (nBands > 1)
            s.pOthersDone = &othersDone;
        ASSERT_EQ(RunParallel(nullptr, RecordShares, nRows, &s, nullptr, nullptr, nullptr, nullptr, nPerClaim), 1);
        ExpectWholeShares(s.shares, nRows, nPerClaim);
        std::array<int32_t, kMaxParallelBands> nLastEnd {};
        for (const auto& share : s.shares) {
            if (nBands > 1) {
                EXPECT_NE(share[2], 0) << "the held-up band took rows " << share[0];
            }
            nLastEnd[static_cast<size_t>(share[2])] = std::max(nLastEnd[static_cast<size_t>(share[2])], share[1]);
        }
        // Each band's percent: the end of its last share.
        for (size_t b = 0; b < static_cast<size_t>(nBands); ++b)
            EXPECT_EQ(s.percents[b], nLastEnd[b] * 100 / nRows) << "band " << b;
    }
}

TEST(RowSplitter, ClaimedRowsOfABandSetUpByHandAndAStopAfterAShare)
{
    // Without the run's counter a band takes its own rows in shares.
    SShares s;
    ParallelBlock block;
    block.pContext = &s;
    block.nFirstRow = 5;
    block.nEndRow = 40;
    block.nValue = 16;
    EXPECT_EQ(RecordShares(&block), 1);
    EXPECT_EQ(s.shares, (std::vector<std::array<int32_t, 3>> { { 5, 21, 0 }, { 21, 37, 0 }, { 37, 40, 0 } }));
    EXPECT_EQ(block.nPercent.load(), 100);

    // A stop set in the first share ends the band after it, on any worker
    // count: the first band to see it takes no further share.
    for (int32_t n : { 1, 3 }) {
        SCOPED_TRACE(n);
        CWorkerCount workers(n);
        CEventReset stop;
        CTaskProgress progress;
        progress.m_pStopEvent = &stop;
        SShares stopped;
        stopped.pStopInShare = &stop;
        EXPECT_EQ(RunParallel(&progress, RecordShares, 200, &stopped, nullptr, nullptr, nullptr, nullptr, 8), 0);
        EXPECT_GE(stopped.shares.size(), 1u);
        EXPECT_LE(stopped.shares.size(), static_cast<size_t>(n));
    }
}

} // namespace
