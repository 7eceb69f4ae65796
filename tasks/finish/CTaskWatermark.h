#pragma once
// The last step of the chain: lays a picture file (read with its alpha
// channel, CAImage::LoadWithGdiplus) over the 16-bit RGB image at one of six
// places, scaled, with margins and an opacity. The picture stays loaded
// while the path is unchanged, so that a change of place, margins, opacity
// or scale does not read the file again; a new scale resamples only the
// scaled copy.
//
// Every setting has change code 0: a change to the running task restarts it.

#include "image/pixels/CAImageRGBA8.h"
#include "tasks/framework/CTask.h"
#include "tasks/framework/CTaskParams.h"

#include <cstdint>
#include <memory>
#include <string>

struct ParallelBlock;

namespace vxstr {
inline constexpr const char* kWatermark = "Watermark";
} // namespace vxstr

// Places of the watermark.
enum WatermarkPosition : int32_t {
    WATERMARK_BOTTOM_RIGHT = 0,
    WATERMARK_BOTTOM_CENTRE = 1,
    WATERMARK_BOTTOM_LEFT = 2,
    WATERMARK_CENTRE = 3,
    WATERMARK_TOP_RIGHT = 4,
    WATERMARK_TOP_LEFT = 5,
};

class CTaskParamsWatermark : public CTaskParams {
public:
    // The enabled flag, the path and the five values.
    void CopyFrom(const CTaskParams& other) override;
    // The enabled flag, the path (exact) and the five values.
    bool IsEqual(const CTaskParams& other) const override;
    // Schema 50 and below: nothing (the record is left as it is). From 51:
    // base, path, opacity, position, margin X, margin Y, scale (i32 each);
    // in schema 51 a position other than 0 is one less than now and is
    // increased by 1 (but for the largest value, which is kept). Opacity is
    // limited to 0..100 when loading; a record that cannot be read is left
    // unchanged.
    void Serialize(Archive& ar) override;

    // Stores the path and derives the display name: the text after the last
    // path separator ("/" or "\\").
    void SetFileName(const std::string& strPath);

    std::string m_strPath;
    std::string m_strDisplayName;
    // 0..100; 0 switches the task off.
    int32_t m_nOpacity = 100;
    // A WatermarkPosition; any other value puts the picture at (0, 0).
    int32_t m_nPosition = WATERMARK_BOTTOM_RIGHT;
    // Pixels from the left or right edge (top or bottom), or from the centre.
    int32_t m_nMarginX = 0;
    int32_t m_nMarginY = 0;
    // Size of the picture in percent of its own.
    int32_t m_nScale = 100;
};

// Parameter block of the blend rows: the watermark's top-left corner in the
// image (it may lie partly or wholly outside), the opacity, the input and
// output (16-bit RGB of one size) and the picture.
struct SWatermarkRowParams {
    int64_t x = 0, y = 0;
    int32_t nOpacity = 100;
    const CAImage* pInput = nullptr;
    const CAImageRGBA8* pWatermark = nullptr;
    CAImage* pOutput = nullptr;
};

// The band's rows of the input into the output with the watermark blended
// over the rows and columns it covers; everything else is copied. Context:
// SWatermarkRowParams. 1 done, 0 stopped, -1 without images.
int32_t BlendWatermarkRows(ParallelBlock* pBlock);

// Size of the watermark at the scale: W0 x H0 scaled by s percent, with s
// raised by 1 while a side is 15 pixels or less and s stays at most 100 (a
// scale below 1 counts as 1: it would be raised through 1 all the same).
// Returns the scale used; nWidth and nHeight receive the size.
int32_t GetWatermarkSize(int32_t nScale, uint32_t nWidth0, uint32_t nHeight0, int64_t& nWidth, int64_t& nHeight);

// Top-left corner of a w x h watermark (of nScale percent of a picture
// nHeight0 high) placed at nPosition with the margins in a W x H image.
void GetWatermarkOrigin(int32_t nPosition, int64_t W, int64_t H, int64_t w, int64_t h, int32_t nMarginX,
    int32_t nMarginY, int32_t nScale, uint32_t nHeight0, int64_t& x, int64_t& y);

class CTaskWatermark : public CTask {
public:
    CTaskWatermark();
    ~CTaskWatermark() override;

    // A 16-bit RGB output and an 8-bit RGB display copy.
    bool CreateOutput() override;
    // True unless enabled with an opacity and a path (current record).
    bool IsBypassed() override;
    // Frees the scaled watermark, or else the loaded one; true when one held
    // pixels.
    bool ReleaseCache(CTask* pRequester) override;
    std::unique_ptr<CTaskParams> CreateParams() override;
    // Reads the picture when needed, scales it and blends it over the input.
    // Returns 1 done, 0 stopped, -1 without 16-bit RGB input, output memory
    // or a readable picture (the reader's error text), -2 without memory for
    // the scaled picture ("Not enough memory"), or the resampling's result.
    int32_t Run(int32_t nStage) override;

    // The current record's path (empty without a record).
    std::string GetFileName();
    // Sets the current record's path; the file is read when the task runs.
    void SetWatermarkFile(const std::string& strPath);
    // Frees both pictures and forgets the loaded path; true when either
    // held pixels.
    bool UnloadWatermark();

    CAImageRGBA8 m_imageWatermark;
    CAImageRGBA8 m_imageScaled;
    std::string m_strLoadedPath;
};
