#pragma once
// Decisions of the processing panel's rows, apart from their widgets: when a
// row reports a value, with which undo mode, and which of its own controls it
// rewrites. The widgets forward every input here and show what comes back;
// the slider row's timers run on whatever clock the view provides, so tests
// drive it with a clock of their own.
//
// Undo modes of a report: 1 a final change, 2 a drag begins, 3 the value
// during a drag, 4 the drag ends. Mode 5 is a drag step that is shown in the
// edit but never reported.

#include <cstdint>
#include <optional>
#include <string_view>

// The shell's string-to-integer conversion as the rows use it: an optional
// leading "-", then decimal digits up to the first other character; no digit
// gives 0. Unlike the shell's, a number too large for 32 bits saturates
// instead of wrapping, so a long run of digits clamps to the row's end.
int32_t RowTextToInt(std::string_view text);

// Keyboard filter of the slider row's edit: digits, backspace (8), form
// feed (12) and "." pass; "-" only while the text holds none and the
// selection starts at 0; anything else is dropped.
bool SignedMaskAccepts(char32_t ch, std::u32string_view text, int nSelectionStart);
// Keyboard filter of a numbers-only edit (the temperature/tint row): digits
// and backspace pass.
bool NumberOnlyAccepts(char32_t ch);

// A value a row reports: the value, its undo mode, and 0 for the row's own
// control id or 1 for the id after it (the second value of a two-edit row).
struct SRowReport {
    int32_t nValue = 0;
    int32_t nMode = 1;
    int32_t nIdOffset = 0;
    bool operator==(const SRowReport&) const = default;
};

// What the slider row's logic needs of its widgets and clock.
class ISliderRowView {
public:
    virtual ~ISliderRowView() = default;
    virtual int32_t GetSliderPos() const = 0;
    virtual void MoveSlider(int32_t nPos) = 0;
    // Writes the value into the edit as "%d".
    virtual void ShowEditValue(int32_t nValue) = 0;
    // Timer 1 repeats every nMs until stopped; timer 2 as well (the logic
    // stops it when it fires). Starting a running timer restarts it.
    virtual void StartTimer(int nTimer, int nMs) = 0;
    virtual void StopTimer(int nTimer) = 0;
    virtual void Report(int32_t nValue, int32_t nMode) = 0;
};

// Scroll requests of the slider, as the trackbar names them.
enum class ESliderScroll {
    Line, // arrow keys, the wheel
    Page, // a click on the track, page keys
    ThumbPosition, // the thumb was let go
    ThumbTrack, // the thumb is being dragged
    Top,
    Bottom,
    EndScroll, // the mouse button or key was released
};

class CSliderRowLogic {
public:
    static constexpr int kDragTimer = 1;
    static constexpr int kDelayTimer = 2;
    static constexpr int kDragPeriodMs = 100;
    static constexpr int kTypingDelayMs = 500;
    static constexpr int kClickDelayMs = 300;

    // The value becomes both the current and the default value; the range
    // is kept as given (a minimum above the maximum is swapped).
    CSliderRowLogic(ISliderRowView& view, int32_t nValue, int32_t nMinimum, int32_t nMaximum);

    // Puts the value into the slider and the edit (with the updating flag set).
    void Init();

    void OnScroll(ESliderScroll code);
    void OnTimer(int nTimer);
    // The edit's text changed (by the user or by the row itself).
    void OnEditChanged(std::string_view text);
    // An up-down click: +1 or -1 (or any step).
    void OnUpDown(int32_t nDelta);
    // The right mouse button went down on the slider.
    void OnRightClick();
    // A value the document already holds; never reported back.
    void SetValue(int32_t nValue);
    // Ends the input in progress as if it had run its course: a drag
    // reports its end (mode 4) at the slider's position, a typed number or a
    // run of up-down clicks not yet reported is reported now (mode 1).
    // Afterwards the row takes the document's values again; a slider still
    // held starts a new drag at its next move, and its release without a
    // move reports nothing. Nothing without input.
    void EndInput();

    int32_t GetValue() const { return m_nValue; }
    int32_t GetDefault() const { return m_nDefault; }
    int32_t GetMinimum() const { return m_nMinimum; }
    int32_t GetMaximum() const { return m_nMaximum; }
    bool IsAtDefault() const { return m_nValue == m_nDefault; }
    bool IsBusy() const { return m_bBusy; }
    bool IsUpdating() const { return m_bUpdating; }

private:
    void OnSliderChange(int32_t nMode);
    int32_t Clamp(int64_t nValue) const;

    ISliderRowView& m_view;
    int32_t m_nValue;
    int32_t m_nDefault;
    int32_t m_nMinimum;
    int32_t m_nMaximum;
    int32_t m_nLastMode = -1;
    bool m_bBusy = false;
    bool m_bUpdating = false;
    // The typing or click delay runs: its report is still to come.
    bool m_bDelayPending = false;
    // A drag was ended by EndInput and its thumb not yet let go.
    bool m_bHeldAfterEnd = false;
};

// The temperature/tint row: two edits, each with its own range and default,
// reported at once on every change.
class CEditPairRowLogic {
public:
    struct SField {
        int32_t nValue = 0;
        int32_t nMinimum = 0;
        int32_t nMaximum = 0;
    };
    CEditPairRowLogic(SField first, SField second);

    // The text of edit 0 (first) or 1 (second) changed; a report when the
    // clamped number differs from the value. Ignored while the row writes its
    // own edits.
    std::optional<SRowReport> OnEditChanged(int nEdit, std::string_view text);
    // A value the document holds: true when it differs, and the edit must be
    // rewritten (call BeginUpdate/EndUpdate around the write).
    bool SetValue(int nEdit, int32_t nValue);
    void BeginUpdate() { m_bUpdating = true; }
    void EndUpdate() { m_bUpdating = false; }

    int32_t GetValue(int nEdit) const { return m_fields[Index(nEdit)].nValue; }
    bool IsAtDefault(int nEdit) const { return m_fields[Index(nEdit)].nValue == m_defaults[Index(nEdit)]; }

private:
    static int Index(int nEdit) { return nEdit == 0 ? 0 : 1; }
    SField m_fields[2];
    int32_t m_defaults[2];
    bool m_bUpdating = false;
};

// The HDR mode row (a drop-down list) and the check-box row: one value,
// reported when the user's choice differs from it.
class CChoiceRowLogic {
public:
    CChoiceRowLogic(int32_t nValue, int32_t nDefault)
        : m_nValue(nValue)
        , m_nDefault(nDefault)
    {
    }
    // The user chose a value (a list item, a check state).
    std::optional<SRowReport> OnChosen(int32_t nValue);
    // A value the document holds: true when the control must show it.
    // Ignored (false) while the list is open.
    bool SetValue(int32_t nValue, bool bListOpen = false);
    int32_t GetValue() const { return m_nValue; }
    int32_t GetDefault() const { return m_nDefault; }

private:
    int32_t m_nValue;
    int32_t m_nDefault;
};
