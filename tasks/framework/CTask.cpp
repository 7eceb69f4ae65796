/*
 * Holds the behaviour that the chain's tasks share. Each task keeps three parameter records under
 * m_mutex: m_pParams is edited and m_pParamsLast is the snapshot a run reads. While
 * m_bSnapshotPending is set, m_pParamsPending is compared in place of the snapshot; Init must
 * succeed before any record is used. A task's input is m_pRunInput or the previous task's output,
 * and a bypassed task passes its input on as its output, so a request walks back past bypassed
 * tasks. Images are allocated through the task list m_pTasks when there is one, and the preview
 * copy is rebuilt from the output on demand.
 */
#include "tasks/framework/CTask.h"

#include "image/core/AppServices.h"
#include "image/core/CHistogram.h"
#include "image/core/Strings.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB8.h"
#include "image/pixels/CAImageYUV16.h"
#include "platform/WorkerThread.h"
#include "tasks/framework/CTasks.h"
#include "tasks/framework/RowSplitter.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

CTask::CTask() = default;

CTask::~CTask()
{
    m_pPreview.reset();
    m_pOutput.reset();
    m_pParams.reset();
    m_pParamsLast.reset();
}

uint8_t* CTask::AllocBuffer(size_t nSize)
{
    if (m_pTasks == nullptr)
        return nullptr;
    uint8_t* p = m_pTasks->AllocBuffer(nSize, this);
    // A null for a zero-byte request is not reported as lack of memory.
    if (p == nullptr && nSize != 0)
        SetErrorText(vxstr::kNotEnoughMemory);
    return p;
}

bool CTask::Init()
{
    try {
        // All three records are made before the lock is taken; if any is missing or one throws,
        // none is installed and the old ones stay.
        auto pParams = CreateParams();
        auto pLast = CreateParams();
        auto pPending = CreateParams();
        if (!pParams || !pLast || !pPending)
            return false;
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_pParams = std::move(pParams);
        m_pParamsLast = std::move(pLast);
        m_pParamsPending = std::move(pPending);
        return true;
    } catch (...) {
        return false;
    }
}

bool CTask::IsEnabled(int32_t /*nPart*/)
{
    // nPart is ignored; the flag lives in the edited record.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_pParams != nullptr && m_pParams->m_bEnabled;
}

void CTask::SetEnabled(int32_t /*nPart*/, bool bEnabled)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_pParams != nullptr)
        m_pParams->m_bEnabled = bEnabled;
}

bool CTask::QueryBypassed()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The mutex is recursive, so overrides of IsBypassed that lock m_mutex again do not deadlock.
    return IsBypassed();
}

CAImage* CTask::GetInputImage()
{
    // A run input set on the task takes precedence over the chain link.
    if (CAImage* pRunInput = m_pRunInput.load())
        return pRunInput;
    return m_pPrev != nullptr ? m_pPrev->GetOutputImage() : nullptr;
}

CAImage* CTask::GetOutputImage()
{
    if (QueryBypassed())
        return GetInputImage();
    if (m_pOutput == nullptr)
        return nullptr;
    // Only tried: an output locked by someone else is in use, not empty, and
    // no caller (a view, memory recovery) waits here for a running task.
    SImageLock* pLock = m_pOutput->CreateLock(false);
    bool bEmpty = false;
    if (pLock != nullptr) {
        if (pLock->pLock->TryLock())
            bEmpty = m_pOutput->IsEmpty();
        // A null lock, or one held elsewhere, leaves bEmpty false, so the output itself is
        // returned.
        ReleaseImageLock(pLock);
    }
    return bEmpty ? GetInputImage() : m_pOutput.get();
}

