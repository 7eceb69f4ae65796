/*
 * Runs an edge-preserving blur that samples a fixed set of offsets along 16 spiral arms and weighs
 * each sample by its difference from the centre through 8-bit lookup tables. The tables and
 * offsets live in the work buffer behind a cache key and are rebuilt only when the radius, the
 * strides, the layout, a threshold or the weight mode changes. GetBufferSize sizes the arms and
 * the buffer, OnBufferChanged resets the key, Prepare checks the images and rebuilds what is
 * stale, and ProcessRows picks a row kernel by image kind for RunBand. Masked variants blur, meet
 * at the barrier, then interpolate in two passes guided by an 8-bit mask.
 * CAImageEffectSurfaceBlur2 writes two results, splitting the offsets into inner and outer ones.
 */
#include "image/effects/CAImageEffectSurfaceBlur.h"

#include "image/core/CAImage.h"
#include "image/kernels/SurfaceBlurRowTable.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageGrayScale8.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Bytes before the offset table: the cache key and the two weight tables.
// Each table is followed by more of the buffer (the chroma table, the
// offsets), which the vector row kernels' 32-bit reads may touch.
constexpr uint32_t kTablesBytes = 24 + 2 * 131072;
// 16 arms of at most 15 steps each, which also keeps the dot count within one byte of nState.
constexpr int32_t kMaxDots = 240;

// Flags of SurfaceBlurCacheKey::nState.
constexpr uint32_t kStateOffsets = 1u << 0;
// nState keeps these flags in its low byte, the dot count in bits 8 to 15 and the inner dot count
// in bits 16 to 23.
constexpr uint32_t kStateWeightsY = 1u << 1;
constexpr uint32_t kStateWeightsUV = 1u << 2;
constexpr uint32_t kStateModeY = 1u << 3;
constexpr uint32_t kStateModeUV = 1u << 4;
constexpr uint32_t kStateTwoResults = 1u << 5;

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// Only width and height are compared; strides may differ.
bool SameSize(const CAImage* a, const CAImage* b)
{
    return a->m_nWidth == b->m_nWidth && a->m_nHeight == b->m_nHeight;
}

// Interpolation pass over the band's rows for each image (16-bit gray, the
// mask's size).
int InterpolateBand(EffectJob* pJob, std::initializer_list<CAImage*> images)
{
    // An image of the wrong kind or size ends the band with 0 and writes nothing.
    const CAImage* pMask = pJob->pImageSrc2;
    if (pMask == nullptr || pMask->m_nImageKind != IMAGE_KIND_GRAY8)
        return EFFECT_STOPPED;
    for (const CAImage* p : images)
        if (p == nullptr || p->m_nImageKind != IMAGE_KIND_GRAY16 || !SameSize(p, pMask))
            return EFFECT_STOPPED;
    const int32_t w = static_cast<int32_t>(pMask->m_nWidth), h = static_cast<int32_t>(pMask->m_nHeight);
    const int32_t nThreshold = pJob->nValue;
    // Runs one row kernel over the band's rows for every image in turn, checking for a stop on
    // every fourth row.
    auto pass = [&](auto fnRow) {
        for (int32_t y = pJob->nFirstRow; y < pJob->nEndRow; ++y) {
            for (CAImage* p : images)
                fnRow(p->m_pData, static_cast<ptrdiff_t>(p->m_uStride), w, h, pMask->m_pData,
                    static_cast<ptrdiff_t>(pMask->m_uStride), nThreshold, y);
            if (y % 4 == 0 && pJob->IsStopRequested())
                return false;
        }
        return true;
    };
    // The barrier holds every band until all diagonal rows are written, since the cross pass of a
    // row may read rows that other bands wrote.
    if (!pass(InterpolateSurfaceBlurDiagonalRow))
        return EFFECT_STOPPED;
    if (!CAImageEffect::WaitBarrier(pJob->pBarrier))
        return EFFECT_STOPPED;
    if (!pass(InterpolateSurfaceBlurCrossRow))
        return EFFECT_STOPPED;
    return EFFECT_DONE;
}

// Byte offset of (dy, dx) in the packed table (wraps for an image whose
// buffer does not fit 32 bits; the row kernels compute their offsets from
// the entries' positions).
int32_t ByteOffset(int32_t dy, int32_t dx, int32_t nStride, int32_t nBpp)
{
    // Example: dy = 2, dx = -1, stride 4096, 2 bytes a pixel gives 8192 - 2 = 8190. The 64-bit
    // product is cut to 32 bits.
    return static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<int64_t>(dy) * nStride + static_cast<int64_t>(dx) * nBpp));
}

} // namespace

