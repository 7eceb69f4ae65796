/*
 * Loads, stores and compares the tone-mapping settings, and runs the task that keeps its
 * intermediate images and tables between runs. Loading reads into a copy, converts old
 * edge-detection codes, clamps every value and only then commits. Run adds borders to the input
 * and reuses or allocates the output. It then loops in rounds: it builds the microcontrast caches
 * until a call makes nothing, then the detail caches, passes the final checkpoint, derives the
 * gains and tables, and restarts a round whenever a cache does not match the snapshot. When every
 * cache matches, it hands the rows to the parallel row routine.
 */
#include "tasks/tone/CTaskToneMapping.h"

#include "image/core/SafeConvert.h"
#include "image/pixels/CAImageYUV16.h"
#include "tasks/framework/CTasks.h"
#include "tasks/framework/RowSplitter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

// ---------------------------------------------------------------------------
// Parameter record

void CTaskParamsMapping::CopyFrom(const CTaskParams& other)
{
    // The base fields are copied first; the static_cast requires other to be a CTaskParamsMapping,
    // whereas IsEqual checks the type with dynamic_cast.
    CTaskParams::CopyFrom(other);
    const auto& o = static_cast<const CTaskParamsMapping&>(other);
    bMicrocontrast = o.bMicrocontrast;
    nShadows = o.nShadows;
    nLights = o.nLights;
    nStrength = o.nStrength;
    nNoiseReduction = o.nNoiseReduction;
    nColor = o.nColor;
    nEdgeDetection = o.nEdgeDetection;
    nReserved = o.nReserved;
    nOverburnProtection = o.nOverburnProtection;
    bDetails = o.bDetails;
    nDetailsNoiseReduction = o.nDetailsNoiseReduction;
    nSmallContrasts = o.nSmallContrasts;
    nLargeContrasts = o.nLargeContrasts;
    bColorDetection = o.bColorDetection;
    bGreaterNoiseRange = o.bGreaterNoiseRange;
    bHighContrast = o.bHighContrast;
    nDetailsEdgeDetection = o.nDetailsEdgeDetection;
}

bool CTaskParamsMapping::IsEqual(const CTaskParams& other) const
{
    const auto* o = dynamic_cast<const CTaskParamsMapping*>(&other);
    // A record of another type compares unequal instead of being read as this type.
    return o != nullptr && CTaskParams::IsEqual(other) && bMicrocontrast == o->bMicrocontrast && nShadows == o->nShadows
        && nLights == o->nLights && nStrength == o->nStrength && nNoiseReduction == o->nNoiseReduction
        && nColor == o->nColor && nEdgeDetection == o->nEdgeDetection && nReserved == o->nReserved
        && nOverburnProtection == o->nOverburnProtection && bDetails == o->bDetails
        && nDetailsNoiseReduction == o->nDetailsNoiseReduction && nSmallContrasts == o->nSmallContrasts
        && nLargeContrasts == o->nLargeContrasts && bColorDetection == o->bColorDetection
        && bGreaterNoiseRange == o->bGreaterNoiseRange && bHighContrast == o->bHighContrast
        && nDetailsEdgeDetection == o->nDetailsEdgeDetection;
}