CAImage* CTask::GetPreviewImage(bool bLastTask, bool bDeferRebuild)
{
    if (bLastTask) {
        // With bLastTask the tail of the list answers, or this task when there is no list or it is
        // empty.
        CTask* pLast = m_pTasks != nullptr ? m_pTasks->GetTail() : nullptr;
        if (pLast == nullptr)
            pLast = this;
        return pLast->GetPreviewImage(false, false);
    }
    if (m_bBypassed) {
        for (CTask* p = m_pPrev; p != nullptr; p = p->m_pPrev) {
            // Going back, bypassed rotate tasks are skipped even when they have a copy. The first
            // predecessor that is not bypassed, or that has a copy and is not a rotate task,
            // supplies the picture; if it yields none, the walk stops and this task's own copy is
            // used.
            const bool bRotate = p->m_nKind == TASK_KIND_ROTATE;
            if (bRotate && p->m_bBypassed)
                continue;
            if ((!bRotate && p->m_pPreview != nullptr) || !p->m_bBypassed) {
                if (CAImage* pImage = p->GetPreviewImage(false, false))
                    return pImage;
                break;
            }
        }
    }
    if (m_bPreviewStale)
        UpdatePreview(bDeferRebuild);
    return m_pPreview.get();
}

void CTask::SmoothHistogram(const CHistogram& src, CHistogram& dst)
{
    dst.Clear();
    uint64_t nTotal = 0;
    for (int j = 1; j < 255; ++j) {
        // Applies a 1-2-1 kernel over bins 1..254: neighbours 4, 8, 4 give (4 + 16 + 4) >> 2 = 6.
        // The sum runs in 64 bits so that 2 * bin cannot wrap; the end bins are zeroed, and the
        // total is the sum of the smoothed bins.
        const uint64_t v = (static_cast<uint64_t>(src.m_bins[j - 1]) + 2ull * src.m_bins[j] + src.m_bins[j + 1]) >> 2;
        dst.m_bins[j] = static_cast<uint32_t>(v);
        nTotal += v;
    }
    dst.m_bins[0] = dst.m_bins[255] = 0;
    dst.m_nTotal = static_cast<uint32_t>(nTotal);
}

static void FreeImageLocked(CAImage* pImage, bool bClearHistograms)
{
    CImageLockGuard lock(pImage->CreateLock(true));
    // Frees when the image reports pixels or still holds a data pointer.
    if (!pImage->IsEmpty() || pImage->m_pData != nullptr)
        pImage->FreeData();
    if (bClearHistograms)
        for (auto& h : pImage->m_histogram)
            h.Clear();
}

bool CTask::UpdatePreview(bool bMarkOnly)
{
    // Clearing the stale flag before the GetPreviewImage call below keeps that call from entering
    // UpdatePreview again.
    m_bPreviewStale = bMarkOnly;
    if (bMarkOnly)
        return true;
    CAImage* pCopy = m_pPreview.get();
    if (pCopy == nullptr)
        return false;
    // When another task's copy is shown for this one, this task's own copy is freed.
    if (GetPreviewImage(false, false) != pCopy) {
        FreeImageLocked(pCopy, false);
        return true;
    }
    CAImage* pOut = GetOutputImage();
    if (pOut == nullptr) {
        FreeImageLocked(pCopy, true);
        return true;
    }

    // The display size is read under the output's lock, and the copy is
    // sized without holding that lock.
    uint32_t nWidth = 0, nHeight = 0;
    {
        CImageLockGuard lock(pOut->CreateLock(true));
        // The display size, which leaves out borders added by AddImageBorders.
        nWidth = pOut->GetWidth(true);
        nHeight = pOut->GetHeight(true);
    }
    {
        CImageLockGuard lock(pCopy->CreateLock(true));
        if (pCopy->GetWidth(false) != nWidth || pCopy->GetHeight(false) != nHeight) {
            pCopy->FreeData();
            const bool bOk = m_pTasks != nullptr ? m_pTasks->AllocImage(pCopy, nWidth, nHeight, this)
                                                 : pCopy->Allocate(nWidth, nHeight);
            if (!bOk) {
                ShowErrorMessage(vxstr::kNotEnoughMemory);
                return false;
            }
        }
    }

    // Output before copy: nobody takes them in the other order.
    CImageLockGuard lockOut(pOut->CreateLock(true));
    CImageLockGuard lockCopy(pCopy->CreateLock(true));
    if (pCopy->IsEmpty())
        return false;
    if (pOut->IsEmpty() || pOut->GetWidth(true) != pCopy->GetWidth(false)
        || pOut->GetHeight(true) != pCopy->GetHeight(false)) {
        // The output changed since it was measured: rebuild on the next ask.
        m_bPreviewStale = true;
        return false;
    }
    // The histograms are counted on a thread of their own beside the copy:
    // both only read the output, and each writes what the other never reads.
    std::unique_ptr<CWorkerThread> pCounter;
    try {
        pCounter = std::make_unique<CWorkerThread>([pOut] {
            pOut->ComputeHistograms(true);
            return 1u;
        });
        // If the thread cannot be made or started, the histograms are counted here before the copy
        // instead.
        pCounter->Resume();
    } catch (...) {
        pCounter.reset();
        pOut->ComputeHistograms(true);
    }
    // Held for the whole copy: the load task may install another table
    // meanwhile.
    const std::shared_ptr<const uint8_t[]> pLut = m_pTasks != nullptr ? m_pTasks->GetDisplayLut() : nullptr;
    const bool bThroughLut = m_pTasks != nullptr && m_pTasks->m_bColorManaged && pLut != nullptr;
    CopyRowsOnWorkers(pOut, pCopy, nHeight, nWidth, bThroughLut ? pLut.get() : nullptr);
    if (pCounter != nullptr)
        pCounter->Join();
    for (int c = 0; c < 4; ++c)
        SmoothHistogram(pOut->m_histogram[c], pCopy->m_histogram[c]);
    return true;
}

