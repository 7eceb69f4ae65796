/*
 * The strip lists a project's images as rows, and each row carries an exposure, a light-recovery
 * flag and a badge that depends on the file format. RunStep wraps each user change of the rows in
 * one document step: if the change reports something changed, copies of the rows are committed to
 * the load task, otherwise the step is dropped. Row state sits behind its own mutex because loader
 * threads read it to draw the badge. Clone turns a row into a load-task record, and SetFromRecord
 * turns a record back into a row. SetDocument and SetProjectItems refill the rows from the load
 * task, and menu commands go first to OnCommand, then to the group control, and finally to the
 * forwarder.
 */
#include "editor/ui/views/CThumbEditorProject.h"

#include "editor/app/program/CVelantrixApp.h"
#include "thumbs/ui/ThumbFileOps.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>
#include <mutex>

namespace {

constexpr const char* kStrDragImagesHere = "Drag Images here";
constexpr const char* kStrExposureCorrection = "Exposure correction";

// The context menu: the exposure submenu, then the items below it (0: a
// separator).
struct SMenuItem {
    // An id of 0 marks a separator entry, and its text stays null.
    int32_t nId;
    const char* pszText;
};
// OnCommand recognises these ids by the range ID_EXPOSURE_AUTO..ID_EXPOSURE_PLUS3, so an id here
// only reaches SetExposure if it falls inside that range.
constexpr SMenuItem kExposureItems[] = { { ID_EXPOSURE_AUTO, "Auto" }, { ID_EXPOSURE_MINUS2, "-2EV" },
    { ID_EXPOSURE_MINUS1, "-1EV" }, { ID_EXPOSURE_ZERO, "0" }, { ID_EXPOSURE_PLUS1, "+1EV" },
    { ID_EXPOSURE_PLUS2, "+2EV" }, { ID_EXPOSURE_PLUS3, "+3EV" } };
// Entries are added in this order. Each nonzero id becomes an action whose enabled and checked
// state is read from OnUpdateCommand when the menu is built, not when the action is triggered.
constexpr SMenuItem kMenuItems[] = {
    { ID_BRACKETING_BOTH, "Bracketing +/- 2EV" },
    { ID_BRACKETING_PLUS2, "Bracketing +2EV" },
    { ID_BRACKETING_MINUS2, "Bracketing -2EV" },
    { 0, nullptr },
    { ID_LIGHTS_RECOVERY, "Lights Recovery" },
    { 0, nullptr },
    { CThumbEditorProject::ID_PREVIEW, "&Preview\tCtrl+Enter" },
    { 0, nullptr },
    { CThumbEditorProject::ID_EDIT_COPY, "&Copy\tCtrl+C" },
    { CThumbGroupCtrl::ID_EDIT_PASTE, "Paste\tCtrl+V" },
    { CThumbGroupCtrl::ID_EDIT_CUT, "Cu&t\tCtrl+X" },
    { 0, nullptr },
    { CThumbEditorProject::ID_OPEN_IMAGES, "Open Images\tCtrl+I" },
    { CThumbEditorProject::ID_ADD_IMAGES, "Add Images" },
    { CThumbEditorProject::ID_TRANSFER_FROM_BROWSER, "Transfer from Diravura" },
    { 0, nullptr },
    { CThumbEditorProject::ID_EDIT_SELECT_ALL, "Select All\tCtrl+A" },
    { CThumbGroupCtrl::ID_EDIT_CLEAR, "Remove Selected\tDel" },
    { CThumbGroupCtrl::ID_EDIT_CLEAR_ALL, "Remove All\tCtrl+Del" },
};

} // namespace

// ---------------------------------------------------------------------------
// The row item

CThumbItemProjectRow::CThumbItemProjectRow()
{
    // The setting is read once, at construction, so changing it later only affects rows created
    // afterwards. Rows filled from a record, an archive or CopyFrom get this default overwritten
    // through SetState.
    m_state.nExposure = theApp.settings.bRAW_AutoExp ? kExposureAuto : 0;
}

std::unique_ptr<CThumbItem> CThumbItemProjectRow::CreateInstance() const
{
    return std::make_unique<CThumbItemProjectRow>();
}

