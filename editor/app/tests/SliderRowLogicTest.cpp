/*
 * Tests the row logic behind a slider with an edit and up-down control, together with the text
 * conversion, the edit key filters, the two-edit row and the choice row. CFakeSliderRow stands in
 * for the controls. It records every report against a clock that only moves when AdvanceTo is
 * called. Each slider scenario advances the clock to an input's time, which fires the timers due
 * by then, and then feeds that input through Feed. At the end it compares the timed reports, the
 * final value, the slider position and the edit text.
 */
#include "editor/app/views/SliderRowLogic.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

namespace {

// One call to Report, stamped with the fake clock's time. The defaulted == lets EXPECT_EQ compare
// whole report vectors.
struct STimedReport {
    int nTime;
    int32_t nValue;
    int32_t nMode;
    bool operator==(const STimedReport&) const = default;
};

// Lets gtest print mismatched reports as readable values instead of bytes.
std::ostream& operator<<(std::ostream& os, const STimedReport& r)
{
    return os << "{t=" << r.nTime << " v=" << r.nValue << " m=" << r.nMode << "}";
}

// The slider, edit and timers of a row, on a clock the test moves by hand.
class CFakeSliderRow : public ISliderRowView {
public:
    int32_t GetSliderPos() const override { return m_nSlider; }
    void MoveSlider(int32_t nPos) override { m_nSlider = nPos; }
    void ShowEditValue(int32_t nValue) override { m_strEdit = std::to_string(nValue); }
    // Starting a timer that is already running overwrites its entry, so its next due time is
    // counted again from now.
    void StartTimer(int nTimer, int nMs) override { m_timers[nTimer] = { nMs, m_nNow + nMs }; }
    void StopTimer(int nTimer) override { m_timers.erase(nTimer); }
    // While a timer fires, m_nNow holds that timer's due time, so reports made from timer
    // callbacks are stamped with it.
    void Report(int32_t nValue, int32_t nMode) override { m_reports.push_back({ m_nNow, nValue, nMode }); }

    // Moves the clock to the time, firing every timer that falls due on the
    // way, in time order.
    void AdvanceTo(int nTime, CSliderRowLogic& logic)
    {
        // Each pass fires the single earliest timer due no later than nTime. Scanning the map in
        // id order with a strict < means that, on equal due times, the lowest id fires first. A
        // result of 0 in nTimer means no timer was due.
        for (;;) {
            int nTimer = 0;
            // Starting one past nTime lets a timer due exactly at nTime still fire before the
            // input at that time.
            int nDue = nTime + 1;
            for (const auto& [id, timer] : m_timers)
                if (timer.nDue < nDue) {
                    nDue = timer.nDue;
                    nTimer = id;
                }
            if (nTimer == 0)
                break;
            m_nNow = nDue;
            // The timer is rescheduled before OnTimer runs. If the callback stops the timer, the
            // entry is erased; if it restarts it, the entry is replaced. For example, a 100 ms
            // timer started at 0 fires at 100, 200 and so on until it is stopped.
            m_timers[nTimer].nDue += m_timers[nTimer].nPeriod;
            logic.OnTimer(nTimer);
        }
        // The clock lands on nTime even when no timer fired, so the input fed next is stamped with
        // its own time.
        m_nNow = nTime;
    }