SImageLock* CTask::LockOutput()
{
    return m_pOutput != nullptr ? m_pOutput->CreateLock(true) : nullptr;
}

bool CTask::CreateOutput()
{
    try {
        if (m_pOutput == nullptr)
            m_pOutput = std::make_unique<CAImageRGB16>();
        m_pOutput->m_pTask = this;
        // The 8-bit display copy is made only when a view is attached; both images point back to
        // this task.
        if (m_pView != nullptr && m_pPreview == nullptr)
            m_pPreview = std::make_unique<CAImageRGB8>();
        if (m_pPreview != nullptr)
            m_pPreview->m_pTask = this;
        return true;
    } catch (...) {
        return false;
    }
}

bool CTask::SetParams(const CTaskParams& params)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Returns true only when the record changed; no record, or equal values, give false.
    if (m_pParams == nullptr || m_pParams->IsEqual(params))
        return false;
    m_pParams->CopyFrom(params);
    return true;
}

void CTask::SnapshotParams(CTaskParams* pDest)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_pParams == nullptr)
        return;
    // With a destination, the current record is copied there and the snapshot and pending flag
    // stay untouched.
    if (pDest != nullptr) {
        pDest->CopyFrom(*m_pParams);
        return;
    }
    if (m_pParamsLast != nullptr)
        m_pParamsLast->CopyFrom(*m_pParams);
    m_bSnapshotPending = false;
}

bool CTask::IsUpToDate()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const CTaskParams* pSnapshot = m_bSnapshotPending ? m_pParamsPending.get() : m_pParamsLast.get();
    return m_pParams != nullptr && pSnapshot != nullptr && pSnapshot->IsEqual(*m_pParams);
}

void CTask::PassStage(int32_t nStage)
{
    // The task list records the stage when there is one; otherwise the task keeps it itself. The
    // callback runs in either case.
    if (m_pTasks != nullptr)
        m_pTasks->OnTaskStage(this, nStage);
    else
        m_nStage = nStage;
    if (m_pfnOnStage)
        m_pfnOnStage(nStage);
}

void CTask::DropPreviewImage()
{
    if (m_pPreview == nullptr)
        return;
    CImageLockGuard lock(m_pPreview->CreateLock(true));
    m_pPreview->FreeData();
    // Marked stale so that the next GetPreviewImage rebuilds it.
    m_bPreviewStale = true;
}

bool CTask::AllocImage(CAImage* pImage, uint32_t nWidth, uint32_t nHeight)
{
    if (pImage == nullptr)
        return false;
    // Without a list the base allocation is used, and no error text is set here.
    if (m_pTasks == nullptr)
        return CTaskProgress::AllocImage(pImage, nWidth, nHeight);
    if (m_pTasks->AllocImage(pImage, nWidth, nHeight, this))
        return true;
    SetErrorText(vxstr::kNotEnoughMemory);
    return false;
}

