/*
 * Maps the whole source rectangle onto a destination quadrilateral, copying the nearest source
 * pixels. GetBufferSize sizes two per-row tables, and Prepare fills them by rasterising the four
 * edges; each entry holds a destination x and the matching source x and y. ProcessRows then walks
 * each destination row from its left entry to its right entry, stepping the source position
 * linearly. Prepare must fill the tables before ProcessRows reads them and the row extent.
 */
#include "image/effects/CAImageEffectTransform.h"

#include "image/core/CAImage.h"
#include "image/core/SafeConvert.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

bool IsUsableCorner(const SPointF& p)
{
    auto ok = [](float v) { return std::isfinite(v) && std::fabs(v) <= CAImageEffectTransform::kMaxCornerCoord; };
    return ok(p.x) && ok(p.y);
}

bool IsRGB16Kind(uint32_t nKind)
{
    return nKind == IMAGE_KIND_RGB16 || nKind == IMAGE_KIND_RGB16_MT;
}

uint64_t TableBytes(uint32_t nRows)
{
    // Two tables, left and right, each of kEdgeFloats floats per row.
    return static_cast<uint64_t>(nRows) * 2 * CAImageEffectTransform::kEdgeFloats * sizeof(float);
}

// One row of the transform: nCount destination pixels from pDst on receive
// the source pixels at the truncated positions (sx, sy), (sx + dsx, sy +
// dsy), ..., each clamped to the source's nWidth x nHeight pixels.
void TransformSpan(const CAImage& src, uint16_t* pDst, int64_t nCount, float sx, float sy, float dsx, float dsy)
{
    const int32_t nMaxX = static_cast<int32_t>(src.m_nWidth) - 1;
    const int32_t nMaxY = static_cast<int32_t>(src.m_nHeight) - 1;
    for (int64_t i = 0; i < nCount; ++i) {
        // Positions are truncated and clamped, so steps that run past an edge repeat the border
        // pixels.
        const int32_t x = std::clamp(TruncToInt32(sx), 0, nMaxX);
        const int32_t y = std::clamp(TruncToInt32(sy), 0, nMaxY);
        const uint16_t* p
            = reinterpret_cast<const uint16_t*>(src.GetPixelPtr(static_cast<uint32_t>(y), static_cast<uint32_t>(x)));
        // Three 16-bit channels per pixel, the RGB16 layout that Prepare demands.
        pDst[0] = p[0];
        pDst[1] = p[1];
        pDst[2] = p[2];
        pDst += 3;
        sx += dsx;
        sy += dsy;
    }
}

} // namespace

uint32_t CAImageEffectTransform::GetBufferSize(
    CAImage* /*pImageSrc*/, CAImage* /*pImageSrc2*/, CAImage* pImageDst, int32_t /*nWorkerThreads*/)
{
    if (pImageDst == nullptr)
        return 0;
    // Capped at UINT32_MAX; Prepare refuses any buffer smaller than the full table size with
    // EFFECT_NO_MEMORY.
    return static_cast<uint32_t>(std::min<uint64_t>(TableBytes(pImageDst->m_nHeight), UINT32_MAX));
}

