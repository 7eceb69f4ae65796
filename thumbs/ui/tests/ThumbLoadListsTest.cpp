// The load queue, in-progress and finished lists, and the loader threads
// over them.
#include "thumbs/ui/CThumbLoadLists.h"

#include "platform/Event.h"
#include "platform/Messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

struct SFakeItem {
    int nId = 0;
    std::atomic<int> nLoads { 0 };
    std::atomic<bool> bLoading { false };
    std::atomic<bool> bOverlap { false };
};

using Lists = CThumbLoadLists<SFakeItem>;
using Loaders = CThumbLoaders<SFakeItem>;

std::vector<SFakeItem*> Pointers(std::vector<SFakeItem>& items)
{
    std::vector<SFakeItem*> out;
    for (auto& item : items)
        out.push_back(&item);
    return out;
}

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

} // namespace

TEST(ThumbLoadListsTest, QueueingMovesVisibleItemsToTheHead)
{
    std::vector<SFakeItem> items(4);
    Lists lists;
    SFakeItem* a = &items[0];
    SFakeItem* b = &items[1];
    SFakeItem* c = &items[2];
    SFakeItem* d = &items[3];
    EXPECT_TRUE(lists.QueueForLoading(a, false)); // appended
    EXPECT_TRUE(lists.QueueForLoading(b, false));
    EXPECT_TRUE(lists.QueueForLoading(c, true)); // new at the head
    EXPECT_EQ(lists.QueueSnapshot(), (std::vector<SFakeItem*> { c, a, b }));
    EXPECT_FALSE(lists.QueueForLoading(b, true)); // queued: moved to the head
    EXPECT_EQ(lists.QueueSnapshot(), (std::vector<SFakeItem*> { b, c, a }));
    EXPECT_FALSE(lists.QueueForLoading(a, false)); // queued, not to the head: stays
    EXPECT_EQ(lists.QueueSnapshot(), (std::vector<SFakeItem*> { b, c, a }));
    EXPECT_TRUE(lists.QueueForLoading(d, false));
    EXPECT_EQ(lists.QueueCount(), 4u);
}

// Lists of every size keep their order and hold each item once, and each
// step on one item costs the same whatever the size: a project of two
// hundred thousand rows is queued, re-queued, moved, thinned out, loaded
// and finished here in linear time (a list that searched itself for every
// item took minutes for it).
TEST(ThumbLoadListsTest, ListsOfAnySizeKeepOrderAndMembership)
{
    for (const size_t nItems : { size_t { 1 }, size_t { 2 }, size_t { 1000 }, size_t { 200000 } }) {
        SCOPED_TRACE(nItems);
        std::vector<SFakeItem> items(nItems);
        std::vector<SFakeItem*> pointers = Pointers(items);
        Lists lists;
        for (SFakeItem* p : pointers)
            ASSERT_TRUE(lists.QueueForLoading(p, false));
        // Queued again, not to the head: nothing changes.
        for (SFakeItem* p : pointers)
            ASSERT_FALSE(lists.QueueUnlessInProgress(p, false));
        ASSERT_EQ(lists.QueueCount(), nItems);
        // Every seventh to the head, the last moved first in the queue.
        std::vector<SFakeItem*> expected;
        for (size_t i = 0; i < nItems; i += 7)
            ASSERT_FALSE(lists.QueueForLoading(pointers[i], true));
        for (size_t i = (nItems - 1) / 7 * 7 + 7; i >= 7; i -= 7)
            expected.push_back(pointers[i - 7]);
        for (size_t i = 0; i < nItems; ++i)
            if (i % 7 != 0)
                expected.push_back(pointers[i]);
        ASSERT_EQ(lists.QueueSnapshot(), expected);
        // Every third taken off (the caller holds the locks).
        std::vector<SFakeItem*> kept;
        for (SFakeItem* p : expected) {
            if ((p - pointers[0]) % 3 == 1)
                lists.RemoveLocked(p);
            else
                kept.push_back(p);
        }
        ASSERT_EQ(lists.QueueSnapshot(), kept);
        for (size_t i = 0; i < nItems; ++i)
            ASSERT_EQ(lists.IsQueued(pointers[i]), i % 3 != 1) << i;
        // The scan's hand-over with every item twice: each once, in its
        // first place.
        std::vector<SFakeItem*> twice = pointers;
        twice.insert(twice.end(), pointers.begin(), pointers.end());
        ASSERT_TRUE(lists.TryReplaceQueue(twice, 2));
        ASSERT_EQ(lists.QueueSnapshot(), pointers);
        // All loaded in queue order; those finished twice are listed once,
        // and one taken off after it finished is not handed out.
        for (size_t i = 0; i < nItems; ++i) {
            SFakeItem* p = lists.TakeNext();
            ASSERT_EQ(p, pointers[i]);
            lists.EndLoad(p, 1);
            if (i % 2 == 0)
                lists.EndLoad(p, 1);
        }
        ASSERT_EQ(lists.TakeNext(), nullptr);
        lists.RemoveLocked(pointers[nItems / 2]);
        std::vector<SFakeItem*> finished;
        ASSERT_TRUE(lists.TryTakeFinished(finished, 2));
        std::vector<SFakeItem*> expectedFinished = pointers;
        expectedFinished.erase(expectedFinished.begin() + static_cast<long>(nItems / 2));
        ASSERT_EQ(finished, expectedFinished);
        // Taken off and finished again: listed anew, once.
        lists.EndLoad(pointers[0], 1);
        lists.RemoveLocked(pointers[0]);
        lists.EndLoad(pointers[0], -1);
        ASSERT_TRUE(lists.TryTakeFinished(finished, 2));
        ASSERT_EQ(finished, std::vector<SFakeItem*> { pointers[0] });
    }
}

