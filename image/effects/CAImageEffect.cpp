#include "image/effects/CAImageEffect.h"

#include "image/core/AppServices.h"
#include "image/core/CAImage.h"
#include "image/core/CTaskProgress.h"
#include "platform/WorkerThread.h"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <new>

namespace {

// The dispatcher waits for the bands in slices of this length and updates
// the task's progress after each.
constexpr uint32_t kWaitSliceMs = 100;

int32_t ClampThreadCount(int32_t n)
{
    return std::clamp(n, int32_t(1), kMaxEffectThreads);
}

// Bands of a run asked for nThreads bands (-1: the application's count).
int32_t ResolveThreadCount(int nThreads)
{
    return ClampThreadCount(nThreads == -1 ? g_app.nWorkerThreads : nThreads);
}

// Calls fn and turns an exception into a result code, so that none leaves an
// effect: -2 for memory exhaustion, -1 for anything else.
template <class F> int CallGuarded(F&& fn)
{
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        return EFFECT_NO_MEMORY;
    } catch (...) {
        return -1;
    }
}

} // namespace

int32_t GetStopStep(uint32_t nWidth)
{
    if (nWidth == 0)
        return 1;
    return std::max(int32_t(1), static_cast<int32_t>(2000u / nWidth));
}

bool EffectJob::IsStopRequested() const
{
    return pTask != nullptr && pTask->IsStopRequested();
}

bool EffectJob::IsStopRow(int32_t nRow, int32_t nStep) const
{
    return (nStep <= 1 || nRow % nStep == 0) && IsStopRequested();
}

int EffectThreadProc(EffectJob* pJob)
{
    const int r = CallGuarded(
        [pJob] { return pJob->pRowFunc != nullptr ? pJob->pRowFunc(pJob) : pJob->pEffect->ProcessRows(pJob); });
    // The other bands may wait for this one in the barrier: release them.
    if (r != EFFECT_DONE && pJob->pBarrier != nullptr)
        pJob->pBarrier->Abandon();
    return r;
}

CAImageEffect::~CAImageEffect()
{
    if (m_bOwnsBuffer)
        delete[] m_pBuffer;
}

uint32_t CAImageEffect::GetBufferSize(
    CAImage* /*pImageSrc*/, CAImage* /*pImageSrc2*/, CAImage* /*pImageDst*/, int32_t /*nWorkerThreads*/)
{
    return 0;
}

void CAImageEffect::SetBuffer(uint8_t* pBuffer, uint32_t nSize)
{
    FreeBuffer();
    m_pBuffer = pBuffer;
    m_nBufferSize = nSize;
    m_bOwnsBuffer = false;
    OnBufferChanged();
}

bool CAImageEffect::FreeBuffer()
{
    if (!m_bOwnsBuffer || m_pBuffer == nullptr)
        return false;
    delete[] m_pBuffer;
    m_pBuffer = nullptr;
    m_nBufferSize = 0;
    return true;
}

int CAImageEffect::Prepare(CAImage* /*pImageSrc*/, CAImage* /*pImageSrc2*/, CAImage* /*pImageSrc3*/,
    CAImage* /*pImageDst*/, CTaskProgress* /*pTask*/)
{
    return EFFECT_DONE;
}

int CAImageEffect::Finish(
    CAImage* /*pImageSrc*/, CAImage* /*pImageSrc2*/, CAImage* /*pImageDst*/, CTaskProgress* /*pTask*/, bool /*bOk*/)
{
    return EFFECT_DONE;
}

int CAImageEffect::GpuPrepare(CAImage* /*pImageSrc*/, CAImage* /*pImageSrc2*/, CAImage* /*pImageSrc3*/,
    CAImage* /*pImageDst*/, CTaskProgress* /*pTask*/)
{
    return EFFECT_DONE;
}

int CAImageEffect::GpuRelease(
    CAImage* /*pImageSrc*/, CAImage* /*pImageSrc2*/, CAImage* /*pImageDst*/, CTaskProgress* /*pTask*/, bool /*bOk*/)
{
    return EFFECT_DONE;
}

