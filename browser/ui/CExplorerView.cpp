/*
 * Shows a project as a list of thumbnail groups and carries out its commands. It owns the
 * document, whose item callbacks point at the list control, along with the command actions, the
 * context menu and the key table that runs commands while the list has focus. A send of rows to
 * the editor runs on m_runner; its end comes back as a queued call on m_pSendContext and is kept
 * in m_pendingOutcome. Large project files are read on worker threads whose result comes back on
 * m_pOpenContext and is kept in m_pendingOpen. Both steps, and a requested next item, run only
 * from ApplyAtTopLevel, which waits while a modal dialog or popup is open.
 */
#include "browser/ui/CExplorerView.h"

#include "browser/app/BrowserCommands.h"
#include "browser/app/BrowserKeys.h"
#include "browser/app/CExplorerApp.h"
#include "browser/app/ProjectCommands.h"
#include "browser/app/ProjectReroot.h"
#include "browser/ui/CDlgDriveLetter.h"
#include "browser/ui/CThumbExplorerProject.h"
#include "browser/ui/KeyText.h"
#include "common/CommonFileName.h"
#include "common/PathStrings.h"
#include "image/core/AppServices.h"
#include "platform/HandOver.h"
#include "thumbs/ui/ThumbFileOps.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaObject>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace {

constexpr const char* kProjectFilter = "Velantrix project files(*.vxp)";

} // namespace