int32_t CAImageEffectSurfaceBlur::ComputeHalfSize(float fRadiusIn)
{
    // b = floor(radius * 5 + 1 + 0.5) with bit 0 set, R = b / 2; a radius
    // below 0.1 (or 0, negative, not a number) would give R = 0, for which the
    // step series never ends: use 1. Huge radii are capped so that R fits.
    if (!(fRadiusIn > 0.0f))
        return 1;
    // Examples: radius 3 gives 16.5, then 17 and R = 8; radius 10 gives 51.5, then 51 and R = 25;
    // radius 0.05 gives 1.75, then 1 and R = 0, which the max raises to 1.
    const double t = static_cast<double>(fRadiusIn * 5.0f + 1.0f) + 0.5;
    const int32_t b = static_cast<int32_t>(std::floor(std::min(t, 1073741824.0))) | 1;
    return std::max(int32_t(1), b / 2);
}

int32_t CAImageEffectSurfaceBlur::ComputeSteps(int32_t nHalf)
{
    // The first step and the limit both scale with R, so the count does not depend on R.
    float h = static_cast<float>(nHalf) / 100.0f;
    float fSum = 0.0f;
    int32_t n = 0;
    // 15 for every R >= 1; the cap only guards against a degenerate series.
    while (static_cast<float>(nHalf) >= fSum && n < kMaxDots / 16) {
        fSum += h;
        h *= 1.25f;
        ++n;
    }
    return n;
}

float CAImageEffectSurfaceBlur::WeightTableScale(int32_t nThreshold)
{
    // T = (int)2^(threshold / 10) with the exponent in single precision, so
    // that thresholds between two multiples of 10 give their own tables. A
    // negative threshold would give T = 0 and divide by zero: it weighs as
    // 0. Exponents above 30 give the same table as 30 (every weight 127).
    const float e = std::min(static_cast<float>(std::max(nThreshold, int32_t(0))) / 10.0f, 30.0f);
    // Example: threshold 20 gives e = 2, T = 4, nHalf = 21 / 2 = 10 and a scale of 6553.6.
    // Threshold 0 gives T = 1, nHalf = 3 and a scale of about 21845.
    const int64_t t = static_cast<int64_t>(std::pow(2.0f, e));
    const int64_t nHalf = (static_cast<int64_t>(std::floor(5.0 * static_cast<double>(t) + 1.5)) | 1) / 2;
    return 65536.0f / static_cast<float>(nHalf);
}

void CAImageEffectSurfaceBlur::BuildWeightTable(
    uint8_t* pEntry0, int32_t nThreshold, int32_t nWeightModeIn, bool bChroma)
{
    const float s = WeightTableScale(nThreshold);
    const int32_t nFloor = nWeightModeIn != 0 ? 1 : 0;
    // pEntry0 points at the middle of a 131072-byte table. Entry d and entry -1 - d get the same
    // weight, so looking up the bitwise complement ~d of a difference gives the weight of d.
    for (int32_t d = 0; d < 65536; ++d) {
        int32_t v;
        if (bChroma) {
            v = SurfaceBlurChromaWeight(d, s, nFloor);
        } else {
            const float f = static_cast<float>(d) * s;
            // Luma weight: 127 at d = 0, falling to 0 (or 1 in weight mode) once d * s reaches the
            // cap. With threshold 20 that happens from d = 30 on.
            const int32_t k = f >= 196607.0f ? 196607 : static_cast<int32_t>(f);
            v = std::max(
                nFloor, static_cast<int32_t>(127.0f * std::pow(static_cast<float>(196608 - k) / 196608.0f, 5.263158f)));
        }
        pEntry0[d] = static_cast<uint8_t>(v & 0xFF);
        pEntry0[-1 - d] = static_cast<uint8_t>(v & 0xFF);
    }
}

bool CAImageEffectSurfaceBlur::ChromaTableIsTent(int32_t nThreshold, int32_t nWeightModeIn) const
{
    const float s = WeightTableScale(nThreshold);
    const int32_t nFloor = nWeightModeIn != 0 ? 1 : 0;
    // Any entry that differs from SurfaceBlurChromaWeight for the given threshold and floor, on
    // either side of the centre, makes the answer false.
    for (int32_t d = 0; d < 65536; ++d) {
        const auto v = static_cast<uint8_t>(SurfaceBlurChromaWeight(d, s, nFloor));
        if (pWeightsUV[d] != v || pWeightsUV[-1 - d] != v)
            return false;
    }
    return true;
}

uint32_t CAImageEffectSurfaceBlur::GetBufferSize(
    CAImage* /*pImageSrc*/, CAImage* pImageSrc2, CAImage* /*pImageDst*/, int32_t /*nWorkerThreads*/)
{
    // Sets the arm geometry that Prepare and MakeParams read later, so GetBufferSize must run
    // before Prepare.
    nHalfSize = ComputeHalfSize(fRadius);
    nDirections = 16;
    fFirstStep = static_cast<float>(nHalfSize) / 100.0f;
    nSteps = ComputeSteps(nHalfSize);
    const uint32_t n = static_cast<uint32_t>(nDirections * nSteps);
    // Each entry takes up to 4 ints (16 bytes). A second image adds 2 packed ints an entry,
    // otherwise 1 int fits in the 4-int reserve. Example with 240 entries: 262168 + 3840 = 266008
    // bytes, plus 1920 with a second image.
    m_nNeed = kTablesBytes + 16 * n + (pImageSrc2 != nullptr ? 8 * n : 0);
    return m_nNeed;
}

