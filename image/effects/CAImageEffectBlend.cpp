/*
 * Implements the blend modes: Prepare checks the images against the chosen mode once and records
 * what the bands run in m_nRunMode and m_params. ProcessRows then passes each row of A, B, the
 * mask and D through one free row kernel. The kernels see only raw sample pointers and counts, so
 * every format rule is enforced in Prepare. A band either walks its own row range with a stop test
 * after each row or, with several threads and a barrier, claims shares of rows through
 * ForClaimedShares. Prepare clears m_nRunMode to 0 first, so ProcessRows after a failed Prepare
 * returns -1.
 */
#include "image/effects/CAImageEffectBlend.h"

#include "image/core/CAImage.h"
#include "image/core/ImageKind.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Both RGB layouts count, since the kernels only need each colour's position, which Prepare stores
// in m_params.
bool IsRgb16(uint32_t nKind)
{
    return nKind == IMAGE_KIND_RGB16 || nKind == IMAGE_KIND_RGB16_MT;
}

// The pixel size Fits expects of each kind; kinds not listed give 0.
int BytesPerPixelOf(uint32_t nKind)
{
    switch (nKind) {
    case IMAGE_KIND_GRAY8:
        return 1;
    case IMAGE_KIND_GRAY16:
        return 2;
    case IMAGE_KIND_RGB16:
    case IMAGE_KIND_RGB16_MT:
        return 6;
    default:
        return 0;
    }
}

// p is an image of nKind (with that pixel size) and of the size nWidth x
// nHeight, whose pixels exist when it has any.
bool Fits(const CAImage* p, uint32_t nKind, uint32_t nWidth, uint32_t nHeight)
{
    // The image's own pixel size must agree with its kind, because the kernels step through rows
    // assuming that size.
    if (p == nullptr || p->m_nImageKind != nKind || p->GetBytesPerPixel() != BytesPerPixelOf(nKind))
        return false;
    if (p->m_nWidth != nWidth || p->m_nHeight != nHeight)
        return false;
    // An empty image passes without pixel data, since no row of it is ever read.
    return nWidth == 0 || nHeight == 0 || p->m_pData != nullptr;
}

bool IsKnownMode(int32_t nMode)
{
    // Modes 5 and 10 have no kernel, so they are rejected here just like values outside 1..15.
    return nMode >= 1 && nMode <= 15 && nMode != 5 && nMode != 10;
}

const uint16_t* Row16(const CAImage* p, int32_t y)
{
    // GetRow gives bytes; the 16-bit kinds accepted by Prepare store two-byte samples.
    return reinterpret_cast<const uint16_t*>(p->GetRow(static_cast<uint32_t>(y)));
}

uint16_t* MutableRow16(CAImage* p, int32_t y)
{
    return reinterpret_cast<uint16_t*>(p->GetRow(static_cast<uint32_t>(y)));
}

} // namespace

// The mask weight fades in with the difference: with A = 1000, B = 744, M = 200, d = 256 and t =
// 256, so w = (256 * 200) >> 9 = 100 and D = 744 + (256 * 100 >> 8) = 844.
void BlendSoftMaskRow(const uint16_t* pA, const uint16_t* pB, const uint8_t* pM, uint16_t* pD, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t b = pB[i];
        const int32_t d = static_cast<int32_t>(pA[i]) - b;
        const int32_t t = std::abs(d);
        const int32_t m = pM[i];
        // For t <= 512, (t * m) >> 9 never exceeds m, so w stays within 0..255.
        const int32_t w = t > 512 ? m : (t * m) >> 9;
        // Because w <= 255 < 256, the shifted term never exceeds |d| in size, so the result stays
        // between B and A and fits 16 bits.
        pD[i] = static_cast<uint16_t>(b + ((d * w) >> 8));
    }
}

