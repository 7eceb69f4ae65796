/*
 * Builds the editing chain once, in the constructor. The load task's lists are handed to the merge
 * and fusion tasks, the four conversions get their target kinds, and each task is initialised,
 * given its output and appended in processing order. Process and Start run a pass from a chosen
 * task. GetResultImage copies the last appended task's output into a new 16-bit RGB image. The
 * savers pass that image and the first loaded exposure through SaveWithReason, which chooses the
 * profile and the error text; CanWriteFile tests the target folder before any pass.
 */
#include "tasks/framework/TaskChain.h"

#include "image/colour/CColorProfile.h"
#include "image/core/CTaskProgress.h"
#include "image/core/Strings.h"
#include "image/pixels/CAImageRGB16.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The profile that goes into a saved file: the first exposure's, or sRGB
// for sources that carry none (their pixels are taken as sRGB everywhere).
CColorProfile SaveProfile(const CAImageRGB16& first)
{
    CColorProfile profile;
    if (!first.m_profile.IsEmpty())
        profile = first.m_profile;
    else
        profile.LoadFromResource(350);
    return profile;
}

} // namespace

CTaskChain::CTaskChain()
{
    // Fusion gets the address of the load task's list, not a copy, so it reads whatever the load
    // task holds when a pass reaches it.
    m_taskMerge.m_pImages = m_taskLoad.GetLoadedItems();
    m_taskFusion.SetImageList(&m_taskLoad.GetLoaded());
    m_taskFusion.SetHdrModeSource(m_taskMerge.GetBuiltHdrModePtr());
    // The kinds follow the chain order below: luma/chroma before tone mapping and before
    // sharpening, and RGB after each of those stretches.
    m_taskToYuv.m_nTargetKind = IMAGE_KIND_YUV16;
    m_taskToRgb.m_nTargetKind = IMAGE_KIND_RGB16;
    m_taskToYuv2.m_nTargetKind = IMAGE_KIND_YUV16;
    m_taskToRgb2.m_nTargetKind = IMAGE_KIND_RGB16;
    for (CTaskImageConvert* pConvert : { &m_taskToYuv, &m_taskToRgb, &m_taskToYuv2, &m_taskToRgb2 })
        pConvert->m_bPreview = false;

    CTask* chain[] = { &m_taskLoad, &m_taskMerge, &m_taskFusion, &m_taskResize, &m_taskRotate, &m_taskCompensation,
        &m_taskToYuv, &m_taskMapping, &m_taskDenoising, &m_taskSoftness, &m_taskToRgb, &m_taskContrast,
        &m_taskWhiteBalance, &m_taskMixer, &m_taskGradient, &m_task3DLut, &m_taskHsl, &m_taskToYuv2, &m_taskSharpen,
        &m_taskVignetting, &m_taskToRgb2, &m_taskWatermark };
    for (CTask* pTask : chain) {
        // The first task that fails Init or CreateOutput ends construction: the tasks before it
        // stay appended, later ones are never appended, and m_bBuilt stays false.
        if (!pTask->Init() || !pTask->CreateOutput())
            return;
        m_tasks.AddTask(pTask);
    }
    m_bBuilt = true;
}

CTaskChain::~CTaskChain()
{
    // This runs before any member is destroyed, so a pass that is still running is stopped while
    // every task it may use still exists.
    m_tasks.StopProcessing();
}

void CTaskChain::SetSourceFiles(const std::vector<std::filesystem::path>& paths)
{
    CThumbProjectList list;
    for (const auto& path : paths) {
        auto pItem = std::make_unique<CThumbItemProject>(path);
        pItem->m_nExposure = 0;
        list.push_back(std::move(pItem));
    }
    m_taskLoad.SetImages(list);
}

CWorkerThread* CTaskChain::Start(CTask* pTask, int32_t nStage)
{
    return m_tasks.StartProcessing(pTask, nStage, ThreadPriority::Normal);
}

