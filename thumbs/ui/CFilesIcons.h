#pragma once
// The program's list of file icons: one icon per kind of file (its type as
// the desktop's type database names it, a folder, a drive), copied in the
// first time a path of that kind asks for it and kept by index for the life
// of the program. Items without a picture draw the icon of their index.
//
// Also the check whether a path names an existing folder.

#include "thumbs/ThumbIconList.h"

#include <QIcon>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CFilesIcons : public IThumbIconList {
public:
    // The size every icon is drawn at.
    static constexpr int kIconEdge = 32;

    // Indices present from the start.
    static constexpr int kFolderIcon = 0;
    static constexpr int kDriveIcon = 1;
    static constexpr int kComputerIcon = 2;
    // The generic file, drawn for an item whose index could not be found.
    static constexpr int kFileIcon = 3;

    // Fills the list with the icons every program needs; false when the
    // list could not be made (no application object to draw icons with).
    bool Init();

    // The index of the icon of the path's kind, or -1 when the path cannot
    // be read. Any thread may ask: the index is settled under the list's
    // lock, so two threads never add the same kind twice; the icon itself is
    // copied in on the window thread (at once when the caller is that
    // thread, else on the first GetIcon of the index).
    int32_t GetIconIndex(const std::string& strPath) override;
    QSize GetIconSize(int32_t nIndex) const override;
    // Draws the icon (window thread only).
    void DrawIcon(QPainter& painter, int32_t nIndex, QPoint pos, bool bSelected) override;

    // The icon of an index (window thread only); a null icon for an index
    // outside the list.
    QIcon GetIcon(int nIndex);

    int GetIconCount() const;
    // How many icons have been copied into the list so far.
    int GetLoadedCount() const;

private:
    struct SEntry {
        std::string strKey;
        std::string strSamplePath;
        QIcon icon;
        bool bLoaded = false;
    };
    void LoadLocked(SEntry& entry);
    static bool IsWindowThread();

    mutable std::mutex m_mutex;
    std::vector<SEntry> m_entries;
    std::map<std::string, int> m_indexByKey;
    int m_nLoaded = 0;
};

// The program's one icon list.
extern CFilesIcons g_FilesIcons;

// Fills g_FilesIcons; called once at start-up, after the application object
// exists.
bool InitFilesIcons();

// True when the path (trailing slashes removed, the root kept) names an
// existing folder.
bool IsFolderOrDrive(const std::string& strPath);