TEST(ThumbLoadListsTest, LoadResultsDecideWhereTheItemGoes)
{
    struct Case {
        int32_t nResult;
        bool bFinished;
        bool bQueuedAtHead;
    };
    const Case cases[] = {
        { 1, true, false },
        { -1, true, false },
        { 0, false, true },
        { -2, false, false },
        { 7, false, false },
    };
    for (const auto& c : cases) {
        std::vector<SFakeItem> items(2);
        Lists lists;
        lists.QueueForLoading(&items[0], false);
        lists.QueueForLoading(&items[1], false);
        SFakeItem* pItem = lists.TakeNext();
        ASSERT_EQ(pItem, &items[0]);
        EXPECT_TRUE(lists.IsInProgress(pItem));
        EXPECT_FALSE(lists.QueueUnlessInProgress(pItem, true)) << "an item being loaded is not queued again";
        lists.EndLoad(pItem, c.nResult);
        EXPECT_FALSE(lists.IsInProgress(pItem));
        const auto finished = lists.FinishedSnapshot();
        EXPECT_EQ(finished.size() == 1 && finished[0] == pItem, c.bFinished) << c.nResult;
        const auto queue = lists.QueueSnapshot();
        EXPECT_EQ(!queue.empty() && queue[0] == pItem, c.bQueuedAtHead) << c.nResult;
        EXPECT_EQ(queue.size(), c.bQueuedAtHead ? 2u : 1u) << c.nResult;
    }
}

TEST(ThumbLoadListsTest, FinishedListIsOnlyTriedByTheWindowThread)
{
    std::vector<SFakeItem> items(1);
    Lists lists;
    lists.QueueForLoading(&items[0], false);
    lists.EndLoad(lists.TakeNext(), 1);
    lists.EndLoad(&items[0], 1); // a second finish does not list it twice

    std::atomic<bool> bHeld { false };
    CEvent release(true, false);
    std::thread holder([&] {
        lists.finishedLock.Lock();
        bHeld = true;
        release.Lock();
        lists.finishedLock.Unlock();
    });
    ASSERT_TRUE(WaitUntil([&] { return bHeld.load(); }));
    std::vector<SFakeItem*> taken;
    EXPECT_FALSE(lists.TryTakeFinished(taken, 2));
    release.SetEvent();
    holder.join();
    EXPECT_TRUE(lists.TryTakeFinished(taken, 2));
    EXPECT_EQ(taken, (std::vector<SFakeItem*> { &items[0] }));
    EXPECT_TRUE(lists.FinishedSnapshot().empty());
}

TEST(ThumbLoadListsTest, NoThreadsMeansNoLoads)
{
    std::vector<SFakeItem> items(3);
    Lists lists;
    std::atomic<int> nLoads { 0 };
    Loaders loaders(lists, [&](SFakeItem*, CEvent*) { return ++nLoads, 1; });
    loaders.SetThreadCount(0);
    for (auto* p : Pointers(items))
        lists.QueueForLoading(p, false);
    loaders.Start();
    EXPECT_FALSE(loaders.IsRunning());
    loaders.Stop(true);
    EXPECT_EQ(lists.QueueCount(), 0u);
    EXPECT_EQ(nLoads.load(), 0);
    loaders.SetThreadCount(100);
    EXPECT_EQ(loaders.GetThreadCount(), Loaders::kMaxThreads);
}

