/*
 * Builds and runs the path bar. CreateControls looks up the frame's commands by id and returns
 * false before adding anything if one is missing; otherwise it lays out the buttons, the folder
 * icon, the editable path box, the hidden error label, the thumbnail slider and the find box in a
 * fixed order. SetFolder then refills the path box with the visited folders, sets the folder's
 * icon and shows or hides the error. The user's input leaves through PathEntered, ThumbSizeChanged
 * and FindRequested. SetFolder and SetThumbSize use the widgets CreateControls makes, so they need
 * it to have returned true first.
 */
#include "browser/ui/CDirectoryCaptionBar.h"

#include "browser/app/BrowserCommands.h"
#include "common/PathStrings.h"
#include "thumbs/ui/CFilesIcons.h"

#include <QAction>
#include <QComboBox>
#include <QCompleter>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QStyle>
#include <QToolButton>

CDirectoryCaptionBar::CDirectoryCaptionBar(QWidget* pParent)
    : QToolBar(QStringLiteral("Path"), pParent)
{
    setObjectName(QStringLiteral("Path"));
    setMovable(false);
}

// Makes a tool button whose main part runs the action and whose arrow opens the menu
// (MenuButtonPopup). The object name carries the action's data read as an integer, so each split
// button gets its own name.
QToolButton* CDirectoryCaptionBar::AddSplitButton(QAction* pAction, QMenu* pMenu)
{
    auto* pButton = new QToolButton(this);
    pButton->setDefaultAction(pAction);
    pButton->setMenu(pMenu);
    pButton->setPopupMode(QToolButton::MenuButtonPopup);
    pButton->setObjectName(QStringLiteral("Split%1").arg(pAction->data().toInt()));
    addWidget(pButton);
    return pButton;
}

bool CDirectoryCaptionBar::CreateControls(
    const std::map<int, QAction*>& actions, QMenu* pSortMenu, QMenu* pFilterMenu, int nDpi)
{
    // Returns null for an id that is not in the map. A find is used because the map is const and
    // operator[] would insert.
    auto action = [&actions](int nId) -> QAction* {
        const auto it = actions.find(nId);
        return it != actions.end() ? it->second : nullptr;
    };
    // Every command the bar places is checked before any control is made, so a missing one leaves
    // the bar empty and the caller gets false.
    for (int nId :
        { ID_ADD_FAVOURITE, ID_REMOVE_FAVOURITE, ID_FOLDER_PARENT, ID_REFRESH, ID_OPEN_CURRENT_FOLDER, ID_SORT_FILES,
            ID_FILTER_FILES, ID_SHOW_EXIF, ID_FILE_OPEN, ID_FILE_NEW, ID_RUN_EDITOR, ID_EDIT_PROJECT, ID_FIND }) {
        if (action(nId) == nullptr)
            return false;
    }
    // Scales a 30-pixel button at 96 DPI to the screen. At 144 DPI it is 30 * 144 / 96 = 45, and
    // the style sheet's minimum becomes 39 px. Multiplying before the integer division keeps the
    // precision.
    const int nButton = 30 * nDpi / 96;
    setIconSize(QSize(24, 24));
    setStyleSheet(QStringLiteral("QToolButton { min-width: %1px; min-height: %1px; }").arg(nButton - 6));

    addAction(action(ID_ADD_FAVOURITE));
    addAction(action(ID_REMOVE_FAVOURITE));
    addAction(action(ID_FOLDER_PARENT));
    addAction(action(ID_REFRESH));

    // Kept so that SetFolder can put the current folder's icon on the action; the button shows it
    // through setDefaultAction.
    m_pOpenFolder = action(ID_OPEN_CURRENT_FOLDER);
    m_pIcon = new QToolButton(this);
    m_pIcon->setObjectName(QStringLiteral("FolderIcon358"));
    m_pIcon->setDefaultAction(m_pOpenFolder);
    m_pIcon->setIconSize(QSize(32, 32));
    m_pIcon->setAutoRaise(true);
    addWidget(m_pIcon);

    m_pPath = new QComboBox(this);
    m_pPath->setObjectName(QStringLiteral("PathBox"));
    m_pPath->setEditable(true);
    // Entered text is not added as an item, so the list holds only the history that SetFolder
    // gives.
    m_pPath->setInsertPolicy(QComboBox::NoInsert);
    // The folders visited before are offered in a list below the box while
    // typing; Enter takes the path as typed (an inline completion would turn
    // a typed "/" into the first folder visited before), and the case
    // counts, as it does in Linux paths.
    m_pPath->completer()->setCompletionMode(QCompleter::PopupCompletion);
    m_pPath->completer()->setCaseSensitivity(Qt::CaseSensitive);
    m_pPath->setMinimumWidth(320 * nDpi / 96);
    m_pPath->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_pPath->setToolTip(QStringLiteral("The current folder: type a path and press Enter"));
    // Enter sends the text as typed, so a path that is not in the history still reaches
    // PathEntered.
    connect(m_pPath->lineEdit(), &QLineEdit::returnPressed, this,
        [this] { emit PathEntered(m_pPath->lineEdit()->text()); });
    // A pick from the list is reported too, except while m_bSettingFolder is set, that is while
    // SetFolder refills the box.
    connect(m_pPath, &QComboBox::activated, this, [this](int nIndex) {
        if (!m_bSettingFolder)
            emit PathEntered(m_pPath->itemText(nIndex));
    });
    addWidget(m_pPath);

    m_pMessage = new QLabel(this);
    m_pMessage->setObjectName(QStringLiteral("PathMessage"));
    m_pMessage->setStyleSheet(QStringLiteral("QLabel { color: #FF6060; padding: 0 6px; }"));
    // In a toolbar a widget is shown and hidden through the action that addWidget returns. The
    // label starts hidden until SetFolder has an error to show.
    m_pMessageAction = addWidget(m_pMessage);
    m_pMessageAction->setVisible(false);

    m_pSlider = new QSlider(Qt::Horizontal, this);
    m_pSlider->setObjectName(QStringLiteral("ThumbSize32774"));
    // Six thumbnail steps, 0 to 5. With a page step of 1, a click on the groove moves one step.
    m_pSlider->setRange(0, 5);
    m_pSlider->setPageStep(1);
    m_pSlider->setFixedWidth(150 * nDpi / 96);
    m_pSlider->setToolTip(QStringLiteral("Thumbnail size"));
    // valueChanged also fires when the value is set in code; SetThumbSize blocks it, so only the
    // user's moves reach ThumbSizeChanged.
    connect(m_pSlider, &QSlider::valueChanged, this, [this](int nStep) { emit ThumbSizeChanged(nStep); });
    addWidget(m_pSlider);

    m_pFind = new QLineEdit(this);
    m_pFind->setObjectName(QStringLiteral("FindBox32912"));
    m_pFind->setFixedWidth(150 * nDpi / 96);
    m_pFind->setPlaceholderText(QStringLiteral("Find"));
    m_pFind->setClearButtonEnabled(true);
    connect(m_pFind, &QLineEdit::returnPressed, this, [this] { emit FindRequested(); });
    addWidget(m_pFind);
    addAction(action(ID_FIND));

    AddSplitButton(action(ID_SORT_FILES), pSortMenu);
    AddSplitButton(action(ID_FILTER_FILES), pFilterMenu);
    addAction(action(ID_SHOW_EXIF));
    addSeparator();
    addAction(action(ID_FILE_OPEN));
    addAction(action(ID_FILE_NEW));
    addAction(action(ID_RUN_EDITOR));
    addAction(action(ID_EDIT_PROJECT));
    return true;
}

