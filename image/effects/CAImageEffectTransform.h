#pragma once
// Draws a 16-bit three-channel source into a destination so that the
// source's top-left, top-right, bottom-left and bottom-right corners land on
// the four destination points of QuadCorners. The corners must form a convex
// quadrilateral, clockwise on screen in that order; destination pixels
// outside it are not written. Each destination row inside it is filled from
// its left boundary to its right boundary with the source pixel at the
// truncated source position, interpolated linearly along the row (no
// filtering).
//
// Prepare walks the four edges into two tables in the work buffer (per
// destination row: x, source x and source y of the left boundary, then of the
// right boundary; 24 bytes per destination row); the bands only read them.
//
// Run(source, none, none, destination, ...): source and destination are
// images of the same kind, CAImageRGB16 or CAImageRGB16_MT (sizes may
// differ), and two different images. Bands normally split the destination's
// rows; split by the source's rows, the rows beyond the destination are
// skipped. Results: 1 done, 0 stopped, -2 no work buffer, -1
// (EFFECT_BAD_IMAGES) for images that do not suit or for a corner that is
// not finite or lies beyond +-kMaxCornerCoord.
//
// Rows reached by only one boundary, and rows whose right end lies left of
// their left end (crossed or mirrored corners), are not written; source
// positions are clamped to the source, so no corner order reads outside it.

#include "image/effects/CAImageEffect.h"

#include <cstdint>

struct SPointF {
    float x = 0.0f, y = 0.0f;
};

class CAImageEffectTransform : public CAImageEffect {
public:
    // Largest corner coordinate accepted: beyond 2^24 a float no longer holds
    // every whole pixel position.
    static constexpr float kMaxCornerCoord = 16777216.0f;
    // Floats per destination row in each edge table: x, source x, source y.
    static constexpr uint32_t kEdgeFloats = 3;

    uint32_t GetBufferSize(
        CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageDst, int32_t nWorkerThreads) override;
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    int ProcessRows(EffectJob* pJob) override;

    // Adds the edge from destination point A (source point a) to destination
    // point B (source point b) to the left table when it ascends, to the
    // right table when it descends, for destination rows 0..nRows - 1; widens
    // the first and last row. An edge within one row adds nothing.
    void RasterizeEdge(SPointF A, SPointF B, SPointF a, SPointF b, int32_t nRows);

    // Left edge table, then right edge table (each kEdgeFloats per row).
    float* m_pLeftEdge = nullptr;
    float* m_pRightEdge = nullptr;
    // Destination positions of the source's top-left, top-right, bottom-left
    // and bottom-right corners.
    SPointF QuadCorners[4];
    // First and last destination row touched by an edge (derived; the last
    // may lie beyond the destination).
    int32_t m_nFirstRow = 0;
    int32_t m_nLastRow = 0;
};
