#pragma once
// Reading a folder into file items: the entries that match a ';'-separated
// mask, each restored from the thumbnail cache when the file is unchanged,
// sorted by a key passed with the scan. Also the filter masks of the browser's
// filter commands and the name test the folder watcher applies.

#include "thumbs/CThumbItemFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CEvent;
class CThumbCache;
class IThumbIconList;

// The mask of a filter command ("*.*", the raw list, JPEG, TIFF, PNG and
// combinations); empty for any other command.
std::string GetFilterMask(int32_t nCommandId);

// True when the path names an existing folder.
bool IsFolderPath(const std::string& strPath);

// The watcher's test of a name inside the folder: true for the mask "*.*";
// false for a name that is a folder (resolved inside strFolder); else true
// when "*." + the lower-case extension equals a part of the mask exactly.
bool MatchesFilter(const std::string& strMask, const std::string& strFolder, const std::string& strName);

// True when strName matches the wildcard pattern ('*' any run, '?' one
// character), ASCII letters compared without case. "*.*" matches every name.
bool MatchesWildcard(const std::string& strPattern, const std::string& strName);

using ThumbItemFactory = std::function<std::unique_ptr<CThumbItemFile>()>;

struct SFolderScan {
    std::string strFolder;
    std::string strMask = "*.*";
    // 0 keeps the listing order; otherwise the items' Compare key.
    int32_t nSortKey = 1;
    IThumbIconList* pIcons = nullptr;
    // Consulted for every entry; may be null.
    CThumbCache* pCache = nullptr;
    // Makes the items; null makes plain file items.
    ThumbItemFactory factory;
    // When set, the items are handed to it in slices as they are made (the
    // first ones soon, for the first screen), each slice moved out of the
    // vector given; the last slice stays in the scan's items. Nothing is
    // sorted then: the receiver sorts the whole.
    std::function<void(std::vector<std::unique_ptr<CThumbItemFile>>& slice)> sink;
};

// Sorts items by the key (stable), each item's sort key read once.
void SortThumbFileItems(std::vector<std::unique_ptr<CThumbItemFile>>& items, int32_t nSortKey);

// Lists the folder's entries ("." and ".." left out; folders are entries
// too) that match a part of the mask, each entry once even when several
// parts match it, and sorts them (unless the scan has a sink, which takes
// all but the last slice). 1 done; 0 stopped (items empty); -1 the folder
// cannot be read.
int32_t ScanFolder(const SFolderScan& scan, CEvent* pStop, std::vector<std::unique_ptr<CThumbItemFile>>& items);