void CThumbItemProjectRow::CopyFrom(const CThumbItem& other)
{
    // Copying onto itself returns early, so the base copy never reads the object it is writing.
    if (&other == this)
        return;
    CThumbItemGroup::CopyFrom(other);
    // Only a project-row source carries a state. Copied from a plain group item, the row keeps its
    // constructor default.
    if (const auto* pRow = dynamic_cast<const CThumbItemProjectRow*>(&other))
        SetState(pRow->GetState());
}

std::string CThumbItemProjectRow::GetToolTipText() const
{
    // The base tooltip is combined with the exposure badge, so the tooltip shows the exposure too.
    return GetProjectToolTipText(CThumbItemGroup::GetToolTipText(), GetBadgeText());
}

void CThumbItemProjectRow::UpdateInfoText(const CExifData* pExif)
{
    CThumbItemGroup::UpdateInfoText(pExif);
    // The badge text depends on GetFormat, so it is rebuilt after the base has refreshed the
    // file's info.
    RenewExposureText();
}

void CThumbItemProjectRow::Serialize(Archive& ar)
{
    CThumbItemGroup::Serialize(ar);
    // When storing, exposure and flag follow the group record. When loading, the current state is
    // fetched first so that any field not in the archive keeps its value.
    SProjectItemState state = GetState();
    if (ar.IsStoring()) {
        ar << state.nExposure;
        ar.WriteBOOL(state.bLightRecovery);
        return;
    }
    // If the group record failed to read, the row's state stays untouched.
    if (!ar.IsOk())
        return;
    int32_t nExposure = 0;
    ar >> nExposure;
    // Archives older than kLightRecoverySchema have no flag, so light recovery defaults to true
    // for them.
    bool bLightRecovery = true;
    if (ar.GetObjectSchema() >= kLightRecoverySchema)
        ar.ReadBOOL(bLightRecovery);
    // Both values go into locals and are applied only when the whole read succeeded, so a
    // truncated archive never leaves half a state behind.
    if (!ar.IsOk())
        return;
    state.nExposure = nExposure;
    state.bLightRecovery = bLightRecovery;
    SetState(state);
}

std::unique_ptr<CThumbItemProject> CThumbItemProjectRow::Clone() const
{
    auto pRecord = std::make_unique<CThumbItemProject>();
    // A grouped row records only its members' paths, and a single-file row records only its own
    // path. SetFromRecord reverses this by testing whether the member list is empty.
    if (HasMembers()) {
        std::vector<std::filesystem::path> members;
        members.reserve(GetMembers().size());
        for (const auto& pMember : GetMembers())
            members.emplace_back(pMember->GetPath());
        pRecord->SetMembers(std::move(members));
    } else {
        pRecord->SetPath(GetPath());
    }
    // The state is read once under the lock, so exposure and flag come from the same snapshot.
    const SProjectItemState state = GetState();
    pRecord->m_nExposure = state.nExposure;
    pRecord->m_bLightRecovery = state.bLightRecovery;
    return pRecord;
}

void CThumbItemProjectRow::SetFromRecord(const CThumbItemProject& record, IThumbIconList* pIcons)
{
    // An empty member list means the record describes one file.
    if (record.GetMembers().empty()) {
        SetFile(record.GetPath().string(), std::string(), pIcons);
    } else {
        for (const auto& path : record.GetMembers()) {
            auto pMember = std::make_unique<CThumbItemGroup>();
            pMember->SetFile(path.string(), std::string(), pIcons);
            AddMember(std::move(pMember));
        }
        // Group info is recomputed once, after all members are in.
        UpdateGroupInfo();
    }
    // Only exposure and light recovery come from the record; any other state fields keep their
    // current values.
    SProjectItemState state = GetState();
    state.nExposure = record.m_nExposure;
    state.bLightRecovery = record.m_bLightRecovery;
    SetState(state);
}

SProjectItemState CThumbItemProjectRow::GetState() const
{
    // A copy is returned, so no caller holds a reference into the locked state.
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_state;
}

void CThumbItemProjectRow::SetState(const SProjectItemState& state)
{
    {
        // The lock covers only the assignment. RenewExposureText calls GetState, which takes this
        // same non-recursive mutex, so renewing inside this scope would deadlock.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_state = state;
    }
    RenewExposureText();
}

