// The drag protocol of the task windows.

#include "editor/app/views/TaskWindowDrag.h"

#include <chrono>

CWindowDrag::CWindowDrag(Clock clock)
    : m_clock(std::move(clock))
{
}

int64_t CWindowDrag::Now() const
{
    // A non-empty injected clock is used; otherwise the time is steady-clock milliseconds, which
    // never go backwards.
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool CWindowDrag::StartsDrag(bool bLeftOnly)
{
    // Only the first left-only move after a press starts a drag, and it also starts the restart
    // period, so the first restart waits kRestartPeriodMs.
    if (!bLeftOnly || !m_bPressed || m_bCaptured)
        return false;
    m_bCaptured = true;
    m_nLastRestart = Now();
    return true;
}

bool CWindowDrag::IsRestartDue() const
{
    return m_bCaptured && Now() - m_nLastRestart >= kRestartPeriodMs;
}

void CWindowDrag::OnRestartSent()
{
    m_nLastRestart = Now();
}

CWindowDrag::ERelease CWindowDrag::Release()
{
    // A drag end outranks a click; both flags are cleared in every case.
    const ERelease result = m_bCaptured ? ERelease::DragEnd : m_bPressed ? ERelease::Click : ERelease::None;
    m_bPressed = false;
    m_bCaptured = false;
    return result;
}
