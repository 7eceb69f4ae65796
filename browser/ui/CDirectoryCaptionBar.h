#pragma once
// The path bar: favourites add and remove, parent, refresh, the folder's
// icon (opens the folder in the desktop's file manager), the current
// folder as an editable path with the folders visited before, a line that
// says why a folder cannot be shown, the thumbnail size slider, the find
// box, the sort and filter split buttons, EXIF, open and new project, the
// editor and edit project. The buttons carry the frame's commands; the bar
// itself only shows the folder and reports what the user typed or slid.

#include <QToolBar>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QSlider;
class QToolButton;

class CDirectoryCaptionBar : public QToolBar {
    Q_OBJECT
public:
    explicit CDirectoryCaptionBar(QWidget* pParent = nullptr);

    // Builds the controls from the frame's commands (by command id) and the
    // sort and filter menus.
    bool CreateControls(const std::map<int, QAction*>& actions, QMenu* pSortMenu, QMenu* pFilterMenu, int nDpi);
    // Shows the folder, the reason it cannot be shown (empty when it can)
    // and the folders visited, newest first.
    void SetFolder(const std::string& strFolder, const std::string& strError, const std::vector<std::string>& history);
    void SetThumbSize(int nStep);

    QComboBox* GetPathBox() const { return m_pPath; }
    QLabel* GetMessageLabel() const { return m_pMessage; }
    bool IsMessageShown() const;
    QSlider* GetSizeSlider() const { return m_pSlider; }
    QLineEdit* GetFindBox() const { return m_pFind; }
    QToolButton* GetFolderIcon() const { return m_pIcon; }

signals:
    // The user typed a path and pressed Enter, or picked one from the list.
    // Paths are shown as PathToQString's text: PathFromQString gives a
    // picked or untouched path's bytes back, also those of a name that is
    // not UTF-8.
    void PathEntered(const QString& strText);
    // The slider moved to a new step.
    void ThumbSizeChanged(int nStep);
    // Enter in the find box.
    void FindRequested();

private:
    QToolButton* AddSplitButton(QAction* pAction, QMenu* pMenu);

    // The folder's icon; a click opens the folder in the file manager.
    QToolButton* m_pIcon = nullptr;
    QAction* m_pOpenFolder = nullptr;
    QComboBox* m_pPath = nullptr;
    QLabel* m_pMessage = nullptr;
    // The bar shows and hides its widgets through their actions.
    QAction* m_pMessageAction = nullptr;
    QSlider* m_pSlider = nullptr;
    QLineEdit* m_pFind = nullptr;
    bool m_bSettingFolder = false;
};
