#pragma once
// Progress and error record of every piece of long work: the stop event that
// ends it, the percent done within the current step's range, a progress text
// that other threads may read while it is replaced, the error text of the
// last failure, and the mutex that guards a task's parameter records.

#include "platform/Event.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class CAImage;

class CTaskProgress {
public:
    CTaskProgress();
    CTaskProgress(const CTaskProgress&) = delete;
    CTaskProgress& operator=(const CTaskProgress&) = delete;
    virtual ~CTaskProgress();

    // A new byte buffer (free with delete[]), or null with the error text
    // "Not enough memory". Tasks override it with an allocation that frees
    // memory elsewhere first.
    virtual uint8_t* AllocBuffer(size_t nSize);
    // Replaces the image's pixels by a new buffer of the given size; false
    // with the error text "Not enough memory" when that fails. Tasks override
    // it with an allocation that frees memory elsewhere first.
    virtual bool AllocImage(CAImage* pImage, uint32_t nWidth, uint32_t nHeight);
    virtual std::string GetProgressText() const;
    virtual std::string GetErrorText() const;

    void SetProgressText(const std::string& strText);
    void SetErrorText(const std::string& strText);

    // Zero time-out test of the stop event; false without one.
    bool IsStopRequested() const { return m_pStopEvent != nullptr && m_pStopEvent->IsSet(); }

    uint32_t GetRangeLow() const { return m_uRange.load() & 0xFFFFu; }
    uint32_t GetRangeHigh() const { return m_uRange.load() >> 16; }
    void SetRange(uint32_t nLow, uint32_t nHigh) { m_uRange = (nLow & 0xFFFFu) | (nHigh << 16); }
    // Percent for `nDone` of `nTotal` units of the current step:
    // lo + (done * 100 / total) * (hi - lo) / 100, in unsigned integers.
    uint32_t MapProgress(uint32_t nDone, uint32_t nTotal) const;
    void SetStepProgress(uint32_t nDone, uint32_t nTotal)
    {
        m_nPercent = static_cast<int32_t>(MapProgress(nDone, nTotal));
    }

    CEvent* m_pStopEvent = nullptr;
    std::atomic<bool> m_bAltText { false };
    int32_t* m_pResults = nullptr;
    std::atomic<int32_t> m_nPercent { 0 };
    std::atomic<uint32_t> m_uRange { 100u << 16 };
    int32_t m_nKind = 0;

    // The task mutex: guards a task's parameter records.
    std::recursive_mutex m_mutex;

private:
    mutable std::mutex m_textMutex;
    std::string m_strProgress[2];
    std::string m_strError;
};
