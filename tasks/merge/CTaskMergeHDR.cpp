#include "tasks/merge/CTaskMergeHDR.h"

#include "image/core/AppServices.h"
#include "image/core/SafeConvert.h"
#include "image/core/Strings.h"
#include "tasks/framework/CTasks.h"
#include "tasks/load/CTaskLoadImages.h"
#include "tasks/merge/ExposureAlignment.h"
#include "tasks/merge/GhostRemoval.h"
#include "tasks/merge/HdrMaps.h"

#include <cmath>
#include <mutex>
#include <vector>

// ---------------------------------------------------------------------------
// Parameter record

void CTaskParamsMergeHDR::CopyFrom(const CTaskParams& other)
{
    const auto& o = static_cast<const CTaskParamsMergeHDR&>(other);
    m_bRemoveGhosts = o.m_bRemoveGhosts;
    m_bAlignImages = o.m_bAlignImages;
    m_bPanorama = o.m_bPanorama;
    m_nHdrMode = o.m_nHdrMode;
    m_nPanoramaMode = o.m_nPanoramaMode;
}

bool CTaskParamsMergeHDR::IsEqual(const CTaskParams& other) const
{
    const auto* o = dynamic_cast<const CTaskParamsMergeHDR*>(&other);
    return o != nullptr && m_bRemoveGhosts == o->m_bRemoveGhosts && m_bAlignImages == o->m_bAlignImages
        && m_bPanorama == o->m_bPanorama && m_nHdrMode == o->m_nHdrMode && m_nPanoramaMode == o->m_nPanoramaMode;
}

void CTaskParamsMergeHDR::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        ar.WriteBOOL(m_bAlignImages);
        ar.WriteBOOL(m_bPanorama);
        ar << m_nHdrMode;
        ar.WriteBOOL(m_bRemoveGhosts);
        ar << m_nPanoramaMode;
        return;
    }

    // Read into locals: a record that cannot be read stays as it was.
    const uint32_t nSchema = ar.GetObjectSchema();
    bool bAlign = m_bAlignImages, bPanorama = m_bPanorama, bGhosts = m_bRemoveGhosts;
    int32_t nMode = m_nHdrMode, nPanoramaMode = m_nPanoramaMode;
    ar.ReadBOOL(bAlign);
    if (nSchema >= 9)
        ar.ReadBOOL(bPanorama);
    if (nSchema >= 13) {
        ar >> nMode;
        if (nMode == 2 && nSchema < 19)
            nMode = 3;
        if (nMode == 4)
            nMode = 3;
    } else {
        nMode = 0;
    }
    if (nSchema >= 25)
        ar.ReadBOOL(bGhosts);
    // Before schema 31 the modes from 2 on were numbered one higher (a
    // negative value counts as a large one and wraps like it).
    if (nSchema < 31 && static_cast<uint32_t>(nMode) >= 2)
        nMode = static_cast<int32_t>(static_cast<uint32_t>(nMode) - 1u);
    if (nSchema >= 44)
        ar >> nPanoramaMode;
    if (!ar.IsOk())
        return;
    m_bAlignImages = bAlign;
    m_bPanorama = bPanorama;
    m_nHdrMode = nMode;
    m_bRemoveGhosts = bGhosts;
    m_nPanoramaMode = nPanoramaMode;
}

// ---------------------------------------------------------------------------
// Borders

int32_t CTaskMergeHDR::EffectiveHdrMode(int32_t nHdrMode)
{
    return nHdrMode >= HDR_MODE_CONTRAST && nHdrMode <= HDR_MODE_NATURAL ? nHdrMode : HDR_MODE_NATURAL;
}

float CTaskMergeHDR::BorderPercent(int32_t nHdrMode)
{
    // The radii of the mode's blurs, combined in single precision in the
    // order the blurs follow each other.
    switch (EffectiveHdrMode(nHdrMode)) {
    case HDR_MODE_CONTRAST: {
        const float a = std::sqrt(34.0f);
        const float b = std::sqrt(a * a + 49.0f);
        return std::sqrt(b * b + 256.0f);
    }
    case HDR_MODE_EDGES: {
        const float a = std::sqrt(272.0f);
        return std::sqrt(a * a + 2.25f);
    }
    default:
        return 0.0f;
    }
}

