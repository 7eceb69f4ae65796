#pragma once
// The thumbnail cache of a folder view: per full path, what was learned
// about a file (its list bitmap for files above the size limit, its image
// size, EXIF information, size and times), so that showing the same file
// again skips decoding. One mutex guards the map; each entry has its own.

#include "thumbs/CThumbItemFile.h"

#include "platform/Sync.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

class CThumbCache {
public:
    // Files larger than this keep a bitmap copy (smaller ones are cheaper to
    // decode again than to keep).
    static constexpr uint64_t kDefaultSizeLimit = 204800;

    CThumbCache();
    CThumbCache(const CThumbCache&) = delete;
    CThumbCache& operator=(const CThumbCache&) = delete;
    ~CThumbCache();

    // Restores the item from the entry of its path when the file's size and
    // both times are the entry's; an entry that no longer matches is
    // deleted. True when the item was restored.
    bool RestoreItem(CThumbItemFile& item);
    // Stores what the item learned (a bitmap copy when nSizeLimit is less
    // than the file's size); an entry with nothing worth keeping is dropped.
    // The caller makes sure the item is not deleted meanwhile.
    void StoreItem(CThumbItemFile& item, uint64_t nSizeLimit);
    void Clear();
    size_t GetCount();
    // True when an entry for the path holds a bitmap.
    bool HasBitmap(const std::string& strPath);

private:
    CMutex m_mutex;
    std::unordered_map<std::string, std::unique_ptr<CThumbCacheEntry>> m_map;
};
