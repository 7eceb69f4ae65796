#pragma once
// A colour gradient of four (hue, saturation) points and the colour table
// built from them: black, the four point colours from dark to light,
// white. The gradient panel offers a list of built-in gradients; the
// gradient task's record keeps the points the user picked.

#include "image/colour/CControlPointsArray.h"

#include <cstdint>
#include <vector>

class QPainter;
class QRect;

// One colour stop: red, green, blue and the stop's position in percent
// (0..100), one byte each.
struct SGradientPt {
    uint8_t r = 0, g = 0, b = 0;
    uint8_t nPos = 0;
    bool operator==(const SGradientPt&) const = default;
};

// Stops of a built colour table.
inline constexpr size_t kGradientTableStops = 6;

class CGradient {
public:
    CGradient() = default;
    explicit CGradient(CControlPointsArray points)
        : m_points(std::move(points))
    {
    }
    virtual ~CGradient() = default;

    // Rebuilds the table from the first four of the given points, or of the
    // gradient's own points when pPoints is null: a black stop at 0 %, the
    // colours of the points (position as hue, value as saturation) at the
    // lightness 0.125, 0.375, 0.625 and 0.875 placed at 12, 37, 62 and 87 %,
    // their colourfulness scaled by fFactor, and a white stop at 100 %. With
    // fewer than four points the table is left empty and false returned.
    bool BuildColorTable(const CControlPointsArray* pPoints, float fFactor);

    // Draws the table into the rectangle, top to bottom when bVertical is
    // set, else left to right: each pair of neighbouring stops is one band
    // with a linear blend whose first and last lines are the two stops'
    // colours. An empty table paints a grey hatch; a table of one stop
    // paints nothing.
    virtual void Paint(QPainter& painter, const QRect& rect, bool bVertical) const;

    CControlPointsArray m_points;
    std::vector<SGradientPt> m_table;
};
