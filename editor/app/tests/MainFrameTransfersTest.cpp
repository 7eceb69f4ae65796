// What the main window does with file lists of other programs (also behind
// the link, with both programs' limits), and the document's commands on the
// command route.
#include "editor/app/views/MainFrameTransfers.h"
#include "common/ProgramLink.h"
#include "editor/app/commands/CommandTable.h"
#include "editor/app/commands/DocCommandTarget.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/tests/TestQtApp.h"
#include "image/core/AppServices.h"
#include "platform/LinkSocket.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The strip of a project: takes every path, or none.
struct SStrip : IProjectStrip {
    void SetProjectItems(const CThumbProjectList&) override { }
    void Refresh() override { }
    int32_t AddImages(const std::vector<fs::path>& paths) override
    {
        if (!bAccept)
            return 0;
        for (const fs::path& p : paths)
            added.push_back(p.string());
        return static_cast<int32_t>(paths.size());
    }
    size_t GetItemCount() const override { return added.size(); }
    std::vector<std::string> added;
    bool bAccept = true;
};

// A project as the window makes it: new, with its strip, no passes, its
// posts recorded.
struct SProject {
    SProject()
    {
        doc.m_pfnOnStartProcessing = [](CTask*, int32_t) { return false; };
        EXPECT_TRUE(doc.OnNewDocument());
        doc.m_pStrip = &strip;
        doc.SetMainTarget(&posts);
    }
    CVelantrixDoc doc;
    SStrip strip;
    CRecordingMessageTarget posts;
};

int32_t VignetteAmount(CVelantrixDoc& doc)
{
    std::lock_guard<std::recursive_mutex> lock(doc.m_taskVignetting.m_mutex);
    return static_cast<const CTaskParamsVignetting&>(*doc.m_taskVignetting.m_pParams).m_nAmount;
}

class CHost : public IFileListHost {
public:
    bool SaveAndCloseBatchDocuments() override
    {
        calls.push_back("close batch");
        return bBatchClosed;
    }
    bool SaveModifiedBatchDocuments() override
    {
        calls.push_back("ask batch");
        return bBatchClosed;
    }
    void CloseBatchDocuments() override { calls.push_back("close batch"); }
    bool CanAddImageFile(const std::string& strPath) override { return missing.count(strPath) == 0; }
    void ShowNotification(const std::string& strText) override { notifications.push_back(strText); }
    CVelantrixDoc* GetOpenProject() override { return pOpen != nullptr ? &pOpen->doc : nullptr; }
    CVelantrixDoc* OpenNewProject() override
    {
        calls.push_back("new project");
        if (!bCanOpen)
            return nullptr;
        pOpen = std::make_unique<SProject>();
        pOpen->strip.bAccept = bStripAccepts;
        return &pOpen->doc;
    }
    bool KeepsNewProjectSettings() override { return bDefaultExplorer; }
    void ShowErrorBox(const std::string& strText) override { boxes.push_back(strText); }
    void PostBatchFilesReceived() override { calls.push_back("post batch"); }
    bool SaveAllModified() override
    {
        calls.push_back("save all");
        return bMayClose;
    }
    void CloseAllDocuments() override
    {
        calls.push_back("close all");
        pOpen.reset();
    }
    bool CanOpenBatchDocument() override { return bBatchDocuments; }
    bool CommitFileList() override
    {
        calls.push_back("commit");
        return bCommits;
    }
    bool OpenBatchDocument(const SBatchFileList& list) override
    {
        calls.push_back("batch " + std::to_string(list.paths.size()));
        return true;
    }

    std::unique_ptr<SProject> pOpen;
    std::vector<std::string> calls;
    std::vector<std::string> boxes;
    std::vector<std::string> notifications;
    // Paths the strip would not take (gone, or folders).
    std::set<std::string> missing;
    bool bBatchClosed = true;
    bool bMayClose = true;
    bool bCanOpen = true;
    bool bStripAccepts = true;
    bool bDefaultExplorer = false;
    bool bBatchDocuments = false;
    bool bCommits = true;
};

