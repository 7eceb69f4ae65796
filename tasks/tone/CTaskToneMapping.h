#pragma once
// The tone-mapping step of the chain: works on the luma/chroma image made by
// the conversion before it and writes a luma/chroma output of the input's
// nominal size. Two parts, switched separately:
//  - microcontrast (part 0): the luma goes through a tone curve (Shadows,
//    Lights), its difference to an edge-preserving blurred copy (the base
//    image) is added back with a gain (Strength), and the chroma is scaled
//    so that colours keep their saturation;
//  - details (part 1): local contrast on three scales from a denoised luma
//    and two edge-preserving blurs, as an overlay or added directly.
// The intermediate images and the two tables stay between runs, keyed by
// the settings they were made from, so that a change that only affects the
// final pass repeats no surface blur.
//
// Restart stages: 0 caches, 1 and 2 base image, 3 edge blend, 4 denoised
// luma, 11 detail base, 14 and 15 detail bands, 30 final pass. Change codes
// of the settings: 30 for Strength, Shadows, Lights, Color, the reserved
// value, Overburn Protection, the details' noise reduction, both contrasts
// and High Contrast; 4 Noise Reduction; 0 Edge Detection; 13 Color
// Detection; 11 Greater Noise range; 12 the details' Edge Detection.

#include "tasks/framework/CTask.h"
#include "tasks/framework/CTaskParams.h"
#include "tasks/tone/ToneMapImages.h"
#include "tasks/tone/ToneMapTables.h"

#include <cstdint>
#include <memory>

class CAImageYUV16;

class CTaskParamsMapping : public CTaskParams {
public:
    void CopyFrom(const CTaskParams& other) override;
    bool IsEqual(const CTaskParams& other) const override;
    // The project-file layout: the base, then 18 fields (two of them
    // reserved zeros, the detection flags as bits of one word). Loading
    // converts the edge-detection values of older schemas and limits every
    // value to the range its control offers; a record that cannot be read
    // is left unchanged.
    void Serialize(Archive& ar) override;

    // Not neutral: the part is on and changes something (enabled flag
    // included).
    bool IsMicrocontrastActive() const;
    bool IsDetailsActive() const;

    bool bMicrocontrast = true;
    int32_t nShadows = 30;
    int32_t nLights = 0;
    int32_t nStrength = 100;
    int32_t nNoiseReduction = 1;
    int32_t nColor = 100;
    int32_t nEdgeDetection = 1;
    int32_t nReserved = 50;
    int32_t nOverburnProtection = 50;
    bool bDetails = true;
    int32_t nDetailsNoiseReduction = 100;
    int32_t nSmallContrasts = 0;
    int32_t nLargeContrasts = 0;
    bool bColorDetection = true;
    bool bGreaterNoiseRange = false;
    int32_t bHighContrast = 1;
    int32_t nDetailsEdgeDetection = 2;
};

class CTaskMapping : public CTask {
public:
    CTaskMapping();
    ~CTaskMapping() override;

    // nPart 0: microcontrast, 1: details; any other is off.
    bool IsEnabled(int32_t nPart) override;
    // Sets the part's switch; the enabled flag is not touched.
    void SetEnabled(int32_t nPart, bool bEnabled) override;
    // A luma/chroma output, no display copy.
    bool CreateOutput() override;
    // Both parts neutral (current record).
    bool IsBypassed() override;
    uint32_t GetImageKind() override { return IMAGE_KIND_YUV16; }
    // Frees one cache per call: the edge map, the tone table, the chroma
    // table, then the images one at a time (the two detail blurs together).
    bool ReleaseCache(CTask* pRequester) override;
    std::unique_ptr<CTaskParams> CreateParams() override;
    // The caches that are missing, the tables, then the final pass. Returns
    // a TaskRunResult (-2 when a cache or table cannot be allocated).
    int32_t Run(int32_t nStage) override;
    // A pass that starts before this task may change the input: every
    // cached image and the quartile are dropped (the tables stay).
    void OnProcessingRestart(CTask* pStartTask) override;

    CToneMapImages m_images { this };
    CToneMapTables m_tables;
    int32_t m_nKeyEdgeDetection = -999;
    int32_t m_nQuartile = -1;
    // The row routine of the last final pass (null when none ran).
    MapRowsFunc m_pfnLastRows = nullptr;

private:
    int32_t BuildMicrocontrastCaches(CAImageYUV16& input);
    int32_t BuildDetailsCaches(CAImageYUV16& input);
};
