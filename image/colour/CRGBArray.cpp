#include "image/colour/CRGBArray.h"

#include "image/colour/LutBuilders.h"

bool CRGBArray::BuildCurve(uint16_t* pTable, int32_t nGamma) const
{
    if (empty())
        return false;
    // The working list: the curve held flat before its first and after its
    // last point.
    std::vector<RGBPoint> points;
    points.reserve(size() + 2);
    points.push_back({ 0.0f, front().y });
    points.insert(points.end(), begin(), end());
    points.push_back({ 1.0f, back().y });
    for (size_t n = 1; n < points.size(); ++n)
        RasterizeSegment(pTable, points[n - 1].x, points[n].x, points[n - 1].y, points[n].y);
    ApplyGammaPercent(pTable, nGamma);
    return true;
}

bool CRGBArray::Serialize(Archive& ar)
{
    return point_list::Serialize(ar, *this, false);
}