void CAImageEffectSurfaceBlur::OnBufferChanged()
{
    if (m_pBuffer == nullptr || m_nBufferSize < sizeof(SurfaceBlurCacheKey))
        return;
    // A fresh buffer gets a key that marks no tables as built, so its old contents are never taken
    // for tables.
    const SurfaceBlurCacheKey key { 0.0f, -1, -1, 0, 0, 0 };
    std::memcpy(m_pBuffer, &key, sizeof key);
}

int CAImageEffectSurfaceBlur::CheckImages(
    CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst) const
{
    if (pImageSrc == nullptr)
        return EFFECT_BAD_IMAGES;
    const uint32_t nKind = pImageSrc->m_nImageKind;
    // Unsupported kinds pass the check; ProcessRows then returns 0 for them.
    if (nKind != IMAGE_KIND_GRAY8 && nKind != IMAGE_KIND_GRAY16 && nKind != IMAGE_KIND_RGB16
        && nKind != IMAGE_KIND_UV16)
        return EFFECT_DONE; // not served: the bands return 0
    // An RGB source is blurred into a 16-bit gray destination.
    const uint32_t nDstKind = nKind == IMAGE_KIND_RGB16 ? uint32_t(IMAGE_KIND_GRAY16) : nKind;
    if (pImageDst == nullptr || pImageDst->m_nImageKind != nDstKind || !SameSize(pImageDst, pImageSrc))
        return EFFECT_BAD_IMAGES;
    // The destination must not be any image the row kernels read, the mask included.
    if (pImageDst == pImageSrc || pImageDst == pImageSrc2 || pImageDst == pImageSrc3 || pImageDst == pEdgeMask)
        return EFFECT_BAD_IMAGES;
    if (pImageSrc2 != nullptr && !SameSize(pImageSrc2, pImageSrc))
        return EFFECT_BAD_IMAGES;
    if (nKind == IMAGE_KIND_GRAY16 && pEdgeMask != nullptr) {
        if (pEdgeMask->m_nImageKind != IMAGE_KIND_GRAY8 || !SameSize(pEdgeMask, pImageSrc))
            return EFFECT_BAD_IMAGES;
        // The samples of the third image are read with the source's offsets.
        if (pImageSrc3 != nullptr
            && (pImageSrc3->m_nImageKind != nKind || !SameSize(pImageSrc3, pImageSrc)
                || pImageSrc3->m_uStride != pImageSrc->m_uStride))
            return EFFECT_BAD_IMAGES;
    }
    return EFFECT_DONE;
}

