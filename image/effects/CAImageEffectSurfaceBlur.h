#pragma once
// Edge-preserving smoothing. Every output pixel is the weighted mean of up to
// 240 samples taken along 16 spiral directions around it; the weight of a
// sample falls with its difference to the centre pixel (byte tables built
// from nThresholdY and nThresholdUV), so flat regions are averaged and edges
// survive. A second image (chroma, or a 16-bit B, G, R guide) adds its own
// differences to the weight; an edge mask limits the exact computation to
// the pixels below nEdgeThreshold and the odd-row, odd-column lattice and
// fills the others by interpolation.
//
// Run(source, second image or null, pre-blurred copy of the source or null,
// destination, ...). Sources and the row function used:
//   8-bit gray                       -> 8-bit gray
//   16-bit gray                      -> 16-bit gray, with or without a
//                                       chroma image, RGB16 guide (unmasked
//                                       only) and edge mask
//   16-bit B, G, R (luma of it)      -> 16-bit gray
//   chroma (CAImageUV16)             -> chroma
// Any other source makes every band return 0 (Run returns 0). Prepare
// returns EFFECT_BAD_IMAGES when a served source comes with a destination,
// second or third image or mask of another size or kind, a third image of
// another stride, or a destination that is one of the inputs.
//
// The tables live in the work buffer behind a cache key and are rebuilt only
// when the radius, a stride, a threshold or the weight mode changes (or the
// buffer is new). A threshold of 0 keeps the table built before; a table
// never built is built from threshold 0. Negative thresholds weigh as 0.
// Radii below 0.1 (and 0) sample with half-size 1.

#include "image/effects/CAImageEffect.h"

#include "image/kernels/SurfaceBlurRows.h"

#include <cstdint>

class CAImageGrayScale8;
class CAImageGrayScale16;

// One entry of the full offset table; the byte offset into the second image
// follows only when a second image is given.
struct SurfaceBlurOffset {
    int32_t dy;
    int32_t dx;
    int32_t nOffsetY;
    int32_t nOffsetUV;
};

// Head of the work buffer: what the tables behind it were built from.
struct SurfaceBlurCacheKey {
    float fRadius;
    int32_t nStrideY;
    // -1 without a second image.
    int32_t nStrideUV;
    int32_t nThresholdY;
    int32_t nThresholdUV;
    // Bits 0-7: kSurfaceBlurState* flags; bits 8-15: offsets in the table
    // (outer offsets for the two-result blur); bits 16-23: inner offsets.
    uint32_t nState;
};
static_assert(sizeof(SurfaceBlurCacheKey) == 24);

// What the GPU path holds on one device during a run: device copies of the
// tables and images (null when not needed), the host offset table and the
// counts the kernels take.
struct SurfaceBlurDeviceBuffers {
    void* pWeightsY = nullptr;
    void* pWeightsUV = nullptr;
    void* pSrc = nullptr;
    // Pre-blurred source (single-result blur only).
    void* pSrcBlur = nullptr;
    void* pSrcUV = nullptr;
    void* pPoints = nullptr;
    void* pDst = nullptr;
    // Second output (two-result blur only).
    void* pDst2 = nullptr;
    const int32_t* pOffsets = nullptr;
    int32_t nPoints = 0;
    int32_t nDots = 0;
    int32_t nInnerDots = 0;
    // A call on the device failed: it is reset when the run's memory is freed.
    bool bFailed = false;
};

// Most accelerator devices a run uses.
constexpr int32_t kMaxGpuDevices = 4;

class CAImageEffectSurfaceBlur : public CAImageEffect {
public:
    CAImageEffectSurfaceBlur() = default;
    ~CAImageEffectSurfaceBlur() override { FreePoints(); }

    // Computes the geometry; 262168 + 16 N bytes (+ 8 N with a second image),
    // N = 16 * nSteps.
    uint32_t GetBufferSize(
        CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageDst, int32_t nWorkerThreads) override;
    // Checks the images and rebuilds what the cache key says is stale.
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    // The rows of one band with the row function the source calls for; 1,
    // or 0 when stopped or when the source is not served.
    int ProcessRows(EffectJob* pJob) override;
    // Resets the cache key: nothing in a new buffer is valid.
    void OnBufferChanged() override;