    struct STimer {
        int nPeriod;
        int nDue;
    };
    int m_nNow = 0;
    int32_t m_nSlider = 0;
    std::string m_strEdit;
    std::map<int, STimer> m_timers;
    std::vector<STimedReport> m_reports;
};

enum class EInput { Track, Release, Click, Key, LineStep, Type, UpDown, RightClick, SetValue, EndInput };

struct SInput {
    int nTime;
    EInput input;
    int32_t nArg = 0;
    // Only Type uses the text; the other inputs carry their number in nArg.
    const char* pszText = "";
};

// Feeds one input as the trackbar, edit or up-down control would deliver it.
void Feed(const SInput& in, CFakeSliderRow& row, CSliderRowLogic& logic)
{
    switch (in.input) {
    // The slider is moved before the notification because the logic reads the position back
    // through GetSliderPos.
    case EInput::Track:
        row.m_nSlider = in.nArg;
        logic.OnScroll(ESliderScroll::ThumbTrack);
        break;
    // A release leaves the slider where the last Track put it and sends only the two closing
    // notifications.
    case EInput::Release:
        logic.OnScroll(ESliderScroll::ThumbPosition);
        logic.OnScroll(ESliderScroll::EndScroll);
        break;
    case EInput::Click: // on the track: a page step, then the end
        row.m_nSlider = in.nArg;
        logic.OnScroll(ESliderScroll::Page);
        logic.OnScroll(ESliderScroll::EndScroll);
        break;
    case EInput::Key:
        row.m_nSlider = in.nArg;
        logic.OnScroll(ESliderScroll::Line);
        logic.OnScroll(ESliderScroll::EndScroll);
        break;
    // Without an EndScroll, this step arrives while a drag is still open.
    case EInput::LineStep: // an arrow key still held
        row.m_nSlider = in.nArg;
        logic.OnScroll(ESliderScroll::Line);
        break;
    case EInput::Type:
        row.m_strEdit = in.pszText;
        logic.OnEditChanged(in.pszText);
        break;
    case EInput::UpDown:
        logic.OnUpDown(in.nArg);
        break;
    case EInput::RightClick:
        logic.OnRightClick();
        break;
    case EInput::SetValue:
        logic.SetValue(in.nArg);
        break;
    case EInput::EndInput: // an undo or redo comes
        logic.EndInput();
        break;
    }
}

// One case: the starting value and range, the timed inputs, the time the clock runs on to after
// the last input, and the expected reports and final state.
struct SScenario {
    const char* pszName;
    int32_t nValue, nMin, nMax;
    std::vector<SInput> inputs;
    int nEndTime;
    std::vector<STimedReport> reports;
    int32_t nFinalValue;
    const char* pszFinalEdit;
};

// In the first case, Track 10 at 0 reports {0,10,2}. Track 20 at 40 only updates the edit until
// the timer at 100 reports {100,20,3}. Tracks 30 and 35 give {200,35,3}. At 300 the value is
// unchanged, so nothing is reported, and the release at 410 reports {410,35,4}.
TEST(SliderRowLogic, ReportsEachKindOfInputAsTheRowMust)
{
    // In the typed case, the last key comes at 240, so the send falls at 740. The 150 is clamped
    // to 100 while the edit keeps "150". Three up-down clicks at 0, 100 and 200 send 10+3=13 at
    // 200+300=500.
    const std::vector<SScenario> scenarios = {
        { "a drag reports its start, its value at most every 100 ms when it changed, and its end", 0, -100, 100,
            { { 0, EInput::Track, 10 }, { 40, EInput::Track, 20 }, { 130, EInput::Track, 30 },
                { 160, EInput::Track, 35 }, { 410, EInput::Release } },
            500, { { 0, 10, 2 }, { 100, 20, 3 }, { 200, 35, 3 }, { 410, 35, 4 } }, 35, "35" },
        { "drag steps are shown in the edit before any report", 0, 0, 100,
            { { 0, EInput::Track, 5 }, { 10, EInput::Track, 7 } }, 50, { { 0, 5, 2 } }, 7, "7" },
        { "a click on the track reports once", 50, 0, 100, { { 0, EInput::Click, 60 } }, 500, { { 0, 60, 1 } }, 60,
            "60" },
        { "a key that cannot move the slider any further still reports after a drag", 100, 0, 100,
            { { 0, EInput::Track, 99 }, { 10, EInput::Track, 100 }, { 20, EInput::Release }, { 30, EInput::Key, 100 } },
            200, { { 0, 99, 2 }, { 20, 100, 4 }, { 30, 100, 1 } }, 100, "100" },
        { "keys and clicks during a drag are left to the drag", 0, 0, 100,
            { { 0, EInput::Track, 10 }, { 20, EInput::LineStep, 11 }, { 30, EInput::Release } }, 200,
            { { 0, 10, 2 }, { 30, 11, 4 } }, 11, "11" },
        { "typed text above the range sends the end of the range once, 500 ms after the last key; the edit "
          "keeps the text",
            50, 0, 100,
            { { 0, EInput::Type, 0, "1" }, { 120, EInput::Type, 0, "15" }, { 240, EInput::Type, 0, "150" } }, 2000,
            { { 740, 100, 1 } }, 100, "150" },
        { "text that is not a number counts as 0 and is clamped", 50, 10, 100, { { 0, EInput::Type, 0, "abc" } }, 1000,
            { { 500, 10, 1 } }, 10, "abc" },
        { "typing back the current value before the delay still sends the value it had reached", 50, 0, 100,
            { { 0, EInput::Type, 0, "5" }, { 100, EInput::Type, 0, "50" } }, 1000, { { 600, 50, 1 } }, 50, "50" },
        { "three quick up-down clicks add up and send once, 300 ms after the last", 10, 0, 100,
            { { 0, EInput::UpDown, 1 }, { 100, EInput::UpDown, 1 }, { 200, EInput::UpDown, 1 } }, 1000,
            { { 500, 13, 1 } }, 13, "13" },
        { "up-down clicks stop at the range", 99, 0, 100, { { 0, EInput::UpDown, 1 }, { 50, EInput::UpDown, 1 } }, 1000,
            { { 350, 100, 1 } }, 100, "100" },
        { "a right click at the default still sends the value", 25, 0, 100, { { 0, EInput::RightClick } }, 100,
            { { 0, 25, 1 } }, 25, "25" },
        { "a right click goes back to the default", 25, 0, 100,
            { { 0, EInput::Click, 80 }, { 100, EInput::RightClick } }, 200, { { 0, 80, 1 }, { 100, 25, 1 } }, 25,
            "25" },
        { "a value from the document is shown and not reported", 25, 0, 100, { { 0, EInput::SetValue, 40 } }, 1000, {},
            40, "40" },
        { "a value from the document during a drag is ignored", 25, 0, 100,
            { { 0, EInput::Track, 30 }, { 50, EInput::SetValue, 90 }, { 60, EInput::Release } }, 200,
            { { 0, 30, 2 }, { 60, 30, 4 } }, 30, "30" },
        { "a value from the document while a typed value waits is ignored", 25, 0, 100,
            { { 0, EInput::Type, 0, "60" }, { 100, EInput::SetValue, 90 } }, 1000, { { 500, 60, 1 } }, 60, "60" },
        { "a value from the document while up-down clicks wait is ignored", 25, 0, 100,
            { { 0, EInput::UpDown, 1 }, { 100, EInput::SetValue, 90 } }, 1000, { { 300, 26, 1 } }, 26, "26" },
        { "an end of input during a drag ends the drag at once, and the document's value is shown after it", 0, -100,
            100,
            { { 0, EInput::Track, 10 }, { 40, EInput::Track, 30 }, { 60, EInput::EndInput },
                { 70, EInput::SetValue, -5 } },
            1000, { { 0, 10, 2 }, { 60, 30, 4 } }, -5, "-5" },
        { "a slider still held after an end of input starts a new drag at its next move", 0, -100, 100,
            { { 0, EInput::Track, 10 }, { 60, EInput::EndInput }, { 70, EInput::Track, 20 }, { 250, EInput::Release } },
            1000, { { 0, 10, 2 }, { 60, 10, 4 }, { 70, 20, 2 }, { 170, 20, 3 }, { 250, 20, 4 } }, 20, "20" },
        { "the release of a slider held after an end of input reports nothing", 0, -100, 100,
            { { 0, EInput::Track, 10 }, { 60, EInput::EndInput }, { 70, EInput::SetValue, -5 },
                { 100, EInput::Release } },
            1000, { { 0, 10, 2 }, { 60, 10, 4 } }, -5, "-5" },
        { "an end of input sends a typed value at once, and nothing later", 25, 0, 100,
            { { 0, EInput::Type, 0, "60" }, { 100, EInput::EndInput }, { 150, EInput::SetValue, 25 } }, 1000,
            { { 100, 60, 1 } }, 25, "25" },
        { "an end of input sends waiting up-down clicks at once", 25, 0, 100,
            { { 0, EInput::UpDown, 1 }, { 50, EInput::EndInput } }, 1000, { { 50, 26, 1 } }, 26, "26" },
        { "an end of input with nothing in progress reports nothing", 25, 0, 100, { { 0, EInput::EndInput } }, 1000, {},
            25, "25" },
    };
    for (const SScenario& s : scenarios) {
        SCOPED_TRACE(s.pszName);
        CFakeSliderRow row;
        CSliderRowLogic logic(row, s.nValue, s.nMin, s.nMax);
        // Init must run before any input. The assertion checks that it writes the starting value
        // into the edit.
        logic.Init();
        ASSERT_EQ(row.m_strEdit, std::to_string(s.nValue));
        for (const SInput& in : s.inputs) {
            // Advancing first lets every timer due before this input fire ahead of it, as a real
            // message loop would deliver them.
            row.AdvanceTo(in.nTime, logic);
            Feed(in, row, logic);
        }
        row.AdvanceTo(s.nEndTime, logic);
        EXPECT_EQ(row.m_reports, s.reports);
        EXPECT_EQ(logic.GetValue(), s.nFinalValue);
        // The slider is expected to end on the same value as the logic, even where the edit shows
        // other text.
        EXPECT_EQ(row.m_nSlider, s.nFinalValue);
        EXPECT_EQ(row.m_strEdit, s.pszFinalEdit);
    }
}

// The click at 0 makes the value 9 and opens a 300 ms wait. The page click to 70 at 100 and the
// typed "55" change nothing, so the single report is {300,9,1}.
TEST(SliderRowLogic, SliderAndEditAreIgnoredWhileUpDownClicksWait)
{
    CFakeSliderRow row;
    CSliderRowLogic logic(row, 10, 0, 100);
    logic.Init();
    logic.OnUpDown(-1);
    row.AdvanceTo(100, logic);
    row.m_nSlider = 70;
    logic.OnScroll(ESliderScroll::Page);
    logic.OnScroll(ESliderScroll::EndScroll);
    logic.OnEditChanged("55");
    row.AdvanceTo(1000, logic);
    EXPECT_EQ(row.m_reports, (std::vector<STimedReport> { { 300, 9, 1 } }));
    EXPECT_EQ(logic.GetValue(), 9);
}

// Once the delayed up-down value has been sent at 300, no timer is left running. A document value
// is then shown again, and IsAtDefault compares it with the starting value 0.
TEST(SliderRowLogic, TheRowIsFreeAgainOnceADelayedValueIsSent)
{
    CFakeSliderRow row;
    CSliderRowLogic logic(row, 0, 0, 100);
    logic.Init();
    logic.OnUpDown(5);
    EXPECT_TRUE(logic.IsUpdating());
    row.AdvanceTo(300, logic);
    EXPECT_FALSE(logic.IsUpdating());
    EXPECT_FALSE(logic.IsBusy());
    EXPECT_TRUE(row.m_timers.empty());
    logic.SetValue(42);
    EXPECT_EQ(row.m_strEdit, "42");
    EXPECT_FALSE(logic.IsAtDefault());
    logic.SetValue(0);
    EXPECT_TRUE(logic.IsAtDefault());
}

// The cases show the accepted form: leading digits with at most one leading minus and nothing else
// before them. Any text after the digits is dropped, and values beyond the int32_t range stop at
// INT_MAX or INT_MIN.
TEST(RowTextToInt, ConvertsAsTheShellDoesButSaturates)
{
    struct SCase {
        const char* pszText;
        int32_t nValue;
    };
    const SCase cases[] = {
        { "", 0 },
        { "0", 0 },
        { "42", 42 },
        { "-42", -42 },
        { "12abc", 12 },
        { "1.5", 1 },
        { "abc", 0 },
        { "-", 0 },
        { "--5", 0 },
        { "+5", 0 },
        { " 5", 0 },
        { "2147483647", INT_MAX },
        { "99999999999999999999", INT_MAX },
        { "-2147483648", INT_MIN },
        { "-99999999999999999999", INT_MIN },
    };
    for (const SCase& c : cases)
        EXPECT_EQ(RowTextToInt(c.pszText), c.nValue) << '"' << c.pszText << '"';
}

// Each character is checked against both filters. SignedMaskAccepts takes ASCII digits, the
// control codes 8 and 12, and '.'. It takes '-' only with the caret at 0 and no minus already in
// the text. NumberOnlyAccepts takes only the digit and backspace among these cases. Neither takes
// a digit from another script.
TEST(RowEditFilters, LetThroughOnlyWhatTheEditTakes)
{
    struct SCase {
        char32_t ch;
        const char32_t* pszText;
        int nSelectionStart;
        bool bSigned;
        bool bNumberOnly;
    };
    const SCase cases[] = {
        { U'7', U"12", 2, true, true }, { 8, U"12", 2, true, true }, // backspace
        { 12, U"", 0, true, false }, { U'.', U"1", 1, true, false }, { U'-', U"", 0, true, false },
        { U'-', U"12", 0, true, false }, // caret at the start
        { U'-', U"12", 1, false, false }, // caret not at the start
        { U'-', U"-12", 0, false, false }, // a second minus
        { U'a', U"", 0, false, false }, { U'+', U"", 0, false, false }, { U' ', U"", 0, false, false },
        { U'\u0663', U"", 0, false, false }, // a digit of another script
    };
    for (const SCase& c : cases) {
        // The character is printed as a number because gtest cannot print char32_t directly.
        EXPECT_EQ(SignedMaskAccepts(c.ch, c.pszText, c.nSelectionStart), c.bSigned) << int(c.ch);
        EXPECT_EQ(NumberOnlyAccepts(c.ch), c.bNumberOnly) << int(c.ch);
    }
}

TEST(EditPairRowLogic, ReportsEachEditAtOnceWithinItsRange)
{
    // Each edit gets a triple that the cases treat as starting value, minimum and maximum. For
    // example, "150000" clamps to 11000, and empty text counts as 0 and clamps to 2000.
    CEditPairRowLogic logic({ 6500, 2000, 11000 }, { 0, -500, 500 });
    struct SCase {
        int nEdit;
        const char* pszText;
        // An empty optional means the edit change produced no report.
        std::optional<SRowReport> report;
    };
    const SCase cases[] = {
        { 0, "5000", SRowReport { 5000, 1, 0 } },
        { 0, "5000", std::nullopt }, // unchanged
        { 0, "150000", SRowReport { 11000, 1, 0 } }, // clamped
        { 0, "", SRowReport { 2000, 1, 0 } }, // empty counts as 0
        { 1, "600", SRowReport { 500, 1, 1 } }, // the second value goes to the next id
        { 1, "0", SRowReport { 0, 1, 1 } },
    };
    // As these cases show, a change reports at once, with no timer, and only when the clamped
    // value differs from the last one.
    for (const SCase& c : cases)
        EXPECT_EQ(logic.OnEditChanged(c.nEdit, c.pszText), c.report) << c.nEdit << " " << c.pszText;
}

TEST(EditPairRowLogic, DocumentValuesAreShownWithoutReportsEvenOutsideTheRange)
{
    CEditPairRowLogic logic({ 6500, 2000, 11000 }, { 0, -500, 500 });
    // SetValue returns false here because 6500 is already the edit's value.
    EXPECT_FALSE(logic.SetValue(0, 6500));
    EXPECT_TRUE(logic.IsAtDefault(0));
    // A negative tint comes from the document; writing it into the edit
    // raises the edit's change notification, which must not come back.
    ASSERT_TRUE(logic.SetValue(1, -50));
    // BeginUpdate and EndUpdate bracket the edit change that writing the value raises, so that
    // change yields no report even though -50 is below the range.
    logic.BeginUpdate();
    EXPECT_EQ(logic.OnEditChanged(1, "-50"), std::nullopt);
    logic.EndUpdate();
    EXPECT_FALSE(logic.IsAtDefault(1));
    // A temperature above the edit's range is shown as it is, not clamped
    // and sent back.
    ASSERT_TRUE(logic.SetValue(0, 15000));
    logic.BeginUpdate();
    EXPECT_EQ(logic.OnEditChanged(0, "15000"), std::nullopt);
    logic.EndUpdate();
    // The stored value stays 15000 although it is above the edit's maximum of 11000.
    EXPECT_EQ(logic.GetValue(0), 15000);
}

TEST(ChoiceRowLogic, ReportsChangesAndKeepsTheOpenListAlone)
{
    // Choosing the current value 1 reports nothing. Choosing 2 reports at once, with the chosen
    // value first.
    CChoiceRowLogic logic(1, -1);
    EXPECT_EQ(logic.OnChosen(1), std::nullopt);
    EXPECT_EQ(logic.OnChosen(2), (SRowReport { 2, 1, 0 }));
    // With true as the second argument, the document value 0 is refused and the user's choice 2
    // stays.
    EXPECT_FALSE(logic.SetValue(0, true));
    EXPECT_EQ(logic.GetValue(), 2);
    // Without that argument, SetValue returns true only when the value changes: 2 is unchanged,
    // and 0 is taken.
    EXPECT_FALSE(logic.SetValue(2));
    EXPECT_TRUE(logic.SetValue(0));
    EXPECT_EQ(logic.GetValue(), 0);
}

} // namespace