int CAImageEffectSurfaceBlur::Prepare(
    CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst, CTaskProgress* /*pTask*/)
{
    const int r = CheckImages(pImageSrc, pImageSrc2, pImageSrc3, pImageDst);
    if (r != EFFECT_DONE)
        return r;
    // The buffer must hold at least what GetBufferSize asked for, and at least the key and both
    // weight tables.
    if (m_pBuffer == nullptr || m_nBufferSize < m_nNeed || m_nNeed < kTablesBytes)
        return EFFECT_NO_MEMORY;

    SurfaceBlurCacheKey* pKey = Key();
    // Layout: 24 bytes of key, the luma table (centred 65536 bytes in), the chroma table (centred
    // 131072 bytes further), then the offset entries.
    pWeightsY = m_pBuffer + 24 + 65536;
    pWeightsUV = m_pBuffer + 24 + 131072 + 65536;
    pOffsets = reinterpret_cast<int32_t*>(m_pBuffer + kTablesBytes);

    const int32_t nStrideY = static_cast<int32_t>(pImageSrc->m_uStride);
    const int32_t nStrideUV = pImageSrc2 != nullptr ? static_cast<int32_t>(pImageSrc2->m_uStride) : -1;
    const bool bTwoLayout = (pKey->nState & kStateTwoResults) != 0;
    // Offsets depend on the radius, both strides and whether the two-results layout is in use; any
    // change, or offsets never built, rebuilds them.
    if ((pKey->nState & kStateOffsets) == 0 || pKey->fRadius != fRadius || pKey->nStrideY != nStrideY
        || pKey->nStrideUV != nStrideUV || bTwoLayout != m_bTwoResults) {
        pKey->fRadius = fRadius;
        pKey->nStrideY = nStrideY;
        pKey->nStrideUV = nStrideUV;
        BuildOffsets(fRadius, nStrideY, nStrideUV, pImageSrc->GetBytesPerPixel(),
            pImageSrc2 != nullptr ? pImageSrc2->GetBytesPerPixel() : 0);
        // Keeps the weight flags of the low byte, replaces the two-results flag and records the
        // dot counts in bits 8 to 23, so a later run can restore them without rebuilding.
        pKey->nState = (pKey->nState & 0xFFu & ~kStateTwoResults) | kStateOffsets
            | (m_bTwoResults ? kStateTwoResults : 0u) | (static_cast<uint32_t>(nDots) << 8)
            | (static_cast<uint32_t>(m_nInnerDotsBuilt) << 16);
    } else {
        // Must match where the builder put the packed table for the current layout.
        const int32_t nEntryInts = m_bTwoResults || pImageSrc2 != nullptr ? 4 : 3;
        pOffsetsPacked = pOffsets + nDirections * nSteps * nEntryInts;
        nDots = static_cast<int32_t>((pKey->nState >> 8) & 0xFFu);
        m_nInnerDotsBuilt = static_cast<int32_t>((pKey->nState >> 16) & 0xFFu);
    }

    // A threshold of 0 keeps the table built before; a table never built
    // (or built with another weight mode) is built from the stored one.
    const bool bMode = nWeightMode != 0;
    const uint32_t s = pKey->nState;
    if ((nThresholdY != 0 && nThresholdY != pKey->nThresholdY) || (s & kStateWeightsY) == 0
        || ((s & kStateModeY) != 0) != bMode) {
        if (nThresholdY != 0)
            pKey->nThresholdY = nThresholdY;
        BuildWeightsY();
        pKey->nState = (pKey->nState & ~kStateModeY) | kStateWeightsY | (bMode ? kStateModeY : 0u);
    }
    if (pImageSrc2 != nullptr
        && ((nThresholdUV != 0 && nThresholdUV != pKey->nThresholdUV) || (s & kStateWeightsUV) == 0
            || ((s & kStateModeUV) != 0) != bMode)) {
        if (nThresholdUV != 0)
            pKey->nThresholdUV = nThresholdUV;
        BuildWeightsUV();
        pKey->nState = (pKey->nState & ~kStateModeUV) | kStateWeightsUV | (bMode ? kStateModeUV : 0u);
    }
    // The vector kernels compute the chroma weights when the table holds the
    // tent they compute (checked on every run: a derived class may build
    // its own table).
    m_fChromaScale = 0.0f;
    // The mode is read back from the key, so it describes the table as built even when no rebuild
    // happened this run.
    const bool bModeUV = (pKey->nState & kStateModeUV) != 0;
    if (pImageSrc2 != nullptr && ChromaTableIsTent(pKey->nThresholdUV, bModeUV ? 1 : 0)) {
        m_fChromaScale = WeightTableScale(pKey->nThresholdUV);
        m_nChromaFloor = bModeUV ? 1 : 0;
    }
    SurfaceBlurTableSpan(pWeightsY, &m_nLumaLow, &m_nLumaHigh);
    return EFFECT_DONE;
}

void CAImageEffectSurfaceBlur::BuildWeightsY()
{
    BuildWeightTable(pWeightsY, Key()->nThresholdY, nWeightMode, false);
}

void CAImageEffectSurfaceBlur::BuildWeightsUV()
{
    BuildWeightTable(pWeightsUV, Key()->nThresholdUV, nWeightMode, true);
}

