/*
 * Splits row-wise image work over worker threads. RunParallel cuts the rows into contiguous bands,
 * with one ParallelBlock and one thread per band. It waits for the threads, folds their
 * percentages into the task's progress range and returns the result of the bands.
 * CopyRowsOnWorkers has the calling thread and its helper threads claim fixed groups of rows from
 * a shared counter. Workers report progress and poll for a stop through BeginRow.
 */
#include "tasks/framework/RowSplitter.h"

#include "image/core/AppServices.h"
#include "image/core/CAImage.h"
#include "image/core/CTaskProgress.h"
#include "platform/WorkerThread.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

bool ParallelBlock::IsStopRequested() const
{
    return pTask != nullptr && pTask->IsStopRequested();
}

bool ParallelBlock::BeginRow(int32_t y, uint32_t nWidth)
{
    const int64_t nRows = static_cast<int64_t>(nEndRow) - nFirstRow;
    if (nRows > 0)
        nPercent.store(static_cast<int32_t>((static_cast<int64_t>(y) - nFirstRow) * 100 / nRows));
    // The stop flag is polled only every h rows, about 2000 pixels apart: a width of 500 gives h =
    // 4, a width of 2000 or more checks each row, and a width of 0 is taken as 1. False means a
    // stop was requested.
    const int32_t h = static_cast<int32_t>(std::max<uint32_t>(1, 2000 / std::max<uint32_t>(nWidth, 1)));
    return !(y % h == 0 && IsStopRequested());
}

int32_t GetRowsPerBand(int32_t nRows, int32_t nWorkers)
{
    nWorkers = std::max(nWorkers, 1);
    // Rounds up so the bands cover every row, but never goes below 8 rows: 20 rows on 4 workers
    // give 8, so only three bands are filled.
    const int64_t r = (static_cast<int64_t>(std::max(nRows, 0)) + nWorkers - 1) / nWorkers;
    return static_cast<int32_t>(std::max<int64_t>(r, 8));
}

int32_t GetRowsPerClaim(int32_t nRows, int32_t nWorkers, size_t nRowBytes, int32_t nLeast)
{
    const int64_t nParts = 16 * static_cast<int64_t>(std::max(nWorkers, 1));
    const int64_t nSixteenth = (static_cast<int64_t>(std::max(nRows, 0)) + nParts - 1) / nParts;
    const int64_t nForBytes
        = static_cast<int64_t>((kClaimBytes + std::max<size_t>(nRowBytes, 1) - 1) / std::max<size_t>(nRowBytes, 1));
    // A claim is the smaller of a sixteenth of each worker's share and the rows that fill
    // kClaimBytes, but at least nLeast and 1. For example, 1000 rows on 4 workers make 64 parts,
    // which gives 16 rows unless fewer rows already fill kClaimBytes.
    return static_cast<int32_t>(std::max<int64_t>({ std::min(nSixteenth, nForBytes), nLeast, 1 }));
}

int32_t MapBandProgress(const ParallelBlock* pBlocks, int32_t nBlocks, uint32_t uRange)
{
    const uint32_t L = uRange & 0xFFFFu, H = uRange >> 16;
    if (nBlocks <= 0)
        return static_cast<int32_t>(L);
    uint64_t nSum = 0;
    for (int32_t i = 0; i < nBlocks; ++i)
        nSum += static_cast<uint64_t>(std::max(pBlocks[i].nPercent.load(std::memory_order_relaxed), 0)) * 100u;
    // The mean of the band percentages, with negatives counted as 0, is placed in the range packed
    // as low and high 16 bits. Range 20 to 60 with bands at 50 and 100 gives a mean of 75, so 20 +
    // 40 * 75 / 100 = 50.
    const uint64_t m = nSum / (static_cast<uint64_t>(nBlocks) * 100u);
    return static_cast<int32_t>(L + (static_cast<int64_t>(H) - L) * static_cast<int64_t>(m) / 100);
}

int32_t ParallelWorkerProc(ParallelBlock* pBlock)
{
    try {
        // Exceptions do not leave the thread: out of memory becomes -2, anything else -1.
        return pBlock->pfnWorker(pBlock);
    } catch (const std::bad_alloc&) {
        return -2;
    } catch (...) {
        return -1;
    }
}

