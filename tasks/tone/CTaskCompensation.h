#pragma once
// The contrast compensation step of the chain: lightens dark areas and
// darkens bright areas without halos. Every pixel is overlaid with the
// inverted edge-aware base luminance of its surroundings (EdgeAwareBase.h),
// weighted by a strength that depends on how dark or bright that base is:
// "Dark areas" acts where the base is dark, "Bright Areas" where it is
// bright. Works on 16-bit RGB.
//
// Restart stages: 1 the base (it depends on the input only), 3 the strength
// curve and the final pass (change code 3: both strengths). The base stays
// between runs until the input changes or memory is asked for, so a change
// of the strengths costs one table and one pass.

#include "image/effects/CAImageEffectBlur.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "tasks/framework/CTask.h"
#include "tasks/framework/CTaskParams.h"

#include <cstdint>
#include <functional>
#include <memory>

struct ParallelBlock;

namespace vxstr {
inline constexpr const char* kContrastCompensation = "Contrast Compensation";
} // namespace vxstr

class CTaskParamsCompensation : public CTaskParams {
public:
    void CopyFrom(const CTaskParams& other) override;
    bool IsEqual(const CTaskParams& other) const override;
    // The enabled word, bright, dark and two reserved zeros (five 32-bit
    // words). Archives of schema below 59 hold nothing for this record: both
    // strengths become 0 and nothing is read. A record that cannot be read
    // is left as it was.
    void Serialize(Archive& ar) override;

    // Strengths in percent (0..100; other values act as the nearest end).
    int32_t m_nBrightAreas = 0;
    int32_t m_nDarkAreas = 0;
};

// Strength per bin of base luminance (bin = base >> 8), 0..256, for the two
// settings in percent (clamped to 0..100): the dark strength is full up to
// bin 80 and falls to 0 at bin 176, the bright strength is 0 up to bin 80
// and full from bin 175; their sum is limited to the larger of the two.
void BuildCompensationCurve(int32_t nBright, int32_t nDark, uint16_t* pCurve);

// The final pass over output rows (RunParallel): pArg1 the input (16-bit
// RGB, possibly with panorama borders), pArg2 the base (16-bit gray at the
// input's real size), pArg3 the curve (256 entries), pArg4 the output
// (16-bit RGB at the input's nominal size). Output row y reads row y + v of
// the input and the base (v the vertical border); position k = 0 .. W - 1
// reads and writes the pixel column (o mod W + k) mod W and the base column
// o + k (o the horizontal border). 1 done, 0 stopped, -1 for images that do
// not suit.
int32_t CompensateRows(ParallelBlock* pBlock);

class CTaskCompensation : public CTask {
public:
    CTaskCompensation();
    ~CTaskCompensation() override;

    // True unless enabled with a dark or bright strength (current record).
    bool IsBypassed() override;
    // Frees the blur's work buffer, else the base.
    bool ReleaseCache(CTask* pRequester) override;
    std::unique_ptr<CTaskParams> CreateParams() override;
    // Borders, the base when missing, the curve, the final pass; returns a
    // TaskRunResult (-2 when the base cannot be allocated).
    int32_t Run(int32_t nStage) override;
    // A pass that starts before this task drops the base.
    void OnProcessingRestart(CTask* pStartTask) override;

    // Rebuilds m_curve unless it was built for these settings.
    void BuildStrengthCurve(int32_t nBright, int32_t nDark);

    CAImageEffectBlur m_blur;
    // The base luminance at the bordered input's size; empty when not built.
    CAImageGrayScale16 m_imgBase;
    // Settings m_curve was built for; -1 before the first build.
    int32_t m_nCurveDark = -1;
    int32_t m_nCurveBright = -1;
    uint16_t m_curve[256] = {};
    // Builds of the base and of the curve (for the tests).
    int32_t m_nBaseBuilds = 0;
    int32_t m_nCurveBuilds = 0;
};
