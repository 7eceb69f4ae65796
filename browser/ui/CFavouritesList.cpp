/*
 * Shows the favourite folders as a dark list of bold captions with folder icons, in which no row
 * can be selected. SetFolders, AddFolder and RemoveFolder change the CFavouriteFolders they hold
 * and then call Rebuild, which makes a new item for each entry in the entries' order, so an item's
 * row is its entry's index. A click turns that row into the entry's command id through
 * CFavouriteFolders::CommandOf and emits it. Icons are cached by folder path.
 */
#include "browser/ui/CFavouritesList.h"

#include "common/ColorRef.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QStyle>

namespace {

// The "#rrggbb" name of the colour that ColorFromRef makes from a colour ref, for filling the
// style sheet's placeholders.
QString Css(uint32_t nColorRef)
{
    return ColorFromRef(nColorRef).name();
}

} // namespace

CFavouritesList::CFavouritesList(QWidget* pParent)
    : QListWidget(pParent)
{
    setObjectName(QStringLiteral("Favourites1011"));
    setIconSize(QSize(24, 24));
    // Clicks only raise commands, so no row stays highlighted after one.
    setSelectionMode(QAbstractItemView::NoSelection);
    setMouseTracking(true);
    QFont font = this->font();
    font.setBold(true);
    setFont(font);
    // Dark captions: a gradient by state (normal, under the mouse, pressed).
    setStyleSheet(QStringLiteral("QListWidget { background: %1; border: 0; color: #D4D4D4; }"
                                 "QListWidget::item { padding: 2px 4px; border-bottom: 1px solid %2;"
                                 " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %2, stop:1 %1); }"
                                 "QListWidget::item:hover { border-top: 1px solid %3; border-bottom: 1px solid %4;"
                                 " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %4, stop:1 %5); }"
                                 "QListWidget::item:pressed { border-top: 1px solid %6; border-bottom: 1px solid %7;"
                                 " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %8, stop:1 %9); }")
                      .arg(Css(0x1E1E1E), Css(0x282828), Css(0x464646), Css(0x3C3C3C), Css(0x323232), Css(0x009CFF),
                          Css(0x004687), Css(0x008CEF), Css(0x002657)));
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* pItem) {
        // The row is the entry's index because Rebuild adds the items in entry order; -1 (an item
        // not in this list) raises nothing.
        const int nRow = row(pItem);
        if (nRow >= 0)
            emit FavouriteCommand(CFavouriteFolders::CommandOf(nRow));
    });
}

void CFavouritesList::SetFolders(const std::vector<std::string>& folders)
{
    // Starts from an empty set and rebuilds once after all the adds, not once per folder.
    m_folders = CFavouriteFolders();
    for (const std::string& strFolder : folders)
        m_folders.AddFolder(-1, strFolder);
    Rebuild();
}

int CFavouritesList::AddFolder(int nPosition, const std::string& strFolder)
{
    const int nIndex = m_folders.AddFolder(nPosition, strFolder);
    // Rebuilds whatever the add returned.
    Rebuild();
    return nIndex;
}

bool CFavouritesList::RemoveFolder(const std::string& strFolder)
{
    const bool bRemoved = m_folders.RemoveFolder(strFolder);
    // Rebuilds even when nothing was removed.
    Rebuild();
    return bRemoved;
}

QIcon CFavouritesList::IconOf(const std::string& strFolder)
{
    // The cache is never cleared, so a folder keeps the icon it got at its first lookup.
    const auto it = m_icons.find(strFolder);
    if (it != m_icons.end())
        return it->second;
    const QFileInfo info(QString::fromStdString(strFolder));
    // A path that is not a folder, or no longer exists, gets a null icon here and then the style's
    // standard folder icon.
    QIcon icon = info.isDir() ? QFileIconProvider().icon(info) : QIcon();
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_DirIcon);
    m_icons.emplace(strFolder, icon);
    return icon;
}

void CFavouritesList::Rebuild()
{
    // clear() deletes every item, so rows always match the entries after a rebuild.
    clear();
    for (const CFavouriteFolders::SEntry& entry : m_folders.GetEntries()) {
        auto* pItem = new QListWidgetItem(IconOf(entry.strFolder), QString::fromStdString(entry.strCaption), this);
        pItem->setToolTip(QString::fromStdString(entry.strFolder));
        // A width of 0 leaves the width to the list; only the height of 30 is fixed.
        pItem->setSizeHint(QSize(0, 30));
    }
}
