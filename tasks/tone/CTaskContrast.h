#pragma once
// The dynamic-contrast step of the chain: raises local contrast by pushing
// every pixel away from an edge-aware base image of its surroundings. The
// base is built at a third of the input's size (16-bit RGB) with the refined
// edge-aware algorithm of EdgeAwareBase.h and scaled back up; Overburn
// Protection gives the number of refinement levels. The base is kept
// between runs: a change of Strength only repeats the final pass.
//
// Restart stages: 1 base image (change code 1: Overburn Protection), 3 final
// pass (change code 3: Strength). Each stage's settings are read only after
// its checkpoint; when the checkpoint of the final pass takes in a snapshot
// whose base is not the one made, the run goes back and makes it, so the
// output always follows the newest snapshot.

#include "image/effects/CAImageEffectBlur.h"
#include "image/pixels/CAImageRGB16.h"
#include "tasks/framework/CTask.h"
#include "tasks/framework/CTaskParams.h"

#include <cstdint>
#include <functional>
#include <memory>

struct ParallelBlock;

namespace vxstr {
inline constexpr const char* kDynamicContrast = "Dynamic Contrast";
} // namespace vxstr

// Range of the settings (the controls' ranges; a loaded record is limited to
// them).
inline constexpr int32_t kContrastMaxStrength = 300;
inline constexpr int32_t kContrastMaxLevels = 5;

class CTaskParamsContrast : public CTaskParams {
public:
    void CopyFrom(const CTaskParams& other) override;
    bool IsEqual(const CTaskParams& other) const override;
    // The enabled word, Strength, Overburn Protection and a reserved zero
    // (four 32-bit words). Loading starts from Strength 0 and Overburn
    // Protection 2: archives of schema 52 and older hold no words for the
    // record; schemas 53 and 54 hold the words but their third is not yet
    // Overburn Protection. Loaded values are limited to the controls'
    // ranges; a record that cannot be read is left unchanged.
    void Serialize(Archive& ar) override;

    // Refinement levels of the base image (0..5).
    int32_t m_nOverburnProtection = 2;
    // Gain of the differences to the base, percent (0..300).
    int32_t m_nStrength = 0;
};

// The final pass over output rows (RunParallel): pArg1 the input (16-bit
// RGB, bordered size), pArg2 the base (the input's bordered size and
// format), pArg3 the output (the input's nominal size), nValue the strength.
// With f = nValue * 4096 / 100, every sample becomes clamp(X + ((X - Xb) *
// f >> 12), 0, 65535), X the input and Xb the base sample. Output row y
// reads row y + v of the input and the base; position k = 0 .. W - 1 reads
// and writes column j = (o mod W + k) mod W of the input and the output and
// column o + k of the base, o and v the input's horizontal and vertical
// borders. 1 done, 0 stopped, -1 for images that do not suit.
int32_t ContrastRows(ParallelBlock* pBlock);

class CTaskContrast : public CTask {
public:
    CTaskContrast();
    ~CTaskContrast() override;

    // True when the current record is disabled or its strength is 0.
    bool IsBypassed() override;
    // Frees the blur's work buffer, else the base image.
    bool ReleaseCache(CTask* pRequester) override;
    std::unique_ptr<CTaskParams> CreateParams() override;
    // Borders, the output, the base when it is missing, then the final
    // pass. 1 done, 0 stopped, -1 when borders or output cannot be made, -2
    // when the base or a work image cannot be allocated, else the failing
    // result of an effect or row pass.
    int32_t Run(int32_t nStage) override;
    // A pass that starts before this task drops the base image.
    void OnProcessingRestart(CTask* pStartTask) override;

    CAImageEffectBlur m_blur;
    // The base at the input's bordered size; empty when not built.
    CAImageRGB16 m_imgBase;
    // Refinement levels the base was built with; -1 when none.
    int32_t m_nBaseLevels = -1;
    // Bases built so far (tests count the rebuilds).
    int32_t m_nBaseBuilds = 0;

private:
    // The base of the input with nLevels refinement levels into m_imgBase;
    // left empty unless the result is 1.
    int32_t BuildBase(CAImage* pInput, int32_t nLevels);
};
