#pragma once
// The vignetting step of the chain: darkens or brightens a luma/chroma image
// towards its corners, on the luma plane and, by the colour-correction
// share, on the chroma plane. The output owns both planes. No restart
// stages, no caches.

#include "image/effects/CAImageEffectVignettingYUV.h"
#include "tasks/framework/CTask.h"
#include "tasks/framework/CTaskParams.h"

#include <cstdint>
#include <memory>

namespace vxstr {
inline constexpr const char* kVignetting = "Vignetting";
} // namespace vxstr

class CTaskParamsVignetting : public CTaskParams {
public:
    // The enabled flag and the four values.
    void CopyFrom(const CTaskParams& other) override;
    bool IsEqual(const CTaskParams& other) const override;
    // The base (from schema 28 on; reading an older archive leaves the
    // enabled flag as it is), then amount, radius, sharpness and colour correction (i32
    // each). A record that cannot be read is left unchanged.
    void Serialize(Archive& ar) override;

    // -100 to 100; 0 switches the task off.
    int32_t m_nAmount = 0;
    int32_t m_nRadius = 15;
    int32_t m_nSharpness = 50;
    int32_t m_nColorCorrection = 50;
};

class CTaskVignetting : public CTask {
public:
    CTaskVignetting();
    ~CTaskVignetting() override;

    // A luma/chroma output whose planes the run allocates.
    bool CreateOutput() override;
    // Disabled or amount 0 (current record).
    bool IsBypassed() override;
    uint32_t GetImageKind() override { return IMAGE_KIND_YUV16; }
    std::unique_ptr<CTaskParams> CreateParams() override;
    // Vignettes the input into the output: 1 done, 0 stopped, -1 no
    // luma/chroma input or no memory for the output ("Not enough memory").
    int32_t Run(int32_t nStage) override;

    CAImageEffectVignettingYUV m_effect;
};