CExplorerView::CExplorerView(CExplorerSettings& settings, QWidget* pParent)
    : QWidget(pParent)
    , m_doc(settings)
    // Refresh is the project's key and does nothing here; a project command
    // that is disabled now takes its key and does nothing.
    , m_keys(
          ProjectKeys(), [](int32_t nId) { return nId == ID_REFRESH || IsProjectCommand(nId); },
          [this](int32_t nId) {
              if (nId != ID_REFRESH)
                  OnCommand(nId);
          })
    , m_pSendContext(std::make_unique<QObject>())
    , m_handOff(std::filesystem::path())
    , m_runner(m_handOff, [pContext = m_pSendContext.get()](std::function<void()> fn) {
        // The runner's calls are queued to m_pSendContext, so they run in that object's thread,
        // the one that made the view, and not on the sending side.
        QMetaObject::invokeMethod(pContext, HandedOver(std::move(fn)), Qt::QueuedConnection);
    })
{
    setObjectName(QStringLiteral("ExplorerView"));
    m_pOpenContext = std::make_unique<QObject>();
    // m_handOff is set up here, before any send can start.
    m_handOff.nTransferTimeoutMs = kEditorAnswerTimeoutMs;
    // Runs on the sending side when the editor asks the user something. It is posted to the view's
    // thread and changes the status only while a send is still busy, so a late notice after the
    // end leaves no asking text.
    m_handOff.pfnEditorAsking = [pContext = m_pSendContext.get(), this] {
        QMetaObject::invokeMethod(pContext, HandedOver([this] {
            if (!m_runner.IsBusy())
                return;
            m_bEditorAsking = true;
            emit StatusChanged(GetStatusText());
        }),
            Qt::QueuedConnection);
    };
    // Single-shot: ApplyAtTopLevel starts it again each time it finds a dialog or menu open, so
    // the pending steps are tried every kTopLevelRetryMs until the top level is reached.
    m_topLevelRetry.setSingleShot(true);
    m_topLevelRetry.setInterval(kTopLevelRetryMs);
    connect(&m_topLevelRetry, &QTimer::timeout, this, [this] { ApplyAtTopLevel(); });
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    m_pCtrl = new CThumbExplorerProject(this);
    pLayout->addWidget(m_pCtrl);

    // The document reads, replaces and creates its items through these callbacks on the list
    // control.
    m_doc.pfnGetItems = [this]() -> const GroupRows& { return m_pCtrl->GetRows(); };
    m_doc.pfnReplaceItems = [this](GroupRows rows) { m_pCtrl->ReplaceAllRows(std::move(rows)); };
    m_doc.pfnCreateItem = [this] { return m_pCtrl->CreateGroupItem(); };

    // The keys are the project's key table's (eventFilter); the texts show them.
    AddCommand(ID_PROJECT_EDIT, QStringLiteral("Edit\tEnter"));
    AddCommand(ID_PROJECT_EDIT_AND_MOVE, QStringLiteral("Move To Edition\tShift+Enter"));
    AddCommand(ID_PROJECT_BATCH, QStringLiteral("Batch Processing"));
    AddCommand(ID_PROJECT_OPEN_SOURCE, QStringLiteral("Open source location"));
    AddCommand(ID_PROJECT_CHANGE_DRIVE, QStringLiteral("Change drive letter"));
    AddCommand(ID_PROJECT_MERGE, QStringLiteral("Merge\tCtrl+M"));
    AddCommand(ID_PROJECT_SPLIT, QStringLiteral("Split"));
    AddCommand(ID_PROJECT_CUT, QStringLiteral("Cu&t\tCtrl+X"));
    AddCommand(ID_PROJECT_COPY, QStringLiteral("&Copy\tCtrl+C"));
    AddCommand(ID_PROJECT_PASTE, QStringLiteral("&Paste\tCtrl+V"));
    AddCommand(ID_PROJECT_REMOVE, QStringLiteral("Remove from Project\tDel"));
    AddCommand(ID_PROJECT_REMOVE_ALL, QStringLiteral("Remove All\tCtrl+Del"));
    AddCommand(ID_PROJECT_SELECT_ALL, QStringLiteral("Select All\tCtrl+A"));
    AddCommand(ID_PROJECT_PREVIEW, QStringLiteral("Preview\tCtrl+Enter"));
    AddCommand(ID_PROJECT_RENAME, QStringLiteral("Rename\tF2"));
    // While the list has the keyboard its keys are the project's table's;
    // Refresh has nothing to reload in a project, so its key is only taken.
    m_pCtrl->installEventFilter(this);

    m_pContextMenu = new QMenu(this);
    m_pContextMenu->setObjectName(QStringLiteral("Menu344"));
    // A 0 in this list stands for a separator.
    for (int nId : std::initializer_list<int> { ID_PROJECT_EDIT, ID_PROJECT_EDIT_AND_MOVE, ID_PROJECT_BATCH, 0,
             ID_PROJECT_MERGE, ID_PROJECT_SPLIT, 0, ID_PROJECT_CUT, ID_PROJECT_COPY, ID_PROJECT_PASTE, 0,
             ID_PROJECT_OPEN_SOURCE, ID_PROJECT_CHANGE_DRIVE, 0, ID_PROJECT_REMOVE, ID_PROJECT_REMOVE_ALL }) {
        if (nId == 0)
            m_pContextMenu->addSeparator();
        else
            m_pContextMenu->addAction(GetAction(nId));
    }
    m_pCtrl->setContextMenuPolicy(Qt::CustomContextMenu);
    // The commands are brought up to date just before the menu opens, so its entries match the
    // selection and clipboard at that moment.
    connect(m_pCtrl, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        UpdateCommands();
        m_pContextMenu->popup(m_pCtrl->viewport()->mapToGlobal(point));
    });
    // Files already in the project are added again and reported.
    m_pCtrl->SetNotifyFunction([this](CThumbGroupCtrl&, const QString& strText) { Report(strText.toStdString()); });
    connect(m_pCtrl, &CThumbExplorerProject::ItemsChanged, this, [this] { OnItemsChanged(); });
    connect(m_pCtrl, &CThumbExplorerProject::ActivateRequested, this, [this] { OnCommand(ID_PROJECT_EDIT); });
    connect(m_pCtrl->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        UpdateCommands();
        emit StatusChanged(GetStatusText());
    });
    UpdateCommands();
}

CExplorerView::~CExplorerView()
{
    // The send in flight ends within its time-out (a wait for an editor it
    // started ends at once); its outcome is dropped.
    m_handOff.bStop = true;
    m_runner.Wait();
    // Override cursors stack application-wide; restoring here keeps a busy cursor from outliving
    // the view.
    SetBusyCursor(false);
    // A read ends by itself (the project limits bound it); its items are
    // dropped.
    ReapReaders(true);
}

