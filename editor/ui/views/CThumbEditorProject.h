#pragma once
// The "Source Images" strip of the project editing frame: a group thumbnail
// list of the project's images, one row per image or bracketed group, each
// with an exposure correction, optional bracketing copies and a light
// recovery switch for camera raw files.
//
// Every change of the rows is one undoable step of the document: the load
// task's record is snapshotted before the change, the rows are changed, the
// load task gets copies of the rows' records in row order (CommitImages) and
// processing restarts from the load task. A step that changes nothing is
// taken off the undo list again. So the strip and the load task always list
// the same files in the same order: adding, dropping, pasting, removing
// (also Remove All), merging, splitting, moving rows, exposures, bracketing
// and light recovery all commit. Undo, redo and reading a project refill
// the rows from the load task (SetProjectItems).
//
// The load task never sees a row: it gets records made for it (Clone), so
// the processing thread and the strip share no item.

#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/views/ProjectStripLogic.h"
#include "thumbs/CThumbItemGroup.h"
#include "thumbs/ui/CThumbGroupCtrl.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QMenu;

// One row of the strip: a file or group with the exposure correction, light
// recovery and reserved byte of a project image. The badge text shows the
// exposure ("AUTO", "+1EV", " Light Rec." for raw files).
//
// Archive form: the group record, the exposure (i32) and, from schema 58,
// light recovery as a 32-bit value (older archives: light recovery on); the
// same bytes as the load task's record of the image.
class CThumbItemProjectRow : public CThumbItemGroup {
public:
    // Automatic exposure when the "RAW_AutoExp" setting is on now, else 0.
    CThumbItemProjectRow();

    std::unique_ptr<CThumbItem> CreateInstance() const override;
    // The group's copy, then the exposure, light recovery and reserved byte
    // of a project row.
    void CopyFrom(const CThumbItem& other) override;
    std::string GetToolTipText() const override;
    // The file's texts, then the badge from the exposure.
    void UpdateInfoText(const CExifData* pExif) override;
    void Serialize(Archive& ar) override;

    // The load task's record of this row (files, exposure, light recovery).
    std::unique_ptr<CThumbItemProject> Clone() const;
    // Binds the row to the files of a load task's record and takes its
    // exposure and light recovery.
    void SetFromRecord(const CThumbItemProject& record, IThumbIconList* pIcons);

    // The state is read by loader threads (the badge): under its own lock.
    SProjectItemState GetState() const;
    // Sets the state and renews the badge.
    void SetState(const SProjectItemState& state);
    // Renews the badge from the state and the format code.
    void RenewExposureText();

private:
    mutable std::mutex m_stateMutex;
    SProjectItemState m_state;
};

class CThumbEditorProject : public CThumbGroupCtrl, public IProjectStrip {
    Q_OBJECT
public:
    // The context menu's commands outside the strip's own (32883 to 32893)
    // and the group list's.
    static constexpr int32_t ID_PREVIEW = 1611;
    static constexpr int32_t ID_EDIT_COPY = 57634;
    static constexpr int32_t ID_EDIT_SELECT_ALL = 57642;
    static constexpr int32_t ID_OPEN_IMAGES = 32844;
    static constexpr int32_t ID_ADD_IMAGES = 32839;
    static constexpr int32_t ID_TRANSFER_FROM_BROWSER = 32843;
    // Thumbnail edge of the strip.
    static constexpr int kStripThumbSize = 155;

    explicit CThumbEditorProject(QWidget* pParent);
    ~CThumbEditorProject() override;

    // Binds the strip to its document (the document's m_pStrip becomes this
    // strip) and shows the document's images. The document must outlive the
    // strip, or be let go first with SetDocument(nullptr).
    void SetDocument(CVelantrixDoc* pDoc);
    CVelantrixDoc* GetDocument() const { return m_pDoc; }

    // The project strip of the document. Other images than the rows show
    // (an undone or redone change of the strip) rename a project without a
    // file after them, as the change did.
    void SetProjectItems(const CThumbProjectList& items) override;
    void Refresh() override;
    int32_t AddImages(const std::vector<std::filesystem::path>& paths) override;
    void RemoveAllImages(bool bCommit) override;
    size_t GetItemCount() const override { return m_rows.size(); }
    const CThumbProjectList* GetItemList() const override;

    std::unique_ptr<CThumbItem> CreateItem() override;
    void Paste() override;
    void RemoveSelected() override;
    // Remove All of the context menu: one undoable step like the
    // document's "Remove All Images".
    void RemoveAll() override;
    void SplitGroups() override;
    void MergeSelected() override;
    // Files from outside are added at the row; a drag of this strip's rows
    // moves them there (MoveSelectedRowsTo).
    bool DropFiles(const QMimeData* pData, int nIndex, bool bReport) override;
    // Moves the selected rows to row nIndex as one step; false when nothing
    // moved.
    bool MoveSelectedRowsTo(int nIndex);
    // Hands the rows to the load task and completes the open step.
    void CommitImages();

    bool OnCommand(int32_t nId) override;
    bool OnUpdateCommand(CCmdUI& ui) override;
    // The context menu (texts and ids of the strip's menu); its actions run
    // through OnCommand, and commands the strip does not handle go to the
    // forwarder (the frame and main window).
    std::unique_ptr<QMenu> CreateContextMenu();
    void SetCommandForwarder(std::function<bool(int32_t)> forward) { m_forward = std::move(forward); }

    CThumbItemProjectRow* GetProjectRow(int nRow) const;

protected:
    void contextMenuEvent(QContextMenuEvent* pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;

private:
    // Copies of the rows' records in row order, under the list lock.
    void CloneRows(CThumbProjectList& list) const;
    // Runs a change of the rows as one step (a step already running takes
    // it in). When the change reports that it changed nothing the step is
    // dropped, else committed.
    void RunStep(const std::function<bool()>& change);
    // The document's title from the rows (only while it has no file).
    void UpdateDocumentTitle();
    // Two or more rows: automatic exposures become 0.
    void ClearAutoExposure();
    SStripSelection GetStripSelection() const;
    void SetExposure(int32_t nExposure);
    void ToggleLightRecovery();
    void AddBracketingCopies(int32_t nId);
    std::unique_ptr<CThumbItemProjectRow> CreateProjectRow();

    CVelantrixDoc* m_pDoc = nullptr;
    CProjectStripStep m_step;
    int m_nStepDepth = 0;
    // RemoveAllImages(false) emptied the rows in a step left open for the
    // addition that follows.
    bool m_bRemovalPending = false;
    // The records the load task was given last (row order).
    CTaskParamsLoad m_loadParams;
    // What GetItemList hands out, rebuilt on every call.
    mutable CThumbProjectList m_itemList;
    std::function<bool(int32_t)> m_forward;
};
