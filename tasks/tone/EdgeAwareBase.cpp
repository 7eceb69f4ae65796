/*
 * Builds an edge-aware base image in two steps that must run in order. BlurEdgeAwareBase writes a
 * wide blur of the source into the base. RefineEdgeAwareBase then improves that base level by
 * level. Each level makes a detail image and uses a RunParallel row pass to compare the source
 * with the current base into an 8-bit mask. It maps the mask through the table, blurs it and
 * blends the detail into the base through it, all in place. BuildEdgeAwareBaseGray chains both
 * steps for a 16-bit gray copy of an input.
 */
#include "tasks/tone/EdgeAwareBase.h"

#include "image/core/CAImage.h"
#include "image/core/CTaskProgress.h"
#include "image/core/ImageKind.h"
#include "image/effects/CAImageEffectBlend.h"
#include "image/effects/CAImageEffectBlur.h"
#include "image/effects/CAImageEffectLUT_GrayScale8.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageGrayScale8.h"
#include "tasks/framework/RowSplitter.h"

#include <algorithm>
#include <memory>

namespace {

// The smallest sigma a blur of the base is given.
constexpr float kMinSigma = 0.1f;
// Width of the mask blur of the first level, percent.
constexpr float kFirstMaskBlurPercent = 3.0f;
// Width of the detail blur of the first level (when it is not the last).
constexpr float kFirstDetailBlurPercent = 1.0f;

// Both RGB16 kinds pass; the mask pass tells them apart by their channel order.
bool IsRgb16(const CAImage* p)
{
    return p->m_nImageKind == IMAGE_KIND_RGB16 || p->m_nImageKind == IMAGE_KIND_RGB16_MT;
}

// The images a mask pass reads and writes, checked: null when they do not
// suit.
struct SMaskImages {
    const CAImage* pSource;
    const CAImage* pBlurred;
    CAImage* pMask;
};

// Reads the images from pArg1 to pArg3. It fails on any null image or pixel buffer, on a source of
// the wrong kind, on a blur of another kind or size than the source, and on a mask that is not
// 8-bit gray or is smaller than the source. A larger mask is accepted, but only the source's width
// and height are written.
bool GetMaskImages(const ParallelBlock* pBlock, bool bRgb, SMaskImages* pOut)
{
    const auto* s = static_cast<const CAImage*>(pBlock->pArg1);
    const auto* b = static_cast<const CAImage*>(pBlock->pArg2);
    auto* m = static_cast<CAImage*>(pBlock->pArg3);
    if (s == nullptr || b == nullptr || m == nullptr || s->m_pData == nullptr || b->m_pData == nullptr
        || m->m_pData == nullptr)
        return false;
    const bool bKind = bRgb ? IsRgb16(s) : s->m_nImageKind == IMAGE_KIND_GRAY16;
    if (!bKind || b->m_nImageKind != s->m_nImageKind || m->m_nImageKind != IMAGE_KIND_GRAY8)
        return false;
    if (b->m_nWidth != s->m_nWidth || b->m_nHeight != s->m_nHeight || m->m_nWidth < s->m_nWidth
        || m->m_nHeight < s->m_nHeight)
        return false;
    *pOut = { s, b, m };
    return true;
}

// High byte of the sharpened sample s + ((s - b) * f >> 12), clamped.
inline uint32_t SharpenedHighByte(int32_t s, int32_t b, int32_t f)
{
    // f is in units of 1/4096. Example at 200 %: f = 8192, s = 40000, b = 30000 gives 10000 * 8192
    // >> 12 = 20000, so x = 60000 and the high byte is 234.
    const int32_t x = s + (((s - b) * f) >> 12);
    return static_cast<uint32_t>(std::clamp(x, 0, 65535)) >> 8;
}

} // namespace

// pTable must hold 256 entries; each step fills one entry from each end. Example: i = 20 gives 350
// - 140 = 210 for entries 20 and 235; from i = 50 on, the clamp gives 0.
void BuildEdgeMaskTable(uint8_t* pTable)
{
    for (int32_t i = 0; i < 128; ++i) {
        const auto v = static_cast<uint8_t>(std::clamp(350 - 7 * i, 0, 255));
        pTable[i] = v;
        pTable[255 - i] = v;
    }
}