void CDirectoryCaptionBar::SetFolder(
    const std::string& strFolder, const std::string& strError, const std::vector<std::string>& history)
{
    // The flag is set around the refill so that the activated handler does not report the box's
    // own changes as a path the user entered.
    m_bSettingFolder = true;
    // The list is rebuilt from the history on each call. The edit text is set after the items
    // because addItem on an empty box makes the first history entry current.
    m_pPath->clear();
    for (const std::string& strVisited : history)
        m_pPath->addItem(PathToQString(strVisited));
    m_pPath->setEditText(PathToQString(strFolder));
    m_bSettingFolder = false;

    // Qt finds files by UTF-8 names only: a folder whose name is not gets
    // the plain folder icon.
    const bool bFolder = IsFolderOrDrive(strFolder);
    // Converting to QString and back gives the same bytes only for a name that is valid UTF-8.
    // Only such a name is looked up through QFileInfo; any other folder gets the provider's
    // generic folder icon.
    const QString strText = QString::fromStdString(strFolder);
    QIcon icon;
    if (bFolder)
        icon = strText.toStdString() == strFolder ? QFileIconProvider().icon(QFileInfo(strText))
                                                  : QFileIconProvider().icon(QAbstractFileIconProvider::Folder);
    // A path that is not a folder, or a provider that gives no icon, falls back to the style: an
    // open-folder icon for a folder, a warning icon otherwise.
    if (icon.isNull())
        icon = style()->standardIcon(bFolder ? QStyle::SP_DirOpenIcon : QStyle::SP_MessageBoxWarning);
    m_pOpenFolder->setIcon(icon);
    m_pMessage->setText(QString::fromStdString(strError));
    // An empty error hides the label's action, so no blank red gap is left in the bar.
    m_pMessageAction->setVisible(!strError.empty());
}

void CDirectoryCaptionBar::SetThumbSize(int nStep)
{
    // The blocker silences valueChanged, and so ThumbSizeChanged, only until it goes out of scope
    // at the end of this method.
    const QSignalBlocker block(m_pSlider);
    m_pSlider->setValue(nStep);
}

bool CDirectoryCaptionBar::IsMessageShown() const
{
    // False before CreateControls has made the label's action.
    return m_pMessageAction != nullptr && m_pMessageAction->isVisible();
}
