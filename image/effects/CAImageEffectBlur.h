#pragma once
// Separable Gaussian blur with integer weights (GaussKernel.h), in two
// phases: the bands blur the rows into a transposed work image in the work
// buffer; after the barrier they blur whole columns vertically from the
// work image into the destination. With several bands each phase's lines
// are taken in shares of whole groups (LinesPerClaim) as the bands become
// free; a lone band (or one run without a barrier) takes its own rows and
// then the block of columns t * width / n up to (t + 1) * width / n. Every
// pixel is the same whichever band computes it.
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
//
// Speed: rows and columns are blurred in groups of kBlurGroup lines through
// scratch lines, so that the transposed work image and the destination are
// written in runs of whole cache lines. Lines whose sums are exact (all but
// the halved groups of long 16-bit gray kernels) take the box-level sums of
// GaussLines.h (AVX2 where the processor has it), whose cost does not grow
// with the kernel length; the span-by-span sums stay the reference
// (m_eLines).

#include "image/core/CAImage.h"
#include "image/effects/CAImageEffect.h"
#include "image/kernels/GaussKernel.h"
#include "image/kernels/GaussLines.h"

#include <algorithm>
#include <vector>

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
    // Implementation of the line sums (BestGaussLines(); Reference forces
    // the span-by-span sums everywhere). Every choice gives the same pixels.
    EGaussLines m_eLines = BestGaussLines();

protected:
    // Lines blurred together before they are written.
    static constexpr uint32_t kBlurGroup = 32;
    // Lines of a share that a band claims of a phase of nLines lines run by
    // nThreads bands: a quarter of a band's part, in whole groups, and at
    // least the groups that write 64 bytes of every line they cross (two of
    // 1-byte pixels, else one). Neighbouring shares write a cache line in
    // common on every line they cross (the columns of the work image and the
    // rows of the destination start anywhere in a cache line), so the
    // shares are few: enough to even out a band held up for a while.
    static int32_t LinesPerClaim(size_t nPixelBytes, int32_t nLines, int32_t nThreads)
    {
        const int64_t nGroup = kBlurGroup;
        const int64_t nLeast = nPixelBytes * kBlurGroup >= 64 ? nGroup : 2 * nGroup;
        const int64_t nParts = 4 * static_cast<int64_t>(std::max(nThreads, 1));
        const int64_t nQuarter = (std::max<int64_t>(nLines, 0) + nParts - 1) / nParts;
        return static_cast<int32_t>(std::max(nLeast, (nQuarter + nGroup - 1) / nGroup * nGroup));
    }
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

    // Phase two over the band's columns (its block, or with several bands
    // the shares it claims), kBlurGroup at a time: each column of the work
    // image is blurred into a scratch line (exact sums when bExact, else
    // those of the format), then emit(x0, nColumns, pBlur) writes the
    // destination pixels of columns x0 .. x0 + nColumns - 1, with pBlur[(g *
    // height + y) * C + c] the blur of sample c of pixel (x0 + g, y).
    // Progress 50..99; the stop test after every column that is a multiple
    // of GetStopStep(height) (and after each share): a stopped band writes
    // the columns up to that one and returns 0.
    template <class T, class F> int BlurColumnGroups(EffectJob* pJob, const SBlurTables& tables, bool bExact, F&& emit);
    // Blurs one contiguous line of nCount positions (a row into scratch, or
    // a column of the work image) into pOut, contiguous.
    void BlurLineTo(uint32_t nKind, int32_t nCount, const uint8_t* pIn, uint8_t* pOut, bool bRows, bool bExact,
        const SBlurTables& tables, uint32_t* pPrefix) const;
    // Integers of prefix scratch a line of nCount positions needs.
    size_t PrefixInts(int32_t nCount, int32_t nChannels) const;
    // Samples per pixel of the accepted kinds.
    static int32_t Channels(uint32_t nKind) { return nKind == IMAGE_KIND_RGB16 ? 3 : 1; }
    // True when a sum over the kernel of samples up to nMaxSample may not fit
    // 32 bits.
    bool NeedsWideSums(int32_t nMaxSample) const;
    // Work image bytes per pixel of a kind.
    static uint32_t WorkBytesPerPixel(uint32_t nKind);

