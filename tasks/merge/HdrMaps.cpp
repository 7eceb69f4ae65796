/*
 * Builds the per-exposure maps that image fusion uses, in one of three modes chosen by
 * BuildHdrMaps. The contrast mode works on an eighth-size gray copy. It measures local contrast
 * against a blur, blurs that contrast four times in a row, adds half of each stage into an
 * accumulator and scales the sum up to a full-size weight map. The edge mode follows a similar
 * path at a third of the size with surface blurs, the first of them taking the colour as a second
 * input. The natural mode only makes full-size gray luminance maps. Every mode first checks that
 * all items share one 16-bit RGB size, and the first two skip items that already have a weight
 * map.
 */
#include "tasks/merge/HdrMaps.h"

#include "image/core/CTaskProgress.h"
#include "image/core/Strings.h"
#include "image/effects/CAImageEffectBlur.h"
#include "image/effects/CAImageEffectResize.h"
#include "image/effects/CAImageEffectSurfaceBlur.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageGrayScale8.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageUV16.h"
#include "tasks/framework/TaskTypes.h"
#include "tasks/merge/GhostRemoval.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

constexpr const char* kImageFusionText = "Image Fusion 1/2";
// Smallest blur sigma of the contrast maps.
constexpr float kMinMapSigma = 0.1f;
// Contrast blurs of mode 0, in percent, applied one after the other.
constexpr float kContrastBlurPercents[4] = { 5.0f, 3.0f, 7.0f, 16.0f };

// Also requires pixel data on both sides, so the per-pixel loops never read an unallocated map.
bool SameSize(const CAImage& a, const CAImage& b)
{
    return a.m_nWidth == b.m_nWidth && a.m_nHeight == b.m_nHeight && a.m_pData != nullptr && b.m_pData != nullptr;
}

// The task's allocator is used when a task is given.
bool Alloc(CTaskProgress* pTask, CAImage* pImage, uint32_t w, uint32_t h)
{
    if (pTask != nullptr)
        return pTask->AllocImage(pImage, w, h);
    return pImage->Allocate(w, h);
}

// Every out-of-memory path of the builders ends here with -2.
int32_t NoMemory(CTaskProgress* pTask)
{
    if (pTask != nullptr)
        pTask->SetErrorText(vxstr::kNotEnoughMemory);
    return -2;
}

// Checks that every item has a 16-bit RGB merge image of the first one's
// size; W and H receive that size.
bool CheckItems(const CThumbProjectList& items, uint32_t& W, uint32_t& H)
{
    W = H = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const CAImage* p = items[i] ? GetMergeImage(*items[i]) : nullptr;
        if (p == nullptr || dynamic_cast<const CAImageRGB16*>(p) == nullptr || p->IsEmpty())
            return false;
        if (i == 0) {
            W = p->m_nWidth;
            H = p->m_nHeight;
        } else if (p->m_nWidth != W || p->m_nHeight != H) {
            return false;
        }
    }
    return true;
}

// Sets the task's range to part nPart of nParts of item i of n (0..100).
void SetItemRange(CTaskProgress* pTask, size_t i, size_t n, uint32_t nPart, uint32_t nParts)
{
    if (pTask == nullptr)
        return;
    const uint32_t lo = static_cast<uint32_t>(i * 100 / n);
    const uint32_t hi = static_cast<uint32_t>((i + 1) * 100 / n);
    pTask->SetRange(lo + (hi - lo) * nPart / nParts, lo + (hi - lo) * (nPart + 1) / nParts);
}

// Like SetItemRange, but it spans parts nFirst..nEnd of nParts within the item's share.
void SetItemRangeSpan(CTaskProgress* pTask, size_t i, size_t n, uint32_t nFirst, uint32_t nEnd, uint32_t nParts)
{
    if (pTask == nullptr)
        return;
    const uint32_t lo = static_cast<uint32_t>(i * 100 / n);
    const uint32_t hi = static_cast<uint32_t>((i + 1) * 100 / n);
    pTask->SetRange(lo + (hi - lo) * nFirst / nParts, lo + (hi - lo) * nEnd / nParts);
}

