#pragma once
// The browser project's thumbnail list: the group control with the
// project's rules and limits (ExplorerProjectFile.h). Every change of its
// rows that the user makes (remove, remove all, merge, split, paste, drop,
// cut) is reported with
// ItemsChanged, so that the document is marked modified; "Edit" (a double
// click, Enter) asks the view to hand the selection to the editor.

#include "thumbs/ui/CThumbGroupCtrl.h"

#include "browser/app/ExplorerProjectFile.h"
#include "browser/app/ProjectReroot.h"

#include <vector>

class CThumbExplorerProject : public CThumbGroupCtrl {
    Q_OBJECT
public:
    // The text shown while the project is empty.
    static constexpr const char* kEmptyText = "Drag images here";
    // The list's background (0x00BBGGRR).
    static constexpr uint32_t kBackColor = 0x0A0A0A;
    // Rows laid out per step of the list's layout.
    static constexpr int kLayoutBatchRows = 2000;

    explicit CThumbExplorerProject(QWidget* pParent = nullptr);
    ~CThumbExplorerProject() override;

    bool ActivateSelection() override;
    void RemoveSelected() override;
    void RemoveAll() override;
    void SplitGroups() override;
    void MergeSelected() override;
    bool AddFiles(int nIndex, const std::vector<std::string>& paths, bool bReport) override;
    bool DropFiles(const QMimeData* pData, int nIndex, bool bReport) override;

    const GroupRows& GetRows() const { return m_rows; }
    // Replaces every row (a project read from its file, or a new one).
    void ReplaceAllRows(GroupRows rows) { ReplaceRows(std::move(rows)); }
    // Removes the rows holding these items (those still in the project);
    // true when one was removed. Items are matched by identity and paths,
    // so an item that left meanwhile is never mistaken for another.
    bool RemoveItems(
        const std::vector<const CThumbItemGroup*>& items, const std::vector<std::vector<std::string>>& paths);
    // Rewrites the paths of the given rows (every row when none is given)
    // with the loaders stopped and the lists locked; changed rows are drawn
    // and loaded afresh. True when a path changed.
    bool RewriteRows(const std::vector<int>& rows, const PathRewrite& rewrite);
    // Starts editing the label of the one selected row when it is a file (a
    // bracket group has no one name to change); false otherwise.
    bool StartRename();
    // Renames the row's file in its folder and points the row at the new
    // name; a refused rename (the name taken, the file gone) keeps the label
    // and says why.
    bool OnEndLabelEdit(int nRow, const QString& strText) override;
    bool CanRename() const override { return true; }
    // Whether the row holds one file rather than a bracket group.
    bool IsFileRow(int nRow) const;

signals:
    void ItemsChanged();
    void ActivateRequested();

protected:
    // The project's limits: an add or a split past them is refused, saying
    // why (the notify function), so that the project can be saved and
    // opened again.
    bool AcceptRowCount(const SRowCount& after) override;

private:
    // Runs an edit and reports it when the rows changed.
    template <typename Edit> auto Reported(Edit edit);
    std::vector<const CThumbItem*> RowIdentities() const;
};
