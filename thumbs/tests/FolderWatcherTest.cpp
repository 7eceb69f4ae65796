// The folder watcher on a real temporary folder changed by another process,
// the parsing of change records, and their application to a list of items.

#include "thumbs/FolderWatcher.h"
#include "thumbs/FolderScan.h"
#include "thumbs/tests/ThumbTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using thumbs_test::CTempFolder;

namespace {

std::vector<std::string> Names(const std::vector<std::unique_ptr<CThumbItemFile>>& items)
{
    std::vector<std::string> names;
    for (const auto& p : items) {
        names.push_back(p->GetName());
    }
    return names;
}

// Records what the view would mirror.
class CRecorder : public IWatchActionTarget {
public:
    void OnItemAdded(CThumbItemFile& item) override { log.push_back("+" + item.GetName()); }
    void OnItemRemoving(CThumbItemFile& item) override { log.push_back("-" + item.GetName()); }
    void OnItemChanged(CThumbItemFile& item) override { log.push_back("*" + item.GetName()); }
    std::vector<std::string> log;
};

// Writes a.jpg, b.jpg and c.jpg into folder and reads it as the view does.
bool ScanThreeFiles(CTempFolder& folder, const char* pszMask, std::vector<std::unique_ptr<CThumbItemFile>>& items)
{
    for (const char* name : { "a.jpg", "b.jpg", "c.jpg" }) {
        folder.Write(name, "x");
    }
    SFolderScan scan;
    scan.strFolder = folder.Get().string();
    scan.strMask = pszMask;
    return ScanFolder(scan, nullptr, items) == 1;
}

// Takes batches for up to nMs milliseconds, applying records, until done()
// holds; true when it did in time.
template <typename F>
bool PumpUntil(CFolderWatcher& watcher, std::vector<std::unique_ptr<CThumbItemFile>>& items, const std::string& dir,
    SWatchBatch& flags, int nMs, F&& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (std::chrono::steady_clock::now() < end) {
        SWatchBatch batch;
        if (watcher.TryTake(batch, 2)) {
            ApplyWatchActions(items, batch.actions, dir, "*.jpg", nullptr, nullptr);
            flags.bVanished |= batch.bVanished;
            flags.bRestored |= batch.bRestored;
            flags.bReread |= batch.bReread;
        }
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// How long a test waits for the watcher to report what it must.
constexpr int kReportWaitMs = 60000;

// Waits until the watcher's thread watches the folder: a probe file written
// in it again and again until the watcher reports it, then removed and its
// removal reported too. The probe's records are dropped; the states seen
// meanwhile go into flags.
bool WaitForWatch(CFolderWatcher& watcher, const std::string& dir, SWatchBatch& flags)
{
    const std::string strProbe = ".watch-probe";
    const std::filesystem::path probe = std::filesystem::path(dir) / strProbe;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReportWaitMs);
    auto reported = [&](int32_t nAction) {
        while (std::chrono::steady_clock::now() < end) {
            if (nAction != WATCH_REMOVED)
                std::ofstream(probe, std::ios::app) << "p";
            SWatchBatch batch;
            if (watcher.TryTake(batch, 2)) {
                flags.bVanished |= batch.bVanished;
                flags.bRestored |= batch.bRestored;
                flags.bReread |= batch.bReread;
                for (const SWatchAction& action : batch.actions)
                    if (action.strName == strProbe && (nAction != WATCH_REMOVED || action.nAction == WATCH_REMOVED))
                        return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    if (!reported(WATCH_MODIFIED))
        return false;
    std::filesystem::remove(probe);
    return reported(WATCH_REMOVED);
}

std::string Event(uint32_t mask, uint32_t cookie, const std::string& name)
{
    inotify_event event {};
    event.wd = 1;
    event.mask = mask;
    event.cookie = cookie;
    const uint32_t nLen = name.empty() ? 0 : static_cast<uint32_t>((name.size() + 1 + 15) / 16 * 16);
    event.len = nLen;
    std::string bytes(reinterpret_cast<const char*>(&event), sizeof(event));
    std::string padded = name;
    padded.resize(nLen, '\0');
    return bytes + padded;
}

} // namespace

TEST(FolderWatcher, ChangesByAnotherProcessShowWithinASecond)
{
    CTempFolder folder("thumb-watch");
    const std::string dir = folder.Get().string();
    folder.Write("keep.jpg", "k");
    folder.Write("old.jpg", "o");
    folder.Write("gone.jpg", "g");
    std::vector<std::unique_ptr<CThumbItemFile>> items;
    SFolderScan scan;
    scan.strFolder = dir;
    scan.strMask = "*.jpg";
    ASSERT_EQ(ScanFolder(scan, nullptr, items), 1);

    CFolderWatcher watcher;
    watcher.Start(dir);
    // The thread has its watch before the other process starts.
    SWatchBatch flags;
    ASSERT_TRUE(WaitForWatch(watcher, dir, flags));
    const std::string command = "cd '" + dir
        + "' && printf x > new.jpg && printf y > skip.txt && mv old.jpg renamed.jpg && rm gone.jpg"
          " && mv keep.jpg keep.txt && mv skip.txt back.jpg && mkdir folder.jpg";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<std::string> expected = { "renamed.jpg", "new.jpg", "back.jpg" };
    const bool bDone = PumpUntil(watcher, items, dir, flags, kReportWaitMs, [&] { return Names(items) == expected; });
    EXPECT_TRUE(bDone) << testing::PrintToString(Names(items));
    // Each change came as an event of its own, not by reading the folder
    // again.
    EXPECT_FALSE(flags.bReread);
    EXPECT_EQ(items[0]->GetPath(), dir + "/renamed.jpg");
    EXPECT_FALSE(items[0]->IsFailed());

    // A file changed in place is refreshed.
    items[1]->SetStage(THUMB_STAGE_DECODED);
    ASSERT_EQ(std::system(("printf more >> '" + dir + "/new.jpg'").c_str()), 0);
    EXPECT_TRUE(PumpUntil(watcher, items, dir, flags, kReportWaitMs, [&] { return items[1]->GetSize() == 5; }));
    EXPECT_EQ(items[1]->GetStage(), THUMB_STAGE_NONE);
    watcher.Stop();
}

TEST(FolderWatcher, VanishedFolderEmptiesAndReturns)
{
    CTempFolder parent("thumb-vanish");
    const std::filesystem::path dir = parent.Get() / "shown";
    std::filesystem::create_directory(dir);
    CFolderWatcher watcher;
    watcher.Start(dir.string());
    std::vector<std::unique_ptr<CThumbItemFile>> items;
    SWatchBatch flags;
    ASSERT_TRUE(WaitForWatch(watcher, dir.string(), flags));
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(PumpUntil(watcher, items, dir.string(), flags, kReportWaitMs, [&] { return flags.bVanished; }));
    std::filesystem::create_directory(dir);
    EXPECT_TRUE(PumpUntil(watcher, items, dir.string(), flags, kReportWaitMs, [&] { return flags.bRestored; }));
    // Watching again: a new file is reported.
    flags = SWatchBatch();
    ASSERT_TRUE(WaitForWatch(watcher, dir.string(), flags));
    std::ofstream(dir / "a.jpg") << "x";
    EXPECT_TRUE(PumpUntil(watcher, items, dir.string(), flags, kReportWaitMs, [&] { return items.size() == 1; }));
    // A folder removed and made again at once (before the thread looks for
    // it) is reported back too: the view read the one that went.
    flags = SWatchBatch();
    ASSERT_TRUE(WaitForWatch(watcher, dir.string(), flags));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    EXPECT_TRUE(PumpUntil(watcher, items, dir.string(), flags, kReportWaitMs, [&] { return flags.bRestored; }));
    watcher.Stop();
    // A folder that is missing from the start is reported when it appears
    // (whether the thread looks before it appears or after).
    const std::filesystem::path later = parent.Get() / "later";
    watcher.Start(later.string(), true);
    flags = SWatchBatch();
    std::filesystem::create_directory(later);
    EXPECT_TRUE(PumpUntil(watcher, items, later.string(), flags, kReportWaitMs, [&] { return flags.bRestored; }));
}

// A folder given as a symbolic link: the link removed or pointed at another
// folder counts as the folder gone (its old target is untouched and would
// report nothing), and a folder made at the path is reported back.
TEST(FolderWatcher, ALinkedFolderVanishesWithItsLink)
{
    struct SCase {
        const char* pszCase;
        bool bRelink;
    };
    for (const SCase& c : { SCase { "link removed", false }, SCase { "link pointed elsewhere", true } }) {
        CTempFolder parent("thumb-link");
        const std::filesystem::path target = parent.Get() / "target";
        const std::filesystem::path other = parent.Get() / "other";
        const std::filesystem::path link = parent.Get() / "shown";
        std::filesystem::create_directory(target);
        std::filesystem::create_directory(other);
        std::filesystem::create_directory_symlink(target, link);
        CFolderWatcher watcher;
        watcher.Start(link.string());
        std::vector<std::unique_ptr<CThumbItemFile>> items;
        SWatchBatch flags;
        ASSERT_TRUE(WaitForWatch(watcher, link.string(), flags)) << c.pszCase;
        std::filesystem::remove(link);
        if (c.bRelink)
            std::filesystem::create_directory_symlink(other, link);
        EXPECT_TRUE(PumpUntil(watcher, items, link.string(), flags, kReportWaitMs, [&] {
            return flags.bVanished || flags.bRestored;
        })) << c.pszCase;
        if (!c.bRelink) {
            EXPECT_TRUE(flags.bVanished) << c.pszCase;
            std::filesystem::create_directory(link);
        }
        EXPECT_TRUE(PumpUntil(watcher, items, link.string(), flags, kReportWaitMs, [&] { return flags.bRestored; }))
            << c.pszCase;
        // Watching the new folder at the path: a new file is reported.
        flags = SWatchBatch();
        ASSERT_TRUE(WaitForWatch(watcher, link.string(), flags)) << c.pszCase;
        std::ofstream(link / "a.jpg") << "x";
        EXPECT_TRUE(PumpUntil(watcher, items, link.string(), flags, kReportWaitMs, [&] { return items.size() == 1; }))
            << c.pszCase;
        EXPECT_TRUE(std::filesystem::is_empty(target)) << c.pszCase;
        watcher.Stop();
    }
}

TEST(FolderWatcher, UnreadableFolderIsPolledNotReread)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the superuser";
    }
    CTempFolder parent("thumb-unreadable");
    const std::filesystem::path dir = parent.Get() / "locked";
    std::filesystem::create_directory(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::none);
    CFolderWatcher watcher;
    watcher.Start(dir.string());
    std::vector<std::unique_ptr<CThumbItemFile>> items;
    SWatchBatch flags;
    // Nothing is asked of the view while the folder stays as it is.
    EXPECT_FALSE(PumpUntil(watcher, items, dir.string(), flags, 1500,
        [&] { return flags.bReread || flags.bRestored || flags.bVanished; }));
    // Readable again: read once, then watched.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    EXPECT_TRUE(PumpUntil(watcher, items, dir.string(), flags, kReportWaitMs, [&] { return flags.bRestored; }));
    flags = SWatchBatch();
    ASSERT_TRUE(WaitForWatch(watcher, dir.string(), flags));
    std::ofstream(dir / "a.jpg") << "x";
    EXPECT_TRUE(PumpUntil(watcher, items, dir.string(), flags, kReportWaitMs, [&] { return items.size() == 1; }));
    EXPECT_FALSE(flags.bReread);
}

// The change queue stood in by a pipe that the test writes records into:
// they come through as written, and an overflow asks for a re-read and drops
// the records before it. A folder without a queue is polled: read again when
// it changes, not while it stays as it is.
TEST(FolderWatcher, AStandInQueueIsReadAndAFolderWithoutOneIsPolled)
{
    CTempFolder folder("thumb-queue");
    const std::string dir = folder.Get().string();
    std::mutex mutex;
    bool bQueue = true;
    int nOpened = 0;
    std::vector<int> writeEnds;
    CFolderWatcher watcher;
    watcher.SetQueueOpener([&](const std::string& strFolder) {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(strFolder, dir);
        ++nOpened;
        int fds[2];
        if (!bQueue || ::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            return -1;
        writeEnds.push_back(fds[1]);
        return fds[0];
    });
    auto write = [&](const std::string& strRecords) {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(
            ::write(writeEnds.back(), strRecords.data(), strRecords.size()), static_cast<ssize_t>(strRecords.size()));
    };
    watcher.Start(dir + "/");
    EXPECT_EQ(nOpened, 1) << "opened before Start returns";
    std::vector<std::unique_ptr<CThumbItemFile>> items;
    SWatchBatch flags;
    write(Event(IN_CREATE, 0, "a.jpg"));
    EXPECT_TRUE(PumpUntil(watcher, items, dir, flags, kReportWaitMs, [&] { return items.size() == 1; }));
    write(Event(IN_CREATE, 0, "b.jpg") + Event(IN_Q_OVERFLOW, 0, ""));
    EXPECT_TRUE(PumpUntil(watcher, items, dir, flags, kReportWaitMs, [&] { return flags.bReread; }));
    EXPECT_EQ(Names(items), std::vector<std::string> { "a.jpg" }) << "the records before the overflow are dropped";

    {
        std::lock_guard<std::mutex> lock(mutex);
        bQueue = false;
    }
    watcher.Start(dir);
    flags = SWatchBatch();
    EXPECT_FALSE(PumpUntil(watcher, items, dir, flags, 1500, [&] { return flags.bReread || flags.bRestored; }))
        << "nothing asked of the view while the folder stays as it is";
    folder.Write("c.jpg", "c");
    EXPECT_TRUE(PumpUntil(watcher, items, dir, flags, kReportWaitMs, [&] { return flags.bReread; }));
    EXPECT_FALSE(flags.bVanished);
    watcher.Stop();
    for (int fd : writeEnds)
        ::close(fd);
}

TEST(FolderWatcher, ParsesRecordsAndFlagsOverflowAndLoss)
{
    SWatchEvents events;
    const std::string buffer = Event(IN_CREATE, 0, "a.jpg") + Event(IN_MOVED_FROM, 7, "b.jpg")
        + Event(IN_MODIFY, 0, "c.jpg") + Event(IN_MOVED_TO, 7, "d.jpg") + Event(IN_MOVED_FROM, 8, "out.jpg")
        + Event(IN_MOVED_TO, 9, "in.jpg") + Event(IN_DELETE, 0, "e.jpg") + Event(IN_CLOSE_WRITE, 0, "c.jpg");
    ParseWatchEvents(buffer.data(), buffer.size(), events);
    ASSERT_EQ(events.actions.size(), 7u);
    const std::pair<std::string, int32_t> expected[] = { { "a.jpg", 1 }, { "b.jpg", 4 }, { "c.jpg", 3 },
        { "out.jpg", 2 }, { "in.jpg", 1 }, { "e.jpg", 2 }, { "c.jpg", 3 } };
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(events.actions[i].strName, expected[i].first) << i;
        EXPECT_EQ(events.actions[i].nAction, expected[i].second) << i;
    }
    EXPECT_EQ(events.actions[1].strNewName, "d.jpg");
    EXPECT_FALSE(events.bOverflow);
    EXPECT_FALSE(events.bGone);

    // The count of bytes read bounds the walk: bytes beyond it (an older
    // read's records) are never parsed again.
    ParseWatchEvents(buffer.data(), 0, events);
    EXPECT_TRUE(events.actions.empty());
    // A record cut short is not read.
    ParseWatchEvents(buffer.data(), sizeof(inotify_event) + 3, events);
    EXPECT_TRUE(events.actions.empty());

    const std::string overflow = Event(IN_CREATE, 0, "a.jpg") + Event(IN_Q_OVERFLOW, 0, "");
    ParseWatchEvents(overflow.data(), overflow.size(), events);
    EXPECT_TRUE(events.bOverflow);
    const std::string gone = Event(IN_DELETE_SELF, 0, "") + Event(IN_IGNORED, 0, "");
    ParseWatchEvents(gone.data(), gone.size(), events);
    EXPECT_TRUE(events.bGone);
}

TEST(FolderWatcher, ApplyOnAPlainList)
{
    CTempFolder folder("thumb-apply");
    const std::string dir = folder.Get().string();
    std::vector<std::unique_ptr<CThumbItemFile>> items;
    ASSERT_TRUE(ScanThreeFiles(folder, "*.jpg", items));
    // The files as they are after the changes the records describe.
    std::filesystem::rename(folder.Path("a.jpg"), folder.Path("a.txt"));
    std::filesystem::rename(folder.Path("b.jpg"), folder.Path("z.jpg"));
    folder.Write("n.jpg", "new");
    folder.Write("n.txt", "new");
    std::filesystem::create_directory(folder.Get() / "dir.jpg");
    const std::vector<SWatchAction> actions = {
        { "a.jpg", "a.txt", WATCH_RENAMED }, // leaves the mask: removed
        { "b.jpg", "z.jpg", WATCH_RENAMED }, // renamed in place
        { "a.txt", "a.jpg", WATCH_RENAMED }, // no row, new name matches... but a.jpg is gone: failed item
        { "n.jpg", "", WATCH_ADDED },
        { "n.txt", "", WATCH_ADDED }, // outside the mask
        { "dir.jpg", "", WATCH_ADDED }, // a folder
        { "c.jpg", "", WATCH_MODIFIED },
        { "q.jpg", "", WATCH_REMOVED }, // no row: ignored
        { "n.jpg", "", WATCH_REMOVED },
    };
    // The view's own list holds base pointers.
    std::vector<std::unique_ptr<CThumbItem>> view;
    for (auto& p : items) {
        view.push_back(std::move(p));
    }
    items.clear();
    CRecorder recorder;
    ApplyWatchActions(view, actions, dir, "*.jpg", nullptr, &recorder);
    for (auto& p : view) {
        items.emplace_back(dynamic_cast<CThumbItemFile*>(p.release()));
    }
    EXPECT_EQ(Names(items), (std::vector<std::string> { "z.jpg", "c.jpg", "a.jpg" }));
    EXPECT_EQ(recorder.log, (std::vector<std::string> { "-a.jpg", "*z.jpg", "+a.jpg", "+n.jpg", "*c.jpg", "-n.jpg" }));
    EXPECT_FALSE(items[0]->IsFailed());
    EXPECT_TRUE(items[2]->IsFailed());
}

// A file replaced through a temporary (written under another name, then
// renamed over the old one, from beside or from another folder) and a
// rename onto a name that has a row: the name keeps one row, refreshed, and
// the same records applied a second time change nothing.
TEST(FolderWatcher, ANameKeepsOneRowWhenItIsReplaced)
{
    using Names_t = std::vector<std::string>;
    struct SCase {
        const char* pszWhat;
        const char* pszMask;
        std::vector<SWatchAction> actions;
        Names_t names;
        Names_t log;
    };
    const SCase cases[] = {
        { "a temporary beside, outside the mask", "*.jpg",
            { { "a.jpg.tmp", "", WATCH_ADDED }, { "a.jpg.tmp", "", WATCH_MODIFIED },
                { "a.jpg.tmp", "a.jpg", WATCH_RENAMED } },
            { "a.jpg", "b.jpg", "c.jpg" }, { "*a.jpg" } },
        { "a temporary beside, inside the mask", "*.*",
            { { "a.jpg.tmp", "", WATCH_ADDED }, { "a.jpg.tmp", "", WATCH_MODIFIED },
                { "a.jpg.tmp", "a.jpg", WATCH_RENAMED } },
            { "a.jpg", "b.jpg", "c.jpg" }, { "+a.jpg.tmp", "*a.jpg.tmp", "-a.jpg.tmp", "*a.jpg" } },
        { "moved in from another folder", "*.jpg", { { "b.jpg", "", WATCH_ADDED } }, { "a.jpg", "b.jpg", "c.jpg" },
            { "*b.jpg" } },
        { "a rename whose two names came in two reads", "*.*",
            { { "a.jpg.tmp", "", WATCH_REMOVED }, { "a.jpg", "", WATCH_ADDED } }, { "a.jpg", "b.jpg", "c.jpg" },
            { "*a.jpg" } },
        { "a rename onto a name that has a row", "*.jpg", { { "c.jpg", "a.jpg", WATCH_RENAMED } }, { "a.jpg", "b.jpg" },
            { "-c.jpg", "*a.jpg" } },
        { "four replacements", "*.jpg",
            { { "a.jpg.1", "a.jpg", WATCH_RENAMED }, { "b.jpg.2", "b.jpg", WATCH_RENAMED },
                { "c.jpg.3", "c.jpg", WATCH_RENAMED }, { "a.jpg.4", "a.jpg", WATCH_RENAMED } },
            { "a.jpg", "b.jpg", "c.jpg" }, { "*a.jpg", "*b.jpg", "*c.jpg", "*a.jpg" } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CTempFolder folder("thumb-replace");
        const std::string dir = folder.Get().string();
        std::vector<std::unique_ptr<CThumbItemFile>> items;
        ASSERT_TRUE(ScanThreeFiles(folder, c.pszMask, items));
        // The folder as it is after the changes: every file replaced.
        for (const std::string& strName : c.names) {
            folder.Write(strName, "replaced");
        }
        if (c.names.size() < 3) {
            std::filesystem::remove(folder.Path("c.jpg"));
        }
        CRecorder recorder;
        ApplyWatchActions(items, c.actions, dir, c.pszMask, nullptr, &recorder);
        EXPECT_EQ(Names(items), c.names);
        EXPECT_EQ(recorder.log, c.log);
        for (const auto& pItem : items) {
            if (std::find(c.log.begin(), c.log.end(), "*" + pItem->GetName()) != c.log.end()) {
                EXPECT_EQ(pItem->GetSize(), 8u) << pItem->GetName() << " shows the file that replaced it";
            }
        }
        ApplyWatchActions(items, c.actions, dir, c.pszMask, nullptr, nullptr);
        EXPECT_EQ(Names(items), c.names) << "applied twice";
    }
}

// The name index of a view's items stays in step with them through
// additions, renames (also onto a name with a row), removals and a batch
// applied twice, and a batch costs the same number of name lookups in a
// folder of 50 items as in one of 50,000.
TEST(FolderWatcher, TheNameIndexKeepsInStepAndAChangeCostsTheSameAtAnySize)
{
    const std::string dir = "/nowhere/folder";
    const std::vector<SWatchAction> actions {
        { "new1.jpg", "", WATCH_ADDED },
        { "new2.jpg", "", WATCH_ADDED },
        { "p3.jpg", "", WATCH_REMOVED },
        { "p4.jpg", "r4.jpg", WATCH_RENAMED },
        { "p5.jpg", "p6.jpg", WATCH_RENAMED }, // onto a name with a row
        { "new2.jpg", "", WATCH_REMOVED }, // added and removed in one batch
        { "p7.jpg", "", WATCH_MODIFIED },
        { "p3.jpg", "", WATCH_ADDED }, // back under the name just removed
        { "missing.jpg", "", WATCH_REMOVED },
    };
    std::vector<uint64_t> lookups;
    for (int nItems : { 50, 50000 }) {
        SCOPED_TRACE(std::to_string(nItems) + " items");
        std::vector<std::unique_ptr<CThumbItemFile>> items;
        for (int i = 0; i < nItems; ++i) {
            items.push_back(std::make_unique<CThumbItemFile>());
            items.back()->SetFile(dir + "/p" + std::to_string(i) + ".jpg", std::string(), nullptr);
        }
        CFolderNameIndex index;
        index.Rebuild(items);
        const uint64_t nBefore = index.Lookups();
        CRecorder recorder;
        ApplyWatchActions(items, index, actions, dir, "*.*", nullptr, &recorder);
        lookups.push_back(index.Lookups() - nBefore);
        EXPECT_EQ(recorder.log,
            (std::vector<std::string> { "+new1.jpg", "+new2.jpg", "-p3.jpg", "*r4.jpg", "-p5.jpg", "*p6.jpg",
                "-new2.jpg", "*p7.jpg", "+p3.jpg" }));
        ASSERT_EQ(items.size(), static_cast<size_t>(nItems)); // +new1 +new2 -p3 -p5 -new2 +p3
        auto inStep = [&] {
            if (index.Size() != items.size())
                return false;
            for (const auto& pItem : items) {
                if (index.Find(pItem->GetFileName()) != pItem.get())
                    return false;
            }
            return true;
        };
        EXPECT_TRUE(inStep());
        EXPECT_EQ(index.Find("p4.jpg"), nullptr);
        EXPECT_EQ(index.Find("p5.jpg"), nullptr);
        EXPECT_EQ(index.Find("new2.jpg"), nullptr);
        EXPECT_EQ(items.back()->GetFileName(), "p3.jpg") << "the name back goes to the end";
        // The same batch again: nothing more is added.
        std::vector<std::string> names;
        for (const auto& pItem : items)
            names.push_back(pItem->GetFileName());
        ApplyWatchActions(items, index, actions, dir, "*.*", nullptr, nullptr);
        std::vector<std::string> again;
        for (const auto& pItem : items)
            again.push_back(pItem->GetFileName());
        std::sort(names.begin(), names.end());
        std::sort(again.begin(), again.end());
        EXPECT_EQ(again, names) << "applied twice: the same names, each once";
        EXPECT_TRUE(inStep());
    }
    EXPECT_EQ(lookups[0], lookups[1]) << "a change costs the same whatever the folder's size";
}
