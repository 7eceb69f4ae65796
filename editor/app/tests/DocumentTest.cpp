// The project document: its chain, failed task creation, posts to the main
// window, closing and the progress panes.

#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/program/CVelantrixApp.h"
#include "image/core/AppServices.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Stands in for the message boxes: it records the text and type of each box it is asked to show
// and answers every call with nAnswer, so tests can see what the user would have been told without
// any window.
struct SRecordingBoxes : IMessageBoxes {
    int32_t MessageBox(const std::string& strText, uint32_t nType) override
    {
        texts.push_back(strText);
        types.push_back(nType);
        return nAnswer;
    }
    std::vector<std::string> texts;
    std::vector<uint32_t> types;
    // IDOK unless a test sets another answer.
    int32_t nAnswer = IDOK;
};

// Installs recording boxes for the scope of a test.
class CBoxesScope {
public:
    // Keeps the box set that was installed before putting the recording one in, so the destructor
    // can restore it however the test ends.
    CBoxesScope()
        : m_pSaved(g_app.pMessageBoxes)
    {
        g_app.pMessageBoxes = &boxes;
    }
    ~CBoxesScope() { g_app.pMessageBoxes = m_pSaved; }
    SRecordingBoxes boxes;

private:
    IMessageBoxes* m_pSaved;
};

// A task whose record creation or output creation can be made to fail.
class CFailingTask : public CTaskContrast {
public:
    // Fails before the contrast task's own Init runs when bInitFails is set; otherwise it behaves
    // as the contrast task.
    bool Init() override { return bInitFails ? false : CTaskContrast::Init(); }
    bool CreateOutput() override { return bOutputFails ? false : CTaskContrast::CreateOutput(); }
    bool bInitFails = false;
    bool bOutputFails = false;
};

// Besides the order, every task must share the document's task list and stop event, link to its
// neighbours (null at both ends), hold a record and have no view or preview window yet.
TEST(DocumentChain, NewDocumentLinksTheTwentyTwoTasksInProcessingOrder)
{
    CVelantrixDoc doc;
    ASSERT_TRUE(doc.OnNewDocument());
    const std::vector<CTask*> expected = { &doc.m_taskLoad, &doc.m_taskMerge, &doc.m_taskFusion, &doc.m_taskResize,
        &doc.m_taskRotate, &doc.m_taskCompensation, &doc.m_taskToYuv, &doc.m_taskMapping, &doc.m_taskDenoising,
        &doc.m_taskSoftness, &doc.m_taskToRgb, &doc.m_taskContrast, &doc.m_taskWhiteBalance, &doc.m_taskMixer,
        &doc.m_taskGradient, &doc.m_task3DLut, &doc.m_taskHsl, &doc.m_taskToYuv2, &doc.m_taskSharpen,
        &doc.m_taskVignetting, &doc.m_taskToRgb2, &doc.m_taskWatermark };
    ASSERT_EQ(doc.m_tasks.GetTasks(), expected);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        CTask* pTask = expected[i];
        // All twenty-two tasks carry the same view key.
        EXPECT_EQ(pTask->m_nViewKey, 155);
        EXPECT_EQ(pTask->m_pTasks, &doc.m_tasks);
        EXPECT_EQ(pTask->m_pStopEvent, &doc.m_tasks.m_eventStop);
        EXPECT_EQ(pTask->m_pPrev, i == 0 ? nullptr : expected[i - 1]);
        EXPECT_EQ(pTask->m_pNext, i + 1 == expected.size() ? nullptr : expected[i + 1]);
        EXPECT_NE(pTask->m_pParams, nullptr);
        EXPECT_EQ(pTask->m_pView, nullptr);
        EXPECT_EQ(pTask->m_pPreviewWnd, nullptr);
    }
    // The conversions turn the image into luma/chroma and back twice.
    EXPECT_EQ(doc.m_taskToYuv.m_nTargetKind, IMAGE_KIND_YUV16);
    EXPECT_EQ(doc.m_taskToRgb.m_nTargetKind, IMAGE_KIND_RGB16);
    EXPECT_EQ(doc.m_taskToYuv2.m_nTargetKind, IMAGE_KIND_YUV16);
    EXPECT_EQ(doc.m_taskToRgb2.m_nTargetKind, IMAGE_KIND_RGB16);
    EXPECT_FALSE(doc.IsModified());
}

