#pragma once
// Enumerations shared by the task base, the task list and every task.

#include <cstdint>

// Where a task stands in the chain.
enum TaskState : int32_t {
    TASK_STATE_NOT_PROCESSED = 0,
    TASK_STATE_RUNNING = 1,
    // An earlier task found no input: the chain stopped before this task.
    TASK_STATE_NO_INPUT = 2,
    TASK_STATE_DONE = 3,
};

// Results of CTask::Run and of a processing pass.
enum TaskRunResult : int32_t {
    TASK_RESULT_STOPPED = 0,
    TASK_RESULT_DONE = 1,
    TASK_RESULT_BYPASSED = 2,
    TASK_RESULT_NO_INPUT = 3,
    TASK_RESULT_FAILED = -1,
    TASK_RESULT_NO_MEMORY = -2,
    TASK_RESULT_GPU_ERROR = -4,
};

// Kind of a task (m_nKind). The processing thread compares rotate and image
// conversion by value.
enum TaskKind : int32_t {
    TASK_KIND_OTHER = 0, // gradient, HSL, area-detection base
    TASK_KIND_LOAD_IMAGES = 1,
    TASK_KIND_MERGE_HDR = 2,
    TASK_KIND_FUSION = 3,
    TASK_KIND_RESIZE = 4,
    TASK_KIND_TONE_MAPPING = 7,
    TASK_KIND_NOISE_REDUCTION = 9,
    TASK_KIND_SOFTNESS = 10,
    TASK_KIND_ROTATE = 14,
    TASK_KIND_WHITE_BALANCE = 15,
    TASK_KIND_VIGNETTING = 17,
    TASK_KIND_LUMINANCE_MIXER = 19,
    TASK_KIND_IMAGE_CONVERT = 21,
    TASK_KIND_SHARPEN = 22,
    TASK_KIND_WATERMARK = 23,
    TASK_KIND_COMPENSATION = 24,
    TASK_KIND_LUT3D = 25,
};

// Run modes of a pass: any mode but interactive is silent.
enum TaskRunMode : int32_t {
    RUN_MODE_INTERACTIVE = 0,
    RUN_MODE_PRESET_PREVIEW = 1,
    RUN_MODE_BATCH = 2,
};

// The view key every task of the chain gets when it is appended.
constexpr int32_t kTaskViewKey = 155;
