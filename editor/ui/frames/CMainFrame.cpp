/*
 * The program's main window holds the editing frames as tabs and builds its actions, menus,
 * toolbar and shortcuts from the command table. Every command goes through m_router, which is
 * handed the active frame's view, the frame, the document's commands, the window and the
 * application commands. A timer's idle update asks the same route for each action's enabled,
 * checked and text state, then refreshes the status panes, tab texts and title. The window also
 * takes dropped files, saves and restores its layout, and turns posted window messages into the
 * busy indicator, notifications and the save after processing. Create must run after the
 * constructor.
 */
#include "editor/ui/frames/CMainFrame.h"

#include "common/DesktopOpen.h"
#include "common/HelpLinks.h"
#include "common/MessageBoxes.h"
#include "common/ProgramLink.h"
#include "common/WindowMessageTarget.h"
#include "common/ui/CAnimated.h"
#include "editor/app/commands/CommandTable.h"
#include "editor/app/commands/ControlKeys.h"
#include "editor/app/commands/DocCommandTarget.h"
#include "editor/app/commands/ToolbarIcons.h"
#include "editor/app/dialogs/FilePrompts.h"
#include "editor/app/dialogs/PopupNotification.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/views/WindowPlacement.h"
#include "editor/ui/frames/CBatchFrame.h"
#include "editor/ui/frames/CEditorDocTemplate.h"
#include "editor/ui/frames/CEditorFrame.h"
#include "editor/ui/frames/CommandKeys.h"
#include "editor/ui/frames/ToolbarPictures.h"
#include "editor/ui/panel/CProcessingProgress.h"
#include "editor/ui/panel/CProcessingWnd.h"
#include "platform/LinkSocket.h"
#include "thumbs/CThumbItemFile.h"
#include "thumbs/ui/ThumbFileOps.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// Set by the constructor. The destructor clears it only while it still points at that window.
// GetMainFrame returns it.
CMainFrame* g_pMainFrame = nullptr;

constexpr const char* kSettings = "Settings";
constexpr const char* kWindowPosition = "Window Position";
constexpr const char* kCommandBars = "CommandBars";

QString Q(const std::string& strText)
{
    return QString::fromStdString(strText);
}

// What dropping the drag's data would do. Drags from this program's own
// windows (the strip's images) open nothing here.
SMainFrameDrop DecideDrop(const QDropEvent& event)
{
    // Only drags from other programs that carry URLs are decided. An empty SMainFrameDrop takes
    // nothing.
    if (event.source() != nullptr || event.mimeData() == nullptr || !event.mimeData()->hasUrls())
        return {};
    return CMainFrameDrop::Decide(event.mimeData()->urls());
}

// The action a taken drop answers: the files are read, never moved away
// (a source told "move" would delete them).
Qt::DropAction DropActionOf(const QDropEvent& event)
{
    // Copy is preferred over link. A drag that offers only move gets IgnoreAction and is refused.
    if (event.possibleActions() & Qt::CopyAction)
        return Qt::CopyAction;
    if (event.possibleActions() & Qt::LinkAction)
        return Qt::LinkAction;
    return Qt::IgnoreAction;
}

} // namespace

// The application's commands on the route: new and open project, exit,
// the external-editor switch, configuration, the update check and About.
class CMainFrame::CAppCommands : public ICommandTarget {
public:
    explicit CAppCommands(CMainFrame& frame)
        : m_frame(frame)
    {
    }

    bool OnCommand(int32_t nId) override
    {
        switch (nId) {
        case ID_FILE_NEW:
            // The batch documents are saved and closed first. When that is refused, the command
            // still counts as handled.
            if (m_frame.SaveAndCloseBatchDocuments())
                m_frame.GetDocTemplate().OpenDocumentFile(std::string(), true);
            return true;
        case ID_FILE_OPEN: {
            if (!m_frame.SaveAndCloseBatchDocuments())
                return true;
            SFilePrompt prompt;
            prompt.bMustExist = true;
            prompt.filters.push_back({ "Velantrix Files", { "*.vxh" } });
            prompt.filters.push_back({ "All Files", { "*.*" } });
            std::vector<std::filesystem::path> paths;
            // Only the first chosen path is opened.
            if (PromptForFiles(prompt, paths) && !paths.empty())
                m_frame.GetDocTemplate().OpenDocumentFile(paths.front().string(), true);
            return true;
        }
        case ID_APP_EXIT:
            m_frame.close();
            return true;
        case ID_IMAGE_TRANSFER:
            // Only the setting flips; OnUpdateCommand reads it back as the check mark.
            theApp.settings.bRunExternalEditor = !theApp.settings.bRunExternalEditor;
            return true;
        case ID_CONFIGURATION:
            theApp.OnConfiguration();
            return true;
        case ID_CHECK_FOR_UPDATES:
            theApp.OnCheckForUpdates();
            return true;
        case ID_APP_ABOUT:
            theApp.OnAppAbout();
            return true;
        default:
            break;
        }
        // Ids outside the recent-file range and the cases above are not handled here.
        if (nId < ID_FILE_MRU_FIRST || nId > ID_FILE_MRU_LAST)
            return false;
        // A file of the list that has gone is taken off it with a message.
        if (m_frame.SaveAndCloseBatchDocuments())
            theApp.recentFiles.Open(nId, [this](const std::string& strPath) {
                // A null document from the template counts as a failed open.
                return m_frame.GetDocTemplate().OpenDocumentFile(strPath, true) != nullptr;
            });
        return true;
    }