    // The GPU path (CAImageEffectSurfaceBlurGpu.cpp): a 16-bit luma source
    // with optional chroma, optional edge mask and (single result) optional
    // pre-blurred samples, on every device of the application's table, in
    // units of 65536 pixels or mask points; the same pixels as the processor.
    // Other combinations, and runs without a device, take the processor path.
    // GpuPrepare: 1, -2 (point list) or -4 (device error, its text in the
    // task); GpuProcess: 1, 0 stopped, -4 device error, or the processor
    // path's result; GpuRelease frees the device memory, resets a device
    // that failed, and returns 1.
    int GpuPrepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    int GpuProcess(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageDst, CTaskProgress* pTask, bool bProgress,
        bool bRowsFromSrc) override;
    int GpuRelease(
        CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageDst, CTaskProgress* pTask, bool bOk) override;

    // Full offset table and packed list for the radius and strides (second
    // image stride -1 and bytes per pixel 0 without one).
    virtual void BuildOffsets(float fRadiusIn, int32_t nStrideY, int32_t nStrideUV, int32_t nBppY, int32_t nBppUV);
    virtual void BuildWeightsY();
    virtual void BuildWeightsUV();

    // Interpolation pass of a masked run on the band's rows: pImageSrc2 is
    // the edge mask, nValue the threshold, pImageDst the 16-bit gray result.
    // Phase 1 (diagonal means on even rows), the barrier, phase 2 (cross
    // means); the stop event is tested on rows divisible by 4. 1 done, 0
    // stopped or not a 16-bit gray result with a mask of its size.
    static int ProcessRowsMasked(EffectJob* pJob);

    // Half-size R of a radius: (floor(radius * 5 + 1.5) | 1) / 2, at least 1.
    static int32_t ComputeHalfSize(float fRadiusIn);
    // Radial steps per direction for half-size R: terms of R / 100 * 1.25^k
    // added while their sum does not exceed R.
    static int32_t ComputeSteps(int32_t nHalf);
    // Fills entries -65536..65535 around pEntry0 of a weight table.
    static void BuildWeightTable(uint8_t* pEntry0, int32_t nThreshold, int32_t nWeightMode, bool bChroma);
    // Scale of the differences in the weight table of a threshold.
    static float WeightTableScale(int32_t nThreshold);

    float fFirstStep = 0.0f;
    // 0: table entries may be 0; 1: every zero entry becomes 1.
    int32_t nWeightMode = 0;
    float fRadius = 0.0f;
    int32_t nThresholdY = 0;
    int32_t nThresholdUV = 0;
    // Optional edge mask of the source's size (not owned).
    CAImageGrayScale8* pEdgeMask = nullptr;
    int32_t nEdgeThreshold = 0;
    // Full offset table: entries of SurfaceBlurOffset, 3 values each (4
    // with a second image).
    int32_t* pOffsets = nullptr;
    int32_t* pOffsetsPacked = nullptr;
    uint8_t* pWeightsY = nullptr;
    uint8_t* pWeightsUV = nullptr;
    int32_t nHalfSize = 0;
    int32_t nDirections = 16;
    int32_t nSteps = 0;
    int32_t nDots = 0;
    // Device allocations of a GPU run, one record per device of the table.
    SurfaceBlurDeviceBuffers deviceBuffers[kMaxGpuDevices];
    // Point list of a masked GPU run (column, row per point), owned.
    int32_t nPoints = 0;
    uint16_t* pPoints = nullptr;
    // Use the vector row kernels where the processor has them (the same
    // results); false runs the scalar reference kernels.
    bool bVectorRows = true;
    // With bVectorRows, the widest ones the processor has; false keeps to
    // the AVX2 kernels.
    bool bWideVectorRows = true;

protected:
    // Set by the two-result class: its tables have another layout.
    explicit CAImageEffectSurfaceBlur(bool bTwoResults)
        : m_bTwoResults(bTwoResults)
    {
    }

    int ProcessRowsGray8(EffectJob* pJob);
    int ProcessRowsGray16(EffectJob* pJob);
    int ProcessRowsGray16Masked(EffectJob* pJob);
    int ProcessRowsGray16UV(EffectJob* pJob);
    int ProcessRowsGray16Guide(EffectJob* pJob);
    int ProcessRowsGray16UVMasked(EffectJob* pJob);
    int ProcessRowsGray16ChromaMasked(EffectJob* pJob);
    int ProcessRowsRGB16Luma(EffectJob* pJob);
    int ProcessRowsUV16(EffectJob* pJob);

