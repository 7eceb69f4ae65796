#pragma once
// Separable Gaussian blur with integer weights (GaussKernel.h), in two
// phases: each band blurs its rows into a transposed work image in the work
// buffer; after the barrier each band blurs the columns x = band, band +
// bands, ... vertically from the work image into the destination.
//
// Run with pImageSrc the source and pImageDst the destination, of the same
// size and pixel format (the destination may be the source), bRowsFromSrc
// true. Formats: 16-bit RGB, 8-bit gray and 16-bit gray; for other formats
// nothing is written and the run returns 1. Prepare refuses
// (EFFECT_BAD_IMAGES) missing images, images of different sizes or formats
// and images without pixels, and returns EFFECT_NO_MEMORY when the work
// buffer is missing, too small or would not fit 32 bits.
//
// Sums: 16-bit RGB in 64 bits; 8-bit gray and 16-bit gray below 16 taps
// exact; 16-bit gray with 16 to 31 taps sums groups of 8 taps (32 or more:
// groups of 16) on samples with the lowest bit cleared, the rest of each span
// exact. 32-bit sums are widened to 64 bits when the kernel's weight sum
// times the largest sample could overflow them (the results are those of
// the 32-bit arithmetic wherever that does not overflow).
//
// The kernel, the spans and the sigma and size they were made for stay in
// the work buffer between runs and are rebuilt when the buffer, the sigma or
// the image size changes.

#include "image/CAImage.h"
#include "image/CAImageEffect.h"
#include "image/GaussKernel.h"

class CAImageEffectBlur : public CAImageEffect {
public:
    // height * (width * b + 16) + 16 * width + 2 * taps + 48 bytes, b the
    // work image's bytes per pixel (6 for 16-bit RGB, 2 for 16-bit gray, 1
    // for 8-bit gray, else 0).
    uint32_t GetBufferSize(
        CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageDst, int32_t nWorkerThreads) override;
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    // Phase one (progress 0..49, stop test every GetStopStep(width) rows),
    // the barrier, phase two (progress 50..99, stop test every
    // GetStopStep(height) columns). 1 done, 0 stopped.
    int ProcessRows(EffectJob* pJob) override;
    void OnBufferChanged() override { m_bTablesValid = false; }

    // Standard deviation in pixels; 0 copies the image.
    float m_fSigma = 0.0f;
    // Kernel length and weight sum, set by Prepare.
    int32_t m_nTaps = 0;
    int32_t m_nWeightSum = 0;

protected:
    // Where the tables live in the work buffer.
    struct SBlurTables {
        const uint16_t* pWeights;
        const SBlurSpan* pSpansX;
        const SBlurSpan* pSpansY;
        uint8_t* pWork;
    };

    virtual bool AcceptsKind(uint32_t nKind) const;
    // A band of an image of a kind the effect does not take: 1.
    virtual int ProcessOtherFormat(EffectJob* pJob);
    // Phase two: the band's columns from the work image into the destination.
    virtual int ProcessColumns(EffectJob* pJob, const SBlurTables& tables);

    // Runs fnColumn(x) over the band's columns with progress and stop tests.
    template <class F> static int ForEachBandColumn(EffectJob* pJob, F&& fnColumn);
    // True when a sum over the kernel of samples up to nMaxSample may not fit
    // 32 bits.
    bool NeedsWideSums(int32_t nMaxSample) const;
    // Work image bytes per pixel of a kind.
    static uint32_t WorkBytesPerPixel(uint32_t nKind);

private:
    int BlurRowsToWork(EffectJob* pJob, const SBlurTables& tables);
    SBlurTables GetTables(uint8_t* pBuffer, uint32_t nWidth, uint32_t nHeight) const;

    bool m_bTablesValid = false;
    int32_t m_nSizeResult = EFFECT_DONE;
    uint32_t m_nNeed = 0;
};

template <class F> int CAImageEffectBlur::ForEachBandColumn(EffectJob* pJob, F&& fnColumn)
{
    const uint32_t nWidth = pJob->pImageSrc->m_nWidth;
    const int32_t nStep = GetStopStep(pJob->pImageSrc->m_nHeight);
    const int64_t n = pJob->nThreads > 0 ? pJob->nThreads : 1;
    const int64_t nColumns = (static_cast<int64_t>(nWidth) - pJob->nThread + n - 1) / n;
    int64_t nDone = 0;
    for (int64_t x = pJob->nThread; x < nWidth; x += n, ++nDone) {
        fnColumn(static_cast<uint32_t>(x));
        pJob->nProgress.store(static_cast<int32_t>(50 + nDone * 50 / nColumns), std::memory_order_relaxed);
        if (pJob->IsStopRow(static_cast<int32_t>(x), nStep))
            return EFFECT_STOPPED;
    }
    return EFFECT_DONE;
}
