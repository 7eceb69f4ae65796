#pragma once
// Writing a 16-bit RGB image as a JPEG file or as an 8- or 16-bit TIFF file,
// with the EXIF data and ICC profile of the source photographs. Both savers
// write the image's nominal size, reading it one row at a time through a
// one-row line image of the target format (no full-size copy).
//
// The file is written under a temporary name in the target folder and renamed
// over the target only when it is complete: a stopped or failed save leaves no
// partial file, and an existing file of that name stays untouched.
//
// Results (LoadResult): 1 written; 0 stopped by the task's stop event (no
// text); -1 failed, with the error text "Saving error", "Not enough memory" or
// the system's text for the failed file operation in pTask (when given).
// Callers hold the image's lock; no codec semaphore is taken.

#include "image/CAImageRGB16.h"

#include <cstdint>
#include <filesystem>

class CColorProfile;
class CExifData;
class CTaskProgress;

// Software text of the files the editor writes (TIFF tag 305).
inline constexpr char kSavedSoftware[] = "Velantrix RAZ Uzuzoru 2";

// JPEG with quality nQuality (0..100), floating-point DCT. pExif null means
// the image's own m_exif, pProfile null its own m_profile. The kept EXIF
// block (when there is one) goes into an APP1 marker, the profile (when not
// empty) into APP2 markers, then an empty comment.
int32_t SaveJpeg(CAImageRGB16& image, const std::filesystem::path& strPath, int32_t nQuality, CTaskProgress* pTask,
    const CExifData* pExif, const CColorProfile* pProfile);

// TIFF of nKind: IMAGE_KIND_RGB8 (8-bit RGB), IMAGE_KIND_RGB16 (16-bit RGB),
// IMAGE_KIND_GRAY8 or IMAGE_KIND_GRAY16 (gray, black is zero); any other kind
// fails. One row per strip, LZW when bLzw. Resolution tags and the ICC
// profile always; with a kept EXIF block also Software, Make, Model,
// Copyright, Artist and an EXIF directory (date, focal length, ISO, aperture,
// exposure time); with a GPS position a GPS directory of seven tags.
int32_t SaveTiff(CAImageRGB16& image, const std::filesystem::path& strPath, uint32_t nKind, CTaskProgress* pTask,
    const CExifData* pExif, const CColorProfile* pProfile, bool bLzw);
