#pragma once
// The exposure-fusion step of the chain: blends the prepared exposures of
// the load task's item list (aligned, ghost-free, with the luminance and
// weight maps the merge task built for them) into one 16-bit RGB image of
// the series' nominal size.
//
//   phase 1: per pixel, a weighted mean of the exposures' luminances (each
//            exposure weighted by a table over its own luminance that
//            discounts the bright pixels of the brighter exposures);
//   phase 2: a global tone curve from the histogram of that mean, and the
//            colour: the exposures' chroma averaged with weights that favour
//            well-exposed pixels, scaled to the new luminance;
//   phase 3: (HDR modes 0 and 1) per pixel, a mean of the exposures' RGB
//            weighted by their weight maps, averaged half and half with the
//            result of phase 2.
//
// With fewer than two items the task only frees its output's pixels, so the
// chain hands the single source image on.
//
// The exposure table (per exposure: mean luminance, rank, luminance weights
// and the transfer curve onto the next darker exposure) is kept between
// runs; a pass that restarts before this task drops it.
//
// Run results: 1 done, 0 stopped, -2 out of memory ("Not enough memory"),
// -1 when the items are not prepared for fusion (images missing or of
// different sizes, a luminance map missing or unusable, a weight map
// missing in modes 0 and 1), or the failing result of a worker pass.
//
// Every phase reads the same window of the exposures: output row y is
// source row y + v, output column (o + i) mod W is source column o + i,
// where o and v centre the nominal area in the (possibly bordered) images.

#include "image/colour/ColorMath.h"
#include "image/core/CHistogram.h"
#include "image/kernels/CpuFeatures.h"
#include "tasks/framework/CTask.h"
#include "tasks/framework/CTaskParams.h"
#include "tasks/framework/RowSplitter.h"
#include "tasks/load/CThumbItemProject.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CAImageRGB16;

inline constexpr const char* kStrImageFusion = "Image Fusion";
// Appended to kStrImageFusion while this task runs (the map step shows 1/2).
inline constexpr const char* kStrFusionStep2 = " 2/2";
// Error text of a run whose items lack what fusion needs.
inline constexpr const char* kStrFusionNotPrepared = "The images are not prepared for fusion";

// Archive schemas before which the level field is converted.
constexpr uint32_t kFusionLevelShiftSchema = 15;
constexpr uint32_t kFusionLevelResetSchema = 44;

class CTaskParamsFusion : public CTaskParams {
public:
    void CopyFrom(const CTaskParams& other) override;
    // Enabled flag, level and value.
    bool IsEqual(const CTaskParams& other) const override;
    // No enabled word: four 32-bit words (level, value, 0, 0). Loading keeps
    // the first two; schema < 15: level = max(-5, level - 1); schema < 44:
    // level = 0. A record that cannot be read is left unchanged.
    void Serialize(Archive& ar) override;

    int32_t m_nLevel = 0;
    int32_t m_nValue = 0;
};

constexpr int32_t kFusionTableSize = 65536;

// One exposure of the table.
struct SFusionExposure {
    const CThumbItemProject* pItem = nullptr;
    // GetMeanLuminance of the item's merge image.
    uint64_t nMean = 0;
    // n - index: the darkest exposure weighs n, the brightest 1.
    float fRank = 0;
    // Weight of the exposure over its own 16-bit luminance.
    std::vector<float> weights;
    // The exposure's luminance mapped onto the next darker exposure's
    // (empty for the darkest exposure).
    std::vector<uint16_t> curve;
};

// The exposures in ascending order of mean luminance.
struct SFusionExposureTable {
    std::vector<SFusionExposure> records;
};

// The luminance weights of an exposure whose transfer curve maps mid-grey to
// b: x = v (b 2^-16) 2^-15 + 10^-5, weight[v] = 1 - (v 2^-16 - x) 0.5 (0 when
// negative), in single precision. pWeights has kFusionTableSize entries.
void BuildFusionWeights(uint16_t nMidGrey, float* pWeights);

// Colour weight of a pixel of luminance nY (0..65535): a = nY up to 32767,
// else 65535 - nY; max(0.00003, a 2^-15).
inline float FusionColourWeight(uint32_t nY)
{
    const uint32_t a = nY <= 32767u ? nY : 65535u - nY;
    const float q = static_cast<float>(a) * 0x1p-15f;
    return q > 0.00003f ? q : 0.00003f;
}