int32_t CTaskMergeHDR::BorderFromRadius(float fRadius)
{
    int32_t k = 1;
    if (fRadius != 0.0f) {
        const int32_t nRounded = TruncToInt32(std::floor(5.0f * fRadius + 1.0f + 0.5f));
        k = (nRounded | 1) + 1;
    }
    return TruncToInt32(static_cast<float>(k) * 0.5f);
}

int32_t CTaskMergeHDR::BorderForImage(const CAImage& first, int32_t nHdrMode)
{
    if (EffectiveHdrMode(nHdrMode) == HDR_MODE_NATURAL)
        return 0;
    return BorderFromRadius(first.PercentToPixels(BorderPercent(nHdrMode)));
}

int32_t CTaskMergeHDR::PrepareBorders()
{
    m_bBordersChanged = false;
    if (m_pImages == nullptr || m_pImages->empty() || m_pParamsLast == nullptr)
        return 1;
    const auto& p = static_cast<const CTaskParamsMergeHDR&>(*m_pParamsLast);
    const CAImage* f = (*m_pImages)[0]->m_pImage.get();
    if (f == nullptr || f->IsEmpty())
        return 1;
    const int32_t b = BorderForImage(*f, p.m_nHdrMode);
    const uint32_t W = f->GetWidth(true), H = f->GetHeight(true);
    const uint32_t ub = static_cast<uint32_t>(b);
    uint32_t nTargetW = W, nTargetH = H;
    if (p.m_nPanoramaMode == 1 || p.m_nPanoramaMode == 3)
        nTargetW = W + 2 * ub;
    if (p.m_nPanoramaMode == 2 || p.m_nPanoramaMode == 3)
        nTargetH = H + 4 * ub;

    for (auto& pItem : *m_pImages) {
        // An image the load task gave back to memory (its item works from
        // the working image) has nothing to pad.
        CAImageRGB16* pImage = pItem ? pItem->m_pImage.get() : nullptr;
        if (pImage == nullptr)
            continue;
        if (pImage->GetWidth(false) == nTargetW && pImage->GetHeight(false) == nTargetH)
            continue;
        pItem->ReleaseMergeData();
        m_nBuiltHdrMode = -1;
        m_bBordersChanged = true;
        CImageLockGuard lock(pImage->CreateLock(true));
        if (!RemoveImageBorders(pImage))
            return TASK_RESULT_FAILED;
        if (!AddImageBorders(pImage, b, p.m_nPanoramaMode)) {
            SetErrorText(vxstr::kNotEnoughMemory);
            return TASK_RESULT_NO_MEMORY;
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Task

CTaskMergeHDR::CTaskMergeHDR()
{
    m_nKind = TASK_KIND_MERGE_HDR;
}

CAImage* CTaskMergeHDR::GetOutputImage()
{
    // Asked from any thread: the load task's list is read under its lock.
    if (auto* pLoad = dynamic_cast<CTaskLoadImages*>(m_pPrev);
        pLoad != nullptr && m_pImages == pLoad->GetLoadedItems()) {
        if (CAImage* pSingle = pLoad->GetSingleImage())
            return pSingle;
        return CTask::GetOutputImage();
    }
    if (m_pImages != nullptr && m_pImages->size() == 1 && (*m_pImages)[0] != nullptr)
        return (*m_pImages)[0]->m_pImage.get();
    return CTask::GetOutputImage();
}

std::unique_ptr<CTaskParams> CTaskMergeHDR::CreateParams()
{
    auto p = std::make_unique<CTaskParamsMergeHDR>();
    p->m_bRemoveGhosts = g_app.settings.bDefaultDeghosting;
    p->m_bAlignImages = g_app.settings.bDefaultAlignImages;
    p->m_nHdrMode = g_app.settings.nDefaultHDRMode;
    return p;
}

int32_t CTaskMergeHDR::GetPanoramaMode()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* p = static_cast<const CTaskParamsMergeHDR*>(m_pParams.get());
    return p != nullptr ? p->m_nPanoramaMode : 0;
}

bool CTaskMergeHDR::ReleaseCache(CTask* pReader)
{
    // The fusion task reads the caches; the load task replaces the items
    // and drops their caches while it runs.
    if (pReader != nullptr && (pReader->m_nKind == TASK_KIND_FUSION || pReader->m_nKind == TASK_KIND_LOAD_IMAGES))
        return false;
    if (m_pImages == nullptr)
        return false;
    CThumbProjectList& items = *m_pImages;
    for (auto& pItem : items)
        if (pItem && pItem->m_pWeightMap) {
            pItem->m_pWeightMap.reset();
            m_nBuiltHdrMode = -1;
            m_bDirty = true;
            return true;
        }
    bool bFreed = false;
    for (auto& pItem : items)
        if (pItem && pItem->m_pLumaMap) {
            pItem->m_pLumaMap.reset();
            bFreed = true;
        }
    if (!bFreed) {
        for (auto& pItem : items)
            if (pItem && pItem->m_pWorkImage)
                bFreed = true;
        // Flags alone free nothing: they stay while no working image exists.
        if (bFreed) {
            for (auto& pItem : items)
                if (pItem) {
                    pItem->m_pWorkImage.reset();
                    pItem->m_bAligned = false;
                }
            m_bGhostFree = false;
        }
    }
    if (!bFreed)
        return false;
    m_nBuiltHdrMode = -1;
    m_bDirty = true;
    return true;
}

void CTaskMergeHDR::ReleaseItemCaches()
{
    if (m_pImages != nullptr)
        for (auto& pItem : *m_pImages)
            if (pItem)
                pItem->ReleaseMergeData();
    m_nBuiltHdrMode = -1;
    m_bGhostFree = false;
}

bool CTaskMergeHDR::HoldsGhostFreeCopies() const
{
    if (!m_bGhostFree || m_pImages == nullptr)
        return false;
    for (const auto& pItem : *m_pImages)
        if (pItem == nullptr || pItem->m_pWorkImage == nullptr)
            return false;
    return true;
}

void CTaskMergeHDR::DeleteWeightMaps()
{
    for (auto& pItem : *m_pImages)
        if (pItem)
            pItem->m_pWeightMap.reset();
    m_nBuiltHdrMode = -1;
}

bool CTaskMergeHDR::TakeStage(int32_t nStep, int32_t nRunStage, const CTaskParamsMergeHDR& p)
{
    if (m_pfnBeforeStage)
        m_pfnBeforeStage(nStep);
    // A run started at a later stage has passed the earlier ones already.
    if (nStep >= nRunStage)
        PassStage(nStep);
    return !m_pParamsLast->IsEqual(p);
}

int32_t CTaskMergeHDR::Align()
{
    CThumbProjectList& items = *m_pImages;
    std::vector<SAlignItem> align(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        CThumbItemProject& item = *items[i];
        // Maps made from the images before alignment no longer fit them.
        item.m_bAligned = false;
        item.m_pWorkImage.reset();
        item.m_pWeightMap.reset();
        align[i].m_pImage = item.m_pImage.get();
        align[i].m_strPath = item.GetPath().string();
        align[i].m_pOwner = &item;
    }
    m_nBuiltHdrMode = -1;
    m_bGhostFree = false;
    // A pass whose result is wanted once lets each source go as soon as its
    // aligned copy exists (nothing after the alignment reads it), rather
    // than holding every source beside every copy.
    AlignCopiedFn pfnCopied;
    auto* pLoad = dynamic_cast<CTaskLoadImages*>(m_pPrev);
    if (m_pTasks != nullptr && m_pTasks->m_bReleaseBehind && pLoad != nullptr && m_pImages == pLoad->GetLoadedItems())
        pfnCopied = [pLoad](SAlignItem& a) { pLoad->ReleaseSource(static_cast<const CThumbItemProject*>(a.m_pOwner)); };
    const int32_t r = AlignImages(this, align, pfnCopied);
    if (r != 1)
        return r;
    for (size_t i = 0; i < items.size(); ++i) {
        if (align[i].m_pWorkImage)
            items[i]->m_pWorkImage = std::move(align[i].m_pWorkImage);
        items[i]->m_bAligned = align[i].m_bAligned;
    }
    return 1;
}

int32_t CTaskMergeHDR::Run(int32_t nStage)
{
    if (m_pImages == nullptr || m_pImages->empty())
        return TASK_RESULT_DONE;
    if (m_pParamsLast == nullptr)
        return TASK_RESULT_FAILED;
    for (const auto& pItem : *m_pImages)
        if (pItem == nullptr)
            return TASK_RESULT_FAILED;
    CThumbProjectList& items = *m_pImages;
    const size_t n = items.size();

    // A ghost removal this run owes: decided by a round and kept when a
    // checkpoint makes the decisions again before it ran.
    bool bDeghostDue = false;
    // What the start stage asks for (a full run, or new maps) is done by the
    // first round; later rounds only follow the changes they took in.
    bool bFirstRound = true;
    CTaskParamsMergeHDR p;
    for (;; bFirstRound = false) {
        p.CopyFrom(*m_pParamsLast);

        int32_t r = PrepareBorders();
        if (r != 1)
            return r;
        // The exposures of a merge share one size: when any source image
        // changed, every item starts again.
        if (m_bBordersChanged)
            ReleaseItemCaches();

        const bool bReset = p.m_bPanorama || p.m_bAlignImages != m_bLastAlign || m_nRunMode == RUN_MODE_PRESET_PREVIEW
            || n == 1 || m_bBordersChanged;
        m_bLastAlign = p.m_bAlignImages;
        if (bReset || (!p.m_bRemoveGhosts && p.m_bRemoveGhosts != m_bLastRemoveGhosts))
            ReleaseItemCaches();
        const bool bFullRun = bFirstRound && nStage == 0;
        if (bReset || p.m_bRemoveGhosts != m_bLastRemoveGhosts || bFullRun
            || (bFirstRound && nStage == kMergeStageMaps))
            DeleteWeightMaps();
        if (n == 1)
            return TASK_RESULT_DONE;
        // A full run cleans the working images again unless they already are
        // ghost-free copies (a run after memory was given back): cleaning a
        // cleaned copy would change it again.
        if (p.m_bRemoveGhosts && m_nRunMode != RUN_MODE_PRESET_PREVIEW
            && (p.m_bRemoveGhosts != m_bLastRemoveGhosts || bReset || (bFullRun && !HoldsGhostFreeCopies())))
            bDeghostDue = true;

        const auto retake = [&] {
            // The maps on hand were made for the old mode.
            if (m_pParamsLast->IsEqual(p))
                return false;
            if (static_cast<const CTaskParamsMergeHDR&>(*m_pParamsLast).m_nHdrMode != p.m_nHdrMode)
                DeleteWeightMaps();
            return true;
        };

        if (TakeStage(kMergeStageAlign, nStage, p) && retake())
            continue;
        const bool bAlignWanted = (p.m_bAlignImages && !p.m_bPanorama
                                      && (m_nRunMode == RUN_MODE_INTERACTIVE || m_nRunMode == RUN_MODE_BATCH))
            || (m_nRunMode == RUN_MODE_PRESET_PREVIEW && g_app.settings.bAlignPresetImages);
        bool bAnyUnaligned = false;
        for (const auto& pItem : items)
            bAnyUnaligned = bAnyUnaligned || !pItem->m_bAligned;
        if (bAlignWanted && bAnyUnaligned) {
            r = Align();
            if (r != 1)
                return r;
            if (p.m_bRemoveGhosts)
                bDeghostDue = true;
        }

        if (TakeStage(kMergeStageGhosts, nStage, p) && retake())
            continue;
        m_bLastRemoveGhosts = p.m_bRemoveGhosts;
        if (bDeghostDue && p.m_bRemoveGhosts) {
            DeleteWeightMaps();
            r = RemoveGhosts(this, items);
            if (r != 1) {
                ReleaseItemCaches();
                return r;
            }
            m_bGhostFree = true;
        }
        bDeghostDue = false;

        if (TakeStage(kMergeStageMaps, nStage, p) && retake())
            continue;
        const int32_t nMode = EffectiveHdrMode(p.m_nHdrMode);
        m_nBuiltHdrMode = -1;
        if (nMode == HDR_MODE_NATURAL && m_pTasks != nullptr && m_pTasks->m_bReleaseBehind) {
            // The maps of mode 2 are gray copies of the merge images; a pass
            // whose result is wanted once does without them (the fusion
            // measures its curves from the images), rather than holding a
            // copy of every exposure beside the exposures.
            for (auto& pItem : items)
                pItem->m_pLumaMap.reset();
            r = 1;
        } else {
            r = BuildHdrMaps(this, items, nMode, m_nRunMode);
        }
        if (r != 1) {
            ReleaseItemCaches();
            return r;
        }
        m_nBuiltHdrMode = nMode;
        return TASK_RESULT_DONE;
    }
}