void CExplorerView::SetEditorProgram(std::function<std::filesystem::path()> pfnProgram)
{
    // The program is asked for each time a send needs the editor, and an empty function gives an
    // empty path. The pointer to bStop lets the destructor's stop reach that wait.
    m_handOff.pfnFindOrStartEditor = [this, pfnProgram = std::move(pfnProgram)] {
        return FindOrStartEditor(
            pfnProgram ? pfnProgram() : std::filesystem::path(), m_handOff.nStartedEditorWaitMs, &m_handOff.bStop);
    };
}

QAction* CExplorerView::AddCommand(int nId, const QString& strText)
{
    // Each command's action runs OnCommand with its id and carries the id as data. m_actions is
    // what UpdateCommands enables and disables; adding the same id twice replaces the map entry.
    auto* pAction = new QAction(strText, this);
    pAction->setObjectName(QStringLiteral("Command%1").arg(nId));
    pAction->setData(nId);
    connect(pAction, &QAction::triggered, this, [this, nId] { OnCommand(nId); });
    addAction(pAction);
    m_actions[nId] = pAction;
    return pAction;
}

QAction* CExplorerView::GetAction(int nId) const
{
    const auto it = m_actions.find(nId);
    return it != m_actions.end() ? it->second : nullptr;
}

bool CExplorerView::HasItems() const
{
    return m_pCtrl->GetRowCount() > 0;
}

QString CExplorerView::GetStatusText() const
{
    // For example, "Files in project: 12    Selected: 3", followed, while a send is busy, by the
    // sending text or the editor-asking text.
    const QString strText = QStringLiteral("Files in project: %1    Selected: %2")
                                .arg(m_pCtrl->GetRowCount())
                                .arg(static_cast<int>(m_pCtrl->GetSelectedRows().size()));
    if (!m_runner.IsBusy())
        return strText;
    return strText + QStringLiteral("    ") + QString::fromLatin1(m_bEditorAsking ? kEditorAskingText : kSendingText);
}

void CExplorerView::SetBusyCursor(bool bBusy)
{
    // Override cursors stack, so each set needs exactly one restore; a repeated true or false is
    // ignored.
    if (bBusy == m_bBusyCursor)
        return;
    m_bBusyCursor = bBusy;
    if (bBusy)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
}

void CExplorerView::UpdateCommands()
{
    // Gathers the state that IsProjectCommandEnabled decides from. The clipboard's files are read
    // on each call. bSending covers a project read as well, so the commands that need it stay off
    // during either.
    const std::vector<int> selected = m_pCtrl->GetSelectedRows();
    SProjectCommandState state;
    state.nRows = m_pCtrl->GetRowCount();
    state.nSelected = static_cast<int>(selected.size());
    state.bSameFolder = SelectedShareFolder(m_pCtrl->GetRows(), selected);
    state.bCanMerge = CanMergeRows(state.nRows, state.nSelected);
    state.bCanSplit = CanSplitRows(m_pCtrl->GetRows(), selected);
    state.bSelectedIsFile = selected.size() == 1 && m_pCtrl->IsFileRow(selected.front());
    state.bClipboardHasFiles = !ReadDropFiles(QGuiApplication::clipboard()->mimeData(), true).empty();
    state.bSending = IsSending() || IsOpening();
    for (auto& [nId, pAction] : m_actions)
        pAction->setEnabled(IsProjectCommandEnabled(nId, state));
}

void CExplorerView::Report(const std::string& strText)
{
    // A set pfnReport takes the text; without it, ShowErrorMessage shows it.
    if (pfnReport)
        pfnReport(strText);
    else
        ShowErrorMessage(strText);
}

void CExplorerView::EmitTitle()
{
    // A modified project's title gets " *", for example "Holiday *".
    emit TitleChanged(
        QString::fromStdString(m_doc.GetTitle()) + (m_doc.IsModified() ? QStringLiteral(" *") : QString()));
}

void CExplorerView::OnItemsChanged()
{
    // Any change from the list marks the document modified before the title is emitted, so the
    // title shows the mark at once.
    m_doc.SetModifiedFlag(true);
    EmitTitle();
    UpdateCommands();
    emit StatusChanged(GetStatusText());
}

