/*
 * Turns stored pixels upright for a camera orientation value. MapOf gives, for each value, an
 * affine map from an upright pixel to its stored position. OrientPixels walks the upright picture
 * in 64-pixel tiles, one row of a tile at a time, stepping through the source by that map's
 * per-column increment, and picks a copy routine fixed to the pixel size. TurnImageUpright writes
 * into a fresh image of the same class and then trades buffers and sizes with it.
 */
#include "image/core/ImageOrientation.h"

#include "image/core/CAImage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace {

// Pixels are copied in square tiles, so that the rows read and the rows
// written both stay in the cache when rows become columns.
constexpr uint32_t kTile = 64;

// Where the upright pixel (x, y) is stored: (sx, sy) = (x0 + x * dxx + y * dxy,
// y0 + x * dyx + y * dyy) in the stored picture.
struct SOrientMap {
    // x0 and y0 are where upright (0, 0) lies in the stored picture; the d fields are the stored
    // steps for one upright step in x or in y.
    int64_t x0, dxx, dxy;
    int64_t y0, dyx, dyy;
};

// w and h are the stored sizes. For 6 with w = 4, h = 3: sx = y, sy = 2 - x, so upright (0, 0) is
// stored (0, 2) and the upright picture is 3 wide. The default case is the identity map.
SOrientMap MapOf(int32_t nOrientation, int64_t w, int64_t h)
{
    switch (nOrientation) {
    case 2:
        return { w - 1, -1, 0, 0, 0, 1 };
    case 3:
        return { w - 1, -1, 0, h - 1, 0, -1 };
    case 4:
        return { 0, 1, 0, h - 1, 0, -1 };
    case 5:
        return { 0, 0, 1, 0, 1, 0 };
    case 6:
        return { 0, 0, 1, h - 1, -1, 0 };
    case 7:
        return { w - 1, 0, -1, h - 1, -1, 0 };
    case 8:
        return { w - 1, 0, -1, 0, 1, 0 };
    default:
        return { 0, 1, 0, 0, 0, 1 };
    }
}

template <size_t N>
void OrientTiles(const uint8_t* pSrc, size_t uSrcStride, const SOrientMap& m, uint32_t nOutWidth, uint32_t nOutHeight,
    size_t nBytes, uint8_t* pDst, size_t uDstStride)
{
    // Bytes the source pointer moves for one upright column. For 6 it is -uSrcStride, walking a
    // stored column upward.
    const int64_t nStep = m.dxx * static_cast<int64_t>(nBytes) + m.dyx * static_cast<int64_t>(uSrcStride);
    for (uint32_t ty = 0; ty < nOutHeight; ty += kTile) {
        const uint32_t nEndY = std::min(nOutHeight, ty + kTile);
        for (uint32_t tx = 0; tx < nOutWidth; tx += kTile) {
            const uint32_t nEndX = std::min(nOutWidth, tx + kTile);
            for (uint32_t y = ty; y < nEndY; ++y) {
                // The source address is computed once for each row of a tile; the inner loop only
                // adds nStep.
                const int64_t sx = m.x0 + int64_t(tx) * m.dxx + int64_t(y) * m.dxy;
                const int64_t sy = m.y0 + int64_t(tx) * m.dyx + int64_t(y) * m.dyy;
                const uint8_t* s = pSrc + sy * static_cast<int64_t>(uSrcStride) + sx * static_cast<int64_t>(nBytes);
                uint8_t* d = pDst + size_t(y) * uDstStride + size_t(tx) * nBytes;
                // A fixed N lets memcpy become a fixed-size move; N = 0 copies nBytes chosen at
                // run time.
                for (uint32_t x = tx; x < nEndX; ++x, s += nStep, d += nBytes)
                    std::memcpy(d, s, N == 0 ? nBytes : N);
            }
        }
    }
}

} // namespace

bool IsTurningOrientation(int32_t nOrientation)
{
    return nOrientation >= 2 && nOrientation <= 8;
}

bool OrientationSwapsSides(int32_t nOrientation)
{
    return nOrientation >= 5 && nOrientation <= 8;
}

