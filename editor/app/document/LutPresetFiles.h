#pragma once
// The files behind the two 3D LUT commands: the test image (every colour of
// a 33-point grid) written as a 16-bit TIFF, and a LUT preset built from a
// copy of it that another program processed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// Writes the test image as a 16-bit TIFF without EXIF data and without a
// profile. 1 written; 0 when the image could not be made (nothing written,
// no text); otherwise the writer's result with its error text ("Saving
// error" when it gave none) in strError.
int32_t Save3DLutTestImage(const std::filesystem::path& path, std::string& strError);

// The file name of the preset for a typed name: the part after the last
// backslash or slash, with ".v3dl" appended unless it ends in it (in any
// case); empty when that part is empty, "." or "..".
std::string LutPresetFileName(const std::string& strName);
// Why a typed name gives no preset file name (see LutPresetFileName), as
// the end of a sentence; empty when it gives one.
std::string LutPresetNameFault(const std::string& strName);
// The text of the box that refuses a typed name.
std::string LutPresetNameRefusal(const std::string& strName);

// Results of Create3DLutPresetFile.
enum : int32_t { LUT_PRESET_CREATED = 1, LUT_PRESET_NOT_CREATED = 0, LUT_PRESET_ERROR = -1 };

// Builds a LUT preset named strName from the processed test image at
// testImage and writes it into presetFolder under LutPresetFileName. The
// table is written to a private temporary file first, which is removed
// afterwards, and the preset is put in place in one step; an existing
// preset is replaced only when confirmReplace (given the target) says yes.
// LUT_PRESET_ERROR with the text for the error box in strError ("Error
// loading file" or the reader's text, "Unknown image format" for an image
// that is not a test image, the writer's or the system's text);
// LUT_PRESET_NOT_CREATED when the user kept the existing preset or no
// private temporary folder can be had (no text). pTarget receives the
// preset's path.
int32_t Create3DLutPresetFile(const std::filesystem::path& testImage, const std::string& strName,
    const std::filesystem::path& presetFolder, const std::function<bool(const std::filesystem::path&)>& confirmReplace,
    std::string& strError, std::filesystem::path* pTarget = nullptr);