    bool OnUpdateCommand(CCmdUI& ui) override
    {
        switch (ui.GetId()) {
        case ID_FILE_NEW:
        case ID_FILE_OPEN:
        case ID_APP_EXIT:
        case ID_CONFIGURATION:
        case ID_CHECK_FOR_UPDATES:
        case ID_APP_ABOUT:
            ui.Enable();
            return true;
        case ID_IMAGE_TRANSFER:
            ui.Enable();
            ui.SetCheck(theApp.settings.bRunExternalEditor ? 1 : 0);
            return true;
        default:
            break;
        }
        if (ui.GetId() < ID_FILE_MRU_FIRST || ui.GetId() > ID_FILE_MRU_LAST)
            return false;
        // The item of an entry shows its path; without entries the first
        // item stays, disabled, as the list's place.
        const std::string strText = theApp.recentFiles.GetMenuText(ui.GetId());
        // An id without an entry gets empty text and is disabled. The first id keeps "Recent File"
        // as the list's place, and OnIdleUpdate hides the other ids.
        ui.Enable(!strText.empty());
        ui.SetText(strText.empty() ? "Recent File" : strText);
        return true;
    }

private:
    CMainFrame& m_frame;
};

CMainFrame* GetMainFrame()
{
    return g_pMainFrame;
}

CMainFrame::CMainFrame(QWidget* pParent)
    : QMainWindow(pParent)
    , m_pTemplate(std::make_unique<CEditorDocTemplate>(this))
    , m_pAppCommands(std::make_unique<CAppCommands>(*this))
    , m_router([this] {
        std::vector<ICommandTarget*> targets;
        // Without an active frame, the route starts at the document's commands.
        CEditorFrame* pFrame = GetActiveFrame();
        if (pFrame != nullptr) {
            targets.push_back(pFrame->GetActiveViewTarget());
            targets.push_back(pFrame);
        }
        CVelantrixDoc* pDoc = m_pTemplate->GetDocument();
        // The document command target is made again only when the template's document changes, so
        // the same one serves every route of one document.
        if (pDoc != m_pDocCommandsOf) {
            m_pDocCommands = pDoc != nullptr ? std::make_unique<CDocCommandTarget>(*pDoc) : nullptr;
            if (m_pDocCommands != nullptr)
                m_pDocCommands->m_pfnContext = [this] {
                    // The white-balance commands change the slot the window shows.
                    STaskCommandContext context;
                    // The slot is read at each call, from the processing window of the active
                    // files frame; in any other frame the context keeps its default.
                    if (auto* pFiles = dynamic_cast<CFilesFrame*>(GetActiveFrame()))
                        if (const CProcessingWnd* pWnd = GetProcessingWnd(pFiles))
                            context.nWhiteBalanceSlot = pWnd->GetContext().nWhiteBalanceSlot;
                    return context;
                };
            m_pDocCommandsOf = pDoc;
        }
        // The router is handed the targets in this order: view, frame, document, window,
        // application commands.
        targets.push_back(m_pDocCommands.get());
        targets.push_back(this);
        targets.push_back(m_pAppCommands.get());
        return targets;
    })
{
    // The pointer is set before Create, so code run while the window is built can reach
    // GetMainFrame.
    g_pMainFrame = this;
    setObjectName(QStringLiteral("MainFrame"));
    setWindowTitle(QStringLiteral("Velantrix"));
    // Messages posted to m_pTarget come back as OnWindowMessage. Documents reach the target
    // through SetMainWindowTarget, which the destructor clears only while it is still this one.
    m_pTarget = std::make_shared<CWindowMessageTarget>([this](const SPostedMessage& m) { OnWindowMessage(m); });
    CDocument::SetMainWindowTarget(m_pTarget.get());
}

CMainFrame::~CMainFrame()
{
    // Covers a window deleted without a closeEvent or aboutToQuit having saved the layout.
    if (!m_bLayoutSaved)
        SaveLayout();
    // Only the pointer is cleared; the timer is a child of the window and goes with it.
    m_pIdleTimer = nullptr;
    // The project goes while the window and its target still exist.
    m_pTemplate->CloseAllDocuments();
    DestroyBatchDocuments();
    m_pDocCommands.reset();
    theApp.pfnMainWindowMessage = nullptr;
    if (CDocument::GetMainWindowTarget() == m_pTarget.get())
        CDocument::SetMainWindowTarget(nullptr);
    if (g_pMainFrame == this)
        g_pMainFrame = nullptr;
}

