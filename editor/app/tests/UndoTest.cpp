// Undo and redo of parameter changes: what is recorded, what is dropped,
// when the commands are enabled, and where processing restarts.

#include "editor/app/document/CVelantrixDoc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

// A document whose processing starts are recorded instead of run.
class UndoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_doc.OnNewDocument());
        m_doc.m_pfnOnStartProcessing = [this](CTask* pTask, int32_t nCode) {
            m_starts.emplace_back(pTask, nCode);
            return false;
        };
    }

    // A form-A change of one value, as a setter makes it.
    template <class TParams, class Fn> bool Change(CTask* pTask, int32_t nCode, int32_t nMode, Fn&& write)
    {
        m_doc.RecordUndo(pTask, nCode, true, nMode, 0, 0);
        m_doc.EditParams<TParams>(pTask, write);
        if (!m_doc.RecordUndo(pTask, nCode, false, nMode, 0, 0))
            return false;
        m_doc.SetModifiedFlag(true);
        m_doc.StartProcessing(pTask, nCode);
        return true;
    }
    bool SetCompensationDark(int32_t nValue, int32_t nMode = UNDO_MODE_CHANGE)
    {
        return Change<CTaskParamsCompensation>(
            &m_doc.m_taskCompensation, 3, nMode, [nValue](CTaskParamsCompensation& p) { p.m_nDarkAreas = nValue; });
    }
    bool SetContrastStrength(int32_t nValue, int32_t nMode = UNDO_MODE_CHANGE)
    {
        return Change<CTaskParamsContrast>(
            &m_doc.m_taskContrast, 3, nMode, [nValue](CTaskParamsContrast& p) { p.m_nStrength = nValue; });
    }
    int32_t CompensationDark()
    {
        CTaskParamsCompensation p;
        m_doc.m_taskCompensation.SnapshotParams(&p);
        return p.m_nDarkAreas;
    }
    int32_t ContrastStrength()
    {
        CTaskParamsContrast p;
        m_doc.m_taskContrast.SnapshotParams(&p);
        return p.m_nStrength;
    }

    CVelantrixDoc m_doc;
    std::vector<std::pair<CTask*, int32_t>> m_starts;
};

TEST_F(UndoTest, ASameValueClickRecordsNothingMarksNothingAndRestartsNothing)
{
    EXPECT_FALSE(SetCompensationDark(0));
    EXPECT_EQ(m_doc.m_undo.GetCount(), 0u);
    EXPECT_FALSE(m_doc.IsModified());
    EXPECT_TRUE(m_starts.empty());
    EXPECT_FALSE(m_doc.CanUndo());

    EXPECT_TRUE(SetCompensationDark(40));
    EXPECT_EQ(m_doc.m_undo.GetCount(), 1u);
    EXPECT_TRUE(m_doc.IsModified());
    ASSERT_EQ(m_starts.size(), 1u);
    EXPECT_EQ(m_starts[0], std::make_pair(static_cast<CTask*>(&m_doc.m_taskCompensation), 3));
    // The same value again: still one entry.
    EXPECT_FALSE(SetCompensationDark(40));
    EXPECT_EQ(m_doc.m_undo.GetCount(), 1u);
}

TEST_F(UndoTest, EnablingFollowsThePosition)
{
    struct SStep {
        const char* pszName;
        int nAction; // 0 change, 1 undo, 2 redo
        bool bCanUndo, bCanRedo;
        int32_t nValue; // the value after the step
    };
    const SStep steps[] = {
        { "first change", 0, true, false, 10 },
        { "second change", 0, true, false, 20 },
        { "undo the second", 1, true, true, 10 },
        { "undo the first: at the head", 1, false, true, 0 },
        { "undo at the head does nothing", 1, false, true, 0 },
        { "redo the first", 2, true, true, 10 },
        { "redo the second", 2, true, false, 20 },
        { "redo past the newest does nothing", 2, true, false, 20 },
    };
    EXPECT_FALSE(m_doc.CanUndo());
    EXPECT_FALSE(m_doc.CanRedo());
    int32_t nNext = 10;
    for (const SStep& s : steps) {
        SCOPED_TRACE(s.pszName);
        if (s.nAction == 0) {
            ASSERT_TRUE(SetCompensationDark(nNext));
            nNext += 10;
        } else if (s.nAction == 1) {
            m_doc.OnEditUndo();
        } else {
            m_doc.OnEditRedo();
        }
        EXPECT_EQ(m_doc.CanUndo(), s.bCanUndo);
        EXPECT_EQ(m_doc.CanRedo(), s.bCanRedo);
        EXPECT_EQ(CompensationDark(), s.nValue);
    }
    EXPECT_EQ(m_doc.m_undo.GetCount(), 2u);
}

