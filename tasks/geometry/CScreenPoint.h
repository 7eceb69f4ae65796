#pragma once
// A point of an image, measured on some display of that image: its position
// together with the size of the image it was measured on (the reference), so
// that it scales to any other size of the same image. -1 in x or y means
// "not set".

#include <cstdint>

class Archive;

class CScreenPoint {
public:
    CScreenPoint() = default;
    CScreenPoint(int32_t nX, int32_t nY, int32_t nRefWidth, int32_t nRefHeight)
        : x(nX)
        , y(nY)
        , nRefWidth(nRefWidth)
        , nRefHeight(nRefHeight)
    {
    }
    virtual ~CScreenPoint() = default;
    CScreenPoint(const CScreenPoint&) = default;
    CScreenPoint& operator=(const CScreenPoint&) = default;

    // The four values in the order x, y, reference width, reference height,
    // each a 32-bit integer. A point that cannot be read is left unchanged.
    void Serialize(Archive& ar);

    bool IsSameAs(const CScreenPoint& other) const
    {
        return x == other.x && y == other.y && nRefWidth == other.nRefWidth && nRefHeight == other.nRefHeight;
    }

    // The coordinate scaled to an image of nSize pixels along its axis:
    // nSize * v / ref, computed in 64 bits and limited to 0..nSize; nUnset
    // when the coordinate is -1 or cannot be scaled (a reference of 0 or
    // less, as a damaged file may hold).
    static int64_t Scale(int32_t v, int32_t nRef, int64_t nSize, int64_t nUnset);

    int32_t x = -1;
    int32_t y = -1;
    int32_t nRefWidth = -1;
    int32_t nRefHeight = -1;
};