bool CMainFrame::Create()
{
    const int32_t nDpi = theApp.nScreenDpi > 0 ? theApp.nScreenDpi : 96;
    // The start size scales by dpi/96: at 144 dpi it is 1920 by 1200. A dpi of 0 or below counts
    // as 96.
    resize(1280 * nDpi / 96, 800 * nDpi / 96);

    // The actions must exist first: the toolbar, the menus and the accelerators all find them by
    // id through GetAction.
    CreateActions();
    // Every key a focused control uses passes here before the shortcuts
    // are looked up, in this window and in panes floated out of it.
    qApp->installEventFilter(this);

    // The toolbar "Standard".
    m_pToolBar = addToolBar(QStringLiteral("Standard"));
    m_pToolBar->setObjectName(QStringLiteral("Standard"));
    // The icon size is scaled by dpi/96, like the window.
    const int nPicture = kToolbarIconSize * nDpi / 96;
    m_pToolBar->setIconSize(QSize(nPicture, nPicture));
    m_pToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (int32_t nId : GetToolbarButtons(IDR_TOOLBAR_STANDARD))
        if (QAction* pAction = GetAction(nId)) {
            pAction->setIcon(ToolbarIcon(nId));
            m_pToolBar->addAction(pAction);
        }

    // The status bar: messages, progress, busy indicator.
    QStatusBar* pStatus = statusBar();
    pStatus->setObjectName(QStringLiteral("StatusBar"));
    m_pMessagePane = new QLabel(QStringLiteral(" "), pStatus);
    m_pMessagePane->setObjectName(QStringLiteral("Pane1600"));
    // The pane is at least as wide as 76 spaces in its own font, plus 16 pixels for the 8-pixel
    // margins on each side.
    m_pMessagePane->setMinimumWidth(
        m_pMessagePane->fontMetrics().horizontalAdvance(QString(76, QLatin1Char(' '))) + 16);
    m_pMessagePane->setContentsMargins(8, 0, 8, 0);
    pStatus->addWidget(m_pMessagePane, 1);
    m_pProgress = new CProcessingProgress(pStatus);
    m_pProgress->setObjectName(QStringLiteral("Pane1601"));
    m_pProgress->setRange(0, 100);
    m_pProgress->setValue(0);
    m_pProgress->setFixedWidth(200);
    m_pProgress->setVisible(false);
    pStatus->addPermanentWidget(m_pProgress);
    setAcceptDrops(true);
    m_pBusy = new CAnimated(pStatus);
    m_pBusy->setObjectName(QStringLiteral("AnimationCtrl"));
    m_pBusy->SetFrameSize(18);
    m_pBusy->SetStripWidth(108);
    m_pBusy->SetPeriod(100);
    // Create fails when the busy animation cannot be loaded; what was built so far stays.
    if (!m_pBusy->LoadAnimation())
        return false;
    pStatus->addPermanentWidget(m_pBusy);

    // The tab workspace, black behind the frames; a tab never closes by
    // itself.
    m_pTabs = new QTabWidget(this);
    m_pTabs->setObjectName(QStringLiteral("TabWorkspace"));
    m_pTabs->setDocumentMode(true);
    // There are no close buttons; a frame leaves only through RemoveFrame.
    m_pTabs->setTabsClosable(false);
    m_pTabs->setStyleSheet(QStringLiteral("QTabWidget::pane { background: black; border: 0; }"));
    setCentralWidget(m_pTabs);
    // Each tab switch activates the new frame and swaps the menu and keys.
    connect(m_pTabs, &QTabWidget::currentChanged, this, [this] { OnActiveTabChanged(); });

    BuildMenuBar(IDR_MAINFRAME);
    ApplyAccelerators(IDR_MAINFRAME);
    // Runs after the "Standard" toolbar exists, so restoreState can find it by its object name.
    RestoreLayout();

    m_pIdleTimer = new QTimer(this);
    m_pIdleTimer->setInterval(kIdleUpdateMs);
    connect(m_pIdleTimer, &QTimer::timeout, this, [this] { OnIdleUpdate(); });
    m_pIdleTimer->start();
    // The layout is also saved at quit, for a window that gets no closeEvent.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { SaveLayout(); });
    // Every busy start and end of the program reaches the indicator.
    theApp.pfnMainWindowMessage = [this](const SPostedMessage& message) { OnWindowMessage(message); };
    SetBusyEndTarget(m_pTarget);
    return true;
}

namespace {

EFocusedControl FocusedControlOf(const QWidget* pWidget)
{
    // A non-editable combo box counts as a choice list; an editable one falls through to Other.
    if (qobject_cast<const QAbstractButton*>(pWidget) != nullptr)
        return EFocusedControl::Button;
    if (qobject_cast<const QAbstractSlider*>(pWidget) != nullptr)
        return EFocusedControl::Slider;
    if (const auto* pCombo = qobject_cast<const QComboBox*>(pWidget); pCombo != nullptr && !pCombo->isEditable())
        return EFocusedControl::ChoiceList;
    return EFocusedControl::Other;
}

} // namespace

bool CMainFrame::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    // The application-wide filter sees every object's events. Only a ShortcutOverride sent to the
    // focused widget is examined here.
    if (pEvent->type() == QEvent::ShortcutOverride && pWatched->isWidgetType()
        && pWatched == QApplication::focusWidget()) {
        const auto& key = static_cast<const QKeyEvent&>(*pEvent);
        if (FocusedControlUsesKey(FocusedControlOf(static_cast<QWidget*>(pWatched)), key.key(), key.modifiers())) {
            // Accepted: no shortcut runs, and the key press goes to the
            // control.
            pEvent->accept();
            return true;
        }
    }
    return QMainWindow::eventFilter(pWatched, pEvent);
}

