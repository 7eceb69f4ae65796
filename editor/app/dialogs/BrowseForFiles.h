#pragma once
// The shared open dialog of the document's commands and of the 3D LUT and
// watermark settings.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Kinds of BrowseForFiles: images (several), a watermark picture (PNG, one)
// and a 3D LUT file (one).
enum : int32_t { BROWSE_IMAGES = 16, BROWSE_WATERMARK = 64, BROWSE_3DLUT = 128 };

// Every image file the editor reads, as dialog patterns: the camera raw
// files, then JPEG, TIFF and the other pictures.
std::vector<std::string> AllImagePatterns();

// Asks for existing files of the kind (its filter, title and selection
// mode), the name box holding strInitialName; true when the user confirmed,
// with every chosen path appended to paths. False for any other kind.
bool BrowseForFiles(std::vector<std::filesystem::path>& paths, const std::string& strInitialName, int32_t nKind);