TEST_F(UndoTest, ANewChangeAfterTwoUndosDropsTheRedoBranch)
{
    for (int32_t v : { 10, 20, 30 })
        ASSERT_TRUE(SetCompensationDark(v));
    m_doc.OnEditUndo();
    m_doc.OnEditUndo();
    ASSERT_EQ(CompensationDark(), 10);
    ASSERT_TRUE(SetContrastStrength(50));
    EXPECT_EQ(m_doc.m_undo.GetCount(), 2u);
    EXPECT_FALSE(m_doc.CanRedo());
    m_doc.OnEditRedo();
    EXPECT_EQ(CompensationDark(), 10);
    EXPECT_EQ(ContrastStrength(), 50);
    // Undo walks back through the kept entries only.
    m_doc.OnEditUndo();
    EXPECT_EQ(ContrastStrength(), 0);
    EXPECT_EQ(CompensationDark(), 10);
    m_doc.OnEditUndo();
    EXPECT_EQ(CompensationDark(), 0);
    EXPECT_FALSE(m_doc.CanUndo());
}

// After a step the project is modified exactly when the list stands
// elsewhere than where it was saved: an undo after a save is a change to
// keep or drop, a redo back to the saved state is none. Steps record
// nothing.
TEST_F(UndoTest, TheModifiedFlagFollowsTheListsPositionAgainstTheSavedOne)
{
    enum EOp { Change, Save, Undo, Redo, Unrecorded };
    struct SStep {
        EOp op;
        bool bModified;
    };
    struct SCase {
        const char* pszName;
        std::vector<SStep> steps;
    };
    const SCase cases[] = {
        { "save, undo, redo back", { { Change, true }, { Save, false }, { Undo, true }, { Redo, false } } },
        { "two undos past the save and back",
            { { Change, true }, { Change, true }, { Save, false }, { Undo, true }, { Undo, true }, { Redo, true },
                { Redo, false } } },
        { "saved after an undo: the redo is the change",
            { { Change, true }, { Change, true }, { Undo, true }, { Save, false }, { Redo, true }, { Undo, false } } },
        { "a new project is its own saved state", { { Change, true }, { Undo, false }, { Redo, true } } },
        // The saved entry went with the redo branch: no position is saved.
        { "a change after an undo past the save",
            { { Change, true }, { Change, true }, { Save, false }, { Undo, true }, { Change, true }, { Undo, true },
                { Undo, true }, { Redo, true }, { Redo, true } } },
        // The file does not hold a change that no entry holds.
        { "a change without an entry after the save",
            { { Change, true }, { Save, false }, { Unrecorded, true }, { Undo, true }, { Redo, true } } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CVelantrixDoc doc;
        ASSERT_TRUE(doc.OnNewDocument());
        doc.m_pfnOnStartProcessing = [](CTask*, int32_t) { return false; };
        int32_t nValue = 0;
        size_t nEntries = 0;
        for (const SStep& step : c.steps) {
            switch (step.op) {
            case Change:
            case Unrecorded: {
                nValue += 10;
                // An after call that finds no entry of its change applies
                // it unrecorded, as when the entry could not be made.
                if (step.op == Change)
                    doc.RecordUndo(&doc.m_taskContrast, 3, true, UNDO_MODE_CHANGE, 0, 0);
                doc.EditParams<CTaskParamsContrast>(
                    &doc.m_taskContrast, [nValue](CTaskParamsContrast& p) { p.m_nStrength = nValue; });
                ASSERT_TRUE(doc.RecordUndo(&doc.m_taskContrast, 3, false, UNDO_MODE_CHANGE, 0, 0));
                doc.SetModifiedFlag(true);
                break;
            }
            case Save:
                doc.SetModifiedFlag(false);
                break;
            case Undo:
                doc.OnEditUndo();
                break;
            case Redo:
                doc.OnEditRedo();
                break;
            }
            if (step.op == Undo || step.op == Redo) {
                EXPECT_EQ(doc.m_undo.GetCount(), nEntries) << "a step recorded";
            }
            nEntries = doc.m_undo.GetCount();
            EXPECT_EQ(doc.IsModified(), step.bModified) << "after step " << &step - c.steps.data();
        }
    }
}

// An undo or redo that comes during a drag first has the windows end what
// they have in progress; a drag none of them could end makes it wait, so
// that the drag's end never brings back what the step took away.
TEST_F(UndoTest, AStepDuringADragUndoesTheDragOrWaitsForItsEnd)
{
    ASSERT_TRUE(SetContrastStrength(10));
    SetContrastStrength(10, UNDO_MODE_DRAG_START);
    SetContrastStrength(40, 3);

    // No window ends the drag: nothing moves.
    m_doc.OnEditUndo();
    EXPECT_EQ(ContrastStrength(), 40);
    EXPECT_EQ(m_doc.m_undo.GetCount(), 1u);
    EXPECT_FALSE(m_doc.CanRedo());
    m_doc.OnEditRedo();
    EXPECT_EQ(ContrastStrength(), 40);
    ASSERT_TRUE(SetContrastStrength(50, UNDO_MODE_DRAG_END));
    ASSERT_EQ(m_doc.m_undo.GetCount(), 2u);
    m_doc.OnEditUndo();
    EXPECT_EQ(ContrastStrength(), 10);

    // A window that ends its drag when asked: the undo takes the drag away
    // whole, and the entry before it stays an entry of its own.
    m_doc.m_pfnEndInput = [this] {
        if (m_doc.IsDragOpen())
            SetContrastStrength(ContrastStrength(), UNDO_MODE_DRAG_END);
    };
    SetContrastStrength(10, UNDO_MODE_DRAG_START);
    SetContrastStrength(70, 3);
    m_doc.OnEditUndo();
    EXPECT_FALSE(m_doc.IsDragOpen());
    EXPECT_EQ(ContrastStrength(), 10);
    ASSERT_EQ(m_doc.m_undo.GetCount(), 2u) << "the drag replaced the redo branch";
    m_doc.OnEditUndo();
    EXPECT_EQ(ContrastStrength(), 0);
    m_doc.OnEditRedo();
    EXPECT_EQ(ContrastStrength(), 10);
    m_doc.OnEditRedo();
    EXPECT_EQ(ContrastStrength(), 70);
    EXPECT_FALSE(m_doc.CanRedo());
}

// The entry of a change to two tasks, recorded in slot order contrast (0),
// compensation (1), although compensation comes first in the chain.
TEST_F(UndoTest, UndoRestartsFromTheFirstTaskNotUpToDateWithTheEntrysCode)
{
    struct SRestart {
        bool bContrastRan, bCompensationRan;
        int nExpected; // 0 contrast, 1 compensation
    };
    const std::pair<const char*, SRestart> cases[] = {
        { "both ran with the new values: the earlier in the chain", { true, true, 1 } },
        { "only contrast ran: contrast", { true, false, 0 } },
        { "neither ran: the task of the first slot", { false, false, 0 } },
    };
    for (const auto& [pszName, c] : cases) {
        SCOPED_TRACE(pszName);
        CTask* pContrast = &m_doc.m_taskContrast;
        CTask* pCompensation = &m_doc.m_taskCompensation;
        ASSERT_TRUE(m_doc.RecordUndo(pContrast, 2, true, UNDO_MODE_CHANGE, 0, 1));
        ASSERT_TRUE(m_doc.RecordUndo(pCompensation, 2, true, UNDO_MODE_CHANGE, 1, 1));
        m_doc.EditParams<CTaskParamsContrast>(pContrast, [](CTaskParamsContrast& p) { p.m_nStrength += 7; });
        m_doc.EditParams<CTaskParamsCompensation>(
            pCompensation, [](CTaskParamsCompensation& p) { p.m_nBrightAreas += 5; });
        ASSERT_TRUE(m_doc.RecordUndo(pContrast, 2, false, UNDO_MODE_CHANGE, 0, 1));
        ASSERT_TRUE(m_doc.RecordUndo(pCompensation, 2, false, UNDO_MODE_CHANGE, 1, 1));
        // A pass that ran takes the new values into its snapshot.
        if (c.bContrastRan)
            pContrast->SnapshotParams(nullptr);
        if (c.bCompensationRan)
            pCompensation->SnapshotParams(nullptr);
        m_starts.clear();
        m_doc.OnEditUndo();
        ASSERT_EQ(m_starts.size(), 1u);
        EXPECT_EQ(m_starts[0].first, c.nExpected == 0 ? pContrast : pCompensation);
        EXPECT_EQ(m_starts[0].second, 2);
        // Leave both tasks where the next case expects them.
        m_doc.m_undo.Clear();
        pContrast->SnapshotParams(nullptr);
        pCompensation->SnapshotParams(nullptr);
    }
}

TEST_F(UndoTest, AMultiTaskEntryKeepsExactlyTheTasksThatChanged)
{
    CTask* tasks[] = { &m_doc.m_taskCompensation, &m_doc.m_taskContrast, &m_doc.m_taskSharpen };
    for (int32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(m_doc.RecordUndo(tasks[i], 0, true, UNDO_MODE_CHANGE, i, 2));
    m_doc.EditParams<CTaskParamsContrast>(&m_doc.m_taskContrast, [](CTaskParamsContrast& p) { p.m_nStrength = 9; });
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_TRUE(m_doc.RecordUndo(tasks[i], 0, false, UNDO_MODE_CHANGE, i, 2));
    ASSERT_EQ(m_doc.m_undo.GetCount(), 1u);
    const CUndoFile* pEntry = m_doc.m_undo.GetNewest();
    ASSERT_EQ(pEntry->GetSlotCount(), 1u);
    EXPECT_EQ(pEntry->m_tasks[0], &m_doc.m_taskContrast);

    // Nothing changed at all: the entry goes and the last call says so.
    for (int32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(m_doc.RecordUndo(tasks[i], 0, true, UNDO_MODE_CHANGE, i, 2));
    EXPECT_TRUE(m_doc.RecordUndo(tasks[0], 0, false, UNDO_MODE_CHANGE, 0, 2));
    EXPECT_TRUE(m_doc.RecordUndo(tasks[1], 0, false, UNDO_MODE_CHANGE, 1, 2));
    EXPECT_FALSE(m_doc.RecordUndo(tasks[2], 0, false, UNDO_MODE_CHANGE, 2, 2));
    EXPECT_EQ(m_doc.m_undo.GetCount(), 1u);
}

TEST_F(UndoTest, DropUnchangedUndoTidiesOnlyTheNewestEntry)
{
    EXPECT_FALSE(m_doc.DropUnchangedUndo()); // empty list
    ASSERT_TRUE(SetCompensationDark(10));
    ASSERT_TRUE(m_doc.RecordUndo(&m_doc.m_taskContrast, 0, true, UNDO_MODE_CHANGE, 0, 1));
    ASSERT_TRUE(m_doc.RecordUndo(&m_doc.m_taskSharpen, 0, true, UNDO_MODE_CHANGE, 1, 1));
    ASSERT_TRUE(m_doc.RecordUndo(&m_doc.m_taskContrast, 0, false, UNDO_MODE_CHANGE, 0, 1));
    // Tidied before the last slot's after call: both slots are unchanged or
    // incomplete, so the entry goes, and the older one stays.
    EXPECT_FALSE(m_doc.DropUnchangedUndo());
    EXPECT_EQ(m_doc.m_undo.GetCount(), 1u);
    // The late after call finds no entry of its change and records nothing.
    EXPECT_TRUE(m_doc.RecordUndo(&m_doc.m_taskSharpen, 0, false, UNDO_MODE_CHANGE, 1, 1));
    EXPECT_EQ(m_doc.m_undo.GetCount(), 1u);
    EXPECT_EQ(m_doc.m_undo.GetNewest()->m_tasks[0], &m_doc.m_taskCompensation);
}

TEST_F(UndoTest, ADragIsOneEntryFromItsStartToItsEnd)
{
    struct SCase {
        const char* pszName;
        std::vector<std::pair<int32_t, int32_t>> moves; // (value, undo mode)
        size_t nEntries;
        bool bLastResult;
    };
    const SCase cases[] = {
        { "0 to 40", { { 0, UNDO_MODE_DRAG_START }, { 20, 0 }, { 40, UNDO_MODE_DRAG_END } }, 1, true },
        { "out and back", { { 0, UNDO_MODE_DRAG_START }, { 40, 0 }, { 0, UNDO_MODE_DRAG_END } }, 0, false },
        // Without a start there is nothing to go back to: nothing recorded,
        // but the value is processed.
        { "an end without a start", { { 40, UNDO_MODE_DRAG_END } }, 0, true },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_doc.m_undo.Clear();
        m_doc.EditParams<CTaskParamsContrast>(&m_doc.m_taskContrast, [](CTaskParamsContrast& p) { p.m_nStrength = 0; });
        bool bResult = false;
        for (auto [nValue, nMode] : c.moves)
            bResult = SetContrastStrength(nValue, nMode);
        EXPECT_EQ(bResult, c.bLastResult);
        ASSERT_EQ(m_doc.m_undo.GetCount(), c.nEntries);
        if (c.nEntries == 1) {
            m_doc.OnEditUndo();
            EXPECT_EQ(ContrastStrength(), 0);
            m_doc.OnEditRedo();
            EXPECT_EQ(ContrastStrength(), 40);
        }
    }
}

TEST_F(UndoTest, DragStoresBelongToTheirDocument)
{
    CVelantrixDoc other;
    ASSERT_TRUE(other.OnNewDocument());
    other.m_pfnOnStartProcessing = [](CTask*, int32_t) { return false; };
    CTask* pMine = &m_doc.m_taskContrast;
    CTask* pOthers = &other.m_taskContrast;
    auto set = [](CVelantrixDoc& doc, CTask* pTask, int32_t nValue, int32_t nMode) {
        doc.RecordUndo(pTask, 3, true, nMode, 0, 0);
        doc.EditParams<CTaskParamsContrast>(pTask, [nValue](CTaskParamsContrast& p) { p.m_nStrength = nValue; });
        return doc.RecordUndo(pTask, 3, false, nMode, 0, 0);
    };
    set(m_doc, pMine, 10, 0);
    set(m_doc, pMine, 10, UNDO_MODE_DRAG_START);
    // A whole drag in the other document meanwhile.
    set(other, pOthers, 70, 0);
    set(other, pOthers, 75, UNDO_MODE_DRAG_START);
    ASSERT_TRUE(set(other, pOthers, 80, UNDO_MODE_DRAG_END));
    ASSERT_TRUE(set(m_doc, pMine, 30, UNDO_MODE_DRAG_END));
    m_doc.OnEditUndo();
    EXPECT_EQ(ContrastStrength(), 10);
    other.OnEditUndo();
    CTaskParamsContrast p;
    pOthers->SnapshotParams(&p);
    EXPECT_EQ(p.m_nStrength, 70);
}

} // namespace
