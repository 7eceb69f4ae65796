/*
 * Stores and loads a point's four values, and scales one coordinate from its reference size to
 * another size.
 */
#include "tasks/geometry/CScreenPoint.h"

#include "platform/Archive.h"

#include <algorithm>

void CScreenPoint::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        ar << x << y << nRefWidth << nRefHeight;
        return;
    }
    int32_t v[4] = { 0, 0, 0, 0 };
    ar >> v[0] >> v[1] >> v[2] >> v[3];
    if (!ar.IsOk())
        return;
    x = v[0];
    y = v[1];
    nRefWidth = v[2];
    nRefHeight = v[3];
}

int64_t CScreenPoint::Scale(int32_t v, int32_t nRef, int64_t nSize, int64_t nUnset)
{
    if (v == -1 || nRef <= 0)
        return nUnset;
    // Example: v 400 on a reference of 800, scaled to 1920, gives 960; v 900 would give 2160,
    // which is limited to 1920.
    return std::clamp<int64_t>(nSize * v / nRef, 0, nSize);
}
