#pragma once
// Shrinks large images so that their longer side does not exceed the limit
// of the chosen preview size (800, 1280, 1920 or 2560 pixels, or full size),
// with a Lanczos filter of radius 4.

#include "tasks/framework/CTask.h"
#include "tasks/framework/CTaskParams.h"

#include <cstdint>
#include <memory>

// Preview sizes: indices 0 to 3 limit the longer side, 4 (full size) does not.
constexpr int32_t kResizeFullSize = 4;
// The limit of index 1: the task is bypassed for inputs within it, whatever
// the index.
constexpr uint32_t kResizeBypassLimit = 1280;

class CTaskParamsResize : public CTaskParams {
public:
    // Only the index (the enabled flag is neither copied nor compared).
    void CopyFrom(const CTaskParams& other) override;
    bool IsEqual(const CTaskParams& other) const override;
    // The index as a 32-bit integer, then in files of schema 41 and older
    // three 32-bit words, and in files of schema 41 sixteen more, skipped.
    // A loaded record always gets index 1 (the stored index is read and
    // dropped); a record that cannot be read is left unchanged.
    void Serialize(Archive& ar) override;

    int32_t m_nSizeIndex = 1;
};

// The longest side index nSizeIndex allows; 0 for no limit (index 4 and any
// value outside 0..3).
uint32_t GetResizeLimit(int32_t nSizeIndex);

// The size a w x h input is shrunk to under nSizeIndex: when w exceeds the
// limit M, M x (h * M / w); then, when that height still exceeds M,
// (w * M / h) x M. Each side at least 1.
void GetResizeTarget(uint32_t w, uint32_t h, int32_t nSizeIndex, uint32_t& nWidth, uint32_t& nHeight);

class CTaskResize : public CTask {
public:
    CTaskResize();

    // A 16-bit RGB output, no display copy.
    bool CreateOutput() override;
    // True without input, when neither side of the input exceeds 1280, and
    // when the current record's size keeps the input's size (full size).
    // While another thread holds the input's lock: the last pass's answer.
    bool IsBypassed() override;
    std::unique_ptr<CTaskParams> CreateParams() override;
    // Resamples the input to the target size of the snapshot's index: the
    // resize effect's result (1 done, 0 stopped, -2 out of memory), or -1
    // without input or when the output cannot be allocated ("Not enough
    // memory").
    int32_t Run(int32_t nStage) override;
};
