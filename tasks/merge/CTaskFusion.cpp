#include "tasks/merge/CTaskFusion.h"

#include "image/colour/LutBuilders.h"
#include "image/core/HugePages.h"
#include "image/core/ImageBufferPool.h"
#include "image/core/SafeConvert.h"
#include "image/core/Strings.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageRGB16.h"
#include "tasks/framework/CTasks.h"
#include "tasks/merge/GhostRemoval.h"
#include "tasks/merge/HdrMaps.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Parameter record

void CTaskParamsFusion::CopyFrom(const CTaskParams& other)
{
    CTaskParams::CopyFrom(other);
    const auto& o = static_cast<const CTaskParamsFusion&>(other);
    m_nLevel = o.m_nLevel;
    m_nValue = o.m_nValue;
}

bool CTaskParamsFusion::IsEqual(const CTaskParams& other) const
{
    const auto* o = dynamic_cast<const CTaskParamsFusion*>(&other);
    return o != nullptr && CTaskParams::IsEqual(other) && m_nLevel == o->m_nLevel && m_nValue == o->m_nValue;
}

void CTaskParamsFusion::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        ar << m_nLevel << m_nValue << int32_t { 0 } << int32_t { 0 };
        return;
    }
    int32_t nLevel = 0, nValue = 0, nSkip = 0;
    ar >> nLevel >> nValue >> nSkip >> nSkip;
    if (!ar.IsOk())
        return;
    const uint32_t nSchema = ar.GetObjectSchema();
    if (nSchema < kFusionLevelShiftSchema)
        nLevel = static_cast<int32_t>(std::max<int64_t>(-5, static_cast<int64_t>(nLevel) - 1));
    if (nSchema < kFusionLevelResetSchema)
        nLevel = 0;
    m_nLevel = nLevel;
    m_nValue = nValue;
}

// ---------------------------------------------------------------------------
// Tables and row passes

void BuildFusionWeights(uint16_t nMidGrey, float* pWeights)
{
    const float fScale = static_cast<float>(nMidGrey) * 0x1p-16f;
    for (int32_t v = 0; v < kFusionTableSize; ++v) {
        const float fv = static_cast<float>(v);
        const float x = fv * fScale * 0x1p-15f + 1e-5f;
        const float w = 1.0f - (fv * 0x1p-16f - x) * 0.5f;
        pWeights[v] = w < 0.0f ? 0.0f : w;
    }
}

namespace {

// Pages go and are lent whole: the pages MoveWholePage moves.
constexpr uintptr_t kReleasePage = kHugePageBytes;

// Pages done that may wait for the output to take them over; the exposures
// give about three pages for each one the output's rows need.
constexpr size_t kMaxWaitingPages = 4;

} // namespace

CFusionPagesBehind::CFusionPagesBehind(
    const SFusionSource* pSources, int32_t nSources, uint32_t nOffsetY, uint32_t nHeight, size_t nCeiling)
    : m_nCeiling(nCeiling)
{
    m_sources.resize(static_cast<size_t>(std::max(nSources, int32_t(0))));
    for (size_t k = 0; k < m_sources.size(); ++k) {
        SPages& s = m_sources[k];
        s.uStride = pSources[k].uImageStride;
        s.nRow0 = reinterpret_cast<uintptr_t>(pSources[k].pImage) + size_t { nOffsetY } * s.uStride;
        s.nFirst = (s.nRow0 + kReleasePage - 1) & ~(kReleasePage - 1);
        s.nEnd = std::max(s.nFirst, (s.nRow0 + size_t { nHeight } * s.uStride) & ~(kReleasePage - 1));
        const size_t nPages = (s.nEnd - s.nFirst) / kReleasePage;
        s.left = std::make_unique<std::atomic<uint32_t>[]>(nPages);
        for (size_t i = 0; i < nPages; ++i)
            s.left[i].store(static_cast<uint32_t>(kReleasePage), std::memory_order_relaxed);
    }
}

void CFusionPagesBehind::RowDone(uint32_t y)
{
    for (SPages& s : m_sources) {
        const uintptr_t nBegin = std::max(s.nRow0 + size_t { y } * s.uStride, s.nFirst);
        const uintptr_t nEnd = std::min(s.nRow0 + (size_t { y } + 1) * s.uStride, s.nEnd);
        for (uintptr_t a = nBegin; a < nEnd;) {
            const uintptr_t nPage = a & ~(kReleasePage - 1);
            const uintptr_t b = std::min(nEnd, nPage + kReleasePage);
            const auto n = static_cast<uint32_t>(b - a);
            // Every read of the page's rows comes before its last count
            // (acquire-release): none is left when the page goes.
            if (s.left[(nPage - s.nFirst) / kReleasePage].fetch_sub(n, std::memory_order_acq_rel) == n)
                PageDone(nPage);
            a = b;
        }
    }
}