    // Tables and geometry for the row kernels of a run.
    SSurfaceBlurParams MakeParams(const EffectJob* pJob) const;
    // Runs fnRow(params, row) over the band's rows with progress and a stop
    // test after each row. pSample: where samples are read (null: the
    // source); pMask: masked run.
    int RunBand(EffectJob* pJob, SurfaceBlurRowFunc fnRow, const CAImage* pSample, const CAImage* pMask, CAImage* pDst,
        CAImage* pDst2);
    // A masked run of fnRow: the exact pixels (samples from the third image
    // when there is one), the barrier, then the interpolation of the others.
    int RunMaskedBand(EffectJob* pJob, SurfaceBlurRowFunc fnRow);
    SurfaceBlurCacheKey* Key() const { return reinterpret_cast<SurfaceBlurCacheKey*>(m_pBuffer); }
    // Checks the images of a run; EFFECT_DONE or EFFECT_BAD_IMAGES.
    virtual int CheckImages(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst) const;

    // The combinations the device kernels serve.
    bool GpuServes(
        const CAImage* pImageSrc, const CAImage* pImageSrc2, const CAImage* pDst, const CAImage* pDst2) const;
    // The outputs of a GPU run: the destination argument (and none), or the
    // two results of the two-result blur.
    virtual void GetGpuOutputs(CAImage* pImageDstArg, CAImage** ppDst, CAImage** ppDst2) const;
    void FreePoints();

    const bool m_bTwoResults = false;
    // GPU run: the pre-blurred image given to GpuPrepare, and whether the run
    // goes to the processor instead.
    CAImage* m_pGpuImageSrc3 = nullptr;
    bool m_bGpuOnProcessor = false;
    // Whether the chroma table is the one BuildWeightTable makes for the
    // threshold and weight mode.
    bool ChromaTableIsTent(int32_t nThreshold, int32_t nWeightModeIn) const;

    // Offsets of the first result (two-result blur; 0 otherwise).
    int32_t m_nInnerDotsBuilt = 0;
    // The chroma weights of this run as the kernels may compute them (0:
    // read from the table).
    float m_fChromaScale = 0.0f;
    int32_t m_nChromaFloor = 0;
    // The luma table's span outside which it is constant (SurfaceBlurTableSpan),
    // found once per run.
    int32_t m_nLumaLow = -65536;
    int32_t m_nLumaHigh = 65535;
    uint32_t m_nNeed = 0;
};

// Two results of different radii in one pass over a 16-bit luma source with
// optional chroma: pImageDst blurred with fInnerRadius, pImageDst2 with
// fRadius. The destination argument of Run is ignored (pass the
// rows-from-source flag). The third image is not used.
class CAImageEffectSurfaceBlur2 : public CAImageEffectSurfaceBlur {
public:
    CAImageEffectSurfaceBlur2()
        : CAImageEffectSurfaceBlur(true)
    {
    }

    // The single-result size plus 4 N bytes.
    uint32_t GetBufferSize(
        CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageDst, int32_t nWorkerThreads) override;
    // As the single-result blur; a new inner radius also rebuilds the offsets.
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    int ProcessRows(EffectJob* pJob) override;
    // Inner entries (offset at most the inner half-size) first, then the
    // outer ones; each part of the packed list sorted on its own.
    void BuildOffsets(float fRadiusIn, int32_t nStrideY, int32_t nStrideUV, int32_t nBppY, int32_t nBppUV) override;

    // Interpolation of both results: pImageSrc3 (first) and pImageDst
    // (second), otherwise as the single-result pass.
    static int ProcessRowsMasked(EffectJob* pJob);

    float fInnerRadius = 0.0f;
    int32_t nInnerDots = 0;
    CAImageGrayScale16* pImageDst = nullptr;
    CAImageGrayScale16* pImageDst2 = nullptr;

protected:
    int CheckImages(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst) const override;
    void GetGpuOutputs(CAImage* pImageDstArg, CAImage** ppDst, CAImage** ppDst2) const override;

    int ProcessRowsGray16(EffectJob* pJob) { return ProcessRowsTwo(pJob, false, false); }
    int ProcessRowsGray16Masked(EffectJob* pJob) { return ProcessRowsTwo(pJob, false, true); }
    int ProcessRowsGray16UV(EffectJob* pJob) { return ProcessRowsTwo(pJob, true, false); }
    int ProcessRowsGray16UVMasked(EffectJob* pJob) { return ProcessRowsTwo(pJob, true, true); }

private:
    int ProcessRowsTwo(EffectJob* pJob, bool bChroma, bool bMasked);

    // Inner radius the offsets were built for.
    float m_fBuiltInnerRadius = 0.0f;
    bool m_bBuiltInner = false;
};
