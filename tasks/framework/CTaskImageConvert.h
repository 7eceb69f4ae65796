#pragma once
// Converts the image between pixel formats. The chain holds four of these
// around the tasks that work on luma and chroma planes: to luma/chroma
// before tone mapping, back to 16-bit RGB after softness, to luma/chroma
// before sharpening and back after vignetting. A conversion runs only when a
// task behind it needs its result.

#include "tasks/framework/CTask.h"
#include "tasks/framework/CTaskParams.h"

#include <cstdint>
#include <memory>

// The conversions have no settings: the record is always enabled, always
// equal to any other, and a project file holds nothing for it.
class CTaskParamsImageConvert : public CTaskParams {
public:
    void CopyFrom(const CTaskParams& /*other*/) override { }
    bool IsEqual(const CTaskParams& /*other*/) const override { return true; }
    // Reads and writes nothing; leaves the record enabled.
    void Serialize(Archive& ar) override;
};

class CTaskImageConvert : public CTask {
public:
    CTaskImageConvert();

    // Creates, when there is none yet, an empty output of the target kind
    // (RGB8, RGB16, RGB8_MT, RGB16_MT, YUV16, GRAY8 or GRAY16; any other kind
    // creates none) and, with m_bPreview, an 8-bit RGB display copy. False
    // only when memory runs out.
    bool CreateOutput() override;
    // Bypassed when the input already has the target kind. Otherwise the
    // following tasks decide, one by one: one of another kind than the target,
    // or another conversion, makes this one bypassed; a bypassed one is passed
    // over; the first one that is not bypassed needs this conversion. At the
    // end of the list the conversion is bypassed.
    bool IsBypassed() override;
    // Any kind.
    uint32_t GetImageKind() override { return IMAGE_KIND_NONE; }
    std::unique_ptr<CTaskParams> CreateParams() override;
    // Writes the input, converted, into an output of the input's size: 1
    // done, 0 stopped, -1 no input or no memory for the output ("Not enough
    // memory"), -2 when the row workers cannot be started.
    int32_t Run(int32_t nStage) override;

    // ImageKind of the output; set by the document when it builds the chain.
    uint32_t m_nTargetKind = IMAGE_KIND_NONE;
    // Create a display copy with the output.
    bool m_bPreview = true;
};
