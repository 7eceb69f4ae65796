/*
 * Writes a processed image to disk on a writer thread, optionally resized and converted to sRGB,
 * then can hand the written file to another program. SaveImageThreadProc runs the record's start
 * callback and then WriteImageFile. WriteImageFile may resample through PrepareImageForSave, or
 * copy into 16-bit RGB through CopyToRGB16 for the TIFF savers or the colour transform. It then
 * passes the chosen image, EXIF data and profile to the JPEG or TIFF saver. Every image and buffer
 * allocation goes through the record, so a record with a task list allocates through that list.
 * Progress runs from 0 to 50 for a resize and up to 100 for the write.
 */
#include "editor/app/document/OutputImageWriter.h"

#include "editor/app/settings/CAppSettings.h"
#include "image/colour/CColorProfile.h"
#include "image/core/ImageKind.h"
#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "image/effects/CAImageEffectResize.h"
#include "image/formats/CExifData.h"
#include "image/formats/ImageWriter.h"
#include "image/kernels/ResampleWeights.h"
#include "tasks/framework/CTasks.h"
#include "tasks/framework/RowSplitter.h"

#include <QDesktopServices>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdio>
#include <new>

namespace {

// The text of "Resizing to %d x %d".
std::string ResizingText(int32_t nWidth, int32_t nHeight)
{
    // The longest possible text, with two 11-character negative numbers, is 37 characters plus the
    // terminator, so 64 bytes never truncate it.
    char szText[64];
    std::snprintf(szText, sizeof(szText), "Resizing to %d x %d", nWidth, nHeight);
    return szText;
}

// A whole-size 16-bit RGB copy of the image's nominal area; null when it
// cannot be made (the error text is set).
std::unique_ptr<CAImageRGB16> CopyToRGB16(CAImage* pImage, CImageWriterRecord* pRecord, int32_t& nResult)
{
    const uint32_t W = pImage->GetWidth(true), H = pImage->GetHeight(true);
    std::unique_ptr<CAImageRGB16> pCopy;
    try {
        pCopy = std::make_unique<CAImageRGB16>();
    } catch (const std::bad_alloc&) {
        pRecord->SetErrorText(vxstr::kNotEnoughMemory);
        nResult = LOAD_NO_MEMORY;
        return nullptr;
    }
    // Copied before AllocImage because the record's allocator passes the image's task to the task
    // list.
    pCopy->m_pTask = pImage->m_pTask;
    if (!pRecord->AllocImage(pCopy.get(), W, H)) {
        pRecord->SetErrorText(vxstr::kNotEnoughMemory);
        nResult = LOAD_NO_MEMORY;
        return nullptr;
    }
    if (!CopyRowsOnWorkers(pImage, pCopy.get(), H, W)) {
        pRecord->SetErrorText(vxstr::kNotEnoughMemory);
        nResult = LOAD_FAILED;
        return nullptr;
    }
    return pCopy;
}

} // namespace

// With no task list this is the base class's allocation; otherwise the task list allocates for the
// image's own task, and only that path sets the error text here.
bool CImageWriterRecord::AllocImage(CAImage* pImage, uint32_t nWidth, uint32_t nHeight)
{
    if (pImage == nullptr)
        return false;
    if (pTasks == nullptr)
        return CTaskProgress::AllocImage(pImage, nWidth, nHeight);
    if (!pTasks->AllocImage(pImage, nWidth, nHeight, pImage->m_pTask)) {
        SetErrorText(vxstr::kNotEnoughMemory);
        return false;
    }
    return true;
}

uint8_t* CImageWriterRecord::AllocBuffer(size_t nSize)
{
    if (pTasks == nullptr)
        return CTaskProgress::AllocBuffer(nSize);
    // The buffer is charged to the task of the image being written, or to no task when the record
    // has no image; a zero-byte request that returns null sets no error text.
    uint8_t* p = pTasks->AllocBuffer(nSize, pImage != nullptr ? pImage->m_pTask : nullptr);
    if (p == nullptr && nSize != 0)
        SetErrorText(vxstr::kNotEnoughMemory);
    return p;
}

uint32_t SaveImageThreadProc(CImageWriterRecord* pRecord)
{
    // Result codes are signed and are cast to the thread's exit code, so failed (-1) comes out as
    // 4294967295 and out of memory (-2) as 4294967294.
    if (pRecord == nullptr || pRecord->pParams == nullptr)
        return static_cast<uint32_t>(LOAD_FAILED);
    if (pRecord->pfnOnWriteStart)
        pRecord->pfnOnWriteStart();
    return static_cast<uint32_t>(WriteImageFile(*pRecord->pParams, pRecord->pImage, pRecord));
}