// ---------------------------------------------------------------------------
// Commands

void CMainFrame::CreateActions()
{
    for (const SCommandInfo& info : GetCommandTable()) {
        // Each command table entry gets one action, owned by the window, with its id as data and
        // "Command<id>" as name. m_actions maps the id to the action.
        auto* pAction = new QAction(Q(CommandMenuText(info)), this);
        pAction->setObjectName(QStringLiteral("Command%1").arg(info.nId));
        pAction->setData(info.nId);
        pAction->setStatusTip(Q(info.strPrompt));
        pAction->setToolTip(Q(CommandTooltip(info)));
        pAction->setShortcutContext(Qt::WindowShortcut);
        const int32_t nId = info.nId;
        // Triggering goes through ExecuteCommand, so the route checks again at that moment whether
        // the command is enabled.
        connect(pAction, &QAction::triggered, this, [this, nId] { ExecuteCommand(nId); });
        addAction(pAction);
        m_actions[nId] = pAction;
    }
}

QAction* CMainFrame::GetAction(int32_t nId) const
{
    auto it = m_actions.find(nId);
    return it != m_actions.end() ? it->second : nullptr;
}

bool CMainFrame::ExecuteCommand(int32_t nId)
{
    // The command runs only if the route enables it now, even when the action looked enabled at
    // the last idle update. Otherwise it returns false without running.
    const CCmdUI ui = m_router.Update(nId);
    bool bDone = false;
    if (ui.IsEnabled())
        bDone = m_router.Execute(nId);
    // The state the command left (a toggle flips back when it was refused).
    if (QAction* pAction = GetAction(nId)) {
        // Asked again after running, so a checkable action such as full screen shows the state the
        // command left.
        const CCmdUI after = m_router.Update(nId);
        if (pAction->isCheckable())
            pAction->setChecked(after.GetCheck() != 0);
    }
    return bDone;
}

CCmdUI CMainFrame::UpdateCommand(int32_t nId) const
{
    return m_router.Update(nId);
}

void CMainFrame::BuildMenuBar(int32_t nMenuId)
{
    // The bar is rebuilt only when the menu id changes; tabs with the same menu keep it.
    if (m_nMenuId == nMenuId)
        return;
    m_nMenuId = nMenuId;
    QMenuBar* pBar = menuBar();
    pBar->clear();
    // The menu list is flat. kPopup opens a submenu under the top of the stack, or on the bar when
    // the stack is empty, and kEnd closes it. Separators and commands outside any popup are
    // dropped, as are ids without an action.
    std::vector<QMenu*> stack;
    for (const SMenuEntry& entry : GetMenu(nMenuId)) {
        switch (entry.kind) {
        case SMenuEntry::kPopup: {
            QMenu* pMenu = stack.empty() ? pBar->addMenu(Q(entry.strTitle)) : stack.back()->addMenu(Q(entry.strTitle));
            // Opening any menu first runs an idle update, so its items show the current state.
            connect(pMenu, &QMenu::aboutToShow, this, [this] { OnIdleUpdate(); });
            stack.push_back(pMenu);
            break;
        }
        case SMenuEntry::kEnd:
            if (!stack.empty())
                stack.pop_back();
            break;
        case SMenuEntry::kSeparator:
            if (!stack.empty())
                stack.back()->addSeparator();
            break;
        case SMenuEntry::kCommand:
            if (QAction* pAction = GetAction(entry.nId); pAction != nullptr && !stack.empty())
                stack.back()->addAction(pAction);
            break;
        }
    }
}

void CMainFrame::ApplyAccelerators(int32_t nTableId)
{
    for (auto& [nId, pAction] : m_actions) {
        QList<QKeySequence> keys;
        // Every action's shortcuts are replaced, so a command without keys in the table loses any
        // it had.
        for (const std::string& strKey : GetCommandKeys(nTableId, nId))
            keys.push_back(KeySequenceOf(strKey));
        pAction->setShortcuts(keys);
    }
}

