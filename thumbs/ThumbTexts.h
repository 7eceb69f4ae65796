#pragma once
// The thumbnail library's own texts, and the few places where the browser's
// build of the library differs from the editor's (the date line's wording,
// the failure text under an icon, the stop interval of the decoders and the
// resampler). A program chooses its build once at start-up.

#include <string>

namespace thumbtext {
inline constexpr const char* kFileSizeBytes = "File size:  %d bytes";
inline constexpr const char* kFileSizeKB = "File size:  %.1f KB";
inline constexpr const char* kFileSizeMB = "File size:  %.1f MB";
inline constexpr const char* kCreated = "Created:  %s";
inline constexpr const char* kModified = "\nModified:  %s";
inline constexpr const char* kCameraModel = "\nCamera model:  %s";
inline constexpr const char* kLens = "\nLens:  %s";
inline constexpr const char* kShootingDate = "\nShooting date:  %s";
inline constexpr const char* kShootDate = "\nShoot date:  %s";
inline constexpr const char* kSize = "\nSize:  %d x %d";
inline constexpr const char* kAperture = "\nAperture:  f/%3.1f";
inline constexpr const char* kExposureFraction = "\nExposure time:  1/%ds";
inline constexpr const char* kExposureSeconds = "\nExposure time:  %6.3fs";
inline constexpr const char* kIso = "\nISO:  %d";
inline constexpr const char* kFocalLength = "\nFocal length:  %4.1fmm";
inline constexpr const char* kArtist = "\nArtist:  %s";
inline constexpr const char* kLoading = "Loading...";
// Shown by a view while the folder it shows is being read.
inline constexpr const char* kReadingDirectory = "Reading directory...";
inline constexpr const char* kUnrecognized = "Unrecognized file format";
// The program's name, which titles both programs' boxes as the program's
// own boxes title theirs (the settings profile's name is another).
inline constexpr const char* kProgramTitle = "Velantrix";
} // namespace thumbtext

// False (the editor's build) by default.
void SetThumbBrowserBuild(bool bBrowser);
bool IsThumbBrowserBuild();