// The luminance of phases 1 and 2: (19234 G + 9797 R + 3735 B) >> 15, the
// luma of the gray images.
inline uint32_t FusionLuminance(const uint16_t* pBgr)
{
    return LumaSumY15(pBgr[2], pBgr[1], pBgr[0]) >> kY15Shift16To16;
}

// One exposure as the row passes see it (index 0 the darkest).
struct SFusionSource {
    const uint8_t* pImage = nullptr;
    size_t uImageStride = 0;
    // Weight map (phase 3 only).
    const uint8_t* pWeights = nullptr;
    size_t uWeightStride = 0;
    const float* pLumaWeights = nullptr;
    float fRank = 0;
};

constexpr int32_t kFusionMaxBands = 32;
// Fewest rows phase 1's bands claim at a time (GetRowsPerClaim).
constexpr int32_t kFusionLeastClaimRows = 16;

// The whole 2 MiB pages of the exposures' window rows (output rows 0 .. H - 1
// at nOffsetY), each with the bytes of its rows not done yet. RowDone(y)
// counts output row y's bytes of every exposure off its pages; the call
// that completes a page gives it back to the system, unless the process
// holds clearly less than nCeiling bytes with it: then it stays for the
// buffers made after the pass (ReleasePagesUnlessBelow; a ceiling of 0
// gives every page back). Pages shared with rows outside the window stay.
// Thread-safe: rows may be done in any order by any bands.
//
// With LendTo, the pages done go to the output first: each band of the
// pass calls LendAhead(nEnd) before it writes output rows below nEnd, and
// each whole page of the output under rows [0, nEnd) that holds no page yet
// and has not been served takes over a page done, where one waits
// (MoveWholePage), instead of having a fresh page mapped and zeroed by the
// system. Bands that claim their rows in order keep pages coming. Pages that no
// output page takes go as above. GiveBackWaiting() must follow the pass,
// before the exposures are freed.
class CFusionPagesBehind {
public:
    CFusionPagesBehind(
        const SFusionSource* pSources, int32_t nSources, uint32_t nOffsetY, uint32_t nHeight, size_t nCeiling = 0);
    void RowDone(uint32_t y);
    // The output: nRows rows of uStride bytes from pOutput.
    void LendTo(uint8_t* pOutput, size_t uStride, uint32_t nRows);
    void LendAhead(uint32_t nEndRow);
    void GiveBackWaiting();
    // Pages the output has taken over.
    size_t PagesLent() const;

private:
    struct SPages {
        uintptr_t nRow0 = 0; // output row 0 of the window
        size_t uStride = 0;
        uintptr_t nFirst = 0, nEnd = 0; // whole pages [nFirst, nEnd)
        std::unique_ptr<std::atomic<uint32_t>[]> left;
    };
    void PageDone(uintptr_t nPage);
    std::vector<SPages> m_sources;
    size_t m_nCeiling = 0;
    // Lending: the pages done waiting for the output, the output's next
    // whole page not yet served and the end of its whole pages.
    mutable std::mutex m_mutex;
    std::vector<uintptr_t> m_waiting;
    uintptr_t m_nOutRow0 = 0;
    size_t m_uOutStride = 0;
    uintptr_t m_nOutNext = 0, m_nOutEnd = 0;
    size_t m_nLent = 0;
};

// Shared state of the three row passes.
struct SFusionRowContext {
    const SFusionSource* pSources = nullptr;
    int32_t nSources = 0;
    CAImageRGB16* pOutput = nullptr;
    // Output width and the source window's offsets.
    uint32_t nWidth = 0;
    uint32_t nOffsetX = 0, nOffsetY = 0;
    // Phase 2: the tone curve (kFusionTableSize entries).
    const uint16_t* pCurve = nullptr;
    // Phase 1: one histogram per band.
    CHistogram* pHistograms = nullptr;
    // Where phase 1 leaves the mean luminance for phase 2: a 16-bit gray
    // plane of the output's size (row y at pLuma + y uLumaStride), or, when
    // null, the output's first channel.
    uint8_t* pLuma = nullptr;
    size_t uLumaStride = 0;
    // Set for the pass that reads the exposures for the last time (a pass
    // whose result is wanted once): it gives the whole pages of their
    // window rows back to the system as soon as every row on a page is done,
    // whichever band or share did it. The exposures' pixels are not whole
    // afterwards.
    CFusionPagesBehind* pPagesBehind = nullptr;
    // Phases 1 and 2 run 8 pixels at a time where the processor has AVX2
    // (the same bits as the scalar loop); false: the scalar loop only.
    bool bVectors = true;
};

