#pragma once
// The editor's main window: the menu bar and the toolbar "Standard" made
// from the command table, the tab workspace with one tab per open project,
// and the status bar with the message pane (1600), the processing progress
// (1601) and the busy indicator (1606). It is the end point of the
// program-wide messages: busy counting, processing errors, the end of
// processing, and the file lists of other programs.
//
// Commands go to the active view, its frame, the document, this window and
// the application, in that order (CommandRouter.h); one action per command
// id. The menu and the keys follow the active tab: the editing frame's menu
// and keyboard table (155) while a project is open, the main ones (128)
// otherwise. The window's placement and the bars' layout are saved in
// "Settings" ("Window Position", "CommandBars") when it closes or the
// program ends, and restored when it is made (the bars not after a
// configuration asked for "ResetUI"); without a saved placement the window
// is made maximised (WindowPlacement.h).
//
// Files dropped on the window anywhere but on a project's image strip (which
// takes its own drops) open as CMainFrameDrop decides: the pointer shows
// whether the drop would be taken, and a drag that brings files the editor
// cannot open says why beside the pointer. The drop ends before anything is
// asked or opened.

#include "common/BusyCounter.h"
#include "editor/app/commands/CommandRouter.h"
#include "editor/app/document/CBatchJob.h"
#include "editor/app/views/MainFrameDrop.h"
#include "editor/app/views/MainFrameTransfers.h"

#include <QMainWindow>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CAnimated;
class CBatchDoc;
class CBatchFrame;
class CDocCommandTarget;
class CEditorDocTemplate;
class CEditorFrame;
class CWindowMessageTarget;
class IMessageTarget;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class CProcessingProgress;
class QProgressBar;
class QTabWidget;
class QTimer;
class QToolBar;
struct SPostedMessage;

// Status-bar pane of the busy indicator.
constexpr int32_t ID_INDICATOR_BUSY = 1606;

class CMainFrame : public QMainWindow, public ICommandTarget, private IFileListHost {
    Q_OBJECT
public:
    // Milliseconds between two refreshes of the commands and the status
    // panes (the window thread's idle update).
    static constexpr int kIdleUpdateMs = 100;

    explicit CMainFrame(QWidget* pParent = nullptr);
    ~CMainFrame() override;

    // Builds the bars, panes and the tab workspace and restores the saved
    // layout; false when a part could not be made.
    bool Create();

    CEditorDocTemplate& GetDocTemplate() { return *m_pTemplate; }

    // The tab workspace: an editing frame becomes a tab (bActivate: the
    // current one); RemoveFrame takes it out without deleting it.
    void AddFrame(CEditorFrame* pFrame, bool bActivate);
    void RemoveFrame(CEditorFrame* pFrame);
    CEditorFrame* GetActiveFrame() const;
    QTabWidget* GetTabWorkspace() const { return m_pTabs; }

    // Full-screen mode: on, the window covers the screen without its bars;
    // off, it goes back to where it was with its bars. The active editing
    // frame is told.
    void ApplyFullScreen(bool bOn);
    bool IsFullScreen() const { return m_bFullScreen; }

    // Commands: the action of an id (null when the table has none), running
    // a command along the route, and its state.
    QAction* GetAction(int32_t nId) const;
    bool ExecuteCommand(int32_t nId);
    CCmdUI UpdateCommand(int32_t nId) const;
    // Refreshes every action's state, the status panes and the tab texts.
    void OnIdleUpdate();
    // The menu and keyboard table in use (128 or 155).
    int32_t GetMenuId() const { return m_nMenuId; }

    bool OnCommand(int32_t nId) override;
    bool OnUpdateCommand(CCmdUI& ui) override;

    // Where workers and documents post to this window.
    IMessageTarget* GetMessageTarget() const;
    // The same target for workers that keep a weak link to it (thumbnail
    // loaders).
    std::shared_ptr<IMessageTarget> GetSharedMessageTarget() const;
    void OnWindowMessage(const SPostedMessage& message);
    void OnThumbBusy(bool bStart);
    // The deferred save of the active project: 1 when it ran.
    int32_t OnTasksFinished();
    void OnShowNotification(const std::string& strText);
    // A file list of another program: 1 when it was taken.
    int32_t OnFilesTransferred(const STransferList& list);
    void OnBatchFilesReceived();

    const CBusyCounter& GetBusyCounter() const { return m_busy; }
    const CMainFrameTransfers& GetTransfers() const { return m_transfers; }
    QLabel* GetMessagePane() const { return m_pMessagePane; }
    CProcessingProgress* GetProgressPane() const { return m_pProgress; }
    QWidget* GetBusyIndicator() const;
    bool IsBusyIndicatorRunning() const;
    QToolBar* GetStandardToolBar() const { return m_pToolBar; }