private:
    int BlurRowsToWork(EffectJob* pJob, const SBlurTables& tables);
    SBlurTables GetTables(uint8_t* pBuffer, uint32_t nWidth, uint32_t nHeight) const;

    // Builds the box levels and the divisors of the fast line sums.
    void PrepareLevels(uint32_t nKind, uint32_t nWidth, uint32_t nHeight, const SBlurTables& tables);

    bool m_bTablesValid = false;
    // Box levels of the kernel; valid when m_bLevels.
    SGaussLevels m_levels;
    bool m_bLevels = false;
    // Weight sums of the spans as doubles, one per sample, along the rows
    // and along the columns.
    std::vector<double> m_divisorsX, m_divisorsY;
    int32_t m_nSizeResult = EFFECT_DONE;
    uint32_t m_nNeed = 0;
};

template <class T, class F>
int CAImageEffectBlur::BlurColumnGroups(EffectJob* pJob, const SBlurTables& tables, bool bExact, F&& emit)
{
    const uint32_t nWidth = pJob->pImageSrc->m_nWidth;
    const uint32_t nHeight = pJob->pImageSrc->m_nHeight;
    const size_t C = static_cast<size_t>(Channels(pJob->pImageSrc->m_nImageKind));
    const int32_t nStep = GetStopStep(nHeight);
    const size_t nLine = static_cast<size_t>(nHeight) * C;
    std::vector<T> blur(nLine * kBlurGroup);
    std::vector<uint32_t> prefix(PrefixInts(static_cast<int32_t>(nHeight), static_cast<int32_t>(C)));
    const T* pWork = reinterpret_cast<const T*>(tables.pWork);
    // Columns x0 .. x1 - 1; after each column progress(column) and the stop
    // test. False when stopped.
    auto blurColumns = [&](uint32_t x0, uint32_t x1, auto&& progress) {
        for (uint32_t x = x0; x < x1; x += kBlurGroup) {
            const uint32_t nGroup = std::min(kBlurGroup, x1 - x);
            for (uint32_t g = 0; g < nGroup; ++g) {
                const uint32_t xg = x + g;
                BlurLineTo(pJob->pImageSrc->m_nImageKind, static_cast<int32_t>(nHeight),
                    reinterpret_cast<const uint8_t*>(pWork + xg * nLine),
                    reinterpret_cast<uint8_t*>(blur.data() + g * nLine), false, bExact, tables, prefix.data());
                progress(xg);
                if (pJob->IsStopRow(static_cast<int32_t>(xg), nStep)) {
                    emit(x, g + 1, static_cast<const T*>(blur.data()));
                    return false;
                }
            }
            emit(x, nGroup, static_cast<const T*>(blur.data()));
        }
        return true;
    };
    if (pJob->nThreads <= 1 || pJob->pBarrier == nullptr) {
        const int64_t n = pJob->nThreads > 0 ? pJob->nThreads : 1;
        const int64_t t = std::clamp<int64_t>(pJob->nThread, 0, n - 1);
        const uint32_t x0 = static_cast<uint32_t>(t * nWidth / n);
        const uint32_t x1 = static_cast<uint32_t>((t + 1) * nWidth / n);
        const int64_t nColumns = std::max<int64_t>(x1 - x0, 1);
        return blurColumns(x0, x1,
                   [&](uint32_t x) {
                       pJob->nProgress.store(
                           static_cast<int32_t>(50 + (x - x0) * 50 / nColumns), std::memory_order_relaxed);
                   })
            ? EFFECT_DONE
            : EFFECT_STOPPED;
    }
    return pJob->ForClaimedShares(1, static_cast<int32_t>(nWidth),
        LinesPerClaim(C * sizeof(T), static_cast<int32_t>(nWidth), pJob->nThreads), 50, 50,
        [&](int32_t nFirst, int32_t nEnd) {
            return blurColumns(static_cast<uint32_t>(nFirst), static_cast<uint32_t>(nEnd), [](uint32_t) {});
        });
}
