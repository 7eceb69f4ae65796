// The histogram window's scale, outlines, level handles and drag.

#include "editor/app/views/HistogramWindowLogic.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The brightness handle is hit within a 7 by 7 pixel box. The level lines use only the horizontal
// distance.
constexpr int32_t kHitRadius = 3;

} // namespace

float HistogramScale(const CHistogram (&histograms)[4], int32_t nPlotHeight)
{
    // Starting at 1 keeps the division finite when every inner bin is 0. Example: a plot height of
    // 100 and a largest inner bin of 400 give 0.25 pixels per count.
    uint32_t nMax = 1;
    for (const CHistogram& h : histograms)
        for (int i = 2; i <= 253; ++i)
            nMax = std::max(nMax, h.m_bins[i]);
    return static_cast<float>(nPlotHeight) / static_cast<float>(nMax);
}

std::vector<SPointF> HistogramOutline(const CHistogram& histogram, const STaskPlot& plot, float fScale, bool bLuminance)
{
    std::vector<SPointF> points;
    points.reserve(258);
    const float fBottom = static_cast<float>(plot.nHeight);
    // Luminance mode spreads the 256 bins over the full width; RGB mode spreads them over width -
    // 1.
    const float fSpread = static_cast<float>(bLuminance ? plot.nWidth : plot.nWidth - 1);
    points.push_back({ 0.0f, fBottom });
    for (int i = 0; i < 256; ++i) {
        // Bins far above the inner maximum stop at the top edge.
        const float fTop = std::min(static_cast<float>(histogram.m_bins[i]) * fScale, fBottom);
        points.push_back({ static_cast<float>(i) * fSpread / 255.0f, fBottom - 1.0f - fTop });
    }
    // The closing bottom points at 0 and fSpread make the outline a closed shape.
    points.push_back({ fSpread, fBottom });
    return points;
}

double BrightnessExponent(int32_t nBrightness)
{
    // The scaling is asymmetric. Brightness -100 gives b' = -70 and e = 1/0.3 ≈ 3.33, brightness 0
    // gives e = 1, and brightness 100 gives b' = 150 and e = 0.4.
    const double b = nBrightness < 0 ? nBrightness * 0.7 : nBrightness * 1.5;
    return 1.0 / (b / 100.0 + 1.0);
}

CHistogramEditor::CHistogramEditor(Commit commit, CWindowDrag::Clock clock)
    : m_commit(std::move(commit))
    , m_drag(std::move(clock))
{
}

void CHistogramEditor::SetClientSize(int32_t nWidth, int32_t nHeight)
{
    m_nClientWidth = nWidth;
    m_nClientHeight = nHeight;
    m_plot = STaskPlot(nWidth, nHeight);
}

int32_t CHistogramEditor::GetBlackX() const
{
    // Integer division truncates. Black 0 maps to kMargin and 255 maps to nWidth - 1 + kMargin, so
    // width 256 with black 128 gives 128 + kMargin.
    return (m_plot.nWidth - 1) * m_levels.nBlack / 255 + STaskPlot::kMargin;
}

int32_t CHistogramEditor::GetWhiteX() const
{
    return (m_plot.nWidth - 1) * m_levels.nWhite / 255 + STaskPlot::kMargin;
}

int32_t CHistogramEditor::GetBrightnessHandleX() const
{
    return m_plot.nWidth / 2 + STaskPlot::kMargin;
}

int32_t CHistogramEditor::GetBrightnessHandleY() const
{
    const double h = m_plot.nHeight - 1;
    // The handle sits on the curve at m = 0.5. Brightness 0 gives e = 1, which puts it h/2 below
    // the top.
    return static_cast<int32_t>(h - std::pow(0.5, BrightnessExponent(m_levels.nBrightness)) * h) + STaskPlot::kMargin;
}

std::vector<SPointF> CHistogramEditor::GetBrightnessCurve() const
{
    const double e = BrightnessExponent(m_levels.nBrightness);
    std::vector<SPointF> points;
    points.reserve(51);
    for (int k = 0; k <= 50; ++k) {
        const double m = k / 50.0;
        points.push_back({ static_cast<float>((m_plot.nWidth - 1) * m + STaskPlot::kMargin),
            static_cast<float>((m_plot.nHeight - 1) * (1.0 - std::pow(m, e)) + STaskPlot::kMargin) });
    }
    return points;
}

int32_t CHistogramEditor::HitTest(int32_t x, int32_t y, int32_t* pdx, int32_t* pdy) const
{
    auto hit = [&](int32_t nHandle, int32_t hx, int32_t hy) {
        if (pdx != nullptr)
            *pdx = x - hx;
        if (pdy != nullptr)
            *pdy = y - hy;
        return nHandle;
    };
    // The brightness handle is tested first, so it wins where it overlaps a line.
    const int32_t bx = GetBrightnessHandleX(), by = GetBrightnessHandleY();
    if (std::abs(x - bx) <= kHitRadius && std::abs(y - by) <= kHitRadius)
        return hit(HISTOGRAM_HANDLE_BRIGHTNESS, bx, by);
    const int32_t nBlackX = GetBlackX(), nWhiteX = GetWhiteX();
    // Both lines at the left edge: the white one is the one that can move.
    const bool bBlackHidden = nBlackX == nWhiteX && m_levels.nBlack == 0;
    // A line is hit at any height, and its dy offset is 0 because hy is y itself.
    if (!bBlackHidden && std::abs(x - nBlackX) <= kHitRadius)
        return hit(HISTOGRAM_HANDLE_BLACK, nBlackX, y);
    if (std::abs(x - nWhiteX) <= kHitRadius)
        return hit(HISTOGRAM_HANDLE_WHITE, nWhiteX, y);
    // With no hit, the offsets are still written, both as 0.
    return hit(HISTOGRAM_HANDLE_NONE, x, y);
}

