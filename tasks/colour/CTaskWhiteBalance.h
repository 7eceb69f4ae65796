#pragma once
// The colour-correction step of the chain, on 16-bit RGB images: a white
// balance (colour temperature and tint, or a picked neutral colour) with an
// optional second white balance for the highlights, levels (black and white
// point, gamma, contrast, saturation) and four RGB curves (master, red,
// green, blue, each with a gamma in percent). The three sections are
// switched on and off separately (section 0 white balance, 1 levels, 2
// curves).
//
// Every table stage is folded into at most two passes over the pixels plus
// an optional saturation pass: gamma and contrast into one luminance table
// (applied with colour correction), then curves, levels and white balance
// into one table per colour, or two sets mixed by luma when the highlights
// have a white balance of their own. Order per pixel: gamma, contrast,
// curves, levels, white balance, saturation. The effects keep their tables
// between runs and rebuild them only when their parameters change.
//
// Restart stages: none. Run reads the snapshot once, at its start; a change
// that the running pass takes over is met by running the task again.

#include "image/colour/CRGBArray.h"
#include "image/effects/CAImageEffectContrastOverlay.h"
#include "image/effects/CAImageEffectGamma.h"
#include "image/effects/CAImageEffectHistogram.h"
#include "image/effects/CAImageEffectLUT.h"
#include "image/effects/CAImageEffectLUT2_RGB16.h"
#include "image/effects/CAImageEffectLUT_RGB16_LUMCOL.h"
#include "image/effects/CAImageEffectRGB.h"
#include "image/effects/CAImageEffectSaturation.h"
#include "image/effects/CAImageEffectWhiteBalance.h"
#include "tasks/framework/CTask.h"
#include "tasks/framework/CTaskParams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vxstr {
// Caption of the task's panel.
inline constexpr const char* kHistogram = "Histogram";
} // namespace vxstr

// Sections of IsEnabled / SetEnabled.
enum WhiteBalanceSection : int32_t {
    WB_SECTION_WHITE_BALANCE = 0,
    WB_SECTION_LEVELS = 1,
    WB_SECTION_CURVES = 2,
};

// The neutral temperature and the temperature value that stands for "none".
inline constexpr int32_t kNeutralTemperature = 6500;
inline constexpr int32_t kUnsetTemperature = -1;

class CTaskParamsWhiteBalance : public CTaskParams {
public:
    // Defaults; every curve is (0, 0), (1, 1).
    CTaskParamsWhiteBalance();

    // Every field.
    void CopyFrom(const CTaskParams& other) override;
    // Every field; the curves point by point.
    bool IsEqual(const CTaskParams& other) const override;
    // The project-file layout: the base, the white-balance flag (16 bits),
    // temperature, tint, highlight temperature, highlight tint, the neutral
    // colour (3 bytes), the highlight neutral colour (3 bytes; in archives
    // below schema 50 two skipped 32-bit words instead, read as 0, 0, 0), the
    // levels flag (16 bits), black and white point, gamma, contrast, a
    // reserved zero, saturation, the curves flag (16 bits), the four curves
    // and the four curve gammas (16 bits each). Loading limits the black and
    // white point to 0..255 and reads the reserved word as 0; a record that
    // cannot be read is left unchanged.
    void Serialize(Archive& ar) override;

    // True when the curves are neutral: all gammas 100 and every curve the
    // identity (the section switch is not looked at).
    bool AreCurvesIdentity() const;

