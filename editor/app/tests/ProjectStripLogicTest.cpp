// What the project image strip decides without its widget, and its undoable
// step against a real document: the undo list, the modified flag, the load
// task's image list and the restarts seen through the document's start hook.

#include "editor/app/views/ProjectStripLogic.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/program/CVelantrixApp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each row gives an exposure, a light-recovery flag and a format number, along with the text that
// GetProjectExposureText must return. Zero gives no exposure text and auto gives "AUTO". Other
// values get their sign and "EV". The recovery suffix appears only with format 3. For example,
// exposure 0 with recovery on and format 3 gives " Light Rec.", keeping its leading space, because
// the exposure part is empty.
TEST(ProjectStripLogic, ExposureText)
{
    struct SCase {
        int32_t nExposure;
        bool bLightRecovery;
        int32_t nFormat;
        const char* pszText;
    };
    const SCase cases[] = {
        { kExposureAuto, false, 1, "AUTO" },
        { 0, false, 1, "" },
        { 2, false, 1, "+2EV" },
        { -2, false, 2, "-2EV" },
        { 3, false, 3, "+3EV" },
        // Light recovery shows for camera raw files only.
        { 1, true, 3, "+1EV Light Rec." },
        { 1, true, 1, "+1EV" },
        { 0, true, 3, " Light Rec." },
        { 0, true, 2, "" },
        { kExposureAuto, true, 3, "AUTO Light Rec." },
        { -1, true, 0, "-1EV" },
    };
    // The rows have no names, so the streamed values identify the row that failed.
    for (const SCase& c : cases) {
        // Each row starts from a default state, so only exposure and recovery vary between rows.
        SProjectItemState state;
        state.nExposure = c.nExposure;
        state.bLightRecovery = c.bLightRecovery;
        EXPECT_EQ(GetProjectExposureText(state, c.nFormat), c.pszText)
            << c.nExposure << " " << c.bLightRecovery << " " << c.nFormat;
    }
    // With empty exposure text, the tooltip is the file text alone. Otherwise a blank line and
    // "Exposure correction" followed by the text are appended.
    EXPECT_EQ(GetProjectToolTipText("a.jpg", ""), "a.jpg");
    EXPECT_EQ(GetProjectToolTipText("a.jpg\n12 MB", "+1EV"), "a.jpg\n12 MB\n\nExposure correction +1EV");
}

// A command is enabled only when exactly one row is selected and its format is known; format 0
// disables everything. An exposure command is checked when it matches the row's exposure.
// Bracketing is enabled only at exposure 0 or auto and is never checked. Light recovery is enabled
// only for format 3, and it is checked by the row's flag.
TEST(ProjectStripLogic, CommandStateFollowsTheSelection)
{
    // Builds a selection from a row count, a format, an exposure and a recovery flag.
    auto sel = [](int n, int32_t nFormat, int32_t nExposure, bool bLight) {
        SStripSelection s;
        s.nSelected = n;
        s.nFormat = nFormat;
        s.state.nExposure = nExposure;
        s.state.bLightRecovery = bLight;
        return s;
    };
    struct SCase {
        const char* pszName;
        SStripSelection selection;
        int32_t nId;
        bool bEnabled;
        int32_t nCheck;
    };
    const SCase cases[] = {
        { "auto checked", sel(1, 1, kExposureAuto, false), ID_EXPOSURE_AUTO, true, 1 },
        { "zero checked", sel(1, 1, 0, false), ID_EXPOSURE_ZERO, true, 1 },
        { "other unchecked", sel(1, 1, 0, false), ID_EXPOSURE_PLUS1, true, 0 },
        { "+3 checked", sel(1, 2, 3, false), ID_EXPOSURE_PLUS3, true, 1 },
        { "-2 checked", sel(1, 3, -2, false), ID_EXPOSURE_MINUS2, true, 1 },
        { "unknown format", sel(1, 0, 0, false), ID_EXPOSURE_PLUS1, false, 0 },
        { "two rows", sel(2, 1, 0, false), ID_EXPOSURE_ZERO, false, 0 },
        { "no row", sel(0, 1, 0, false), ID_EXPOSURE_ZERO, false, 0 },
        { "bracket at 0", sel(1, 1, 0, false), ID_BRACKETING_BOTH, true, 0 },
        { "bracket at auto", sel(1, 3, kExposureAuto, false), ID_BRACKETING_PLUS2, true, 0 },
        { "bracket at +1", sel(1, 1, 1, false), ID_BRACKETING_MINUS2, false, 0 },
        { "bracket unknown", sel(1, 0, 0, false), ID_BRACKETING_BOTH, false, 0 },
        { "bracket two rows", sel(2, 1, 0, false), ID_BRACKETING_BOTH, false, 0 },
        { "light raw on", sel(1, 3, 0, true), ID_LIGHTS_RECOVERY, true, 1 },
        { "light raw off", sel(1, 3, 2, false), ID_LIGHTS_RECOVERY, true, 0 },
        { "light jpeg", sel(1, 1, 0, true), ID_LIGHTS_RECOVERY, false, 0 },
        { "light two raws", sel(2, 3, 0, true), ID_LIGHTS_RECOVERY, false, 0 },
    };
    for (const SCase& c : cases) {
        CCmdUI ui(c.nId);
        // The function returns true for each command it handles. The enable and check states are
        // then read back from the CCmdUI.
        EXPECT_TRUE(UpdateProjectStripCommand(ui, c.selection)) << c.pszName;
        EXPECT_EQ(ui.IsEnabled(), c.bEnabled) << c.pszName;
        EXPECT_EQ(ui.GetCheck(), c.nCheck) << c.pszName;
    }
    // These IDs are not among the strip's commands. The function returns false and leaves the
    // CCmdUI unhandled, so another handler can still update it.
    for (int32_t nId : { 32882, 32894, 57633, 1611 }) {
        CCmdUI ui(nId);
        EXPECT_FALSE(UpdateProjectStripCommand(ui, sel(1, 3, 0, false))) << nId;
        EXPECT_FALSE(ui.IsHandled()) << nId;
    }
}