ETaskWindowCursor CHistogramEditor::GetCursor(int32_t x, int32_t y) const
{
    if (!m_bHandles)
        return ETaskWindowCursor::Arrow;
    // While a handle is dragged, its cursor holds even after the mouse leaves the handle.
    const int32_t nHandle = m_drag.IsCaptured() ? m_nDragged : HitTest(x, y);
    switch (nHandle) {
    case HISTOGRAM_HANDLE_BRIGHTNESS:
        return ETaskWindowCursor::SizeVertical;
    case HISTOGRAM_HANDLE_BLACK:
    case HISTOGRAM_HANDLE_WHITE:
        return ETaskWindowCursor::SizeHorizontal;
    default:
        return ETaskWindowCursor::Arrow;
    }
}

int32_t CHistogramEditor::BrightnessAt(int32_t y) const
{
    // The inverse of the handle's height, so that a dragged handle stays
    // under the cursor: the handle stands at h (1 - 0.5^e) below the top
    // with e = 1 / (b' / 100 + 1). The top row is the brightest value and
    // the bottom row the darkest; neither goes through a logarithm of 0.
    const int32_t h = m_plot.SpanY();
    const int32_t y0 = std::clamp(y - STaskPlot::kMargin, 0, h);
    if (y0 == 0)
        return 100;
    if (y0 == h)
        return -100;
    // r equals 0.5^e, so d = log 0.5 / log r = 1/e = b'/100 + 1, and d < 1 means b' was negative.
    // Example: y0 = h/2 gives r = 0.5, d = 1 and brightness 0. y0 = h/4 gives r = 0.75, d ≈ 2.41
    // and b ≈ 93.9, which truncates to 93.
    const double r = 1.0 - static_cast<double>(y0) / h;
    const double d = std::log(0.5) / std::log(r);
    const double b = (d - 1.0) / (d < 1.0 ? 0.7 : 1.5) * 100.0;
    return static_cast<int32_t>(std::clamp(b, -100.0, 100.0));
}

int32_t CHistogramEditor::LevelAt(int32_t x) const
{
    // The value is clamped to 0..255 and then truncated.
    const double v = static_cast<double>(x - STaskPlot::kMargin) / m_plot.SpanX() * 255.0;
    return static_cast<int32_t>(std::clamp(v, 0.0, 255.0));
}

void CHistogramEditor::OnLeftDown()
{
    // The press is only recorded here; the first mouse move decides whether a drag starts.
    m_drag.Press();
}

bool CHistogramEditor::OnMouseMove(int32_t x, int32_t y, bool bLeftOnly)
{
    if (!m_drag.IsCaptured()) {
        // Hidden handles cannot be dragged.
        if (!m_bHandles || !m_drag.StartsDrag(bLeftOnly))
            return false;
        // A press away from the handles drags nothing and reports nothing.
        m_nDragged = HitTest(x, y, &m_nGrabX, &m_nGrabY);
        if (m_nDragged == HISTOGRAM_HANDLE_NONE)
            return false;
        m_commit(m_levels, false, kWindowUndoDragStart);
        // A drag start reports without a restart and needs no repaint, because nothing has moved
        // yet.
        return false;
    }
    if (m_nDragged == HISTOGRAM_HANDLE_NONE)
        return false;
    switch (m_nDragged) {
    case HISTOGRAM_HANDLE_BRIGHTNESS:
        m_levels.nBrightness = BrightnessAt(y - m_nGrabY);
        break;
    case HISTOGRAM_HANDLE_BLACK:
        // Black stays in 0..white - 1 and white in black + 1..255, so the lines never cross.
        // Example: with white at 100, dragging black to level 150 gives 99.
        m_levels.nBlack = std::max(0, std::min(LevelAt(x - m_nGrabX), m_levels.nWhite - 1));
        break;
    case HISTOGRAM_HANDLE_WHITE:
        m_levels.nWhite = std::min(255, std::max(LevelAt(x - m_nGrabX), m_levels.nBlack + 1));
        break;
    default:
        break;
    }
    m_commit(m_levels, false, kWindowUndoDragMove);
    return true;
}

void CHistogramEditor::OnTimer()
{
    // A restart is skipped when the levels equal the ones last restarted.
    if (m_nDragged == HISTOGRAM_HANDLE_NONE || !m_drag.IsRestartDue() || m_levels == m_lastRestart)
        return;
    m_lastRestart = m_levels;
    m_drag.OnRestartSent();
    m_commit(m_levels, true, kWindowUndoDragMove);
}

bool CHistogramEditor::OnLeftUp()
{
    const bool bDragEnd = m_drag.Release() == CWindowDrag::ERelease::DragEnd;
    const int32_t nDragged = m_nDragged;
    m_nDragged = HISTOGRAM_HANDLE_NONE;
    if (bDragEnd && nDragged != HISTOGRAM_HANDLE_NONE)
        m_commit(m_levels, true, kWindowUndoDragEnd);
    // Only the end of a drag asks for a repaint.
    return bDragEnd;
}