STransferList List(uint32_t nKind, std::vector<std::string> paths)
{
    STransferList list;
    list.fileListKind = nKind;
    list.values.assign(paths.size(), 1);
    list.paths = std::move(paths);
    return list;
}

TEST(MainFrameTransfers, FilesOpenAsANewProjectWithTheOpenProjectsSettings)
{
    for (bool bDefaultExplorer : { false, true }) {
        CHost host;
        host.bDefaultExplorer = bDefaultExplorer;
        host.OpenNewProject();
        host.pOpen->doc.SetVignetteAmount(40, UNDO_MODE_CHANGE);
        host.calls.clear();

        CMainFrameTransfers transfers;
        EXPECT_EQ(
            transfers.OnFilesTransferred(List(FILE_LIST_KIND_INSTANCE, { "/a.jpg", "/b.jpg", "/c.jpg" }), host), 1);
        ASSERT_NE(host.pOpen, nullptr);
        EXPECT_EQ(host.calls,
            (std::vector<std::string> { "ask batch", "save all", "commit", "close batch", "close all", "new project" }))
            << "every question before the commit, every close after it";
        EXPECT_EQ(host.pOpen->strip.added, (std::vector<std::string> { "/a.jpg", "/b.jpg", "/c.jpg" }));
        EXPECT_EQ(VignetteAmount(host.pOpen->doc), bDefaultExplorer ? 0 : 40) << bDefaultExplorer;
        EXPECT_FALSE(host.pOpen->doc.IsModified());
        EXPECT_FALSE(host.pOpen->doc.CanUndo()) << "the settings taken over are no step of the new project";
    }
}

TEST(MainFrameTransfers, ListsThatCannotBeOpenedAnswerZero)
{
    CMainFrameTransfers transfers;
    {
        // An empty project item of the browser is reported; an empty list
        // of a second editor is not.
        CHost host;
        EXPECT_EQ(transfers.OnFilesTransferred(List(FILE_LIST_KIND_PROJECT_ITEM, {}), host), 0);
        EXPECT_EQ(transfers.OnFilesTransferred(List(FILE_LIST_KIND_INSTANCE, {}), host), 0);
        EXPECT_EQ(host.boxes, std::vector<std::string> { "Velantrix Varazoz project is empty" });
        EXPECT_TRUE(host.calls.empty());
    }
    {
        CHost host;
        host.bStripAccepts = false;
        EXPECT_EQ(transfers.OnFilesTransferred(List(FILE_LIST_KIND_FILES, { "/gone.jpg" }), host), 0);
        ASSERT_NE(host.pOpen, nullptr);
        ASSERT_EQ(host.pOpen->posts.Count(WM_TASKS_ERROR), 1u);
        EXPECT_EQ(host.pOpen->posts.Messages().front().strText, "File not found");
    }
    {
        CHost host;
        host.bCanOpen = false;
        EXPECT_EQ(transfers.OnFilesTransferred(List(FILE_LIST_KIND_FILES, { "/a.jpg" }), host), 0);
        EXPECT_EQ(host.pOpen, nullptr);
    }
}

