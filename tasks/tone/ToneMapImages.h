#pragma once
// The intermediate images of the tone mapping, kept between runs: the
// inverted edge map of the luma, the three microcontrast base images (one per
// edge-detection mode), the denoised luma and the three detail images (detail
// base Q, inner blur U and the signed band W = outer blur - U). Every image
// has the bordered size of the task's input (the real size of its luma
// plane), so that area filters near the border of a panorama see the image's
// continuation.
//
// Each Build routine runs on the processing thread, reports its progress
// range and restart stage through the owning task, and returns an effect
// result: 1 done, 0 stopped, -2 no memory, -4 GPU failure. An image that is
// not complete when its routine ends is freed (empty), so that the next run
// makes it again; a complete image stays.

#include "image/effects/CAImageEffectEdgeDetect.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageGrayScale8.h"

#include <cstdint>
#include <functional>

class CAImageYUV16;
class CTask;
struct ParallelBlock;

namespace vxstr {
inline constexpr const char* kToneMapping = "Tone Mapping";
inline constexpr const char* kDetails = "Details";
} // namespace vxstr

// Runs of the image effects made by the Build routines (one count per Run).
struct SToneMapEffectRuns {
    int32_t nEdgeDetect = 0;
    int32_t nBlur = 0;
    int32_t nHighPass = 0;
    int32_t nSurfaceBlur = 0;
    int32_t nSurfaceBlur2 = 0;
    int32_t nBlend = 0;
};

class CToneMapImages {
public:
    // pTask: the owner, through which images and buffers are allocated and
    // progress, stages and the stop event pass.
    explicit CToneMapImages(CTask* pTask);
    CToneMapImages(const CToneMapImages&) = delete;
    CToneMapImages& operator=(const CToneMapImages&) = delete;

    // The edge map (8-bit, inverted: 255 flat, 0 strong edge) when it is
    // empty: edge detection with gain 8 on the luma and chroma, then a blur
    // of sigma 1. Progress nFirstPercent .. + 5.
    int32_t BuildEdgeMap(CAImageYUV16& input, int32_t nFirstPercent);
    // The microcontrast base image for edge-detection mode nMode (0 to 2):
    // surface blurs guided by the edge map (one in a preset preview, else
    // three). Stages 1 and 2, progress 0 to 65.
    int32_t BuildBaseImage(
        CAImageYUV16& input, CAImageGrayScale16& M, float fRadius, float fSecondRadius, int32_t nMode);
    // Pulls M back to the luma at strong edges. Stage 3, progress 65 to 70.
    // A failure frees M.
    int32_t BlendBaseAtEdges(CAImageYUV16& input, CAImageGrayScale16& M);
    // The surface-blurred luma for m_nKeyNoiseReduction 1 to 3. Stage 4,
    // progress 70 to 95.
    int32_t BuildDenoisedImage(CAImageYUV16& input, float fRadius);
    // The detail base Q: the luma with the finest part of its high pass
    // smoothed. Stage 11, progress 5 to 25.
    int32_t BuildDetailBase(CAImageYUV16& input, bool bGreaterNoiseRange);
    // The inner blur U and the band W from one two-result surface blur, U
    // then pulled back to the luma at its own edges. Stages 14 and 15,
    // progress 25 to 100.
    int32_t BuildDetailBands(
        CAImageYUV16& input, float fOuter, float fInner, bool bColorDetection, int32_t nDetailsEdgeDetection);

    // The base image of edge-detection mode nMode (clamped to 0 to 2).
    CAImageGrayScale16& BaseImage(int32_t nMode);
    // Frees every image (the keys stay).
    void FreeImages();
    // Sets the owner's restart stage (a checkpoint of the framework) and
    // tells the stage observer.
    void PassStage(int32_t nStage);

    CAImageGrayScale8 m_imageEdges;
    int32_t m_nKeyNoiseReduction = 0;
    CAImageEffectEdgeDetect m_effectEdges;
    CAImageGrayScale16 m_imageBase2, m_imageBase1, m_imageBase0;
    CAImageGrayScale16 m_imageDenoised;
    int32_t m_nKeyDetailsEdge = -1;
    bool m_bKeyGreaterNoise = false;
    bool m_bKeyColorDetection = false;
    CAImageGrayScale16 m_imageDetail[3];

    SToneMapEffectRuns m_runs;
    // Called after every stage the routines and the task pass, on the
    // processing thread (tests use it to change settings at a known stage).
    std::function<void(int32_t)> m_pfnOnStage;

private:
    bool GpuAllowed() const;
    void FreeImage(CAImage& image);

    CTask* m_pTask;
};

// Row routines of the detail images (RunParallel; pArg1.. as named).
// Q = clamp16(Q + Y - H) per pixel; pArg1 Q, pArg2 Y, pArg3 H. No stop test.
int32_t AddDetailResidualRows(ParallelBlock* pBlock);
// W = W - U per pixel as a signed 16-bit value; pArg1 W, pArg2 U. Tests the
// stop event after every row and returns 0 when it is set.
int32_t SubtractBandRows(ParallelBlock* pBlock);
