/*
 * Reads a folder into file items, maps the browser's filter commands to masks, and tests names
 * against masks for the watcher. ScanFolder lists the entries in name order, takes the mask's
 * ';'-separated parts one after another and matches each part with MatchesWildcard. Each new item
 * is bound to its path and restored from the cache. The items are then either handed to a sink in
 * growing slices or sorted with SortThumbFileItems. MatchesFilter is stricter than the scan: it
 * compares "*." plus the lower-case extension with the parts exactly, with no wildcards.
 */
#include "thumbs/FolderScan.h"

#include "thumbs/ThumbCache.h"
#include "thumbs/ThumbDecode.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <set>
#include <sys/stat.h>

namespace {

const char kRawMask[] = "*.dng;*.cr2;*.cr3;*.crw;*.nef;*.nrw;*.raw;*.dcr;*.arw;*.rw2;*.cf2;*.erf;*.mef;*.nrw;*.mrw;"
                        "*.orf;*.pef;*.raf;*.sr2;*.x3f;*.srw;*.fff";

char Lower(char c)
{
    // Only ASCII letters change; other bytes, such as those of multi-byte UTF-8 characters, stay
    // as they are, so names are compared without case only in ASCII.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Empty parts are kept: "a;;b" gives "a", "", "b", and an empty mask gives one empty part.
std::vector<std::string> SplitMask(const std::string& strMask)
{
    std::vector<std::string> parts;
    size_t nStart = 0;
    for (;;) {
        const size_t nEnd = strMask.find(';', nStart);
        parts.push_back(strMask.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart));
        if (nEnd == std::string::npos) {
            return parts;
        }
        nStart = nEnd + 1;
    }
}

} // namespace

std::string GetFilterMask(int32_t nCommandId)
{
    switch (nCommandId) {
    case 32797:
        return "*.*";
    case 32798:
        return std::string(kRawMask) + ";*.jpeg;*.jpg" + ";*.tiff;*.tif" + ";*.bmp;*.png;*.gif";
    case 32799:
        return kRawMask;
    case 32800:
        return "*.jpg";
    case 32801:
        return "*.tif;*.tiff";
    case 32802:
        return "*.png";
    // A caller that hands this empty mask to ScanFolder lists every entry, since the scan reads an
    // empty mask as "*.*".
    default:
        return std::string();
    }
}