void CFusionPagesBehind::PageDone(uintptr_t nPage)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_nOutNext < m_nOutEnd && m_waiting.size() < kMaxWaitingPages) {
            m_waiting.push_back(nPage);
            return;
        }
    }
    ReleasePagesUnlessBelow(reinterpret_cast<void*>(nPage), kReleasePage, m_nCeiling);
}

void CFusionPagesBehind::LendTo(uint8_t* pOutput, size_t uStride, uint32_t nRows)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's buffers come from its own allocator, not from
    // mappings of whole pages: nothing is lent.
    (void)pOutput;
    (void)uStride;
    (void)nRows;
#else
    // Smaller images live in malloc's heaps, whose pages stay where they
    // are.
    if (size_t { nRows } * uStride < kMinPooledBytes)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nOutRow0 = reinterpret_cast<uintptr_t>(pOutput);
    m_uOutStride = uStride;
    m_nOutNext = (m_nOutRow0 + kReleasePage - 1) & ~(kReleasePage - 1);
    m_nOutEnd = std::max(m_nOutNext, (m_nOutRow0 + size_t { nRows } * uStride) & ~(kReleasePage - 1));
#endif
}

void CFusionPagesBehind::LendAhead(uint32_t nEndRow)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The whole pages that output rows [0, nEndRow) touch.
    const uintptr_t nLimit = std::min(
        m_nOutEnd, (m_nOutRow0 + size_t { nEndRow } * m_uOutStride + kReleasePage - 1) & ~(kReleasePage - 1));
    for (; m_nOutNext < nLimit; m_nOutNext += kReleasePage) {
        // A page that holds pages already (a reused buffer's) needs none.
        auto* pTarget = reinterpret_cast<void*>(m_nOutNext);
        if (m_waiting.empty() || CountResidentBytes(pTarget, kReleasePage) != 0)
            continue;
        const uintptr_t nFrom = m_waiting.back();
        m_waiting.pop_back();
        if (MoveWholePage(reinterpret_cast<void*>(nFrom), pTarget))
            ++m_nLent;
        else
            ReleasePagesUnlessBelow(reinterpret_cast<void*>(nFrom), kReleasePage, m_nCeiling);
    }
}

void CFusionPagesBehind::GiveBackWaiting()
{
    std::vector<uintptr_t> waiting;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        waiting.swap(m_waiting);
        m_nOutNext = m_nOutEnd;
    }
    for (uintptr_t nPage : waiting)
        ReleasePagesUnlessBelow(reinterpret_cast<void*>(nPage), kReleasePage, m_nCeiling);
}

size_t CFusionPagesBehind::PagesLent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nLent;
}

namespace {

// Walks one output row of the source window: fn(i, dx) for source column
// nOffsetX + i and output column dx = (nOffsetX + i) mod nWidth.
template <class F> inline void ForWindowRow(const SFusionRowContext& c, F&& fn)
{
    const uint32_t W = c.nWidth;
    const uint32_t x0 = c.nOffsetX % W;
    const uint32_t nFirstRun = W - x0;
    for (uint32_t i = 0; i < nFirstRun; ++i)
        fn(i, x0 + i);
    for (uint32_t i = nFirstRun; i < W; ++i)
        fn(i, i - nFirstRun);
}

// The same as two spans of consecutive pixels: fn(i, dx, n) for source
// columns nOffsetX + i .. and output columns dx .., n of them.
template <class F> inline void ForWindowSpans(const SFusionRowContext& c, F&& fn)
{
    const uint32_t W = c.nWidth;
    const uint32_t x0 = c.nOffsetX % W;
    const uint32_t nFirstRun = W - x0;
    fn(0, x0, nFirstRun);
    if (nFirstRun < W)
        fn(nFirstRun, 0, W - nFirstRun);
}

// The source rows of output row y, one per exposure, each at the window's
// first column.
void SourceRows(const SFusionRowContext& c, uint32_t y, const uint16_t** pRows)
{
    const size_t sy = static_cast<size_t>(y) + c.nOffsetY;
    for (int32_t k = 0; k < c.nSources; ++k) {
        const SFusionSource& s = c.pSources[k];
        pRows[k] = reinterpret_cast<const uint16_t*>(s.pImage + sy * s.uImageStride) + 3 * size_t { c.nOffsetX };
    }
}

// Phase 1's value of output row y: its first entry and the step between
// pixels.
inline uint16_t* LumaRow(const SFusionRowContext& c, uint32_t y, size_t& nStep)
{
    if (c.pLuma == nullptr) {
        nStep = 3;
        return reinterpret_cast<uint16_t*>(c.pOutput->GetRow(y));
    }
    nStep = 1;
    return reinterpret_cast<uint16_t*>(c.pLuma + static_cast<size_t>(y) * c.uLumaStride);
}

void SetBandProgress(ParallelBlock* pBlock, int32_t y)
{
    const int32_t nRows = pBlock->nEndRow - pBlock->nFirstRow;
    if (nRows > 0)
        pBlock->nPercent = static_cast<int32_t>(static_cast<int64_t>(y + 1 - pBlock->nFirstRow) * 100 / nRows);
}

} // namespace

