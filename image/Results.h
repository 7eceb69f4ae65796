#pragma once
// Result codes shared by the image library.

#include <cstdint>

// Readers and writers of image files.
enum LoadResult : int32_t {
    LOAD_OK = 1,
    LOAD_STOPPED = 0,
    LOAD_FAILED = -1,
    LOAD_NO_MEMORY = -2,
    LOAD_UNSUPPORTED = -3,
};

// Image effects (CAImageEffect::Run).
enum EffectResult : int32_t {
    EFFECT_DONE = 1,
    EFFECT_STOPPED = 0,
    EFFECT_NO_MEMORY = -2,
    EFFECT_GPU_ERROR = -4,
    EFFECT_NO_GPU_PATH = 3,
};