// The row passes (RunParallel workers, context SFusionRowContext). Each
// tests the stop event after every row (phases 1 and 2: after every share
// of rows) and returns 1 or 0.
// Phase 1: the weighted mean luminance into the luminance plane (or the
// output's first channel) and the band's histogram (bin f >> 8). Phases 1
// and 2 claim shares of the rows as the bands become free
// (GetRowsPerClaim); phase 3 keeps fixed bands.
int32_t FuseLuminanceRows(ParallelBlock* pBlock);
// Phase 2: tone curve and colour, reading phase 1's value back.
int32_t FuseColourRows(ParallelBlock* pBlock);
// Phases 1 and 2 over whole groups of 8 of nCount pixels with AVX2 (call
// them only when CpuHasAvx2()): pRows[k] the first source pixel of
// exposure k, pLuma phase 1's value of the first output pixel (nLumaStep
// apart), pWeights[k] exposure k's luminance weights, pBins the band's
// histogram bins, pOut the first output pixel. They return the pixels done
// (nCount rounded down to a multiple of 8); the scalar loop does the rest.
uint32_t FuseLuminanceSpanAvx2(const uint16_t* const* pRows, const float* const* pWeights, int32_t nSources,
    uint16_t* pLuma, size_t nLumaStep, uint32_t* pBins, uint32_t nCount);
uint32_t FuseColourSpanAvx2(const uint16_t* const* pRows, int32_t nSources, const uint16_t* pLuma, size_t nLumaStep,
    const uint16_t* pCurve, uint16_t* pOut, uint32_t nCount);
// Phase 3: the weight-map mean; with the band's nValue set averaged with the
// output's value, else written alone. A pixel whose weights are all 0 keeps
// the output's value.
int32_t BlendDetailRows(ParallelBlock* pBlock);

class CTaskFusion : public CTask {
public:
    CTaskFusion();
    ~CTaskFusion() override;

    bool IsBypassed() override { return false; }
    // Frees the exposure table; true when there was one.
    bool ReleaseCache(CTask* pRequester) override;
    std::unique_ptr<CTaskParams> CreateParams() override;
    int32_t Run(int32_t nStage) override;
    // A pass that starts before this task drops the exposure table.
    void OnProcessingRestart(CTask* pStartTask) override;

    // The load task's items (not owned).
    void SetImageList(const CThumbProjectList* pImages) { m_pImages = pImages; }
    // The HDR mode the items' maps were built with (not owned). Null, or a
    // mode outside 0..2, counts as mode 2.
    void SetHdrModeSource(const int32_t* p) { m_pHdrMode = p; }
    // The mode a run would use.
    int32_t GetHdrMode() const;

    const SFusionExposureTable* GetExposureTable() const { return m_pExposures.get(); }

    // Whether the transfer curves of mode 2 are measured from the merge
    // images rather than from luminance maps: in a pass whose result is
    // wanted once, where the merge task makes no such maps.
    bool MeasuresFromImages() const;

    // Of the last run that reached the phases: how many phases ran and the
    // progress ranges (low | high << 16) of phase 1, the curve step and
    // phase 3 (0 when it did not run).
    struct SRunTrace {
        int32_t nPhases = 0;
        uint32_t uLumaRange = 0, uCurveRange = 0, uDetailRange = 0;
        int32_t nTableBuilds = 0;
    } m_trace;

private:
    // After the pass that gave the exposures' rows back: frees every item's
    // merge image (its source or working image) and marks the tasks before
    // this one as changed.
    void LetGoOfMergeImages(const CThumbProjectList& items);

    // Checks the items and fills the table; 1, 0 stopped, -1, -2.
    int32_t BuildExposureTable(const CThumbProjectList& items, int32_t nMode);
    bool IsTableCurrent(const CThumbProjectList& items) const;
    int32_t RunPhases(const CThumbProjectList& items, int32_t nMode);

    const CThumbProjectList* m_pImages = nullptr;
    const int32_t* m_pHdrMode = nullptr;
    std::unique_ptr<SFusionExposureTable> m_pExposures;
};
