#pragma once
// High pass of a 16-bit gray image: the difference between the image and its
// Gaussian blur around mid-grey, clamp(source - blur + 32767, 0, 65535).
// Phase one is the blur's (with its halved-sample groups for long kernels);
// phase two sums every kernel length exactly. Runs in place or out of place
// (phase two reads only the source pixels of its own columns). Other formats
// are left unchanged and the run returns 1. Parameters, buffer and results
// as CAImageEffectBlur.

#include "image/effects/CAImageEffectBlur.h"

class CAImageEffectHighPass : public CAImageEffectBlur {
protected:
    bool AcceptsKind(uint32_t nKind) const override;
    int ProcessColumns(EffectJob* pJob, const SBlurTables& tables) override;
};
