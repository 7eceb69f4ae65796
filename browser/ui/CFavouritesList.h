#pragma once
// The favourites panel: one caption with a folder icon per favourite
// folder, in a dark list; a click on a caption asks for its folder. The
// entries themselves (order, captions, command ids, the limit) are kept by
// CFavouriteFolders; the panel shows them.

#include "browser/app/CFavouriteFolders.h"

#include <QIcon>
#include <QListWidget>

#include <map>
#include <string>
#include <vector>

class CFavouritesList : public QListWidget {
    Q_OBJECT
public:
    explicit CFavouritesList(QWidget* pParent = nullptr);

    // Replaces the entries with the folders, in order.
    void SetFolders(const std::vector<std::string>& folders);
    int AddFolder(int nPosition, const std::string& strFolder);
    bool RemoveFolder(const std::string& strFolder);
    const CFavouriteFolders& GetFolders() const { return m_folders; }

signals:
    // A caption was clicked: the command id of its entry.
    void FavouriteCommand(int nId);

private:
    void Rebuild();
    QIcon IconOf(const std::string& strFolder);

    CFavouriteFolders m_folders;
    // Icons looked up once per folder (the lookup reads the folder).
    std::map<std::string, QIcon> m_icons;
};
