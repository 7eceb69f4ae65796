#pragma once
// The sharpening step of the chain: unsharp masking of the luma plane of a
// luma/chroma image. The output has a luma plane of its own and shares the
// input's chroma plane, so only the luma plane is locked with the output.
// Bypassed in preset previews. No restart stages; the blur's work buffer is
// freed after every run.

#include "image/effects/CAImageEffectSharpen.h"
#include "tasks/framework/CTask.h"
#include "tasks/framework/CTaskParams.h"

#include <cstdint>
#include <memory>

namespace vxstr {
inline constexpr const char* kSharpening = "Sharpening";
} // namespace vxstr

class CTaskParamsSharpen : public CTaskParams {
public:
    // The enabled flag and the three values.
    void CopyFrom(const CTaskParams& other) override;
    bool IsEqual(const CTaskParams& other) const override;
    // The base, then radius, threshold and amount (i32 each), in every
    // schema. A record that cannot be read is left unchanged.
    void Serialize(Archive& ar) override;

    // Blur radius in tenths of a pixel.
    int32_t m_nRadius = 4;
    // Difference below which the sharpening fades in, in 8-bit levels.
    int32_t m_nThreshold = 6;
    // Strength in percent; 0 switches the task off.
    int32_t m_nAmount = 0;
};

class CTaskSharpen : public CTask {
public:
    CTaskSharpen();
    ~CTaskSharpen() override;

    // A luma/chroma output whose planes the run allocates or borrows.
    bool CreateOutput() override;
    // The lock of the output's luma plane in use (the chroma plane is the
    // input's); null without output.
    SImageLock* LockOutput() override;
    // Disabled, amount 0, or a preset preview (current record; the run mode
    // of the task list when the task is in one).
    bool IsBypassed() override;
    uint32_t GetImageKind() override { return IMAGE_KIND_YUV16; }
    // Frees the blur's work buffer; true when there was one.
    bool ReleaseCache(CTask* pRequester) override;
    std::unique_ptr<CTaskParams> CreateParams() override;
    // Sharpens the input's luma into the output's: 1 done, 0 stopped, -1 no
    // luma/chroma input or no memory for the output ("Not enough memory"),
    // -2 no memory for the blur.
    int32_t Run(int32_t nStage) override;

    CAImageEffectSharpen m_effect;
};
