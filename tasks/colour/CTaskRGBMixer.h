#pragma once
// The luminance mixer of the chain: recomputes the luminance of every pixel
// of a 16-bit RGB image as a weighted sum of its red, green and blue while
// keeping its colour differences, and writes a 16-bit RGB output of the
// input's nominal size (no display copy). With the weights 30, 59 and 11 it
// changes nothing and is bypassed. It has no restart stages and no caches.

#include "tasks/framework/CTask.h"
#include "tasks/framework/CTaskParams.h"

#include <cstdint>
#include <memory>

struct ParallelBlock;

namespace vxstr {
inline constexpr const char* kLuminanceMixer = "Luminance Mixer";
} // namespace vxstr

class CTaskParamsRGBMixer : public CTaskParams {
public:
    // Every stored field: the enabled flag, the reserved value, the level
    // and the three weights (a record read from a file is taken over with
    // it, so it must keep what the file held).
    void CopyFrom(const CTaskParams& other) override;
    // The enabled flag, the level and the three weights (not the reserved
    // value, which changes no pixel).
    bool IsEqual(const CTaskParams& other) const override;
    // The base, then red, green, blue, the level and the reserved value
    // (i32 each), in every schema. A record that cannot be read is left
    // unchanged.
    void Serialize(Archive& ar) override;

    // True for the weights that leave every pixel as it is.
    bool IsNeutral() const { return m_nRed == 30 && m_nGreen == 59 && m_nBlue == 11; }

    // Kept in project files only (copied, not compared).
    int32_t m_nReserved = 0;
    // Copied, compared and stored; the mixing does not read it.
    int32_t m_nLevel = 50;
    // Weights of the channels in the luminance, in percent.
    int32_t m_nRed = 30;
    int32_t m_nGreen = 59;
    int32_t m_nBlue = 11;
};

// Weights of one mixing pass, in 1/256: trunc(percent * 256 / 100).
struct SMixerWeights {
    int64_t nRed = 0;
    int64_t nGreen = 0;
    int64_t nBlue = 0;
};

SMixerWeights MakeMixerWeights(int32_t nRed, int32_t nGreen, int32_t nBlue);

// One pixel: the luminance (wR R + wG G + wB B) >> 8 with the pixel's own
// chroma (C15), back to R, G, B (I14), each clamped to 0..65535. Sums are
// 64-bit, so weights of any size give defined results.
void MixPixel(const SMixerWeights& w, uint16_t nR, uint16_t nG, uint16_t nB, uint16_t* pR, uint16_t* pG, uint16_t* pB);

// Row context of MixerRows.
struct MixerRowContext {
    const CAImage* pInput = nullptr;
    CAImage* pOutput = nullptr;
    // First input row of the output's row 0 (the top border of a bordered
    // input).
    uint32_t nInputRow0 = 0;
    SMixerWeights weights;
};

// The mixing pass over output rows (RunParallel); 1 done, 0 stopped.
int32_t MixerRows(ParallelBlock* pBlock);

class CTaskRGBMixer : public CTask {
public:
    CTaskRGBMixer();

    // A 16-bit RGB output without display copy.
    bool CreateOutput() override;
    // Disabled, or the neutral weights (current record; the level does not
    // count).
    bool IsBypassed() override;
    std::unique_ptr<CTaskParams> CreateParams() override;
    // Mixes the input into an output of the input's nominal size: 1 done,
    // 0 stopped, -1 no 16-bit RGB input or no memory for the output ("Not
    // enough memory"), -2 when the row workers cannot be started.
    int32_t Run(int32_t nStage) override;
};