int32_t RunParallel(CTaskProgress* pTask, ParallelWorkerFunc pfnWorker, int32_t nRows, void* pContext, void* pArg1,
    void* pArg2, void* pArg3, void* pArg4, int32_t nValue)
{
    if (pfnWorker == nullptr)
        return -1;
    nRows = std::max(nRows, 0);
    const int32_t N = std::clamp(g_app.nWorkerThreads, 1, kMaxParallelBands);
    const int32_t r = GetRowsPerBand(nRows, N);

    // Shared by the bands that claim their rows; outlives their threads.
    std::atomic<int32_t> nNextRow { 0 };
    std::unique_ptr<ParallelBlock[]> blocks(new (std::nothrow) ParallelBlock[N]);
    if (!blocks)
        return -2;
    std::vector<std::unique_ptr<CWorkerThread>> threads;
    int32_t nBlocks = 0;
    try {
        threads.reserve(static_cast<size_t>(N));
        for (int32_t i = 0; i < N; ++i) {
            ParallelBlock& b = blocks[i];
            b.nIndex = i;
            b.nFirstRow = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(i) * r, nRows));
            b.nEndRow = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(i + 1) * r, nRows));
            b.nPercent = 0;
            b.pContext = pContext;
            b.pArg1 = pArg1;
            b.pArg2 = pArg2;
            b.pArg3 = pArg3;
            b.pArg4 = pArg4;
            b.pTask = pTask;
            b.nValue = nValue;
            b.pfnWorker = pfnWorker;
            b.nRunRows = nRows;
            b.pNextRow = &nNextRow;
            ParallelBlock* pBlock = &b;
            threads.push_back(std::make_unique<CWorkerThread>(
                [pBlock] { return static_cast<uint32_t>(ParallelWorkerProc(pBlock)); }, ThreadPriority::BelowNormal));
            b.pThread = threads.back().get();
            ++nBlocks;
            // Once a band reaches the last row no more threads are made, so small images get fewer
            // than N blocks; 0 rows still get one empty block.
            if (b.nEndRow >= nRows)
                break;
        }
    } catch (...) {
        // Threads that were never resumed end without running their band.
        return -2;
    }
    // The final count is written to every block before any thread is resumed, so the workers see
    // it.
    for (int32_t i = 0; i < nBlocks; ++i)
        blocks[i].nBlocks = nBlocks;
    for (auto& t : threads)
        t->Resume();

    std::vector<CWorkerThread*> raw;
    raw.reserve(threads.size());
    for (auto& t : threads)
        raw.push_back(t.get());
    WaitForAllThreads(raw.data(), static_cast<int>(raw.size()), 100, [&] {
        if (pTask != nullptr)
            pTask->m_nPercent = MapBandProgress(blocks.get(), nBlocks, pTask->m_uRange.load());
    });

    int32_t nResult = 1;
    // The run succeeds only when every band exits with 1; otherwise the code of the last failing
    // band is returned.
    for (int32_t i = 0; i < nBlocks; ++i) {
        const int32_t nCode = static_cast<int32_t>(threads[static_cast<size_t>(i)]->GetExitCode());
        if (nCode != 1)
            nResult = nCode;
    }
    return nResult;
}

namespace {

// Rows a claimant of CopyRowsOnWorkers takes at a time.
constexpr uint32_t kCopyRowsPerClaim = 16;

struct SRowCopy {
    CAImage* pFrom;
    CAImage* pTo;
    const uint8_t* pLut;
    uint32_t nWidth;
    uint32_t nRows;
    // The first row nobody has claimed yet.
    std::atomic<uint32_t> nNextRow { 0 };
    std::atomic<bool> bShort { false };
};

// Claims rows until none is left.
void CopyClaimedRows(SRowCopy& c)
{
    ForClaimedRows(c.nNextRow, c.nRows, kCopyRowsPerClaim, [&c](uint32_t nFirst, uint32_t nEnd) {
        const int32_t r = c.pLut != nullptr
            ? c.pFrom->CopyRowsThroughLUTTo(c.pTo, c.pLut, nFirst, nFirst, nEnd - nFirst, c.nWidth)
            : c.pFrom->CopyRowsTo(c.pTo, nFirst, nFirst, nEnd - nFirst, c.nWidth);
        if (r != -1)
            c.bShort.store(true, std::memory_order_relaxed);
        return true;
    });
}

} // namespace

bool CopyRowsOnWorkers(CAImage* pFrom, CAImage* pTo, uint32_t nRows, uint32_t nWidth, const uint8_t* pLut)
{
    SRowCopy c { pFrom, pTo, pLut, nWidth, nRows };
    const uint32_t nClaims = (nRows + kCopyRowsPerClaim - 1) / kCopyRowsPerClaim;
    const auto nHelpers = static_cast<uint32_t>(std::clamp(g_app.nWorkerThreads, 1, kMaxParallelBands) - 1);
    std::vector<std::unique_ptr<CWorkerThread>> helpers;
    try {
        // This thread claims rows too, so the helpers stay one below the number of claims: 40 rows
        // make 3 claims and at most 2 helpers, and 0 rows make none.
        for (uint32_t i = 0; i < std::min(nHelpers, nClaims > 0 ? nClaims - 1 : 0); ++i) {
            helpers.push_back(std::make_unique<CWorkerThread>(
                [&c] {
                    CopyClaimedRows(c);
                    return 1u;
                },
                ThreadPriority::BelowNormal));
            helpers.back()->Resume();
        }
    } catch (...) {
        // Fewer helpers (or none): this thread copies what they leave.
    }
    CopyClaimedRows(c);
    // The helpers use c, which lives in this stack frame, so all of them are joined before it goes
    // away.
    for (auto& pHelper : helpers)
        pHelper->Join();
    return !c.bShort.load();
}