bool CTask::AllocOutput(uint32_t nWidth, uint32_t nHeight)
{
    if (m_pOutput == nullptr)
        return false;
    // An output already of this real size is kept together with its pixels.
    if (m_pOutput->m_pData != nullptr && m_pOutput->GetWidth(false) == nWidth && m_pOutput->GetHeight(false) == nHeight)
        return true;
    m_pOutput->FreeData();
    if (!AllocImage(m_pOutput.get(), nWidth, nHeight)) {
        SetErrorText(vxstr::kNotEnoughMemory);
        return false;
    }
    CAImage* pInput = GetInputImage();
    if (pInput != nullptr && pInput->m_bNominalSize)
        m_pOutput->SetNominalSize(pInput->m_nNominalWidth, pInput->m_nNominalHeight);
    return true;
}

bool CTask::AllocYuvOutput(uint32_t nWidth, uint32_t nHeight, CAImage* pSource, bool bOwnLuma, bool bOwnChroma)
{
    auto* pOut = dynamic_cast<CAImageYUV16*>(m_pOutput.get());
    if (pOut == nullptr)
        return false;
    auto* pSrc = dynamic_cast<CAImageYUV16*>(pSource);
    auto setupPlane = [&](CAImage& own, CAImage*& pInUse, CAImage* pBorrow, bool bOwn) {
        // A plane that is not owned borrows the source's plane, or points at its own emptied plane
        // when the source is not luma/chroma; its own pixels are freed.
        if (!bOwn) {
            pInUse = pBorrow != nullptr ? pBorrow : &own;
            own.FreeData();
            return true;
        }
        if (own.GetWidth(false) != nWidth || own.GetHeight(false) != nHeight || own.m_pData == nullptr) {
            own.FreeData();
            if (!AllocImage(&own, nWidth, nHeight))
                return false;
        }
        pInUse = &own;
        return true;
    };
    const bool bOk = setupPlane(pOut->m_luma, pOut->m_pLuma, pSrc != nullptr ? pSrc->m_pLuma : nullptr, bOwnLuma)
        && setupPlane(pOut->m_chroma, pOut->m_pChroma, pSrc != nullptr ? pSrc->m_pChroma : nullptr, bOwnChroma);
    if (!bOk) {
        // The pointers go back to the output's own planes before FreeData, so no borrowed plane
        // stays referenced after a failure.
        pOut->m_pLuma = &pOut->m_luma;
        pOut->m_pChroma = &pOut->m_chroma;
        pOut->FreeData();
        SetErrorText(vxstr::kNotEnoughMemory);
        return false;
    }
    pOut->m_nWidth = nWidth;
    pOut->m_nHeight = nHeight;
    if (pSource != nullptr && pSource->m_bNominalSize)
        pOut->SetNominalSize(pSource->m_nNominalWidth, pSource->m_nNominalHeight);
    return true;
}

namespace {

// The images that hold pixels: the image itself, or the luma and chroma
// planes of a composite (which has no pixels of its own).
std::vector<CAImage*> PixelPlanes(CAImage* pImage)
{
    if (pImage->GetBytesPerPixel() > 0)
        return { pImage };
    if (auto* pYuv = dynamic_cast<CAImageYUV16*>(pImage))
        return { pYuv->m_pLuma, pYuv->m_pChroma };
    return {};
}

} // namespace