// What stops a list before anything closes: the open project (modified)
// and every batch document stay as they were, and nothing is added.
TEST(MainFrameTransfers, AListThatIsNotTakenLeavesTheOpenDocumentsAsTheyWere)
{
    const struct {
        const char* pszCase;
        std::vector<std::string> paths;
        std::set<std::string> missing;
        bool bBatchClosed;
        bool bMayClose;
        bool bCommits;
        std::vector<std::string> expectCalls;
        std::vector<std::string> expectNotifications;
    } cases[] = {
        { "no file of the list exists", { "/gone1.jpg", "/gone2.jpg" }, { "/gone1.jpg", "/gone2.jpg" }, true, true,
            true, {}, { "File not found" } },
        { "a running batch is kept", { "/a.jpg" }, {}, false, true, true, { "ask batch" }, {} },
        { "Save changes? is cancelled", { "/a.jpg" }, {}, true, false, true, { "ask batch", "save all" }, {} },
        // The sender's reply expired while a question was open: it keeps its
        // items, so nothing closes and no image is added here either.
        { "the sender no longer waits", { "/a.jpg" }, {}, true, true, false, { "ask batch", "save all", "commit" },
            {} },
    };
    for (uint32_t nKind : { FILE_LIST_KIND_INSTANCE, FILE_LIST_KIND_FILES, FILE_LIST_KIND_PROJECT_ITEM }) {
        for (const auto& c : cases) {
            CHost host;
            host.OpenNewProject();
            host.pOpen->doc.SetVignetteAmount(40, UNDO_MODE_CHANGE);
            const CVelantrixDoc* pBefore = &host.pOpen->doc;
            host.calls.clear();
            host.missing = c.missing;
            host.bBatchClosed = c.bBatchClosed;
            host.bMayClose = c.bMayClose;
            host.bCommits = c.bCommits;
            CMainFrameTransfers transfers;
            EXPECT_EQ(transfers.OnFilesTransferred(List(nKind, c.paths), host), 0) << c.pszCase;
            EXPECT_EQ(host.calls, c.expectCalls) << c.pszCase << ", kind " << nKind;
            EXPECT_EQ(host.notifications, c.expectNotifications) << c.pszCase;
            EXPECT_TRUE(host.boxes.empty()) << c.pszCase;
            ASSERT_NE(host.pOpen, nullptr) << c.pszCase;
            EXPECT_EQ(&host.pOpen->doc, pBefore) << c.pszCase << ": the open project stays";
            EXPECT_TRUE(host.pOpen->doc.IsModified()) << c.pszCase;
            EXPECT_TRUE(host.pOpen->strip.added.empty()) << c.pszCase;
        }
    }
}

// One file of the list that exists is enough for the list to be taken.
TEST(MainFrameTransfers, AListWithOneFileThatExistsIsTaken)
{
    CHost host;
    host.missing = { "/gone.jpg" };
    CMainFrameTransfers transfers;
    EXPECT_EQ(transfers.OnFilesTransferred(List(FILE_LIST_KIND_PROJECT_ITEM, { "/gone.jpg", "/a.jpg" }), host), 1);
    ASSERT_NE(host.pOpen, nullptr);
    EXPECT_TRUE(host.notifications.empty());
}

TEST(MainFrameTransfers, ABatchListWaitsUntilABatchRunTakesIt)
{
    CHost host;
    host.OpenNewProject();
    CMainFrameTransfers transfers;
    STransferList batch = List(FILE_LIST_KIND_BATCH, { "/s1/a.jpg", "/s1/b.jpg", "/s2/c.jpg" });
    batch.values = { 2, 1 };
    host.calls.clear();
    EXPECT_EQ(transfers.OnFilesTransferred(batch, host), 0);
    EXPECT_TRUE(transfers.IsBatchPending());
    EXPECT_EQ(transfers.GetBatchList().paths, batch.paths);
    EXPECT_EQ(transfers.GetBatchList().filesPerSet, (std::vector<uint16_t> { 2, 1 }));
    EXPECT_EQ(transfers.GetBatchList().strSuffix, "_velantrix");
    EXPECT_EQ(host.calls, (std::vector<std::string> { "close batch", "post batch" }));

    // A second list while one waits is ignored.
    EXPECT_EQ(transfers.OnFilesTransferred(List(FILE_LIST_KIND_BATCH, { "/x.jpg" }), host), 0);
    EXPECT_EQ(transfers.GetBatchList().paths.size(), 3u);

    // Without batch documents the project stays open and the list is kept.
    host.calls.clear();
    transfers.StartBatchFromList(host);
    EXPECT_FALSE(transfers.IsBatchPending());
    EXPECT_NE(host.pOpen, nullptr);
    EXPECT_TRUE(transfers.HasBatchImages());
    EXPECT_EQ(host.calls, std::vector<std::string> { "close batch" });

    // With them every document closes and the run gets the list.
    host.bBatchDocuments = true;
    host.calls.clear();
    transfers.StartBatchFromList(host);
    EXPECT_EQ(host.pOpen, nullptr);
    EXPECT_EQ(host.calls, (std::vector<std::string> { "close batch", "save all", "close all", "batch 3" }));

    // A batch document that refuses to close keeps nothing pending.
    CMainFrameTransfers refused;
    host.bBatchClosed = false;
    EXPECT_EQ(refused.OnFilesTransferred(batch, host), 0);
    EXPECT_FALSE(refused.IsBatchPending());
    EXPECT_FALSE(refused.HasBatchImages());
}