void CAImageEffectSurfaceBlur::BuildOffsets(
    float fRadiusIn, int32_t nStrideY, int32_t nStrideUV, int32_t nBppY, int32_t nBppUV)
{
    // A chroma stride of -1 means there is no second image; entries then hold dy, dx and the luma
    // offset only.
    const bool bSecond = nStrideUV != -1;
    const int32_t nEntryInts = bSecond ? 4 : 3;
    const int32_t nPackedInts = bSecond ? 2 : 1;
    const int32_t nHalf = ComputeHalfSize(fRadiusIn);
    const int32_t nStepCount = ComputeSteps(nHalf);
    pOffsets = reinterpret_cast<int32_t*>(m_pBuffer + kTablesBytes);
    pOffsetsPacked = pOffsets + nDirections * nStepCount * nEntryInts;
    nDots = 0;
    m_nInnerDotsBuilt = 0;

    std::array<SurfaceBlurOffset, kMaxDots> entries {};
    // Integer division gives 22 degrees, so arm i starts at 11 + 22 i degrees: 11, 33, ... 341.
    const int32_t nAngleStep = 360 / 16;
    for (int32_t i = 0; i < 16; ++i) {
        // Direction i: a spiral arm that bends by half a turn over its steps.
        const int32_t nAngle = nAngleStep / 2 + i * nAngleStep;
        float h = static_cast<float>(nHalf) / 100.0f;
        // Odd arms start at the centre and even arms half a step out, so neighbouring arms sample
        // different distances.
        float r = (i & 1) != 0 ? 0.0f : h / 2.0f;
        float theta = static_cast<float>(nAngle) * kPi / 180.0f;
        for (int32_t k = 0; k < nStepCount; ++k) {
            const int32_t dy = static_cast<int32_t>(std::cos(theta) * r);
            const int32_t dx = static_cast<int32_t>(std::sin(theta) * r);
            // dy and dx truncate toward zero. An arm ends at its first step that lands outside the
            // square of half-size R.
            if (std::abs(dx) > nHalf || std::abs(dy) > nHalf)
                break;
            // Positions, not byte offsets, decide what is already there: on
            // an image narrower than the offsets reach, byte offsets of
            // different positions coincide.
            const bool bKnown = std::any_of(entries.begin(), entries.begin() + nDots,
                [&](const SurfaceBlurOffset& o) { return o.dy == dy && o.dx == dx; });
            // The centre (0, 0) from the first odd arm is kept once; later repeats and any entry
            // past 240 are dropped.
            if (!bKnown && nDots < kMaxDots)
                entries[nDots++]
                    = { dy, dx, ByteOffset(dy, dx, nStrideY, nBppY), ByteOffset(dy, dx, nStrideUV, nBppUV) };
            r += h;
            h *= 1.25f;
            theta += kPi / static_cast<float>(nStepCount);
        }
    }

    std::array<std::array<int32_t, 2>, kMaxDots> packed {};
    for (int32_t j = 0; j < nDots; ++j) {
        const SurfaceBlurOffset& o = entries[j];
        const int32_t v[4] = { o.dy, o.dx, o.nOffsetY, o.nOffsetUV };
        std::memcpy(pOffsets + j * nEntryInts, v, sizeof(int32_t) * nEntryInts);
        packed[j] = { o.nOffsetY, o.nOffsetUV };
    }
    // The packed offsets are ordered by luma byte offset, while the full entries keep the arms'
    // order.
    std::sort(packed.begin(), packed.begin() + nDots,
        [](const std::array<int32_t, 2>& a, const std::array<int32_t, 2>& b) { return a[0] < b[0]; });
    for (int32_t j = 0; j < nDots; ++j)
        std::memcpy(pOffsetsPacked + j * nPackedInts, packed[j].data(), sizeof(int32_t) * nPackedInts);
}

SSurfaceBlurParams CAImageEffectSurfaceBlur::MakeParams(const EffectJob* pJob) const
{
    const CAImage* pSrc = pJob->pImageSrc;
    const bool bSecond = pJob->pImageSrc2 != nullptr;
    SSurfaceBlurParams p;
    p.pWeightsY = pWeightsY;
    p.pWeightsUV = pWeightsUV;
    p.pOffsets = pOffsets;
    p.nEntryInts = bSecond ? 4 : 3;
    // Inner dots only matter for the two-results layout; the single result treats every dot alike.
    p.nInnerDots = m_bTwoResults ? m_nInnerDotsBuilt : 0;
    p.nDots = nDots;
    p.nHalfSize = nHalfSize;
    p.nWidth = static_cast<int32_t>(pSrc->m_nWidth);
    p.nHeight = static_cast<int32_t>(pSrc->m_nHeight);
    p.nEdgeThreshold = nEdgeThreshold;
    p.nLumaLow = m_nLumaLow;
    p.nLumaHigh = m_nLumaHigh;
    if (bSecond) {
        p.fChromaScale = m_fChromaScale;
        p.nChromaFloor = m_nChromaFloor;
    }
    return p;
}

int CAImageEffectSurfaceBlur::RunBand(EffectJob* pJob, SurfaceBlurRowFunc fnRow, const CAImage* pSample,
    const CAImage* pMask, CAImage* pDst, CAImage* pDst2)
{
    // Swaps the scalar row kernel for a vector one of the chosen width where one exists.
    if (bVectorRows)
        fnRow = BestSurfaceBlurRow(fnRow, bWideVectorRows ? ESurfaceBlurVectors::Widest : ESurfaceBlurVectors::Avx2);
    const SSurfaceBlurParams params = MakeParams(pJob);
    const CAImage* pSrc = pJob->pImageSrc;
    const CAImage* pSrc2 = pJob->pImageSrc2;
    // Without a separate sample image the kernels read the samples from the source itself.
    if (pSample == nullptr)
        pSample = pSrc;
    // The entries of the band's last row, taken again by the next row that
    // has the same (every row whose samples stay inside the image
    // vertically); it lives as long as this band of this run.
    SSurfaceBlurRowTable table;
    auto blurRow = [&](int32_t y) {
        SSurfaceBlurRow row;
        row.nRow = y;
        row.pTable = &table;
        row.pSrc = pSrc->GetRow(static_cast<uint32_t>(y));
        row.nSrcStride = static_cast<ptrdiff_t>(pSrc->m_uStride);
        row.pSample = pSample->GetRow(static_cast<uint32_t>(y));
        if (pSrc2 != nullptr) {
            row.pSrc2 = pSrc2->GetRow(static_cast<uint32_t>(y));
            row.nSrc2Stride = static_cast<ptrdiff_t>(pSrc2->m_uStride);
            row.nSrc2Bpp = pSrc2->GetBytesPerPixel();
        }
        if (pMask != nullptr)
            row.pMask = pMask->GetRow(static_cast<uint32_t>(y));
        row.pDst = pDst->GetRow(static_cast<uint32_t>(y));
        if (pDst2 != nullptr)
            row.pDst2 = pDst2->GetRow(static_cast<uint32_t>(y));
        fnRow(params, row);
    };
    // A single band, or one without a barrier, walks its own rows and checks for a stop after
    // each.
    if (pJob->nThreads <= 1 || pJob->pBarrier == nullptr) {
        for (int32_t y = pJob->nFirstRow; y < pJob->nEndRow; ++y) {
            blurRow(y);
            pJob->SetRowProgress(y);
            if (pJob->IsStopRequested())
                return EFFECT_STOPPED;
        }
        return EFFECT_DONE;
    }
    // The cost of a row varies a lot: it grows with the samples inside the
    // image, and with a mask every odd row holds far more exact pixels than
    // an even one. So the bands of a run take the image's rows two at a
    // time as they become free, and neighbouring rows, which read much the
    // same samples, are blurred at about the same time.
    return pJob->ForClaimedRows(static_cast<int32_t>(pSrc->m_nHeight), 2, blurRow);
}

