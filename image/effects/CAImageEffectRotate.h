#pragma once
// Turns an image clockwise by a quarter, half or three-quarter turn, copying
// each pixel's bytes unchanged, so any format with a pixel buffer of its own
// works (not a luma/chroma image).
//
// Run with pImageSrc the source and pImageDst the destination (any size:
// Prepare frees and reallocates it unless it already has the rotated size);
// the rows split into bands are always the source's. Angle 0 leaves the
// destination untouched and Run returns 1.
//
// Prepare results: 1; EFFECT_BAD_IMAGES for a missing image, a destination
// that is the source (the turn cannot work in place), a destination whose
// pixel size differs from the source's, a source without pixels, or an angle
// other than 0, 90, 180 and 270; EFFECT_NO_MEMORY when the destination cannot
// be allocated (the task's error text becomes "Not enough memory").

#include "image/effects/CAImageEffect.h"

#include <cstddef>
#include <cstdint>

// Copies n pixels of nBpp bytes from a source row to pDst, pDst + nDstStep,
// pDst + 2 * nDstStep, ... (nDstStep in bytes, may be negative).
void CopyPixelsStrided(const uint8_t* pSrc, uint8_t* pDst, ptrdiff_t nDstStep, uint32_t n, size_t nBpp);

class CAImageEffectRotate : public CAImageEffect {
public:
    // Runs with bRowsFromSrc forced true: the bands are source rows.
    int Run(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst, CTaskProgress* pTask,
        bool bProgress, bool bRowsFromSrc, int nThreads) override;
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    // Turns the band's source rows: 90 writes destination columns, 180
    // destination rows, 270 destination columns; a stop test every
    // GetStopStep(source width) rows.
    int ProcessRows(EffectJob* pJob) override;

    // 0, 90, 180 or 270: clockwise quarter turns.
    int32_t m_nAngle = 0;
    // Destination size, set by Prepare (0 for angle 0).
    int32_t m_nNewWidth = 0;
    int32_t m_nNewHeight = 0;
};