// A new 16-bit gray map of w x h with the given nominal size; null (and the
// error text) when memory runs out.
std::unique_ptr<CAImageGrayScale16> NewMap(CTaskProgress* pTask, uint32_t w, uint32_t h, uint32_t nw, uint32_t nh)
{
    // new(std::nothrow) makes a failed object allocation return null, just like a failed pixel
    // allocation.
    std::unique_ptr<CAImageGrayScale16> p(new (std::nothrow) CAImageGrayScale16);
    if (!p || !Alloc(pTask, p.get(), w, h))
        return nullptr;
    p->SetNominalSize(nw, nh);
    return p;
}

// A triangle kernel of radius 1, used both to scale an image down and to scale a map back up to
// pDst's size.
int32_t ResizeTriangle(CTaskProgress* pTask, CAImage* pSrc, CAImage* pDst)
{
    CAImageEffectResize resize;
    resize.m_pfnKernel = TriangleKernel;
    resize.m_fRadius = 1.0f;
    return resize.Run(pSrc, nullptr, nullptr, pDst, pTask, true, true, -1);
}

} // namespace

// d is the absolute difference from the blur, kept whole up to 32768 and scaled by (65536 - v) /
// 32768 above. Example: v 49152 halves it, so d 1000 becomes 500. The product stays below 32768 *
// 65536, and the result is never above d.
bool ContrastAgainstBlur(const CAImageGrayScale16& v, const CAImageGrayScale16& b, CAImageGrayScale16& out)
{
    if (!SameSize(v, b) || !SameSize(v, out))
        return false;
    for (uint32_t y = 0; y < v.m_nHeight; ++y) {
        const auto* pV = reinterpret_cast<const uint16_t*>(v.GetRow(y));
        const auto* pB = reinterpret_cast<const uint16_t*>(b.GetRow(y));
        auto* pOut = reinterpret_cast<uint16_t*>(out.GetRow(y));
        for (uint32_t x = 0; x < v.m_nWidth; ++x) {
            const int32_t vv = pV[x];
            const int32_t d = std::abs(vv - static_cast<int32_t>(pB[x]));
            pOut[x] = static_cast<uint16_t>(vv <= 32768 ? d : (65536 - vv) * d / 32768);
        }
    }
    return true;
}

bool AddHalf(const CAImageGrayScale16& src, CAImageGrayScale16& dst)
{
    if (!SameSize(src, dst))
        return false;
    for (uint32_t y = 0; y < src.m_nHeight; ++y) {
        const auto* pS = reinterpret_cast<const uint16_t*>(src.GetRow(y));
        auto* pD = reinterpret_cast<uint16_t*>(dst.GetRow(y));
        for (uint32_t x = 0; x < src.m_nWidth; ++x)
            pD[x] = static_cast<uint16_t>(pD[x] + (pS[x] >> 1));
    }
    return true;
}