void CThumbItemProjectRow::RenewExposureText()
{
    SetBadgeText(GetProjectExposureText(GetState(), GetFormat()));
}

// ---------------------------------------------------------------------------
// The strip

CThumbEditorProject::CThumbEditorProject(QWidget* pParent)
    : CThumbGroupCtrl(pParent)
{
    SetThumbSize(kStripThumbSize, true);
    SetStatusText(QString::fromUtf8(kStrDragImagesHere));
    SetInfoOverlay(1);
    // The thread count is at least 1, even when the app's count is 0 or negative.
    SetThreadCount(std::max(1, static_cast<int>(theApp.nThreadCount)));
}

CThumbEditorProject::~CThumbEditorProject()
{
    // Loader threads call LoadItem through this object's vtable.
    StopLoaders(true);
    m_step.Drop();
    // The document's back pointer is cleared only while it still names this strip, so a link the
    // document already made to another strip survives.
    if (m_pDoc != nullptr && m_pDoc->m_pStrip == this)
        m_pDoc->m_pStrip = nullptr;
}

void CThumbEditorProject::SetDocument(CVelantrixDoc* pDoc)
{
    // Rebinding the same document is a no-op, which keeps any open step alive.
    if (pDoc == m_pDoc)
        return;
    // Any open step belongs to the old document, so it is dropped before the switch.
    m_step.Drop();
    if (m_pDoc != nullptr && m_pDoc->m_pStrip == this)
        m_pDoc->m_pStrip = nullptr;
    m_pDoc = pDoc;
    m_step.SetDocument(pDoc);
    if (pDoc == nullptr)
        return;
    pDoc->m_pStrip = this;
    // The load task's params are read under its recursive mutex. A null params pointer leaves the
    // rows as they are.
    std::lock_guard<std::recursive_mutex> lock(pDoc->m_taskLoad.m_mutex);
    if (pDoc->m_taskLoad.m_pParams != nullptr)
        SetProjectItems(static_cast<const CTaskParamsLoad&>(*pDoc->m_taskLoad.m_pParams).m_items);
}

CThumbItemProjectRow* CThumbEditorProject::GetProjectRow(int nRow) const
{
    // Returns null when the row is missing or is not a project row.
    return dynamic_cast<CThumbItemProjectRow*>(GetRowItem(nRow));
}

std::unique_ptr<CThumbItem> CThumbEditorProject::CreateItem()
{
    // Rows the base control creates (pasting, dropping) are project rows, so they carry an
    // exposure state.
    return std::make_unique<CThumbItemProjectRow>();
}

std::unique_ptr<CThumbItemProjectRow> CThumbEditorProject::CreateProjectRow()
{
    return std::make_unique<CThumbItemProjectRow>();
}

// ---------------------------------------------------------------------------
// Steps

void CThumbEditorProject::RunStep(const std::function<bool()>& change)
{
    // In a nested call the outer RunStep owns opening and committing. The inner change just runs,
    // and its result is ignored.
    if (m_nStepDepth > 0) {
        change();
        return;
    }
    // The depth is raised before the change runs, so RunStep and RemoveAllImages called from
    // inside see that they are nested.
    ++m_nStepDepth;
    m_step.Open();
    const bool bChanged = change();
    --m_nStepDepth;
    // An emptying kept open by RemoveAllImages(false) is part of this step
    // and commits with it, whether or not this change did anything.
    if (bChanged || m_bRemovalPending)
        CommitImages();
    else
        m_step.Drop();
}

void CThumbEditorProject::CommitImages()
{
    // The pending flag is cleared first, because this commit also completes an emptying that was
    // left open.
    m_bRemovalPending = false;
    // The rows are snapshotted into m_loadParams, and that list is what the step commits.
    CloneRows(m_loadParams.m_items);
    m_step.Commit(m_loadParams.m_items);
}

const CThumbProjectList* CThumbEditorProject::GetItemList() const
{
    // The list is rebuilt on every call, so the returned pointer's contents hold only until the
    // next call.
    CloneRows(m_itemList);
    return &m_itemList;
}

