#pragma once
// Scales a source image into a destination of another size with a separable
// kernel filter, in two passes: each band filters its source rows
// horizontally into an intermediate image in the work buffer; after the
// barrier each band filters a block of whole destination columns vertically
// into the destination (band t of n: columns t * width / n up to (t + 1) *
// width / n; every pixel is the same whichever band computes it). Integer
// weights per destination column and row (ResampleWeights.h), cut at the
// image edges and renormalised. Row-major intermediates (16-bit outputs) are
// filtered vertically across rows of column chunks so that every tap reads
// contiguous memory; rows of 16-bit B, G, R pixels take an AVX2 horizontal
// pass where the processor has it.
//
// Use: construct, set m_pfnKernel and m_fRadius (and, where wanted, the
// target size), allocate the destination, then Run(source, null, null,
// destination, task or null, ..., bRowsFromSrc true, -1). Results: 1 done;
// 0 stopped, or a format pair that is not supported (nothing written);
// EFFECT_BAD_IMAGES from Prepare for missing or empty images, images without
// pixels, no kernel, or a scale, radius or target that gives no finite
// support; EFFECT_NO_MEMORY when the work buffer is missing or its size would
// not fit 32 bits. Pairs: 16-bit RGB to 16-bit RGB or (shrinking) 8-bit RGB,
// 8-bit RGB, 8-bit RGBA, luma/chroma to 8-bit RGB (shrinking), 16-bit gray to
// 16-bit gray or (not shrinking) 8-bit gray. Both scales exactly 1: a plain
// CopyTo by band 0.
//
// Each axis is built with the builder its own scale calls for (down when it
// shrinks, up otherwise). Sums are 32-bit unless an entry's absolute weights
// could overflow them; then 64-bit, with the same results wherever the
// 32-bit sums fit. The tables stay in the work buffer and are reused while
// the canvas sizes, the kernel, the radius and the scales stay the same and
// the buffer is not replaced. Callers free the buffer after the run.

#include "image/effects/CAImageEffect.h"
#include "image/kernels/ResampleWeights.h"

class CAImageEffectResize : public CAImageEffect {
public:
    // Intermediate image, then the horizontal and the vertical weight table.
    uint32_t GetBufferSize(
        CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageDst, int32_t nWorkerThreads) override;
    // Forgets the cached table sizes, then frees an owned buffer.
    bool FreeBuffer() override;
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    int ProcessRows(EffectJob* pJob) override;
    void OnBufferChanged() override;

    // The resamplers of the format pairs; 1 done, 0 stopped.
    int ResampleRGB16Down(EffectJob* pJob);
    int ResampleRGB16Up(EffectJob* pJob);
    int ResampleRGB16ToRGB8(EffectJob* pJob);
    int ResampleRGB8(EffectJob* pJob);
    int ResampleRGBA8(EffectJob* pJob);
    int ResampleYUV16ToRGB8(EffectJob* pJob);
    int ResampleGray16Down(EffectJob* pJob);
    int ResampleGray16Up(EffectJob* pJob);
    int ResampleGray16ToGray8(EffectJob* pJob);

    // Use the AVX2 row pass where the processor has it (false forces the
    // scalar sums, the reference; the pixels are the same).
    bool m_bUseSimd = true;

    ResampleKernel m_pfnKernel = nullptr;
    // Support radius in kernel units.
    float m_fRadius = 0.0f;
    // Scales target / source, supports in source pixels and tap half-widths
    // (GetBufferSize).
    float m_fScaleX = 0.0f, m_fScaleY = 0.0f;
    float m_fSupportX = 0.0f, m_fSupportY = 0.0f;
    uint32_t m_nWindowX = 0, m_nWindowY = 0;
    // Target size to scale to; 0 means the destination's canvas size.
    float m_fTargetWidth = 0.0f, m_fTargetHeight = 0.0f;
    uint32_t m_uInterSize = 0;
    uint32_t m_uTableXSize = 0, m_uTableYSize = 0;
    // Canvas sizes the tables were built for; -1 when there are none.
    int32_t m_nCachedSrcWidth = -1, m_nCachedSrcHeight = -1;
    int32_t m_nCachedDstWidth = -1, m_nCachedDstHeight = -1;

private:
    template <class F> int Resample(EffectJob* pJob);
    bool IsShrinking() const { return m_fScaleX < 1.0f || m_fScaleY < 1.0f; }
    bool IsUnscaled() const { return m_fScaleX == 1.0f && m_fScaleY == 1.0f; }
    void ForgetTables();

    // What else the cached tables were built from.
    ResampleKernel m_pfnCachedKernel = nullptr;
    float m_fCachedRadius = 0.0f, m_fCachedScaleX = 0.0f, m_fCachedScaleY = 0.0f;
    // 64-bit sums in the horizontal and the vertical pass.
    bool m_bWideX = false, m_bWideY = false;
    int32_t m_nSizeResult = EFFECT_DONE;
    uint32_t m_nNeed = 0;
};