void CMainFrame::OnIdleUpdate()
{
    ReleaseEndedBatchDocuments();
    for (auto& [nId, pAction] : m_actions) {
        const CCmdUI ui = m_router.Update(nId);
        pAction->setEnabled(ui.IsEnabled());
        // Once an action reports a check or radio state it stays checkable; its checked state then
        // follows GetCheck at every update.
        if (ui.GetCheck() != 0 || ui.IsRadio())
            pAction->setCheckable(true);
        if (pAction->isCheckable())
            pAction->setChecked(ui.GetCheck() != 0);
        if (ui.GetText().has_value())
            pAction->setText(Q(*ui.GetText()));
        if (nId >= ID_FILE_MRU_FIRST && nId <= ID_FILE_MRU_LAST)
            pAction->setVisible(ui.IsEnabled() || nId == ID_FILE_MRU_FIRST);
    }
    UpdateStatusPanes();
    CVelantrixDoc* pDoc = m_pTemplate->GetDocument();
    // Every frame of the project shows its title on its tab.
    for (int nIndex = 0; pDoc != nullptr && nIndex < m_pTabs->count(); ++nIndex)
        if (m_pTabs->tabText(nIndex) != Q(pDoc->GetTitle()))
            m_pTabs->setTabText(nIndex, Q(pDoc->GetTitle()));
    if (CEditorFrame* pFrame = GetActiveFrame()) {
        // Only a files frame has an idle refresh of its panes.
        if (auto* pFiles = dynamic_cast<CFilesFrame*>(pFrame))
            pFiles->OnIdleUpdate();
    }
    const QString strTitle
        = pDoc != nullptr ? Q(pDoc->GetTitle()) + QStringLiteral(" - Velantrix") : QStringLiteral("Velantrix");
    if (windowTitle() != strTitle)
        setWindowTitle(strTitle);
}

void CMainFrame::UpdateStatusPanes()
{
    SStatusPanes panes;
    if (CVelantrixDoc* pDoc = m_pTemplate->GetDocument())
        panes = pDoc->GetStatusPanes();
    // The view's tool under the mouse speaks first.
    if (CEditorFrame* pFrame = GetActiveFrame(); pFrame != nullptr && pFrame->GetActiveViewTarget() != nullptr) {
        CCmdUI ui(ID_INDICATOR_PROGRESS_TEXT);
        // The view's text replaces the document's message only when the view handles the command
        // and sets a text.
        if (pFrame->GetActiveViewTarget()->OnUpdateCommand(ui) && ui.GetText().has_value())
            panes.strText = *ui.GetText();
    }
    const QString strText = Q(panes.strText);
    if (m_pMessagePane->text() != strText)
        m_pMessagePane->setText(strText);
    // isVisibleTo(this) compares with the wanted state even while the window itself is hidden.
    if (m_pProgress->isVisibleTo(this) != panes.bProgressVisible)
        m_pProgress->setVisible(panes.bProgressVisible);
    // The value is compared unclamped but set clamped, so a percent outside 0..100 is set again at
    // every update.
    if (m_pProgress->value() != panes.nPercent)
        m_pProgress->setValue(std::clamp(panes.nPercent, 0, 100));
}

bool CMainFrame::OnCommand(int32_t nId)
{
    switch (nId) {
    case ID_HELP_FINDER:
    case ID_HELP:
        OnHelpTopics();
        return true;
    case ID_DEFAULT_HELP:
        // Counted as handled, with no action.
        return true;
    case ID_SUPPORT_MAIL:
        OnSupportMail();
        return true;
    case ID_FULL_SCREEN:
        ApplyFullScreen(!m_bFullScreen);
        return true;
    case ID_LOAD_FROM_BROWSER:
        OnRunBrowser(true);
        return true;
    case ID_RUN_BROWSER:
        OnRunBrowser(false);
        return true;
    case ID_BATCH_PROCESSING:
        OnBatchProcessing();
        return true;
    case ID_NEXT_PANE:
    case ID_PREV_PANE:
        MoveFocusToPane(nId == ID_NEXT_PANE);
        return true;
    default:
        return false;
    }
}

bool CMainFrame::OnUpdateCommand(CCmdUI& ui)
{
    switch (ui.GetId()) {
    case ID_FULL_SCREEN:
        ui.Enable();
        ui.SetCheck(m_bFullScreen ? 1 : 0);
        return true;
    case ID_HELP_FINDER:
    case ID_HELP:
    case ID_DEFAULT_HELP:
    case ID_SUPPORT_MAIL:
    case ID_LOAD_FROM_BROWSER:
    case ID_RUN_BROWSER:
    case ID_BATCH_PROCESSING:
    case ID_NEXT_PANE:
    case ID_PREV_PANE:
        ui.Enable();
        return true;
    default:
        return false;
    }
}

void CMainFrame::OnHelpTopics()
{
    // The address is built from the settings entry and the editor's help page. An empty result
    // means none is set, and the message names the settings file.
    const std::string strAddress = BuildHelpAddress(theApp.pProfile != nullptr
            ? theApp.pProfile->GetProfileString(kSettings, kHelpAddressEntry, "")
            : std::string(),
        kEditorHelpPage);
    if (strAddress.empty()) {
        ShowMessageBox(NoHelpAddressText("editor", SettingsFile()), MB_OK | MB_ICONINFORMATION);
        return;
    }
    OpenOnDesktop(EDesktopTarget::HelpAddress, EncodeDesktopAddress(strAddress), strAddress, this);
}

void CMainFrame::OnSupportMail()
{
    const std::string strAddress
        = theApp.pProfile != nullptr ? theApp.pProfile->GetProfileString(kSettings, kSupportMailEntry, "") : "";
    // An empty link means no support address can be built; the message names the settings file.
    const std::string strLink = BuildSupportMailLink(strAddress, kEditorMailProduct, theApp.version.Format());
    if (strLink.empty()) {
        ShowMessageBox(NoSupportAddressText("editor", SettingsFile()), MB_OK | MB_ICONINFORMATION);
        return;
    }
    OpenOnDesktop(EDesktopTarget::SupportMail, EncodeDesktopAddress(strLink), strAddress, this);
}

