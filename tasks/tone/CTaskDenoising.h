#pragma once
// The smoothing step of the chain: works on the luma/chroma image after the
// tone mapping and writes a luma/chroma output of the input's nominal size.
// Three independent operations, each weighted by the dark-area and
// bright-area settings of the base:
//  - dust and scratches: isolated bright or dark specks are removed from the
//    luma, except along edges (the cleaned luma becomes the source of the
//    other luma operations);
//  - luma noise: the luma moves towards a fine and a coarser denoised
//    version of itself;
//  - colour noise: the chroma moves towards an edge-preserving blur of it.
// The output borrows the input's plane for any part it does not change.
// Every intermediate image stays as a cache between runs; a change of the
// strengths or the area settings repeats only the final passes.
//
// Restart stages: 0 dust, 1 colour, 2 luma noise, 3 areas, 4 final passes.
// Every setting of the task has change code 4.

#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageUV16.h"
#include "tasks/tone/CTaskShadowsHilights.h"

#include <cstdint>
#include <functional>
#include <memory>

class CAImageYUV16;
struct ParallelBlock;

namespace vxstr {
inline constexpr const char* kSmoothing = "Smoothing";
} // namespace vxstr

class CTaskParamsDenoising : public CTaskParamsShadowsHilights {
public:
    void CopyFrom(const CTaskParams& other) override;
    bool IsEqual(const CTaskParams& other) const override;
    // The base's fields, then six 32-bit words: the dust switch, a reserved
    // zero (skipped when loading), Noise, Small Contrasts, Large Contrasts
    // and Noise (Color); the same in every schema. Loading limits the three
    // strengths to 0..100; a record that cannot be read is left unchanged.
    void Serialize(Archive& ar) override;

    // Any of the luma settings non-zero (Large Contrasts only switches the
    // luma smoothing on; no pass reads its value).
    bool IsLumaOn() const { return nNoise != 0 || nSmallContrasts != 0 || nLargeContrasts != 0; }
    bool IsColorOn() const { return nNoiseColor != 0; }
    bool IsDustOn() const { return bDustAndScratches != 0; }

    int32_t bDustAndScratches = 0;
    int32_t nNoiseColor = 0;
    int32_t nNoise = 0;
    int32_t nSmallContrasts = 0;
    int32_t nLargeContrasts = 0;
};

// How the final passes weigh their change by the area map.
enum SmoothingAreaMode : int32_t {
    // Both area settings 100 or more: full strength, the map is not read.
    SMOOTHING_AREAS_OFF = 0,
    // Both area settings 0: the sources are written unchanged, the map is
    // not read.
    SMOOTHING_AREAS_ZERO = 1,
    // Strength per pixel from the area weights of the map's value.
    SMOOTHING_AREAS_WEIGHTED = 2,
};

// What the final passes read besides their RunParallel arguments. The
// source planes, the caches and the area map have the bordered size; the
// output planes have the nominal size.
struct SmoothingRowContext {
    const CAImage* pNoise0 = nullptr;
    const CAImage* pNoise1 = nullptr;
    const CAImage* pColor = nullptr;
    const uint16_t* pAreaWeights = nullptr;
    int32_t nAreaMode = SMOOTHING_AREAS_OFF;
    int32_t nNoise = 0;
    int32_t nSmallContrasts = 0;
    int32_t nNoiseColor = 0;
};

// Final passes for RunParallel over the output's rows; pContext is a
// SmoothingRowContext. Output row y reads the bordered row y + by; position
// k = 0 .. W - 1 reads the source and writes the output at image column
// j = (bx mod W + k) mod W, and reads the caches and the area map at column
// bx + k (bx, by: half the border on each axis). The stop event is tested
// on rows that are a multiple of max(1, 2000 / W); 0 when it was set, else 1.
// Luma: pArg1 the source luma v, pArg2 the area map, pArg3 the output luma;
// out = v moved by Noise towards noise image 0 and by Small Contrasts from
// there towards noise image 1.
int32_t SmoothLumaRows(ParallelBlock* pBlock);
// Chroma: pArg1 the input chroma, pArg2 the area map, pArg3 the output
// chroma; each sample moved by Noise (Color) towards the blurred chroma.
int32_t SmoothChromaRows(ParallelBlock* pBlock);
// Making the cleaned luma: pArg1 destination D, pArg2 luma Y, pArg3 the
// speck-free luma T, pArg4 the 8-bit mask K (all the same size):
// D = Y + floor((T - Y) x K / 256). No stop test.
int32_t BlendDustRows(ParallelBlock* pBlock);
// Making a noise image: pArg1 N (the high pass of v on entry), pArg2 v,
// pArg3 A (the surface blur of N): N = clamp16(A + v - N). No stop test.
int32_t AddNoiseResidualRows(ParallelBlock* pBlock);

// Caches made (one count per image made; tests count them to prove reuse).
struct SDenoiseRuns {
    int32_t nDust = 0;
    int32_t nColor = 0;
    int32_t nNoise[2] = { 0, 0 };
    int32_t nAreas = 0;
};

class CTaskDenoising : public CTaskShadowsHilights {
public:
    CTaskDenoising();
    ~CTaskDenoising() override;

    // Off unless enabled and (dust removal on, or a luma or colour strength
    // non-zero with an area setting non-zero); current record.
    bool IsBypassed() override;
    // Frees one image per call: the area map, the cleaned luma, the blurred
    // chroma, noise image 0, noise image 1; false when none had pixels.
    bool ReleaseCache(CTask* pRequester) override;
    std::unique_ptr<CTaskParams> CreateParams() override;
    // The caches that are missing, then the final passes. Returns a
    // TaskRunResult: -1 without input or memory for the border, the output
    // or the blurred chroma; -2 without memory for the cleaned luma, the
    // noise images or their temporaries; 0 when stopped.
    int32_t Run(int32_t nStage) override;
    // A pass that starts before this task may change the input: every
    // cached image and the area map are dropped.
    void OnProcessingRestart(CTask* pStartTask) override;

    const CAImageGrayScale8& AreaMap() const { return m_imageAreas; }

    CAImageUV16 m_imageColor;
    CAImageGrayScale16 m_imageNoise[2];
    CAImageGrayScale16 m_imageDust;
    // The dust setting the noise images were made for (they are made from
    // the cleaned luma when it is on, else from the input luma).
    bool m_bKeyDust = false;

    SDenoiseRuns m_runs;

private:
    void EnterStage(int32_t nStage, const char* pSuffix);
    void DropCachesOfOtherSize(uint32_t nWidth, uint32_t nHeight);
    int32_t MakeDustImage(CAImageYUV16& input);
    int32_t MakeColorImage(CAImageYUV16& input);
    int32_t MakeNoiseImages(CAImageYUV16& input, CAImage* pSource);
    bool IsGpuAllowed() const;
};