// Items done before a failure or stop keep their maps, and a later call skips them through the
// m_pWeightMap test.
int32_t BuildBlurMaps(CTaskProgress* pTask, CThumbProjectList& items)
{
    if (pTask != nullptr)
        pTask->SetProgressText(kImageFusionText);
    uint32_t W = 0, H = 0;
    if (!CheckItems(items, W, H))
        return -1;
    if (items.empty())
        return 1;
    // Images under 8 pixels on either side cannot be reduced and give -1.
    const uint32_t w8 = W / 8, h8 = H / 8;
    if (w8 == 0 || h8 == 0)
        return -1;
    // A and K are shared by all items. A holds first the blur of L and then the accumulated
    // stages; K holds the contrast map, blurred in place.
    CAImageGrayScale16 A, K;
    if (!Alloc(pTask, &A, w8, h8) || !Alloc(pTask, &K, w8, h8))
        return NoMemory(pTask);
    CAImageEffectBlur blur;
    const size_t n = items.size();
    for (size_t i = 0; i < n; ++i) {
        if (pTask != nullptr && pTask->IsStopRequested())
            return 0;
        CThumbItemProject& item = *items[i];
        if (item.m_pWeightMap)
            continue;
        CAImage* pImage = GetMergeImage(item);
        const uint32_t nw = pImage->GetWidth(true), nh = pImage->GetHeight(true);
        std::unique_ptr<CAImageGrayScale16> M = NewMap(pTask, W, H, nw, nh);
        std::unique_ptr<CAImageGrayScale16> L = M ? NewMap(pTask, w8, h8, nw / 8, nh / 8) : nullptr;
        if (!M || !L)
            return NoMemory(pTask);
        if (pImage->CreateScaledGray(8, L.get()) == nullptr)
            return -1;
        L->SetNominalSize(nw / 8, nh / 8);

        // Each item has five progress parts: part 0 for the first blur and parts 1..4 for the
        // contrast blurs. The final resize reports inside part 4's range.
        SetItemRange(pTask, i, n, 0, 5);
        blur.m_fSigma = std::max(kMinMapSigma, L->PercentToPixels(1.0f));
        int32_t r = blur.Run(L.get(), nullptr, nullptr, &A, pTask, true, true, -1);
        if (r != 1)
            return r;
        ContrastAgainstBlur(*L, A, K);
        // A is cleared after the contrast step so that it gathers the four stages from zero.
        A.Clear();
        for (uint32_t p = 0; p < 4; ++p) {
            SetItemRange(pTask, i, n, p + 1, 5);
            blur.m_fSigma = std::max(kMinMapSigma, L->PercentToPixels(kContrastBlurPercents[p]));
            // Each blur works on the previous result, so the four sigmas act one after another on
            // K.
            r = blur.Run(&K, nullptr, nullptr, &K, pTask, true, true, -1);
            if (r != 1)
                return r;
            AddHalf(K, A);
        }
        r = ResizeTriangle(pTask, &A, M.get());
        if (r != 1)
            return r;
        // The luma map is the eighth-size gray copy, and the weight map the accumulated contrast
        // at full size.
        item.m_pLumaMap = std::move(L);
        item.m_pWeightMap = std::move(M);
    }
    return 1;
}