int32_t CTaskChain::Process(CTask* pTask, int32_t nStage)
{
    CWorkerThread* pThread = Start(pTask, nStage);
    // A pass that could not be started is reported as no input.
    if (pThread == nullptr)
        return TASK_RESULT_NO_INPUT;
    pThread->Join();
    return static_cast<int32_t>(pThread->GetExitCode());
}

std::unique_ptr<CAImageRGB16> CTaskChain::GetResultImage()
{
    // There is no result when no task was appended (the first task failed to build) or when the
    // last output is empty.
    CAImage* pLast = m_tasks.GetTail() != nullptr ? m_tasks.GetTail()->GetOutputImage() : nullptr;
    if (pLast == nullptr || pLast->IsEmpty())
        return nullptr;
    auto pResult = std::make_unique<CAImageRGB16>();
    const uint32_t W = pLast->GetWidth(true), H = pLast->GetHeight(true);
    if (!pResult->Allocate(W, H))
        return nullptr;
    // All H rows, W pixels each, are handed over starting at row 0, whatever kind the last image
    // is.
    pLast->CopyRowsTo(pResult.get(), 0, 0, H, W);
    return pResult;
}

const CAImageRGB16* CTaskChain::GetFirstSource() const
{
    const CThumbProjectList& items = m_taskLoad.GetLoaded();
    return items.empty() ? nullptr : items.front()->m_pImage.get();
}

namespace {

// The saver's result with its error text handed out; -1 with "Saving error"
// when there is nothing to save.
template <typename Save>
int32_t SaveWithReason(
    std::unique_ptr<CAImageRGB16> pResult, const CAImageRGB16* pFirst, std::string* pError, Save save)
{
    if (pResult == nullptr || pFirst == nullptr) {
        if (pError != nullptr)
            *pError = vxstr::kSavingError;
        return -1;
    }
    const CColorProfile profile = SaveProfile(*pFirst);
    CTaskProgress progress;
    const int32_t nResult = save(*pResult, *pFirst, profile, progress);
    // Only a failed save fills pError. When the saver leaves no text, the generic message is used,
    // so a caller never gets an empty reason.
    if (nResult != 1 && pError != nullptr) {
        *pError = progress.GetErrorText();
        if (pError->empty())
            *pError = vxstr::kSavingError;
    }
    return nResult;
}

} // namespace

int32_t CTaskChain::SaveJpeg(const std::filesystem::path& path, int32_t nQuality, std::string* pError)
{
    return SaveWithReason(GetResultImage(), GetFirstSource(), pError,
        [&](CAImageRGB16& result, const CAImageRGB16& first, const CColorProfile& profile, CTaskProgress& progress) {
            return result.SaveJpeg(path, nQuality, &progress, &first.m_exif, &profile);
        });
}

int32_t CTaskChain::SaveTiff(const std::filesystem::path& path, uint32_t nKind, std::string* pError)
{
    return SaveWithReason(GetResultImage(), GetFirstSource(), pError,
        [&](CAImageRGB16& result, const CAImageRGB16& first, const CColorProfile& profile, CTaskProgress& progress) {
            return result.SaveTiff(path, nKind, &progress, &first.m_exif, &profile, true);
        });
}

bool CTaskChain::CanWriteFile(const std::filesystem::path& path, std::string& strError)
{
    std::filesystem::path folder = path.parent_path();
    // A bare file name such as "out.jpg" has no parent, so the current folder is tested.
    if (folder.empty())
        folder = ".";
    if (path.filename().empty()) {
        strError = path.string() + ": not a file name";
        return false;
    }
    std::error_code ec;
    // A folder that is missing, or a path that names something other than a folder, gets the
    // system's text for ENOENT.
    if (!std::filesystem::is_directory(folder, ec)) {
        strError = folder.string() + ": " + std::strerror(ENOENT);
        return false;
    }
    // Write permission is tested with access, and its errno supplies the reason text.
    if (access(folder.c_str(), W_OK) != 0) {
        strError = folder.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
