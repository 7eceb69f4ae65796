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

// Most pixels an image file may have. Readers refuse larger images (result
// LOAD_FAILED, "Error loading file") before any pixel memory is reserved:
// headers can claim sizes that no memory holds, and a refusal for lack of
// memory would start memory recovery for nothing.
inline constexpr uint64_t kMaxImagePixels = 1ull << 28;

// The system error code (errno) of the last file operation of an image
// reader on this thread that failed, 0 when none did: what a reader that
// fails to open its file leaves for CAImage::LoadFile's message. LoadFile
// clears it before it calls a reader.
inline thread_local int g_nLastLoadError = 0;

// Image effects (CAImageEffect::Run).
enum EffectResult : int32_t {
    EFFECT_DONE = 1,
    EFFECT_STOPPED = 0,
    EFFECT_NO_MEMORY = -2,
    EFFECT_GPU_ERROR = -4,
    EFFECT_NO_GPU_PATH = 3,
};
