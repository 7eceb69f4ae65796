#pragma once
// The program's own texts used by the image library.

namespace vxstr {
inline constexpr const char* kNotEnoughMemory = "Not enough memory";
inline constexpr const char* kUnknownImageFormat = "Unknown image format";
inline constexpr const char* kErrorLoadingFile = "Error loading file";
inline constexpr const char* kSavingError = "Saving error";
} // namespace vxstr