int32_t FuseLuminanceRows(ParallelBlock* pBlock)
{
    const auto& c = *static_cast<const SFusionRowContext*>(pBlock->pContext);
    if (pBlock->nIndex < 0 || pBlock->nIndex >= kFusionMaxBands || c.nSources <= 0)
        return -1;
    CHistogram& hist = c.pHistograms[pBlock->nIndex];
    std::vector<const uint16_t*> rows(static_cast<size_t>(c.nSources));
    std::vector<const uint16_t*> spanRows(static_cast<size_t>(c.nSources));
    std::vector<const float*> weights(static_cast<size_t>(c.nSources));
    const SFusionSource* src = c.pSources;
    const int32_t n = c.nSources;
    for (int32_t k = 0; k < n; ++k)
        weights[static_cast<size_t>(k)] = src[k].pLumaWeights;
    const bool bVectors = c.bVectors && CpuHasAvx2();
    // Each row is fused alone and the histogram counts are integers: any
    // split of the rows gives the same output and the same totals.
    auto fuseRow = [&](int32_t y) {
        SourceRows(c, static_cast<uint32_t>(y), rows.data());
        size_t nStep = 0;
        uint16_t* luma = LumaRow(c, static_cast<uint32_t>(y), nStep);
        auto pixel = [&](uint32_t i, uint32_t dx) {
            float fSumW = 0.0f, fSumYW = 0.0f;
            for (int32_t k = n - 1; k >= 0; --k) {
                const uint32_t Y = FusionLuminance(rows[static_cast<size_t>(k)] + 3 * size_t { i });
                const float w = src[k].pLumaWeights[Y];
                fSumW += w;
                fSumYW += static_cast<float>(Y) * w;
            }
            const uint16_t f = fSumW > 0.0f ? TruncToUint16(fSumYW / fSumW) : uint16_t { 0 };
            luma[nStep * dx] = f;
            ++hist.m_bins[f >> 8];
        };
        ForWindowSpans(c, [&](uint32_t i0, uint32_t dx0, uint32_t nCount) {
            uint32_t j = 0;
            if (bVectors) {
                for (size_t k = 0; k < rows.size(); ++k)
                    spanRows[k] = rows[k] + 3 * size_t { i0 };
                j = FuseLuminanceSpanAvx2(
                    spanRows.data(), weights.data(), n, luma + nStep * dx0, nStep, hist.m_bins, nCount);
            }
            for (; j < nCount; ++j)
                pixel(i0 + j, dx0 + j);
        });
    };
    // The plane phase 1 writes may be mapped afresh.
    const size_t nRowBytes = c.pLuma != nullptr ? c.uLumaStride : c.pOutput->m_uStride;
    const int32_t nPerClaim = GetRowsPerClaim(pBlock->nRunRows, pBlock->nBlocks, nRowBytes, kFusionLeastClaimRows);
    return pBlock->ForClaimedRows(nPerClaim, [&](int32_t nFirst, int32_t nEnd) {
        for (int32_t y = nFirst; y < nEnd; ++y)
            fuseRow(y);
        return true;
    });
}