// Each exposure command maps to exactly one value, with auto mapping to kExposureAuto. Bracketing
// commands give the exposures to add, and "both" lists -2 before +2. Any other ID gives an empty
// list.
TEST(ProjectStripLogic, CommandValues)
{
    const std::pair<int32_t, int32_t> exposures[]
        = { { ID_EXPOSURE_AUTO, kExposureAuto }, { ID_EXPOSURE_MINUS2, -2 }, { ID_EXPOSURE_MINUS1, -1 },
              { ID_EXPOSURE_ZERO, 0 }, { ID_EXPOSURE_PLUS1, 1 }, { ID_EXPOSURE_PLUS2, 2 }, { ID_EXPOSURE_PLUS3, 3 } };
    for (const auto& [nId, nExposure] : exposures)
        EXPECT_EQ(GetCommandExposure(nId), nExposure) << nId;
    EXPECT_EQ(GetBracketingExposures(ID_BRACKETING_BOTH), (std::vector<int32_t> { -2, 2 }));
    EXPECT_EQ(GetBracketingExposures(ID_BRACKETING_PLUS2), (std::vector<int32_t> { 2 }));
    EXPECT_EQ(GetBracketingExposures(ID_BRACKETING_MINUS2), (std::vector<int32_t> { -2 }));
    EXPECT_TRUE(GetBracketingExposures(ID_EXPOSURE_ZERO).empty());
}

// With one image, ClearAutoExposure changes nothing and returns 0. With several images, each auto
// exposure becomes 0 and loses its light recovery. The return value is the count of changed items.
TEST(ProjectStripLogic, AutoExposureIsGivenUpOnlyWithSeveralImages)
{
    // The third field, set to 7, lets the checks below show that clearing touches only exposure
    // and recovery.
    SProjectItemState a { kExposureAuto, true, 7 };
    EXPECT_EQ(ClearAutoExposure({ &a }), 0);
    EXPECT_EQ(a.nExposure, kExposureAuto);
    EXPECT_TRUE(a.bLightRecovery);

    SProjectItemState b { 0, false, 0 };
    SProjectItemState c { 2, true, 0 };
    SProjectItemState d { kExposureAuto, false, 0 };
    // The result is 2 because a and d were auto; b is already 0 and c is set, so neither is
    // counted.
    EXPECT_EQ(ClearAutoExposure({ &a, &b, &c, &d }), 2);
    EXPECT_EQ(a.nExposure, 0);
    EXPECT_FALSE(a.bLightRecovery);
    EXPECT_EQ(a.nReserved, 7);
    EXPECT_EQ(d.nExposure, 0);
    // Set exposures keep their light recovery.
    EXPECT_EQ(c.nExposure, 2);
    EXPECT_TRUE(c.bLightRecovery);
}

