/*
 * Keeps one CThumbCacheEntry per file path in a map guarded by the cache mutex. Each entry has its
 * own mutex, which RestoreItem and HasBitmap take only while holding the cache's.
 */
#include "thumbs/ThumbCache.h"

#include <mutex>

CThumbCache::CThumbCache()
{
    // Reserves buckets for 5000 paths up front, so a large folder fills the map without rehashing
    // up to that count.
    m_map.reserve(5000);
}

CThumbCache::~CThumbCache() = default;

bool CThumbCache::RestoreItem(CThumbItemFile& item)
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_mutex.Native());
    const auto it = m_map.find(item.GetPath());
    if (it == m_map.end()) {
        return false;
    }
    CThumbCacheEntry& entry = *it->second;
    bool bMatches;
    {
        std::lock_guard<std::recursive_timed_mutex> entryLock(entry.m_mutex.Native());
        bMatches = entry.Matches(item);
    }
    // Erasing the map slot destroys the stale entry with it.
    if (!bMatches) {
        m_map.erase(it);
        return false;
    }
    return entry.Restore(item);
}

void CThumbCache::StoreItem(CThumbItemFile& item, uint64_t nSizeLimit)
{
    const std::string strPath = item.GetPath();
    std::lock_guard<std::recursive_timed_mutex> lock(m_mutex.Native());
    std::unique_ptr<CThumbCacheEntry>& pEntry = m_map[strPath];
    // operator[] makes an empty slot for a new path, and the entry is created in it.
    if (!pEntry) {
        pEntry = std::make_unique<CThumbCacheEntry>();
    }
    // The flag is true when the file is larger than nSizeLimit: with the default 204800, a
    // 300000-byte file asks for a bitmap copy.
    if (!pEntry->Store(item, nSizeLimit < item.GetSize())) {
        m_map.erase(strPath);
    }
}

void CThumbCache::Clear()
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_mutex.Native());
    m_map.clear();
}

size_t CThumbCache::GetCount()
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_mutex.Native());
    return m_map.size();
}

bool CThumbCache::HasBitmap(const std::string& strPath)
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_mutex.Native());
    const auto it = m_map.find(strPath);
    if (it == m_map.end()) {
        return false;
    }
    std::lock_guard<std::recursive_timed_mutex> entryLock(it->second->m_mutex.Native());
    return it->second->m_pBitmap != nullptr;
}