    // Writes the window's placement and the bars' layout into the settings.
    void SaveLayout();

    // What a drop decided: a refusal with a reason shows it; otherwise the
    // batch form and the open project are asked whether they may close
    // (every question before anything closes: a Cancel keeps them as they
    // are), then the files open as the one project.
    void OpenDroppedFiles(const SMainFrameDrop& drop);

protected:
    // The focused control keeps the keys it uses (see ControlKeys.h): the
    // window's shortcuts do not take them from it.
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;
    void dragEnterEvent(QDragEnterEvent* pEvent) override;
    void dragMoveEvent(QDragMoveEvent* pEvent) override;
    void dragLeaveEvent(QDragLeaveEvent* pEvent) override;
    void dropEvent(QDropEvent* pEvent) override;

private:
    class CAppCommands;

    void CreateActions();
    void BuildMenuBar(int32_t nMenuId);
    void ApplyAccelerators(int32_t nTableId);
    void OnActiveTabChanged();
    void UpdateStatusPanes();
    void RestoreLayout();
    void OnHelpTopics();
    void OnSupportMail();
    // The settings file of the editor's profile; empty without a profile.
    static std::filesystem::path SettingsFile();
    void OnRunBrowser(bool bTransfer);
    void OnBatchProcessing();
    void MoveFocusToPane(bool bNext);
    // Answers a drag over the window with the decision taken when it
    // entered.
    void AnswerDrag(QDragMoveEvent& event);

    // IFileListHost
    bool SaveAndCloseBatchDocuments() override;
    bool SaveModifiedBatchDocuments() override;
    void CloseBatchDocuments() override;
    bool CanAddImageFile(const std::string& strPath) override;
    void ShowNotification(const std::string& strText) override;
    CVelantrixDoc* GetOpenProject() override;
    CVelantrixDoc* OpenNewProject() override;
    bool KeepsNewProjectSettings() override;
    void ShowErrorBox(const std::string& strText) override;
    void PostBatchFilesReceived() override;
    bool SaveAllModified() override;
    void CloseAllDocuments() override;
    bool CanOpenBatchDocument() override;
    bool OpenBatchDocument(const SBatchFileList& list) override;
    bool CommitFileList() override;

public:
    // The batch document's frame; null when none is open.
    CBatchFrame* GetBatchFrame() const { return m_pBatchFrame; }
    const CBatchJob& GetBatchJob() const { return m_batchJob; }
    // Closes the batch document without asking: its run is told to stop,
    // and a document whose run still winds down is let go once it has
    // ended (the window never waits for it).
    void CloseBatchDocument();

private:
    // Deletes the closed batch documents whose runs have ended.
    void ReleaseEndedBatchDocuments();
    // At the end: stops and deletes every batch document.
    void DestroyBatchDocuments();

    // The batch job of this window: its options stay from one list to the
    // next; each list from the browser replaces its sets.
    CBatchJob m_batchJob;
    std::unique_ptr<CBatchDoc> m_pBatchDoc;
    CBatchFrame* m_pBatchFrame = nullptr;
    std::vector<std::unique_ptr<CBatchDoc>> m_closedBatchDocs;

    std::unique_ptr<CEditorDocTemplate> m_pTemplate;
    std::unique_ptr<CAppCommands> m_pAppCommands;
    std::unique_ptr<CDocCommandTarget> m_pDocCommands;
    CVelantrixDoc* m_pDocCommandsOf = nullptr;
    CCommandRouter m_router;
    std::map<int32_t, QAction*> m_actions;
    int32_t m_nMenuId = 0;

    QTabWidget* m_pTabs = nullptr;
    QToolBar* m_pToolBar = nullptr;
    QLabel* m_pMessagePane = nullptr;
    CProcessingProgress* m_pProgress = nullptr;
    CAnimated* m_pBusy = nullptr;
    QTimer* m_pIdleTimer = nullptr;

    // What the drag over the window would do when dropped.
    SMainFrameDrop m_drag;

    bool m_bFullScreen = false;
    QRect m_savedGeometry;
    bool m_bWasMaximized = false;
    bool m_bLayoutSaved = false;

    CBusyCounter m_busy;
    CMainFrameTransfers m_transfers;
    std::shared_ptr<CWindowMessageTarget> m_pTarget;
};

// The main frame while it exists; null otherwise.
CMainFrame* GetMainFrame();

// The editor's answer to a termination signal (the session ends): nobody
// may be there to answer a question, so a batch run is stopped without
// one (the window never waits for it); then the program quits as when its
// window is closed.
void OnEditorTerminationSignal();
