#pragma once
// The folders of the tree, from the root down, each held by its path's
// bytes: a name that is not UTF-8 is a folder like any other (it shows its
// bytes that are no text as replacement marks, and its path is given back
// as it is). Hidden folders ("." names) are left out, as are files.
//
// Filled as branches are opened: a folder's subfolders are read on a
// worker of Qt's thread pool and applied on the window thread, which never
// reads a folder's entries itself. A folder read once is watched (inotify)
// and read again when an entry of it comes, goes or is renamed; a read
// applies what changed against the rows shown (rows that stay keep their
// indexes, and with them the selection, the current row and the open
// branches), so that applying one twice changes nothing. Rows are sorted
// by their shown names, numbers by their value, case aside.

#include <QAbstractItemModel>
#include <QIcon>
#include <QTimer>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class QSocketNotifier;

struct inotify_event;

class CFolderTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit CFolderTreeModel(QObject* pParent = nullptr);
    ~CFolderTreeModel() override;

    // The row of the folder at that path (trailing slashes aside; "/" is
    // the top row); invalid when the path names no folder or a hidden one. The rows above
    // it that are not read yet are made at once, each checked to be a
    // folder, and stay when their folder is read.
    QModelIndex IndexOf(const std::string& strPath);
    // The row of a folder among those made, made by none; invalid when
    // there is none.
    QModelIndex FindIndex(const std::string& strPath) const;
    // The path of a row's folder, as bytes; empty for no row.
    std::string PathOf(const QModelIndex& index) const;
    // The same for text from PathToQString (the tree's signals and tests).
    QModelIndex index(const QString& strPath) { return IndexOf(PathFromText(strPath)); }
    QString filePath(const QModelIndex& index) const;
    // The row's name as shown.
    QString fileName(const QModelIndex& index) const;
    bool isDir(const QModelIndex& index) const { return index.isValid(); }
    // Reads every folder read so far again (a disk came or went).
    void Refresh();

    using QAbstractItemModel::index;
    QModelIndex index(int nRow, int nColumn, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int nRole = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

signals:
    // A folder's subfolders were read and applied (its path as
    // PathToQString's text); bFirst for the folder's first read, not for a
    // read again after a change.
    void directoryLoaded(const QString& strPath, bool bFirst);

private:
    struct SNode;
    static std::string PathFromText(const QString& strPath);
    SNode* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOfNode(const SNode* pNode) const;
    // The node of a path among those made; null when there is none.
    SNode* FindNode(const std::string& strPath) const;
    // Starts a read of the folder's subfolders (one at a time per folder;
    // a change during a read reads it again after).
    void Read(SNode* pNode);
    void OnRead(const std::string& strPath, std::optional<std::vector<std::string>> names);
    // Whether a watch event in the folder at strPath can change its rows:
    // a folder or a link that came or went, not a file or a hidden entry.
    bool ChangesSubfolders(const std::string& strPath, const inotify_event& event) const;
    // Puts the rows in the order and with the names of the read.
    void Apply(SNode* pNode, const std::vector<std::string>& names);
    void Watch(SNode* pNode);
    void Unwatch(SNode& node);
    void OnWatchEvents();
    void ReadChanged();

    std::unique_ptr<SNode> m_pRoot;
    int m_watchFd = -1;
    QSocketNotifier* m_pNotifier = nullptr;
    // The folders each watch stands for (a folder reached through a link
    // shares its watch with the folder itself).
    std::unordered_map<int, std::set<std::string>> m_watchedPaths;
    // Folders whose watch reported a change, read again on the timer.
    std::set<std::string> m_changed;
    QTimer m_changeTimer;
    // Tells reads that end after the model went not to apply themselves.
    std::shared_ptr<CFolderTreeModel*> m_pSelf;
    QIcon m_folderIcon;
    QIcon m_driveIcon;
};