// Several loaders against a window thread that keeps asking for items while
// they load: every item is loaded, none by two threads at once, and the
// busy messages pair up.
TEST(ThumbLoadListsTest, LoadersAndDrawsNeverLoadAnItemTwiceAtOnce)
{
    std::vector<SFakeItem> items(300);
    for (size_t i = 0; i < items.size(); ++i)
        items[i].nId = static_cast<int>(i);
    Lists lists;
    auto pTarget = std::make_shared<CRecordingMessageTarget>();
    Loaders loaders(lists, [](SFakeItem* pItem, CEvent*) {
        if (pItem->bLoading.exchange(true))
            pItem->bOverlap = true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++pItem->nLoads;
        pItem->bLoading = false;
        return 1;
    });
    loaders.SetThreadCount(6);
    loaders.SetBusyTarget(pTarget);
    ASSERT_TRUE(lists.TryReplaceQueue(Pointers(items), 2));
    loaders.Start();
    // The "window thread": redraws ask for the visible items again.
    for (int nRound = 0; nRound < 200; ++nRound) {
        for (int i = 0; i < 20; ++i) {
            SFakeItem* pItem = &items[(nRound * 7 + i * 13) % items.size()];
            if (pItem->nLoads.load() == 0)
                lists.QueueUnlessInProgress(pItem, true);
        }
        std::vector<SFakeItem*> finished;
        lists.TryTakeFinished(finished, 2);
    }
    ASSERT_TRUE(WaitUntil([&] { return lists.QueueCount() == 0 && lists.InProgressCount() == 0; }));
    loaders.Stop(true);
    for (const auto& item : items) {
        EXPECT_GE(item.nLoads.load(), 1) << item.nId;
        EXPECT_FALSE(item.bOverlap.load()) << item.nId;
    }
    const auto messages = pTarget->Messages();
    const auto nStarts
        = std::count_if(messages.begin(), messages.end(), [](const SPostedMessage& m) { return m.wParam == 1; });
    EXPECT_GE(nStarts, 1);
    EXPECT_EQ(static_cast<long>(messages.size()), 2 * nStarts);
}

// Stopping while loads run: the running loads see the stop event, return 0
// and their items go back to the head of the queue, so the next start loads
// them first.
TEST(ThumbLoadListsTest, StopPutsRunningLoadsBackAtTheHead)
{
    std::vector<SFakeItem> items(10);
    Lists lists;
    std::atomic<int> nRunning { 0 };
    std::atomic<bool> bBlock { true };
    std::vector<SFakeItem*> order;
    std::mutex orderMutex;
    Loaders loaders(lists, [&](SFakeItem* pItem, CEvent* pStop) {
        if (bBlock) {
            ++nRunning;
            while (!pStop->IsSet())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --nRunning;
            return 0;
        }
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(pItem);
        return 1;
    });
    loaders.SetThreadCount(2);
    ASSERT_TRUE(lists.TryReplaceQueue(Pointers(items), 2));
    loaders.Start();
    ASSERT_TRUE(WaitUntil([&] { return nRunning.load() == 2; }));
    loaders.Stop(false);
    const auto queue = lists.QueueSnapshot();
    ASSERT_EQ(queue.size(), items.size());
    EXPECT_EQ(lists.InProgressCount(), 0u);
    // The two interrupted items lead the queue.
    EXPECT_TRUE((queue[0] == &items[0] && queue[1] == &items[1]) || (queue[0] == &items[1] && queue[1] == &items[0]));

    bBlock = false;
    loaders.SetThreadCount(1);
    loaders.Start();
    ASSERT_TRUE(WaitUntil([&] { return lists.FinishedSnapshot().size() == items.size(); }));
    loaders.Stop(true);
    ASSERT_EQ(order.size(), items.size());
    EXPECT_EQ(order[0], queue[0]);
    EXPECT_EQ(order[1], queue[1]);
    EXPECT_TRUE(lists.FinishedSnapshot().empty()) << "Stop(true) empties the lists";
}

