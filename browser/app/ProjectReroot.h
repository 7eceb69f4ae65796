#pragma once
// Moving a project's files to another place: the project's items are given a
// new leading folder (the disk they moved to), or, for paths written on
// Windows, a new drive letter.
//
// On Linux a disk has no letter: it is mounted under a folder such as
// /media/NAME, /media/USER/NAME, /run/media/USER/NAME or /mnt/NAME. The
// folders offered for replacing are the leading folders of the items' paths
// (such a mount folder, /home/USER for files in a home folder, else the
// path's first folder); the chosen one is replaced in every path under it,
// and only on a whole folder name (/media/DISK1 never matches
// /media/DISK10). A path written on Windows ("E:/Photos/a.cr2", read with
// '/') keeps the letter behaviour: its letter is replaced, and paths
// without a letter are left as they are.

#include "thumbs/CThumbItemGroup.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class IThumbIconList;

// The letters offered for paths written on Windows: A to Z without V.
inline constexpr const char* kDriveLetters = "ABCDEFGHIJKLMNOPQRSTUWXYZ";

// Whether the path starts with a drive letter and a separator.
bool IsDriveLetterPath(const std::string& strPath);
// The leading folder a path offers for replacing (see above); empty for a
// drive-letter path, a relative path, or a file directly in "/".
std::string LeadingFolder(const std::string& strPath, const std::string& strUser);
// The distinct leading folders of the paths, in the order first met.
std::vector<std::string> LeadingFolders(const std::vector<std::string>& paths, const std::string& strUser);
// The folders files may have moved to: the folders now under /media,
// /media/USER, /run/media/USER and /mnt (strRoot is put before each, for
// tests), sorted.
std::vector<std::string> MountedFolders(const std::string& strUser, const std::string& strRoot = std::string());

// The path with strOld replaced by strNew when the path lies under strOld;
// nothing when it does not or strNew is not an absolute folder.
std::optional<std::string> ReplacePathPrefix(
    const std::string& strPath, const std::string& strOld, const std::string& strNew);
// A drive-letter path with its letter replaced by cLetter; nothing for any
// other path, or when the letter is already cLetter.
std::optional<std::string> ReplaceDriveLetter(const std::string& strPath, char cLetter);

using PathRewrite = std::function<std::optional<std::string>(const std::string&)>;
// Rebinds every file of the item (each member of a group, else the item
// itself) that rewrite gives a new path for; their pictures are loaded
// afresh. True when a path changed. Loaders must not run meanwhile.
bool RewriteItemPaths(CThumbItemGroup& item, const PathRewrite& rewrite, IThumbIconList* pIcons);

// The user's login name (for the mount folders), empty when unknown.
std::string CurrentUserName();