void CTaskParamsMapping::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        CTaskParams::Serialize(ar);
        // The int32 zero after nShadows is a reserved slot that loading reads into nSkip; this
        // order must stay identical to the loading branch below.
        ar << static_cast<int16_t>(bMicrocontrast ? 1 : 0) << nShadows << int32_t { 0 } << nLights << nColor
           << nStrength << nNoiseReduction << nEdgeDetection;
        ar << static_cast<int16_t>(bDetails ? 1 : 0) << nDetailsNoiseReduction << nSmallContrasts << nLargeContrasts
           << int32_t { 0 } << nDetailsEdgeDetection;
        // Both detection flags share one word: bit 0 is Color Detection, bit 1 Greater Noise
        // range, so both on store 3.
        ar << static_cast<int32_t>((bColorDetection ? 1 : 0) | (bGreaterNoiseRange ? 2 : 0)) << bHighContrast
           << nReserved << nOverburnProtection;
        return;
    }

    // Read into a copy: a record that cannot be read stays as it was.
    CTaskParamsMapping r;
    // Fields the schema does not contain keep the current values, because r starts as a copy of
    // this record.
    r.CopyFrom(*this);
    const uint32_t nSchema = ar.GetObjectSchema();
    int16_t nMicro = 0, nDetails = 0;
    int32_t nSkip = 0, nFlags = 0;
    // Every field is read before the archive state is checked once, so a short record changes
    // nothing.
    r.CTaskParams::Serialize(ar);
    ar >> nMicro >> r.nShadows >> nSkip >> r.nLights >> r.nColor >> r.nStrength >> r.nNoiseReduction
        >> r.nEdgeDetection;
    ar >> nDetails >> r.nDetailsNoiseReduction >> r.nSmallContrasts >> r.nLargeContrasts >> nSkip
        >> r.nDetailsEdgeDetection >> nFlags >> r.bHighContrast;
    // Only schema 50 and later store the reserved value and Overburn Protection; older records
    // keep the copied values until the defaults below.
    if (nSchema >= 50)
        ar >> r.nReserved >> r.nOverburnProtection;
    if (!ar.IsOk())
        return;
    r.bMicrocontrast = nMicro != 0;
    r.bDetails = nDetails != 0;
    r.bColorDetection = (nFlags & 1) != 0;
    r.bGreaterNoiseRange = (nFlags & 2) != 0;
    // Schema 49 and older read a colour value but always get 100.
    if (nSchema < 50)
        r.nColor = 100;
    if (nSchema < 54)
        r.nOverburnProtection = 50;

    int32_t& e = r.nEdgeDetection;
    // Old edge-detection codes are converted in two steps. For example, at schema 40 a stored 1
    // becomes 2, then kOld[2] = 0; at schema 48 a stored 0 becomes kOld[0] = 3 and is then clamped
    // to 2.
    if (nSchema < 47 && (e == 0 || e == 1))
        e += 1;
    if (nSchema < 49 && e >= 0 && e <= 3) {
        static constexpr int32_t kOld[4] = { 3, 1, 0, 2 };
        e = kOld[e];
    }
    // Every value within the range its control offers: a damaged file must
    // not index past a table or overflow the arithmetic.
    e = std::clamp(e, 0, 2);
    r.nDetailsEdgeDetection = std::clamp(r.nDetailsEdgeDetection, 0, 3);
    r.nDetailsNoiseReduction = std::clamp(r.nDetailsNoiseReduction, 0, 100);
    r.nSmallContrasts = std::clamp(r.nSmallContrasts, 0, 300);
    r.nLargeContrasts = std::clamp(r.nLargeContrasts, 0, 300);
    r.nNoiseReduction = std::clamp(r.nNoiseReduction, 0, 3);
    r.nShadows = std::clamp(r.nShadows, 0, 100);
    r.nLights = std::clamp(r.nLights, -100, 100);
    r.nStrength = std::clamp(r.nStrength, 0, 300);
    r.nColor = std::clamp(r.nColor, 0, 100);
    r.nOverburnProtection = std::clamp(r.nOverburnProtection, 0, 100);
    // The whole record is replaced only after every value has been converted and clamped.
    CopyFrom(r);
}

bool CTaskParamsMapping::IsMicrocontrastActive() const
{
    // With Strength, Shadows and Lights all zero the part counts as neutral even when switched on.
    return m_bEnabled && bMicrocontrast && (nStrength != 0 || nShadows != 0 || nLights != 0);
}

bool CTaskParamsMapping::IsDetailsActive() const
{
    return m_bEnabled && bDetails && (nSmallContrasts != 0 || nLargeContrasts != 0);
}

// ---------------------------------------------------------------------------
// Task

CTaskMapping::CTaskMapping()
{
    m_nKind = TASK_KIND_TONE_MAPPING;
}

CTaskMapping::~CTaskMapping()
{
    m_tables.FreeToneLut();
    m_tables.FreeChromaLut();
    m_images.FreeImages();
}

bool CTaskMapping::IsEnabled(int32_t nPart)
{
    // The recursive mutex guards m_pParams against a concurrent change; a null record reports the
    // part as off.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* p = static_cast<const CTaskParamsMapping*>(m_pParams.get());
    if (p == nullptr)
        return false;
    return nPart == 0 ? p->bMicrocontrast : nPart == 1 ? p->bDetails : false;
}