bool CExplorerView::AddPaths(const std::vector<std::string>& paths)
{
    return m_pCtrl->AddFiles(-1, paths, true);
}

// ------------------------------------------------------------ hand-offs

bool CExplorerView::StartSend(EHandOffCommand eCommand, STransferList list, std::vector<const CThumbItemGroup*> items,
    std::vector<std::vector<std::string>> paths, bool bRemoveWhenTaken)
{
    // The kind is read before list is moved into the runner.
    const uint32_t nKind = list.fileListKind;
    // The completion keeps the item pointers and paths it was given, so OnSendDone removes the
    // rows that were sent even if the selection has changed since.
    const bool bStarted = m_runner.Start(std::move(list),
        [this, eCommand, nKind, items = std::move(items), paths = std::move(paths), bRemoveWhenTaken](
            EHandOff eResult, const std::string& strWhy) {
            SetBusyCursor(false);
            m_bEditorAsking = false;
            // The hand-off is over: the status line says so at once, also
            // while its outcome waits for a dialog to close or is reported.
            emit StatusChanged(GetStatusText());
            // The outcome is stored, not run: ApplyAtTopLevel runs it now or, while a dialog or
            // menu is open, once that has closed.
            m_pendingOutcome = [this, eCommand, nKind, eResult, strWhy, items, paths, bRemoveWhenTaken] {
                OnSendDone(eCommand, nKind, eResult, strWhy, items, paths, bRemoveWhenTaken);
            };
            ApplyAtTopLevel();
        });
    // The window goes on answering while the editor is found, started and
    // takes the list: the pointer and the status line say it is under way.
    if (bStarted)
        SetBusyCursor(true);
    UpdateCommands();
    emit StatusChanged(GetStatusText());
    return bStarted;
}

bool CExplorerView::SendRows(uint32_t nKind, const std::vector<int>& selection, bool bRemoveWhenTaken)
{
    // A batch kind sends Batch and a project-item kind NextItem. Any other kind sends
    // MoveToEdition when the rows go once taken, and Edit when they stay.
    const EHandOffCommand eCommand = nKind == FILE_LIST_KIND_BATCH ? EHandOffCommand::Batch
        : nKind == FILE_LIST_KIND_PROJECT_ITEM                     ? EHandOffCommand::NextItem
        : bRemoveWhenTaken                                         ? EHandOffCommand::MoveToEdition
                                                                   : EHandOffCommand::Edit;
    // The rows of a project being opened are about to be replaced.
    if (IsSending() || IsOpening()) {
        // A next-item request made during a send or a read is remembered, and ApplyAtTopLevel
        // sends it once both have ended. Any other request is dropped and false returned.
        if (nKind == FILE_LIST_KIND_PROJECT_ITEM)
            m_bNextItemPending = true;
        return false;
    }
    const GroupRows& rows = m_pCtrl->GetRows();
    // RowsForKind picks the row numbers that go out for the kind. Their item pointers and paths
    // are taken with them so the rows can be found again after the send.
    const std::vector<int> taken = RowsForKind(nKind, static_cast<int>(rows.size()), selection);
    std::vector<const CThumbItemGroup*> items;
    std::vector<std::vector<std::string>> paths;
    for (int nRow : taken) {
        items.push_back(rows[static_cast<size_t>(nRow)].get());
        paths.push_back(rows[static_cast<size_t>(nRow)]->GetFilePaths());
    }
    return StartSend(
        eCommand, BuildRowsTransferList(nKind, rows, taken), std::move(items), std::move(paths), bRemoveWhenTaken);
}

void CExplorerView::SendPaths(const std::vector<std::string>& paths)
{
    // Dropped while a send is busy.
    if (!IsSending())
        StartSend(EHandOffCommand::EditFiles, BuildPathsTransferList(paths), {}, {}, false);
}

void CExplorerView::SendFirstItem()
{
    // The project-item kind with removal: a row handed over goes once the editor has taken it.
    SendRows(FILE_LIST_KIND_PROJECT_ITEM, {}, true);
}

void CExplorerView::OnEditorRequest()
{
    // The request is recorded before it is tried, so it waits out a send, a read, a dialog or a
    // menu.
    m_bNextItemPending = true;
    ApplyAtTopLevel();
}

