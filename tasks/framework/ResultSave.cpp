/*
 * Turns the last task's output into a saved file. CopyChainResult copies that output into a new
 * 16-bit RGB image using the worker threads. The JPEG and TIFF savers pass an image, the first
 * exposure's EXIF record and a colour profile to the image writers. SaveWithReason is the common
 * path of the savers: it rejects a missing image, picks the profile and turns a failed write into
 * error text. CanWriteFile checks the target before a pass is run.
 */
#include "tasks/framework/ResultSave.h"

#include "image/colour/CColorProfile.h"
#include "image/core/CTaskProgress.h"
#include "image/core/Strings.h"
#include "image/formats/ImageWriter.h"
#include "tasks/framework/RowSplitter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

CColorProfile SaveProfile(const CAImageRGB16& first)
{
    // The first exposure's own profile is used when it has one; otherwise a profile is loaded from
    // the application's resources.
    CColorProfile profile;
    if (!first.m_profile.IsEmpty())
        profile = first.m_profile;
    else
        profile.LoadFromResource(350);
    return profile;
}

// The writer's result with its error text handed out; -1 with "Saving
// error" when there is nothing to save.
template <typename TImage, typename Save>
int32_t SaveWithReason(TImage* pResult, const CAImageRGB16* pFirst, std::string* pError, Save save)
{
    if (pResult == nullptr || pFirst == nullptr) {
        if (pError != nullptr)
            *pError = vxstr::kSavingError;
        return -1;
    }
    const CColorProfile profile = SaveProfile(*pFirst);
    CTaskProgress progress;
    const int32_t nResult = save(*pResult, *pFirst, profile, progress);
    // Only a result other than 1 counts as a failure. The progress object's error text is
    // reported, or the generic saving error when the writer left no text.
    if (nResult != 1 && pError != nullptr) {
        *pError = progress.GetErrorText();
        if (pError->empty())
            *pError = vxstr::kSavingError;
    }
    return nResult;
}

} // namespace

std::unique_ptr<CAImageRGB16> CopyChainResult(const CTasks& tasks)
{
    CTask* pTail = tasks.GetTail();
    CAImage* pLast = pTail != nullptr ? pTail->GetOutputImage() : nullptr;
    if (pLast == nullptr || pLast->IsEmpty())
        return nullptr;
    auto pResult = std::make_unique<CAImageRGB16>();
    // Width and height are asked with true, which gives the nominal size the header promises. The
    // copy covers all H rows.
    const uint32_t W = pLast->GetWidth(true), H = pLast->GetHeight(true);
    if (!pResult->Allocate(W, H))
        return nullptr;
    CopyRowsOnWorkers(pLast, pResult.get(), H, W);
    return pResult;
}

int32_t SaveResultJpeg(CAImageRGB16* pResult, const CAImageRGB16* pFirst, const std::filesystem::path& path,
    int32_t nQuality, std::string* pError)
{
    return SaveWithReason(pResult, pFirst, pError,
        [&](CAImageRGB16& result, const CAImageRGB16& first, const CColorProfile& profile, CTaskProgress& progress) {
            return result.SaveJpeg(path, nQuality, &progress, &first.m_exif, &profile);
        });
}

int32_t SaveChainResultJpeg(const CTasks& tasks, const CAImageRGB16* pFirst, const std::filesystem::path& path,
    int32_t nQuality, std::string* pError)
{
    CTask* pTail = tasks.GetTail();
    CAImage* pLast = pTail != nullptr ? pTail->GetOutputImage() : nullptr;
    // An empty output is treated as no output, so SaveWithReason returns -1 with the saving error
    // and nothing is written.
    if (pLast != nullptr && pLast->IsEmpty())
        pLast = nullptr;
    // The image's lock is held until the function returns, so it covers the whole write; with no
    // image, the guard gets null.
    CImageLockGuard lock(pLast != nullptr ? pLast->CreateLock(true) : nullptr);
    return SaveWithReason(pLast, pFirst, pError,
        [&](CAImage& result, const CAImageRGB16& first, const CColorProfile& profile, CTaskProgress& progress) {
            return SaveJpegThrough16(result, path, nQuality, &progress, &first.m_exif, &profile);
        });
}

int32_t SaveResultTiff(CAImageRGB16* pResult, const CAImageRGB16* pFirst, const std::filesystem::path& path,
    uint32_t nKind, std::string* pError)
{
    return SaveWithReason(pResult, pFirst, pError,
        [&](CAImageRGB16& result, const CAImageRGB16& first, const CColorProfile& profile, CTaskProgress& progress) {
            return result.SaveTiff(path, nKind, &progress, &first.m_exif, &profile, true);
        });
}

bool CanWriteFile(const std::filesystem::path& path, std::string& strError)
{
    std::filesystem::path folder = path.parent_path();
    // A bare file name such as out.jpg has no parent, so the current folder is checked.
    if (folder.empty())
        folder = ".";
    // A path ending in a separator, such as out/, has no file name.
    if (path.filename().empty()) {
        strError = path.string() + ": not a file name";
        return false;
    }
    std::error_code ec;
    // A missing folder, or a folder path that names a file, is reported with the text for ENOENT.
    if (!std::filesystem::is_directory(folder, ec)) {
        strError = folder.string() + ": " + std::strerror(ENOENT);
        return false;
    }
    if (access(folder.c_str(), W_OK) != 0) {
        strError = folder.string() + ": " + std::strerror(errno);
        return false;
    }
    // The result is renamed over its path at the end: a folder there would
    // fail the save only after the whole pass.
    if (std::filesystem::is_directory(path, ec)) {
        strError = path.string() + ": " + std::strerror(EISDIR);
        return false;
    }
    return true;
}