void CThumbEditorProject::CloneRows(CThumbProjectList& list) const
{
    // The lock's Native() is non-const, hence the const_cast. Holding the all-items lock keeps the
    // rows from being replaced mid-copy.
    std::lock_guard<std::recursive_timed_mutex> hold(const_cast<CThumbEditorProject*>(this)->m_allItemsLock.Native());
    list.clear();
    list.reserve(m_rows.size());
    for (const auto& pRow : m_rows)
        if (const auto* pProject = dynamic_cast<const CThumbItemProjectRow*>(pRow.get()))
            list.push_back(pProject->Clone());
}

void CThumbEditorProject::UpdateDocumentTitle()
{
    // With no document there is no title to update.
    if (m_pDoc == nullptr)
        return;
    std::vector<const CThumbItem*> items;
    items.reserve(m_rows.size());
    for (const auto& pRow : m_rows)
        items.push_back(pRow.get());
    ::UpdateDocumentTitle(*m_pDoc, BuildCommonFileName(items, false));
}

void CThumbEditorProject::ClearAutoExposure()
{
    // Rows and copies of their states are gathered as parallel vectors. ClearAutoExposure edits
    // the copies through pointers, and rows are written back only when it reports a nonzero count.
    std::vector<CThumbItemProjectRow*> rows;
    std::vector<SProjectItemState> states;
    for (int nRow = 0; nRow < GetRowCount(); ++nRow) {
        if (CThumbItemProjectRow* pRow = GetProjectRow(nRow)) {
            rows.push_back(pRow);
            states.push_back(pRow->GetState());
        }
    }
    std::vector<SProjectItemState*> pointers;
    for (SProjectItemState& state : states)
        pointers.push_back(&state);
    if (::ClearAutoExposure(pointers) == 0)
        return;
    // rows[i] and states[i] pair by index, as both were filled in the same loop.
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i]->SetState(states[i]);
    viewport()->update();
}

int32_t CThumbEditorProject::AddImages(const std::vector<std::filesystem::path>& paths)
{
    std::vector<std::string> strPaths;
    strPaths.reserve(paths.size());
    for (const auto& path : paths)
        strPaths.push_back(path.string());
    bool bAdded = false;
    RunStep([&] {
        // An index of -1 is passed for the insert position. When nothing was added, returning
        // false drops the step.
        bAdded = AddFiles(-1, strPaths, true);
        if (!bAdded)
            return false;
        // With the new rows present, a strip that now has several rows loses its automatic
        // exposures, per ClearAutoExposure.
        ClearAutoExposure();
        UpdateDocumentTitle();
        // The load task's noise and CA reduction flags are copied into m_loadParams so that the
        // commit carries them along with the rows.
        if (m_pDoc != nullptr) {
            std::lock_guard<std::recursive_mutex> lock(m_pDoc->m_taskLoad.m_mutex);
            const auto& load = static_cast<const CTaskParamsLoad&>(*m_pDoc->m_taskLoad.m_pParams);
            m_loadParams.m_bNoiseReduction = load.m_bNoiseReduction;
            m_loadParams.m_bCaReduction = load.m_bCaReduction;
        }
        return true;
    });
    return bAdded ? 1 : 0;
}

void CThumbEditorProject::RemoveAllImages(bool bCommit)
{
    // An empty strip returns before any step is opened, and m_bRemovalPending keeps its value.
    if (GetRowCount() == 0)
        return;
    // Without the commit the caller adds images next: the emptying stays in
    // the open step, which that addition commits (also when it adds
    // nothing, so that the load task never keeps images the strip let go).
    if (m_nStepDepth == 0) {
        // Inside a running step, that outer step covers the removal and decides whether to commit.
        m_step.Open();
        m_bRemovalPending = !bCommit;
    }
    if (m_pDoc != nullptr)
        m_pDoc->EditParams<CTaskParamsLoad>(&m_pDoc->m_taskLoad, [](CTaskParamsLoad& p) {
            // Removing every image also zeroes each raw white balance value in the load task.
            for (float& f : p.m_fRawWb)
                f = 0;
        });
    CThumbGroupCtrl::RemoveAll();
    UpdateDocumentTitle();
    // In a nested call, the outer RunStep commits instead.
    if (bCommit && m_nStepDepth == 0)
        CommitImages();
}

