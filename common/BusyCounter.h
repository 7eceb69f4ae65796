#pragma once
// The count of busy workers behind the main window's busy indicator: the
// processing thread, the thumbnail loaders and the update check post one
// start and one end each; the indicator runs while the count is above 0.
// Only the window thread changes the count (the posts are queued to it).
//
// An end without a start (a worker that posts its end twice, or a start lost
// with a window that was not there yet) never takes the count below 0: a
// count of -1 would keep the indicator off through the next start.

#include <cstdint>

class CBusyCounter {
public:
    enum class EAction { None, Start, Stop };

    // One busy message: bStart for a start, else an end. bIndicatorRunning is
    // the indicator's own running flag. What the indicator must do.
    EAction OnThumbBusy(bool bStart, bool bIndicatorRunning)
    {
        if (bStart)
            ++m_nCount;
        else if (m_nCount > 0)
            --m_nCount;
        if (m_nCount > 1)
            return EAction::None;
        const bool bRun = m_nCount > 0;
        EAction action = EAction::None;
        if (bRun && !m_bAnimating && !bIndicatorRunning)
            action = EAction::Start;
        else if (!bRun && m_bAnimating)
            action = EAction::Stop;
        m_bAnimating = bRun;
        return action;
    }

    int32_t GetCount() const { return m_nCount; }
    bool IsAnimating() const { return m_bAnimating; }

private:
    int32_t m_nCount = 0;
    bool m_bAnimating = false;
};
