#pragma once
// Base of every image effect, and the dispatcher that runs an effect's band
// routine over bands of rows on worker threads.
//
// An effect takes up to three source images and one destination, sizes a
// work buffer, prepares its tables (Prepare) and then processes the rows in
// bands, one band per thread, or hands the whole job to its GPU path. Callers
// set the parameters in the derived class's fields and call Run.
//
// Band routines (ProcessRows and the row functions given to
// ProcessMultiThreaded) follow these rules:
//  1. They process rows nFirstRow .. nEndRow - 1 of the destination (or of the
//     source when the effect maps source rows to destination columns) and
//     write no other destination row. A phase after the barrier may split the
//     work otherwise (by columns) but still writes a part no other band writes.
//     When the run has several bands, a routine may instead claim shares
//     of the whole image's rows (or, in a phase split by columns, of its
//     columns) as it becomes free (EffectJob::ForClaimedShares), so that a
//     band held up on a busy processor leaves its rows to the others; each
//     row is still written by one band, and the progress and the stop test
//     of rules 2 and 3 come after each share.
//  2. After each row or group of rows they set nProgress (SetRowProgress);
//     two-phase effects use 0..49 for the first phase and 50..99 for the second.
//  3. They test the stop event on every row whose index is a multiple of
//     GetStopStep(width of the main source) (IsStopRow) and return 0 when it
//     is set.
//  4. They return 1 when the band is complete and 0 when stopped; any other
//     value is a failure of the run. A band that ends with anything but 1
//     releases the other bands from the barrier.

#include "image/core/ClaimedRows.h"
#include "image/core/Results.h"
#include "platform/PhaseBarrier.h"

#include <atomic>
#include <cstdint>

class CAImage;
class CAImageEffect;
class CTaskProgress;
class CWorkerThread;
struct EffectJob;

// Most bands of one run.
constexpr int32_t kMaxEffectThreads = 32;
// Fewest rows of a band (a smaller image gets fewer bands).
constexpr int32_t kMinRowsPerBand = 4;
// An owned work buffer up to this many bytes larger than needed is kept.
constexpr uint32_t kBufferSlack = 8192;
// Prepare's result when the images given to an effect do not suit it
// (missing, too small, of another format, a rectangle outside the source).
constexpr int32_t EFFECT_BAD_IMAGES = -1;

// A band routine called instead of the effect's ProcessRows.
using EffectRowFunc = int (*)(EffectJob* pJob);

// Separates the phases of a two-phase effect. The stop event of the run's
// task releases the waiters early, and so does a band that fails.
class EffectBarrier : public CPhaseBarrier {
public:
    EffectBarrier(int32_t nThreads, CEvent* pStop)
        : CPhaseBarrier(nThreads, pStop)
        , hStop(pStop)
        , nThreads(nThreads)
    {
    }

    // The task's stop event, null without a task.
    CEvent* const hStop;
    // Bands of the run.
    const int32_t nThreads;
    // Per phase of the run (0 and 1), the first line (row, or column in a
    // phase split by columns) not yet claimed by bands that take their
    // lines as they become free instead of in fixed stretches.
    std::atomic<int32_t> nNextLine[2] {};
};

// What one band receives.
struct EffectJob {
    CAImageEffect* pEffect = nullptr;
    // Index of this band, from 0.
    int32_t nThread = 0;
    // Bands of the run.
    int32_t nThreads = 0;
    // The effect's work buffer when the run started.
    uint8_t* pBuffer = nullptr;
    // The thread running the band; null when it runs on the caller's thread.
    CWorkerThread* pThread = nullptr;
    CAImage* pImageSrc = nullptr;
    CAImage* pImageSrc2 = nullptr;
    CAImage* pImageSrc3 = nullptr;
    CAImage* pImageDst = nullptr;
    // Progress record and stop event; may be null.
    CTaskProgress* pTask = nullptr;
    EffectBarrier* pBarrier = nullptr;
    // Percent of the band done: written by the band, read by the dispatcher.
    std::atomic<int32_t> nProgress { 0 };
    int32_t nFirstRow = 0;
    // One past the band's last row.
    int32_t nEndRow = 0;
    // Passed through from the caller of ProcessMultiThreaded.
    int32_t nValue = 0;
    EffectRowFunc pRowFunc = nullptr;

