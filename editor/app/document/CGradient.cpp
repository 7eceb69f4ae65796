/*
 * Turns four (hue, saturation) points into a table of six colour stops and paints that table with
 * Qt as a row of linear blends, one per pair of neighbouring stops.
 */
#include "editor/app/document/CGradient.h"

#include "image/colour/ColorMath.h"
#include "tasks/colour/HslPoints.h"

#include <QBrush>
#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QRect>

namespace {

// Index k pairs the lightness of point k with its stop position, from 0.125 at 12 % up to 0.875 at
// 87 %.
constexpr float kPointLightness[4] = { 0.125f, 0.375f, 0.625f, 0.875f };
constexpr uint8_t kPointPercent[4] = { 12, 37, 62, 87 };

// trunc(v * 255) of a channel in 0..1; NaN gives 0.
uint8_t ChannelByte(float v)
{
    // The negated test sends NaN and every value up to 0 to 0.
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return 255;
    // Example: 0.5 gives trunc(127.5) = 127.
    return static_cast<uint8_t>(v * 255.0f);
}

// Windows colour values 0x00BBGGRR of the empty gradient's hatch.
constexpr uint32_t kEmptyBackground = 0xB4B4B4;
constexpr uint32_t kEmptyHatch = 0x969696;

QColor FromColorRef(uint32_t nColor)
{
    // The low byte is red, the next one green and the third blue.
    return QColor(nColor & 0xFF, (nColor >> 8) & 0xFF, (nColor >> 16) & 0xFF);
}

QColor StopColor(const SGradientPt& pt)
{
    return QColor(pt.r, pt.g, pt.b);
}

} // namespace

bool CGradient::BuildColorTable(const CControlPointsArray* pPoints, float fFactor)
{
    const CControlPointsArray& points = pPoints != nullptr ? *pPoints : m_points;
    // The table is cleared before the size check, so a failed build leaves it empty and Paint then
    // draws the hatch.
    m_table.clear();
    if (points.size() < 4)
        return false;
    m_table.push_back({ 0, 0, 0, 0 });
    for (size_t k = 0; k < 4; ++k) {
        float color[3];
        HslToRgb(points[k].x, points[k].y, kPointLightness[k], color);
        // The colour's luminance is set to the point's lightness, and only then is its saturation
        // scaled by fFactor.
        SetColorLuminance(color, color, kPointLightness[k]);
        ScaleSaturation(color, color, fFactor);
        m_table.push_back({ ChannelByte(color[0]), ChannelByte(color[1]), ChannelByte(color[2]), kPointPercent[k] });
    }
    m_table.push_back({ 255, 255, 255, 100 });
    return true;
}

void CGradient::Paint(QPainter& painter, const QRect& rect, bool bVertical) const
{
    if (m_table.empty()) {
        painter.fillRect(rect, FromColorRef(kEmptyBackground));
        painter.fillRect(rect, QBrush(FromColorRef(kEmptyHatch), Qt::FDiagPattern));
        return;
    }
    if (m_table.size() < 2)
        return;

    // The painter state is saved so that the antialiasing switch goes back to what the caller had.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int nExtent = bVertical ? rect.height() : rect.width();
    const int nStart = bVertical ? rect.top() : rect.left();
    for (size_t i = 0; i + 1 < m_table.size(); ++i) {
        const SGradientPt& a = m_table[i];
        const SGradientPt& b = m_table[i + 1];
        // Example: a rectangle 200 wide starting at 10 puts 12 % at 10 + 24 = 34 and 37 % at 10 +
        // 74 = 84, a band 50 wide. Integer division can round neighbouring stops together: at
        // width 3, both 37 % and 62 % give 1, and that band is skipped.
        const int n0 = nStart + nExtent * a.nPos / 100;
        const int n1 = nStart + nExtent * b.nPos / 100;
        if (n1 <= n0)
            continue;
        const QRect band
            = bVertical ? QRect(rect.left(), n0, rect.width(), n1 - n0) : QRect(n0, rect.top(), n1 - n0, rect.height());
        QLinearGradient blend = bVertical ? QLinearGradient(0, n0, 0, n1) : QLinearGradient(n0, 0, n1, 0);
        blend.setColorAt(0.0, StopColor(a));
        blend.setColorAt(1.0, StopColor(b));
        // The blend runs exactly from n0 to n1 along the band's axis, so each band starts at stop
        // a and ends at stop b.
        blend.setSpread(QGradient::RepeatSpread);
        painter.fillRect(band, QBrush(blend));
        // The band's first and last lines carry the two stops' exact colours.
        const QRect first
            = bVertical ? QRect(band.left(), n0, band.width(), 1) : QRect(n0, band.top(), 1, band.height());
        const QRect last
            = bVertical ? QRect(band.left(), n1 - 1, band.width(), 1) : QRect(n1 - 1, band.top(), 1, band.height());
        painter.fillRect(first, StopColor(a));
        painter.fillRect(last, StopColor(b));
    }
    painter.restore();
}