// One mask byte weights every channel of its pixel; M = 255 gives 255/256 of the step, e.g. A =
// 1000, B = 0 gives 996, not 1000.
void BlendMaskRow(
    const uint16_t* pA, const uint16_t* pB, const uint8_t* pM, uint16_t* pD, uint32_t n, uint32_t nChannels)
{
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t m = pM[i];
        for (uint32_t c = 0; c < nChannels; ++c) {
            // Sample c of pixel i in an interleaved row of nChannels samples per pixel.
            const size_t k = static_cast<size_t>(i) * nChannels + c;
            const int32_t b = pB[k];
            pD[k] = static_cast<uint16_t>(b + (((static_cast<int32_t>(pA[k]) - b) * m) >> 8));
        }
    }
}

void MaskDifferenceRow(const uint16_t* pA, const uint16_t* pB, const uint8_t* pM, uint16_t* pD, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        // Up to +-65280: formed in 32 bits and clamped to the signed 16-bit
        // range before it is stored in two's complement.
        const int32_t v = ((static_cast<int32_t>(pA[i]) - pB[i]) * pM[i]) >> 8;
        const int32_t c = std::clamp(v, int32_t(-32768), int32_t(32767));
        // Two's complement in 16 bits: a clamped -1 is stored as 0xFFFF and -32768 as 0x8000.
        pD[i] = static_cast<uint16_t>(static_cast<uint32_t>(c) & 0xFFFFu);
    }
}

// Below half, the output is 2ab / 65536 (multiply); from half up, the screen of the inverted
// values; e.g. a = 16384, b = 65535 gives 65535 * 16384 >> 15 = 32767.
void OverlayRow(const uint16_t* pA, const uint16_t* pB, uint16_t* pD, uint32_t n, bool bInvertSecond)
{
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t a = pA[i];
        const uint32_t b = bInvertSecond ? 65535u - pB[i] : pB[i];
        // Products up to 65535 * 32767, inside 32 bits.
        pD[i] = static_cast<uint16_t>(a < 32768u ? (b * a) >> 15 : 65535u - (((65535u - b) * (65535u - a)) >> 15));
    }
}

// Halving before adding cannot overflow, but each low bit is dropped: 1 and 1 average to 0.
void AverageRow(const uint16_t* pA, const uint16_t* pB, uint16_t* pD, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        pD[i] = static_cast<uint16_t>((pA[i] >> 1) + (pB[i] >> 1));
}

// The cast wraps instead of saturating: A = 65000, B = 3000 gives 66000, stored as 464.
void AddThirdRow(const uint16_t* pA, const uint16_t* pB, uint16_t* pD, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        pD[i] = static_cast<uint16_t>(static_cast<uint32_t>(pA[i]) + pB[i] / 3u);
}

// Wraps like AddThirdRow: A = 65000, B = 4000 gives 66000, stored as 464.
void AddQuarterRow(const uint16_t* pA, const uint16_t* pB, uint16_t* pD, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        pD[i] = static_cast<uint16_t>(static_cast<uint32_t>(pA[i]) + (pB[i] >> 2));
}

void DifferenceRow(const uint16_t* pA, const uint16_t* pB, uint16_t* pD, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        // Equal samples map to 32768; A = 0, B = 40000 gives -7232, clamped to 0.
        const int32_t v = static_cast<int32_t>(pA[i]) - pB[i] + 32768;
        pD[i] = static_cast<uint16_t>(std::clamp(v, int32_t(0), int32_t(65535)));
    }
}

// Pixels are three samples apart; nOffset picks the colour within the pixel.
void ExtractSampleRow(const uint16_t* pA, uint16_t* pD, uint32_t n, uint32_t nOffset)
{
    for (uint32_t i = 0; i < n; ++i)
        pD[i] = pA[static_cast<size_t>(i) * 3 + nOffset];
}

// The positions come from params, so each plane receives the same colour whichever RGB layout A
// has.
void SplitPlanesRow(
    const uint16_t* pA, uint16_t* pBlue, uint16_t* pGreen, uint16_t* pRed, uint32_t n, const SBlendParams& params)
{
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t* p = pA + static_cast<size_t>(i) * 3;
        pBlue[i] = p[params.nBlue];
        pGreen[i] = p[params.nGreen];
        pRed[i] = p[params.nRed];
    }
}