std::filesystem::path CMainFrame::SettingsFile()
{
    // An empty path when no profile is loaded.
    return theApp.pProfile != nullptr ? theApp.pProfile->GetFileName() : std::filesystem::path();
}

void CMainFrame::OnRunBrowser(bool bTransfer)
{
    // Searched for at each command: beside the editor, in the build tree's
    // browser folder, then on the path.
    const std::filesystem::path program = FindOtherProgram(theApp.settings.strExplorerFileName, kExplorerBuildFolder);
    if (bTransfer) {
        auto ask = [] {
            return ShowMessageBox("Velantrix Diravura is not running. Start it now?", MB_YESNO | MB_ICONQUESTION)
                == IDYES;
        };
        // The transfer request is posted only when the browser is found or started. A "no" to the
        // question sends nothing.
        if (FindOrStartBrowser(ask, false, program)) {
            SLinkRequest request;
            request.nMsg = LINK_MSG_EDITOR_TRANSFER;
            LinkPost(kExplorerLinkName, request, kPeerProbeTimeoutMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return;
    }
    // Without a transfer, a browser that can be neither found nor started gives an error message.
    if (!FindOrStartBrowser({}, true, program))
        ShowErrorMessage("Velantrix Diravura not found.");
}

void CMainFrame::OnBatchProcessing()
{
    // With batch images waiting, the batch starts from that list; otherwise the browser is run.
    if (m_transfers.HasBatchImages())
        m_transfers.StartBatchFromList(*this);
    else
        OnRunBrowser(false);
}

void CMainFrame::MoveFocusToPane(bool bNext)
{
    // Focus moves between panes only while a frame is open.
    if (GetActiveFrame() != nullptr)
        focusNextPrevChild(bNext);
}

// ---------------------------------------------------------------------------
// Tabs and full screen

void CMainFrame::AddFrame(CEditorFrame* pFrame, bool bActivate)
{
    CVelantrixDoc* pDoc = pFrame->GetDocument();
    const int nIndex = m_pTabs->addTab(pFrame, pDoc != nullptr ? Q(pDoc->GetTitle()) : QString());
    // The first tab always becomes current. OnActiveTabChanged is also called directly, so the
    // menu and keys follow even when the current index did not change.
    if (bActivate || m_pTabs->count() == 1)
        m_pTabs->setCurrentIndex(nIndex);
    OnActiveTabChanged();
    // A frame added in full-screen mode hides its panes at once, like the frames already open.
    if (m_bFullScreen)
        pFrame->OnFullScreen(true);
}

void CMainFrame::RemoveFrame(CEditorFrame* pFrame)
{
    const int nIndex = m_pTabs->indexOf(pFrame);
    if (nIndex >= 0)
        m_pTabs->removeTab(nIndex);
    // Taken out of the tab widget's children, so it is no longer deleted with the window.
    pFrame->setParent(nullptr);
    OnActiveTabChanged();
}

CEditorFrame* CMainFrame::GetActiveFrame() const
{
    // qobject_cast gives null when there is no tab or the current one is not an editing frame.
    return m_pTabs != nullptr ? qobject_cast<CEditorFrame*>(m_pTabs->currentWidget()) : nullptr;
}

void CMainFrame::OnActiveTabChanged()
{
    CEditorFrame* pFrame = GetActiveFrame();
    if (pFrame != nullptr)
        pFrame->OnActivateFrame();
    // Without a frame, the main menu is shown.
    const int32_t nMenuId = pFrame != nullptr ? pFrame->GetMenuId() : IDR_MAINFRAME;
    BuildMenuBar(nMenuId);
    // Every editing frame has the keys of table 155; a frame's view may have
    // keys of its own on top (the presets view: table 151).
    ApplyAccelerators(pFrame != nullptr ? IDR_FILES_FRAME : IDR_MAINFRAME);
}

void CMainFrame::ApplyFullScreen(bool bOn)
{
    if (bOn && !m_bFullScreen) {
        // The maximized state and geometry are saved only on entering, so a second "on" keeps
        // them.
        m_bWasMaximized = isMaximized();
        m_savedGeometry = geometry();
        showFullScreen();
        statusBar()->hide();
        menuBar()->hide();
        if (m_pToolBar != nullptr)
            m_pToolBar->hide();
    } else if (!bOn && m_bFullScreen) {
        if (m_bWasMaximized)
            showMaximized();
        else
            showNormal();
        // Only a window that was normal gets its geometry back; a maximized one returns maximized.
        if (!m_bWasMaximized && m_savedGeometry.isValid())
            setGeometry(m_savedGeometry);
        statusBar()->show();
        if (m_pToolBar != nullptr)
            m_pToolBar->show();
        menuBar()->show();
    }
    // The active frame is told even when the state did not change.
    m_bFullScreen = bOn;
    if (CEditorFrame* pFrame = GetActiveFrame())
        pFrame->OnFullScreen(bOn);
}

// ---------------------------------------------------------------------------
// Layout

void CMainFrame::SaveLayout()
{
    if (theApp.pProfile == nullptr)
        return;
    // Full screen is left first, so the saved geometry is the windowed one and the next start does
    // not open full screen.
    if (m_bFullScreen)
        ApplyFullScreen(false);
    // Qt's geometry and dock and toolbar state are stored as Base64 strings.
    theApp.pProfile->WriteProfileString(kSettings, kWindowPosition, saveGeometry().toBase64().toStdString());
    theApp.pProfile->WriteProfileString(kSettings, kCommandBars, saveState().toBase64().toStdString());
    theApp.pProfile->Flush();
    // Keeps the destructor from saving a second time.
    m_bLayoutSaved = true;
}

void CMainFrame::RestoreLayout()
{
    if (theApp.pProfile == nullptr)
        return;
    const std::string strGeometry = theApp.pProfile->GetProfileString(kSettings, kWindowPosition, "");
    const bool bRestored
        = !strGeometry.empty() && restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(strGeometry)));
    const QScreen* pScreen = screen();
    const SWindowStart start
        = ChooseWindowStart(bRestored, pScreen != nullptr ? pScreen->availableGeometry() : QRect());
    // When ChooseWindowStart keeps the saved geometry, what restoreGeometry set stays.
    if (!start.bRestoreSaved) {
        if (!start.normal.isEmpty())
            setGeometry(start.normal);
        if (start.bMaximized)
            setWindowState(windowState() | Qt::WindowMaximized);
    }
    // A UI reset skips the dock and toolbar state once; the flag is then cleared, so the next
    // start restores it again.
    if (!theApp.settings.bResetUI) {
        const std::string strState = theApp.pProfile->GetProfileString(kSettings, kCommandBars, "");
        if (!strState.empty())
            restoreState(QByteArray::fromBase64(QByteArray::fromStdString(strState)));
    }
    theApp.settings.bResetUI = false;
}