int CAImageEffectSurfaceBlur::ProcessRows(EffectJob* pJob)
{
    const CAImage* pSrc2 = pJob->pImageSrc2;
    // Dispatches on the source kind. Any kind or image pairing not listed returns 0 and writes
    // nothing.
    switch (pJob->pImageSrc->m_nImageKind) {
    case IMAGE_KIND_GRAY8:
        return ProcessRowsGray8(pJob);
    case IMAGE_KIND_GRAY16:
        if (pEdgeMask != nullptr) {
            if (pSrc2 == nullptr)
                return ProcessRowsGray16Masked(pJob);
            // The second image is read as chroma: two 16-bit values a pixel.
            if (pSrc2->GetBytesPerPixel() < 4)
                return EFFECT_STOPPED;
            // With no luma threshold only the chroma is blurred through the mask.
            return nThresholdY != 0 ? ProcessRowsGray16UVMasked(pJob) : ProcessRowsGray16ChromaMasked(pJob);
        }
        if (pSrc2 == nullptr)
            return ProcessRowsGray16(pJob);
        // The second image is read as chroma when it is UV16 and as a guide when it is RGB16.
        if (pSrc2->m_nImageKind == IMAGE_KIND_UV16)
            return ProcessRowsGray16UV(pJob);
        if (pSrc2->m_nImageKind == IMAGE_KIND_RGB16)
            return ProcessRowsGray16Guide(pJob);
        return EFFECT_STOPPED;
    case IMAGE_KIND_RGB16:
        return ProcessRowsRGB16Luma(pJob);
    case IMAGE_KIND_UV16:
        return ProcessRowsUV16(pJob);
    default:
        return EFFECT_STOPPED;
    }
}

int CAImageEffectSurfaceBlur::ProcessRowsGray8(EffectJob* pJob)
{
    return RunBand(pJob, SurfaceBlurRowGray8, nullptr, nullptr, pJob->pImageDst, nullptr);
}

int CAImageEffectSurfaceBlur::ProcessRowsGray16(EffectJob* pJob)
{
    return RunBand(pJob, SurfaceBlurRowGray16, nullptr, nullptr, pJob->pImageDst, nullptr);
}

int CAImageEffectSurfaceBlur::ProcessRowsGray16UV(EffectJob* pJob)
{
    return RunBand(pJob, SurfaceBlurRowGray16UV, nullptr, nullptr, pJob->pImageDst, nullptr);
}

int CAImageEffectSurfaceBlur::ProcessRowsGray16Guide(EffectJob* pJob)
{
    return RunBand(pJob, SurfaceBlurRowGray16Guide, nullptr, nullptr, pJob->pImageDst, nullptr);
}

int CAImageEffectSurfaceBlur::ProcessRowsRGB16Luma(EffectJob* pJob)
{
    return RunBand(pJob, SurfaceBlurRowRGB16Luma, nullptr, nullptr, pJob->pImageDst, nullptr);
}

int CAImageEffectSurfaceBlur::ProcessRowsUV16(EffectJob* pJob)
{
    return RunBand(pJob, SurfaceBlurRowUV16, nullptr, nullptr, pJob->pImageDst, nullptr);
}

// The masked variants: exact pixels (samples from the third image when one
// is given), the barrier, then the interpolation pass.
int CAImageEffectSurfaceBlur::RunMaskedBand(EffectJob* pJob, SurfaceBlurRowFunc fnRow)
{
    // Exact pixels take their samples from the third image when one is given, else from the
    // source.
    const int r = RunBand(pJob, fnRow, pJob->pImageSrc3, pEdgeMask, pJob->pImageDst, nullptr);
    if (r != EFFECT_DONE)
        return r;
    // Repoints the job so that InterpolateBand reads the mask as its second image and the edge
    // threshold as nValue.
    pJob->pImageSrc2 = pEdgeMask;
    pJob->nValue = nEdgeThreshold;
    // Every band's exact pixels must be written before any interpolation reads across band
    // borders.
    if (!WaitBarrier(pJob->pBarrier))
        return EFFECT_STOPPED;
    return ProcessRowsMasked(pJob);
}

