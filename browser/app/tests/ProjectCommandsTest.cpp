// When the project view's commands can be used, and the hand-offs run off
// the window thread.
#include "browser/app/ProjectCommands.h"
#include "browser/app/HandOffRunner.h"
#include "browser/app/tests/FakeEditor.h"
#include "browser/app/tests/RuntimeFolderTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// With one path, the group itself carries the file and has no members. With more, each path
// becomes a member file, and UpdateGroupInfo is called once all of them are added.
std::unique_ptr<CThumbItemGroup> Item(const std::vector<std::string>& paths)
{
    auto pItem = std::make_unique<CThumbItemGroup>();
    if (paths.size() == 1) {
        pItem->SetFile(paths[0], std::string(), nullptr);
        return pItem;
    }
    for (const std::string& strPath : paths) {
        auto pMember = std::make_unique<CThumbItemFile>();
        pMember->SetFile(strPath, std::string(), nullptr);
        pItem->AddMember(std::move(pMember));
    }
    pItem->UpdateGroupInfo();
    return pItem;
}

// The states grow from empty (default) through 3 rows with nothing selected, one selected in a
// single folder, and two selected, to one selected while a send runs. The table's columns follow
// that order: Edit needs a selection and no running send, Batch wants rows but not exactly one
// selection, and Open source needs bSameFolder, which only "one" and "sending" set.
TEST(ProjectCommands, EachCommandHasItsRule)
{
    SProjectCommandState none;
    none.nRows = 3;
    SProjectCommandState one = none;
    one.nSelected = 1;
    one.bSameFolder = true;
    SProjectCommandState two = none;
    two.nSelected = 2;
    SProjectCommandState sending = one;
    sending.bSending = true;
    SProjectCommandState empty;
    const struct {
        int32_t nId;
        bool bEmpty, bNone, bOne, bTwo, bSending;
    } cases[] = {
        { ID_PROJECT_EDIT, false, false, true, true, false },
        { ID_PROJECT_EDIT_AND_MOVE, false, false, true, true, false },
        // Batch: items, and not exactly one selected.
        { ID_PROJECT_BATCH, false, true, false, true, false },
        // Open source: a selection in one folder.
        { ID_PROJECT_OPEN_SOURCE, false, false, true, false, true },
        { ID_PROJECT_CHANGE_DRIVE, false, true, true, true, true },
        { ID_PROJECT_REMOVE, false, false, true, true, true }, { ID_PROJECT_REMOVE_ALL, false, true, true, true, true },
        { ID_PROJECT_CUT, false, false, true, true, true }, { ID_PROJECT_COPY, false, false, true, true, true },
        { ID_PROJECT_SELECT_ALL, false, true, true, true, true },
        { ID_FILE_SAVE, false, false, false, false, false }, // not the project view's
    };
    for (const auto& c : cases) {
        // The command id is printed so that a failing row can be told apart.
        EXPECT_EQ(IsProjectCommandEnabled(c.nId, empty), c.bEmpty) << c.nId;
        EXPECT_EQ(IsProjectCommandEnabled(c.nId, none), c.bNone) << c.nId;
        EXPECT_EQ(IsProjectCommandEnabled(c.nId, one), c.bOne) << c.nId;
        EXPECT_EQ(IsProjectCommandEnabled(c.nId, two), c.bTwo) << c.nId;
        EXPECT_EQ(IsProjectCommandEnabled(c.nId, sending), c.bSending) << c.nId;
    }
}

// A group row is judged by its first member: row 1 mixes /shoot and /other but counts as /shoot.
TEST(ProjectCommands, TheSourceFolderIsSharedOnlyByItemsOfOneFolder)
{
    GroupRows rows;
    rows.push_back(Item({ "/shoot/a.jpg" }));
    rows.push_back(Item({ "/shoot/b_0.cr2", "/other/b_1.cr2" })); // a group counts by its first member
    rows.push_back(Item({ "/other/c.jpg" }));
    rows.push_back(Item({ "/shoot/sub/d.jpg" }));
    EXPECT_EQ(SourceFolderOf(*rows[1]), "/shoot");
    EXPECT_TRUE(SelectedShareFolder(rows, { 0, 1 }));
    EXPECT_TRUE(SelectedShareFolder(rows, { 2 }));
    EXPECT_FALSE(SelectedShareFolder(rows, { 0, 2 }));
    EXPECT_FALSE(SelectedShareFolder(rows, { 0, 3 })) << "a subfolder is another folder";
    // An empty selection and an index past the last row (9 of 4) both give false.
    EXPECT_FALSE(SelectedShareFolder(rows, {}));
    EXPECT_FALSE(SelectedShareFolder(rows, { 0, 9 }));
}