void CThumbEditorProject::RemoveAll()
{
    RemoveAllImages(true);
}

void CThumbEditorProject::Paste()
{
    RunStep([&] {
        CThumbGroupCtrl::Paste();
        UpdateDocumentTitle();
        // Paste always reports a change, so the step commits even when nothing was pasted.
        return true;
    });
}

void CThumbEditorProject::RemoveSelected()
{
    // An empty selection returns without opening a step.
    if (GetSelectedRows().empty())
        return;
    RunStep([&] {
        CThumbGroupCtrl::RemoveSelected();
        UpdateDocumentTitle();
        return true;
    });
}

void CThumbEditorProject::SplitGroups()
{
    // Splitting always reports a change, so the step always commits.
    RunStep([&] {
        CThumbGroupCtrl::SplitGroups();
        return true;
    });
}

void CThumbEditorProject::MergeSelected()
{
    // Merging always reports a change, so the step always commits.
    RunStep([&] {
        CThumbGroupCtrl::MergeSelected();
        return true;
    });
}

bool CThumbEditorProject::DropFiles(const QMimeData* pData, int nIndex, bool bReport)
{
    // A drag that started in this strip moves rows instead of adding files. Drop data with no
    // files is refused.
    if (IsDragFromHere()) {
        if (ReadDropFiles(pData, true).empty())
            return false;
        // MoveSelectedRowsTo runs its own step, which keeps the move a single undoable change.
        return MoveSelectedRowsTo(nIndex);
    }
    bool bDropped = false;
    RunStep([&] {
        bDropped = CThumbGroupCtrl::DropFiles(pData, nIndex, bReport);
        if (!bDropped)
            return false;
        ClearAutoExposure();
        UpdateDocumentTitle();
        return true;
    });
    return bDropped;
}

bool CThumbEditorProject::MoveSelectedRowsTo(int nIndex)
{
    const std::vector<int> selected = GetSelectedRows();
    // A negative index or an empty selection returns false before any step is opened.
    if (nIndex < 0 || selected.empty())
        return false;
    bool bMoved = false;
    RunStep([&] {
        // EditRows' bChanged decides whether the step commits or is dropped.
        bMoved = EditRows([&](GroupRows& rows) { return ::MoveSelectedRows(rows, selected, nIndex); }).bChanged;
        return bMoved;
    });
    return bMoved;
}

void CThumbEditorProject::SetProjectItems(const CThumbProjectList& items)
{
    // The rows follow the load task from here; a step still open has
    // nothing left to commit.
    m_step.Drop();
    // With the step dropped, nothing is left for a pending emptying to commit.
    m_bRemovalPending = false;
    auto rowPaths = [this] {
        std::vector<std::string> paths;
        paths.reserve(m_rows.size());
        for (const auto& pRow : m_rows)
            paths.push_back(pRow->GetPath());
        return paths;
    };
    // Paths are compared before and after, so the title changes only when the file list does. For
    // example, undoing an exposure change keeps the same paths and the same title.
    const std::vector<std::string> before = rowPaths();
    GroupRows rows;
    rows.reserve(items.size());
    for (const auto& pRecord : items) {
        // Null records are skipped, so rows can be fewer than items.
        if (!pRecord)
            continue;
        std::unique_ptr<CThumbItemProjectRow> pRow = CreateProjectRow();
        pRow->SetFromRecord(*pRecord, CThumbItemGroup::GetIconList());
        rows.push_back(std::move(pRow));
    }
    // All rows are replaced in one call rather than edited one by one.
    ReplaceRows(std::move(rows));
    if (rowPaths() != before)
        UpdateDocumentTitle();
}

void CThumbEditorProject::Refresh()
{
    CThumbGroupCtrl::Refresh();
}

// ---------------------------------------------------------------------------
// Exposure, bracketing and light recovery

SStripSelection CThumbEditorProject::GetStripSelection() const
{
    // The selection describes only the first selected row. Format and state stay at their defaults
    // when nothing is selected or that row is not a project row.
    SStripSelection selection;
    const std::vector<int> selected = GetSelectedRows();
    selection.nSelected = static_cast<int>(selected.size());
    if (!selected.empty()) {
        if (const CThumbItemProjectRow* pRow = GetProjectRow(selected.front())) {
            selection.nFormat = pRow->GetFormat();
            selection.state = pRow->GetState();
        }
    }
    return selection;
}