int32_t FuseColourRows(ParallelBlock* pBlock)
{
    const auto& c = *static_cast<const SFusionRowContext*>(pBlock->pContext);
    if (c.nSources <= 0 || c.pCurve == nullptr)
        return -1;
    std::vector<const uint16_t*> rows(static_cast<size_t>(c.nSources));
    std::vector<const uint16_t*> spanRows(static_cast<size_t>(c.nSources));
    const int32_t n = c.nSources;
    const uint16_t* curve = c.pCurve;
    const bool bVectors = c.bVectors && CpuHasAvx2();
    // Each row is made alone: any split of the rows gives the same output.
    auto colourRow = [&](int32_t y) {
        SourceRows(c, static_cast<uint32_t>(y), rows.data());
        auto* out = reinterpret_cast<uint16_t*>(c.pOutput->GetRow(static_cast<uint32_t>(y)));
        size_t nStep = 0;
        const uint16_t* luma = LumaRow(c, static_cast<uint32_t>(y), nStep);
        auto pixel = [&](uint32_t i, uint32_t dx) {
            uint16_t* d = out + 3 * size_t { dx };
            const float o = static_cast<float>(curve[luma[nStep * dx]]);
            float fSumQ = 0.0f, fSumYQ = 0.0f, fSumCr = 0.0f, fSumCb = 0.0f;
            for (int32_t k = n - 1; k >= 0; --k) {
                const uint16_t* p = rows[static_cast<size_t>(k)] + 3 * size_t { i };
                const uint32_t Y = FusionLuminance(p);
                const float q = FusionColourWeight(Y);
                const float B = p[0], G = p[1], R = p[2];
                fSumQ += q;
                fSumYQ += static_cast<float>(Y) * q;
                fSumCr += (0.5f * R - 0.418688f * G - 0.081312f * B) * q;
                fSumCb += (0.5f * B - 0.168736f * R - 0.331264f * G) * q;
            }
            const float Ym = std::max(0.1f, fSumYQ / fSumQ);
            float Cr = fSumCr / fSumQ;
            float Cb = fSumCb / fSumQ;
            const float t = (o + 4096.0f) / (Ym + 4096.0f);
            Cr = std::clamp(Cr * t, -32768.0f, 32767.0f);
            Cb = std::clamp(Cb * t, -32768.0f, 32767.0f);
            d[0] = TruncToUint16(o + 1.779f * Cb);
            d[1] = TruncToUint16(o - 0.3455f * Cb - 0.7169f * Cr);
            d[2] = TruncToUint16(o + 1.4075f * Cr);
        };
        ForWindowSpans(c, [&](uint32_t i0, uint32_t dx0, uint32_t nCount) {
            uint32_t j = 0;
            if (bVectors) {
                for (size_t k = 0; k < rows.size(); ++k)
                    spanRows[k] = rows[k] + 3 * size_t { i0 };
                j = FuseColourSpanAvx2(
                    spanRows.data(), n, luma + nStep * dx0, nStep, curve, out + 3 * size_t { dx0 }, nCount);
            }
            for (; j < nCount; ++j)
                pixel(i0 + j, dx0 + j);
        });
        if (c.pPagesBehind != nullptr)
            c.pPagesBehind->RowDone(static_cast<uint32_t>(y));
    };
    // The output's pages may be mapped afresh.
    const int32_t nPerClaim
        = GetRowsPerClaim(pBlock->nRunRows, pBlock->nBlocks, c.pOutput->m_uStride, kFusionLeastClaimRows);
    return pBlock->ForClaimedRows(nPerClaim, [&](int32_t nFirst, int32_t nEnd) {
        if (c.pPagesBehind != nullptr)
            c.pPagesBehind->LendAhead(static_cast<uint32_t>(nEnd));
        for (int32_t y = nFirst; y < nEnd; ++y)
            colourRow(y);
        return true;
    });
}