bool CExplorerView::IsAtTopLevel()
{
    // Top level means no modal dialog is active and no popup menu is open.
    return QApplication::activeModalWidget() == nullptr && QApplication::activePopupWidget() == nullptr;
}

void CExplorerView::ApplyAtTopLevel()
{
    // Inside a dialog's or a menu's own loop the rows may be in use (the
    // drive-letter dialog holds row numbers): wait until it has ended.
    if (!IsAtTopLevel()) {
        m_topLevelRetry.start();
        return;
    }
    // Each pending step is moved out and cleared before it runs, so one that stores a new step
    // does not have it wiped. The send's outcome runs before a finished read replaces the rows,
    // and the next item is sent last, from the rows as they are then.
    if (m_pendingOutcome) {
        const std::function<void()> outcome = std::move(m_pendingOutcome);
        m_pendingOutcome = nullptr;
        outcome();
    }
    if (m_pendingOpen) {
        const std::function<void()> open = std::move(m_pendingOpen);
        m_pendingOpen = nullptr;
        open();
    }
    if (m_bNextItemPending && !IsSending() && !IsOpening()) {
        m_bNextItemPending = false;
        SendFirstItem();
    }
}

void CExplorerView::OnSendDone(EHandOffCommand eCommand, uint32_t nKind, EHandOff eResult, const std::string& strWhy,
    const std::vector<const CThumbItemGroup*>& items, const std::vector<std::vector<std::string>>& paths,
    bool bRemoveWhenTaken)
{
    // Rows are removed only when the editor took them and the send asked for their removal.
    if (eResult == EHandOff::Taken && bRemoveWhenTaken && !items.empty())
        m_pCtrl->RemoveItems(items, paths);
    UpdateCommands();
    emit StatusChanged(GetStatusText()); // the window's commands follow the end of the hand-off
    // HandOffFailureText gives an empty text for an outcome that needs no report.
    if (const std::string strText = HandOffFailureText(eCommand, eResult, strWhy); !strText.empty())
        Report(strText);
    // Emitted after any removal and report, so listeners see the rows as they are after the
    // hand-off.
    emit HandOffFinished(static_cast<int>(nKind), static_cast<int>(eResult));
}

// ------------------------------------------------------------ commands

bool CExplorerView::OnCommand(int nId)
{
    // Ids that are not project commands return false for the caller to handle. Project commands
    // return true even when disabled, so their keys are taken.
    if (!IsProjectCommand(nId))
        return false;
    UpdateCommands();
    // Enablement is brought up to date before it is checked, so a key for a command that is not
    // available now does nothing.
    if (QAction* pAction = GetAction(nId); pAction != nullptr && !pAction->isEnabled())
        return true;
    const std::vector<int> selected = m_pCtrl->GetSelectedRows();
    switch (nId) {
    case ID_PROJECT_EDIT:
        SendRows(FILE_LIST_KIND_FILES, selected, false);
        break;
    case ID_PROJECT_EDIT_AND_MOVE:
        SendRows(FILE_LIST_KIND_FILES, selected, true);
        break;
    case ID_PROJECT_BATCH:
        SendRows(FILE_LIST_KIND_BATCH, selected, false);
        break;
    case ID_PROJECT_OPEN_SOURCE:
        OnOpenSourceFolder();
        break;
    case ID_PROJECT_CHANGE_DRIVE:
        OnChangeDriveLetter();
        break;
    case ID_PROJECT_MERGE:
        m_pCtrl->MergeSelected();
        break;
    case ID_PROJECT_SPLIT:
        m_pCtrl->SplitGroups();
        break;
    case ID_PROJECT_REMOVE:
        m_pCtrl->RemoveSelected();
        break;
    case ID_PROJECT_REMOVE_ALL:
        m_pCtrl->RemoveAll();
        break;
    case ID_PROJECT_COPY:
        m_pCtrl->CopyToClipboard();
        break;
    case ID_PROJECT_CUT:
        // Cut removes the selection only if the copy succeeded, so a failed copy loses nothing.
        if (m_pCtrl->CopyToClipboard())
            m_pCtrl->RemoveSelected();
        break;
    case ID_PROJECT_PASTE:
        m_pCtrl->Paste();
        break;
    case ID_PROJECT_SELECT_ALL:
        m_pCtrl->selectAll();
        break;
    case ID_PROJECT_PREVIEW:
        // Previews the first selected row, and only when the list allows a preview.
        if (m_pCtrl->CanPreview() && !selected.empty())
            m_pCtrl->ShowPreview(selected.front());
        break;
    case ID_PROJECT_RENAME:
        m_pCtrl->StartRename();
        break;
    default:
        break;
    }
    UpdateCommands();
    emit StatusChanged(GetStatusText());
    return true;
}