TEST(DocCommandTarget, RunsTheDocumentsCommandsAndShowsTheirState)
{
    SProject project;
    CVelantrixDoc& doc = project.doc;
    CDocCommandTarget target(doc);

    auto state = [&target](int32_t nId) {
        CCmdUI ui(nId);
        EXPECT_TRUE(target.OnUpdateCommand(ui)) << nId;
        return ui;
    };
    EXPECT_FALSE(state(ID_EDIT_UNDO).IsEnabled());
    EXPECT_FALSE(state(ID_REMOVE_ALL_IMAGES).IsEnabled());
    EXPECT_FALSE(state(ID_PANORAMA_MODE).GetCheck());
    EXPECT_TRUE(state(ID_PANORAMA_MODE).IsRadio());

    EXPECT_TRUE(target.OnCommand(ID_PANORAMA_MODE));
    EXPECT_EQ(state(ID_PANORAMA_MODE).GetCheck(), 1);
    EXPECT_TRUE(state(ID_EDIT_UNDO).IsEnabled());
    EXPECT_FALSE(state(ID_ALIGN_IMAGES).IsEnabled()) << "no alignment in panorama mode";

    EXPECT_TRUE(target.OnCommand(ID_EDIT_UNDO));
    EXPECT_EQ(state(ID_PANORAMA_MODE).GetCheck(), 0);
    EXPECT_TRUE(state(ID_EDIT_REDO).IsEnabled());

    // Neutral settings reset the adjustments as one step.
    doc.SetVignetteAmount(40, UNDO_MODE_CHANGE);
    EXPECT_TRUE(target.OnCommand(ID_NEUTRAL_SETTINGS));
    EXPECT_EQ(VignetteAmount(doc), 0);
    EXPECT_TRUE(target.OnCommand(ID_EDIT_UNDO));
    EXPECT_EQ(VignetteAmount(doc), 40);

    project.strip.added.push_back("/a.jpg");
    EXPECT_TRUE(state(ID_REMOVE_ALL_IMAGES).IsEnabled());
    // The view's and the frame's commands are not the document's.
    CCmdUI fit(ID_VIEW_FIT);
    EXPECT_FALSE(target.OnUpdateCommand(fit));
    EXPECT_FALSE(target.OnCommand(ID_OPEN_IMAGES));
}

// ---------------------------------------------------------------------------
// A hand-off through the link, with both programs' limits

// Where the user is when the questions of closing end, against the time
// the editor gives itself to take a list.
enum class EQuestionEnd {
    AtOnce, // "No" at once
    JustBeforeTheLimit, // "No" a moment before the reply's time is up
    PastTheLimit, // "No" after the reply's time is up
    Cancelled, // "Cancel" at once
};

struct SLimitRow {
    const char* pszName;
    EQuestionEnd end;
};

std::ostream& operator<<(std::ostream& out, const SLimitRow& row)
{
    return out << row.pszName;
}

