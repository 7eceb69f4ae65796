#pragma once
// The colour gradient step of the chain: maps each pixel's luminance onto a
// colour ramp (black, four colours given as (hue, saturation) points at
// rising lightness, white) and lays the result over the 16-bit RGB image
// with an opacity. The ramps are one 65536-entry table per colour, rebuilt
// on every run into a block kept between runs, and applied by the luminance
// lookup-table effect.
//
// The settings are read once, at the start of the run: there are no restart
// stages, every change redoes the whole run.

#include "image/colour/CControlPointsArray.h"
#include "image/effects/CAImageEffectLUT_RGB16_LUM.h"
#include "tasks/framework/CTask.h"
#include "tasks/framework/CTaskParams.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Caption of the task.
namespace vxstr {
inline constexpr const char* kColorGradient = "Color Gradient";
// Error of a run whose record holds fewer than the four gradient points.
inline constexpr const char* kGradientPointsMissing = "The color gradient needs four points";
} // namespace vxstr

// Entries of one colour ramp.
inline constexpr size_t kGradientRampSize = 65536;
// Colour points of a gradient.
inline constexpr size_t kGradientPoints = 4;

class CTaskParamsGradient : public CTaskParams {
public:
    CTaskParamsGradient();
    void CopyFrom(const CTaskParams& other) override;
    bool IsEqual(const CTaskParams& other) const override;
    // The base, the gradient index, the opacity and the saturation (int32
    // each), then the points (their own archive form). Loading sets an
    // index that is negative or not below the application's number of
    // built-in gradients to 0; a record that cannot be read is left
    // unchanged.
    void Serialize(Archive& ar) override;

    // Index of the chosen built-in gradient.
    int32_t m_nGradient = 0;
    // 0..100; 0 leaves the image unchanged.
    int32_t m_nOpacity = 0;
    // Percent applied to the colours of the ramp (100 keeps them).
    int32_t m_nSaturation = 100;
    // Four points (hue, saturation), floats 0..1.
    CControlPointsArray m_points;
};

// Fills the R, G and B ramps (pRamps: three blocks of kGradientRampSize
// entries) from the first four points and the saturation in percent. Six
// stops at 0, 12, 40, 60, 87 and 100 % of the range: black, the four points'
// colours at the lightness 0.125, 0.375, 0.625 and 0.875, white; linear in
// single precision between them. False, and the ramps untouched, with fewer
// than four points.
bool BuildGradientTables(uint16_t* pRamps, const CControlPointsArray& points, int32_t nSaturation);

class CTaskGradient : public CTask {
public:
    CTaskGradient();
    ~CTaskGradient() override;

    // A 16-bit RGB output without a display copy.
    bool CreateOutput() override;
    // Disabled, or opacity 0 (current record).
    bool IsBypassed() override;
    // Frees the ramp block; true when it was held.
    bool ReleaseCache(CTask* pRequester) override;
    std::unique_ptr<CTaskParams> CreateParams() override;
    // The ramps, then the effect from the input into the output: the
    // effect's result (1 done, 0 stopped, -2, -4), 0 when stopped before it,
    // -1 with no 16-bit RGB input, no memory ("Not enough memory") or fewer
    // than four points.
    int32_t Run(int32_t nStage) override;

    bool HasRamps() const { return m_pRamps != nullptr; }
    // The ramps of the last run (null before it): R, G, B.
    const uint16_t* GetRamps() const { return reinterpret_cast<const uint16_t*>(m_pRamps.get()); }

    CAImageEffectLUT_RGB16_LUM m_effect;

private:
    std::unique_ptr<uint8_t[]> m_pRamps;
};
