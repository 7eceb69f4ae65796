#pragma once
// Curve control points as parameter records hold them, and the tests and
// archive form shared by every list of (x, y) float points.
//
// Archive form of a point list: a 32-bit point count, then two 32-bit floats
// per point, x then y (y then x for CControlPointsArray in archives of schema
// 28 and below). Loading refuses a count above kMaxCurvePoints or beyond the
// bytes left, and clamps every coordinate to 0..1 (NaN to 0), so that points
// from a file can index a table; a refused list is left as it was.

#include "platform/Archive.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Most points a curve read from an archive may hold.
inline constexpr uint32_t kMaxCurvePoints = 1024;

namespace point_list {

// Same count and every x and y equal as floats (a NaN never equals).
template <class P> bool IsEqual(const std::vector<P>& a, const std::vector<P>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i].x == b[i].x && a[i].y == b[i].y))
            return false;
    return true;
}

// At least two points, the first exactly (0, 0), the last exactly (1, 1),
// and x equal to y at every point.
template <class P> bool IsIdentity(const std::vector<P>& points)
{
    if (points.size() < 2)
        return false;
    if (!(points.front().x == 0.0f && points.front().y == 0.0f))
        return false;
    if (!(points.back().x == 1.0f && points.back().y == 1.0f))
        return false;
    return std::all_of(points.begin(), points.end(), [](const P& p) { return p.x == p.y; });
}

// A coordinate read from a file, made safe to index a table with.
inline float ClampUnit(float f)
{
    if (!(f > 0.0f))
        return 0.0f;
    return f < 1.0f ? f : 1.0f;
}

// Writes or reads the list; bYFirst: each point's y precedes its x. Returns
// the archive's state.
template <class P> bool Serialize(Archive& ar, std::vector<P>& points, bool bYFirst)
{
    if (ar.IsStoring()) {
        ar.Write(static_cast<uint32_t>(points.size()));
        for (const P& p : points) {
            ar.Write(bYFirst ? p.y : p.x);
            ar.Write(bYFirst ? p.x : p.y);
        }
        return ar.IsOk();
    }
    uint32_t nCount = 0;
    if (!ar.Read(nCount))
        return false;
    if (nCount > kMaxCurvePoints || static_cast<uint64_t>(nCount) * 8 > ar.GetRemaining()) {
        ar.Fail();
        return false;
    }
    std::vector<P> loaded(nCount);
    for (P& p : loaded) {
        float a = 0.0f, b = 0.0f;
        ar.Read(a);
        ar.Read(b);
        p.x = ClampUnit(bYFirst ? b : a);
        p.y = ClampUnit(bYFirst ? a : b);
    }
    if (!ar.IsOk())
        return false;
    points.swap(loaded);
    return true;
}

} // namespace point_list

// A curve control point: position x and value y, both 0..1.
struct CControlPoint {
    float x = 0.0f;
    float y = 0.0f;
};

class CControlPointsArray : public std::vector<CControlPoint> {
public:
    using std::vector<CControlPoint>::vector;

    // Last archive schema whose points hold y before x.
    static constexpr uint32_t kLastSchemaYFirst = 28;

    bool IsEqual(const CControlPointsArray& other) const { return point_list::IsEqual(*this, other); }
    bool IsIdentity() const { return point_list::IsIdentity(*this); }
    // Every value y is 0.5 (true for an empty array).
    bool IsNeutral() const;
    // The archive form above; the archive's object schema picks the order of
    // each point's two floats, in both directions. False, and the array
    // unchanged, when loading fails.
    bool Serialize(Archive& ar);
};
