// The project document's life: closing (the save question and the
// hand-back file), the progress panes of a running pass, the preview
// bindings of the editing frame, the restart hints, and freeing memory.

#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/program/CVelantrixApp.h"
#include "image/core/AppServices.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct SAnsweringBoxes : IMessageBoxes {
    int32_t MessageBox(const std::string& strText, uint32_t /*nType*/) override
    {
        texts.push_back(strText);
        return nAnswer;
    }
    std::vector<std::string> texts;
    int32_t nAnswer = IDNO;
};

class CBoxesScope {
public:
    explicit CBoxesScope(int32_t nAnswer)
        : m_pSaved(g_app.pMessageBoxes)
    {
        boxes.nAnswer = nAnswer;
        g_app.pMessageBoxes = &boxes;
    }
    ~CBoxesScope() { g_app.pMessageBoxes = m_pSaved; }
    SAnsweringBoxes boxes;

private:
    IMessageBoxes* m_pSaved;
};

// Builds one project item per path, in order, and hands the whole list to the load task. The paths
// are taken by value, so a braced list can be passed straight in.
void AddImages(CVelantrixDoc& doc, std::vector<std::string> paths)
{
    CThumbProjectList list;
    for (const std::string& path : paths)
        list.push_back(std::make_unique<CThumbItemProject>(path));
    doc.m_taskLoad.SetImages(list);
}

// Reads back the load task's current image list by snapshotting its parameters into a fresh
// record. The paths are returned in list order, so tests can compare them with a plain vector.
std::vector<std::string> LoadRecordPaths(CVelantrixDoc& doc)
{
    CTaskParamsLoad record;
    doc.m_taskLoad.SnapshotParams(&record);
    std::vector<std::string> paths;
    for (const auto& pItem : record.m_items)
        paths.push_back(pItem->GetPath().string());
    return paths;
}

// The question is asked only when both conditions hold: the project has images and it is modified.
// The answer then decides the result: IDNO lets the document close and IDCANCEL keeps it open.
TEST(DocumentClose, TheSaveQuestionComesOnlyForAModifiedProjectWithImages)
{
    struct SCase {
        const char* pszName;
        bool bImages, bModified;
        int32_t nAnswer;
        bool bAsked, bMayClose;
    };
    // The first two cases answer IDCANCEL on purpose. If the question were wrongly asked there,
    // SaveModified would return false and the case would fail twice, not once.
    const SCase cases[] = {
        { "no images, modified: no question", false, true, IDCANCEL, false, true },
        { "images, not modified", true, false, IDCANCEL, false, true },
        { "images, modified, answered No", true, true, IDNO, true, true },
        { "images, modified, cancelled", true, true, IDCANCEL, true, false },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The scope is built inside the loop, so each case counts only its own boxes and the
        // previous handler is back before the next case starts.
        CBoxesScope scope(c.nAnswer);
        CVelantrixDoc doc;
        ASSERT_TRUE(doc.OnNewDocument());
        if (c.bImages)
            AddImages(doc, { "/photos/a.tif" });
        doc.SetModifiedFlag(c.bModified);
        EXPECT_EQ(doc.SaveModified(), c.bMayClose);
        EXPECT_EQ(scope.boxes.texts.size(), c.bAsked ? 1u : 0u);
    }
}

// Each process gets its own temp folder, wiped before and after each test. The global hand-back
// path on theApp is saved and put back, because each test overwrites it.
class HandBackClose : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() / ("vx_doc_handback_" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        m_strSaved = theApp.cmdInfo.strHandBackPath;
    }
    void TearDown() override
    {
        theApp.cmdInfo.strHandBackPath = m_strSaved;
        fs::remove_all(m_folder);
    }
    fs::path m_folder;
    std::string m_strSaved;
};

TEST_F(HandBackClose, TheFileHoldsExactlyTheSavedPathAndOnlyWhenAnImageWasSaved)
{
    struct SCase {
        const char* pszName;
        bool bHandBack;
        std::string strSaved;
        bool bWritten;
    };
    // The file must appear only when a hand-back path is set and the saved path is non-empty. The
    // space in "a b_HDR.jpg" checks that the path is written byte for byte, with no quoting.
    const SCase cases[] = {
        { "hand-back and a saved image", true, "/photos/out/a b_HDR.jpg", true },
        { "hand-back, nothing saved", true, "", false },
        { "a saved image, no hand-back file", false, "/photos/out/a_HDR.jpg", false },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const fs::path cbk = m_folder / "edit.cbk";
        // Removing the file first stops a file left by an earlier case from passing as written.
        fs::remove(cbk);
        theApp.cmdInfo.strHandBackPath = c.bHandBack ? cbk.string() : std::string();
        CVelantrixDoc doc;
        ASSERT_TRUE(doc.OnNewDocument());
        doc.m_saveParams.strFullPath = c.strSaved;
        doc.OnCloseDocument();
        ASSERT_EQ(fs::exists(cbk), c.bWritten);
        if (c.bWritten) {
            std::ifstream in(cbk, std::ios::binary);
            // The file is read whole in binary, so any added newline or changed character makes
            // the compare fail.
            const std::string strText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(strText, c.strSaved);
        }
    }
}