// The window's side of the editor as the program runs it (the window
// thread's queue of lists in theApp, and CMainFrameTransfers over a host),
// behind the link service with the editor's limit. Closing the open
// documents lasts until the sender has its outcome, as a batch that stops
// or processing that ends may hold it up: longer than the sender waits,
// whatever ends its wait.
class CSlowCloseHost : public CHost {
public:
    bool SaveAllModified() override
    {
        if (pfnQuestion)
            pfnQuestion();
        return CHost::SaveAllModified();
    }
    bool CommitFileList() override
    {
        calls.push_back("commit");
        bCommitted = theApp.CommitAppliedTransfer();
        return bCommitted;
    }
    void CloseAllDocuments() override
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransferTimeoutMs + 30000);
        while (!pfnSenderDone() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        bClosedAfterTheSender = pfnSenderDone();
        CHost::CloseAllDocuments();
    }

    std::function<void()> pfnQuestion;
    std::function<bool()> pfnSenderDone;
    bool bCommitted = false;
    bool bClosedAfterTheSender = false;
};

class TransferLimits : public ::testing::TestWithParam<SLimitRow> {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxlimitsXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        const char* pszRuntime = std::getenv("XDG_RUNTIME_DIR");
        m_bHadRuntime = pszRuntime != nullptr;
        if (m_bHadRuntime)
            m_strSavedRuntime = pszRuntime;
        fs::create_directory(m_root / "run");
        fs::permissions(m_root / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        m_pQt = std::make_unique<CTestQtApp>();
        // Driven by processEvents, not exec(): the top level is depth 0.
        theApp.nTopLoopLevel = 0;
        theApp.StartTransferQueue();
    }
    void TearDown() override
    {
        m_editor.Stop();
        theApp.pfnFilesTransferred = nullptr;
        theApp.nTopLoopLevel = 1;
        if (m_bHadRuntime)
            ::setenv("XDG_RUNTIME_DIR", m_strSavedRuntime.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code error;
        fs::remove_all(m_root, error);
    }

    std::unique_ptr<CTestQtApp> m_pQt;
    fs::path m_root;
    bool m_bHadRuntime = false;
    std::string m_strSavedRuntime;
    CLinkService m_editor;
};

// The browser never removes a list that the editor did not take, and hears
// "taken" only for a list the editor opens: while the sender still waits, its
// outcome and what the editor did agree, though the closing that follows a
// commit outlasts the sender's wait. A window thread held past the sender's
// wait (no word of the question could reach it) still acts on the answer
// given: the sender has said that the editor did not answer and keeps its
// items, so the worst case is a list both keep, never one lost.
TEST_P(TransferLimits, TheSenderHearsOfEveryListTheEditorTakesAndOfNoOther)
{
    const SLimitRow& row = GetParam();
    std::mutex mutex;
    std::shared_ptr<CLinkReply> pKept;
    m_editor.nAnswerLimitMs = kTransferAnswerLimitMs;
    m_editor.pfnDefer = [&](const SLinkRequest& r, const std::shared_ptr<CLinkReply>& pReply) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            pKept = pReply;
        }
        return theApp.DeferLinkRequest(r, pReply);
    };
    ASSERT_TRUE(m_editor.Start(
        kEditorLinkName, [](const SLinkRequest& r) { return theApp.OnLinkRequest(r); }, 2000));

    std::atomic<bool> bSenderDone { false };
    CSlowCloseHost host;
    host.OpenNewProject();
    host.pOpen->doc.SetVignetteAmount(40, UNDO_MODE_CHANGE);
    host.calls.clear();
    host.bMayClose = row.end != EQuestionEnd::Cancelled;
    host.pfnSenderDone = [&] { return bSenderDone.load(); };
    host.pfnQuestion = [&] {
        std::shared_ptr<CLinkReply> pReply;
        {
            std::lock_guard<std::mutex> lock(mutex);
            pReply = pKept;
        }
        ASSERT_NE(pReply, nullptr);
        const auto deadline = pReply->GetDeadline();
        auto until = std::chrono::steady_clock::now();
        if (row.end == EQuestionEnd::JustBeforeTheLimit)
            until = deadline - std::chrono::milliseconds(200);
        else if (row.end == EQuestionEnd::PastTheLimit)
            until = deadline + std::chrono::milliseconds(200);
        std::this_thread::sleep_until(until);
    };
    CMainFrameTransfers transfers;
    theApp.pfnFilesTransferred = [&](const STransferList& list) { return transfers.OnFilesTransferred(list, host); };

    // The browser's send: the project's first item, waited for as long as
    // the browser waits.
    ELinkResult result = ELinkResult::NotFound;
    int32_t nAnswer = -1;
    std::thread sender([&] {
        SLinkRequest request;
        request.nMsg = LINK_MSG_EDITOR_TRANSFER;
        request.payload = BuildTransferBlock(List(FILE_LIST_KIND_PROJECT_ITEM, { "/a.jpg", "/b.jpg" }));
        request.wParam = static_cast<uint32_t>(request.payload.size());
        result = LinkSend(kEditorLinkName, request, kTransferTimeoutMs, &nAnswer);
        bSenderDone = true;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransferTimeoutMs + 60000);
    while ((!bSenderDone || theApp.GetPendingTransferCount() > 0) && std::chrono::steady_clock::now() < limit) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sender.join();
    QCoreApplication::processEvents();

    const bool bOpened = std::find(host.calls.begin(), host.calls.end(), "new project") != host.calls.end();
    const bool bClosed = std::find(host.calls.begin(), host.calls.end(), "close all") != host.calls.end();
    const bool bTakenForTheSender = result == ELinkResult::Answered && nAnswer == 1;
    if (row.end != EQuestionEnd::PastTheLimit) {
        EXPECT_EQ(bTakenForTheSender, bOpened)
            << "the sender's outcome " << static_cast<int>(result) << ", answer " << nAnswer;
    }
    EXPECT_TRUE(bOpened || !bTakenForTheSender) << "the sender heard taken for a list the editor did not open";
    EXPECT_EQ(bClosed, bOpened);
    EXPECT_EQ(host.bCommitted, bOpened);
    if (bClosed) {
        EXPECT_TRUE(host.bClosedAfterTheSender) << "the closing ended before the sender had its outcome";
    }
    if (!bOpened) {
        ASSERT_NE(host.pOpen, nullptr);
        EXPECT_TRUE(host.pOpen->doc.IsModified()) << "the user's project stays";
    }
    switch (row.end) {
    case EQuestionEnd::AtOnce:
        EXPECT_TRUE(bOpened);
        break;
    case EQuestionEnd::JustBeforeTheLimit:
        // Taken, unless the machine held the window thread past the limit.
        break;
    case EQuestionEnd::PastTheLimit:
        EXPECT_TRUE(bOpened) << "the answer given is acted on";
        EXPECT_EQ(result, ELinkResult::NoAnswer) << "the sender gave up: no answer, not a refusal, and keeps its items";
        break;
    case EQuestionEnd::Cancelled:
        EXPECT_FALSE(bOpened);
        EXPECT_EQ(result, ELinkResult::Answered);
        EXPECT_EQ(nAnswer, 0);
        break;
    }
}

const SLimitRow kLimitRows[] = {
    { "AtOnce", EQuestionEnd::AtOnce },
    { "JustBeforeTheLimit", EQuestionEnd::JustBeforeTheLimit },
    { "PastTheLimit", EQuestionEnd::PastTheLimit },
    { "Cancelled", EQuestionEnd::Cancelled },
};

INSTANTIATE_TEST_SUITE_P(Questions, TransferLimits, ::testing::ValuesIn(kLimitRows),
    [](const ::testing::TestParamInfo<SLimitRow>& info) { return std::string(info.param.pszName); });

} // namespace
