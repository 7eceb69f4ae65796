#pragma once
// The softness step of the chain: a soft glow. A heavily blurred large-scale
// high pass of the luma (the soft image) is laid over the luma as an
// overlay, so that large bright regions brighten and large dark regions
// darken smoothly. The dark-area and bright-area settings of the base give
// the strength, so the glow can be limited to dark or bright parts of the
// picture. Works on the luma only: the output shares the input's chroma
// plane.
//
// Restart stages: 1 soft image (change code 1: Area size), 2 area map,
// 3 final pass (change code 3: the two area settings). Every stage's
// settings are read only after its checkpoint; a change taken in by a later
// checkpoint that needs a cache the run has not made sends the run back for
// it, so the output is always made from the newest snapshot.

#include "tasks/tone/CTaskShadowsHilights.h"

#include "image/pixels/CAImageGrayScale16.h"

#include <cstdint>
#include <functional>
#include <memory>

struct ParallelBlock;

namespace vxstr {
inline constexpr const char* kSoftness = "Softness";
} // namespace vxstr

// Radii of the glow in percent, by Area size.
inline constexpr float kSoftnessRadii[5] = { 4.5f, 5.5f, 7.0f, 9.0f, 12.0f };

class CTaskParamsSoftness : public CTaskParamsShadowsHilights {
public:
    CTaskParamsSoftness()
    {
        nDarkAreas = 0;
        nBrightAreas = 0;
    }
    void CopyFrom(const CTaskParams& other) override;
    bool IsEqual(const CTaskParams& other) const override;
    // The enabled flag (twice: the second copy wins when loading; neither is
    // present in schema 16 and older), both area settings, Area size and two
    // reserved zeros. Area size is limited to 0..4 when loading; a record
    // that cannot be read is left unchanged.
    void Serialize(Archive& ar) override;

    // Entry of kSoftnessRadii (0..4).
    int32_t nAreaSize = 2;
};

// Sigmas (pixels of the quarter image) of the soft image's high pass and
// blur for a nominal input of nWidth x nHeight and a radius of fRadius
// percent.
void GetSoftnessSigmas(uint32_t nWidth, uint32_t nHeight, float fRadius, float* pHighPass, float* pBlur);

// Row context of SoftnessRows.
struct SoftnessRowContext {
    // Input luma (bordered size) and the output's luma (nominal size).
    const CAImage* pLuma = nullptr;
    CAImage* pOutLuma = nullptr;
    // Soft image and area map at the input's bordered size; the area map is
    // read only with weighting.
    const CAImage* pSoft = nullptr;
    const CAImage* pAreas = nullptr;
    const uint16_t* pWeights = nullptr;
    bool bWeighted = false;
};

// The overlay pass over output rows (RunParallel); 1 done, 0 stopped.
int32_t SoftnessRows(ParallelBlock* pBlock);

class CTaskSoftness : public CTaskShadowsHilights {
public:
    CTaskSoftness();
    ~CTaskSoftness() override;

    // True unless enabled with a dark or bright strength (current record).
    bool IsBypassed() override;
    // Frees the area map, else the soft image.
    bool ReleaseCache(CTask* pRequester) override;
    std::unique_ptr<CTaskParams> CreateParams() override;
    // Borders, the missing caches, the weights, then the overlay pass;
    // returns a TaskRunResult.
    int32_t Run(int32_t nStage) override;
    // A pass that starts before this task drops the area map and the soft
    // image.
    void OnProcessingRestart(CTask* pStartTask) override;

    CAImageGrayScale16 m_imageSoft;
    float m_fKeyRadius = -1.0f;

private:
    int32_t MakeSoftImage(float fRadius);
};
