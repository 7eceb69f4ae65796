/*
 * Provides memory requests that leave a not-enough-memory error text when they fail, and a
 * progress text kept in two slots under a mutex. It also maps the done units of a step into that
 * step's percent range.
 */
#include "image/core/CTaskProgress.h"

#include "image/core/CAImage.h"
#include "image/core/Strings.h"

#include <new>

CTaskProgress::CTaskProgress() = default;
CTaskProgress::~CTaskProgress() = default;

uint8_t* CTaskProgress::AllocBuffer(size_t nSize)
{
    auto* p = new (std::nothrow) uint8_t[nSize];
    if (p == nullptr)
        SetErrorText(vxstr::kNotEnoughMemory);
    return p;
}

bool CTaskProgress::AllocImage(CAImage* pImage, uint32_t nWidth, uint32_t nHeight)
{
    if (pImage == nullptr)
        return false;
    pImage->FreeData();
    if (pImage->Allocate(nWidth, nHeight))
        return true;
    SetErrorText(vxstr::kNotEnoughMemory);
    return false;
}

std::string CTaskProgress::GetProgressText() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    // SetProgressText flips m_bAltText after each write, so this index always names the slot
    // written last.
    return m_strProgress[m_bAltText ? 0 : 1];
}

std::string CTaskProgress::GetErrorText() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strError;
}

void CTaskProgress::SetProgressText(const std::string& strText)
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    if (m_bAltText) {
        m_strProgress[1] = strText;
        m_bAltText = false;
    } else {
        m_strProgress[0] = strText;
        m_bAltText = true;
    }
}

void CTaskProgress::SetErrorText(const std::string& strText)
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_strError = strText;
}

uint32_t CTaskProgress::MapProgress(uint32_t nDone, uint32_t nTotal) const
{
    const uint32_t lo = GetRangeLow(), hi = GetRangeHigh();
    if (nTotal == 0)
        return lo;
    // With range 20..60, 3 of 4 done gives 75, then 75 * 40 / 100 = 30, so 50; nDone * 100 is a
    // 32-bit product.
    return lo + (nDone * 100u / nTotal) * (hi - lo) / 100u;
}
