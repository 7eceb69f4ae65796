// The white balance window's planes, mapping, hit test and drag.

#include "editor/app/views/WhiteBalanceWindowLogic.h"
#include "image/colour/ColorMath.h"
#include "image/effects/CAImageEffectWhiteBalance.h"
#include "tasks/colour/HslPoints.h"

#include <algorithm>
#include <cstdlib>

namespace {

// A press grabs a line when it is within 3 pixels of it, and grabs both lines when it is within 3
// pixels of each.
constexpr int32_t kHitRadius = 3;
constexpr int32_t kTemperatureSpan = kWhiteBalanceMaxTemperature - kWhiteBalanceMinTemperature;
constexpr int32_t kTintSpan = kWhiteBalanceMaxTint - kWhiteBalanceMinTint;

// Scales, clamps to 0..255 and truncates: 0.5 at scale 220 gives 110, and -0.2 gives 0.
uint8_t ToByte(float v, float fScale)
{
    return static_cast<uint8_t>(std::clamp(v * fScale, 0.0f, 255.0f));
}

} // namespace

void WhiteBalancePlaneColor(int32_t j, int32_t i, int32_t w, int32_t h, uint8_t (&rgb)[3])
{
    // Column j maps linearly onto the temperature range, multiplying before the integer division:
    // j 0 gives the minimum and j w-1 the maximum. Row i becomes an offset running from -0.5 at
    // the top to 0.5 at the bottom.
    const int32_t T = kWhiteBalanceMinTemperature + j * kTemperatureSpan / std::max(1, w - 1);
    float x = 0.0f, y = 0.0f;
    TemperatureToChromaticity(T, static_cast<float>(i) / static_cast<float>(std::max(1, h - 1)) - 0.5f, x, y);
    // The chromaticity x, y at luminance 1 becomes X, Y, Z, and the matrix below turns that into
    // RGB channels.
    const float X = x / y, Y = 1.0f, Z = (1.0f - x - y) / y;
    float c[3] = { 3.24156f * X - 1.53767f * Y - 0.4987f * Z, -0.9692f * X + 1.87589f * Y + 0.04155f * Z,
        0.05562f * X - 0.20396f * Y + 1.05686f * Z };
    // Dividing by the largest channel gives every drawn colour the same brightest channel value,
    // 220.
    const float fMax = std::max({ c[0], c[1], c[2] });
    // Colours outside the display's gamut have negative channels: they show
    // as 0 (and a conversion never sees a value outside a byte).
    for (int k = 0; k < 3; ++k)
        rgb[k] = fMax > 0.0f ? ToByte(c[k] / fMax, 220.0f) : 0;
}

void HueLightnessPlaneColor(int32_t j, int32_t i, int32_t w, int32_t h, uint8_t (&rgb)[3])
{
    // The column gives the hue, 0..1 from left to right, and the row gives the lightness, 1 at the
    // top down to 0 at the bottom, at full saturation; MarkerX and MarkerY run this mapping
    // backwards.
    const float u = static_cast<float>(j) / static_cast<float>(std::max(1, w - 1));
    const float v = 1.0f - static_cast<float>(i) / static_cast<float>(std::max(1, h - 1));
    float c[3];
    HslToRgb(u, 1.0f, v, c);
    SetColorLuminance(c, c, v);
    for (int k = 0; k < 3; ++k)
        rgb[k] = ToByte(c[k], 255.0f);
}

// HSL hue and lightness, with hue as a fraction of a turn: (255,0,0) gives hue 0 and lightness
// 0.5, (0,255,0) gives hue 1/3, and any grey gives hue 0.
void ColorHueLightness(const uint8_t (&rgb)[3], float& fHue, float& fLightness)
{
    const float R = rgb[0] / 255.0f, G = rgb[1] / 255.0f, B = rgb[2] / 255.0f;
    const float fMax = std::max({ R, G, B }), fMin = std::min({ R, G, B });
    const float d = fMax - fMin;
    fLightness = (fMax + fMin) / 2.0f;
    if (d <= 0.0f)
        fHue = 0.0f;
    else if (fMax == R)
        fHue = (G - B) / d / 6.0f + ((G - B) < 0.0f ? 1.0f : 0.0f);
    else if (fMax == G)
        fHue = (B - R) / d / 6.0f + 1.0f / 3;
    else
        fHue = (R - G) / d / 6.0f + 2.0f / 3;
}

