#include "browser/ui/CShellTreeCtrl.h"

#include <QFileSystemModel>
#include <QHeaderView>

CShellTreeCtrl::CShellTreeCtrl(QWidget* pParent)
    : QTreeView(pParent)
    , m_pModel(new QFileSystemModel(this))
{
    setObjectName(QStringLiteral("FolderTree310"));
    m_pModel->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
    m_pModel->setReadOnly(true);
    m_pModel->setRootPath(QStringLiteral("/"));
    setModel(m_pModel);
    setRootIndex(QModelIndex()); // the root folder itself is the top node
    for (int nColumn = 1; nColumn < m_pModel->columnCount(); ++nColumn)
        hideColumn(nColumn);
    header()->hide();
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
        [this](const QModelIndex& current) { OnCurrentChanged(current); });
}

void CShellTreeCtrl::SelectFolder(const std::string& strFolder)
{
    m_bSelecting = true;
    const QModelIndex index = strFolder.empty() ? QModelIndex() : m_pModel->index(QString::fromStdString(strFolder));
    if (index.isValid() && m_pModel->isDir(index)) {
        for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
            expand(parent);
        setCurrentIndex(index);
        scrollTo(index);
    } else {
        selectionModel()->clear();
    }
    m_bSelecting = false;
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
    if (m_bSelecting || !current.isValid())
        return;
    const QString strPath = m_pModel->filePath(current);
    if (!strPath.isEmpty())
        emit NavigateRequested(strPath);
}
