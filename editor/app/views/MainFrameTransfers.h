#pragma once
// What the main window does with the file lists other programs hand it (a
// second editor, or the browser) and with the browser's batch lists. The
// window supplies the documents through IFileListHost; the decisions are
// here, tested without windows.
//
// Kinds 0, 1 and 3 open the paths as a new project: the open project's
// settings go over to it (unless "DefaultExplorer" is set), the images are
// added as one undo step, and the new project starts unmodified. A list
// none of whose files the project would take changes nothing and says
// "File not found"; otherwise every question of closing the open documents
// is asked before any of them closes, and the sender's reply is committed
// in between: a refused question, or a sender that no longer waits, leaves
// every document as it was. Once committed, the list is taken: the sender
// has been told so before the documents close (a batch that stops, or
// processing that ends, may hold the closing up for longer than the sender
// waits). Kind 2 is a batch list: it is kept and marked
// pending until a batch run takes it; while it is pending, the save that
// waits for the end of processing is not made, and a second batch list is
// ignored.

#include "common/TransferBlock.h"

#include <cstdint>
#include <string>
#include <vector>

class CVelantrixDoc;

// The list a batch run receives: every image set's paths in order and the
// number of files of each set.
struct SBatchFileList {
    std::vector<std::string> paths;
    std::vector<uint16_t> filesPerSet;
    // Added to the names of the saved results.
    std::string strSuffix = "_velantrix";
};

class IFileListHost {
public:
    virtual ~IFileListHost() = default;
    // Asks every batch document to save and closes them; false when one
    // refused.
    virtual bool SaveAndCloseBatchDocuments() = 0;
    // The same in two steps: asks every batch document whether it may
    // close, closing none (false when one refused); then closes them all
    // without asking.
    virtual bool SaveModifiedBatchDocuments() = 0;
    virtual void CloseBatchDocuments() = 0;
    // Whether a project's image strip takes the file (it exists and is no
    // folder).
    virtual bool CanAddImageFile(const std::string& strPath) = 0;
    // The short-lived notification of the main window (not modal).
    virtual void ShowNotification(const std::string& strText) = 0;
    // The open project; null when none is open.
    virtual CVelantrixDoc* GetOpenProject() = 0;
    // Opens a new, visible project in place of the open one; null when it
    // could not be made.
    virtual CVelantrixDoc* OpenNewProject() = 0;
    // Whether a new project keeps its own settings ("DefaultExplorer").
    virtual bool KeepsNewProjectSettings() = 0;
    virtual void ShowErrorBox(const std::string& strText) = 0;
    // Posts the batch list's arrival to the window, which starts the batch
    // run from its message handler.
    virtual void PostBatchFilesReceived() = 0;
    // Asks every open document whether it may close (saving when the user
    // wants); false when one refused.
    virtual bool SaveAllModified() = 0;
    virtual void CloseAllDocuments() = 0;
    // Whether a batch document can be made at all.
    virtual bool CanOpenBatchDocument() = 0;
    // Opens a new batch document for the list; false when none was made.
    virtual bool OpenBatchDocument(const SBatchFileList& list) = 0;
    // Called once the questions of closing the open documents are settled
    // and before any of them closes: tells the sender that the list is
    // taken. False when the sender no longer waits for the answer (it keeps
    // its items then): nothing may close, and the images must not be added.
    virtual bool CommitFileList() { return true; }
};

class CMainFrameTransfers {
public:
    static constexpr const char* kProjectEmpty = "Velantrix Varazoz project is empty";
    static constexpr const char* kFileNotFound = "File not found";

    // A file list from another program; 1 only when images were added to
    // the new project, else 0: a refused "Save changes?", a batch kept
    // running, no file found, or a sender that no longer waits, each of
    // which leaves the open documents as they were. (For kinds 1 and 3 the
    // browser removes its items once the list was committed.)
    int32_t OnFilesTransferred(const STransferList& list, IFileListHost& host);
    // Starts the batch run from the pending list: batch documents closed,
    // every document saved and closed, a batch document opened for the
    // list. Without batch documents in this program nothing is closed; the
    // list is kept for a later start.
    void StartBatchFromList(IFileListHost& host);

    bool IsBatchPending() const { return m_bBatchPending; }
    const SBatchFileList& GetBatchList() const { return m_batch; }
    // "Batch Processing" starts the run from the list when it holds images.
    bool HasBatchImages() const { return !m_batch.paths.empty(); }

private:
    bool m_bBatchPending = false;
    SBatchFileList m_batch;
};