int32_t BlendDetailRows(ParallelBlock* pBlock)
{
    const auto& c = *static_cast<const SFusionRowContext*>(pBlock->pContext);
    if (c.nSources <= 0)
        return -1;
    for (int32_t k = 0; k < c.nSources; ++k)
        if (c.pSources[k].pWeights == nullptr)
            return -1;
    const bool bBlend = pBlock->nValue != 0;
    std::vector<const uint16_t*> rows(static_cast<size_t>(c.nSources));
    std::vector<const uint16_t*> maps(static_cast<size_t>(c.nSources));
    const SFusionSource* src = c.pSources;
    const int32_t n = c.nSources;
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        SourceRows(c, static_cast<uint32_t>(y), rows.data());
        const size_t sy = static_cast<size_t>(y) + c.nOffsetY;
        for (int32_t k = 0; k < n; ++k)
            maps[static_cast<size_t>(k)]
                = reinterpret_cast<const uint16_t*>(src[k].pWeights + sy * src[k].uWeightStride) + c.nOffsetX;
        auto* out = reinterpret_cast<uint16_t*>(c.pOutput->GetRow(static_cast<uint32_t>(y)));
        ForWindowRow(c, [&](uint32_t i, uint32_t dx) {
            float fSumW = 0.0f, fSumB = 0.0f, fSumG = 0.0f, fSumR = 0.0f;
            for (int32_t k = n - 1; k >= 0; --k) {
                const uint16_t* p = rows[static_cast<size_t>(k)] + 3 * size_t { i };
                const uint32_t g = maps[static_cast<size_t>(k)][i];
                const uint32_t l = (p[0] + 2u * p[1] + p[2]) >> 4;
                const float w = static_cast<float>(g) * src[k].pLumaWeights[l] * src[k].fRank;
                fSumW += w;
                fSumB += w * static_cast<float>(p[0]);
                fSumG += w * static_cast<float>(p[1]);
                fSumR += w * static_cast<float>(p[2]);
            }
            // No weight anywhere: the mean is undefined, the pixel keeps
            // what the output holds.
            if (!(fSumW > 0.0f))
                return;
            uint16_t* d = out + 3 * size_t { dx };
            const float sums[3] = { fSumB, fSumG, fSumR };
            for (int ch = 0; ch < 3; ++ch) {
                const int64_t m = std::clamp<int64_t>(TruncToInt32(sums[ch] / fSumW), 0, 65535);
                d[ch] = static_cast<uint16_t>(bBlend ? (m + d[ch]) >> 1 : m);
            }
        });
        if (c.pPagesBehind != nullptr)
            c.pPagesBehind->RowDone(static_cast<uint32_t>(y));
        SetBandProgress(pBlock, y);
        if (pBlock->IsStopRequested())
            return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Task

CTaskFusion::CTaskFusion()
{
    m_nKind = TASK_KIND_FUSION;
}

CTaskFusion::~CTaskFusion() = default;

std::unique_ptr<CTaskParams> CTaskFusion::CreateParams()
{
    return std::make_unique<CTaskParamsFusion>();
}

bool CTaskFusion::ReleaseCache(CTask* /*pRequester*/)
{
    if (!m_pExposures)
        return false;
    m_pExposures.reset();
    return true;
}

void CTaskFusion::OnProcessingRestart(CTask* pStartTask)
{
    if (StartsBefore(pStartTask))
        m_pExposures.reset();
}

int32_t CTaskFusion::GetHdrMode() const
{
    if (m_pHdrMode == nullptr)
        return HDR_MODE_NATURAL;
    const int32_t m = *m_pHdrMode;
    return m >= HDR_MODE_CONTRAST && m <= HDR_MODE_NATURAL ? m : HDR_MODE_NATURAL;
}

namespace {

// The exposures' luminance samples (CAImageRGB16::SumLuminanceSamples),
// summed in shares of rows that the bands claim: per band, one sum per
// image (integers: any split gives the same totals).
struct SFusionMeanBands {
    std::vector<const CAImageRGB16*> images;
    // kMaxParallelBands x images.size(), band-major.
    std::vector<uint64_t> sums;
};

// Rows of the exposures a band of the mean's sums claims at a time.
constexpr int32_t kMeanRowsPerClaim = 32;

int32_t SumMeanLuminanceRows(ParallelBlock* pBlock)
{
    auto& c = *static_cast<SFusionMeanBands*>(pBlock->pContext);
    const size_t n = c.images.size();
    const size_t nAt = static_cast<size_t>(std::max(pBlock->nIndex, 0)) * n;
    if (nAt + n > c.sums.size())
        return -1;
    return pBlock->ForClaimedRows(kMeanRowsPerClaim, [&](int32_t nFirst, int32_t nEnd) {
        for (size_t k = 0; k < n; ++k)
            c.sums[nAt + k]
                += c.images[k]->SumLuminanceSamples(static_cast<uint32_t>(nFirst), static_cast<uint32_t>(nEnd));
        return true;
    });
}

int32_t NotPrepared(CTaskProgress* pTask)
{
    pTask->SetErrorText(kStrFusionNotPrepared);
    return TASK_RESULT_FAILED;
}

const CAImageRGB16* MergeImageOf(const CThumbItemProject* pItem)
{
    if (pItem == nullptr)
        return nullptr;
    const auto* p = dynamic_cast<const CAImageRGB16*>(GetMergeImage(*pItem));
    return p != nullptr && !p->IsEmpty() ? p : nullptr;
}

} // namespace

namespace {

// Every item has a non-empty 16-bit RGB merge image of the first one's real
// size, whose nominal size fits inside it; in the detail modes every item
// has a weight map of that size too.
bool CheckItems(const CThumbProjectList& items, bool bDetail)
{
    const CAImageRGB16* pFirst = items.empty() ? nullptr : MergeImageOf(items[0].get());
    if (pFirst == nullptr || pFirst->GetWidth(true) == 0 || pFirst->GetHeight(true) == 0
        || pFirst->GetWidth(true) > pFirst->m_nWidth || pFirst->GetHeight(true) > pFirst->m_nHeight)
        return false;
    for (const auto& pItem : items) {
        const CAImageRGB16* p = MergeImageOf(pItem.get());
        if (p == nullptr || p->m_nWidth != pFirst->m_nWidth || p->m_nHeight != pFirst->m_nHeight)
            return false;
        if (!bDetail)
            continue;
        const CAImageGrayScale16* pMap = pItem->m_pWeightMap.get();
        if (pMap == nullptr || pMap->m_pData == nullptr || pMap->m_nWidth != p->m_nWidth
            || pMap->m_nHeight != p->m_nHeight)
            return false;
    }
    return true;
}

} // namespace

bool CTaskFusion::IsTableCurrent(const CThumbProjectList& items) const
{
    if (!m_pExposures || m_pExposures->records.size() != items.size())
        return false;
    for (const auto& pItem : items) {
        const auto nFound = std::count_if(m_pExposures->records.begin(), m_pExposures->records.end(),
            [&](const SFusionExposure& r) { return r.pItem == pItem.get(); });
        if (nFound != 1)
            return false;
    }
    return true;
}

int32_t CTaskFusion::BuildExposureTable(const CThumbProjectList& items, int32_t nMode)
{
    const size_t n = items.size();
    // A pass whose result is wanted once has no luminance maps in mode 2
    // (they are gray copies of the merge images): the curves are measured
    // from the images themselves.
    const bool bFromImages = nMode == HDR_MODE_NATURAL && MeasuresFromImages();
    for (const auto& pItem : items) {
        if (MergeImageOf(pItem.get()) == nullptr
            || (!bFromImages && (!pItem->m_pLumaMap || pItem->m_pLumaMap->IsEmpty())))
            return NotPrepared(this);
    }

    std::unique_ptr<SFusionExposureTable> pTable;
    for (;;) {
        try {
            auto p = std::make_unique<SFusionExposureTable>();
            p->records.resize(n);
            for (size_t i = 0; i < n; ++i) {
                p->records[i].weights.resize(kFusionTableSize);
                if (i > 0)
                    p->records[i].curve.resize(kFusionTableSize);
            }
            pTable = std::move(p);
            break;
        } catch (const std::bad_alloc&) {
            if (m_pTasks == nullptr || !m_pTasks->ReleaseMemory(this)) {
                SetErrorText(vxstr::kNotEnoughMemory);
                return TASK_RESULT_NO_MEMORY;
            }
        }
    }
    ++m_trace.nTableBuilds;

    // The records keep their buffers where they are; only item and mean are
    // sorted.
    struct SKey {
        const CThumbItemProject* pItem;
        uint64_t nMean;
    };
    // The exposures' mean luminances, summed in bands of rows (the merge
    // images have one size).
    SFusionMeanBands means;
    for (const auto& pItem : items)
        means.images.push_back(MergeImageOf(pItem.get()));
    means.sums.assign(static_cast<size_t>(kMaxParallelBands) * n, 0);
    const int32_t nSummed
        = RunParallel(nullptr, SumMeanLuminanceRows, static_cast<int32_t>(means.images[0]->m_nHeight), &means);
    if (nSummed == -2) {
        SetErrorText(vxstr::kNotEnoughMemory);
        return TASK_RESULT_NO_MEMORY;
    }
    if (nSummed != 1)
        return TASK_RESULT_FAILED;
    std::vector<SKey> keys;
    keys.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        uint64_t nSum = 0;
        for (size_t b = 0; b < static_cast<size_t>(kMaxParallelBands); ++b)
            nSum += means.sums[b * n + k];
        const uint64_t nDivisor = means.images[k]->GetLuminanceSampleDivisor();
        keys.push_back({ items[k].get(), nDivisor == 0 ? 0 : nSum / nDivisor });
    }
    std::stable_sort(keys.begin(), keys.end(), [](const SKey& a, const SKey& b) { return a.nMean < b.nMean; });
    std::vector<SFusionExposure>& rec = pTable->records;
    for (size_t i = 0; i < n; ++i) {
        rec[i].pItem = keys[i].pItem;
        rec[i].nMean = keys[i].nMean;
        rec[i].fRank = static_cast<float>(n - i);
    }

    std::fill(rec[0].weights.begin(), rec[0].weights.end(), 1.0f);
    for (size_t j = 1; j < n; ++j) {
        SetRange(static_cast<uint32_t>(50 * j / n), static_cast<uint32_t>((50 * j + 50) / n));
        const int32_t r = bFromImages
            ? BuildImageTransferLut(MergeImageOf(rec[j].pItem), MergeImageOf(rec[j - 1].pItem), rec[j].curve.data())
            : BuildMapTransferLut(
                rec[j].pItem->m_pLumaMap.get(), rec[j - 1].pItem->m_pLumaMap.get(), rec[j].curve.data());
        if (r != 1)
            return NotPrepared(this);
        if (IsStopRequested())
            return TASK_RESULT_STOPPED;
    }
    for (size_t j = 1; j < n; ++j)
        BuildFusionWeights(rec[j].curve[32768], rec[j].weights.data());
    m_pExposures = std::move(pTable);
    return TASK_RESULT_DONE;
}