int CAImageEffect::GpuProcess(CAImage* /*pImageSrc*/, CAImage* /*pImageSrc2*/, CAImage* /*pImageDst*/,
    CTaskProgress* /*pTask*/, bool /*bProgress*/, bool /*bRowsFromSrc*/)
{
    return EFFECT_NO_GPU_PATH;
}

// Makes the work buffer at least nNeed bytes. A borrowed buffer is used when
// it is large enough; an owned one is kept when it is at most kBufferSlack
// bytes too large, else replaced (through the task's allocator for a
// processing task, which frees memory elsewhere first).
int CAImageEffect::SizeBuffer(uint32_t nNeed, CTaskProgress* pTask)
{
    if (nNeed == m_nBufferSize)
        return EFFECT_DONE;
    if (!m_bOwnsBuffer)
        return m_nBufferSize < nNeed ? EFFECT_NO_MEMORY : EFFECT_DONE;
    if (m_pBuffer != nullptr && m_nBufferSize >= nNeed && m_nBufferSize - nNeed <= kBufferSlack)
        return EFFECT_DONE;

    delete[] m_pBuffer;
    m_pBuffer = nullptr;
    m_nBufferSize = 0;
    if (nNeed > 0) {
        uint8_t* p = nullptr;
        try {
            if (pTask != nullptr && pTask->m_nKind != 0)
                p = pTask->AllocBuffer(nNeed);
            else
                p = new uint8_t[nNeed];
        } catch (const std::bad_alloc&) {
            p = nullptr;
        }
        if (p == nullptr)
            return EFFECT_NO_MEMORY;
        m_pBuffer = p;
    }
    m_nBufferSize = nNeed;
    m_bOwnsBuffer = true;
    OnBufferChanged();
    return EFFECT_DONE;
}

int CAImageEffect::Run(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
    CTaskProgress* pTask, bool bProgress, bool bRowsFromSrc, int nThreads)
{
    // The buffer is sized for the application's worker-thread count, so that
    // its size stays the same from run to run; a run asked for more bands
    // than that gets room for all of them.
    const int32_t nWorkers = ClampThreadCount(g_app.nWorkerThreads);
    const int32_t nMostBands = std::max(nWorkers, ResolveThreadCount(nThreads));
    uint32_t nNeed = 0;
    int r = CallGuarded([&] {
        nNeed = GetBufferSize(pImageSrc, pImageSrc2, pImageDst, nMostBands);
        return EFFECT_DONE;
    });
    if (r != EFFECT_DONE)
        return r;
    r = SizeBuffer(nNeed, pTask);
    if (r != EFFECT_DONE)
        return r;

    const bool bGpu = m_bUseGpu && g_app.gpu.nUseGpu != 0;
    auto finish = [&](bool bOk) {
        const int g = CallGuarded([&] { return Finish(pImageSrc, pImageSrc2, pImageDst, pTask, bOk); });
        if (bGpu)
            CallGuarded([&] { return GpuRelease(pImageSrc, pImageSrc2, pImageDst, pTask, bOk); });
        return g;
    };

    r = CallGuarded([&] { return Prepare(pImageSrc, pImageSrc2, pImageSrc3, pImageDst, pTask); });
    if (r != EFFECT_DONE) {
        finish(false);
        return r;
    }

    int f;
    if (bGpu) {
        r = CallGuarded([&] { return GpuPrepare(pImageSrc, pImageSrc2, pImageSrc3, pImageDst, pTask); });
        if (r != EFFECT_DONE) {
            finish(false);
            return r;
        }
        f = CallGuarded([&] { return GpuProcess(pImageSrc, pImageSrc2, pImageDst, pTask, bProgress, bRowsFromSrc); });
    } else {
        f = ProcessMultiThreaded(
            nullptr, pImageSrc, pImageSrc2, pImageSrc3, pImageDst, pTask, bProgress, bRowsFromSrc, nThreads, 0);
    }

    const int g = finish(f == EFFECT_DONE);
    return f == EFFECT_DONE ? g : f;
}