int32_t EdgeMaskGrayRows(ParallelBlock* pBlock)
{
    SMaskImages img {};
    if (!GetMaskImages(pBlock, false, &img))
        return -1;
    const uint32_t W = img.pSource->m_nWidth;
    // The sharpening fits 32 bits: |s - b| * f stays below 2^31 up to f =
    // 32768 (800 %).
    const int32_t f = std::clamp(pBlock->nValue, -800, 800) * 4096 / 100;
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        // A false BeginRow ends the block with 0; rows already written keep their new mask values.
        if (!pBlock->BeginRow(y, W))
            return 0;
        const auto row = static_cast<uint32_t>(y);
        const auto* pS = reinterpret_cast<const uint16_t*>(img.pSource->GetRow(row));
        const auto* pB = reinterpret_cast<const uint16_t*>(img.pBlurred->GetRow(row));
        uint8_t* pM = img.pMask->GetRow(row);
        for (uint32_t x = 0; x < W; ++x)
            pM[x] = static_cast<uint8_t>(SharpenedHighByte(pS[x], pB[x], f));
    }
    return 1;
}

int32_t EdgeMaskRgbRows(ParallelBlock* pBlock)
{
    SMaskImages img {};
    if (!GetMaskImages(pBlock, true, &img))
        return -1;
    // Memory order of the samples: B, G, R in CAImageRGB16, R, G, B in the
    // _MT variant.
    const bool bBgr = img.pSource->m_nImageKind == IMAGE_KIND_RGB16;
    // Index of red and blue within a pixel's three samples; green is always at 1.
    const uint32_t nRed = bBgr ? 2 : 0, nBlue = bBgr ? 0 : 2;
    const uint32_t W = img.pSource->m_nWidth;
    const int32_t f = std::clamp(pBlock->nValue, -800, 800) * 4096 / 100;
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        if (!pBlock->BeginRow(y, W))
            return 0;
        const auto row = static_cast<uint32_t>(y);
        const auto* pS = reinterpret_cast<const uint16_t*>(img.pSource->GetRow(row));
        const auto* pB = reinterpret_cast<const uint16_t*>(img.pBlurred->GetRow(row));
        uint8_t* pM = img.pMask->GetRow(row);
        for (uint32_t x = 0; x < W; ++x, pS += 3, pB += 3) {
            const uint32_t uR = SharpenedHighByte(pS[nRed], pB[nRed], f);
            const uint32_t uG = SharpenedHighByte(pS[1], pB[1], f);
            const uint32_t uB = SharpenedHighByte(pS[nBlue], pB[nBlue], f);
            // The weights sum to 32766, just under 2^15, so the weighted sum shifted by 15 stays
            // within 0..255.
            pM[x] = static_cast<uint8_t>((19234 * uG + 9797 * uR + 3735 * uB) >> 15);
        }
    }
    return 1;
}

// Progress is set to 3..47 whatever the caller set. The kMinSigma floor keeps tiny images from
// getting a near-zero sigma.
int32_t BlurEdgeAwareBase(CTaskProgress* pTask, CAImageEffectBlur* pBlur, CAImage* pSource, CAImage* pBlurred)
{
    pTask->SetRange(3, 47);
    pTask->m_nPercent = 3;
    pBlur->FreeBuffer();
    pBlur->m_fSigma = std::max(kMinSigma, pBlurred->PercentToPixels(kEdgeBaseBlurPercent));
    return pBlur->Run(pSource, nullptr, nullptr, pBlurred, pTask, true, true, -1);
}

