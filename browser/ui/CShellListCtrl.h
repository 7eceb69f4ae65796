#pragma once
// The file list of the browser's file pane: the shown folder's folders,
// files and hidden entries in four columns (name, size, type, modified)
// under a dark header whose clicks sort the list; the file commands (add
// to project, edit, preview, copy, select all, move to the trash after a
// question, rename in place); dragging files out and dropping files in
// (always a copy; a drop from the list itself makes copies under new
// names); and the folder watch's changes applied row by row. The rows and
// their rules are CShellListItems (browser/app); this widget shows them.

#include "browser/app/ShellListItems.h"
#include "thumbs/ui/ThumbCtrlLogic.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QStringList>
#include <QTreeView>

#include "platform/WorkerThread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CColorProfile;
class CFilesIcons;
class QLabel;

// The rows as a table model: the columns' texts, the file icons, the name
// editable in place. Watch changes and sorts keep the view's selection.
class CShellListModel : public QAbstractTableModel, private IShellListObserver {
    Q_OBJECT
public:
    explicit CShellListModel(QObject* pParent = nullptr);

    void SetIconList(CFilesIcons* pIcons) { m_pIcons = pIcons; }
    // A new name typed into a row; true when the entry was renamed.
    std::function<bool(int nRow, const QString& strName)> pfnRename;

    CShellListItems& Items() { return m_items; }
    const CShellListItems& Items() const { return m_items; }
    void SetFolder(const std::string& strFolder);
    // The rows of a folder read elsewhere (ReadSortedShellFolder).
    void SetRows(
        const std::string& strFolder, std::vector<std::unique_ptr<SShellListItem>> rows, const SShellSort& sortOfRows);
    // The rows of a list made elsewhere (CShellListItems::TakeRows).
    void TakeRows(CShellListItems&& other);
    void Clear();
    void Sort(const SShellSort& sort);
    void ApplyWatchActions(const std::vector<SWatchAction>& actions);
    // Tells the views that a row's entry changed.
    void EmitRowChanged(int nRow) { RowChanged(nRow); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int nRole) const override;
    QVariant headerData(int nSection, Qt::Orientation orientation, int nRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int nRole) override;

private:
    void BeginInsertRow(int nRow) override;
    void EndInsertRow() override;
    void BeginRemoveRow(int nRow) override;
    void EndRemoveRow() override;
    void RowChanged(int nRow) override;

    CShellListItems m_items;
    CFilesIcons* m_pIcons = nullptr;
};

// The list's header: dark gradient sections with a framed edge and a small
// triangle on the sorted column (up ascending, down descending).
class CShellHeaderCtrl : public QHeaderView {
    Q_OBJECT
public:
    explicit CShellHeaderCtrl(QWidget* pParent = nullptr);
    // The sort the header marks.
    void SetSort(const SShellSort& sort);
    const SShellSort& GetSort() const { return m_sort; }

    // The colours of a section.
    static constexpr QRgb kNormal = 0x282828;
    static constexpr QRgb kHot = 0x323232;
    static constexpr QRgb kPressed = 0x3C3C3C;
    static constexpr QRgb kGradientEnd = 0x1E1E1E;
    static constexpr QRgb kFrame = 0x191919;
    static constexpr QRgb kText = 0xD4D4D4;
    static constexpr QRgb kArrow = 0x606060;

protected:
    void paintSection(QPainter* pPainter, const QRect& rect, int nSection) const override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void leaveEvent(QEvent* pEvent) override;

private:
    SShellSort m_sort;
    int m_nPressed = -1;
    int m_nHot = -1;
};

class CShellListCtrl : public QTreeView {
    Q_OBJECT
public:
    // Asks the user a yes/no question; true for yes.
    using QuestionFn = std::function<bool(const QString& strText)>;

    explicit CShellListCtrl(QWidget* pParent = nullptr);
    ~CShellListCtrl() override;

    void SetIconList(CFilesIcons* pIcons);
    // The display profile previews convert to (may be null).
    void SetDisplayProfile(const CColorProfile* pProfile) { m_pProfile = pProfile; }
    const CColorProfile* GetDisplayProfile() const { return m_pProfile; }
    // Questions go to this function instead of a message box (tests).
    void SetQuestionFunction(QuestionFn question) { m_question = std::move(question); }