int32_t CTaskFusion::RunPhases(const CThumbProjectList& items, int32_t nMode)
{
    const bool bDetail = nMode != HDR_MODE_NATURAL;
    const std::vector<SFusionExposure>& rec = m_pExposures->records;
    const int32_t n = static_cast<int32_t>(rec.size());
    auto* pOutput = dynamic_cast<CAImageRGB16*>(m_pOutput.get());
    if (pOutput == nullptr || pOutput->IsEmpty() || n < 2 || items.size() != rec.size())
        return TASK_RESULT_FAILED;
    // Checked by CheckItems: every exposure (and weight map, when used) has
    // the first one's real size, at least the output's.
    const CAImageRGB16* pFirst = MergeImageOf(items[0].get());
    if (pFirst == nullptr)
        return NotPrepared(this);
    const uint32_t W = pOutput->m_nWidth, H = pOutput->m_nHeight;
    const uint32_t nRealW = pFirst->m_nWidth, nRealH = pFirst->m_nHeight;
    std::vector<SFusionSource> sources(rec.size());
    for (int32_t k = 0; k < n; ++k) {
        const SFusionExposure& r = rec[static_cast<size_t>(k)];
        const CAImageRGB16* pImage = MergeImageOf(r.pItem);
        if (pImage == nullptr)
            return NotPrepared(this);
        SFusionSource& s = sources[static_cast<size_t>(k)];
        s.pImage = pImage->m_pData;
        s.uImageStride = pImage->m_uStride;
        s.pLumaWeights = r.weights.data();
        s.fRank = r.fRank;
        if (bDetail) {
            s.pWeights = r.pItem->m_pWeightMap->m_pData;
            s.uWeightStride = r.pItem->m_pWeightMap->m_uStride;
        }
    }

    // A pass whose result is wanted once keeps phase 1's luminance in a
    // plane of its own, so that the output's pages are first touched by the
    // phase that gives the exposures' rows back as it goes.
    const bool bRelease = m_pTasks != nullptr && m_pTasks->m_bReleaseBehind;
    CAImageGrayScale16 luma;
    if (bRelease && !AllocImage(&luma, W, H)) {
        SetErrorText(vxstr::kNotEnoughMemory);
        return TASK_RESULT_NO_MEMORY;
    }

    std::vector<CHistogram> histograms(kFusionMaxBands);
    SFusionRowContext ctx;
    ctx.pSources = sources.data();
    ctx.nSources = n;
    ctx.pOutput = pOutput;
    ctx.nWidth = W;
    ctx.nOffsetX = (nRealW - W) / 2;
    ctx.nOffsetY = (nRealH - H) / 2;
    ctx.pHistograms = histograms.data();
    if (bRelease) {
        ctx.pLuma = luma.m_pData;
        ctx.uLumaStride = luma.m_uStride;
    }

    // Phase 1.
    m_nPercent = 50;
    SetRange(50, bDetail ? 74 : 98);
    m_trace.uLumaRange = m_uRange;
    m_trace.nPhases = 1;
    int32_t r = RunParallel(this, FuseLuminanceRows, static_cast<int32_t>(H), &ctx);
    if (r != 1)
        return r;

    CHistogram histogram;
    uint64_t nTotal = 0;
    for (const CHistogram& h : histograms)
        for (int32_t i = 0; i < 256; ++i) {
            histogram.m_bins[i] += h.m_bins[i];
            nTotal += h.m_bins[i];
        }
    histogram.m_nTotal = static_cast<uint32_t>(std::min<uint64_t>(nTotal, UINT32_MAX));
    std::vector<uint16_t> curve(kFusionTableSize);
    if (!BuildAutoBiasCurve(curve.data(), histogram, 3.0f))
        for (int32_t v = 0; v < kFusionTableSize; ++v)
            curve[static_cast<size_t>(v)] = static_cast<uint16_t>(v);
    ctx.pCurve = curve.data();

    // Phase 2.
    if (bDetail) {
        m_nPercent = 74;
        SetRange(74, 75);
    } else {
        m_nPercent = 94;
        SetRange(94, 95);
    }
    m_trace.uCurveRange = m_uRange;
    m_trace.nPhases = 2;
    std::unique_ptr<CFusionPagesBehind> pPagesBehind;
    if (bRelease)
        // The rows done stay in memory for the images made after the pass
        // as long as the process stays clearly below its peak so far (the
        // exposures and the luminance plane, all in memory now).
        pPagesBehind = std::make_unique<CFusionPagesBehind>(sources.data(), n, ctx.nOffsetY, H, PeakResidentBytes());
    ctx.pPagesBehind = bDetail ? nullptr : pPagesBehind.get();
    if (ctx.pPagesBehind != nullptr)
        ctx.pPagesBehind->LendTo(pOutput->m_pData, pOutput->m_uStride, H);
    r = RunParallel(this, FuseColourRows, static_cast<int32_t>(H), &ctx);
    if (ctx.pPagesBehind != nullptr)
        ctx.pPagesBehind->GiveBackWaiting();
    luma.FreeData();
    if (ctx.pPagesBehind != nullptr)
        LetGoOfMergeImages(items);
    if (r != 1)
        return r;

    // Phase 3.
    if (bDetail) {
        static_cast<CTaskParamsFusion&>(*m_pParamsLast).m_nLevel = 0;
        m_nPercent = 75;
        SetRange(75, 95);
        m_trace.uDetailRange = m_uRange;
        m_trace.nPhases = 3;
        ctx.pPagesBehind = pPagesBehind.get();
        r = RunParallel(this, BlendDetailRows, static_cast<int32_t>(H), &ctx, nullptr, nullptr, nullptr, nullptr, 1);
        if (ctx.pPagesBehind != nullptr)
            LetGoOfMergeImages(items);
        if (r != 1)
            return r;
    }
    SetRange(95, 100);
    m_nPercent = 95;
    return TASK_RESULT_DONE;
}