int CAImageEffectTransform::Prepare(
    CAImage* pImageSrc, CAImage* /*pImageSrc2*/, CAImage* /*pImageSrc3*/, CAImage* pImageDst, CTaskProgress* /*pTask*/)
{
    // Source and destination must be different images of the same RGB16 kind. An empty source is
    // refused; an empty destination is not.
    if (pImageSrc == nullptr || pImageDst == nullptr || pImageSrc == pImageDst)
        return EFFECT_BAD_IMAGES;
    if (!IsRGB16Kind(pImageSrc->m_nImageKind) || pImageDst->m_nImageKind != pImageSrc->m_nImageKind)
        return EFFECT_BAD_IMAGES;
    if (pImageSrc->IsEmpty() || pImageSrc->m_pData == nullptr
        || (!pImageDst->IsEmpty() && pImageDst->m_pData == nullptr))
        return EFFECT_BAD_IMAGES;
    if (!std::all_of(std::begin(QuadCorners), std::end(QuadCorners), IsUsableCorner))
        return EFFECT_BAD_IMAGES;

    const uint32_t nRows = pImageDst->m_nHeight;
    // Rows are handled as int32 from here on.
    if (nRows > static_cast<uint32_t>(INT32_MAX))
        return EFFECT_BAD_IMAGES;
    if (nRows > 0 && (m_pBuffer == nullptr || m_nBufferSize < TableBytes(nRows)))
        return EFFECT_NO_MEMORY;
    m_pLeftEdge = reinterpret_cast<float*>(m_pBuffer);
    // The right table follows the left one in the buffer, so a single fill covers both.
    m_pRightEdge = m_pLeftEdge != nullptr ? m_pLeftEdge + static_cast<size_t>(nRows) * kEdgeFloats : nullptr;
    // A row no edge reaches keeps NaN in its x and is skipped by the bands.
    if (nRows > 0)
        std::fill(m_pLeftEdge, m_pLeftEdge + static_cast<size_t>(nRows) * 2 * kEdgeFloats,
            std::numeric_limits<float>::quiet_NaN());
    // The extent starts empty, with the first row past the end and the last row at 0, so a quad
    // that spans no row leaves ProcessRows with nothing to do.
    m_nFirstRow = static_cast<int32_t>(nRows);
    m_nLastRow = 0;

    // At the corners, source positions run from 0 to width-1 and from 0 to height-1.
    const float w1 = static_cast<float>(pImageSrc->m_nWidth - 1);
    const float h1 = static_cast<float>(pImageSrc->m_nHeight - 1);
    const SPointF& tl = QuadCorners[0];
    const SPointF& tr = QuadCorners[1];
    const SPointF& bl = QuadCorners[2];
    const SPointF& br = QuadCorners[3];
    const int32_t n = static_cast<int32_t>(nRows);
    // An edge running down the image fills the right table and one running up fills the left
    // table. In this corner order, the right side is tr to br and the left side is bl to tl.
    RasterizeEdge(tl, tr, { 0.0f, 0.0f }, { w1, 0.0f }, n);
    RasterizeEdge(tr, br, { w1, 0.0f }, { w1, h1 }, n);
    RasterizeEdge(br, bl, { w1, h1 }, { 0.0f, h1 }, n);
    RasterizeEdge(bl, tl, { 0.0f, h1 }, { 0.0f, 0.0f }, n);
    return EFFECT_DONE;
}

void CAImageEffectTransform::RasterizeEdge(SPointF A, SPointF B, SPointF a, SPointF b, int32_t nRows)
{
    // An edge that stays within one truncated row adds nothing, such as a level top edge.
    if (TruncToInt32(A.y) == TruncToInt32(B.y) || m_pLeftEdge == nullptr)
        return;
    float* pTable = m_pRightEdge;
    if (A.y > B.y) {
        std::swap(A, B);
        std::swap(a, b);
        pTable = m_pLeftEdge;
    }
    const float fRows = static_cast<float>(nRows);
    // An edge lying wholly above row 0, or wholly at or below nRows, is dropped.
    if ((A.y < 0.0f && B.y < 0.0f) || (A.y >= fRows && B.y >= fRows))
        return;
    if (A.y < 0.0f) {
        // t is the fraction of the edge above row 0: A.y -10 and B.y 30 give t = 1 - 30/40 = 0.25,
        // and both the destination x and the source point move a quarter of the way along.
        const float t = 1.0f - B.y / (B.y - A.y);
        A.x += (B.x - A.x) * t;
        a.x += (b.x - a.x) * t;
        a.y += (b.y - a.y) * t;
        A.y = 0.0f;
    }
    const int32_t y0 = TruncToInt32(A.y);
    const int32_t y1 = TruncToInt32(B.y);
    // The extent keeps the unclipped bottom row; ProcessRows clamps it to the image.
    m_nFirstRow = std::min(m_nFirstRow, y0);
    m_nLastRow = std::max(m_nLastRow, y1);
    const int32_t yEnd = std::min(y1, nRows - 1);
    if (yEnd < y0)
        return;
    // After the clip at row 0 both ends may lie in one row: that row only.
    const float fSpan = static_cast<float>(y1 - y0);
    // Per-row steps come from the truncated row span: rows 10 to 20 with x running from 100 to 150
    // step x by 5.
    const float dx = y1 != y0 ? (B.x - A.x) / fSpan : 0.0f;
    const float dsx = y1 != y0 ? (b.x - a.x) / fSpan : 0.0f;
    const float dsy = y1 != y0 ? (b.y - a.y) / fSpan : 0.0f;
    float x = A.x, sx = a.x, sy = a.y;
    for (int32_t y = y0; y <= yEnd; ++y) {
        float* p = pTable + static_cast<size_t>(y) * kEdgeFloats;
        p[0] = x;
        p[1] = sx;
        p[2] = sy;
        x += dx;
        sx += dsx;
        sy += dsy;
    }
}