    // Shows a folder's entries in the current sort; a path that is not a
    // folder empties the list. The folder on show read again keeps the
    // selected names, the current one and the scroll position. A folder of
    // more entries than the limit is read away from the window thread: the
    // list is empty until its rows come, and the folder's changes wait for
    // them.
    void DisplayFolder(const std::string& strFolder);
    void SetReadAwayAbove(size_t nEntries) { m_nReadAwayAbove = nEntries; }
    // Whether a folder is being read away from the window thread. While it
    // is, a line over the empty rows says so (GetReadingLabel), named for a
    // screen reader by its text.
    bool IsReading() const { return m_bReading; }
    QLabel* GetReadingLabel() const { return m_pReadingLabel; }
    // Shows the rows of the read away from the window thread once it is
    // done (posted by the reader; tests call it directly); false while it
    // is still reading.
    bool HandOverRead();
    std::string GetFolder() const { return m_pModel->Items().GetFolder(); }
    // The folder watch's changes (only while a folder is shown).
    void ApplyFolderChanges(const std::vector<SWatchAction>& actions);
    // Sorts by a column (the header shows it).
    void SortByColumn(const SShellSort& sort);
    SShellSort GetSort() const { return m_pModel->Items().GetSort(); }

    int GetRowCount() const { return m_pModel->rowCount(); }
    const SShellListItem& GetItem(int nRow) const { return m_pModel->Items().Item(nRow); }
    std::vector<int> GetSelectedRows() const;
    CShellListModel* GetModel() const { return m_pModel; }
    CShellHeaderCtrl* GetHeader() const { return m_pHeader; }

    // Command states.
    bool CanAddToProject() const;
    bool CanPreview() const;
    bool HasSelection() const { return !GetSelectedRows().empty(); }

    // Commands.
    void AddToProject();
    void EditFiles();
    bool CopyToClipboard();
    void SelectAllRows();
    // Moves the selected entries to the trash after asking; how many moved.
    int DeleteSelected();
    bool StartRename();
    // Selects the next row whose name holds the text (without regard to
    // case), from the selected one on and round from the top.
    void SelectByText(const QString& strText);
    // Opens the row: a folder is navigated to, a file goes to the project.
    void ActivateRow(int nRow);
    // A name typed into a row: renames the entry; false leaves the old name
    // (and a refused rename then says why).
    bool OnEndLabelEdit(int nRow, const QString& strText);

    // The full-screen preview of a file's row; rows that are folders or out
    // of range show nothing and leave the preview where it was.
    void ShowPreview(int nRow);
    // The preview's keys: the row before (0) or after (1) the previewed one,
    // the first (2) or the last (3).
    void OnPreviewNavigate(int32_t nCode);
    int GetPreviewRow() const { return m_nPreviewRow; }

    // Files dropped or pasted into the shown folder: always copied; copies of
    // files dragged from this list get new names.
    bool DropFiles(const QMimeData* pData, bool bFromHere);
    bool IsDragFromHere() const { return m_bDragFromHere; }

signals:
    void NavigateRequested(const QString& strFolder);
    void AddToProjectRequested(const QStringList& paths);
    void SendToEditorRequested(const QStringList& paths);

protected:
    void keyPressEvent(QKeyEvent* pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* pEvent) override;
    void dragMoveEvent(QDragMoveEvent* pEvent) override;
    void dropEvent(QDropEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    std::vector<SShellRow> Rows() const;
    SViewPlace TakePlace() const;
    void RestorePlace(const SViewPlace& place);
    bool Ask(const QString& strText);
    void SetColumnWidths();
    Qt::DropAction DropActionFor(const QDropEvent& event) const;
    void StopRead();
    void SetReading(bool bReading);
    void PlaceReadingLabel();

    CShellListModel* m_pModel = nullptr;
    CShellHeaderCtrl* m_pHeader = nullptr;
    CFilesIcons* m_pIcons = nullptr;
    const CColorProfile* m_pProfile = nullptr;
    QuestionFn m_question;
    bool m_bDragFromHere = false;
    int m_nPreviewRow = -1;

    // The read of a big folder away from the window thread.
    size_t m_nReadAwayAbove = 1000;
    std::unique_ptr<CWorkerThread> m_pReader;
    std::atomic<bool> m_readStop { false };
    std::mutex m_readMutex;
    CShellListItems m_readRows;
    bool m_bReadDone = false;
    bool m_bReading = false;
    QLabel* m_pReadingLabel = nullptr;

    // Where the user was in the folder read again, and the folder's
    // changes that came during the read, in order.
    SViewPlace m_readPlace;
    std::vector<SWatchAction> m_readActions;
};