bool CTask::AddImageBorders(CAImage* pImage, int32_t nBorder, int32_t nMode)
{
    if (pImage == nullptr || nBorder < 0)
        return false;
    const uint32_t W = pImage->GetWidth(true), H = pImage->GetHeight(true);
    const uint32_t b = static_cast<uint32_t>(nBorder);
    // Mode 1 widens by 2 * b, mode 2 heightens by 4 * b and mode 3 does both; any other mode keeps
    // the size and only records the display size. Worked: 1000 x 500 with b = 10 in mode 3 gives
    // 1020 x 540.
    const uint32_t nNewW = (nMode == 1 || nMode == 3) ? W + 2 * b : W;
    const uint32_t nNewH = (nMode == 2 || nMode == 3) ? H + 4 * b : H;
    // A picture already of the padded size is taken as padded and left as it is, so a second call
    // changes nothing.
    if (pImage->GetWidth(false) != nNewW || pImage->GetHeight(false) != nNewH) {
        if (m_pTasks == nullptr || !m_pTasks->ResizeImage(pImage, nNewW, nNewH, this))
            return false;
        // The first nWrap columns are repeated at the right edge, e.g. columns 0..19 into
        // 1000..1019.
        const uint32_t nWrap = std::min(nNewW - W, W);
        for (CAImage* pPlane : PixelPlanes(pImage)) {
            const size_t nBpp = static_cast<size_t>(pPlane->GetBytesPerPixel());
            if (nWrap > 0)
                for (uint32_t y = 0; y < H; ++y)
                    std::memcpy(pPlane->GetPixelPtr(y, W), pPlane->GetRow(y), nWrap * nBpp);
            if (nNewH > H) {
                const size_t nRow = static_cast<size_t>(nNewW) * nBpp;
                // Rows move down by 2 * b, working from the bottom up because source and
                // destination overlap.
                for (uint32_t y = H; y-- > 0;)
                    std::memmove(pPlane->GetRow(y + 2 * b), pPlane->GetRow(y), nRow);
                // The top 2 * b rows mirror the shifted rows 2 * b..4 * b - 1 (row 0 gets row 4 *
                // b - 1); the bottom 2 * b rows mirror the last picture rows.
                for (uint32_t i = 0; i < 2 * b; ++i) {
                    std::memcpy(pPlane->GetRow(i), pPlane->GetRow(4 * b - 1 - i), nRow);
                    std::memcpy(pPlane->GetRow(H + 2 * b + i), pPlane->GetRow(H + 2 * b - 1 - i), nRow);
                }
            }
        }
    }
    // The display size is the size before padding, which RemoveImageBorders later restores.
    pImage->SetNominalSize(W, H);
    return true;
}

bool CTask::StartsBefore(const CTask* pStartTask) const
{
    if (m_pTasks == nullptr)
        return false;
    for (const CTask* p : m_pTasks->GetTasks()) {
        // this is checked first, so the result is false when pStartTask is this task, comes later
        // or is not in the list.
        if (p == this)
            return false;
        if (p == pStartTask)
            return true;
    }
    return false;
}

bool CTask::AddInputBorders(int32_t nBorder)
{
    CAImage* pInput = GetInputImage();
    if (pInput == nullptr)
        return false;
    int32_t nMode = 0;
    if (m_pTasks != nullptr && m_pTasks->GetTasks().size() > 1)
        nMode = m_pTasks->GetTasks()[1]->GetPanoramaMode();
    CImageLockGuard lock(pInput->CreateLock(true));
    if (!AddImageBorders(pInput, nBorder, nMode)) {
        SetErrorText(vxstr::kNotEnoughMemory);
        return false;
    }
    return true;
}

bool CTask::RemoveImageBorders(CAImage* pImage)
{
    if (pImage == nullptr)
        return false;
    const uint32_t nNomW = pImage->GetWidth(true), nNomH = pImage->GetHeight(true);
    const uint32_t nRealH = pImage->GetHeight(false);
    if (nNomW > pImage->GetWidth(false) || nNomH > nRealH)
        return false;
    // Takes half the extra height: 540 real rows over 500 gives d = 20, and rows move up by that
    // much. Columns past the display width are dropped by ResizeCanvas.
    const uint32_t d = (nRealH - nNomH) / 2;
    if (d > 0)
        for (CAImage* pPlane : PixelPlanes(pImage)) {
            const size_t nBytes = static_cast<size_t>(nNomW) * pPlane->GetBytesPerPixel();
            for (uint32_t y = 0; y < nNomH; ++y)
                std::memmove(pPlane->GetRow(y), pPlane->GetRow(y + d), nBytes);
        }
    return pImage->ResizeCanvas(nNomW, nNomH);
}

bool CTask::RemoveInputBorders()
{
    CAImage* pInput = GetInputImage();
    if (pInput == nullptr)
        return false;
    CImageLockGuard lock(pInput->CreateLock(true));
    // Only an input marked with a display size has borders to remove; otherwise the result is
    // false.
    return pInput->m_bNominalSize && RemoveImageBorders(pInput);
}
