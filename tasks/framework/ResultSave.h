#pragma once
// Saving the final image of a chain: the last task's output turned into
// 16-bit RGB, written as JPEG or TIFF with the first exposure's EXIF record
// and colour profile (sRGB for sources that carry none: their pixels are
// taken as sRGB everywhere).

#include "image/pixels/CAImageRGB16.h"
#include "tasks/framework/CTasks.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

// The output of the list's last task as a new 16-bit RGB image at its
// nominal size; null when there is none or memory runs out. Not while a
// pass runs.
std::unique_ptr<CAImageRGB16> CopyChainResult(const CTasks& tasks);

// Saves the output of the list's last task as SaveResultJpeg saves its
// CopyChainResult, byte for byte, without the full-size copy. Not while a
// pass runs.
int32_t SaveChainResultJpeg(const CTasks& tasks, const CAImageRGB16* pFirst, const std::filesystem::path& path,
    int32_t nQuality, std::string* pError = nullptr);

// Saves pResult as JPEG (nQuality) or as TIFF of nKind (LZW) with pFirst's
// EXIF record and profile: the writer's result, or -1 without a result or a
// first exposure. On failure pError (when given) receives the reason, such
// as the system's text for a folder that does not exist.
int32_t SaveResultJpeg(CAImageRGB16* pResult, const CAImageRGB16* pFirst, const std::filesystem::path& path,
    int32_t nQuality, std::string* pError = nullptr);
int32_t SaveResultTiff(CAImageRGB16* pResult, const CAImageRGB16* pFirst, const std::filesystem::path& path,
    uint32_t nKind, std::string* pError = nullptr);

// Whether a file can be made at path (its folder exists and may be
// written, and path is no folder), so a long pass is not run for a save that
// cannot happen; false with the reason in strError.
bool CanWriteFile(const std::filesystem::path& path, std::string& strError);
