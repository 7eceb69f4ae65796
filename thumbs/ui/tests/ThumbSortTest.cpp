// The list's sort of many items: the order is the items' own Compare order,
// stable, under every key and in both directions.

#include "thumbs/CThumbItemFile.h"
#include "thumbs/ui/CThumbCtrl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A file item whose size, times, folder flag and shooting data the test sets.
class CSortItem : public CThumbItemFile {
public:
    CSortItem(const std::string& strName, uint64_t nSize, bool bFolder, int64_t nTime, const SExifInfo& info)
    {
        m_strPath = "/photos/" + strName;
        SplitPath(m_strPath);
        m_nSize = nSize;
        m_bFolder = bFolder;
        m_nCreated = nTime;
        // Another order than the creation times'.
        m_nModified = ~nTime;
        std::lock_guard<std::mutex> lock(m_textMutex);
        m_info = info;
    }
};

std::vector<std::string> Names(const std::vector<CThumbItem*>& items)
{
    std::vector<std::string> names;
    for (const CThumbItem* pItem : items)
        names.push_back(pItem->GetName());
    return names;
}

} // namespace

// Few distinct numbers, so that most rows tie on the key and are ordered by
// name and extension (names that differ only in case tie on both and keep
// their first order); folders whose sizes differ; times and sizes at the
// ends of their ranges; shooting values that are missing.
TEST(ThumbSortTest, ManyItemsSortAsTheirCompareOrdersThem)
{
    const std::string bases[] = { "a", "B", "b", "A", "c10", "c9", "" };
    const std::string extensions[] = { ".jpg", ".JPG", ".tif", "" };
    const uint64_t sizes[] = { 0, 7, std::numeric_limits<uint64_t>::max(), uint64_t(1) << 63, 7 };
    const int64_t times[] = { 0, -1, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 5 };
    const float values[] = { 0.0f, 2.8f, 8.0f, 2.8f };
    std::vector<std::unique_ptr<CSortItem>> owned;
    uint32_t nState = 12345;
    auto next = [&nState](uint32_t nRange) {
        nState = nState * 1103515245u + 12345u;
        return (nState >> 16) % nRange;
    };
    for (int i = 0; i < 400; ++i) {
        const std::string strName = bases[next(7)] + std::to_string(next(3)) + (i % 9 == 0 ? "" : extensions[next(4)]);
        SExifInfo info {};
        info.fFNumber = values[next(4)];
        info.fExposureTime = values[next(4)] / 100.0f;
        info.fFocalLength = values[next(4)] * 10.0f;
        info.nISO = static_cast<int32_t>(values[next(4)] * 100.0f);
        owned.push_back(std::make_unique<CSortItem>(strName, sizes[next(5)], i % 13 == 0, times[next(5)], info));
    }
    std::vector<CThumbItem*> items;
    for (const auto& pItem : owned)
        items.push_back(pItem.get());

    for (int32_t nKey = -9; nKey <= 9; ++nKey) {
        if (nKey == 0)
            continue;
        SCOPED_TRACE("key " + std::to_string(nKey));
        std::vector<CThumbItem*> expected = items;
        std::stable_sort(expected.begin(), expected.end(), CompareThumbItemsBySortKey { nKey });
        std::vector<CThumbItem*> sorted = items;
        SortThumbItems(sorted, nKey);
        // The same items in the same places: names alone could hide two
        // equal-named rows that changed places.
        EXPECT_EQ(sorted, expected) << ::testing::PrintToString(Names(sorted));
    }
}