// The window thread of the test: calls posted to it run when it pumps.
class CPostQueue {
public:
    void Post(std::function<void()> fn)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(fn));
        m_cv.notify_all();
    }
    // Runs the posted calls until pDone holds or the time is out.
    bool PumpUntil(const std::function<bool()>& done, int nTimeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
        while (!done()) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // With the predicate, wait_until returns false only when the fixed deadline has
                // passed and the queue is still empty, so one deadline bounds the whole pump.
                if (!m_cv.wait_until(lock, deadline, [this] { return !m_calls.empty(); }))
                    return false;
                fn = std::move(m_calls.front());
                m_calls.pop_front();
            }
            // The call runs after the lock is released, so it may Post again without a deadlock.
            fn();
        }
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_calls;
};

// m_root comes from CRuntimeFolderTest.
class HandOffRunnerTest : public CRuntimeFolderTest { };

TEST_F(HandOffRunnerTest, TheCallerNeverWaitsAndAnEditorThatHangsIsGivenUpAfterTheTimeOut)
{
    // Takes the list and holds it until the test ends: only the time-out
    // can end the send.
    CFakeEditor editor(1, CFakeEditor::kHoldUntilReleased);
    ASSERT_TRUE(editor.IsListening());
    // The editor path names no file under m_root; the list goes to the fake editor that is already
    // listening.
    CEditorHandOff handOff(m_root / "no-such-editor");
    handOff.nTransferTimeoutMs = 2000;
    CPostQueue window;
    std::atomic<bool> bPosted { false };
    // bPosted records whether the runner has handed anything to the window thread yet.
    CHandOffRunner runner(handOff, [&](std::function<void()> fn) {
        bPosted = true;
        window.Post(std::move(fn));
    });

    STransferList list;
    list.fileListKind = FILE_LIST_KIND_PROJECT_ITEM;
    list.values = { 1 };
    list.paths = { "/shoot/a.jpg" };
    std::optional<EHandOff> outcome;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(runner.Start(list, [&](EHandOff e, const std::string&) { outcome = e; }));
    // Checked right after Start: the runner has posted nothing, so the send runs on another
    // thread.
    EXPECT_FALSE(bPosted) << "Start returns before the send has an outcome";
    EXPECT_TRUE(runner.IsBusy());
    // While a send runs, a second Start is refused and its callback must never be called.
    EXPECT_FALSE(
        runner.Start(list, [&](EHandOff, const std::string&) { ADD_FAILURE() << "a second send while one runs"; }));

    // The outcome reaches the test only through the posted queue, so it is pumped here.
    ASSERT_TRUE(window.PumpUntil([&] { return outcome.has_value(); }, 60000));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(*outcome, EHandOff::NoAnswer);
    // The limit sits just below the 2000 ms time-out, allowing for clock granularity.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
    // One transfer arrived but got no answer: the runner gave up on a held list rather than
    // waiting for it.
    EXPECT_EQ(editor.Answered(), 0u) << "given up while the editor still held the list";
    EXPECT_FALSE(runner.IsBusy());
    EXPECT_EQ(editor.Transfers().size(), 1u);
}

TEST_F(HandOffRunnerTest, EachOutcomeComesBackOnTheWindowThread)
{
    CFakeEditor editor(1);
    ASSERT_TRUE(editor.IsListening());
    CEditorHandOff handOff(m_root / "no-such-editor");
    CPostQueue window;
    CHandOffRunner runner(handOff, [&](std::function<void()> fn) { window.Post(std::move(fn)); });
    const std::thread::id windowThread = std::this_thread::get_id();
    // The same runner is reused once the first send has ended. Answer 1 must give Taken and 0
    // Refused.
    for (const int32_t nAnswer : { 1, 0 }) {
        editor.SetAnswer(nAnswer);
        STransferList list;
        list.fileListKind = FILE_LIST_KIND_FILES;
        list.values = { 1 };
        list.paths = { "/shoot/a.jpg" };
        std::optional<EHandOff> outcome;
        ASSERT_TRUE(runner.Start(list, [&](EHandOff e, const std::string&) {
            // The callback runs inside PumpUntil, so it runs on this test's thread.
            EXPECT_EQ(std::this_thread::get_id(), windowThread);
            outcome = e;
        }));
        ASSERT_TRUE(window.PumpUntil([&] { return outcome.has_value(); }, 60000));
        EXPECT_EQ(*outcome, nAnswer ? EHandOff::Taken : EHandOff::Refused);
    }
}

} // namespace