int CAImageEffectBlend::Prepare(
    CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst, CTaskProgress* /*pTask*/)
{
    // Cleared before any check, so a refused or unknown mode leaves the bands nothing to run.
    m_nRunMode = 0;
    m_params = SBlendParams {};
    // Copied into the params so the row kernels do not read the public setting while bands run.
    m_params.bInvertSecond = m_bInvertSecond;
    // An unknown mode is not refused here: its bands fail, so Run returns 0.
    if (!IsKnownMode(m_nMode))
        return EFFECT_DONE;
    // Checked before dereferencing; B and the mask are tested per mode by Fits, which also rejects
    // null.
    if (pImageSrc == nullptr || pImageDst == nullptr)
        return EFFECT_BAD_IMAGES;

    const uint32_t nKindA = pImageSrc->m_nImageKind;
    const uint32_t w = pImageSrc->m_nWidth, h = pImageSrc->m_nHeight;
    const bool bGrayA = nKindA == IMAGE_KIND_GRAY16;
    const bool bRgbA = IsRgb16(nKindA);
    // A must be 16-bit gray or RGB with data matching its size; its width and height become the
    // size every other image must have.
    if ((!bGrayA && !bRgbA) || !Fits(pImageSrc, nKindA, w, h))
        return EFFECT_BAD_IMAGES;
    // The default params describe B, G, R in memory; the _MT layout stores R, G, B, so red and
    // blue swap.
    if (bRgbA && nKindA == IMAGE_KIND_RGB16_MT) {
        m_params.nRed = 0;
        m_params.nBlue = 2;
    }
    // Per-sample modes cover width * nChannels samples per row.
    m_params.nChannels = bRgbA ? 3 : 1;

    int32_t nMode = m_nMode;
    // Overlay has only a gray kernel, so for RGB the mode falls back to 7; m_nMode itself is left
    // unchanged.
    if (nMode == 6 && !bGrayA)
        nMode = 7;
    bool bOk = false;
    switch (nMode) {
    case 1:
    case 2:
    case 4:
        // The mask is 8-bit gray at A's size; B and D share A's kind.
        bOk = bGrayA && Fits(pImageSrc2, nKindA, w, h) && Fits(pImageSrc3, IMAGE_KIND_GRAY8, w, h)
            && Fits(pImageDst, nKindA, w, h);
        break;
    case 3:
        bOk = bRgbA && Fits(pImageSrc2, nKindA, w, h) && Fits(pImageSrc3, IMAGE_KIND_GRAY8, w, h)
            && Fits(pImageDst, nKindA, w, h);
        break;
    case 6:
    case 7:
    case 8:
    case 9:
        bOk = Fits(pImageSrc2, nKindA, w, h) && Fits(pImageDst, nKindA, w, h);
        break;
    case 11:
    case 12:
    case 13:
        // Extraction reads only A, so B and the mask are not checked.
        bOk = bRgbA && Fits(pImageDst, IMAGE_KIND_GRAY16, w, h);
        break;
    case 14:
        bOk = bRgbA && Fits(pImageSrc2, nKindA, w, h) && Fits(pImageDst, nKindA, w, h);
        break;
    case 15:
        // All three outputs are written for each pixel, so an image used twice would receive two
        // planes.
        bOk = bRgbA && Fits(pImageDst, IMAGE_KIND_GRAY16, w, h) && Fits(pImageSrc2, IMAGE_KIND_GRAY16, w, h)
            && Fits(pImageSrc3, IMAGE_KIND_GRAY16, w, h) && pImageDst != pImageSrc2 && pImageDst != pImageSrc3
            && pImageSrc2 != pImageSrc3;
        break;
    default:
        break;
    }
    if (!bOk)
        return EFFECT_BAD_IMAGES;
    // Stored only after every check passes.
    m_nRunMode = nMode;
    return EFFECT_DONE;
}