    int32_t m_nTemperature = kNeutralTemperature;
    // Relative: the highlights use m_nHighlightTemperature + temperature -
    // 6500.
    int32_t m_nHighlightTemperature = kNeutralTemperature;
    int32_t m_nTint = 0;
    // Added to the tint for the highlights.
    int32_t m_nHighlightTint = 0;
    // R, G, B of a colour picked as neutral; all 0 = none.
    uint8_t m_NeutralColor[3] = { 0, 0, 0 };
    uint8_t m_HighlightNeutralColor[3] = { 0, 0, 0 };
    // 0..255.
    int32_t m_nBlackPoint = 0;
    int32_t m_nWhitePoint = 255;
    int32_t m_nGamma = 0;
    int32_t m_nContrast = 0;
    // Always 0.
    int32_t m_nReserved = 0;
    int32_t m_nSaturation = 0;
    // Percent: master, red, green, blue.
    uint16_t m_nCurveGamma[4] = { 100, 100, 100, 100 };
    // Master (luminance), red, green, blue.
    CRGBArray m_Curves[4];
    bool m_bCurves = true;
    bool m_bWhiteBalance = true;
    bool m_bLevels = true;
};

// Three tables of one stage, by colour.
struct SChannelTables {
    const uint16_t* pR = nullptr;
    const uint16_t* pG = nullptr;
    const uint16_t* pB = nullptr;
};

// Folds n consecutive stages of per-colour tables into the target effect.
// All n identity: true, the target untouched. Exactly one that is not:
// the target takes that stage's tables. Otherwise the result tables become
// the stages that are not identity applied in order (the first one first:
// result[x] = later[previous[x]]) and the target takes them. Either way the
// target gets full strength and false is returned.
bool ComposeChannelLuts(int32_t n, const bool* pIdentity, CAImageEffectLUT_RGB16* pTarget,
    const SChannelTables* pStages, uint16_t* pResultR, uint16_t* pResultG, uint16_t* pResultB);

class CTaskWhiteBalance : public CTask {
public:
    CTaskWhiteBalance();

    // The section's switch in the current record (WhiteBalanceSection); any
    // other section reads false and writes nothing.
    bool IsEnabled(int32_t nSection) override;
    void SetEnabled(int32_t nSection, bool bEnabled) override;
    // True when disabled, or when no section that is on changes anything
    // (current record).
    bool IsBypassed() override;
    std::unique_ptr<CTaskParams> CreateParams() override;
    // The passes from the snapshot: 1 done, -1 without a suitable input or
    // when the output cannot be allocated ("Not enough memory"), else the
    // first failing effect's result (0 stopped, -2 out of memory, -4 GPU).
    int32_t Run(int32_t nStage) override;

    // Current record: true when disabled, the white-balance section is off,
    // or both temperatures are 6500, both tints 0 and no colour is picked.
    bool IsTemperatureNeutral();
    // Current record: true when disabled, the curves section is off, or the
    // curves are neutral.
    bool IsCurvesNeutral();
    // Inserts (x, y) into curve nCurve (0 master, 1 red, 2 green, 3 blue) of
    // the current record before the first point whose x is not below x, or
    // appends it; returns its index. -1, nothing changed, when that point is
    // the same point, for a curve index outside 0..3 or a coordinate that is
    // not finite.
    int32_t AddCurvePoint(float x, float y, int32_t nCurve);

    CAImageEffectRGB m_curves;
    // Main (0) and highlight (1) white balance.
    CAImageEffectWhiteBalance m_whiteBalance[2];
    CAImageEffectHistogram m_levels;
    CAImageEffectGamma m_gamma;
    CAImageEffectContrastOverlay m_contrast;
    CAImageEffectLUT_RGB16 m_lutColor;
    CAImageEffectLUT2_RGB16 m_lutSplit;
    CAImageEffectLUT_RGB16_LUMCOL m_lutLuminance;
    CAImageEffectSaturation m_saturation;
    // Called after every pass over the pixels (1 luminance, 2 colour, 3
    // saturation, 4 the plain copy of a run that changes nothing), on the
    // processing thread; tests use it to act at a known point of a run.
    std::function<void(int32_t)> m_pfnOnPass;

private:
    // Sets white balance k from the record; true when it has multipliers.
    bool SetWhiteBalance(int32_t k, const CTaskParamsWhiteBalance& p);
    bool IsTemperatureNeutralLocked() const;
    // Two sets of three composed tables, and the identity table.
    std::vector<uint16_t> m_scratch[2][3];
    std::vector<uint16_t> m_identity;
};