// BuildProjectTitle joins a name and a suffix, and an empty name becomes "Untitled".
// UpdateDocumentTitle applies only to a document without a path name. It sets the title from the
// name plus the app's default project suffix, and empties the save target's file name and full
// path while keeping other save options.
TEST(ProjectStripLogic, TitleOfAProjectWithoutFile)
{
    EXPECT_EQ(BuildProjectTitle("IMG_0001_2", "_HDR"), "IMG_0001_2_HDR");
    EXPECT_EQ(BuildProjectTitle("", "_HDR"), "Untitled_HDR");
    EXPECT_EQ(BuildProjectTitle("x", ""), "x");

    // The global suffix is changed for this test and put back at its end, so other tests see the
    // original value.
    const std::string strSuffix = theApp.settings.strDefaultProjectSuffix;
    theApp.settings.strDefaultProjectSuffix = "-merged";
    CVelantrixDoc doc;
    doc.m_saveParams.strFileName = "out.jpg";
    doc.m_saveParams.strFullPath = "/pictures/out.jpg";
    doc.m_saveParams.nQuality = 90;
    // Returns true because the title was set. The quality of 90 survives while both path fields
    // are emptied.
    EXPECT_TRUE(UpdateDocumentTitle(doc, "IMG_0001_2"));
    EXPECT_EQ(doc.GetTitle(), "IMG_0001_2-merged");
    EXPECT_TRUE(doc.m_saveParams.strFileName.empty());
    EXPECT_TRUE(doc.m_saveParams.strFullPath.empty());
    EXPECT_EQ(doc.m_saveParams.nQuality, 90);

    // A project with a file keeps its title and save request.
    doc.SetPathName("/projects/p.vxh");
    doc.m_saveParams.strFileName = "out.jpg";
    // Once a path name is set, the call returns false. The title stays the path's file name and
    // the save request is kept.
    EXPECT_FALSE(UpdateDocumentTitle(doc, "other"));
    EXPECT_EQ(doc.GetTitle(), "p.vxh");
    EXPECT_EQ(doc.m_saveParams.strFileName, "out.jpg");
    theApp.settings.strDefaultProjectSuffix = strSuffix;
}

// ---------------------------------------------------------------------------
// The undoable step

// Records what the document gives the strip back.
struct SRefillStrip : IProjectStrip {
    // Records each call as "file:exposure" strings in call order, so refills compare by name,
    // order and exposure only.
    void SetProjectItems(const CThumbProjectList& items) override
    {
        std::vector<std::string> names;
        for (const auto& p : items)
            names.push_back(p->GetPath().filename().string() + ":" + std::to_string(p->m_nExposure));
        refills.push_back(std::move(names));
    }
    void Refresh() override { }
    std::vector<std::vector<std::string>> refills;
};

// The document's task list is built and its start hook records each restart instead of processing.
// The recording strip is attached before any step runs.
class ProjectStripStep : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_doc.BuildTaskList());
        // The hook returns false, and after a commit the load task is still found not processed.
        // The tests therefore see restarts without running them.
        m_doc.m_pfnOnStartProcessing = [this](CTask* pTask, int32_t nCode) {
            m_starts.emplace_back(pTask, nCode);
            return false;
        };
        m_doc.m_pStrip = &m_strip;
    }

    // Makes project items under /pictures with the given exposures. The files are never read here.
    static CThumbProjectList List(const std::vector<std::pair<const char*, int32_t>>& files)
    {
        CThumbProjectList list;
        for (const auto& [pszName, nExposure] : files) {
            list.push_back(std::make_unique<CThumbItemProject>(fs::path("/pictures") / pszName));
            list.back()->m_nExposure = nExposure;
        }
        return list;
    }

    // Reads the load task's image list while holding its mutex. Names are formatted the same way
    // as in SRefillStrip, so the two lists compare directly.
    std::vector<std::string> LoadNames()
    {
        std::vector<std::string> names;
        std::lock_guard<std::recursive_mutex> lock(m_doc.m_taskLoad.m_mutex);
        for (const auto& p : static_cast<const CTaskParamsLoad&>(*m_doc.m_taskLoad.m_pParams).m_items)
            names.push_back(p->GetPath().filename().string() + ":" + std::to_string(p->m_nExposure));
        return names;
    }

    using Names = std::vector<std::string>;
    using Start = std::pair<CTask*, int32_t>;

    CVelantrixDoc m_doc;
    SRefillStrip m_strip;
    std::vector<Start> m_starts;
};