TEST_F(HandBackClose, AFileThatCannotBeWrittenIsReportedAndTheDocumentStillCloses)
{
    CBoxesScope scope(IDOK);
    // The "missing" folder is never created, so the hand-back write cannot succeed.
    theApp.cmdInfo.strHandBackPath = (m_folder / "missing" / "edit.cbk").string();
    CVelantrixDoc doc;
    ASSERT_TRUE(doc.OnNewDocument());
    doc.m_saveParams.strFullPath = "/photos/a_HDR.jpg";
    doc.OnCloseDocument();
    // Exactly one box is shown and its text names the file. The test reaching this line shows that
    // OnCloseDocument returned normally after the failure.
    ASSERT_EQ(scope.boxes.texts.size(), 1u);
    EXPECT_NE(scope.boxes.texts[0].find("edit.cbk"), std::string::npos);
}

// A first task that reports progress and then waits to be released.
class CHoldingTask : public CTaskContrast {
public:
    // Returning false keeps the task in the pass, so Run is actually called.
    bool IsBypassed() override { return false; }
    int32_t Run(int32_t /*nStage*/) override
    {
        // Text and percentage are set before the running flag, so once WaitUntilRunning returns
        // the panes already hold "Holding" and 37.
        SetProgressText("Holding");
        m_nPercent = 37;
        // The flag is set under the same mutex the waiter's predicate reads, so the notify cannot
        // be lost between its check and its wait.
        std::unique_lock<std::mutex> lock(m_mutexHold);
        m_bRunning = true;
        m_cv.notify_all();
        // Run blocks here until Release, which keeps the pass running while the test reads the
        // panes.
        m_cv.wait(lock, [this] { return m_bRelease; });
        return TASK_RESULT_DONE;
    }
    void WaitUntilRunning()
    {
        std::unique_lock<std::mutex> lock(m_mutexHold);
        m_cv.wait(lock, [this] { return m_bRunning; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutexHold);
        m_bRelease = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_mutexHold;
    std::condition_variable m_cv;
    bool m_bRunning = false;
    bool m_bRelease = false;
};

TEST(DocumentStatus, WhileATaskRunsThePanesShowItsTextAndPercentage)
{
    CHoldingTask task;
    CVelantrixDoc doc;
    CRecordingMessageTarget main;
    doc.SetMainTarget(&main);
    ASSERT_TRUE(doc.AppendTask(&task));
    // A non-null result means the pass was started.
    ASSERT_NE(doc.StartProcessing(nullptr, 0), nullptr);
    task.WaitUntilRunning();
    const SStatusPanes running = doc.GetStatusPanes();
    EXPECT_EQ(running.strText, "Holding");
    EXPECT_TRUE(running.bProgressVisible);
    EXPECT_EQ(running.nPercent, 37);
    EXPECT_EQ(running.strPercent, "37%");
    // Release must come before WaitForProcessing. Otherwise the wait would never end, because Run
    // is still blocked.
    task.Release();
    EXPECT_EQ(doc.WaitForProcessing(), TASK_RESULT_DONE);
    doc.StopProcessing();
    const SStatusPanes idle = doc.GetStatusPanes();
    // When idle, the text pane holds a single space, not an empty string.
    EXPECT_EQ(idle.strText, " ");
    EXPECT_FALSE(idle.bProgressVisible);
    // The end of the pass went to the document's main window.
    EXPECT_EQ(main.Count(WM_TASKS_FINISHED), 1u);
}

// SetTask only stores the task and image window it is given, so the test can check what the
// document bound. The using declaration keeps the base PostMessage overloads visible next to the
// override.
struct SFakePreview : IPreviewWindowHost {
    using IMessageTarget::PostMessage;
    bool PostMessage(const SPostedMessage&) override { return true; }
    bool FreeImages() override { return false; }
    void SetTask(CTask* p, IMessageTarget* pImage) override
    {
        pTask = p;
        pImageWindow = pImage;
    }
    CTask* pTask = nullptr;
    IMessageTarget* pImageWindow = nullptr;
};

// FindFrameWindow answers only for the sharpness and vignetting ids and returns null for any other
// id. Each OnUpdate hint is kept in order.
struct SFakeView : IEditorView {
    using IMessageTarget::PostMessage;
    explicit SFakeView(int32_t nKey)
        : nFrameKey(nKey)
    {
    }
    bool PostMessage(const SPostedMessage&) override { return true; }
    void OnUpdate(CDocument*, int64_t nHint) override { hints.push_back(nHint); }
    int32_t GetFrameKey() const override { return nFrameKey; }
    IPreviewWindowHost* FindFrameWindow(int32_t nId) override
    {
        if (nId == IDC_SHARPNESS_PREVIEW)
            return pSharpness;
        if (nId == IDC_VIGNETTING_PREVIEW)
            return pVignetting;
        return nullptr;
    }
    IMessageTarget* GetImageWindow() override { return &imageWindow; }
    void SetSourceAvailable(bool b) override { bSource = b; }
    void SetOverlayTask(CTask* p) override { pOverlay = p; }

    int32_t nFrameKey;
    std::vector<int64_t> hints;
    SFakePreview* pSharpness = nullptr;
    SFakePreview* pVignetting = nullptr;
    CRecordingMessageTarget imageWindow;
    bool bSource = false;
    CTask* pOverlay = nullptr;
};

TEST(DocumentWindows, PreviewsAndTheOverlayBindToTheEditorViewOfTheProjectFrame)
{
    CVelantrixDoc doc;
    ASSERT_TRUE(doc.OnNewDocument());
    // Both views offer the same sharpness preview. Only the view with key 155 is chosen as the
    // editor, and only it gets m_nViewKey stamped; the other view stays 0.
    SFakeView other(151);
    SFakeView editor(155);
    SFakePreview sharpness, vignetting;
    other.pSharpness = &sharpness;
    editor.pSharpness = &sharpness;
    editor.pVignetting = &vignetting;
    doc.AddView(&other);
    doc.AddView(&editor);
    EXPECT_EQ(doc.FindEditorView(), &editor);
    EXPECT_EQ(editor.m_nViewKey, 155);
    EXPECT_EQ(other.m_nViewKey, 0);

    doc.BindPreviewWindows();
    EXPECT_EQ(sharpness.pTask, &doc.m_taskSharpen);
    // The image window bound to the preview comes from the editor view, not from the other view
    // that shares the preview.
    EXPECT_EQ(sharpness.pImageWindow, &editor.imageWindow);
    EXPECT_EQ(doc.m_taskSharpen.m_pPreviewWnd, &sharpness);
    EXPECT_EQ(vignetting.pTask, &doc.m_taskVignetting);
    EXPECT_EQ(doc.m_taskVignetting.m_pPreviewWnd, &vignetting);
    EXPECT_EQ(doc.m_taskWatermark.m_pView, &editor);
    EXPECT_TRUE(editor.bSource);
    EXPECT_EQ(editor.pOverlay, &doc.m_taskWatermark);

    // Without the vignetting preview its binding is cleared.
    editor.pVignetting = nullptr;
    // Binding again when the vignetting preview is absent clears that task's preview pointer. The
    // sharpness binding is left as it was.
    doc.BindPreviewWindows();
    EXPECT_EQ(doc.m_taskVignetting.m_pPreviewWnd, nullptr);
    EXPECT_EQ(doc.m_taskSharpen.m_pPreviewWnd, &sharpness);
}

TEST(DocumentWindows, ViewsHearOfNewSourcesOnlyWhenTheLoadTaskRestartsForThem)
{
    CVelantrixDoc doc;
    ASSERT_TRUE(doc.OnNewDocument());
    SFakeView view(155);
    doc.AddView(&view);
    std::vector<std::pair<CTask*, int32_t>> starts;
    // The hook returns false, and with it StartProcessing returns nullptr in every case. Each call
    // is still recorded in starts.
    doc.m_pfnOnStartProcessing = [&](CTask* pTask, int32_t nCode) {
        starts.emplace_back(pTask, nCode);
        return false;
    };
    struct SCase {
        CTask* pTask;
        int32_t nCode;
        bool bHint;
    };
    // A null task stands for the load task and, like the load task with code 2, sends
    // kHintSourcesChanged. Code 1 on the load task and the merge task send no hint.
    const SCase cases[] = {
        { nullptr, 0, true }, // the first task: the load task
        { &doc.m_taskLoad, 2, true },
        { &doc.m_taskLoad, 1, false },
        { &doc.m_taskMerge, 0, false },
    };
    for (const SCase& c : cases) {
        view.hints.clear();
        // The flag is set before each call to show that StartProcessing clears it in every case.
        doc.m_bSaveWaiting = true;
        EXPECT_EQ(doc.StartProcessing(c.pTask, c.nCode), nullptr);
        EXPECT_EQ(view.hints, c.bHint ? std::vector<int64_t> { kHintSourcesChanged } : std::vector<int64_t> {});
        EXPECT_FALSE(doc.m_bSaveWaiting);
        ASSERT_FALSE(starts.empty());
        // A null task is resolved to the load task before the hook is called.
        EXPECT_EQ(starts.back().first, c.pTask != nullptr ? c.pTask : &doc.m_taskLoad);
    }
}

// Keeps the paths from the latest SetProjectItems and counts the sets and refreshes separately, so
// tests can tell a full reload from a redraw.
struct SFakeStrip : IProjectStrip {
    void SetProjectItems(const CThumbProjectList& items) override
    {
        paths.clear();
        for (const auto& pItem : items)
            paths.push_back(pItem->GetPath().string());
        ++nSets;
    }
    void Refresh() override { ++nRefreshes; }
    std::vector<std::string> paths;
    int nSets = 0;
    int nRefreshes = 0;
};

TEST(DocumentWindows, UndoOfAnImageChangeShowsTheFormerImagesInTheStrip)
{
    CVelantrixDoc doc;
    ASSERT_TRUE(doc.OnNewDocument());
    SFakeStrip strip;
    doc.m_pStrip = &strip;
    doc.m_pfnOnStartProcessing = [](CTask*, int32_t) { return false; };
    AddImages(doc, { "/photos/a.tif" });
    doc.m_taskLoad.SnapshotParams(nullptr);
    // The pair of RecordUndo calls brackets the change: true before it with one image, false after
    // it with two images.
    ASSERT_TRUE(doc.RecordUndo(&doc.m_taskLoad, 0, true, UNDO_MODE_CHANGE, 0, 0));
    AddImages(doc, { "/photos/a.tif", "/photos/b.tif" });
    ASSERT_TRUE(doc.RecordUndo(&doc.m_taskLoad, 0, false, UNDO_MODE_CHANGE, 0, 0));

    doc.OnEditUndo();
    EXPECT_EQ(LoadRecordPaths(doc), (std::vector<std::string> { "/photos/a.tif" }));
    EXPECT_EQ(strip.paths, (std::vector<std::string> { "/photos/a.tif" }));
    doc.OnEditRedo();
    EXPECT_EQ(strip.paths, (std::vector<std::string> { "/photos/a.tif", "/photos/b.tif" }));
    // Two sets means one from undo and one from redo. The AddImages calls themselves never reach
    // the strip.
    EXPECT_EQ(strip.nSets, 2);
}

TEST(DocumentMemory, FreeMemoryClearsTheUndoListAndRefreshesTheStrip)
{
    CVelantrixDoc doc;
    ASSERT_TRUE(doc.OnNewDocument());
    SFakeStrip strip;
    doc.m_pStrip = &strip;
    doc.m_pfnOnStartProcessing = [](CTask*, int32_t) { return false; };
    // The undo entry wraps a contrast edit that sets the strength to 5, so the undo list is
    // non-empty before FreeMemory runs.
    ASSERT_TRUE(doc.RecordUndo(&doc.m_taskContrast, 0, true, UNDO_MODE_CHANGE, 0, 0));
    doc.EditParams<CTaskParamsContrast>(&doc.m_taskContrast, [](CTaskParamsContrast& p) { p.m_nStrength = 5; });
    ASSERT_TRUE(doc.RecordUndo(&doc.m_taskContrast, 0, false, UNDO_MODE_CHANGE, 0, 0));
    // Freeing memory from the load task empties the undo list, so undo is no longer possible. The
    // strip is refreshed exactly once, not given a new item list.
    doc.FreeMemory(&doc.m_taskLoad);
    EXPECT_EQ(doc.m_undo.GetCount(), 0u);
    EXPECT_FALSE(doc.CanUndo());
    EXPECT_EQ(strip.nRefreshes, 1);
}

} // namespace
