#pragma once
// The folder tree: every folder from the root down, filled as branches are
// opened (the file-system model reads folders on a thread of its own). A
// folder the user selects is asked for as the new current folder; the main
// window selects the current folder in the tree without asking again.

#include <QTreeView>

#include <string>

class QFileSystemModel;

class CShellTreeCtrl : public QTreeView {
    Q_OBJECT
public:
    explicit CShellTreeCtrl(QWidget* pParent = nullptr);

    // Selects the folder, opening the branches above it; without such a
    // folder the tree keeps no selection. Asks for no navigation.
    void SelectFolder(const std::string& strFolder);
    // The selected folder; empty without a selection.
    std::string GetSelectedFolder() const;
    QFileSystemModel* GetFileModel() const { return m_pModel; }

signals:
    void NavigateRequested(const QString& strFolder);

private:
    void OnCurrentChanged(const QModelIndex& current);

    QFileSystemModel* m_pModel = nullptr;
    bool m_bSelecting = false;
};
