#pragma once
// Writing a project's processed image: the writer record a writer thread
// runs with, the thread procedure, the resize to the requested size, the
// write by format with the source's EXIF data and colour profile (or sRGB),
// and the external editor started on the written file.
//
// The savers write under a temporary name in the target folder and rename
// only a complete file: a stopped or failed save leaves no partial file and
// an existing file of that name as it was.

#include "editor/app/document/SaveFileDialogState.h"
#include "image/core/CTaskProgress.h"
#include "image/pixels/CAImageRGB16.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

class CAppSettings;
class CAImage;
class CTasks;

// The record of one save: progress (range 0 to 100) and error text, the
// caller's stop event, the request, the image to write (its lock held by the
// caller for the whole save), the first source image (EXIF data and
// profile; may be null) and the task list whose allocator frees memory of
// other tasks when an allocation fails (null: plain allocation).
class CImageWriterRecord : public CTaskProgress {
public:
    bool AllocImage(CAImage* pImage, uint32_t nWidth, uint32_t nHeight) override;
    uint8_t* AllocBuffer(size_t nSize) override;

    const SImageSaveParams* pParams = nullptr;
    CAImage* pImage = nullptr;
    CAImage* pFirstSource = nullptr;
    CTasks* pTasks = nullptr;
    // Called on the writer thread before anything is written (the document
    // clears its save-waiting flag there).
    std::function<void()> pfnOnWriteStart;
};

// The writer thread's procedure: WriteImageFile with the record's request
// and image; its result is the exit code (as uint32_t).
uint32_t SaveImageThreadProc(CImageWriterRecord* pRecord);

// Writes the image as the request says. Results: 1 written; 0 stopped (no
// error text); -1 failed and -2 out of memory, with the error text in the
// record ("Saving error" for a format the writer does not know, which
// writes nothing).
int32_t WriteImageFile(const SImageSaveParams& params, CAImage* pImage, CImageWriterRecord* pRecord);

// The image resampled to the requested size (Lanczos, 2 lobes) as a new
// 16-bit RGB image; an image of another format or with a nominal size is
// first copied whole into 16-bit RGB. Null on failure (the error text is
// set unless the stop event ended it).
std::unique_ptr<CAImageRGB16> PrepareImageForSave(
    const SImageSaveParams& params, CAImage* pImage, CImageWriterRecord* pRecord);

// The path with ".jpg" (format 1) or ".tif" (2, 3) appended when its file
// name has no dot; a dot in a folder name does not count.
std::filesystem::path AppendDefaultExtension(const std::filesystem::path& path, int32_t nFormat);

// After a successful save: with "ExternalEditor" set and a program path,
// that program is started with the saved file as its one argument (no
// shell); otherwise the file is handed to the desktop's default
// application. Nothing unless "RunExternalEditor" is set. False when
// nothing was started.
bool StartExternalEditor(const CAppSettings& settings, const std::filesystem::path& savedFile);
