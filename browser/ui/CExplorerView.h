#pragma once
// The browser's project view: the project's thumbnail list with the
// project's commands, the project document behind it, and the hand-offs of
// its items to the editor.
//
// Hand-offs run on a thread of their own (CHandOffRunner): the window never
// waits for the editor. An item leaves the project only once the editor
// has answered that it took it ("Move To Edition", and the next item the
// editor asks for); an editor that does not answer within
// kEditorAnswerTimeoutMs is reported and the project stays as it was. One
// hand-off runs at a time; the editor's request for the next item while one
// runs is served when it ends. Requests and outcomes that arrive while a
// dialog or a menu is open wait until it has closed.
//
// A project file larger than kInlineOpenBytes is read on a thread of its
// own, so that the window keeps answering while a large project opens: the
// list is disabled and hand-offs wait until the read items replace the
// project (at the top level, as outcomes do). A later open or a new project
// supersedes a read under way; its items are dropped when it ends.

#include "browser/app/CExplorerDoc.h"
#include "browser/app/EditorHandOff.h"
#include "browser/app/HandOffRunner.h"
#include "browser/ui/KeyText.h"
#include "common/ProgramLink.h"
#include "platform/WorkerThread.h"

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CDlgDriveLetter;
class CThumbExplorerProject;
class QAction;
class QMenu;

class CExplorerView : public QWidget {
    Q_OBJECT
public:
    // The editor answers once its window has settled the list's questions
    // (whether to save its open project), before it closes anything; it
    // gives up on a list it has not settled within its limit (this window
    // then says that it did not answer in time). The browser waits that
    // limit and the answer's way here (ProgramLink.h), and again after each
    // word in which the editor says that it asks its user (the status line
    // then says so).
    static constexpr int kEditorAnswerTimeoutMs = kTransferTimeoutMs;
    static constexpr const char* kNoAnswerText
        = "Velantrix did not answer in time. Nothing was removed from the project.";
    // After the status while a hand-off runs.
    static constexpr const char* kSendingText = "Handing over to Velantrix...";
    // In its place once the editor says that it asks its user first: the
    // hand-off waits for the answer as long as the editor runs.
    static constexpr const char* kEditorAskingText = "Velantrix asks a question; waiting for the answer...";

    // How often a request or an outcome that met an open dialog is tried again.
    static constexpr int kTopLevelRetryMs = 100;
    // Project files up to this size are read at once (a few hundred items
    // take a moment); larger ones on a reader thread.
    static constexpr uintmax_t kInlineOpenBytes = 16 * 1024;

    CExplorerView(CExplorerSettings& settings, QWidget* pParent = nullptr);
    ~CExplorerView() override;

    CExplorerDoc& GetDocument() { return m_doc; }
    CThumbExplorerProject* GetProjectCtrl() const { return m_pCtrl; }
    CEditorHandOff& GetHandOff() { return m_handOff; }
    // A hand-off runs, or its outcome waits to be applied.
    bool IsSending() const { return m_runner.IsBusy() || m_pendingOutcome != nullptr; }
    // A project file is being read, or its items wait to replace the
    // project.
    bool IsOpening() const { return !m_strOpening.empty(); }
    // Gives the editor program started when none runs; asked at each
    // hand-off, on the send thread, so that an editor that appeared since
    // the window was made is found. Set before the first hand-off.
    void SetEditorProgram(std::function<std::filesystem::path()> pfnProgram);

    // Adds the files to the end of the project (duplicates are reported);
    // true when something was added.
    bool AddPaths(const std::vector<std::string>& paths);
    // Hands files of a folder to the editor (kind 1).
    void SendPaths(const std::vector<std::string>& paths);
    // Hands the first item to the editor (kind 3, "Edit project"); it leaves
    // the project once the editor took it.
    void SendFirstItem();
    // The editor asks for the next item: sent once no dialog or menu is
    // open and no other hand-off runs.
    void OnEditorRequest();

    // The project's commands (ProjectCommands.h); false for other ids.
    bool OnCommand(int nId);
    void UpdateCommands();
    QAction* GetAction(int nId) const;
    // "Files in project: %d    Selected: %d".
    QString GetStatusText() const;
    bool HasItems() const;