int CAImageEffectTransform::ProcessRows(EffectJob* pJob)
{
    const CAImage& src = *pJob->pImageSrc;
    const CAImage& dst = *pJob->pImageDst;
    const int64_t nWidth = dst.m_nWidth;
    const int32_t nStep = GetStopStep(src.m_nWidth);
    // Rows outside the job's band, the quad's extent or the image are skipped.
    const int32_t yFirst = std::max(pJob->nFirstRow, m_nFirstRow);
    const int64_t yLast = std::min<int64_t>({ pJob->nEndRow - 1, m_nLastRow, static_cast<int64_t>(dst.m_nHeight) - 1 });
    for (int32_t y = yFirst; y <= yLast; ++y) {
        const float* pLeft = m_pLeftEdge + static_cast<size_t>(y) * kEdgeFloats;
        const float* pRight = m_pRightEdge + static_cast<size_t>(y) * kEdgeFloats;
        // A row that no edge reached on one side keeps NaN there and draws nothing.
        if (!std::isnan(pLeft[0]) && !std::isnan(pRight[0])) {
            float sxl = pLeft[1], syl = pLeft[2];
            const float sxr = pRight[1], syr = pRight[2];
            int32_t L = TruncToInt32(pLeft[0]);
            const int32_t R = TruncToInt32(pRight[0]);
            // A span wholly left of the destination has nothing to draw.
            if (L < 0 && R >= 0) {
                // The span is clipped at column 0 with the same fraction as the edge clip: L -5
                // and R 15 give t = 0.25.
                const float t = 1.0f - static_cast<float>(R) / static_cast<float>(static_cast<int64_t>(R) - L);
                sxl += (sxr - sxl) * t;
                syl += (syr - syl) * t;
                L = 0;
            }
            if (L >= 0) {
                // The right clip keeps the count within the row: with width 100, L 90 and R 120
                // draw 10 pixels, and an L at or past the width draws none.
                const int64_t nCount = R < nWidth ? static_cast<int64_t>(R) - L + 1 : nWidth - L;
                if (nCount > 0) {
                    const float fSpan = static_cast<float>(static_cast<int64_t>(R) - L);
                    // The steps use the unclipped span, so the right clip leaves the sampling of
                    // the drawn pixels unchanged.
                    const float dsx = R != L ? (sxr - sxl) / fSpan : 0.0f;
                    const float dsy = R != L ? (syr - syl) / fSpan : 0.0f;
                    TransformSpan(src,
                        reinterpret_cast<uint16_t*>(
                            dst.GetPixelPtr(static_cast<uint32_t>(y), static_cast<uint32_t>(L))),
                        nCount, sxl, syl, dsx, dsy);
                }
            }
        }
        // The progress update and the stop test also run for rows that draw nothing.
        pJob->SetRowProgress(y);
        if (pJob->IsStopRow(y, nStep))
            return EFFECT_STOPPED;
    }
    return EFFECT_DONE;
}