int CAImageEffect::ProcessMultiThreaded(EffectRowFunc pRowFunc, CAImage* pImageSrc, CAImage* pImageSrc2,
    CAImage* pImageSrc3, CAImage* pImageDst, CTaskProgress* pTask, bool bProgress, bool bRowsFromSrc, int nThreads,
    int32_t nValue)
{
    const int32_t n = ResolveThreadCount(nThreads);
    const CAImage* pRowImage = bRowsFromSrc ? pImageSrc : pImageDst;
    const int64_t nRows = pRowImage != nullptr ? pRowImage->GetHeight(false) : 0;
    if (nRows > INT32_MAX)
        return EFFECT_STOPPED;
    const int64_t nRowsPerBand = std::max<int64_t>((nRows + n - 1) / n, kMinRowsPerBand);

    // Bands of at least kMinRowsPerBand rows; an image of 0 rows still gets
    // one empty band.
    std::array<EffectJob, kMaxEffectThreads> jobs;
    int32_t nBands = 0;
    while (nBands < n) {
        EffectJob& job = jobs[nBands];
        job.pEffect = this;
        job.nThread = nBands;
        job.pBuffer = m_pBuffer;
        job.pImageSrc = pImageSrc;
        job.pImageSrc2 = pImageSrc2;
        job.pImageSrc3 = pImageSrc3;
        job.pImageDst = pImageDst;
        job.pTask = pTask;
        job.nFirstRow = static_cast<int32_t>(nBands * nRowsPerBand);
        job.nEndRow = static_cast<int32_t>(std::min((nBands + 1) * nRowsPerBand, nRows));
        job.nValue = nValue;
        job.pRowFunc = pRowFunc;
        ++nBands;
        if (job.nEndRow >= nRows)
            break;
    }

    EffectBarrier barrier(nBands, pTask != nullptr ? pTask->m_pStopEvent : nullptr);
    for (int32_t i = 0; i < nBands; ++i) {
        jobs[i].nThreads = nBands;
        jobs[i].pBarrier = &barrier;
    }

    auto combine = [](int32_t nCode, int32_t nResult) {
        if (nCode == EFFECT_DONE)
            return nResult;
        return nCode == EFFECT_NO_MEMORY || nResult == EFFECT_NO_MEMORY ? int32_t(EFFECT_NO_MEMORY)
                                                                        : int32_t(EFFECT_STOPPED);
    };

    // A single band with no progress to map runs on the caller's thread.
    if (nBands == 1 && !(bProgress && pTask != nullptr))
        return combine(EffectThreadProc(&jobs[0]), EFFECT_DONE);

    // Destroyed (joined) before the barrier and the jobs they use.
    std::array<std::unique_ptr<CWorkerThread>, kMaxEffectThreads> threads;
    std::array<CWorkerThread*, kMaxEffectThreads> handles {};
    try {
        for (int32_t i = 0; i < nBands; ++i) {
            EffectJob* pJob = &jobs[i];
            threads[i] = std::make_unique<CWorkerThread>(
                [pJob] { return static_cast<uint32_t>(EffectThreadProc(pJob)); }, ThreadPriority::BelowNormal);
            pJob->pThread = threads[i].get();
            handles[i] = threads[i].get();
        }
    } catch (...) {
        // The threads made so far were never resumed: they end unrun.
        return EFFECT_NO_MEMORY;
    }
    for (int32_t i = 0; i < nBands; ++i)
        threads[i]->Resume();

    WaitForAllThreads(handles.data(), nBands, kWaitSliceMs, [&] {
        if (!bProgress || pTask == nullptr)
            return;
        uint32_t nSum = 0;
        for (int32_t i = 0; i < nBands; ++i)
            nSum += static_cast<uint32_t>(std::clamp(jobs[i].nProgress.load(std::memory_order_relaxed), 0, 100));
        pTask->m_nPercent = static_cast<int32_t>(pTask->MapProgress(nSum, static_cast<uint32_t>(nBands) * 100u));
    });

    int32_t nResult = EFFECT_DONE;
    for (int32_t i = 0; i < nBands; ++i) {
        nResult = combine(static_cast<int32_t>(threads[i]->GetExitCode()), nResult);
        threads[i].reset();
        jobs[i].pThread = nullptr;
    }
    return nResult;
}

bool CAImageEffect::WaitBarrier(EffectBarrier* pBarrier)
{
    if (pBarrier == nullptr)
        return true;
    return pBarrier->Wait();
}
