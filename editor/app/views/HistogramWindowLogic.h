#pragma once
// The decisions of the histogram window: the vertical scale and the outline
// of each histogram, the three level handles (black, white, brightness)
// with their positions, hit test and drag, and the reports to the document.
// The window paints what this computes and forwards its mouse input; every
// report goes through the commit function the window is given (the
// document's SetLevels).

#include "editor/app/views/TaskWindowDrag.h"
#include "image/core/CHistogram.h"

#include <cstdint>
#include <functional>
#include <vector>

// The colour task's levels as the window edits them: black 0..254, white
// 1..255, brightness -100..100, and a fourth value carried unchanged.
struct SHistogramLevels {
    int32_t nBlack = 0;
    int32_t nWhite = 255;
    int32_t nBrightness = 0;
    int32_t nFourth = 0;
    bool operator==(const SHistogramLevels&) const = default;
};

// Handles of the window (0: none).
enum EHistogramHandle : int32_t {
    HISTOGRAM_HANDLE_NONE = 0,
    HISTOGRAM_HANDLE_BRIGHTNESS = 1,
    HISTOGRAM_HANDLE_BLACK = 3,
    HISTOGRAM_HANDLE_WHITE = 4,
};

// A window this wide or narrower shows only black.
constexpr int32_t kHistogramMinWidth = 38;

// Pixels per count of the histograms: the plot height over the largest bin
// among bins 2 to 253 of all four (the two outer bins at each end are left
// out, so clipped black or white does not flatten the rest). Histograms
// whose inner bins are all 0 scale as if the largest were 1.
float HistogramScale(const CHistogram (&histograms)[4], int32_t nPlotHeight);

// The outline of one histogram in plot coordinates, 258 points: the bottom
// below the first bin, one point per bin, the bottom below the last. RGB
// mode spreads the bins over width - 1 and stands on the last row; the
// luminance mode spreads them over the full width and stands on the bottom
// edge.
std::vector<SPointF> HistogramOutline(
    const CHistogram& histogram, const STaskPlot& plot, float fScale, bool bLuminance);

// The brightness curve's exponent: 1 / (b' / 100 + 1) with b' = 0.7 b below
// 0 and 1.5 b otherwise.
double BrightnessExponent(int32_t nBrightness);

class CHistogramEditor {
public:
    using Commit = std::function<void(const SHistogramLevels& levels, bool bRestart, int32_t nMode)>;

    CHistogramEditor(Commit commit, CWindowDrag::Clock clock = {});

    void SetClientSize(int32_t nWidth, int32_t nHeight);
    const STaskPlot& GetPlot() const { return m_plot; }
    int32_t GetClientWidth() const { return m_nClientWidth; }
    int32_t GetClientHeight() const { return m_nClientHeight; }
    void SetLevels(const SHistogramLevels& levels) { m_levels = levels; }
    const SHistogramLevels& GetLevels() const { return m_levels; }
    // Whether the handles are shown (and can be dragged).
    void SetHandlesShown(bool bShown) { m_bHandles = bShown; }
    bool AreHandlesShown() const { return m_bHandles; }

    // Client x of the black and white lines.
    int32_t GetBlackX() const;
    int32_t GetWhiteX() const;
    // Client centre of the brightness handle.
    int32_t GetBrightnessHandleX() const;
    int32_t GetBrightnessHandleY() const;
    // The 51 client points of the brightness curve.
    std::vector<SPointF> GetBrightnessCurve() const;

    // The handle at the client point; its offset from the handle in
    // pdx, pdy when given.
    int32_t HitTest(int32_t x, int32_t y, int32_t* pdx = nullptr, int32_t* pdy = nullptr) const;
    ETaskWindowCursor GetCursor(int32_t x, int32_t y) const;

    // Input. The mouse handlers return true when the window must repaint.
    void OnLeftDown();
    bool OnMouseMove(int32_t x, int32_t y, bool bLeftOnly);
    void OnTimer();
    bool OnLeftUp();
    bool IsCaptured() const { return m_drag.IsCaptured(); }
    int32_t GetDraggedHandle() const { return m_nDragged; }

    // The brightness for a client y of the handle's centre, and the level
    // for a client x of a line (0..255).
    int32_t BrightnessAt(int32_t y) const;
    int32_t LevelAt(int32_t x) const;

private:
    Commit m_commit;
    CWindowDrag m_drag;
    STaskPlot m_plot;
    int32_t m_nClientWidth = 0;
    int32_t m_nClientHeight = 0;
    SHistogramLevels m_levels;
    bool m_bHandles = true;
    int32_t m_nDragged = HISTOGRAM_HANDLE_NONE;
    int32_t m_nGrabX = 0;
    int32_t m_nGrabY = 0;
    // The values of the last restart during a drag (none yet: values that
    // never occur).
    SHistogramLevels m_lastRestart { -1, -1, -1000, -1 };
};
