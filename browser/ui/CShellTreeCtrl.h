#pragma once
// The folder tree: every folder from the root down, filled as branches are
// opened (its model reads folders on workers, and holds their paths as
// bytes: a folder whose name is not UTF-8 is shown and opened like any
// other). A
// folder the user selects (mouse or keys) is asked for as the new current
// folder; a selection that moves because folders of the tree were removed
// or renamed asks for nothing, and the main window selects the current
// folder in the tree without asking again.

#include <QStringList>
#include <QTreeView>

#include <string>

class CFolderTreeModel;

class CShellTreeCtrl : public QTreeView {
    Q_OBJECT
public:
    explicit CShellTreeCtrl(QWidget* pParent = nullptr);

    // Selects the folder, opening the branches above it; without such a
    // folder the tree keeps no selection. Asks for no navigation.
    void SelectFolder(const std::string& strFolder);
    // The selected folder; empty without a selection.
    std::string GetSelectedFolder() const;
    CFolderTreeModel* GetFileModel() const { return m_pModel; }
    // A disk came or went: the folders are read afresh (a disk mounted over
    // a folder, or taken off it, changes no folder the model watches). The
    // open branches that still exist stay open and the selection stays.
    // Asks for no navigation.
    void RefreshDrives();
    // The names of the folders shown under a folder (sorted); empty when
    // the folder is not read (yet).
    QStringList GetShownChildren(const std::string& strFolder) const;

signals:
    // The folder as PathToQString's text.
    void NavigateRequested(const QString& strFolder);

protected:
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void wheelEvent(QWheelEvent* pEvent) override;

private:
    void OnCurrentChanged(const QModelIndex& current);
    // Around the view's own handling of one input event. A folder that
    // input makes current is asked for only once the view has handled the
    // event: a mouse press makes the clicked folder current before it
    // selects the folder under the pointer, and the navigation selects and
    // scrolls the tree, which would move another folder under it.
    void BeginInput();
    void EndInput();
    void ShowFolder(const QModelIndex& index);

    CFolderTreeModel* m_pModel = nullptr;
    // The folder selected last: brought into view again as the branches
    // above it are read.
    std::string m_strShown;
    // Set while the user's input is handled: only then does a new current
    // folder ask for navigation.
    bool m_bUserInput = false;
    // Set when the user's input made another folder current.
    bool m_bCurrentMoved = false;
};
