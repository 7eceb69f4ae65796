/*
 * This code is a separable Gaussian blur for RGB16, GRAY8 and GRAY16 images, run in two passes
 * over one caller-supplied buffer. GetBufferSize sizes that buffer and records any size failure.
 * Prepare then builds the weight and span tables, and skips the rebuild when the cached sigma,
 * size and tap count already match. Each job's ProcessRows blurs its rows horizontally into a
 * transposed work image, waits at the barrier until every row is written, and then blurs columns
 * of the work image into the destination. The calls must come in the order GetBufferSize, Prepare,
 * ProcessRows.
 */
#include "image/CAImageEffectBlur.h"

#include "image/CAImage.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Offsets of the buffer's header: cache key (sigma), cache size (width,
// height), four table pointers. The spans follow the header, then the
// weights and the work image, so that every part is aligned for its type.
constexpr size_t kKeyOffset = 0;
// The sigma key is a float at offset 0, and the width and height are two uint32 values at 8.
constexpr size_t kSizeOffset = 8;
constexpr size_t kPointersOffset = 16;
// The header is 16 bytes for key and size plus room for four 8-byte pointers.
constexpr size_t kHeaderSize = 48;

using BlurLineFn = void (*)(const uint8_t* pIn, uint8_t* pOut, ptrdiff_t nOutStep, const SBlurLine& line);

// Wraps BlurLine so that every instantiation fits the single BlurLineFn pointer type.
template <class TIn, class TOut, int C, class TAcc, int nGroup>
void BlurLineBytes(const uint8_t* pIn, uint8_t* pOut, ptrdiff_t nOutStep, const SBlurLine& line)
{
    BlurLine<TIn, TOut, C, TAcc, nGroup>(
        reinterpret_cast<const TIn*>(pIn), reinterpret_cast<TOut*>(pOut), nOutStep, line);
}

// The line function of a blur pass for the format and kernel length.
BlurLineFn ChooseBlurLine(uint32_t nKind, int32_t nTaps, bool bWide)
{
    // bWide switches to int64 accumulators when the weighted sums could overflow int32. RGB16, and
    // GRAY16 with 32 or more taps, always use int64.
    switch (nKind) {
    case IMAGE_KIND_RGB16:
        return BlurLineBytes<uint16_t, uint16_t, 3, int64_t, 0>;
    case IMAGE_KIND_GRAY8:
        return bWide ? BlurLineBytes<uint8_t, uint8_t, 1, int64_t, 0> : BlurLineBytes<uint8_t, uint8_t, 1, int32_t, 0>;
    case IMAGE_KIND_GRAY16:
        if (nTaps < 16)
            return bWide ? BlurLineBytes<uint16_t, uint16_t, 1, int64_t, 0>
                         : BlurLineBytes<uint16_t, uint16_t, 1, int32_t, 0>;
        if (nTaps < 32)
            return bWide ? BlurLineBytes<uint16_t, uint16_t, 1, int64_t, 8>
                         : BlurLineBytes<uint16_t, uint16_t, 1, int32_t, 8>;
        return BlurLineBytes<uint16_t, uint16_t, 1, int64_t, 16>;
    default:
        return nullptr;
    }
}

int32_t MaxSample(uint32_t nKind)
{
    // The largest sample value, which feeds the overflow check in NeedsWideSums.
    return nKind == IMAGE_KIND_GRAY8 ? 255 : 65535;
}

} // namespace

uint32_t CAImageEffectBlur::WorkBytesPerPixel(uint32_t nKind)
{
    // Bytes per pixel of the work image, for example RGB16 is 3 channels of 2 bytes. Other kinds
    // give 0.
    switch (nKind) {
    case IMAGE_KIND_RGB16:
        return 6;
    case IMAGE_KIND_GRAY16:
        return 2;
    case IMAGE_KIND_GRAY8:
        return 1;
    default:
        return 0;
    }
}

bool CAImageEffectBlur::AcceptsKind(uint32_t nKind) const
{
    return nKind == IMAGE_KIND_RGB16 || nKind == IMAGE_KIND_GRAY8 || nKind == IMAGE_KIND_GRAY16;
}

int CAImageEffectBlur::ProcessOtherFormat(EffectJob* /*pJob*/)
{
    // For an unsupported kind this reports success and leaves the destination untouched.
    return EFFECT_DONE;
}

bool CAImageEffectBlur::NeedsWideSums(int32_t nMaxSample) const
{
    // For example, a weight sum of 65536 with GRAY16's 65535 gives 4294901760, above INT32_MAX, so
    // wide sums are used. A sum of 16384 with 255 gives 4177920, which fits.
    return static_cast<int64_t>(m_nWeightSum) * nMaxSample > INT32_MAX;
}