void CTaskMapping::SetEnabled(int32_t nPart, bool bEnabled)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto* p = static_cast<CTaskParamsMapping*>(m_pParams.get());
    if (p == nullptr)
        return;
    if (nPart == 0)
        p->bMicrocontrast = bEnabled;
    else if (nPart == 1)
        p->bDetails = bEnabled;
}

bool CTaskMapping::CreateOutput()
{
    return CreateOwnedOutput<CAImageYUV16>();
}

bool CTaskMapping::IsBypassed()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* p = static_cast<const CTaskParamsMapping*>(m_pParams.get());
    // A missing record counts as bypassed.
    return p == nullptr || (!p->IsMicrocontrastActive() && !p->IsDetailsActive());
}

std::unique_ptr<CTaskParams> CTaskMapping::CreateParams()
{
    return std::make_unique<CTaskParamsMapping>();
}

bool CTaskMapping::ReleaseCache(CTask* /*pRequester*/)
{
    // Each call frees at most one cache and returns true, so a caller can repeat until it returns
    // false; the edge map goes first.
    if (!m_images.m_imageEdges.IsEmpty()) {
        m_images.m_imageEdges.FreeData();
        return true;
    }
    if (m_tables.FreeToneLut())
        return true;
    if (m_tables.FreeChromaLut())
        return true;
    for (CAImage* p : { &m_images.m_imageDenoised, &m_images.m_imageBase0, &m_images.m_imageBase2,
             &m_images.m_imageBase1, &m_images.m_imageDetail[0] })
        if (!p->IsEmpty()) {
            p->FreeData();
            return true;
        }
    // The two detail bands are freed together, and the result says whether either held data.
    const bool bAny = !m_images.m_imageDetail[1].IsEmpty() || !m_images.m_imageDetail[2].IsEmpty();
    m_images.m_imageDetail[1].FreeData();
    m_images.m_imageDetail[2].FreeData();
    return bAny;
}

void CTaskMapping::OnProcessingRestart(CTask* pStartTask)
{
    // Only a restart from an earlier task drops the caches. Setting the tone table's shadows key
    // to -999 makes it differ from any loaded Shadows value (0..100). A quartile of -1 makes Run
    // measure the histogram again.
    if (!StartsBefore(pStartTask))
        return;
    m_images.FreeImages();
    m_tables.m_nKeyShadows = -999;
    m_nQuartile = -1;
}

// One round of the microcontrast caches with the snapshot as it stands after
// the checkpoint of stage 0, which takes in every change the running pass
// absorbed. Returns 1 when nothing had to be made, 2 when something was made
// (the caller checks again), else the failing result.
int32_t CTaskMapping::BuildMicrocontrastCaches(CAImageYUV16& input)
{
    // The settings are read only after this checkpoint, so the check below uses the snapshot that
    // includes any absorbed change.
    m_images.PassStage(0);
    const auto& p = static_cast<const CTaskParamsMapping&>(*m_pParamsLast);
    if (!p.bMicrocontrast)
        return 1;
    CAImageGrayScale16& M = m_images.BaseImage(p.nEdgeDetection);
    const bool bActive = p.nStrength != 0 || p.nShadows != 0 || p.nLights != 0;
    const bool bNeedBase = M.IsEmpty() && bActive;
    // A new noise-reduction level discards the denoised luma made for the old one; level 0 needs
    // no denoised luma at all.
    if (m_images.m_nKeyNoiseReduction != p.nNoiseReduction) {
        m_images.m_imageDenoised.FreeData();
        m_images.m_nKeyNoiseReduction = p.nNoiseReduction;
    }
    const bool bNeedDenoised = bActive && m_images.m_imageDenoised.IsEmpty() && m_images.m_nKeyNoiseReduction != 0;
    if (!bNeedBase && !bNeedDenoised)
        return 1;
    const int32_t nMode = std::clamp(p.nEdgeDetection, 0, 2);
    int32_t r = 1;
    // The base, the denoised luma and then the edge blend of the base are built in that order,
    // each only if the previous step returned 1. Returning 2 makes the caller call again: that
    // call returns 1 once nothing is missing.
    if (bNeedBase)
        r = m_images.BuildBaseImage(input, M, 14.0f, 1.0f, nMode);
    if (r == 1 && bNeedDenoised)
        r = m_images.BuildDenoisedImage(input, 3.0f);
    if (r == 1 && bNeedBase)
        r = m_images.BlendBaseAtEdges(input, M);
    return r == 1 ? 2 : r;
}