void CThumbEditorProject::SetExposure(int32_t nExposure)
{
    const std::vector<int> selected = GetSelectedRows();
    // The exposure is set only when exactly one row is selected.
    if (selected.size() != 1)
        return;
    CThumbItemProjectRow* pRow = GetProjectRow(selected.front());
    if (pRow == nullptr)
        return;
    SProjectItemState state = pRow->GetState();
    // An unchanged exposure returns before RunStep, so no empty step is opened.
    if (state.nExposure == nExposure)
        return;
    RunStep([&] {
        state.nExposure = nExposure;
        pRow->SetState(state);
        viewport()->update();
        return true;
    });
}

void CThumbEditorProject::ToggleLightRecovery()
{
    const std::vector<int> selected = GetSelectedRows();
    if (selected.size() != 1)
        return;
    CThumbItemProjectRow* pRow = GetProjectRow(selected.front());
    if (pRow == nullptr)
        return;
    // Toggling always changes the flag, so the step always commits.
    RunStep([&] {
        SProjectItemState state = pRow->GetState();
        state.bLightRecovery = !state.bLightRecovery;
        pRow->SetState(state);
        viewport()->update();
        return true;
    });
}

void CThumbEditorProject::AddBracketingCopies(int32_t nId)
{
    const std::vector<int> selected = GetSelectedRows();
    if (selected.empty())
        return;
    // Copies are made from the first selected row only, and are inserted directly after it.
    const int nRow = selected.front();
    const CThumbItemProjectRow* pSource = GetProjectRow(nRow);
    if (pSource == nullptr)
        return;
    std::vector<std::unique_ptr<CThumbItemGroup>> copies;
    // One copy is made per exposure returned for this command id.
    for (int32_t nExposure : GetBracketingExposures(nId)) {
        std::unique_ptr<CThumbItemProjectRow> pCopy = CreateProjectRow();
        // CopyFrom already copies the state. The format is set explicitly, and the exposure is
        // then overwritten for this copy.
        pCopy->CopyFrom(*pSource);
        pCopy->SetFormat(pSource->GetFormat());
        SProjectItemState state = pSource->GetState();
        state.nExposure = nExposure;
        pCopy->SetState(state);
        copies.push_back(std::move(pCopy));
    }
    // When there are no exposures for this id, no step is opened.
    if (copies.empty())
        return;
    // InsertItemsAt's result decides whether the step commits.
    RunStep([&] { return InsertItemsAt(nRow + 1, std::move(copies)); });
}

// ---------------------------------------------------------------------------
// Commands

bool CThumbEditorProject::OnCommand(int32_t nId)
{
    // The enable logic is rerun here because a menu built earlier could invoke a command that is
    // now disabled. A disabled command still counts as handled and is not forwarded.
    if (nId >= ID_EXPOSURE_AUTO && nId <= ID_EXPOSURE_PLUS3) {
        CCmdUI ui(nId);
        UpdateProjectStripCommand(ui, GetStripSelection());
        if (ui.IsEnabled())
            SetExposure(GetCommandExposure(nId));
        return true;
    }
    // Every id in this range other than ID_LIGHTS_RECOVERY is treated as a bracketing command.
    if (nId >= ID_BRACKETING_BOTH && nId <= ID_LIGHTS_RECOVERY) {
        CCmdUI ui(nId);
        UpdateProjectStripCommand(ui, GetStripSelection());
        if (!ui.IsEnabled())
            return true;
        if (nId == ID_LIGHTS_RECOVERY)
            ToggleLightRecovery();
        else
            AddBracketingCopies(nId);
        return true;
    }
    switch (nId) {
    case ID_PREVIEW:
        // The preview opens for the first selected row only.
        if (CanPreview() && !GetSelectedRows().empty())
            ShowPreview(GetSelectedRows().front());
        return true;
    case ID_EDIT_COPY:
        CopyToClipboard();
        return true;
    case ID_EDIT_SELECT_ALL:
        selectAll();
        return true;
    case ID_OPEN_IMAGES:
        // Returning false lets the menu's forwarder handle the command when no document is bound.
        if (m_pDoc == nullptr)
            return false;
        m_pDoc->BrowseOpenImages();
        return true;
    case ID_ADD_IMAGES:
        if (m_pDoc == nullptr)
            return false;
        m_pDoc->BrowseAddImages();
        return true;
    default:
        break;
    }
    // The group list's commands; the strip shows none of activate, merge
    // and split in its menu, but runs them when asked.
    return CThumbGroupCtrl::OnCommand(nId);
}

