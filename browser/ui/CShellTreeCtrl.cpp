/*
 * Shows the folder tree over a CFolderTreeModel and turns only the user's moves of the current
 * folder into NavigateRequested. Mouse press, mouse release and key press run the view's own
 * handling between BeginInput and EndInput. While that flag is set, OnCurrentChanged records any
 * move, and EndInput emits the path of the folder then current. SelectFolder sets no such flag, so
 * a selection made by code asks for nothing. m_strShown holds the folder SelectFolder chose; while
 * it is set, the model's reads and relayouts bring that folder back into view, and a press, key or
 * wheel clears it.
 */
#include "browser/ui/CShellTreeCtrl.h"

#include "browser/ui/CFolderTreeModel.h"
#include "common/PathStrings.h"

#include <QHeaderView>
#include <QItemSelectionModel>

CShellTreeCtrl::CShellTreeCtrl(QWidget* pParent)
    : QTreeView(pParent)
{
    setObjectName(QStringLiteral("FolderTree310"));
    m_pModel = new CFolderTreeModel(this);
    setModel(m_pModel);
    setRootIndex(QModelIndex()); // the root folder itself is the top node
    // Branches are read and sorted later: the selected folder is brought
    // into view again as each one above it is first read, until the user
    // moves about the tree (a read again after a change leaves the view).
    connect(m_pModel, &CFolderTreeModel::directoryLoaded, this, [this](const QString& strLoaded, bool bFirst) {
        // rfind at position 0 is a prefix test: with "/home/a/b" shown, the first read of "/home"
        // matches and re-expands down to the current row.
        if (bFirst && !m_strShown.empty() && m_strShown.rfind(PathFromQString(strLoaded), 0) == 0)
            ShowFolder(currentIndex());
    });
    // A relayout can move the current row out of view, so it is brought back while a folder is
    // still followed.
    connect(m_pModel, &QAbstractItemModel::layoutChanged, this, [this] {
        if (!m_strShown.empty())
            ShowFolder(currentIndex());
    });
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
        [this](const QModelIndex& current) { OnCurrentChanged(current); });
    header()->hide();
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void CShellTreeCtrl::RefreshDrives()
{
    m_pModel->Refresh();
}

QStringList CShellTreeCtrl::GetShownChildren(const std::string& strFolder) const
{
    QStringList names;
    const QModelIndex parent = m_pModel->FindIndex(strFolder);
    if (!parent.isValid())
        return names;
    for (int nRow = 0; nRow < m_pModel->rowCount(parent); ++nRow)
        names << m_pModel->fileName(m_pModel->index(nRow, 0, parent));
    // Sorted, so the names come in the same order whatever order the model read them in.
    names.sort();
    return names;
}

void CShellTreeCtrl::mousePressEvent(QMouseEvent* pEvent)
{
    // A press means the user is moving about the tree, so the selected folder is no longer pulled
    // back into view.
    m_strShown.clear();
    BeginInput();
    QTreeView::mousePressEvent(pEvent);
    EndInput();
}

void CShellTreeCtrl::mouseReleaseEvent(QMouseEvent* pEvent)
{
    BeginInput();
    QTreeView::mouseReleaseEvent(pEvent);
    EndInput();
}

void CShellTreeCtrl::keyPressEvent(QKeyEvent* pEvent)
{
    m_strShown.clear();
    BeginInput();
    QTreeView::keyPressEvent(pEvent);
    EndInput();
}

void CShellTreeCtrl::SelectFolder(const std::string& strFolder)
{
    // The old flag is kept and restored, so the setCurrentIndex below never counts as the user's
    // move, even when this runs during input handling.
    const bool bUserInput = m_bUserInput;
    m_bUserInput = false;
    const QModelIndex index = strFolder.empty() ? QModelIndex() : m_pModel->IndexOf(strFolder);
    if (index.isValid()) {
        m_strShown = strFolder;
        setCurrentIndex(index);
        ShowFolder(index);
    } else {
        m_strShown.clear();
        // The current index may stay; GetSelectedFolder then reports nothing because the index is
        // no longer selected.
        selectionModel()->clear();
    }
    m_bUserInput = bUserInput;
}

void CShellTreeCtrl::wheelEvent(QWheelEvent* pEvent)
{
    m_strShown.clear();
    QTreeView::wheelEvent(pEvent);
}

void CShellTreeCtrl::ShowFolder(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    // Every ancestor is expanded first, otherwise the row has no visible place to scroll to.
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        expand(parent);
    scrollTo(index, QAbstractItemView::PositionAtCenter);
}

std::string CShellTreeCtrl::GetSelectedFolder() const
{
    const QModelIndex index = currentIndex();
    // After SelectFolder clears the selection the current index can still be valid, so selection
    // is checked too.
    if (!index.isValid() || !selectionModel()->isSelected(index))
        return std::string();
    return m_pModel->PathOf(index);
}

void CShellTreeCtrl::OnCurrentChanged(const QModelIndex& current)
{
    // Moves from outside input, such as folders removed or renamed, leave the flag unset and ask
    // for nothing.
    if (m_bUserInput && current.isValid())
        m_bCurrentMoved = true;
}

void CShellTreeCtrl::BeginInput()
{
    m_bUserInput = true;
    m_bCurrentMoved = false;
}

void CShellTreeCtrl::EndInput()
{
    // Cleared before the emit, so a receiver that calls SelectFolder does not set m_bCurrentMoved
    // again.
    m_bUserInput = false;
    if (!m_bCurrentMoved)
        return;
    m_bCurrentMoved = false;
    const std::string strPath = m_pModel->PathOf(currentIndex());
    if (!strPath.empty())
        emit NavigateRequested(PathToQString(strPath));
}
