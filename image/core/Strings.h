#pragma once
// The program's own texts used by the image library.

namespace vxstr {
inline constexpr const char* kNotEnoughMemory = "Not enough memory";
inline constexpr const char* kUnknownImageFormat = "Unknown image format";
inline constexpr const char* kErrorLoadingFile = "Error loading file";
// A camera raw file on which the raw decoder program died or ran out of its
// time or memory.
inline constexpr const char* kRawDecoderFailed = "the raw decoder failed on this file";
// The raw decoder program could not be started (the text goes on with the
// program's path and the system's reason).
inline constexpr const char* kRawDecoderNotStarted = "the raw decoder program cannot be started";
inline constexpr const char* kSavingError = "Saving error";
inline constexpr const char* kCmykJpegNotSupported = "CMYK JPEG images are not supported";
inline constexpr const char* kFileCutShort = "The file is cut short: its picture data end early";
inline constexpr const char* kLabTiffNotSupported = "TIFF images in the Lab colour space are not supported";
} // namespace vxstr
