#pragma once
// Where a batch writes an image: the folder the user chose (the
// destination, or the set's own folder with "same folder"), a subfolder
// named after the settings file when asked for, and the output's name. The
// rules that keep a batch from destroying its own inputs live here too:
// an output never lands outside the chosen folder, and never on a file of
// the job (an image of any set, a settings file), however it is reached
// (a link, "..", a second name of the same file).

#include <filesystem>
#include <string>
#include <vector>

// The title of a settings file: its file name before the last "." (the
// whole name when it has none). "...cube" has the title "..", ".cube" an
// empty one.
std::string BatchSettingsTitle(const std::string& strSettingsPath);
// Whether the settings file is a 3D LUT: the text after the last "." of its
// name is "cube" or "v3dl" in any case.
bool IsBatchLutFile(const std::string& strPath);

// The name a set's output starts with (the settings title, the suffix and
// the extension follow), from the paths of the set's files. One file gives its
// name without its own extension, whatever that is: the text from its last
// "." goes ("img.3fr" gives "img", "trip.2024.jpg" gives "trip.2024").
// Several give their common name (BuildCommonFileName), which keeps its
// dots ("A_1_2..." of a shortened name stays) and loses only an image
// extension.
std::string BatchSetName(const std::vector<std::string>& paths);

// The name of the subfolder for a settings title. A title that cannot name
// a folder of its own is made into one: an empty title is "_", a title of
// "." or ".." has its dots replaced by "_", and a separator in it becomes
// "_".
std::string BatchSubfolderName(const std::string& strTitle);

// Whether the path lies below the folder (compared on the normalised paths:
// "a/./b" and "a/x/../b" are "a/b"); the folder itself is not below itself.
bool IsPathInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

// Whether the output names an existing file that is one of the inputs
// (std::filesystem::equivalent: the same file through any link or path).
// An output that does not exist is no input.
bool IsBatchInput(const std::filesystem::path& output, const std::vector<std::string>& inputs);