    // A new project; a modified one is offered for saving first.
    bool NewDocument();
    // Opens a project file, or shows the folder of any other path. A large
    // project file is read on the reader thread: true once the read has
    // started, and ProjectOpened (or the report of a failure) follows.
    bool OpenDocument(const std::string& strPath);
    // Asks for the project to open.
    bool OpenDocumentDialog();
    // Save: under the project's name, or as a new file when untitled.
    bool SaveDocument();
    // Save As: strPath, or asks for one when empty.
    bool SaveDocumentAs(const std::string& strPath = std::string());
    // "Save changes?" for a modified project: false when the user cancels.
    bool SaveModified();

    // Shows a message (default: an error box).
    std::function<void(const std::string&)> pfnReport;
    // Runs the drive-letter dialog (default: modal); true for OK.
    std::function<bool(CDlgDriveLetter&)> pfnRunDriveDialog;
    // Asks for a project file to open or save; empty cancels.
    std::function<std::string(bool bSave)> pfnAskFileName;

protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override;

signals:
    void NavigateRequested(const QString& strFolder);
    // A project was read: its folder is to be shown.
    void ProjectOpened();
    // A project file was opened or saved (its full path): the recent
    // projects' newest.
    void ProjectFileUsed(const QString& strPath);
    void TitleChanged(const QString& strTitle);
    void StatusChanged(const QString& strText);
    // A hand-off ended with its EHandOff outcome.
    void HandOffFinished(int nKind, int nResult);

private:
    // Asks for the file a Save As writes: the chosen name with the project
    // extension exactly once; an existing file is replaced only after a Yes
    // (No asks for a name again). Empty when cancelled.
    std::string AskSaveFileName();

    QAction* AddCommand(int nId, const QString& strText);
    bool SendRows(uint32_t nKind, const std::vector<int>& selection, bool bRemoveWhenTaken);
    bool StartSend(EHandOffCommand eCommand, STransferList list, std::vector<const CThumbItemGroup*> items,
        std::vector<std::vector<std::string>> paths, bool bRemoveWhenTaken);
    void OnSendDone(EHandOffCommand eCommand, uint32_t nKind, EHandOff eResult, const std::string& strWhy,
        const std::vector<const CThumbItemGroup*>& items, const std::vector<std::vector<std::string>>& paths,
        bool bRemoveWhenTaken);
    // The busy pointer while a hand-off runs.
    void SetBusyCursor(bool bBusy);
    void OnItemsChanged();
    void OnChangeDriveLetter();
    void OnOpenSourceFolder();
    bool StartReading(const std::string& strPath);
    void OnReadDone(uint64_t nGeneration, const std::string& strPath, CExplorerDoc::SReadProject read);
    // Shows the outcome of an open; false when it failed.
    bool FinishOpen(const CExplorerDoc::SOpenResult& result);
    // Stops waiting for a read under way (its items are dropped).
    void SupersedeReading();
    void ReapReaders(bool bWait);
    void Report(const std::string& strText);
    void EmitTitle();
    void EmitProjectFileUsed();
    static bool IsAtTopLevel();
    // Applies a hand-off's outcome and the editor's request once the window
    // runs its own loop again (not a dialog's or a menu's).
    void ApplyAtTopLevel();

    CExplorerDoc m_doc;
    CThumbExplorerProject* m_pCtrl = nullptr;
    QMenu* m_pContextMenu = nullptr;
    std::map<int, QAction*> m_actions;
    CKeyTableFilter m_keys;
    // Where the sends' outcomes are delivered; goes after the runner.
    std::unique_ptr<QObject> m_pSendContext;
    CEditorHandOff m_handOff;
    CHandOffRunner m_runner;
    bool m_bNextItemPending = false;
    bool m_bBusyCursor = false;
    // The editor said that it asks its user during the send under way.
    bool m_bEditorAsking = false;
    std::function<void()> m_pendingOutcome;
    QTimer m_topLevelRetry;
    // The project file being read ("" when none), the read's number (a
    // result of an older read is dropped), the read items waiting for the
    // top level, and the reader threads (one per read; ended ones are let
    // go at the next read or result).
    std::string m_strOpening;
    uint64_t m_nOpenGeneration = 0;
    std::function<void()> m_pendingOpen;
    std::vector<std::unique_ptr<CWorkerThread>> m_readers;
    // Where the readers' results are delivered (the destructor joins the
    // readers first).
    std::unique_ptr<QObject> m_pOpenContext;
};