bool CExplorerView::eventFilter(QObject* pObject, QEvent* pEvent)
{
    // Only the list's own keys: the label editor's keys that it leaves
    // (Enter ending a rename) come up to the list as well. The window's own
    // focus child: after a command's dialog the key press arrives before
    // the window system has given the window back its activation.
    if (pObject == m_pCtrl && pObject == window()->focusWidget() && m_keys.Filter(pEvent))
        return true;
    return QWidget::eventFilter(pObject, pEvent);
}

void CExplorerView::OnOpenSourceFolder()
{
    const std::vector<int> selected = m_pCtrl->GetSelectedRows();
    // Works only when the selected rows share one folder; the first selected row gives the folder
    // that is shown.
    if (selected.empty() || !SelectedShareFolder(m_pCtrl->GetRows(), selected))
        return;
    const std::string strFolder = SourceFolderOf(*m_pCtrl->GetRowItem(selected.front()));
    if (!strFolder.empty())
        emit NavigateRequested(PathToQString(strFolder));
}

void CExplorerView::OnChangeDriveLetter()
{
    const GroupRows& rows = m_pCtrl->GetRows();
    if (rows.empty())
        return;
    const std::vector<int> selected = m_pCtrl->GetSelectedRows();
    // The reference row is the first selected one, or row 0 when nothing is selected. Its path
    // chooses the form: a drive-letter path gets the letter form, any other path the folder form.
    const int nReference = selected.empty() ? 0 : selected.front();
    const std::string strReference = rows[static_cast<size_t>(nReference)]->GetDisplayItem().GetPath();
    auto run = [this](CDlgDriveLetter& dialog) {
        // A set pfnRunDriveDialog answers the dialog in place of exec.
        return pfnRunDriveDialog ? pfnRunDriveDialog(dialog) : dialog.exec() == QDialog::Accepted;
    };
    PathRewrite rewrite;
    if (IsDriveLetterPath(strReference)) {
        CDlgDriveLetter dialog(strReference.front(), this);
        if (!run(dialog))
            return;
        const char cLetter = dialog.GetLetter();
        rewrite = [cLetter](const std::string& strPath) { return ReplaceDriveLetter(strPath, cLetter); };
    } else {
        const std::string strUser = CurrentUserName();
        std::vector<std::string> paths = rows[static_cast<size_t>(nReference)]->GetFilePaths();
        // The folder choices come from the reference row's paths first, then from each selected
        // row, or from every row when nothing is selected.
        for (size_t nRow = 0; nRow < rows.size(); ++nRow) {
            if (selected.empty()
                || std::find(selected.begin(), selected.end(), static_cast<int>(nRow)) != selected.end())
                for (std::string& strPath : rows[nRow]->GetFilePaths())
                    paths.push_back(std::move(strPath));
        }
        CDlgDriveLetter dialog(LeadingFolders(paths, strUser), MountedFolders(strUser), this);
        if (!run(dialog))
            return;
        const std::string strOld = dialog.GetOldFolder();
        const std::string strNew = dialog.GetNewFolder();
        rewrite = [strOld, strNew](const std::string& strPath) { return ReplacePathPrefix(strPath, strOld, strNew); };
    }
    // The chosen rewrite is applied by RewriteRows to the rows in selected.
    m_pCtrl->RewriteRows(selected, rewrite);
}

// ------------------------------------------------------------ document