// One round of the detail caches, after the checkpoint of the lowest stage
// whose settings they read. Results as BuildMicrocontrastCaches.
int32_t CTaskMapping::BuildDetailsCaches(CAImageYUV16& input)
{
    const auto& p = static_cast<const CTaskParamsMapping&>(*m_pParamsLast);
    // The switch is tested before the checkpoint to skip it when details are off, and again after
    // it because the checkpoint can take in a change of the switch.
    if (!p.bDetails)
        return 1;
    m_images.PassStage(11);
    if (!p.bDetails)
        return 1;
    CToneMapImages& im = m_images;
    // The two detail bands depend on the details' edge detection and Color Detection, and the
    // detail base on Greater Noise range; a changed key frees only the images it governs.
    if (im.m_nKeyDetailsEdge != p.nDetailsEdgeDetection || im.m_bKeyColorDetection != p.bColorDetection) {
        im.m_imageDetail[1].FreeData();
        im.m_imageDetail[2].FreeData();
        im.m_nKeyDetailsEdge = p.nDetailsEdgeDetection;
        im.m_bKeyColorDetection = p.bColorDetection;
    }
    if (im.m_bKeyGreaterNoise != p.bGreaterNoiseRange) {
        im.m_imageDetail[0].FreeData();
        im.m_bKeyGreaterNoise = p.bGreaterNoiseRange;
    }
    // With both contrasts at zero nothing is built, but the keys above are already current.
    if (p.nSmallContrasts == 0 && p.nLargeContrasts == 0)
        return 1;
    bool bBuilt = false;
    int32_t r = 1;
    // The images are made for their keys: a change taken in by a checkpoint
    // inside a routine is seen by the next round.
    if (im.m_imageDetail[0].IsEmpty()) {
        // The builders get the key values rather than p, so each image always matches its key even
        // if p changes during the build.
        r = im.BuildDetailBase(input, im.m_bKeyGreaterNoise);
        bBuilt = true;
    }
    if (r == 1 && (im.m_imageDetail[1].IsEmpty() || im.m_imageDetail[2].IsEmpty())) {
        r = im.BuildDetailBands(input, 2.5f, 1.25f, im.m_bKeyColorDetection, im.m_nKeyDetailsEdge);
        bBuilt = true;
    }
    if (r != 1)
        return r;
    return bBuilt ? 2 : 1;
}

namespace {

// Output = input over the nominal area, for a final pass with nothing to do.
int32_t CopyInputRows(ParallelBlock* pBlock)
{
    // by is the vertical border: for an input of 1100 rows and an output of 1000 rows, output row
    // 0 reads input row 50.
    const auto* c = static_cast<const MappingRowContext*>(pBlock->pContext);
    const CAImage* pInY = c->pInput->m_pLuma;
    const CAImage* pInUV = c->pInput->m_pChroma;
    CAImage* pOutY = c->pOutput->m_pLuma;
    CAImage* pOutUV = c->pOutput->m_pChroma;
    const uint32_t W = pOutY->m_nWidth;
    const uint32_t by = pInY->m_nHeight >= pOutY->m_nHeight ? (pInY->m_nHeight - pOutY->m_nHeight) / 2 : 0;
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        const uint32_t yb = static_cast<uint32_t>(y) + by;
        // A luma row takes W*2 bytes and a chroma row W*4 bytes.
        std::memcpy(pOutY->GetRow(static_cast<uint32_t>(y)), pInY->GetRow(yb), static_cast<size_t>(W) * 2);
        std::memcpy(pOutUV->GetRow(static_cast<uint32_t>(y)), pInUV->GetRow(yb), static_cast<size_t>(W) * 4);
    }
    return 1;
}