bool CTaskFusion::MeasuresFromImages() const
{
    return m_pTasks != nullptr && m_pTasks->m_bReleaseBehind;
}

void CTaskFusion::LetGoOfMergeImages(const CThumbProjectList& items)
{
    // Their pixels are no longer whole: nobody may read them again, and the
    // tasks that own them (the load and merge tasks) load or make them anew
    // in a later pass, even when this one is stopped now.
    for (const auto& pItem : items) {
        CAImage* pImage = pItem ? GetMergeImage(*pItem) : nullptr;
        if (pImage == nullptr)
            continue;
        CImageLockGuard lock(pImage->CreateLock(true));
        pImage->FreeData();
    }
    for (CTask* p = m_pPrev; p != nullptr; p = p->m_pPrev)
        p->m_bDirty = true;
}

int32_t CTaskFusion::Run(int32_t /*nStage*/)
{
    m_trace.nPhases = 0;
    m_trace.uLumaRange = m_trace.uCurveRange = m_trace.uDetailRange = 0;
    SetProgressText(std::string(kStrImageFusion) + kStrFusionStep2);
    const size_t n = m_pImages != nullptr ? m_pImages->size() : 0;
    if (n < 2) {
        if (m_pOutput)
            m_pOutput->FreeData();
        return TASK_RESULT_DONE;
    }
    const CThumbProjectList& items = *m_pImages;
    const int32_t nMode = GetHdrMode();
    try {
        if (!CheckItems(items, nMode != HDR_MODE_NATURAL))
            return NotPrepared(this);
        const CAImageRGB16* pFirst = MergeImageOf(items[0].get());
        if (!AllocOutput(pFirst->GetWidth(true), pFirst->GetHeight(true)))
            return TASK_RESULT_NO_MEMORY;

        // A table made for another item list is never used: its records
        // point at items that may be gone.
        if (m_pExposures && !IsTableCurrent(items))
            m_pExposures.reset();
        if (!m_pExposures) {
            const int32_t r = BuildExposureTable(items, nMode);
            if (r != TASK_RESULT_DONE) {
                // A table that was not finished is never reused.
                m_pExposures.reset();
                return r;
            }
        }
        if (IsStopRequested())
            return TASK_RESULT_STOPPED;
        // Allocations may have made the load task give up decoded images
        // that a working image replaces: check again before the passes.
        if (!CheckItems(items, nMode != HDR_MODE_NATURAL))
            return NotPrepared(this);
        return RunPhases(items, nMode);
    } catch (const std::bad_alloc&) {
        SetErrorText(vxstr::kNotEnoughMemory);
        return TASK_RESULT_NO_MEMORY;
    }
}
