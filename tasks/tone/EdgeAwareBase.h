#pragma once
// Edge-aware base image: a smooth version of an image that follows strong
// edges instead of blurring across them, so that local adjustments made
// against it (pixel minus base) show no halos.
//
// The base starts as a wide blur (12 % of the image) of the source. Each
// refinement level then sharpens the source against that blur (x = s + 2 (s
// - b)); wherever the sharpened value reaches the dark or bright extremes
// (edges, strong local contrast) an 8-bit mask is raised, the mask is
// blurred (3 % at the first level), and the level's detail image is blended
// into the base through it. The detail image of the last level is the source
// itself; earlier levels use blurs of the source of 1 %, 0.5 %, ... and mask
// blurs of 3 %, 2.4 %, ...
//
// Images: the source and the base share one size and format, 16-bit gray or
// 16-bit RGB (CAImageRGB16 or CAImageRGB16_MT). Sizes in percent are
// measured on the images' nominal size, i.e. their real size when they have
// none (work images have none).
//
// Results of the builders: 1 done, 0 stopped, -2 a work image could not be
// allocated, else the failing result of an effect or row pass. A build that
// does not end with 1 leaves the base undefined; callers drop it.

#include <cstdint>

class CAImage;
class CAImageEffectBlur;
class CAImageGrayScale16;
class CTaskProgress;
struct ParallelBlock;

// Sharpening of the mask pass, percent: x = s + (s - b) * 200 / 100.
inline constexpr int32_t kEdgeMaskSharpen = 200;
// Width of the first blur, percent of the image.
inline constexpr float kEdgeBaseBlurPercent = 12.0f;

// The 256-entry mask table: 255 for the 14 darkest and brightest values,
// falling by 7 per step to 0 at 50 and 205, 0 between. Symmetric:
// pTable[i] == pTable[255 - i].
void BuildEdgeMaskTable(uint8_t* pTable);

// Mask passes over the rows of the source (RunParallel): pArg1 the source S,
// pArg2 its blur Bl (same size and format), pArg3 the 8-bit gray mask M (at
// least the source's size), nValue the sharpening in percent. Per pixel, with
// f = nValue * 4096 / 100, x = s + ((s - b) * f >> 12) clamped to 0..65535.
// Gray: M = x >> 8. RGB: u = x >> 8 per channel, M = (19234 u_G + 9797 u_R +
// 3735 u_B) >> 15. 1 done, 0 stopped, -1 for images that do not suit.
int32_t EdgeMaskGrayRows(ParallelBlock* pBlock);
int32_t EdgeMaskRgbRows(ParallelBlock* pBlock);

// The first blur: frees the blur's work buffer, sets the progress range 3 to
// 47 (position 3) and blurs pSource into pBlurred with sigma max(0.1,
// pBlurred->PercentToPixels(12)).
int32_t BlurEdgeAwareBase(CTaskProgress* pTask, CAImageEffectBlur* pBlur, CAImage* pSource, CAImage* pBlurred);

// The refinement levels over a base made by BlurEdgeAwareBase: nLevels levels
// (none when nLevels <= 0: the base stays the plain blur). Level i takes the
// progress range Y to Y + 10 with Y = nFirstPercent + 10 i: detail image Y ..
// Y + 2, mask pass Y + 2 .. Y + 3, mask table Y + 3 .. Y + 4, mask blur Y + 4
// .. Y + 9, blend Y + 9 .. Y + 10. Allocates its own work images (the detail
// image of pSource's format and an 8-bit mask, pSource's size) through
// pTask->AllocImage and frees them on every path. pBase is refined in place.
int32_t RefineEdgeAwareBase(CTaskProgress* pTask, CAImageEffectBlur* pBlur, CAImage* pSource, CAImage* pBase,
    int32_t nLevels, uint32_t nFirstPercent);

// The whole gray base of an image: pInput's luminance (CopyTo) at pInput's
// real size, blurred, refined by one level from percent 49, into pBase,
// which is allocated at that size through pTask->AllocImage. pBase is left
// empty unless the result is 1.
int32_t BuildEdgeAwareBaseGray(
    CTaskProgress* pTask, CAImageEffectBlur* pBlur, CAImage* pInput, CAImageGrayScale16* pBase);