bool IsFolderPath(const std::string& strPath)
{
    std::string str = strPath;
    // A lone "/" is kept so that the root folder can still be checked with stat.
    while (str.size() > 1 && str.back() == '/') {
        str.pop_back();
    }
    struct stat st { };
    return !str.empty() && ::stat(str.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MatchesFilter(const std::string& strMask, const std::string& strFolder, const std::string& strName)
{
    if (strMask == "*.*") {
        return true;
    }
    // The name is resolved inside the folder it was reported for, never
    // against the process's current directory.
    const std::string strFull = (strName.empty() || strName.front() == '/') ? strName : (strFolder + "/" + strName);
    if (IsFolderPath(strFull)) {
        return false;
    }
    // Only the last path component's extension counts: "x/IMG.CR2" gives "*.cr2", and "a.tar.gz"
    // gives "*.gz". A mask part written in upper case never matches, because the pattern is always
    // lower case.
    const size_t nSlash = strName.find_last_of('/');
    const std::string strFile = nSlash == std::string::npos ? strName : strName.substr(nSlash + 1);
    const size_t nDot = strFile.find_last_of('.');
    if (nDot == std::string::npos) {
        return false;
    }
    std::string strPattern = "*.";
    for (size_t i = nDot + 1; i < strFile.size(); ++i) {
        strPattern += Lower(strFile[i]);
    }
    const std::vector<std::string> parts = SplitMask(strMask);
    return std::find(parts.begin(), parts.end(), strPattern) != parts.end();
}

bool MatchesWildcard(const std::string& strPattern, const std::string& strName)
{
    if (strPattern == "*.*" || strPattern == "*") {
        return true;
    }
    // Iterative match with one backtrack point for the last '*'.
    size_t p = 0;
    size_t n = 0;
    size_t nStar = std::string::npos;
    size_t nMark = 0;
    while (n < strName.size()) {
        // Example: pattern "*.jpg" against "a.b.jpg". The '*' marks name position 0, the '.' fails
        // on 'a', and the mark moves on until ".jpg" lines up at position 3.
        if (p < strPattern.size() && (strPattern[p] == '?' || Lower(strPattern[p]) == Lower(strName[n]))) {
            ++p;
            ++n;
        } else if (p < strPattern.size() && strPattern[p] == '*') {
            nStar = p++;
            nMark = n;
        } else if (nStar != std::string::npos) {
            p = nStar + 1;
            n = ++nMark;
        } else {
            return false;
        }
    }
    // Stars left over at the end of the pattern match the empty rest of the name.
    while (p < strPattern.size() && strPattern[p] == '*') {
        ++p;
    }
    return p == strPattern.size();
}

void SortThumbFileItems(std::vector<std::unique_ptr<CThumbItemFile>>& items, int32_t nSortKey)
{
    std::vector<SThumbSortKey> keys(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        // If any one item cannot make a key, for example a group item, which always returns false,
        // every item is sorted with the comparator instead, and the keys made so far are dropped.
        if (!items[i]->MakeSortKey(nSortKey, keys[i])) {
            const CompareThumbItemsBySortKey less { nSortKey };
            std::stable_sort(items.begin(), items.end(),
                [&less](const std::unique_ptr<CThumbItemFile>& a, const std::unique_ptr<CThumbItemFile>& b) {
                    return less(a.get(), b.get());
                });
            return;
        }
    }
    // Indexes are sorted rather than items, so that each key stays paired with its item and is
    // read only once.
    std::vector<size_t> order(items.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
        [&keys, nSortKey](size_t a, size_t b) { return CompareThumbSortKeys(keys[a], keys[b], nSortKey) < 0; });
    std::vector<std::unique_ptr<CThumbItemFile>> sorted;
    sorted.reserve(items.size());
    for (size_t nOld : order)
        sorted.push_back(std::move(items[nOld]));
    items = std::move(sorted);
}

int32_t ScanFolder(const SFolderScan& scan, CEvent* pStop, std::vector<std::unique_ptr<CThumbItemFile>>& items)
{
    // The items are cleared first, so a -1 or 0 result always leaves them empty.
    items.clear();
    std::string strFolder = scan.strFolder;
    while (strFolder.size() > 1 && strFolder.back() == '/') {
        strFolder.pop_back();
    }
    DIR* pDir = ::opendir(strFolder.c_str());
    if (pDir == nullptr) {
        return -1;
    }
    std::vector<std::string> names;
    while (const dirent* pEntry = ::readdir(pDir)) {
        const std::string strName = pEntry->d_name;
        if (strName != "." && strName != "..") {
            names.push_back(strName);
        }
    }
    ::closedir(pDir);
    // The names are sorted, so the result does not depend on readdir's order. With "*.jpg;*.png",
    // all the jpg names come first, each group in name order.
    std::sort(names.begin(), names.end());

    const std::vector<std::string> parts = SplitMask(scan.strMask.empty() ? std::string("*.*") : scan.strMask);
    const std::string strPrefix = strFolder == "/" ? std::string("/") : strFolder + "/";
    // Parts in order; an entry that matches several parts is listed once.
    std::set<std::string> listed;
    // The first slice is small, so that the first screen shows soon.
    constexpr size_t kLargestSlice = 4096;
    // The slices grow 64, 128, 256, and so on up to 4096.
    size_t nSlice = 64;
    for (const std::string& strPart : parts) {
        for (const std::string& strName : names) {
            if (listed.count(strName) != 0 || !MatchesWildcard(strPart, strName)) {
                continue;
            }
            listed.insert(strName);
            std::unique_ptr<CThumbItemFile> pItem = scan.factory ? scan.factory() : std::make_unique<CThumbItemFile>();
            pItem->SetFile(strPrefix + strName, std::string(), scan.pIcons);
            if (scan.pCache != nullptr) {
                scan.pCache->RestoreItem(*pItem);
            }
            items.push_back(std::move(pItem));
            // Slices already handed to the sink stay with it when the scan stops.
            if (IsStopSignalled(pStop)) {
                items.clear();
                return 0;
            }
            if (scan.sink && items.size() >= nSlice) {
                scan.sink(items);
                items.clear();
                nSlice = std::min<size_t>(nSlice * 2, kLargestSlice);
            }
        }
    }
    // With a sink, the items left here are the last slice, which has fewer than nSlice items; they
    // are not sorted.
    if (!scan.sink && scan.nSortKey != 0) {
        SortThumbFileItems(items, scan.nSortKey);
    }
    if (IsStopSignalled(pStop)) {
        items.clear();
        return 0;
    }
    return 1;
}
