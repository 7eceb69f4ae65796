#pragma once
// The processing chain of one edit, in processing order: load images, merge
// HDR, fusion, resize, rotate/crop, contrast compensation, conversion to
// luma/chroma, tone mapping, noise reduction, softness, conversion to RGB,
// dynamic contrast, white balance, luminance mixer, colour gradient, 3D LUT,
// HSL, conversion to luma/chroma, sharpening, vignetting, the conversion
// back to RGB and the watermark. Every task is initialised, given its output and
// linked on construction; the load task's decoded items feed the merge and
// fusion tasks, and fusion blends with the HDR mode the merge task built its
// maps with.
//
// Process runs one pass on the chain's processing thread and waits for it.
// The result image is the chain's last image turned into 16-bit RGB; the
// savers write it with the first exposure's EXIF record and colour profile.

#include "tasks/colour/CTask3DLut.h"
#include "tasks/colour/CTaskGradient.h"
#include "tasks/colour/CTaskHSL.h"
#include "tasks/colour/CTaskRGBMixer.h"
#include "tasks/colour/CTaskWhiteBalance.h"
#include "tasks/finish/CTaskSharpen.h"
#include "tasks/finish/CTaskVignetting.h"
#include "tasks/finish/CTaskWatermark.h"
#include "tasks/framework/CTaskImageConvert.h"
#include "tasks/framework/CTasks.h"
#include "tasks/geometry/CTaskResize.h"
#include "tasks/geometry/CTaskRotate.h"
#include "tasks/load/CTaskLoadImages.h"
#include "tasks/merge/CTaskFusion.h"
#include "tasks/merge/CTaskMergeHDR.h"
#include "tasks/tone/CTaskCompensation.h"
#include "tasks/tone/CTaskContrast.h"
#include "tasks/tone/CTaskDenoising.h"
#include "tasks/tone/CTaskSoftness.h"
#include "tasks/tone/CTaskToneMapping.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class CTaskChain {
public:
    CTaskChain();
    CTaskChain(const CTaskChain&) = delete;
    CTaskChain& operator=(const CTaskChain&) = delete;
    ~CTaskChain();

    // False when a task could not be initialised or given its output.
    bool IsBuilt() const { return m_bBuilt; }

    // Replaces the source images of the load task by these files (exposure
    // correction 0 each).
    void SetSourceFiles(const std::vector<std::filesystem::path>& paths);

    // One pass from pTask (null: the first task) with restart stage nStage;
    // waits for it and returns its TaskRunResult.
    int32_t Process(CTask* pTask = nullptr, int32_t nStage = 0);
    // Starts a pass without waiting (for changes handed to a running pass).
    CWorkerThread* Start(CTask* pTask, int32_t nStage);

    // The chain's final image as a new 16-bit RGB image; null when there is
    // none or memory runs out.
    std::unique_ptr<CAImageRGB16> GetResultImage();
    // The first decoded exposure (its EXIF record and profile go with the
    // result); null before a pass loaded it.
    const CAImageRGB16* GetFirstSource() const;
    // Saves the result as JPEG (nQuality) or as TIFF of nKind (LZW) with the
    // first exposure's EXIF record and profile (sRGB when it has none): the
    // saver's result, or -1 without a result image. On failure pError (when
    // given) receives the reason, such as the system's text for a folder that
    // does not exist.
    int32_t SaveJpeg(const std::filesystem::path& path, int32_t nQuality, std::string* pError = nullptr);
    int32_t SaveTiff(const std::filesystem::path& path, uint32_t nKind, std::string* pError = nullptr);
    // Whether a file can be made at path (its folder exists and may be
    // written), so a long pass is not run for a save that cannot happen;
    // false with the reason in strError.
    static bool CanWriteFile(const std::filesystem::path& path, std::string& strError);

    CTaskLoadImages m_taskLoad;
    CTaskMergeHDR m_taskMerge;
    CTaskFusion m_taskFusion;
    CTaskResize m_taskResize;
    CTaskRotate m_taskRotate;
    CTaskCompensation m_taskCompensation;
    CTaskImageConvert m_taskToYuv;
    CTaskMapping m_taskMapping;
    CTaskDenoising m_taskDenoising;
    CTaskSoftness m_taskSoftness;
    CTaskImageConvert m_taskToRgb;
    CTaskContrast m_taskContrast;
    CTaskWhiteBalance m_taskWhiteBalance;
    CTaskRGBMixer m_taskMixer;
    CTaskGradient m_taskGradient;
    CTask3DLut m_task3DLut;
    CTaskHSL m_taskHsl;
    CTaskImageConvert m_taskToYuv2;
    CTaskSharpen m_taskSharpen;
    CTaskVignetting m_taskVignetting;
    CTaskImageConvert m_taskToRgb2;
    CTaskWatermark m_taskWatermark;
    // Declared last: its processing thread stops before the tasks go.
    CTasks m_tasks;

private:
    bool m_bBuilt = false;
};