// Idle loaders sleep on the work event: every way an item enters the queue
// sets it (else the item waits for the loaders' next poll), and taking an
// item with more behind it sets it again for the other loaders.
TEST(ThumbLoadListsTest, EveryQueueingSetsTheWorkEvent)
{
    struct Case {
        const char* pszName;
        std::function<void(Lists&, std::vector<SFakeItem>&)> action;
        bool bSets;
    };
    const Case cases[] = {
        { "append", [](Lists& l, std::vector<SFakeItem>& v) { l.QueueForLoading(&v[1], false); }, true },
        { "head", [](Lists& l, std::vector<SFakeItem>& v) { l.QueueForLoading(&v[1], true); }, true },
        { "drawn", [](Lists& l, std::vector<SFakeItem>& v) { l.QueueUnlessInProgress(&v[1], true); }, true },
        { "hand-over",
            [](Lists& l, std::vector<SFakeItem>& v) {
                l.TryReplaceQueue({ &v[1], &v[2] }, 2);
            },
            true },
        { "stopped load", [](Lists& l, std::vector<SFakeItem>& v) { l.EndLoad(&v[0], 0); }, true },
        { "head, locked",
            [](Lists& l, std::vector<SFakeItem>& v) {
                l.queueLock.Lock();
                l.QueueAtHeadLocked(&v[1]);
                l.queueLock.Unlock();
            },
            true },
        { "append, locked",
            [](Lists& l, std::vector<SFakeItem>& v) {
                l.queueLock.Lock();
                l.AppendLocked(&v[1]);
                l.queueLock.Unlock();
            },
            true },
        { "finished load", [](Lists& l, std::vector<SFakeItem>& v) { l.EndLoad(&v[0], 1); }, false },
        { "empty hand-over", [](Lists& l, std::vector<SFakeItem>&) { l.TryReplaceQueue({}, 2); }, false },
    };
    for (const Case& c : cases) {
        std::vector<SFakeItem> items(3);
        Lists lists;
        lists.QueueForLoading(&items[0], false);
        ASSERT_EQ(lists.TakeNext(), &items[0]);
        lists.WorkEvent().ResetEvent();
        c.action(lists, items);
        EXPECT_EQ(lists.WorkEvent().IsSet(), c.bSets) << c.pszName;
    }

    std::vector<SFakeItem> items(2);
    Lists lists;
    ASSERT_TRUE(lists.TryReplaceQueue(Pointers(items), 2));
    lists.WorkEvent().ResetEvent();
    lists.TakeNext();
    EXPECT_TRUE(lists.WorkEvent().IsSet()) << "one left for another loader";
    lists.WorkEvent().ResetEvent();
    lists.TakeNext();
    EXPECT_FALSE(lists.WorkEvent().IsSet()) << "nothing left";
}

// The finished hook tells the window once per batch: when the finished list
// stops being empty, not for every item that joins the batch before the
// window takes it.
TEST(ThumbLoadListsTest, FinishedHookRunsOncePerBatch)
{
    std::vector<SFakeItem> items(4);
    Lists lists;
    int nCalls = 0;
    lists.SetFinishedHook([&] { ++nCalls; });
    ASSERT_TRUE(lists.TryReplaceQueue(Pointers(items), 2));
    lists.EndLoad(lists.TakeNext(), 1);
    EXPECT_EQ(nCalls, 1);
    lists.EndLoad(lists.TakeNext(), -1);
    lists.EndLoad(&items[0], 1); // finished twice: listed once, no call
    EXPECT_EQ(nCalls, 1);
    lists.EndLoad(lists.TakeNext(), 0); // stopped: back to the queue, no call
    EXPECT_EQ(nCalls, 1);
    std::vector<SFakeItem*> taken;
    ASSERT_TRUE(lists.TryTakeFinished(taken, 2));
    EXPECT_EQ(taken.size(), 2u);
    lists.EndLoad(lists.TakeNext(), 1);
    EXPECT_EQ(nCalls, 2);
}

// Loaders started before there is any work, as a folder view starts them
// before its scan ends, load what is queued later, and stop at once while
// idle.
TEST(ThumbLoadListsTest, IdleLoadersTakeWorkQueuedLater)
{
    std::vector<SFakeItem> items(20);
    Lists lists;
    Loaders loaders(lists, [](SFakeItem* pItem, CEvent*) { return ++pItem->nLoads, 1; });
    loaders.SetThreadCount(3);
    loaders.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (auto* p : Pointers(items))
        lists.QueueForLoading(p, false);
    ASSERT_TRUE(WaitUntil([&] { return lists.FinishedSnapshot().size() == items.size(); }));
    loaders.Stop(true);
    for (const auto& item : items)
        EXPECT_EQ(item.nLoads.load(), 1);
    loaders.Start();
    loaders.Stop(true);
    EXPECT_FALSE(loaders.IsRunning());
}