std::unique_ptr<CAImageRGB16> PrepareImageForSave(
    const SImageSaveParams& params, CAImage* pImage, CImageWriterRecord* pRecord)
{
    // The product is formed in 64 bits, so two sizes near the int32 limit cannot wrap around and
    // slip under kMaxImagePixels.
    if (pImage == nullptr || params.nWidth <= 0 || params.nHeight <= 0
        || uint64_t(params.nWidth) * uint64_t(params.nHeight) > kMaxImagePixels) {
        pRecord->SetErrorText(vxstr::kNotEnoughMemory);
        return nullptr;
    }
    std::unique_ptr<CAImageRGB16> pTarget;
    try {
        pTarget = std::make_unique<CAImageRGB16>();
    } catch (const std::bad_alloc&) {
        pRecord->SetErrorText(vxstr::kNotEnoughMemory);
        return nullptr;
    }
    // Set first so AllocImage charges the target to the source's task.
    pTarget->m_pTask = pImage->m_pTask;
    if (!pRecord->AllocImage(
            pTarget.get(), static_cast<uint32_t>(params.nWidth), static_cast<uint32_t>(params.nHeight)))
        return nullptr;

    std::unique_ptr<CAImageRGB16> pWhole;
    CAImage* pSource = pImage;
    // The resize reads from a 16-bit RGB image of its whole area; any other kind, or an image
    // marked with a nominal size, is first copied whole, and that copy is dropped when the
    // function returns.
    if (pImage->m_nImageKind != IMAGE_KIND_RGB16 || pImage->m_bNominalSize) {
        int32_t nIgnored = 0;
        pWhole = CopyToRGB16(pImage, pRecord, nIgnored);
        if (pWhole == nullptr)
            return nullptr;
        pSource = pWhole.get();
    }

    CAImageEffectResize resize;
    resize.m_pfnKernel = LanczosKernel2;
    resize.m_fRadius = 2.0f;
    const int nResult = resize.Run(pSource, nullptr, nullptr, pTarget.get(), pRecord, true, true, -1);
    // The resize's buffer is freed before the result is checked, so it is released on success and
    // failure alike.
    resize.FreeBuffer();
    if (nResult != EFFECT_DONE) {
        if (nResult == EFFECT_NO_MEMORY)
            pRecord->SetErrorText(vxstr::kNotEnoughMemory);
        return nullptr;
    }
    return pTarget;
}

