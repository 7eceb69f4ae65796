#pragma once
// Combines two 16-bit images sample by sample, in most modes under an 8-bit
// mask, or splits a 16-bit RGB image into gray planes.
//
// Images of a run: A = pImageSrc, B = pImageSrc2, M = pImageSrc3 (8-bit gray
// mask, 0..255), D = pImageDst; all of the same canvas size. Rows come from A
// (or D: the sizes are equal); every row is processed over A's width.
// floor(x / 256) is an arithmetic shift by 8; results are stored as 16 bits.
//
//  mode  A, B (D)                  D =
//   1    gray16, mask (gray16)     d = A - B, t = |d|; w = M when t > 512,
//                                  else (t * M) >> 9; B + floor(d * w / 256)
//   2    gray16, mask (gray16)     B + floor((A - B) * M / 256)
//   3    RGB16, mask (RGB16)       mode 2 per sample
//   4    gray16, mask (gray16)     floor((A - B) * M / 256) clamped to
//                                  -32768..32767, stored in two's complement
//   6    gray16 (gray16)           overlay of b = B (65535 - B with
//                                  m_bInvertSecond) over the base layer A;
//                                  when A is a 16-bit RGB image, as mode 7
//   7    gray16 or RGB16 (same)    A / 2 + B / 2, per sample
//   8    gray16 or RGB16 (same)    (A + B / 3) modulo 65536, per sample
//   9    gray16 or RGB16 (same)    (A + B / 4) modulo 65536, per sample
//  11    A RGB16 (gray16)          the red sample of A
//  12    A RGB16 (gray16)          the green sample of A
//  13    A RGB16 (gray16)          the blue sample of A
//  14    RGB16 (RGB16)             clamp(A - B + 32768, 0, 65535) per sample
//  15    A RGB16 (gray16)          D = blue, pImageSrc3 = green, pImageSrc2 =
//                                  red: three gray planes, all written
//
// "RGB16" is CAImageRGB16 (B, G, R in memory) or CAImageRGB16_MT (R, G, B);
// images combined per sample share one format, and the splitting modes take
// each sample by its colour. D may be A or B (every output sample depends
// only on the samples at its own position). Prepare refuses
// (EFFECT_BAD_IMAGES) a missing image, an image of the wrong format or of
// another size, and in mode 15 output planes that are the same image. Modes
// 5, 10 and values outside 1..15 process nothing: every band ends with -1,
// so Run returns 0.

#include "image/effects/CAImageEffect.h"

#include <cstdint>

// Samples of one row and the mode's settings, as the row kernels see them.
struct SBlendParams {
    // Mode 6: blend with 65535 - B.
    bool bInvertSecond = false;
    // Samples per pixel of A (1 or 3) in the per-sample modes.
    uint32_t nChannels = 1;
    // Memory position of the red, green and blue sample in an RGB pixel.
    uint32_t nRed = 2, nGreen = 1, nBlue = 0;
};

// Row kernels: n pixels of gray rows (or n samples where noted). Output
// pointers may equal input pointers.
void BlendSoftMaskRow(const uint16_t* pA, const uint16_t* pB, const uint8_t* pM, uint16_t* pD, uint32_t n);
// nChannels samples per mask value.
void BlendMaskRow(
    const uint16_t* pA, const uint16_t* pB, const uint8_t* pM, uint16_t* pD, uint32_t n, uint32_t nChannels);
void MaskDifferenceRow(const uint16_t* pA, const uint16_t* pB, const uint8_t* pM, uint16_t* pD, uint32_t n);
void OverlayRow(const uint16_t* pA, const uint16_t* pB, uint16_t* pD, uint32_t n, bool bInvertSecond);
// n samples each.
void AverageRow(const uint16_t* pA, const uint16_t* pB, uint16_t* pD, uint32_t n);
void AddThirdRow(const uint16_t* pA, const uint16_t* pB, uint16_t* pD, uint32_t n);
void AddQuarterRow(const uint16_t* pA, const uint16_t* pB, uint16_t* pD, uint32_t n);
void DifferenceRow(const uint16_t* pA, const uint16_t* pB, uint16_t* pD, uint32_t n);
// Sample nOffset of each of n pixels of three samples.
void ExtractSampleRow(const uint16_t* pA, uint16_t* pD, uint32_t n, uint32_t nOffset);
void SplitPlanesRow(
    const uint16_t* pA, uint16_t* pBlue, uint16_t* pGreen, uint16_t* pRed, uint32_t n, const SBlendParams& params);

class CAImageEffectBlend : public CAImageEffect {
public:
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    // Blends the band's rows, with a stop test every GetStopStep(width of A)
    // rows.
    int ProcessRows(EffectJob* pJob) override;

    // Blend mode (table above).
    int32_t m_nMode = 0;
    // Mode 6 uses 65535 - B instead of B.
    bool m_bInvertSecond = false;

private:
    // The mode the bands run (mode 6 over RGB runs as 7), 0 for none; set by
    // Prepare.
    int32_t m_nRunMode = 0;
    SBlendParams m_params;
};
