/*
 * Tests for an all-0.5 curve and archives the points, y first in schemas up to 28.
 */
#include "image/colour/CControlPointsArray.h"

bool CControlPointsArray::IsNeutral() const
{
    return std::all_of(begin(), end(), [](const CControlPoint& p) { return p.y == 0.5f; });
}

bool CControlPointsArray::Serialize(Archive& ar)
{
    return point_list::Serialize(ar, *this, ar.GetObjectSchema() <= kLastSchemaYFirst);
}
