#pragma once
// What the task windows of the processing panel (histogram, RGB curves,
// white balance) share: the plot inside their client area, their cursor
// shapes, and the mouse-drag protocol by which they report a drag to the
// document.
//
// The plot is the client area less 6 pixels on the right and at the bottom,
// drawn 3 pixels right and down, so there is a 3-pixel margin on every side.
//
// A drag: the left button goes down (nothing moves yet); the first move with
// the left button alone held captures the mouse and reports the start (undo
// mode 2, no restart); every later move reports the value (mode 3, no
// restart); a timer restarts processing with the value (mode 3 and a
// restart) when it changed since the last restart and at least
// kRestartPeriodMs passed, so the image follows the drag without a pass per
// mouse move; the release reports the end (mode 4 and a restart), which
// makes the whole drag one undo step. A press and release without a move in
// between is a click.

#include <cstdint>
#include <functional>

// Undo modes a window reports with.
constexpr int32_t kWindowUndoChange = 1;
constexpr int32_t kWindowUndoDragStart = 2;
constexpr int32_t kWindowUndoDragMove = 3;
constexpr int32_t kWindowUndoDragEnd = 4;

// Cursor shapes of the task windows.
enum class ETaskWindowCursor : int32_t {
    Arrow,
    SizeVertical,
    SizeHorizontal,
    SizeAll,
    // Over a curve point, and elsewhere on a curve plot (also the white
    // balance plane away from its lines).
    CurvePoint,
    CurvePlane,
};

// The plot of a client area of w x h pixels.
struct STaskPlot {
    static constexpr int32_t kMargin = 3;

    STaskPlot() = default;
    STaskPlot(int32_t nClientWidth, int32_t nClientHeight)
        : nWidth(nClientWidth - 2 * kMargin)
        , nHeight(nClientHeight - 2 * kMargin)
    {
    }
    // Width and height less one, at least 1: the divisors of the mappings.
    int32_t Span(int32_t n) const { return n > 1 ? n - 1 : 1; }
    int32_t SpanX() const { return Span(nWidth); }
    int32_t SpanY() const { return Span(nHeight); }
    bool IsEmpty() const { return nWidth <= 0 || nHeight <= 0; }

    int32_t nWidth = 0;
    int32_t nHeight = 0;
};

struct SPointF {
    float x = 0.0f;
    float y = 0.0f;
};

// The drag protocol above, with the time taken from an injected clock (in
// milliseconds) so that the restart period can be tested.
class CWindowDrag {
public:
    using Clock = std::function<int64_t()>;
    static constexpr int64_t kRestartPeriodMs = 100;

    // A null clock uses the steady clock.
    explicit CWindowDrag(Clock clock = {});

    // Left button down.
    void Press() { m_bPressed = true; }
    // A mouse move; bLeftOnly: the left button and not the right is held.
    // True when this move starts the drag: the window captures the mouse,
    // starts its timer and reports the start.
    bool StartsDrag(bool bLeftOnly);
    bool IsCaptured() const { return m_bCaptured; }
    bool IsPressed() const { return m_bPressed; }
    // A timer tick while captured: true when a restart may be sent now.
    bool IsRestartDue() const;
    // A restart was sent.
    void OnRestartSent();

    enum class ERelease {
        // No button was pressed on the window.
        None,
        // Pressed and released without a drag.
        Click,
        // The end of a drag (the capture is released).
        DragEnd,
    };
    // Left button up: what it ends; clears the pressed and captured state.
    ERelease Release();

private:
    int64_t Now() const;

    Clock m_clock;
    bool m_bPressed = false;
    bool m_bCaptured = false;
    int64_t m_nLastRestart = 0;
};