// Readies an output whose own planes already have the size W x H for
// another pass, in the state a fresh allocation leaves (no source type, the
// input's nominal size): the base class would free and allocate both planes
// again. False when the planes cannot be kept as they are.
bool ReuseOutputPlanes(CAImageYUV16& output, const CAImage& input, uint32_t W, uint32_t H)
{
    CAImage* planes[2] = { &output.m_luma, &output.m_chroma };
    // Reuse needs an output that owns its two member planes and has the same W x H as this pass.
    if (output.m_pLuma != planes[0] || output.m_pChroma != planes[1] || output.m_nWidth != W || output.m_nHeight != H)
        return false;
    for (const CAImage* pPlane : planes)
        if (pPlane->m_pData == nullptr || pPlane->m_nWidth != W || pPlane->m_nHeight != H)
            return false;
    // The image and both planes get the state of a fresh allocation; the input's nominal size is
    // then copied over if the input has one.
    for (CAImage* pImage : { static_cast<CAImage*>(&output), planes[0], planes[1] }) {
        pImage->m_nSourceType = SOURCE_NONE;
        pImage->m_nNominalWidth = pImage->m_nNominalHeight = 0;
        pImage->m_bNominalSize = false;
    }
    if (input.m_bNominalSize)
        output.SetNominalSize(input.m_nNominalWidth, input.m_nNominalHeight);
    return true;
}

} // namespace