int CAImageEffectBlend::ProcessRows(EffectJob* pJob)
{
    const int32_t nMode = m_nRunMode;
    // Prepare refused the images or the mode has no kernel.
    if (nMode == 0)
        return -1;
    const CAImage* pA = pJob->pImageSrc;
    const CAImage* pB = pJob->pImageSrc2;
    CAImage* pM = pJob->pImageSrc3;
    CAImage* pD = pJob->pImageDst;
    const SBlendParams& params = m_params;
    const uint32_t n = pA->m_nWidth;
    // For modes 7, 8, 9 and 14, which treat an RGB row as one run of samples.
    const uint32_t nSamples = n * params.nChannels;
    const int32_t nStep = GetStopStep(n);

    // Row y alone; false for a mode without an operation.
    auto blendRow = [&](int32_t y) {
        const uint16_t* a = Row16(pA, y);
        uint16_t* d = MutableRow16(pD, y);
        switch (nMode) {
        case 1:
            // The mask is 8-bit, so its row is passed as bytes, without conversion.
            BlendSoftMaskRow(a, Row16(pB, y), pM->GetRow(static_cast<uint32_t>(y)), d, n);
            break;
        case 2:
        case 3:
            BlendMaskRow(a, Row16(pB, y), pM->GetRow(static_cast<uint32_t>(y)), d, n, params.nChannels);
            break;
        case 4:
            MaskDifferenceRow(a, Row16(pB, y), pM->GetRow(static_cast<uint32_t>(y)), d, n);
            break;
        case 6:
            // Only gray A reaches mode 6, so n pixels are n samples here.
            OverlayRow(a, Row16(pB, y), d, n, params.bInvertSecond);
            break;
        case 7:
            AverageRow(a, Row16(pB, y), d, nSamples);
            break;
        case 8:
            AddThirdRow(a, Row16(pB, y), d, nSamples);
            break;
        case 9:
            AddQuarterRow(a, Row16(pB, y), d, nSamples);
            break;
        case 11:
            ExtractSampleRow(a, d, n, params.nRed);
            break;
        case 12:
            ExtractSampleRow(a, d, n, params.nGreen);
            break;
        case 13:
            ExtractSampleRow(a, d, n, params.nBlue);
            break;
        case 14:
            DifferenceRow(a, Row16(pB, y), d, nSamples);
            break;
        case 15:
            // D receives blue, pImageSrc3 green and pImageSrc2 red; pImageSrc2 is fetched again
            // through pJob because pB is const.
            SplitPlanesRow(a, d, MutableRow16(pM, y), MutableRow16(pJob->pImageSrc2, y), n, params);
            break;
        default:
            return false;
        }
        return true;
    };
    // Without several threads or a barrier, the band processes exactly its own row range.
    if (pJob->nThreads <= 1 || pJob->pBarrier == nullptr) {
        for (int32_t y = pJob->nFirstRow; y < pJob->nEndRow; ++y) {
            if (!blendRow(y))
                return -1;
            pJob->SetRowProgress(y);
            // The stop test runs after progress is reported, so a stop leaves that row finished.
            if (pJob->IsStopRow(y, nStep))
                return EFFECT_STOPPED;
        }
        return EFFECT_DONE;
    }
    // The bands take the image's rows in shares as they become free, so a
    // band whose processor is held up elsewhere does not keep the others
    // waiting at the end.
    bool bFailed = false;
    // Shares are at least 16 rows, or one stop step when that is larger, keeping the claim
    // overhead small on narrow images.
    const int r = pJob->ForClaimedShares(0, static_cast<int32_t>(pA->m_nHeight), std::max<int32_t>(16, nStep), 0, 100,
        [&](int32_t nFirst, int32_t nEnd) {
            for (int32_t y = nFirst; y < nEnd; ++y)
                if (!blendRow(y)) {
                    // Returning false ends the claiming; bFailed keeps a kernel failure apart from
                    // a stop.
                    bFailed = true;
                    return false;
                }
            return true;
        });
    // A kernel failure takes precedence over whatever the claiming returned.
    return bFailed ? -1 : r;
}
