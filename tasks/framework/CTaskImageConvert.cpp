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
// input's format (each row alone: any split gives the same output), in
// shares that the bands claim as they become free (GetRowsPerClaim for the
// output's rows, at least max(16, 2000 / output width) rows), with the
// band's percent and a stop test after each share.
int32_t ConvertRows(ParallelBlock* pBlock)
{
    auto* pOutput = static_cast<CAImage*>(pBlock->pArg1);
    auto* pInput = static_cast<CAImage*>(pBlock->pArg2);
    const uint32_t nWidth = pOutput->GetWidth(false);
    const size_t nRowBytes = pOutput->GetBufferSize() / std::max<uint32_t>(pOutput->m_nHeight, 1);
    const int32_t nPerClaim = GetRowsPerClaim(pBlock->nRunRows, pBlock->nBlocks, nRowBytes,
        std::max<int32_t>(16, static_cast<int32_t>(2000 / std::max<uint32_t>(nWidth, 1))));
    return pBlock->ForClaimedRows(nPerClaim, [&](int32_t nFirst, int32_t nEnd) {
        pInput->CopyRowsTo(pOutput, static_cast<uint32_t>(nFirst), static_cast<uint32_t>(nFirst),
            static_cast<uint32_t>(nEnd - nFirst), 0);
        return true;
    });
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
