#pragma once
// Row-parallel splitter of the tasks' own row loops: the rows of an image
// are split into one band per worker thread; a worker routine of the task
// processes its band (or claims shares of the run's rows as it becomes
// free, ParallelBlock::ForClaimedRows) while the calling thread waits and
// maps the bands' progress into the task's range every 100 ms.

#include "image/core/ClaimedRows.h"

#include <atomic>
#include <cstdint>

class CAImage;
class CTaskProgress;
class CWorkerThread;
struct ParallelBlock;

// Most bands RunParallel starts (one per worker thread).
constexpr int32_t kMaxParallelBands = 32;

// Returns 1 when its band is done, 0 when it stopped; any other value is an
// error that RunParallel passes on.
using ParallelWorkerFunc = int32_t (*)(ParallelBlock* pBlock);

// One band.
struct ParallelBlock {
    int32_t nIndex = 0;
    // Bands started; set before any worker runs.
    int32_t nBlocks = 0;
    void* pContext = nullptr;
    CWorkerThread* pThread = nullptr;
    void* pArg1 = nullptr;
    void* pArg2 = nullptr;
    void* pArg3 = nullptr;
    void* pArg4 = nullptr;
    CTaskProgress* pTask = nullptr;
    // Percent of the band done, written by its worker only.
    std::atomic<int32_t> nPercent { 0 };
    int32_t nFirstRow = 0;
    // One past the band's last row.
    int32_t nEndRow = 0;
    int32_t nValue = 0;
    ParallelWorkerFunc pfnWorker = nullptr;
    // Rows of the whole run, and the first of them no band has claimed yet,
    // shared by the run's bands (null in a band set up by hand).
    int32_t nRunRows = 0;
    std::atomic<int32_t>* pNextRow = nullptr;

    // Zero time-out test of the task's stop event; false without a task.
    bool IsStopRequested() const;
    // Rows taken nPerClaim at a time as the band becomes free: those of the
    // whole run beside its other bands (through pNextRow), so that a band
    // held up on a busy processor leaves its share to the others; without
    // pNextRow those of the band. fn(first, end) for each share, false when
    // the band must stop. After each share the band's percent is that of
    // the rows up to the share's end and the stop event is tested. 1 once
    // every row is taken, 0 on a stop.
    template <class F> int32_t ForClaimedRows(int32_t nPerClaim, F&& fn)
    {
        std::atomic<int32_t> nOwnNext { nFirstRow };
        const bool bRun = pNextRow != nullptr;
        const int32_t nFrom = bRun ? 0 : nFirstRow;
        const int32_t nEnd = bRun ? nRunRows : nEndRow;
        const bool bDone
            = ::ForClaimedRows(bRun ? *pNextRow : nOwnNext, nEnd, nPerClaim, [&](int32_t nFirst, int32_t nLast) {
                  if (!fn(nFirst, nLast))
                      return false;
                  nPercent.store(static_cast<int32_t>((static_cast<int64_t>(nLast) - nFrom) * 100 / (nEnd - nFrom)),
                      std::memory_order_relaxed);
                  return !IsStopRequested();
              });
        return bDone ? 1 : 0;
    }
    // Head of row y of a pass over an image nWidth pixels wide: sets the
    // band's percent and, every max(1, 2000 / nWidth) rows, tests the stop
    // event. False when the band must stop.
    bool BeginRow(int32_t y, uint32_t nWidth);
};

// Rows per band for nRows rows on nWorkers workers: ceil(nRows / nWorkers),
// at least 8.
int32_t GetRowsPerBand(int32_t nRows, int32_t nWorkers);
// Rows per share of a claimed pass over nRows rows on nWorkers workers
// whose rows each write nRowBytes bytes of memory that may be mapped
// afresh: rows of about kClaimBytes (a 2 MiB page), so that two bands
// seldom write into one page that is not mapped yet (they would wait for
// each other while the system clears it), but no more than a sixteenth of
// a band's part, so that the shares even out a band held up on a busy
// processor; at least nLeast rows (and 1).
constexpr size_t kClaimBytes = size_t(2) << 20;
int32_t GetRowsPerClaim(int32_t nRows, int32_t nWorkers, size_t nRowBytes, int32_t nLeast);

// The task's percent for the bands' progress in the range uRange (low 16
// bits first percent, high 16 bits last): with m = (sum of nPercent x 100) /
// (bands x 100), L + (H - L) x m / 100.
int32_t MapBandProgress(const ParallelBlock* pBlocks, int32_t nBlocks, uint32_t uRange);

// Runs pfnWorker over rows 0 .. nRows - 1 in bands of GetRowsPerBand rows on
// up to the application's worker-thread count of threads, at most
// kMaxParallelBands (below normal priority); every band gets the run's
// shared claim counter as well. Returns 1 when every worker returned 1,
// else the result of the last band (in band order) that did not; -2 when
// the threads could not be started.
int32_t RunParallel(CTaskProgress* pTask, ParallelWorkerFunc pfnWorker, int32_t nRows, void* pContext,
    void* pArg1 = nullptr, void* pArg2 = nullptr, void* pArg3 = nullptr, void* pArg4 = nullptr, int32_t nValue = 0);

// Rows 0 .. nRows - 1 of pFrom handed over to the same rows of pTo at
// nWidth pixels (CAImage::CopyRowsTo, or CopyRowsThroughLUTTo through pLut
// when it is given; each row is converted alone, so any split gives the
// bytes one call would). The calling thread, which may be the window
// thread, claims rows beside up to the worker-thread count less one
// helpers, so it never waits for more than the claims they hold when the
// rows run out, however slowly the lower-priority helpers go on a busy
// machine; without helpers it copies every row itself. No stop event ends
// it. True when every row was handed over.
bool CopyRowsOnWorkers(CAImage* pFrom, CAImage* pTo, uint32_t nRows, uint32_t nWidth, const uint8_t* pLut = nullptr);

// Thread routine of a band: its worker's result. No exception leaves it:
// memory exhaustion gives -2, anything else -1.
int32_t ParallelWorkerProc(ParallelBlock* pBlock);