CWhiteBalanceEditor::CWhiteBalanceEditor(Commit commit, CWindowDrag::Clock clock)
    : m_commit(std::move(commit))
    , m_drag(std::move(clock))
{
}

void CWhiteBalanceEditor::SetClientSize(int32_t nWidth, int32_t nHeight)
{
    m_plot = STaskPlot(nWidth, nHeight);
}

void CWhiteBalanceEditor::Reset()
{
    // Besides clearing the values, this selects the main slot again and drops any drag target.
    m_values = SWhiteBalanceValues();
    m_nEdited = 0;
    m_nTarget = WB_TARGET_NONE;
}

bool CWhiteBalanceEditor::SetValues(const SWhiteBalanceValues& values)
{
    // Returns true only when the values differ, so the caller repaints only then.
    if (values == m_values)
        return false;
    m_values = values;
    return true;
}

int32_t CWhiteBalanceEditor::ToggleLights()
{
    // Flips the edited slot between 0 (main) and 1 (highlights); the mappings, hit test and drag
    // below all read the pair at this index.
    m_nEdited ^= 1;
    return m_nEdited;
}

int32_t CWhiteBalanceEditor::TemperatureX(int32_t nTemperature) const
{
    // Temperature to window x, margin included: the minimum lands on x 3 and the maximum on
    // nWidth+2.
    return (m_plot.nWidth - 1) * (nTemperature - kWhiteBalanceMinTemperature) / kTemperatureSpan + STaskPlot::kMargin;
}

int32_t CWhiteBalanceEditor::TintY(int32_t nTint) const
{
    // The minimum tint is at the top (y 3) and the maximum at nHeight+2.
    return (m_plot.nHeight - 1) * (nTint - kWhiteBalanceMinTint) / kTintSpan + STaskPlot::kMargin;
}

int32_t CWhiteBalanceEditor::TemperatureAt(int32_t x) const
{
    // The inverse of TemperatureX for an x measured from the plot's left edge. The product is
    // 64-bit, and clamping keeps a drag past either edge at the end of the range.
    const int64_t T = kWhiteBalanceMinTemperature + int64_t { kTemperatureSpan } * x / m_plot.SpanX();
    return static_cast<int32_t>(std::clamp<int64_t>(T, kWhiteBalanceMinTemperature, kWhiteBalanceMaxTemperature));
}

int32_t CWhiteBalanceEditor::TintAt(int32_t y) const
{
    const int64_t t = int64_t { kTintSpan } * y / m_plot.SpanY() + kWhiteBalanceMinTint;
    return static_cast<int32_t>(std::clamp<int64_t>(t, kWhiteBalanceMinTint, kWhiteBalanceMaxTint));
}

int32_t CWhiteBalanceEditor::MarkerX() const
{
    float h = 0.0f, l = 0.0f;
    // The picked-colour marker sits at the colour's hue across and its lightness down, as laid out
    // by HueLightnessPlaneColor.
    ColorHueLightness(m_values.color[m_nEdited], h, l);
    return static_cast<int32_t>(static_cast<float>(m_plot.nWidth - 1) * h) + STaskPlot::kMargin;
}

int32_t CWhiteBalanceEditor::MarkerY() const
{
    float h = 0.0f, l = 0.0f;
    ColorHueLightness(m_values.color[m_nEdited], h, l);
    return static_cast<int32_t>(static_cast<float>(m_plot.nHeight - 1) * (1.0f - l)) + STaskPlot::kMargin;
}

int32_t CWhiteBalanceEditor::HitTest(int32_t x, int32_t y, int32_t* pdx, int32_t* pdy) const
{
    // Only the lines of the edited slot are tested. The pointer's offsets from them are handed
    // back so that a drag keeps that distance instead of snapping the line onto the pointer.
    const int32_t tx = TemperatureX(m_values.nTemperature[m_nEdited]);
    const int32_t ty = TintY(m_values.nTint[m_nEdited]);
    if (pdx != nullptr)
        *pdx = x - tx;
    if (pdy != nullptr)
        *pdy = y - ty;
    const bool bOnTemperature = std::abs(x - tx) <= kHitRadius;
    const bool bOnTint = std::abs(y - ty) <= kHitRadius;
    if (bOnTemperature && bOnTint)
        return WB_TARGET_BOTH;
    if (bOnTemperature)
        return WB_TARGET_TEMPERATURE;
    if (bOnTint)
        return WB_TARGET_TINT;
    return WB_TARGET_NONE;
}