TEST(DocumentChain, NewDocumentTakesTheAlignDefaultAndTheDisplayProfileSwitch)
{
    const bool bAlign = theApp.settings.bDefaultAlignImages;
    const bool bIcc = theApp.settings.bUseICCProfile;
    // The two settings get opposite values in each pass, so a document that took either one from
    // the wrong setting fails in one of the passes. The originals are put back after the loop.
    for (bool bValue : { true, false }) {
        theApp.settings.bDefaultAlignImages = bValue;
        theApp.settings.bUseICCProfile = !bValue;
        CVelantrixDoc doc;
        ASSERT_TRUE(doc.OnNewDocument());
        CTaskParamsMergeHDR merge;
        doc.m_taskMerge.SnapshotParams(&merge);
        EXPECT_EQ(merge.m_bAlignImages, bValue);
        EXPECT_EQ(doc.m_tasks.m_bColorManaged, !bValue);
    }
    theApp.settings.bDefaultAlignImages = bAlign;
    theApp.settings.bUseICCProfile = bIcc;
}

// Of the two failures, only a failed output creation shows a box ("Not enough memory", with the
// error icon); a failed Init shows none. Either way the task is not linked and the chain keeps
// only the load task.
TEST(DocumentChain, ATaskThatCannotBeMadeEndsTheAppendWithTheRightMessage)
{
    struct SCase {
        const char* pszName;
        bool bInitFails;
        bool bOutputFails;
        bool bAppended;
        std::vector<std::string> boxes;
    };
    const SCase cases[] = {
        { "records fail: no message", true, false, false, {} },
        { "output fails: not enough memory", false, true, false, { "Not enough memory" } },
        { "both succeed", false, false, true, {} },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CBoxesScope scope;
        CVelantrixDoc doc;
        // The load task goes first so the task under test has a predecessor to link to.
        ASSERT_TRUE(doc.AppendTask(&doc.m_taskLoad));
        CFailingTask task;
        task.bInitFails = c.bInitFails;
        task.bOutputFails = c.bOutputFails;
        EXPECT_EQ(doc.AppendTask(&task), c.bAppended);
        EXPECT_EQ(scope.boxes.texts, c.boxes);
        for (uint32_t nType : scope.boxes.types)
            EXPECT_EQ(nType & MB_ICONMASK, static_cast<uint32_t>(MB_ICONERROR));
        EXPECT_EQ(doc.m_tasks.GetTasks().size(), c.bAppended ? 2u : 1u);
        EXPECT_EQ(doc.m_taskLoad.m_pNext, c.bAppended ? &task : nullptr);
        if (c.bAppended) {
            EXPECT_EQ(task.m_pPrev, &doc.m_taskLoad);
        }
        doc.StopProcessing();
    }
}

// Both errors are posted and the document is destroyed before the messages are read, so each text
// must live in its message, not in the document. Each message carries wParam -1.
TEST(DocumentPosts, AnErrorPostCarriesItsOwnCopyOfTheText)
{
    CRecordingMessageTarget target;
    {
        auto pDoc = std::make_unique<CVelantrixDoc>();
        pDoc->SetMainTarget(&target);
        pDoc->PostError("first");
        pDoc->PostError("second");
        // The document goes before the window handles the messages.
    }
    const auto messages = target.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].nMsg, WM_TASKS_ERROR);
    EXPECT_EQ(static_cast<int64_t>(messages[0].wParam), -1);
    EXPECT_EQ(messages[0].strText, "first");
    EXPECT_EQ(messages[1].strText, "second");
}

TEST(DocumentPosts, WithoutAMainWindowNothingIsPosted)
{
    // No earlier test may leave a main window target set; the document here has no target of its
    // own, so the first post goes nowhere.
    ASSERT_EQ(CDocument::GetMainWindowTarget(), nullptr);
    CVelantrixDoc doc;
    doc.PostError("nobody hears this"); // must not crash
    CRecordingMessageTarget main;
    CDocument::SetMainWindowTarget(&main);
    doc.PostError("the main window hears this");
    // Cleared before the checks: a failing ASSERT returns at once, and the global would otherwise
    // keep pointing at a local that no longer exists.
    CDocument::SetMainWindowTarget(nullptr);
    ASSERT_EQ(main.Count(WM_TASKS_ERROR), 1u);
    EXPECT_EQ(main.Messages()[0].strText, "the main window hears this");
}

TEST(DocumentStatus, WithNothingRunningTheTextIsASpaceAndTheProgressHidden)
{
    CVelantrixDoc doc;
    ASSERT_TRUE(doc.OnNewDocument());
    doc.StopProcessing(); // no thread: nothing happens
    // With nothing running, the status text is a single space rather than an empty string.
    const SStatusPanes panes = doc.GetStatusPanes();
    EXPECT_EQ(panes.strText, " ");
    EXPECT_FALSE(panes.bProgressVisible);
}

} // namespace