int32_t WriteImageFile(const SImageSaveParams& params, CAImage* pImage, CImageWriterRecord* pRecord)
{
    if (pImage == nullptr || pImage->IsEmpty()) {
        pRecord->SetErrorText(vxstr::kSavingError);
        return LOAD_FAILED;
    }
    // A format no writer knows writes nothing and says so.
    if (params.nFormat != SAVE_FORMAT_JPEG && params.nFormat != SAVE_FORMAT_TIFF8
        && params.nFormat != SAVE_FORMAT_TIFF16) {
        pRecord->SetErrorText(vxstr::kSavingError);
        return LOAD_FAILED;
    }

    const int32_t W = static_cast<int32_t>(pImage->GetWidth(true));
    const int32_t H = static_cast<int32_t>(pImage->GetHeight(true));
    std::unique_ptr<CAImageRGB16> pOwned;
    CAImage* pWrite = pImage;
    if (params.bResize && (params.nWidth != W || params.nHeight != H)) {
        pRecord->SetRange(0, 50);
        pRecord->SetProgressText(ResizingText(params.nWidth, params.nHeight));
        pOwned = PrepareImageForSave(params, pImage, pRecord);
        if (pOwned == nullptr)
            return pRecord->IsStopRequested() ? LOAD_STOPPED : LOAD_NO_MEMORY;
        pWrite = pOwned.get();
    }
    // The TIFF savers take 16-bit RGB only; the JPEG saver turns the rows of
    // other formats into 16-bit RGB one at a time (the same bytes without a
    // full-size copy).
    if (pWrite->m_nImageKind != IMAGE_KIND_RGB16 && params.nFormat != SAVE_FORMAT_JPEG) {
        int32_t nResult = LOAD_FAILED;
        pOwned = CopyToRGB16(pWrite, pRecord, nResult);
        if (pOwned == nullptr)
            return nResult;
        pWrite = pOwned.get();
    }

    CExifData noExif;
    const CExifData* pExif = &noExif;
    // Without the option or a first source, the empty EXIF object is passed, so the savers always
    // get a non-null pointer.
    if (params.bExif && pRecord->pFirstSource != nullptr)
        pExif = &pRecord->pFirstSource->m_exif;
    pRecord->SetProgressText(params.strFullPath);

    // The profile: the source's, or sRGB when the pixels were converted to
    // it or the source carries none.
    const CColorProfile* pSourceProfile
        = pRecord->pFirstSource != nullptr ? &pRecord->pFirstSource->m_profile : nullptr;
    bool bHasSourceProfile = pSourceProfile != nullptr && !pSourceProfile->IsEmpty();
    if (params.bSRGB && bHasSourceProfile) {
        HTRANSFORM hTransform = pSourceProfile->CreateTransformToSRGB();
        if (hTransform != nullptr) {
            // While pWrite is still the caller's image no copy exists yet, and the transform
            // changes pixels in place, so it works on a fresh copy and the caller's image stays
            // untouched; a resized or converted image is already owned and is transformed
            // directly.
            if (pWrite == pImage) {
                int32_t nResult = LOAD_FAILED;
                pOwned = CopyToRGB16(pImage, pRecord, nResult);
                if (pOwned == nullptr) {
                    DeleteColorTransform(hTransform);
                    return nResult;
                }
                pWrite = pOwned.get();
            }
            const bool bDone = pWrite->TransformColors(pRecord, hTransform, nullptr, true);
            DeleteColorTransform(hTransform);
            if (!bDone) {
                if (pRecord->IsStopRequested())
                    return LOAD_STOPPED;
                pRecord->SetErrorText(vxstr::kSavingError);
                return LOAD_FAILED;
            }
            // The pixels are sRGB now, so the source profile must no longer be embedded with them.
            bHasSourceProfile = false;
        }
    }
    CColorProfile srgb;
    const CColorProfile* pProfile = pSourceProfile;
    // When the transform could not be created, the pixels keep their colours and the source
    // profile is still written with them.
    if (!bHasSourceProfile) {
        srgb.LoadFromResource(350);
        pProfile = &srgb;
    }

    // This is the same test as the resize above, so the write's progress starts at 50 exactly when
    // the resize took the first half.
    const bool bResized = params.bResize && (params.nWidth != W || params.nHeight != H);
    pRecord->SetRange(bResized ? 50 : 0, 100);
    const std::filesystem::path path(params.strFullPath);
    if (params.nFormat == SAVE_FORMAT_JPEG)
        return SaveJpegThrough16(*pWrite, path, params.nQuality, pRecord, pExif, pProfile);
    // The cast holds because a non-JPEG image that was not 16-bit RGB was copied into one above.
    auto* pRgb = static_cast<CAImageRGB16*>(pWrite);
    switch (params.nFormat) {
    case SAVE_FORMAT_TIFF8:
        return pRgb->SaveTiff(path, IMAGE_KIND_RGB8, pRecord, pExif, pProfile, params.bLZW);
    default:
        return pRgb->SaveTiff(path, IMAGE_KIND_RGB16, pRecord, pExif, pProfile, params.bLZW);
    }
}

std::filesystem::path AppendDefaultExtension(const std::filesystem::path& path, int32_t nFormat)
{
    // Only the file-name part is searched, so "a.b/photo" still gets an extension, while
    // "photo.png" is kept as it is whatever the format.
    if (path.filename().string().find('.') != std::string::npos)
        return path;
    const std::string strExt = CSaveFileDialogState::ExtensionOfFormat(nFormat);
    if (strExt.empty())
        return path;
    std::filesystem::path result = path;
    result += "." + strExt;
    return result;
}

bool StartExternalEditor(const CAppSettings& settings, const std::filesystem::path& savedFile)
{
    if (!settings.bRunExternalEditor)
        return false;
    const QString strFile = QString::fromStdString(savedFile.string());
    // The program gets the file as its single argument without a shell, so spaces in the path need
    // no quoting; with no program path set, the desktop's handler opens the file instead.
    if (settings.bExternalEditor && !settings.strExternalEditorPath.empty())
        return QProcess::startDetached(QString::fromStdString(settings.strExternalEditorPath), QStringList { strFile });
    return QDesktopServices::openUrl(QUrl::fromLocalFile(strFile));
}