void CMainFrame::closeEvent(QCloseEvent* pEvent)
{
    // Closing is refused when saving the batch documents or the project is cancelled; nothing has
    // been saved yet.
    if (!SaveAndCloseBatchDocuments() || !m_pTemplate->SaveAllModified()) {
        pEvent->ignore();
        return;
    }
    SaveLayout();
    // The program's window closes for good: lists handed over from now on,
    // and those waiting behind the question just answered, are not taken.
    if (theApp.GetMainWindow() == this)
        theApp.BeginClosing();
    // A settings file that cannot be written is said with the window.
    theApp.SaveSettings();
    pEvent->accept();
}

// ---------------------------------------------------------------------------
// Dropped files

void CMainFrame::dragEnterEvent(QDragEnterEvent* pEvent)
{
    // The decision made at enter is kept in m_drag, and every move answers with it.
    m_drag = DecideDrop(*pEvent);
    AnswerDrag(*pEvent);
    // A refusal with a reason keeps the drag all the same: its moves are
    // refused (the pointer shows that) and its leave takes the reason away.
    if (!m_drag.IsTaken() && !m_drag.strText.empty()) {
        // Accepting with IgnoreAction keeps the move and leave events coming, so the reason is
        // shown and later removed.
        pEvent->setDropAction(Qt::IgnoreAction);
        pEvent->accept();
    }
}

void CMainFrame::dragMoveEvent(QDragMoveEvent* pEvent)
{
    AnswerDrag(*pEvent);
}

void CMainFrame::AnswerDrag(QDragMoveEvent& event)
{
    const Qt::DropAction action = DropActionOf(event);
    if (m_drag.IsTaken() && action != Qt::IgnoreAction) {
        event.setDropAction(action);
        event.accept();
        return;
    }
    event.ignore();
    // The reason is shown at the pointer's screen position at every refused move.
    if (!m_drag.strText.empty())
        ShowDragRefusal(Q(m_drag.strText), mapToGlobal(event.position().toPoint()), this);
}

void CMainFrame::dragLeaveEvent(QDragLeaveEvent* pEvent)
{
    m_drag = SMainFrameDrop();
    QToolTip::hideText();
    pEvent->accept();
}

void CMainFrame::dropEvent(QDropEvent* pEvent)
{
    QToolTip::hideText();
    m_drag = SMainFrameDrop();
    // Decided again: the files may have changed while the drag went on.
    const SMainFrameDrop drop = DecideDrop(*pEvent);
    const Qt::DropAction action = DropActionOf(*pEvent);
    // A refused drop that has a reason still goes to OpenDroppedFiles, which shows the reason in a
    // message box; a refusal without a reason ends here.
    if (drop.IsTaken() && action != Qt::IgnoreAction) {
        pEvent->setDropAction(action);
        pEvent->accept();
    } else {
        pEvent->ignore();
        if (drop.strText.empty())
            return;
    }
    // The program that dragged waits for the drop's answer: questions and
    // the opening come once the drop has ended.
    QTimer::singleShot(0, this, [this, drop] { OpenDroppedFiles(drop); });
}