uint32_t CAImageEffectBlur::GetBufferSize(
    CAImage* pImageSrc, CAImage* /*pImageSrc2*/, CAImage* /*pImageDst*/, int32_t /*nWorkerThreads*/)
{
    // The result is kept for Prepare, which returns it if sizing failed.
    m_nSizeResult = EFFECT_DONE;
    m_nNeed = 0;
    if (pImageSrc == nullptr)
        return 0;
    const uint64_t w = pImageSrc->m_nWidth, h = pImageSrc->m_nHeight;
    const uint64_t b = WorkBytesPerPixel(pImageSrc->m_nImageKind);
    const uint64_t nTaps = static_cast<uint64_t>(ComputeGaussTaps(m_fSigma));
    // Example: a 100x50 GRAY8 image with 9 taps gives 50*(100+16) + 1600 + 18 + 48 = 7466 bytes.
    const uint64_t nSize = h * (w * b + 16) + 16 * w + 2 * nTaps + kHeaderSize;
    // A size above 32 bits cannot be returned, so the failure is recorded and 0 is returned.
    if (nSize > UINT32_MAX) {
        m_nSizeResult = EFFECT_NO_MEMORY;
        return 0;
    }
    m_nNeed = static_cast<uint32_t>(nSize);
    return m_nNeed;
}

CAImageEffectBlur::SBlurTables CAImageEffectBlur::GetTables(uint8_t* pBuffer, uint32_t nWidth, uint32_t nHeight) const
{
    SBlurTables t;
    // The span, weight and work regions are laid out in order after the header, and their offsets
    // come only from the image size and m_nTaps.
    uint8_t* p = pBuffer + kHeaderSize;
    t.pSpansX = reinterpret_cast<const SBlurSpan*>(p);
    p += sizeof(SBlurSpan) * static_cast<size_t>(nWidth);
    t.pSpansY = reinterpret_cast<const SBlurSpan*>(p);
    p += sizeof(SBlurSpan) * static_cast<size_t>(nHeight);
    t.pWeights = reinterpret_cast<const uint16_t*>(p);
    p += sizeof(uint16_t) * static_cast<size_t>(m_nTaps);
    t.pWork = p;
    return t;
}

int CAImageEffectBlur::Prepare(
    CAImage* pImageSrc, CAImage* /*pImageSrc2*/, CAImage* /*pImageSrc3*/, CAImage* pImageDst, CTaskProgress* /*pTask*/)
{
    if (pImageSrc == nullptr || pImageDst == nullptr)
        return EFFECT_BAD_IMAGES;
    if (m_nSizeResult != EFFECT_DONE)
        return m_nSizeResult;
    const uint32_t w = pImageSrc->m_nWidth, h = pImageSrc->m_nHeight;
    // The destination must match the source exactly in kind, width and height.
    if (pImageDst->m_nImageKind != pImageSrc->m_nImageKind || pImageDst->m_nWidth != w || pImageDst->m_nHeight != h)
        return EFFECT_BAD_IMAGES;
    if (w > INT32_MAX || h > INT32_MAX)
        return EFFECT_BAD_IMAGES;
    // For a supported, non-empty image, both pixel pointers must be non-null.
    if (AcceptsKind(pImageSrc->m_nImageKind) && w > 0 && h > 0
        && (pImageSrc->m_pData == nullptr || pImageDst->m_pData == nullptr))
        return EFFECT_BAD_IMAGES;
    // The buffer must exist and be at least as large as the size GetBufferSize asked for.
    if (m_pBuffer == nullptr || m_nBufferSize < m_nNeed || m_nNeed < kHeaderSize)
        return EFFECT_NO_MEMORY;

    const int32_t nTaps = ComputeGaussTaps(m_fSigma);
    float fKey = 0.0f;
    uint32_t size[2] = { 0, 0 };
    std::memcpy(&fKey, m_pBuffer + kKeyOffset, sizeof(fKey));
    std::memcpy(size, m_pBuffer + kSizeOffset, sizeof(size));
    // Sigma is compared bitwise, so the cache hits only for the identical float. A size or tap
    // change forces a rebuild.
    if (m_bTablesValid && std::memcmp(&fKey, &m_fSigma, sizeof(float)) == 0 && size[0] == w && size[1] == h
        && nTaps == m_nTaps)
        return EFFECT_DONE;

    m_nTaps = nTaps;
    const SBlurTables t = GetTables(m_pBuffer, w, h);
    uint16_t* pWeights = const_cast<uint16_t*>(t.pWeights);
    // The weight sum is kept so that NeedsWideSums can choose accumulator width later.
    m_nWeightSum = BuildGaussWeights(m_fSigma, m_nTaps, pWeights);
    BuildGaussSpans(pWeights, m_nTaps, static_cast<int32_t>(w), const_cast<SBlurSpan*>(t.pSpansX));
    BuildGaussSpans(pWeights, m_nTaps, static_cast<int32_t>(h), const_cast<SBlurSpan*>(t.pSpansY));

    // The cache header is written only after the tables are complete.
    std::memcpy(m_pBuffer + kKeyOffset, &m_fSigma, sizeof(float));
    size[0] = w;
    size[1] = h;
    std::memcpy(m_pBuffer + kSizeOffset, size, sizeof(size));
    const void* pointers[4] = { t.pWeights, t.pSpansX, t.pSpansY, t.pWork };
    std::memcpy(m_pBuffer + kPointersOffset, pointers, sizeof(pointers));
    m_bTablesValid = true;
    return EFFECT_DONE;
}