ETaskWindowCursor CWhiteBalanceEditor::GetCursor(int32_t x, int32_t y) const
{
    if (GetDisplayMode() != kWhiteBalancePlane)
        return ETaskWindowCursor::Arrow;
    // While the mouse is captured, the cursor follows the grabbed target even after the pointer
    // leaves the line.
    switch (m_drag.IsCaptured() ? m_nTarget : HitTest(x, y)) {
    case WB_TARGET_TEMPERATURE:
        return ETaskWindowCursor::SizeHorizontal;
    case WB_TARGET_TINT:
        return ETaskWindowCursor::SizeVertical;
    case WB_TARGET_BOTH:
        return ETaskWindowCursor::SizeAll;
    default:
        return ETaskWindowCursor::CurvePlane;
    }
}

void CWhiteBalanceEditor::ClearEditedColor()
{
    // The picked colour of the edited slot is zeroed whenever its temperature or tint is set
    // directly.
    std::fill(m_values.color[m_nEdited], m_values.color[m_nEdited] + 3, uint8_t { 0 });
}

void CWhiteBalanceEditor::OnLeftDown()
{
    m_drag.Press();
}

bool CWhiteBalanceEditor::OnMouseMove(int32_t x, int32_t y, bool bLeftOnly)
{
    if (!m_drag.IsCaptured()) {
        // The picked-colour plane takes no drags; a press away from the
        // lines drags nothing and reports nothing.
        if (GetDisplayMode() != kWhiteBalancePlane || !m_drag.StartsDrag(bLeftOnly))
            return false;
        // Example: with the line at x 103, a press at 105 gives a grab offset of 2; a later move
        // to 125 gives px 120, so the line stays 2 pixels left of the pointer.
        m_nTarget = HitTest(x, y, &m_nGrabX, &m_nGrabY);
        if (m_nTarget == WB_TARGET_NONE)
            return false;
        // The start report carries the unchanged values and no restart.
        m_commit(m_values, false, kWindowUndoDragStart);
        return false;
    }
    // A drag that began away from the lines keeps the capture but reports nothing until the
    // release.
    if (m_nTarget == WB_TARGET_NONE)
        return false;
    ClearEditedColor();
    const int32_t px = x - m_nGrabX - STaskPlot::kMargin, py = y - m_nGrabY - STaskPlot::kMargin;
    if (m_nTarget & WB_TARGET_TEMPERATURE)
        m_values.nTemperature[m_nEdited] = TemperatureAt(px);
    if (m_nTarget & WB_TARGET_TINT)
        m_values.nTint[m_nEdited] = TintAt(py);
    m_commit(m_values, false, kWindowUndoDragMove);
    // True only for a move that rewrote the values.
    return true;
}

void CWhiteBalanceEditor::OnTimer()
{
    if (m_nTarget == WB_TARGET_NONE || !m_drag.IsRestartDue())
        return;
    // A restart goes out only when the edited pair changed since the last one, so a drag held
    // still does not restart processing on every tick.
    const int32_t T = m_values.nTemperature[m_nEdited], t = m_values.nTint[m_nEdited];
    if (T == m_nLastTemperature && t == m_nLastTint)
        return;
    m_nLastTemperature = T;
    m_nLastTint = t;
    m_drag.OnRestartSent();
    m_commit(m_values, true, kWindowUndoDragMove);
}

bool CWhiteBalanceEditor::OnLeftUp(int32_t x, int32_t y)
{
    const CWindowDrag::ERelease release = m_drag.Release();
    const int32_t nTarget = m_nTarget;
    // The target is cleared before reporting, so later moves and cursor queries see no drag.
    m_nTarget = WB_TARGET_NONE;
    if (release == CWindowDrag::ERelease::DragEnd) {
        // A drag begun away from the lines ends with no report but still returns true.
        if (nTarget != WB_TARGET_NONE)
            m_commit(m_values, true, kWindowUndoDragEnd);
        return true;
    }
    if (release != CWindowDrag::ERelease::Click)
        return false;
    // A click on the plane away from the lines moves both values to the clicked point.
    if (GetDisplayMode() == kWhiteBalancePlane && HitTest(x, y) == WB_TARGET_NONE) {
        m_values.nTemperature[m_nEdited] = TemperatureAt(x - STaskPlot::kMargin);
        m_values.nTint[m_nEdited] = TintAt(y - STaskPlot::kMargin);
        ClearEditedColor();
    }
    // One undoable change; on the picked-colour plane the values go
    // unchanged and record nothing.
    m_commit(m_values, true, kWindowUndoChange);
    return true;
}
