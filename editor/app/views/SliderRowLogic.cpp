/*
 * Keeps a slider row's value, edit and reports consistent, and also holds the two-edit and choice
 * rows plus text parsing and key filters. CSliderRowLogic is driven by view events. Scroll codes
 * pass through OnSliderChange to become drag begin, step and end reports. Typed text and up-down
 * clicks move the slider at once but are reported only when the delay timer fires or EndInput
 * runs. m_bUpdating makes the row ignore the echo of its own writes, and m_bBusy keeps SetValue
 * from overwriting input in progress. The pair and choice rows only hold values and return reports
 * for the caller to send.
 */
#include "editor/app/views/SliderRowLogic.h"

#include <algorithm>
#include <limits>
#include <utility>

int32_t RowTextToInt(std::string_view text)
{
    size_t i = 0;
    // A lone "-" gives 0, and "-12a" gives -12.
    const bool bNegative = !text.empty() && text[0] == '-';
    if (bNegative)
        i = 1;
    // Accumulated in 64 bits and held at the first step past the 32-bit
    // range, so any length of digits stays in range.
    constexpr int64_t kLimit = int64_t { std::numeric_limits<int32_t>::max() } + 1;
    int64_t nValue = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        nValue = std::min(kLimit, nValue * 10 + (text[i] - '0'));
    if (bNegative)
        nValue = -nValue;
    return static_cast<int32_t>(
        std::clamp<int64_t>(nValue, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

bool SignedMaskAccepts(char32_t ch, std::u32string_view text, int nSelectionStart)
{
    // "." passes the filter, but RowTextToInt stops there, so "1.5" reads as 1.
    if ((ch >= U'0' && ch <= U'9') || ch == 8 || ch == 12 || ch == U'.')
        return true;
    if (ch == U'-')
        return text.find(U'-') == std::u32string_view::npos && nSelectionStart == 0;
    return false;
}

bool NumberOnlyAccepts(char32_t ch)
{
    return (ch >= U'0' && ch <= U'9') || ch == 8;
}

// ---------------------------------------------------------------------------

CSliderRowLogic::CSliderRowLogic(ISliderRowView& view, int32_t nValue, int32_t nMinimum, int32_t nMaximum)
    : m_view(view)
    , m_nValue(nValue)
    , m_nDefault(nValue)
    , m_nMinimum(std::min(nMinimum, nMaximum))
    , m_nMaximum(std::max(nMinimum, nMaximum))
{
}

// Taking 64 bits lets OnUpDown add a delta to m_nValue without overflowing before the clamp.
int32_t CSliderRowLogic::Clamp(int64_t nValue) const
{
    return static_cast<int32_t>(std::clamp<int64_t>(nValue, m_nMinimum, m_nMaximum));
}

void CSliderRowLogic::Init()
{
    // The flag makes OnEditChanged and OnScroll ignore the notifications that these writes
    // trigger.
    m_bUpdating = true;
    m_view.MoveSlider(m_nValue);
    m_view.ShowEditValue(m_nValue);
    m_bUpdating = false;
}

void CSliderRowLogic::OnSliderChange(int32_t nMode)
{
    const int32_t nPos = m_view.GetSliderPos();
    // An unmoved thumb under repeated timer ticks reports nothing. A change of mode at the same
    // position, such as 3 to 4, still reports.
    if (nPos == m_nValue && nMode == m_nLastMode)
        return;
    m_nValue = nPos;
    m_nLastMode = nMode;
    // The caller's flag is restored rather than cleared, because OnSliderChange can run inside an
    // update.
    const bool bWasUpdating = std::exchange(m_bUpdating, true);
    m_view.ShowEditValue(nPos);
    m_bUpdating = bWasUpdating;
    if (nMode != 5)
        m_view.Report(nPos, nMode);
}

void CSliderRowLogic::OnScroll(ESliderScroll code)
{
    if (m_bUpdating)
        return;
    // The thumb still held when its drag was ended: its release is no new
    // value (the document's may be shown by now), a move starts a new drag.
    if (m_bHeldAfterEnd) {
        if (code == ESliderScroll::ThumbPosition)
            return;
        // Any code other than the release clears the held state; a move then falls through to
        // start a new drag.
        m_bHeldAfterEnd = false;
        if (code == ESliderScroll::EndScroll)
            return;
    }
    switch (code) {
    case ESliderScroll::ThumbTrack:
        // The first track starts the drag timer and reports mode 2. Later tracks only show the
        // value, and the timer reports mode 3 every 100 ms.
        if (!m_bBusy) {
            m_bBusy = true;
            m_view.StartTimer(kDragTimer, kDragPeriodMs);
            OnSliderChange(2);
        } else {
            OnSliderChange(5);
        }
        break;
    case ESliderScroll::EndScroll:
        if (m_bBusy) {
            m_bBusy = false;
            m_view.StopTimer(kDragTimer);
            OnSliderChange(4);
        } else {
            // An EndScroll without a drag, such as after a click on the track, reports a final
            // change.
            OnSliderChange(1);
        }
        break;
    default:
        // Line, page, top and bottom requests during a drag are ignored.
        if (!m_bBusy)
            OnSliderChange(1);
        break;
    }
}

void CSliderRowLogic::OnTimer(int nTimer)
{
    if (nTimer == kDragTimer) {
        OnSliderChange(3);
    } else if (nTimer == kDelayTimer) {
        // Stopping the timer here makes the delay fire once. Clearing m_bUpdating and m_bBusy,
        // which OnEditChanged or OnUpDown set, lets SetValue accept the document's values again.
        m_view.StopTimer(kDelayTimer);
        m_bDelayPending = false;
        m_view.Report(m_nValue, 1);
        m_bUpdating = false;
        m_bBusy = false;
    }
}

void CSliderRowLogic::OnEditChanged(std::string_view text)
{
    if (m_bUpdating)
        return;
    // With a range of 0 to 100, "250" becomes 100. The edit keeps showing "250", since only the
    // slider is moved.
    const int32_t nValue = Clamp(RowTextToInt(text));
    if (nValue == m_nValue)
        return;
    // The delay restarts on each change, so the report comes 500 ms after the last keystroke.
    m_view.StopTimer(kDelayTimer);
    m_nValue = nValue;
    m_bUpdating = true;
    m_view.MoveSlider(nValue);
    m_bUpdating = false;
    m_bBusy = true;
    m_bDelayPending = true;
    m_view.StartTimer(kDelayTimer, kTypingDelayMs);
}

void CSliderRowLogic::OnUpDown(int32_t nDelta)
{
    // At the maximum, a +1 click leaves the value unchanged but still restarts the delay and
    // reports at the end.
    const int32_t nValue = Clamp(int64_t { m_nValue } + nDelta);
    m_view.StopTimer(kDelayTimer);
    // The value is kept, so that a burst of clicks adds up before the one
    // report at the end.
    m_nValue = nValue;
    // The flag stays set until the delay fires, so the echoes of both writes are ignored for the
    // whole burst of clicks.
    m_bUpdating = true;
    m_view.MoveSlider(nValue);
    m_view.ShowEditValue(nValue);
    m_bDelayPending = true;
    m_view.StartTimer(kDelayTimer, kClickDelayMs);
}

void CSliderRowLogic::OnRightClick()
{
    // While input is busy or updating, SetValue does nothing, so the report carries the current
    // value rather than the default.
    SetValue(m_nDefault);
    m_view.Report(m_nValue, 1);
}

void CSliderRowLogic::EndInput()
{
    // A pending delay is reported at once through the timer's own path, which also clears the busy
    // and updating flags.
    if (m_bDelayPending) {
        OnTimer(kDelayTimer);
        return;
    }
    if (!m_bBusy)
        return;
    m_bBusy = false;
    m_view.StopTimer(kDragTimer);
    OnSliderChange(4);
    // This is set after the mode-4 report, so the thumb's coming release is not taken as a new
    // value.
    m_bHeldAfterEnd = true;
}

void CSliderRowLogic::SetValue(int32_t nValue)
{
    if (m_bUpdating || m_bBusy || nValue == m_nValue)
        return;
    m_nValue = nValue;
    m_bUpdating = true;
    m_view.ShowEditValue(nValue);
    m_view.MoveSlider(nValue);
    m_bUpdating = false;
}

// ---------------------------------------------------------------------------

CEditPairRowLogic::CEditPairRowLogic(SField first, SField second)
    : m_fields { first, second }
    , m_defaults { first.nValue, second.nValue }
{
}

std::optional<SRowReport> CEditPairRowLogic::OnEditChanged(int nEdit, std::string_view text)
{
    if (m_bUpdating)
        return std::nullopt;
    SField& field = m_fields[Index(nEdit)];
    // The bounds are ordered on each call, because SField ranges are kept as given.
    const int32_t nValue = std::clamp(
        RowTextToInt(text), std::min(field.nMinimum, field.nMaximum), std::max(field.nMinimum, field.nMaximum));
    if (nValue == field.nValue)
        return std::nullopt;
    field.nValue = nValue;
    // Index maps any nEdit other than 0 to the second field, and so to offset 1.
    return SRowReport { nValue, 1, Index(nEdit) };
}

bool CEditPairRowLogic::SetValue(int nEdit, int32_t nValue)
{
    SField& field = m_fields[Index(nEdit)];
    // A document value is stored unclamped.
    if (field.nValue == nValue)
        return false;
    field.nValue = nValue;
    return true;
}

// ---------------------------------------------------------------------------

std::optional<SRowReport> CChoiceRowLogic::OnChosen(int32_t nValue)
{
    if (nValue == m_nValue)
        return std::nullopt;
    m_nValue = nValue;
    return SRowReport { nValue, 1, 0 };
}

bool CChoiceRowLogic::SetValue(int32_t nValue, bool bListOpen)
{
    // An open list keeps its shown choice, and the value is left unchanged until the list closes.
    if (bListOpen || nValue == m_nValue)
        return false;
    m_nValue = nValue;
    return true;
}