int32_t BuildSurfaceBlurMaps(CTaskProgress* pTask, CThumbProjectList& items, int32_t nRunMode)
{
    if (pTask != nullptr)
        pTask->SetProgressText(kImageFusionText);
    uint32_t W = 0, H = 0;
    if (!CheckItems(items, W, H))
        return -1;
    if (items.empty())
        return 1;
    const uint32_t w3 = W / 3, h3 = H / 3;
    // Images under 3 pixels on either side give -1.
    if (w3 == 0 || h3 == 0)
        return -1;
    CAImageRGB16 S;
    CAImageGrayScale16 Y, R, T;
    CAImageUV16 U;
    // The blurs' edge mask: with threshold 0 no pixel is below it, so only
    // the odd-row, odd-column lattice is computed exactly.
    CAImageGrayScale8 mask;
    if (!Alloc(pTask, &S, w3, h3) || !Alloc(pTask, &Y, w3, h3) || !Alloc(pTask, &U, w3, h3) || !Alloc(pTask, &R, w3, h3)
        || !Alloc(pTask, &T, w3, h3) || !Alloc(pTask, &mask, w3, h3))
        return NoMemory(pTask);
    mask.Clear();

    CAImageEffectSurfaceBlur blur;
    // The GPU is left off for preset previews only.
    blur.m_bUseGpu = nRunMode != RUN_MODE_PRESET_PREVIEW;
    blur.nWeightMode = 0;
    blur.pEdgeMask = &mask;
    blur.nEdgeThreshold = 0;
    blur.nThresholdUV = 120;

    const size_t n = items.size();
    for (size_t i = 0; i < n; ++i) {
        if (pTask != nullptr && pTask->IsStopRequested())
            return 0;
        CThumbItemProject& item = *items[i];
        if (item.m_pWeightMap)
            continue;
        CAImage* pImage = GetMergeImage(item);
        const uint32_t nw = pImage->GetWidth(true), nh = pImage->GetHeight(true);
        std::unique_ptr<CAImageGrayScale16> M = NewMap(pTask, W, H, nw, nh);
        std::unique_ptr<CAImageGrayScale16> L = M ? NewMap(pTask, W, H, nw, nh) : nullptr;
        if (!M || !L)
            return NoMemory(pTask);
        // The luma map here is a full-size gray copy of the merge image.
        if (!pImage->CopyTo(L.get(), true))
            return -1;
        L->SetNominalSize(nw, nh);

        SetItemRange(pTask, i, n, 0, 9);
        int32_t r = ResizeTriangle(pTask, pImage, &S);
        if (r != 1)
            return r;
        S.SetNominalSize(nw / 3, nh / 3);
        // The downscaled image is copied into a gray image (Y) and a UV image (U).
        if (!S.CopyTo(&Y, true) || !S.CopyTo(&U, true))
            return -1;
        Y.SetNominalSize(nw / 3, nh / 3);

        struct SPass {
            CAImageGrayScale16* pSrc;
            CAImage* pSecond;
            CAImageGrayScale16* pDst;
            float fPercent;
            int32_t nThresholdY;
            uint32_t nFirst, nEnd;
        };
        // Pass 0 blurs Y into R with U as its second input. T then receives Y's contrast against
        // R, and passes 1..3 blur that contrast back and forth between T and R, ending in R. The
        // numbers are each pass's span of nine progress parts.
        const SPass passes[4] = {
            { &Y, &U, &R, 8.0f, 140, 0, 2 },
            { &T, nullptr, &R, 16.0f, 140, 2, 5 },
            { &R, nullptr, &T, 4.0f, 95, 5, 6 },
            { &T, nullptr, &R, 1.5f, 90, 6, 7 },
        };
        for (int32_t p = 0; p < 4; ++p) {
            const SPass& pass = passes[p];
            SetItemRangeSpan(pTask, i, n, pass.nFirst, pass.nEnd, 9);
            // The radius is a percentage of Y, whose nominal size was set just above.
            blur.fRadius = Y.PercentToPixels(pass.fPercent);
            blur.nThresholdY = pass.nThresholdY;
            r = blur.Run(pass.pSrc, pass.pSecond, nullptr, pass.pDst, pTask, true, true, -1);
            if (r != 1)
                return r;
            if (p == 0)
                ContrastAgainstBlur(Y, R, T);
        }
        SetItemRangeSpan(pTask, i, n, 7, 8, 9);
        // Only R, the result of the last pass, is scaled up to the full-size weight map.
        r = ResizeTriangle(pTask, &R, M.get());
        if (r != 1)
            return r;
        item.m_pLumaMap = std::move(L);
        item.m_pWeightMap = std::move(M);
    }
    return 1;
}

int32_t BuildLumaMaps(CTaskProgress* pTask, CThumbProjectList& items)
{
    if (pTask != nullptr)
        pTask->SetProgressText(kImageFusionText);
    uint32_t W = 0, H = 0;
    if (!CheckItems(items, W, H))
        return -1;
    const size_t n = items.size();
    for (size_t i = 0; i < n; ++i) {
        if (pTask != nullptr && pTask->IsStopRequested())
            return 0;
        CThumbItemProject& item = *items[i];
        // Unlike the other modes, every item is rebuilt here. The old map is dropped before the
        // new one is allocated, so a failure leaves that item without one.
        item.m_pLumaMap.reset();
        CAImage* pImage = GetMergeImage(item);
        const uint32_t nw = pImage->GetWidth(true), nh = pImage->GetHeight(true);
        SetItemRange(pTask, i, n, 0, 1);
        std::unique_ptr<CAImageGrayScale16> L = NewMap(pTask, W, H, nw, nh);
        if (!L)
            return NoMemory(pTask);
        if (!pImage->CopyTo(L.get(), true))
            return -1;
        L->SetNominalSize(nw, nh);
        item.m_pLumaMap = std::move(L);
    }
    return 1;
}

int32_t BuildHdrMaps(CTaskProgress* pTask, CThumbProjectList& items, int32_t nMode, int32_t nRunMode)
{
    switch (nMode) {
    case HDR_MODE_CONTRAST:
        return BuildBlurMaps(pTask, items);
    case HDR_MODE_EDGES:
        return BuildSurfaceBlurMaps(pTask, items, nRunMode);
    case HDR_MODE_NATURAL:
        return BuildLumaMaps(pTask, items);
    // An unknown mode builds nothing and returns -1.
    default:
        return -1;
    }
}