bool CExplorerView::SaveModified()
{
    // An unmodified document passes at once. Cancel stops the caller's action, Yes passes on
    // whether the save succeeded, and No goes on without saving.
    if (!m_doc.IsModified())
        return true;
    const int32_t nAnswer
        = ShowMessageBox("Save changes to " + m_doc.GetTitle() + "?", MB_YESNOCANCEL | MB_ICONQUESTION);
    if (nAnswer == IDCANCEL)
        return false;
    if (nAnswer == IDYES)
        return SaveDocument();
    return true;
}

bool CExplorerView::NewDocument()
{
    if (!SaveModified())
        return false;
    SupersedeReading();
    m_doc.OnNewDocument();
    EmitTitle();
    UpdateCommands();
    emit StatusChanged(GetStatusText());
    return true;
}

bool CExplorerView::OpenDocument(const std::string& strPath)
{
    // A path is a project when ProjectFileFor leaves it unchanged. Only then are unsaved changes
    // asked about; any other path goes straight to OnOpenDocument.
    const bool bProject = CExplorerDoc::ProjectFileFor(strPath) == strPath;
    if (bProject && !SaveModified())
        return false;
    if (bProject) {
        // A read still under way is superseded first, so its result is dropped when it arrives.
        SupersedeReading();
        std::error_code error;
        const uintmax_t nSize = std::filesystem::file_size(strPath, error);
        // Files larger than kInlineOpenBytes are read on a worker. If the size cannot be read, the
        // file is opened directly.
        if (!error && nSize > kInlineOpenBytes)
            return StartReading(strPath);
    }
    return FinishOpen(m_doc.OnOpenDocument(strPath));
}

bool CExplorerView::FinishOpen(const CExplorerDoc::SOpenResult& result)
{
    switch (result.eResult) {
    // The document asks for a folder to be shown in place of a project; with no folder nothing is
    // emitted.
    case CExplorerDoc::EOpen::Navigate:
        if (!result.strFolder.empty())
            emit NavigateRequested(PathToQString(result.strFolder));
        return true;
    case CExplorerDoc::EOpen::Failed:
        Report(result.strError);
        return false;
    case CExplorerDoc::EOpen::Opened:
        break;
    }
    EmitTitle();
    UpdateCommands();
    emit StatusChanged(GetStatusText());
    emit ProjectOpened();
    EmitProjectFileUsed();
    return true;
}

void CExplorerView::SupersedeReading()
{
    if (!IsOpening())
        return;
    // A new generation makes OnReadDone drop the running read's result, and clearing m_pendingOpen
    // drops one that has arrived but is still waiting for the top level.
    ++m_nOpenGeneration;
    m_strOpening.clear();
    m_pendingOpen = nullptr;
    m_pCtrl->setEnabled(true);
    UpdateCommands();
}

void CExplorerView::ReapReaders(bool bWait)
{
    // With bWait every reader is joined and the list emptied. Without it, readers that have ended
    // are dropped and the running ones are kept.
    std::vector<std::unique_ptr<CWorkerThread>> running;
    for (auto& pReader : m_readers) {
        if (bWait)
            pReader->Join();
        else if (!pReader->HasEnded())
            running.push_back(std::move(pReader));
    }
    m_readers = std::move(running);
}

bool CExplorerView::StartReading(const std::string& strPath)
{
    ReapReaders(false);
    // Each read gets its own generation: a read started as 4 and then superseded by 5 is dropped
    // by OnReadDone.
    const uint64_t nGeneration = ++m_nOpenGeneration;
    // The items are plain group items, as the list's own factory makes
    // them; the reader touches no widget.
    auto pReader = std::make_unique<CWorkerThread>(
        [this, pContext = m_pOpenContext.get(), nGeneration, strPath] {
            // The result goes to the view's thread inside a shared pointer, so the queued call,
            // which must be copyable, can carry it and move it out.
            auto pRead = std::make_shared<CExplorerDoc::SReadProject>(
                CExplorerDoc::ReadProjectFile(strPath, [] { return std::make_unique<CThumbItemGroup>(); }));
            QMetaObject::invokeMethod(pContext, HandedOver([this, nGeneration, strPath, pRead] {
                OnReadDone(nGeneration, strPath, std::move(*pRead));
            }),
                Qt::QueuedConnection);
            return 0u;
        },
        ThreadPriority::Normal);
    m_strOpening = strPath;
    // The list is disabled while the read runs, and UpdateCommands sees IsOpening, so the sending
    // commands are off.
    m_pCtrl->setEnabled(false);
    UpdateCommands();
    // Resume starts the worker. m_readers keeps it so that ReapReaders can drop or join it.
    pReader->Resume();
    m_readers.push_back(std::move(pReader));
    return true;
}