    // nProgress = (nRow - nFirstRow) * 100 / (nEndRow - nFirstRow).
    void SetRowProgress(int32_t nRow)
    {
        const int64_t nRows = static_cast<int64_t>(nEndRow) - nFirstRow;
        if (nRows > 0)
            nProgress.store(static_cast<int32_t>((static_cast<int64_t>(nRow) - nFirstRow) * 100 / nRows),
                std::memory_order_relaxed);
    }
    // Zero time-out test of the task's stop event; false without a task.
    bool IsStopRequested() const;
    // True when nRow is a multiple of nStep and the task's stop event is set.
    bool IsStopRow(int32_t nRow, int32_t nStep) const;
    // Lines 0 .. nLines - 1 of phase nPhase (0 or 1) of a multi-band run
    // taken nClaim at a time as they become free, beside the run's other
    // bands (through the barrier's counter of that phase): fnShare(first,
    // end) for each share, false when the band must stop. After each share
    // the progress is nFirstPercent + nPercents x (the share's end) / nLines
    // and the stop event is tested. EFFECT_DONE, or EFFECT_STOPPED on a stop.
    template <class F>
    int ForClaimedShares(
        int32_t nPhase, int32_t nLines, int32_t nClaim, int32_t nFirstPercent, int32_t nPercents, F&& fnShare)
    {
        const bool bDone
            = ::ForClaimedRows(pBarrier->nNextLine[nPhase], nLines, nClaim, [&](int32_t nFirst, int32_t nEnd) {
                  if (!fnShare(nFirst, nEnd))
                      return false;
                  nProgress.store(static_cast<int32_t>(nFirstPercent + static_cast<int64_t>(nEnd) * nPercents / nLines),
                      std::memory_order_relaxed);
                  return !IsStopRequested();
              });
        return bDone ? EFFECT_DONE : EFFECT_STOPPED;
    }
    // Rows 0 .. nRows - 1 of a one-phase multi-band run taken nClaim at a
    // time (ForClaimedShares, progress 0..100): fnRow(y) for each row of a
    // share.
    template <class F> int ForClaimedRows(int32_t nRows, int32_t nClaim, F&& fnRow)
    {
        return ForClaimedShares(0, nRows, nClaim, 0, 100, [&](int32_t nFirst, int32_t nEnd) {
            for (int32_t y = nFirst; y < nEnd; ++y)
                fnRow(y);
            return true;
        });
    }
};

// Rows between two stop tests for a row of nWidth units: max(1, 2000 / nWidth),
// 1 for a width of 0.
int32_t GetStopStep(uint32_t nWidth);

// Thread routine of one band: the job's row function when it has one, else
// its effect's ProcessRows. No exception leaves it: memory exhaustion ends the
// band with -2 and any other exception with -1. A band that ends with
// anything but 1 abandons the run's barrier.
int EffectThreadProc(EffectJob* pJob);

class CAImageEffect {
public:
    CAImageEffect() = default;
    CAImageEffect(const CAImageEffect&) = delete;
    CAImageEffect& operator=(const CAImageEffect&) = delete;
    // Frees the work buffer when the effect owns it.
    virtual ~CAImageEffect();

    // The whole run: size the work buffer, Prepare, process the bands (or the
    // GPU path), Finish. pImageSrc is the main source; pImageSrc2 and
    // pImageSrc3 are extra inputs defined by each effect; pImageDst may be the
    // source for effects that work in place. pTask may be null. bProgress:
    // map the bands' progress into the task's range while waiting.
    // bRowsFromSrc: the rows split into bands are the source's, else the
    // destination's. nThreads: number of bands, -1 for the application's
    // worker-thread count; clamped to 1..32.
    // Results: 1 done; 0 stopped or a band failed; -2 no work buffer or not
    // enough memory; -4 GPU error; 3 no GPU path; otherwise the failing result
    // of Prepare or GpuPrepare.
    virtual int Run(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask, bool bProgress, bool bRowsFromSrc, int nThreads);
    // Bytes of work buffer a run needs; nWorkerThreads is the most bands the
    // run may have.
    virtual uint32_t GetBufferSize(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageDst, int32_t nWorkerThreads);
    // Frees an owned buffer and borrows the caller's, which the effect never
    // frees.
    virtual void SetBuffer(uint8_t* pBuffer, uint32_t nSize);
    // Frees an owned buffer; false when there was none to free.
    virtual bool FreeBuffer();
    virtual int Prepare(
        CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst, CTaskProgress* pTask);
    virtual int Finish(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageDst, CTaskProgress* pTask, bool bOk);
    virtual int GpuPrepare(
        CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst, CTaskProgress* pTask);
    virtual int GpuRelease(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageDst, CTaskProgress* pTask, bool bOk);
    // 3: the effect has no GPU path.
    virtual int GpuProcess(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageDst, CTaskProgress* pTask,
        bool bProgress, bool bRowsFromSrc);
    // Splits the rows into bands and runs pRowFunc (or ProcessRows when it is
    // null) on each; nValue reaches every band's job. Returns 1 when every
    // band returned 1, -2 when a band (or the start of the threads) ran out of
    // memory, else 0.
    virtual int ProcessMultiThreaded(EffectRowFunc pRowFunc, CAImage* pImageSrc, CAImage* pImageSrc2,
        CAImage* pImageSrc3, CAImage* pImageDst, CTaskProgress* pTask, bool bProgress, bool bRowsFromSrc, int nThreads,
        int32_t nValue);
    // The band routine of the effect (rules at the top of this file).
    virtual int ProcessRows(EffectJob* pJob) = 0;
    // Called when the work buffer was replaced; effects that cache tables in
    // the buffer drop them here.
    virtual void OnBufferChanged() { }

    // Called by a band between two phases. Returns true when every band has
    // arrived (at once with one band or no barrier), false when released by
    // the stop event or by a failed band; the band then ends with 0.
    static bool WaitBarrier(EffectBarrier* pBarrier);

    bool m_bOwnsBuffer = true;
    uint8_t* m_pBuffer = nullptr;
    uint32_t m_nBufferSize = 0;
    // The effect wants its GPU path (taken when the application's GPU switch
    // is on).
    bool m_bUseGpu = false;

private:
    int SizeBuffer(uint32_t nNeed, CTaskProgress* pTask);
};
