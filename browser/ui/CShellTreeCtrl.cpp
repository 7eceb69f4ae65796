#include "browser/ui/CShellTreeCtrl.h"

#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QItemSelectionModel>

CShellTreeCtrl::CShellTreeCtrl(QWidget* pParent)
    : QTreeView(pParent)
{
    setObjectName(QStringLiteral("FolderTree310"));
    SetFileModel();
    header()->hide();
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void CShellTreeCtrl::SetFileModel()
{
    QFileSystemModel* pOld = m_pModel;
    QItemSelectionModel* pOldSelection = selectionModel();
    m_pModel = new QFileSystemModel(this);
    m_pModel->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
    m_pModel->setReadOnly(true);
    m_pModel->setRootPath(QStringLiteral("/"));
    setModel(m_pModel);
    setRootIndex(QModelIndex()); // the root folder itself is the top node
    for (int nColumn = 1; nColumn < m_pModel->columnCount(); ++nColumn)
        hideColumn(nColumn);
    // Branches are read and sorted later: the selected folder is brought
    // into view again each time, until the user moves about the tree.
    connect(m_pModel, &QFileSystemModel::directoryLoaded, this, [this](const QString& strLoaded) {
        if (!m_strShown.isEmpty() && m_strShown.startsWith(strLoaded))
            ShowFolder(currentIndex());
    });
    connect(m_pModel, &QAbstractItemModel::layoutChanged, this, [this] {
        if (!m_strShown.isEmpty())
            ShowFolder(currentIndex());
    });
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
        [this](const QModelIndex& current) { OnCurrentChanged(current); });
    if (pOldSelection != nullptr && pOldSelection != selectionModel())
        pOldSelection->deleteLater();
    if (pOld != nullptr)
        pOld->deleteLater();
}

void CShellTreeCtrl::CollectExpanded(const QModelIndex& parent, QStringList& folders) const
{
    for (int nRow = 0; nRow < m_pModel->rowCount(parent); ++nRow) {
        const QModelIndex index = m_pModel->index(nRow, 0, parent);
        if (isExpanded(index)) {
            folders << m_pModel->filePath(index);
            CollectExpanded(index, folders);
        }
    }
}

void CShellTreeCtrl::RefreshDrives()
{
    QStringList expanded;
    CollectExpanded(QModelIndex(), expanded);
    const std::string strSelected = GetSelectedFolder();
    const QString strShown = m_strShown;
    const bool bUserInput = m_bUserInput;
    m_bUserInput = false;
    SetFileModel();
    for (const QString& strFolder : expanded) {
        if (!QFileInfo(strFolder).isDir())
            continue;
        const QModelIndex index = m_pModel->index(strFolder);
        if (!index.isValid())
            continue;
        expand(index);
        if (m_pModel->canFetchMore(index))
            m_pModel->fetchMore(index);
    }
    if (!strSelected.empty())
        SelectFolder(strSelected);
    if (strShown.isEmpty())
        m_strShown.clear(); // the user had moved about the tree: left where it is
    m_bUserInput = bUserInput;
}

QStringList CShellTreeCtrl::GetShownChildren(const std::string& strFolder) const
{
    QStringList names;
    const QModelIndex parent = m_pModel->index(QString::fromStdString(strFolder));
    if (!parent.isValid())
        return names;
    for (int nRow = 0; nRow < m_pModel->rowCount(parent); ++nRow)
        names << m_pModel->fileName(m_pModel->index(nRow, 0, parent));
    names.sort();
    return names;
}

void CShellTreeCtrl::mousePressEvent(QMouseEvent* pEvent)
{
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
    const bool bUserInput = m_bUserInput;
    m_bUserInput = false;
    const QModelIndex index = strFolder.empty() ? QModelIndex() : m_pModel->index(QString::fromStdString(strFolder));
    if (index.isValid() && m_pModel->isDir(index)) {
        m_strShown = QString::fromStdString(strFolder);
        setCurrentIndex(index);
        ShowFolder(index);
    } else {
        m_strShown.clear();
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
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        expand(parent);
    scrollTo(index, QAbstractItemView::PositionAtCenter);
}

std::string CShellTreeCtrl::GetSelectedFolder() const
{
    const QModelIndex index = currentIndex();
    if (!index.isValid() || !selectionModel()->isSelected(index))
        return std::string();
    return m_pModel->filePath(index).toStdString();
}

void CShellTreeCtrl::OnCurrentChanged(const QModelIndex& current)
{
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
    m_bUserInput = false;
    if (!m_bCurrentMoved)
        return;
    m_bCurrentMoved = false;
    const QString strPath = m_pModel->filePath(currentIndex());
    if (!strPath.isEmpty())
        emit NavigateRequested(strPath);
}