int32_t RefineEdgeAwareBase(CTaskProgress* pTask, CAImageEffectBlur* pBlur, CAImage* pSource, CAImage* pBase,
    int32_t nLevels, uint32_t nFirstPercent)
{
    // With no levels the function returns 1 before the format check, so any source kind passes in
    // that case.
    if (nLevels <= 0)
        return 1;
    const bool bRgb = IsRgb16(pSource);
    if (!bRgb && pSource->m_nImageKind != IMAGE_KIND_GRAY16)
        return -1;
    const uint32_t w = pSource->m_nWidth, h = pSource->m_nHeight;
    std::unique_ptr<CAImage> pDetail = pSource->CreateSameType();
    CAImageGrayScale8 mask;
    if (!pDetail || !pTask->AllocImage(pDetail.get(), w, h) || !pTask->AllocImage(&mask, w, h))
        return -2;
    // Built once and shared by every level.
    uint8_t table[256];
    BuildEdgeMaskTable(table);

    float fDetailPercent = kFirstDetailBlurPercent;
    float fMaskPercent = kFirstMaskBlurPercent;
    uint32_t Y = nFirstPercent;
    int32_t r = 1;
    // The loop ends at the first result other than 1. The step widths and Y still advance for that
    // level but are no longer used.
    for (int32_t i = 0; i < nLevels && r == 1; ++i) {
        pTask->SetRange(Y, Y + 2);
        if (i == nLevels - 1) {
            r = pSource->CopyTo(pDetail.get(), true) ? 1 : -2;
        } else {
            pBlur->FreeBuffer();
            pBlur->m_fSigma = std::max(kMinSigma, pSource->PercentToPixels(fDetailPercent));
            r = pBlur->Run(pSource, nullptr, nullptr, pDetail.get(), pTask, true, true, -1);
        }
        if (r == 1) {
            pTask->SetRange(Y + 2, Y + 3);
            // The base takes the blur's slot, so each level's mask measures the source against the
            // base as the previous level left it.
            r = RunParallel(pTask, bRgb ? EdgeMaskRgbRows : EdgeMaskGrayRows, static_cast<int32_t>(h), nullptr, pSource,
                pBase, &mask, nullptr, kEdgeMaskSharpen);
        }
        if (r == 1) {
            pTask->SetRange(Y + 3, Y + 4);
            CAImageEffectLUT_GrayScale8 lut;
            lut.m_pLut8 = table;
            r = lut.Run(&mask, nullptr, nullptr, &mask, pTask, true, true, -1);
        }
        if (r == 1) {
            pTask->SetRange(Y + 4, Y + 9);
            pBlur->FreeBuffer();
            pBlur->m_fSigma = std::max(kMinSigma, pSource->PercentToPixels(fMaskPercent));
            r = pBlur->Run(&mask, nullptr, nullptr, &mask, pTask, true, true, -1);
        }
        if (r == 1) {
            pTask->SetRange(Y + 9, Y + 10);
            CAImageEffectBlend blend;
            blend.m_nMode = bRgb ? 3 : 2;
            r = blend.Run(pDetail.get(), pBase, &mask, pBase, pTask, true, true, -1);
        }
        // Per-level widths: detail 1 %, 0.5 %, 0.25 %; mask 3 %, 2.4 %, 1.92 %. The last level
        // ignores the detail width.
        fDetailPercent *= 0.5f;
        fMaskPercent *= 0.8f;
        Y += 10;
    }
    // Reached on every path after allocation, including failures inside the loop.
    pDetail->FreeData();
    mask.FreeData();
    return r;
}

int32_t BuildEdgeAwareBaseGray(
    CTaskProgress* pTask, CAImageEffectBlur* pBlur, CAImage* pInput, CAImageGrayScale16* pBase)
{
    // lum and pBase are both allocated at pInput's size, so the two match as the mask pass
    // requires.
    const uint32_t W = pInput->GetWidth(false), H = pInput->GetHeight(false);
    // The base image itself serves as the blurred work image: it holds the
    // result once the blend of the last level has written it.
    CAImageGrayScale16 lum;
    if (!pTask->AllocImage(&lum, W, H) || !pTask->AllocImage(pBase, W, H)) {
        pBase->FreeData();
        return -2;
    }
    int32_t r = pInput->CopyTo(&lum, true) ? 1 : -2;
    if (r == 1)
        r = BlurEdgeAwareBase(pTask, pBlur, &lum, pBase);
    // One level from 49 takes progress 49..59, after the blur's 3..47.
    if (r == 1)
        r = RefineEdgeAwareBase(pTask, pBlur, &lum, pBase, 1, 49);
    lum.FreeData();
    if (r != 1)
        pBase->FreeData();
    return r;
}