bool CThumbEditorProject::OnUpdateCommand(CCmdUI& ui)
{
    // The strip's own exposure, bracketing and light-recovery ids are answered by the shared strip
    // logic before the cases below.
    if (UpdateProjectStripCommand(ui, GetStripSelection()))
        return true;
    switch (ui.GetId()) {
    case ID_PREVIEW:
        ui.Enable(CanPreview() && !GetSelectedRows().empty());
        return true;
    case ID_EDIT_COPY:
        ui.Enable(!GetSelectedRows().empty());
        return true;
    case ID_EDIT_SELECT_ALL:
        ui.Enable(GetRowCount() > 0);
        return true;
    case ID_OPEN_IMAGES:
    case ID_ADD_IMAGES:
        // Returning false leaves the menu to enable the item based on whether a forwarder is set.
        if (m_pDoc == nullptr)
            return false;
        ui.Enable(true);
        return true;
    default:
        return CThumbGroupCtrl::OnUpdateCommand(ui);
    }
}

std::unique_ptr<QMenu> CThumbEditorProject::CreateContextMenu()
{
    auto pMenu = std::make_unique<QMenu>(this);
    auto addItem = [this](QMenu* pTo, const SMenuItem& item) {
        if (item.nId == 0) {
            pTo->addSeparator();
            return;
        }
        QAction* pAction = pTo->addAction(QString::fromUtf8(item.pszText));
        pAction->setData(item.nId);
        CCmdUI ui(item.nId);
        // When the strip answers, the item takes its enabled and checked state from it. Otherwise
        // the item is enabled only if a forwarder exists.
        if (OnUpdateCommand(ui)) {
            pAction->setEnabled(ui.IsEnabled());
            // Only checked items are made checkable, so unchecked items look like plain actions.
            if (ui.GetCheck() != 0) {
                pAction->setCheckable(true);
                pAction->setChecked(true);
            }
        } else {
            pAction->setEnabled(static_cast<bool>(m_forward));
        }
        // The id is captured by value, because the lambda outlives the table reference.
        const int32_t nId = item.nId;
        connect(pAction, &QAction::triggered, this, [this, nId] {
            // Commands the strip does not handle are passed to the forwarder.
            if (!OnCommand(nId) && m_forward)
                m_forward(nId);
        });
    };
    QMenu* pExposure = pMenu->addMenu(QString::fromUtf8(kStrExposureCorrection));
    for (const SMenuItem& item : kExposureItems)
        addItem(pExposure, item);
    for (const SMenuItem& item : kMenuItems)
        addItem(pMenu.get(), item);
    return pMenu;
}

void CThumbEditorProject::contextMenuEvent(QContextMenuEvent* pEvent)
{
    const QModelIndex index = indexAt(viewport()->mapFromGlobal(pEvent->globalPos()));
    // Right-clicking an unselected row selects only that row. Right-clicking a selected row keeps
    // the current selection, so the menu acts on all selected rows.
    if (index.isValid() && !selectionModel()->isSelected(index))
        SetSelectedRows({ index.row() });
    std::unique_ptr<QMenu> pMenu = CreateContextMenu();
    // exec blocks until the menu closes, and the menu is destroyed when this function returns.
    pMenu->exec(pEvent->globalPos());
    pEvent->accept();
}

void CThumbEditorProject::mouseDoubleClickEvent(QMouseEvent* pEvent)
{
    // A double click on empty space opens the image browser instead of the base behaviour.
    if (!indexAt(pEvent->position().toPoint()).isValid() && m_pDoc != nullptr) {
        pEvent->accept();
        m_pDoc->BrowseOpenImages();
        return;
    }
    CThumbGroupCtrl::mouseDoubleClickEvent(pEvent);
}
