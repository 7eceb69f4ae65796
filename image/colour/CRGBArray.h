#pragma once
// A tone curve of the RGB curves effect: an ordered list of points (x, y),
// both 0..1, x increasing, and the builder of its 65536-entry table.
//
// Archive form (no version field): a 32-bit point count, then x and y of
// each point as 32-bit floats. Loading refuses a count above
// kMaxCurvePoints or beyond the bytes left and clamps the coordinates to
// 0..1 (see CControlPointsArray.h).

#include "image/colour/CControlPointsArray.h"

#include <cstdint>
#include <vector>

struct RGBPoint {
    float x = 0.0f;
    float y = 0.0f;
};

class CRGBArray : public std::vector<RGBPoint> {
public:
    using std::vector<RGBPoint>::vector;

    bool IsEqual(const CRGBArray& other) const { return point_list::IsEqual(*this, other); }
    bool IsIdentity() const { return point_list::IsIdentity(*this); }

    // Fills the 65536-entry table: the points, extended flat to x = 0 and
    // x = 1 by the first and last y, joined by straight segments (plotted as
    // RasterizeSegment does), then raised to 100 / nGamma when nGamma is not
    // 100. Positions outside 0..1 are clamped to the table. False, and the
    // table untouched, for an empty list.
    bool BuildCurve(uint16_t* pTable, int32_t nGamma) const;

    // The archive form above. False, and the list unchanged, when loading
    // fails (the archive is then marked failed).
    bool Serialize(Archive& ar);
};
