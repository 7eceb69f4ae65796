// The preview loader: replacing the shown item cancels its load instead of
// waiting for it, and a replaced item lives until its load has returned.
#include "thumbs/ui/CPreviewLoader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

struct SPreviewItem {
    int nId = 0;
    std::atomic<bool> bStarted { false };
    std::atomic<bool> bCancelled { false };
    std::atomic<int> nLoaded { 0 };
};

bool WaitUntil(const std::function<bool()>& bDone, int nMs = 60000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (!bDone()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A load that runs until it is cancelled (item 1: far longer than any test
// waits for a call that must not wait for it) or returns at once.
int32_t SlowFirstLoad(SPreviewItem& item, CEvent* pCancel)
{
    item.bStarted = true;
    if (item.nId == 1) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        while (std::chrono::steady_clock::now() < end) {
            if (pCancel->IsSet()) {
                item.bCancelled = true;
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ++item.nLoaded;
    return 1;
}

} // namespace

TEST(PreviewLoaderTest, ReplacingTheItemCancelsItsLoadWithoutWaiting)
{
    std::atomic<int> nRepaints { 0 };
    CPreviewLoader<SPreviewItem> loader(
        SlowFirstLoad, [&](int32_t) { ++nRepaints; }, ThreadPriority::Highest);
    loader.Start();
    auto pFirst = std::make_shared<SPreviewItem>();
    pFirst->nId = 1;
    std::weak_ptr<SPreviewItem> pFirstWeak = pFirst;
    loader.SetItem(std::move(pFirst));
    ASSERT_TRUE(WaitUntil([&] { return pFirstWeak.lock() && pFirstWeak.lock()->bStarted.load(); }));

    // The window thread switches items while the first load runs: it gets
    // the old item back at once and does not wait for the load.
    auto pSecond = std::make_shared<SPreviewItem>();
    pSecond->nId = 2;
    const auto before = std::chrono::steady_clock::now();
    auto pOld = loader.SetItem(pSecond);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60));
    ASSERT_TRUE(pOld);
    EXPECT_EQ(pOld->nId, 1);
    pOld.reset();

    ASSERT_TRUE(WaitUntil([&] { return pSecond->nLoaded.load() == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return pFirstWeak.expired(); })) << "the replaced item is freed after its load";
    EXPECT_EQ(nRepaints.load(), 1) << "only the finished load repaints";
    loader.Stop();
}

TEST(PreviewLoaderTest, StopCancelsARunningLoad)
{
    CPreviewLoader<SPreviewItem> loader(SlowFirstLoad, nullptr, ThreadPriority::BelowNormal);
    loader.Start();
    auto pItem = std::make_shared<SPreviewItem>();
    pItem->nId = 1;
    loader.SetItem(pItem);
    ASSERT_TRUE(WaitUntil([&] { return pItem->bStarted.load(); }));
    const auto before = std::chrono::steady_clock::now();
    loader.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60));
    EXPECT_TRUE(pItem->bCancelled.load());
    EXPECT_FALSE(loader.IsRunning());
}

TEST(PreviewLoaderTest, RequestsLoadTheShownItemAgain)
{
    CPreviewLoader<SPreviewItem> loader(SlowFirstLoad, nullptr, ThreadPriority::Normal);
    loader.Start();
    loader.RequestLoad(); // no item: nothing to do
    // The item comes while the loader is stopped, so that the request above
    // is either taken without an item or still pending beside SetItem's own:
    // one load either way. (Taken by a running loader only after the item
    // came, it would load the item a second time.)
    loader.Stop();
    auto pItem = std::make_shared<SPreviewItem>();
    pItem->nId = 5;
    loader.SetItem(pItem);
    loader.Start();
    ASSERT_TRUE(WaitUntil([&] { return pItem->nLoaded.load() == 1; }));
    loader.RequestLoad();
    ASSERT_TRUE(WaitUntil([&] { return pItem->nLoaded.load() == 2; }));
    loader.Stop();
    loader.Start(); // a restarted loader still knows its item
    loader.RequestLoad();
    EXPECT_TRUE(WaitUntil([&] { return pItem->nLoaded.load() == 3; }));
}
