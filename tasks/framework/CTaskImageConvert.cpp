#include "tasks/framework/CTaskImageConvert.h"

#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageGrayScale8.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB16_MT.h"
#include "image/pixels/CAImageRGB8.h"
#include "image/pixels/CAImageRGB8_MT.h"
#include "image/pixels/CAImageYUV16.h"
#include "tasks/framework/RowSplitter.h"

#include <algorithm>

void CTaskParamsImageConvert::Serialize(Archive& /*ar*/)
{
    m_bEnabled = true;
}

CTaskImageConvert::CTaskImageConvert()
{
    m_nKind = TASK_KIND_IMAGE_CONVERT;
}

namespace {

std::unique_ptr<CAImage> MakeImageOfKind(uint32_t nKind)
{
    switch (nKind) {
    case IMAGE_KIND_RGB8:
        return std::make_unique<CAImageRGB8>();
    case IMAGE_KIND_RGB16:
        return std::make_unique<CAImageRGB16>();
    case IMAGE_KIND_RGB8_MT:
        return std::make_unique<CAImageRGB8_MT>();
    case IMAGE_KIND_RGB16_MT:
        return std::make_unique<CAImageRGB16_MT>();
    case IMAGE_KIND_YUV16:
        return std::make_unique<CAImageYUV16>();
    case IMAGE_KIND_GRAY8:
        return std::make_unique<CAImageGrayScale8>();
    case IMAGE_KIND_GRAY16:
        return std::make_unique<CAImageGrayScale16>();
    default:
        return nullptr;
    }
}

// Band worker: the input's rows handed to the output's row writer for the
// input's format, in steps of max(1, 2000 / output width) rows, with the
// band's percent before each step and a stop test after each.
int32_t ConvertRows(ParallelBlock* pBlock)
{
    auto* pOutput = static_cast<CAImage*>(pBlock->pArg1);
    auto* pInput = static_cast<CAImage*>(pBlock->pArg2);
    const uint32_t nWidth = pOutput->GetWidth(false);
    const int32_t nStep = std::max<int32_t>(1, static_cast<int32_t>(2000 / std::max<uint32_t>(nWidth, 1)));
    const int64_t nRows = static_cast<int64_t>(pBlock->nEndRow) - pBlock->nFirstRow;
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow;) {
        const int32_t n = std::min(nStep, pBlock->nEndRow - y);
        pBlock->nPercent.store(static_cast<int32_t>((static_cast<int64_t>(y) - pBlock->nFirstRow) * 100 / nRows),
            std::memory_order_relaxed);
        pInput->CopyRowsTo(pOutput, static_cast<uint32_t>(y), static_cast<uint32_t>(y), static_cast<uint32_t>(n), 0);
        y += n;
        if (pBlock->IsStopRequested())
            return 0;
    }
    return 1;
}

} // namespace

bool CTaskImageConvert::CreateOutput()
{
    try {
        if (m_pOutput == nullptr)
            m_pOutput = MakeImageOfKind(m_nTargetKind);
        if (m_pOutput != nullptr)
            m_pOutput->m_pTask = this;
        if (m_bPreview && m_pPreview == nullptr)
            m_pPreview = std::make_unique<CAImageRGB8>();
        if (m_pPreview != nullptr)
            m_pPreview->m_pTask = this;
        return true;
    } catch (...) {
        return false;
    }
}

bool CTaskImageConvert::IsBypassed()
{
    // Converting an image into its own kind only copies it: this happens
    // when the conversion before the tasks in between is bypassed as well.
    if (CAImage* pInput = GetInputImage(); pInput != nullptr && pInput->m_nImageKind == m_nTargetKind)
        return true;
    // Forward only, stopping before another conversion: the task mutexes
    // are taken in chain order.
    for (CTask* p = m_pNext; p != nullptr; p = p->m_pNext) {
        if (p->m_nKind == TASK_KIND_IMAGE_CONVERT || p->GetImageKind() != m_nTargetKind)
            return true;
        if (!p->QueryBypassed())
            return false;
    }
    return true;
}

std::unique_ptr<CTaskParams> CTaskImageConvert::CreateParams()
{
    return std::make_unique<CTaskParamsImageConvert>();
}

int32_t CTaskImageConvert::Run(int32_t /*nStage*/)
{
    SetProgressText({});
    CAImage* pInput = GetInputImage();
    if (pInput == nullptr || pInput->IsEmpty() || m_pOutput == nullptr)
        return TASK_RESULT_FAILED;
    const uint32_t nWidth = pInput->GetWidth(false), nHeight = pInput->GetHeight(false);
    if (!AllocOutput(nWidth, nHeight))
        return TASK_RESULT_FAILED;
    return RunParallel(this, ConvertRows, static_cast<int32_t>(nHeight), nullptr, m_pOutput.get(), pInput);
}
