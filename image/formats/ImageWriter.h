#pragma once
// Writing a 16-bit RGB image as a JPEG file or as an 8- or 16-bit TIFF file,
// with the EXIF data and ICC profile of the source photographs. Both savers
// write the image's nominal size, reading it one row at a time through a
// one-row line image of the target format (no full-size copy).
//
// The file is written through CAtomicFile (platform/AtomicFile.h): a new
// temporary beside the target, with the mode of the file it replaces, flushed
// and renamed over the target only when it is complete. A stopped or failed
// save leaves no partial file, and an existing file of that name stays
// untouched.
//
// Results (LoadResult): 1 written; 0 stopped by the task's stop event (no
// text); -1 failed, with the error text "Saving error", "Not enough memory" or
// the system's text for the failed file operation in pTask (when given).
// Callers hold the image's lock; no codec semaphore is taken.

#include "image/pixels/CAImageRGB16.h"

#include <cstdint>
#include <filesystem>

class CColorProfile;
class CExifData;
class CTaskProgress;

// Software text of the files the editor writes (TIFF tag 305).
inline constexpr char kSavedSoftware[] = "Velantrix RAZ Uzuzoru 2";

// The savers are CAImageRGB16::SaveJpeg and CAImageRGB16::SaveTiff.

// Saves an image of any format as CAImageRGB16::SaveJpeg saves a 16-bit RGB
// copy of it (CopyRowsTo), byte for byte, without the full-size copy: each
// row becomes 16-bit RGB on its own first. pExif and pProfile: the image's
// own when null.
int32_t SaveJpegThrough16(CAImage& image, const std::filesystem::path& strPath, int32_t nQuality, CTaskProgress* pTask,
    const CExifData* pExif = nullptr, const CColorProfile* pProfile = nullptr);