int CAImageEffectSurfaceBlur::ProcessRowsGray16Masked(EffectJob* pJob)
{
    return RunMaskedBand(pJob, SurfaceBlurRowGray16);
}

int CAImageEffectSurfaceBlur::ProcessRowsGray16UVMasked(EffectJob* pJob)
{
    return RunMaskedBand(pJob, SurfaceBlurRowGray16UV);
}

int CAImageEffectSurfaceBlur::ProcessRowsGray16ChromaMasked(EffectJob* pJob)
{
    return RunMaskedBand(pJob, SurfaceBlurRowGray16Chroma);
}

int CAImageEffectSurfaceBlur::ProcessRowsMasked(EffectJob* pJob)
{
    return InterpolateBand(pJob, { pJob->pImageDst });
}

// ---------------------------------------------------------------------------

uint32_t CAImageEffectSurfaceBlur2::GetBufferSize(
    CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageDstIn, int32_t nWorkerThreads)
{
    const uint32_t n = CAImageEffectSurfaceBlur::GetBufferSize(pImageSrc, pImageSrc2, pImageDstIn, nWorkerThreads);
    // Adds 4 bytes an entry because this builder places the packed table after 4-int entries even
    // without a second image. Example with 240 entries and no chroma: 960 more bytes.
    m_nNeed = n + 4 * static_cast<uint32_t>(nDirections * nSteps);
    return m_nNeed;
}

int CAImageEffectSurfaceBlur2::CheckImages(
    CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* /*pImageSrc3*/, CAImage* /*pImageDst*/) const
{
    if (pImageSrc == nullptr)
        return EFFECT_BAD_IMAGES;
    if (pImageSrc->m_nImageKind != IMAGE_KIND_GRAY16)
        return EFFECT_DONE; // not served: the bands return 0
    // The checks use the effect's own two destinations, not the pDst argument.
    for (const CAImage* p : { pImageDst, pImageDst2 })
        if (p == nullptr || p->m_nImageKind != IMAGE_KIND_GRAY16 || !SameSize(p, pImageSrc) || p == pImageSrc)
            return EFFECT_BAD_IMAGES;
    if (pImageDst == pImageDst2)
        return EFFECT_BAD_IMAGES;
    if (pImageSrc2 != nullptr && (pImageSrc2->m_nImageKind != IMAGE_KIND_UV16 || !SameSize(pImageSrc2, pImageSrc)))
        return EFFECT_BAD_IMAGES;
    if (pEdgeMask != nullptr && (pEdgeMask->m_nImageKind != IMAGE_KIND_GRAY8 || !SameSize(pEdgeMask, pImageSrc)))
        return EFFECT_BAD_IMAGES;
    return EFFECT_DONE;
}

int CAImageEffectSurfaceBlur2::Prepare(
    CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDstIn, CTaskProgress* pTask)
{
    // The cache key does not hold the inner radius.
    if (m_pBuffer != nullptr && m_nBufferSize >= sizeof(SurfaceBlurCacheKey)
        && (!m_bBuiltInner || m_fBuiltInnerRadius != fInnerRadius))
        Key()->nState &= ~kStateOffsets;
    const int r = CAImageEffectSurfaceBlur::Prepare(pImageSrc, pImageSrc2, pImageSrc3, pImageDstIn, pTask);
    if (r == EFFECT_DONE) {
        // Recorded only after a successful Prepare, so a failed run is rebuilt next time.
        nInnerDots = m_nInnerDotsBuilt;
        m_fBuiltInnerRadius = fInnerRadius;
        m_bBuiltInner = true;
    }
    return r;
}

