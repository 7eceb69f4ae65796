#pragma once
// Turns the image by a quarter, half or three-quarter turn (clockwise) and
// crops it to a rectangle chosen in the image view.
//
// The crop corners are positions in the turned image, each with the size of
// the image it was measured on as its reference: SetCropRect stores them that
// way and Run reads them that way, so the output is the rectangle the user
// chose on the turned picture. An unset top-left coordinate means 0, an unset
// bottom-right one the full width or height.

#include "tasks/framework/CTask.h"
#include "tasks/framework/CTaskParams.h"
#include "tasks/geometry/CScreenPoint.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace vxstr {
inline constexpr const char* kRotatingImage = "Rotating Image";
} // namespace vxstr

// The smallest side of a crop; a narrower or lower crop is widened by 8
// pixels on each side of that axis.
constexpr int64_t kMinCropSide = 16;

class CTaskParamsRotate : public CTaskParams {
public:
    // Angle, crop mode and the four corners (not the enabled flag).
    void CopyFrom(const CTaskParams& other) override;
    // Angle and the four values of each corner (not the crop mode, not the
    // enabled flag).
    bool IsEqual(const CTaskParams& other) const override;
    // Angle (i32), crop mode (i32), a reserved 32-bit word (written 0,
    // skipped when read), then the four corners; no enabled flag, the same
    // in every schema. A record that cannot be read is left unchanged.
    void Serialize(Archive& ar) override;

    // x or y of any corner is set.
    bool HasCrop() const;

    // Clockwise turn in degrees: 0, 90, 180 or 270.
    int32_t m_nAngle = 0;
    // Set by the document together with the rectangle; processing does not
    // use it.
    int32_t m_nCropMode = 0;
    // [0] top-left corner, [3] bottom-right corner; [1] and [2] are never set
    // by this program and only count for HasCrop.
    CScreenPoint m_ptCrop[4];
};

// The crop rectangle of the record's first and fourth corner in a turned
// image of nWidth x nHeight pixels: left <= right, top <= bottom, all within
// the image (right and bottom exclusive).
struct SCropRect {
    int64_t left = 0, top = 0, right = 0, bottom = 0;
};
SCropRect GetCropRect(const CTaskParamsRotate& params, int64_t nWidth, int64_t nHeight);

class CTaskRotate : public CTask {
public:
    CTaskRotate();

    // A 16-bit RGB output and an 8-bit RGB display copy, with or without a
    // view.
    bool CreateOutput() override;
    // True in a preset-preview pass, and when the angle is 0 and no corner
    // is set.
    bool IsBypassed() override;
    std::unique_ptr<CTaskParams> CreateParams() override;
    // Turns the input (into a temporary image when a crop follows), then
    // copies the crop rectangle into the output. The crop output is at
    // least 16 pixels on each side, but never larger than the turned image;
    // a smaller rectangle is widened by 8 pixels on each side and its
    // window moved inside the image. Returns 1 done, the turn's or the
    // copy's result (0 stopped, -2 no memory, -1 an angle other than 0, 90,
    // 180, 270), -1 without input, -2 when the crop output cannot be
    // allocated ("Not enough memory").
    int32_t Run(int32_t nStage) override;

    // (width, height) of the turned input under the current record: the
    // input's size for 0 and 180, swapped for 90 and 270; (0, 0) for another
    // angle or without input.
    std::pair<uint32_t, uint32_t> GetOutputSize();
    // Stores a new crop rectangle in the current record from two corners
    // measured on the turned image. With bRelative the corners were taken on
    // the image as already cropped: they are offset by the current crop's
    // top-left corner, and an unset second corner means the current crop's
    // size. Without it an unset first corner means (0, 0) and an unset second
    // one the full size; two unset corners remove the crop. Corners at the
    // image's edges are stored unset. False without input, for an angle other
    // than 0, 90, 180 and 270, an empty input, or when the rectangle does not
    // change.
    bool SetCropRect(const CScreenPoint& ptFirst, const CScreenPoint& ptSecond, bool bRelative);
};
