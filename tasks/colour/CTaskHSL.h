#pragma once
// The HSL step of the chain: changes colours by three curves in the hue,
// saturation and lightness space of each 16-bit RGB pixel: a hue shift by
// hue ("Hue"), a saturation change by hue ("Saturation") and a saturation
// change by lightness ("Saturation S/H", shadows to highlights). A curve
// value of 0.5 changes nothing; a curve whose values all are 0.5 is neutral
// and is not applied.
//
// Every run samples the curves into 65536-entry float tables (kept between
// runs in one work block) and maps each pixel through them. The settings are
// read once, at the start of the run: there are no restart stages, every
// change redoes the whole run.

#include "image/colour/CControlPointsArray.h"
#include "tasks/framework/CTask.h"
#include "tasks/framework/CTaskParams.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct ParallelBlock;

// Caption of the task.
namespace vxstr {
inline constexpr const char* kColors = "Colors";
} // namespace vxstr

// Entries of one curve table.
inline constexpr size_t kHslTableSize = 65536;

class CTaskParamsHSL : public CTaskParams {
public:
    CTaskParamsHSL();
    void CopyFrom(const CTaskParams& other) override;
    bool IsEqual(const CTaskParams& other) const override;
    // The base, then the hue curve, the lightness saturation curve and the
    // hue saturation curve (the curves' own archive form). A record that
    // cannot be read is left unchanged.
    void Serialize(Archive& ar) override;

    // True when all three curves are neutral.
    bool IsNeutral() const;

    // Points (hue, value): value 0.5 shifts nothing, 0 and 1 shift by a
    // quarter of the hue circle down or up.
    CControlPointsArray m_ptsHue;
    // Points (lightness, value): 0.5 keeps the saturation, 0 removes it, 1
    // raises it towards full.
    CControlPointsArray m_ptsLightSat;
    // Points (hue, value), as the lightness saturation curve.
    CControlPointsArray m_ptsHueSat;
};

// Samples a point list (ascending x in 0..1) into pTable (kHslTableSize
// floats). nMode 0 and 1: the hue axis wraps, the ends of the table lie on
// the line from the last point to the first one a period later; mode 2: the
// first and the last value continue to the ends. Entries hold the value -
// 0.5, halved in mode 0, interpolated linearly in single precision between
// neighbouring points. Entries no pair of points reaches (a list out of
// order) hold 0; coordinates outside 0..1 are limited to it.
void BuildHslCurveTable(const CControlPointsArray& points, float* pTable, int32_t nMode);

// The tables of one run; a null table leaves its part out.
struct SHslTables {
    const float* pHue = nullptr;
    const float* pHueSat = nullptr;
    const float* pLightSat = nullptr;
};

// Maps nWidth pixels of a 16-bit RGB row (B, G, R in memory) through the
// tables; pDst may be pSrc.
void ApplyHslRow(const uint16_t* pSrc, uint16_t* pDst, uint32_t nWidth, const SHslTables& tables);

// Row context of ApplyHslRows: 16-bit RGB images of the same size.
struct SHslRowContext {
    CAImage* pOutput = nullptr;
    const CAImage* pInput = nullptr;
    SHslTables tables;
};

// Row worker of RunParallel over the rows of the context's images; the stop
// event is tested after every row. 1 done, 0 stopped, -1 without images.
int32_t ApplyHslRows(ParallelBlock* pBlock);

class CTaskHSL : public CTask {
public:
    CTaskHSL();
    ~CTaskHSL() override;

    // Disabled, or all three curves neutral (current record).
    bool IsBypassed() override;
    // Frees the work block; true when it was held.
    bool ReleaseCache(CTask* pRequester) override;
    std::unique_ptr<CTaskParams> CreateParams() override;
    // The tables of the curves that are not neutral, then the pixels: 1
    // done, 0 stopped, -1 no 16-bit RGB input or no memory ("Not enough
    // memory"), -2 when the row workers cannot be started.
    int32_t Run(int32_t nStage) override;

    bool HasWorkBlock() const { return m_pWork != nullptr; }

private:
    // Three tables of kHslTableSize floats: hue, hue saturation, lightness
    // saturation.
    std::unique_ptr<uint8_t[]> m_pWork;
};