void CAImageEffectSurfaceBlur2::BuildOffsets(
    float fRadiusIn, int32_t nStrideY, int32_t nStrideUV, int32_t /*nBppY*/, int32_t /*nBppUV*/)
{
    const bool bSecond = nStrideUV != -1;
    const int32_t nEntryInts = bSecond ? 4 : 3;
    const int32_t nPackedInts = bSecond ? 2 : 1;
    const int32_t nHalf = ComputeHalfSize(fRadiusIn);
    const int32_t nInnerHalf = ComputeHalfSize(fInnerRadius);
    const int32_t nStepCount = ComputeSteps(nHalf);
    pOffsets = reinterpret_cast<int32_t*>(m_pBuffer + kTablesBytes);
    // The full table has room for 4 values an entry in either case.
    pOffsetsPacked = pOffsets + nDirections * nStepCount * 4;

    struct SEntry {
        SurfaceBlurOffset o;
        bool bOuter;
    };
    std::array<SEntry, kMaxDots> entries {};
    int32_t n = 0;
    const int32_t nAngleStep = 360 / 16;
    for (int32_t i = 0; i < 16; ++i) {
        const int32_t nAngle = nAngleStep / 2 + i * nAngleStep;
        float h = static_cast<float>(nHalf) / 100.0f;
        float r = (i & 1) != 0 ? 0.0f : h / 2.0f;
        float theta = static_cast<float>(nAngle) * kPi / 180.0f;
        // Odd arms turn a full turn one way over their steps and even arms the other way.
        const float fTurn = ((i & 1) != 0 ? kTwoPi : -kTwoPi) / static_cast<float>(nStepCount);
        for (int32_t k = 0; k < nStepCount; ++k) {
            const int32_t dy = static_cast<int32_t>(std::cos(theta) * r);
            const int32_t dx = static_cast<int32_t>(std::sin(theta) * r);
            // No entry is dropped for leaving the half-size square or for repeating a position;
            // only the centre after an arm's first step is skipped. Entry counts past 240 are cut.
            if ((k == 0 || dx != 0 || dy != 0) && n < kMaxDots)
                entries[n++] = { { dy, dx, ByteOffset(dy, dx, nStrideY, 2), ByteOffset(dy, dx, nStrideUV, 4) },
                    r > static_cast<float>(nInnerHalf) };
            r += h;
            h *= 1.25f;
            theta += fTurn;
        }
    }
    // Moves the inner entries to the front while keeping each group's order, so the first nInner
    // entries are inner.
    const auto itOuter
        = std::stable_partition(entries.begin(), entries.begin() + n, [](const SEntry& e) { return !e.bOuter; });
    const int32_t nInner = static_cast<int32_t>(itOuter - entries.begin());

    std::array<std::array<int32_t, 2>, kMaxDots> packed {};
    for (int32_t j = 0; j < n; ++j) {
        const SurfaceBlurOffset& o = entries[j].o;
        const int32_t v[4] = { o.dy, o.dx, o.nOffsetY, o.nOffsetUV };
        std::memcpy(pOffsets + j * nEntryInts, v, sizeof(int32_t) * nEntryInts);
        packed[j] = { o.nOffsetY, o.nOffsetUV };
    }
    auto byLuma = [](const std::array<int32_t, 2>& a, const std::array<int32_t, 2>& b) { return a[0] < b[0]; };
    // Each group is sorted on its own, so the inner packed offsets stay ahead of the outer ones.
    std::sort(packed.begin(), packed.begin() + nInner, byLuma);
    std::sort(packed.begin() + nInner, packed.begin() + n, byLuma);
    for (int32_t j = 0; j < n; ++j)
        std::memcpy(pOffsetsPacked + j * nPackedInts, packed[j].data(), sizeof(int32_t) * nPackedInts);
    nInnerDots = nInner;
    m_nInnerDotsBuilt = nInner;
    // nDots counts only the outer entries; inner and outer together make n.
    nDots = n - nInner;
}

int CAImageEffectSurfaceBlur2::ProcessRows(EffectJob* pJob)
{
    // Only 16-bit gray sources are served; other kinds return 0.
    if (pJob->pImageSrc->m_nImageKind != IMAGE_KIND_GRAY16)
        return EFFECT_STOPPED;
    const bool bChroma = pJob->pImageSrc2 != nullptr;
    if (pEdgeMask != nullptr)
        return bChroma ? ProcessRowsGray16UVMasked(pJob) : ProcessRowsGray16Masked(pJob);
    return bChroma ? ProcessRowsGray16UV(pJob) : ProcessRowsGray16(pJob);
}

int CAImageEffectSurfaceBlur2::ProcessRowsTwo(EffectJob* pJob, bool bChroma, bool bMasked)
{
    // One kernel pass writes both results, with the mask passed to the kernel when the masked path
    // runs.
    const int r = RunBand(pJob, bChroma ? SurfaceBlur2RowGray16UV : SurfaceBlur2RowGray16, nullptr,
        bMasked ? pEdgeMask : nullptr, pImageDst, pImageDst2);
    if (r != EFFECT_DONE || !bMasked)
        return r;
    // Repoints the job so the interpolation reads the mask, treats the first result as the third
    // image and writes the second result as the destination.
    pJob->pImageSrc2 = pEdgeMask;
    pJob->pImageSrc3 = pImageDst;
    pJob->pImageDst = pImageDst2;
    pJob->nValue = nEdgeThreshold;
    if (!WaitBarrier(pJob->pBarrier))
        return EFFECT_STOPPED;
    return ProcessRowsMasked(pJob);
}

int CAImageEffectSurfaceBlur2::ProcessRowsMasked(EffectJob* pJob)
{
    // Interpolates both results, each from its own exact pixels.
    return InterpolateBand(pJob, { pJob->pImageSrc3, pJob->pImageDst });
}