int CAImageEffectBlur::BlurRowsToWork(EffectJob* pJob, const SBlurTables& tables)
{
    CAImage* pSrc = pJob->pImageSrc;
    const uint32_t nKind = pSrc->m_nImageKind;
    const uint32_t w = pSrc->m_nWidth, h = pSrc->m_nHeight;
    const BlurLineFn fn = ChooseBlurLine(nKind, m_nTaps, NeedsWideSums(MaxSample(nKind)));
    const size_t nChannels = nKind == IMAGE_KIND_RGB16 ? 3 : 1;
    const size_t nSampleBytes = nKind == IMAGE_KIND_GRAY8 ? 1 : 2;
    const SBlurLine line { tables.pWeights, tables.pSpansX, static_cast<int32_t>(w) };
    const int32_t nStep = GetStopStep(w);
    const int32_t nFirst = std::max(pJob->nFirstRow, 0);
    const int32_t nEnd = static_cast<int32_t>(std::min<int64_t>(pJob->nEndRow, h));
    // The divisor is at least 1, so an empty band does no division by zero. Progress covers 0 to
    // 50, the first half of the job.
    const int64_t nRows = std::max(nEnd - nFirst, 1);
    for (int32_t y = nFirst; y < nEnd; ++y) {
        // Row y becomes element y of each transposed column.
        fn(pSrc->GetRow(static_cast<uint32_t>(y)), tables.pWork + static_cast<size_t>(y) * nChannels * nSampleBytes,
            static_cast<ptrdiff_t>(h) * static_cast<ptrdiff_t>(nChannels), line);
        pJob->nProgress.store(static_cast<int32_t>((y - nFirst) * 50 / nRows), std::memory_order_relaxed);
        if (pJob->IsStopRow(y, nStep))
            return EFFECT_STOPPED;
    }
    return EFFECT_DONE;
}

int CAImageEffectBlur::ProcessColumns(EffectJob* pJob, const SBlurTables& tables)
{
    CAImage* pDst = pJob->pImageDst;
    const uint32_t nKind = pJob->pImageSrc->m_nImageKind;
    const uint32_t h = pJob->pImageSrc->m_nHeight;
    const BlurLineFn fn = ChooseBlurLine(nKind, m_nTaps, NeedsWideSums(MaxSample(nKind)));
    // Column x of the work image starts x*h*bytes-per-pixel into the work area.
    const size_t nColumnBytes = static_cast<size_t>(h) * WorkBytesPerPixel(nKind);
    const size_t nSampleBytes = nKind == IMAGE_KIND_GRAY8 ? 1 : 2;
    // The destination step is given in samples, not bytes.
    const ptrdiff_t nDstStep = static_cast<ptrdiff_t>(pDst->m_uStride / nSampleBytes);
    const SBlurLine line { tables.pWeights, tables.pSpansY, static_cast<int32_t>(h) };
    return ForEachBandColumn(
        pJob, [&](uint32_t x) { fn(tables.pWork + x * nColumnBytes, pDst->GetPixelPtr(0, x), nDstStep, line); });
}

int CAImageEffectBlur::ProcessRows(EffectJob* pJob)
{
    CAImage* pSrc = pJob->pImageSrc;
    if (!AcceptsKind(pSrc->m_nImageKind))
        return ProcessOtherFormat(pJob);
    const SBlurTables tables = GetTables(pJob->pBuffer, pSrc->m_nWidth, pSrc->m_nHeight);
    const int r = BlurRowsToWork(pJob, tables);
    if (r != EFFECT_DONE)
        return r;
    // Each column reads every row, so all jobs must finish their horizontal pass before any job
    // starts on columns.
    if (!WaitBarrier(pJob->pBarrier))
        return EFFECT_STOPPED;
    return ProcessColumns(pJob, tables);
}
