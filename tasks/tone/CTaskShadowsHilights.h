#pragma once
// Common base of the tasks whose effect is weighted by the brightness of the
// area a pixel lies in (smoothing, softness). It holds the two area settings
// in its record and provides:
//  - the area map: an 8-bit image of the local brightness (the luma reduced
//    to a quarter, blurred and enlarged again) at the bordered size of the
//    input, kept as a cache;
//  - the area weights: 256 entries that give, for each area brightness, the
//    strength of the effect in 1/256 (256 = full strength).
// The chain holds no task of this class itself; its own operations apply to
// an object of the base class only (it then shares the input's planes and
// makes the area map).

#include "image/core/Strings.h"
#include "image/pixels/CAImageGrayScale8.h"
#include "tasks/framework/CTask.h"
#include "tasks/framework/CTaskParams.h"

#include <cstdint>
#include <memory>

class CAImageYUV16;

namespace vxstr {
inline constexpr const char* kDetectingAreas = "Detecting areas";
} // namespace vxstr

class CTaskParamsShadowsHilights : public CTaskParams {
public:
    void CopyFrom(const CTaskParams& other) override;
    bool IsEqual(const CTaskParams& other) const override;
    // The base's enabled flag, then both settings as 32-bit integers (every
    // schema).
    void Serialize(Archive& ar) override;

    // Strength of the effect in dark and in bright areas, percent (0..100).
    int32_t nDarkAreas = 100;
    int32_t nBrightAreas = 100;
};

class CTaskShadowsHilights : public CTask {
public:
    CTaskShadowsHilights();
    ~CTaskShadowsHilights() override;

    // Both area settings of the current record 0, or both 100 (the enabled
    // flag is not looked at).
    bool IsBypassed() override;
    uint32_t GetImageKind() override { return IMAGE_KIND_YUV16; }
    // The shared luma/chroma output, no display copy.
    bool CreateOutput() override;
    // Frees the area map when it has pixels.
    bool ReleaseCache(CTask* pRequester) override;
    std::unique_ptr<CTaskParams> CreateParams() override;
    // Shares the input's planes with the output and makes the area map.
    int32_t Run(int32_t nStage) override;
    // A pass that starts before this task drops the area map.
    void OnProcessingRestart(CTask* pStartTask) override;

protected:
    // Makes the area map from the luma of the (already bordered) input when
    // it is empty. Returns a TaskRunResult: 1 when the map exists, -1 when
    // an allocation failed ("Not enough memory"), else the failing result of
    // an effect (the map is then left empty).
    int32_t DetectAreas();
    // Fills m_nAreaWeights from the snapshot record unless both settings are
    // 100 or more (the table is then not read) or it was made for the same
    // settings. Returns 1.
    int32_t BuildAreaWeights();

    CAImageGrayScale8 m_imageAreas;
    uint16_t m_nAreaWeights[256] = {};
    int32_t m_nKeyDark = -1;
    int32_t m_nKeyBright = -1;
};