void CMainFrame::OpenDroppedFiles(const SMainFrameDrop& drop)
{
    // Never inside a dialog's loop, where the project under the dialog may
    // be in use: the files wait until the dialog has closed.
    if (QApplication::activeModalWidget() != nullptr) {
        // Retried every kIdleUpdateMs until no modal dialog is open.
        QTimer::singleShot(kIdleUpdateMs, this, [this, drop] { OpenDroppedFiles(drop); });
        return;
    }
    if (!drop.IsTaken()) {
        if (!drop.strText.empty())
            ShowMessageBox(drop.strText, MB_OK | MB_ICONINFORMATION);
        return;
    }
    // The batch form is asked about with the project, once a dropped
    // project file has been read: one that cannot be read closes nothing.
    auto mayClose = [this] {
        // The template calls this before it closes the current project. It saves the modified
        // batch documents and projects, then closes the batch documents; false leaves everything
        // open.
        if (!SaveModifiedBatchDocuments() || !m_pTemplate->SaveAllModified())
            return false;
        CloseBatchDocuments();
        return true;
    };
    // OpenImages passes every path as an image. Otherwise the first path is opened as a project
    // and the rest are not used.
    if (drop.action == SMainFrameDrop::EAction::OpenImages)
        m_pTemplate->OpenFiles(drop.paths, std::string(), true, mayClose);
    else
        m_pTemplate->OpenFiles({}, drop.paths.front(), true, mayClose);
}

// ---------------------------------------------------------------------------
// Messages

IMessageTarget* CMainFrame::GetMessageTarget() const
{
    return m_pTarget.get();
}

std::shared_ptr<IMessageTarget> CMainFrame::GetSharedMessageTarget() const
{
    return m_pTarget;
}

void CMainFrame::OnWindowMessage(const SPostedMessage& message)
{
    switch (message.nMsg) {
    case WM_THUMB_BUSY:
        // A nonzero wParam is a start, zero an end.
        OnThumbBusy(message.wParam != 0);
        break;
    case WM_TASKS_ERROR:
        OnShowNotification(message.strText);
        break;
    case WM_TASKS_FINISHED:
        OnTasksFinished();
        break;
    case WM_BATCH_FILES_RECEIVED:
        OnBatchFilesReceived();
        break;
    default:
        break;
    }
}

QWidget* CMainFrame::GetBusyIndicator() const
{
    return m_pBusy;
}

bool CMainFrame::IsBusyIndicatorRunning() const
{
    return m_pBusy != nullptr && m_pBusy->IsRunning();
}

void CMainFrame::OnThumbBusy(bool bStart)
{
    // m_busy decides whether to start, stop or leave the animation, given whether it runs now; the
    // window only carries that out.
    switch (m_busy.OnThumbBusy(bStart, IsBusyIndicatorRunning())) {
    case CBusyCounter::EAction::Start:
        m_pBusy->Start();
        break;
    case CBusyCounter::EAction::Stop:
        m_pBusy->Stop();
        break;
    case CBusyCounter::EAction::None:
        break;
    }
}

int32_t CMainFrame::OnTasksFinished()
{
    // While a batch is pending, nothing is saved and the result is 0.
    if (m_transfers.IsBatchPending())
        return 0;
    CVelantrixDoc* pDoc = m_pTemplate->GetDocument();
    // Only a project that waits to be saved beeps and saves, and then the result is 1.
    if (pDoc == nullptr || !pDoc->m_bSaveWaiting)
        return 0;
    QApplication::beep();
    pDoc->SaveImage(-1, true);
    return 1;
}

void CMainFrame::OnShowNotification(const std::string& strText)
{
    ShowPopupNotification(strText, this, IDI_WARNING);
}

int32_t CMainFrame::OnFilesTransferred(const STransferList& list)
{
    // Handled by m_transfers, with this window as its host.
    return m_transfers.OnFilesTransferred(list, *this);
}

bool CMainFrame::CommitFileList()
{
    return theApp.CommitAppliedTransfer();
}

void CMainFrame::OnBatchFilesReceived()
{
    m_transfers.StartBatchFromList(*this);
}

CVelantrixDoc* CMainFrame::GetOpenProject()
{
    return m_pTemplate->GetDocument();
}

CVelantrixDoc* CMainFrame::OpenNewProject()
{
    return m_pTemplate->OpenDocumentFile(std::string(), true);
}

bool CMainFrame::KeepsNewProjectSettings()
{
    return theApp.settings.bDefaultExplorer;
}

void CMainFrame::ShowErrorBox(const std::string& strText)
{
    ShowErrorMessage(strText);
}

bool CMainFrame::CanAddImageFile(const std::string& strPath)
{
    // Only regular files can be added.
    return CThumbItemFile::IsRegularFile(strPath);
}

void CMainFrame::ShowNotification(const std::string& strText)
{
    OnShowNotification(strText);
}

void CMainFrame::PostBatchFilesReceived()
{
    // Posted rather than called: the batch starts later, from the window's message handling in
    // OnBatchFilesReceived.
    m_pTarget->PostMessage(WM_BATCH_FILES_RECEIVED, 0, 0);
}

bool CMainFrame::SaveAllModified()
{
    return m_pTemplate->SaveAllModified();
}

void CMainFrame::CloseAllDocuments()
{
    m_pTemplate->CloseAllDocuments();
}