int32_t CTaskMapping::Run(int32_t /*nStage*/)
{
    // This stays null on every failure path and is set only once a row routine has been chosen.
    m_pfnLastRows = nullptr;
    auto* pInput = dynamic_cast<CAImageYUV16*>(GetInputImage());
    if (pInput == nullptr || pInput->IsEmpty())
        return TASK_RESULT_FAILED;
    // The border covers twice the base blur's reach: sqrt(14² + 1) ≈ 14.04 percent, converted to
    // pixels. If that gives 70.2, the border is 140.
    const float r = pInput->PercentToPixels(std::sqrt(14.0f * 14.0f + 1.0f));
    if (!AddInputBorders(2 * TruncToInt32(r)))
        return TASK_RESULT_FAILED;
    const uint32_t W = pInput->GetWidth(true), H = pInput->GetHeight(true);
    auto* pOutput = dynamic_cast<CAImageYUV16*>(m_pOutput.get());
    // Reusing matching planes avoids freeing and reallocating them; AllocOutput runs only when
    // reuse is refused.
    if (pOutput == nullptr || (!ReuseOutputPlanes(*pOutput, *pInput, W, H) && !AllocOutput(W, H)))
        return TASK_RESULT_FAILED;
    // p is a reference, not a copy, so reads after each checkpoint see what the record holds at
    // that moment.
    const auto& p = static_cast<const CTaskParamsMapping&>(*m_pParamsLast);

    // Caches, then the final pass. Every round reads the snapshot after a
    // checkpoint; the final checks run after the checkpoint of stage 30,
    // after which any change restarts the task, so the pass never uses a
    // cache made for other settings.
    bool bFromDetails = false;
    for (int32_t nRound = 0;; ++nRound) {
        // A run of more than 65 rounds, as when settings keep changing, gives up and fails.
        if (nRound > 64)
            return TASK_RESULT_FAILED;
        int32_t rc;
        // A round started only for stale detail caches skips the microcontrast caches.
        if (!bFromDetails)
            while ((rc = BuildMicrocontrastCaches(*pInput)) == 2) { }
        else
            rc = 1;
        if (rc != 1)
            return rc;
        while ((rc = BuildDetailsCaches(*pInput)) == 2) { }
        if (rc != 1)
            return rc;

        m_images.PassStage(30);
        SetProgressText(vxstr::kToneMapping);
        SetRange(0, 100);
        m_nPercent = 0;

        const int32_t nEdge = std::clamp(p.nEdgeDetection, 0, 2);
        const int32_t nDetailsEdge = std::clamp(p.nDetailsEdgeDetection, 0, 3);
        static constexpr double kGainOfMode[3] = { 0.8, 0.9, 1.0 };
        static constexpr double kDetailScale[4] = { 1.1, 1.5, 2.3, 2.7 };
        // Example: Strength 100 in edge mode 1 gives Hs = 90, so F = 720 and G = 1800. Small
        // contrasts of 50 in details edge mode 2 give w = 3.91 and kSmall = 195. A details noise
        // reduction of 40 then gives kFine = 117; the product is formed in 64 bits.
        const int32_t Hs = TruncToInt32(p.nStrength * kGainOfMode[nEdge]);
        const double w = kDetailScale[nDetailsEdge] * 1.7;
        const int32_t kSmall = TruncToInt32(p.nSmallContrasts * w);
        const int32_t kFine
            = static_cast<int32_t>(static_cast<int64_t>(kSmall) * (100 - p.nDetailsNoiseReduction) / 100);
        const int32_t kLarge = TruncToInt32(p.nLargeContrasts * w);
        static constexpr int32_t kBlack[3] = { 12, 8, 2 }, kWhite[3] = { 30, 20, 6 };
        const int32_t F = kBlack[nEdge] * Hs, G = kWhite[nEdge] * Hs;

        // The quartile is measured once per input from luma histogram 3, on the workers if
        // possible, otherwise on this thread.
        if (m_nQuartile == -1) {
            if (!ComputeLumaHistogramsOnWorkers(*pInput->m_pLuma))
                pInput->m_pLuma->ComputeHistograms(false);
            m_nQuartile = static_cast<int32_t>(pInput->m_pLuma->m_histogram[3].GetLowPercentile(25000, false));
        }
        // The second argument is true when the edge mode differs from the one the tables were last
        // built for; the key is updated only after both tables succeed.
        if (!m_tables.BuildToneLut(this, m_nKeyEdgeDetection != p.nEdgeDetection, p.nShadows, p.nLights, Hs,
                m_nQuartile, F, G, p.nOverburnProtection)
            || !m_tables.BuildChromaLut(this, Hs, p.nColor))
            return TASK_RESULT_NO_MEMORY;
        m_nKeyEdgeDetection = p.nEdgeDetection;

        // The groups are tested on the snapshot the caches were made from
        // (the current record may already hold a change still to come).
        const bool bDetailsOn = p.IsDetailsActive();
        const bool bMicroOn = p.IsMicrocontrastActive();
        CToneMapImages& im = m_images;
        CAImageGrayScale16& M = im.BaseImage(nEdge);
        // Stale detail caches restart the loop at the detail caches only; stale microcontrast
        // caches restart a full round.
        if (bDetailsOn
            && (im.m_imageDetail[0].IsEmpty() || im.m_imageDetail[1].IsEmpty() || im.m_imageDetail[2].IsEmpty()
                || im.m_bKeyGreaterNoise != p.bGreaterNoiseRange)) {
            bFromDetails = true;
            continue;
        }
        if (bMicroOn
            && (M.IsEmpty() || im.m_nKeyNoiseReduction != p.nNoiseReduction
                || (im.m_nKeyNoiseReduction != 0 && im.m_imageDenoised.IsEmpty()))) {
            bFromDetails = false;
            continue;
        }

        MappingRowContext ctx;
        ctx.pOutput = pOutput;
        ctx.pInput = pInput;
        ctx.pLuma = pInput->m_pLuma;
        ctx.pBase = &M;
        ctx.pDenoised = &im.m_imageDenoised;
        ctx.pToneLut = m_tables.GetToneLut();
        ctx.pChromaLut = m_tables.GetChromaLut();
        ctx.nGain = Hs;
        ctx.nColor = p.nColor;
        ctx.pDetailBase = &im.m_imageDetail[0];
        ctx.pDetailInner = &im.m_imageDetail[1];
        ctx.pDetailBand = &im.m_imageDetail[2];
        ctx.nFine = kFine;
        ctx.nSmall = kSmall;
        ctx.nLarge = kLarge;
        // Workers take rows from this shared counter. It lives on this frame, which is safe
        // because the pass finishes before Run returns.
        std::atomic<int32_t> nNextRow { 0 };
        ctx.pNextRow = &nNextRow;
        // The routine depends on which groups are on, on High Contrast and on the noise level the
        // denoised luma was made for.
        MapRowsFunc pfn = SelectMapRows(bMicroOn, bDetailsOn, p.bHighContrast != 0, im.m_nKeyNoiseReduction);
        m_pfnLastRows = pfn;
        // Neither group on (the current record was neutral only later):
        // the output still has to be the input, not unwritten memory.
        return RunParallel(this, pfn != nullptr ? pfn : CopyInputRows, static_cast<int32_t>(H), &ctx);
    }
}