// Open starts an undo entry. Commit hands the list to the load task, closes the step, leaves one
// entry and marks the document modified. It then restarts once from the load task with code 0.
TEST_F(ProjectStripStep, CommitIsOneUndoStepThatRestartsFromTheLoadTask)
{
    CProjectStripStep step(&m_doc);
    ASSERT_TRUE(step.Open());
    EXPECT_TRUE(step.IsOpen());
    EXPECT_TRUE(step.Commit(List({ { "a.jpg", 0 }, { "b.jpg", 0 } })));
    EXPECT_FALSE(step.IsOpen());
    EXPECT_EQ(LoadNames(), (Names { "a.jpg:0", "b.jpg:0" }));
    EXPECT_EQ(m_doc.m_undo.GetCount(), 1u);
    EXPECT_TRUE(m_doc.IsModified());
    // Exactly one restart, from the load task and with code 0.
    EXPECT_EQ(m_starts, (std::vector<Start> { { &m_doc.m_taskLoad, 0 } }));
    EXPECT_EQ(m_doc.m_taskLoad.m_nState.load(), TASK_STATE_NOT_PROCESSED);

    ASSERT_TRUE(step.Open());
    // Reordering and a's new exposure make this list differ, so the commit adds a second entry.
    EXPECT_TRUE(step.Commit(List({ { "b.jpg", 0 }, { "a.jpg", 2 } })));
    EXPECT_EQ(m_doc.m_undo.GetCount(), 2u);

    // Undo and redo give the strip the load task's list back and restart
    // from the load task.
    m_starts.clear();
    m_doc.OnEditUndo();
    EXPECT_EQ(LoadNames(), (Names { "a.jpg:0", "b.jpg:0" }));
    m_doc.OnEditUndo();
    EXPECT_TRUE(LoadNames().empty());
    m_doc.OnEditRedo();
    EXPECT_EQ(LoadNames(), (Names { "a.jpg:0", "b.jpg:0" }));
    // Commits never refill the strip; only the two undos and the redo do, so there are three
    // refills in that order.
    EXPECT_EQ(m_strip.refills, (std::vector<Names> { { "a.jpg:0", "b.jpg:0" }, {}, { "a.jpg:0", "b.jpg:0" } }));
    ASSERT_EQ(m_starts.size(), 3u);
    for (const Start& s : m_starts)
        EXPECT_EQ(s.first, &m_doc.m_taskLoad);
}

// Open adds its entry at once, and Drop removes it. A commit with an equal list also removes its
// entry and returns false, with no restart. A step destroyed while open is dropped.
TEST_F(ProjectStripStep, StepsThatChangeNothingLeaveNoEntryAndNoRestart)
{
    CProjectStripStep step(&m_doc);
    ASSERT_TRUE(step.Open());
    ASSERT_TRUE(step.Commit(List({ { "a.jpg", 0 } })));
    m_starts.clear();
    // The flag is cleared so the equal commit below can be shown to leave it false.
    m_doc.SetModifiedFlag(false);

    // Dropped: the entry goes, the load task keeps its list.
    ASSERT_TRUE(step.Open());
    EXPECT_EQ(m_doc.m_undo.GetCount(), 2u);
    step.Drop();
    EXPECT_FALSE(step.IsOpen());
    EXPECT_EQ(m_doc.m_undo.GetCount(), 1u);

    // Committed with the same list: no entry, no restart, not modified.
    ASSERT_TRUE(step.Open());
    // The list equals the load task's current one, so nothing is recorded.
    EXPECT_FALSE(step.Commit(List({ { "a.jpg", 0 } })));
    EXPECT_EQ(m_doc.m_undo.GetCount(), 1u);
    EXPECT_FALSE(m_doc.IsModified());

    // A step left open when it ends is dropped.
    {
        CProjectStripStep other(&m_doc);
        ASSERT_TRUE(other.Open());
        EXPECT_EQ(m_doc.m_undo.GetCount(), 2u);
    }
    EXPECT_EQ(m_doc.m_undo.GetCount(), 1u);
    EXPECT_TRUE(m_starts.empty());

    // The one remaining entry still undoes to the empty list.
    m_doc.OnEditUndo();
    EXPECT_TRUE(LoadNames().empty());
    EXPECT_FALSE(m_doc.CanUndo());
}

// A default-constructed step has no document, so Open and Commit both return false. A step with a
// document that commits without Open still hands over the list, marks the document modified and
// restarts. It records no undo entry.
TEST_F(ProjectStripStep, WithoutAnOpenEntryTheChangeIsStillHandedOverAndProcessed)
{
    CProjectStripStep none;
    EXPECT_FALSE(none.Open());
    EXPECT_FALSE(none.Commit(List({ { "a.jpg", 0 } })));

    CProjectStripStep step(&m_doc);
    EXPECT_TRUE(step.Commit(List({ { "a.jpg", 1 } })));
    EXPECT_EQ(LoadNames(), Names { "a.jpg:1" });
    EXPECT_EQ(m_doc.m_undo.GetCount(), 0u);
    EXPECT_TRUE(m_doc.IsModified());
    EXPECT_EQ(m_starts, (std::vector<Start> { { &m_doc.m_taskLoad, 0 } }));
}

} // namespace