void CExplorerView::OnReadDone(uint64_t nGeneration, const std::string& strPath, CExplorerDoc::SReadProject read)
{
    ReapReaders(false);
    // Both the generation and the path must match, so a read for an earlier open, or one that was
    // superseded, is dropped.
    if (nGeneration != m_nOpenGeneration || m_strOpening != strPath)
        return;
    // The rows are replaced at the top level only: a dialog open now may
    // hold row numbers.
    auto pRead = std::make_shared<CExplorerDoc::SReadProject>(std::move(read));
    // The stored step re-enables the list and applies the read through the document; FinishOpen
    // then reports an error or announces the project.
    m_pendingOpen = [this, strPath, pRead] {
        m_strOpening.clear();
        m_pCtrl->setEnabled(true);
        FinishOpen(m_doc.ApplyRead(strPath, std::move(*pRead)));
        UpdateCommands();
    };
    ApplyAtTopLevel();
}

bool CExplorerView::OpenDocumentDialog()
{
    std::string strPath;
    if (pfnAskFileName)
        strPath = pfnAskFileName(false);
    else
        strPath = QFileDialog::getOpenFileName(
            this, QStringLiteral("Open project"), QString(), QString::fromLatin1(kProjectFilter))
                      .toStdString();
    // An empty answer means the chooser was cancelled, and false is returned without opening.
    return !strPath.empty() && OpenDocument(strPath);
}

void CExplorerView::EmitProjectFileUsed()
{
    std::error_code error;
    // Emits the absolute, normalised path: "a/../b.vxp" with the current directory "/home/user"
    // becomes "/home/user/b.vxp". A document without a path emits nothing.
    const std::filesystem::path path = std::filesystem::absolute(m_doc.GetPathName(), error);
    if (!error && !m_doc.GetPathName().empty())
        emit ProjectFileUsed(QString::fromStdString(path.lexically_normal().string()));
}

bool CExplorerView::SaveDocument()
{
    // A document with no path asks for a name; otherwise it saves over its own file without
    // asking.
    if (m_doc.GetPathName().empty())
        return SaveDocumentAs();
    return SaveDocumentAs(m_doc.GetPathName());
}

std::string CExplorerView::AskSaveFileName()
{
    std::string strStart = m_doc.GetPathName();
    // Loops until a name is confirmed or the chooser is cancelled. The replace question is about
    // the name that ProjectFileFor makes from the typed one.
    for (;;) {
        // The chooser asks nothing itself: the question is about the file
        // the save really writes, the name with the project extension.
        const std::string strTyped = pfnAskFileName
            ? pfnAskFileName(true)
            : QFileDialog::getSaveFileName(this, QStringLiteral("Save project"), QString::fromStdString(strStart),
                QString::fromLatin1(kProjectFilter), nullptr, QFileDialog::DontConfirmOverwrite)
                  .toStdString();
        if (strTyped.empty())
            return {};
        const std::string strFile = CExplorerDoc::ProjectFileFor(strTyped);
        std::error_code error;
        if (!std::filesystem::exists(strFile, error)
            || ShowMessageBox(ReplaceFileQuestion(strFile), MB_YESNO | MB_ICONWARNING) == IDYES)
            return strFile;
        // No: the chooser again, with the name as it was typed.
        strStart = strTyped;
    }
}

bool CExplorerView::SaveDocumentAs(const std::string& strPath)
{
    // An empty path means ask. A failed save reports the document's error and leaves the title as
    // it was.
    std::string strFile = strPath.empty() ? AskSaveFileName() : strPath;
    if (strFile.empty())
        return false;
    std::string strError;
    if (!m_doc.OnSaveDocument(strFile, &strError)) {
        Report(strError);
        return false;
    }
    EmitTitle();
    EmitProjectFileUsed();
    return true;
}