int32_t OrientationOfRawFlip(int32_t nFlip)
{
    // A code outside 0 to 7 gives 0, which IsTurningOrientation treats as no turn.
    static constexpr int32_t kOrientation[8] = { 1, 2, 4, 3, 5, 8, 6, 7 };
    return nFlip >= 0 && nFlip <= 7 ? kOrientation[nFlip] : 0;
}

void OrientPixels(const uint8_t* pSrc, size_t uSrcStride, uint32_t nWidth, uint32_t nHeight, uint32_t nBytesPerPixel,
    int32_t nOrientation, uint8_t* pDst, size_t uDstStride)
{
    // Any value that does not turn becomes 1, so MapOf yields the identity and the picture is
    // copied.
    if (!IsTurningOrientation(nOrientation))
        nOrientation = 1;
    const bool bSwap = OrientationSwapsSides(nOrientation);
    const uint32_t nOutWidth = bSwap ? nHeight : nWidth;
    const uint32_t nOutHeight = bSwap ? nWidth : nHeight;
    const SOrientMap m = MapOf(nOrientation, nWidth, nHeight);
    switch (nBytesPerPixel) {
    case 1:
        OrientTiles<1>(pSrc, uSrcStride, m, nOutWidth, nOutHeight, 1, pDst, uDstStride);
        break;
    case 2:
        OrientTiles<2>(pSrc, uSrcStride, m, nOutWidth, nOutHeight, 2, pDst, uDstStride);
        break;
    case 3:
        OrientTiles<3>(pSrc, uSrcStride, m, nOutWidth, nOutHeight, 3, pDst, uDstStride);
        break;
    case 4:
        OrientTiles<4>(pSrc, uSrcStride, m, nOutWidth, nOutHeight, 4, pDst, uDstStride);
        break;
    case 6:
        OrientTiles<6>(pSrc, uSrcStride, m, nOutWidth, nOutHeight, 6, pDst, uDstStride);
        break;
    case 8:
        OrientTiles<8>(pSrc, uSrcStride, m, nOutWidth, nOutHeight, 8, pDst, uDstStride);
        break;
    default:
        // Other pixel sizes, such as 12 bytes, copy with the size known only at run time.
        OrientTiles<0>(pSrc, uSrcStride, m, nOutWidth, nOutHeight, nBytesPerPixel, pDst, uDstStride);
        break;
    }
}

bool TurnImageUpright(CAImage& image, int32_t nOrientation)
{
    // An empty image or a value that does not turn succeeds with nothing changed.
    if (!IsTurningOrientation(nOrientation) || image.IsEmpty())
        return true;
    const int nBpp = image.GetBytesPerPixel();
    // Returned before anything is allocated, so the image stays as it was.
    if (image.m_pData == nullptr || nBpp <= 0)
        return false;
    const uint32_t nWidth = image.GetWidth(true), nHeight = image.GetHeight(true);
    const bool bSwap = OrientationSwapsSides(nOrientation);
    // The upright pixels go into a new image of the same class, whose buffer
    // then changes places with the stored one's.
    std::unique_ptr<CAImage> pUpright = image.CreateSameType();
    if (pUpright == nullptr || !pUpright->Allocate(bSwap ? nHeight : nWidth, bSwap ? nWidth : nHeight))
        return false;
    OrientPixels(image.m_pData, image.m_uStride, nWidth, nHeight, static_cast<uint32_t>(nBpp), nOrientation,
        pUpright->m_pData, pUpright->m_uStride);
    // After these swaps the image holds the upright pixels and sizes, and pUpright the stored
    // ones.
    std::swap(image.m_pData, pUpright->m_pData);
    std::swap(image.m_nWidth, pUpright->m_nWidth);
    std::swap(image.m_nHeight, pUpright->m_nHeight);
    std::swap(image.m_uStride, pUpright->m_uStride);
    // The canvas is now exactly the upright picture, so the nominal area no longer applies.
    image.m_nNominalWidth = image.m_nNominalHeight = 0;
    image.m_bNominalSize = false;
    return true;
}
