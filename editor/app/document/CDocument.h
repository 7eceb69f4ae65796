#pragma once
// The document base of the editor: a modified flag, the path and title of
// the document's file, the views attached to it and the message target of
// the main window that the document's posts go to. No widgets: views are
// reached through a small interface, so that every rule of a document can
// be checked headless.

#include "platform/Messages.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class CDocument;

// What a document needs of a view that shows it.
class IDocumentView {
public:
    virtual ~IDocumentView() = default;
    // The document changed; nHint says what (0: everything).
    virtual void OnUpdate(CDocument* pSender, int64_t nHint) = 0;
    // The key of the frame the view lives in (155 for the project editing
    // frame, 0 when it has none).
    virtual int32_t GetFrameKey() const = 0;

    int32_t m_nViewKey = 0;
};

class CDocument {
public:
    CDocument();
    CDocument(const CDocument&) = delete;
    CDocument& operator=(const CDocument&) = delete;
    virtual ~CDocument();

    // A document that keeps an undo list also learns here where the saved
    // state lies on it (bModified false: the state shown is the saved one).
    virtual void SetModifiedFlag(bool bModified = true) { m_bModified = bModified; }
    bool IsModified() const { return m_bModified; }

    const std::string& GetPathName() const { return m_strPathName; }
    // Sets the path; the title becomes the path's file name.
    virtual void SetPathName(const std::string& strPathName);
    const std::string& GetTitle() const { return m_strTitle; }
    virtual void SetTitle(const std::string& strTitle) { m_strTitle = strTitle; }

    // Views are not owned; a view removes itself before it goes.
    void AddView(IDocumentView* pView);
    void RemoveView(IDocumentView* pView);
    const std::vector<IDocumentView*>& GetViews() const { return m_views; }
    // Tells every view but pSender of the change.
    void UpdateAllViews(int64_t nHint, IDocumentView* pSender = nullptr);

    // The target of the document's posts: the one set for this document,
    // else the main window's (null when there is none).
    IMessageTarget* GetMainTarget() const;
    void SetMainTarget(IMessageTarget* pTarget) { m_pMainTarget = pTarget; }
    // The main window's target for every document; set by the main window
    // while it exists (window thread only).
    static void SetMainWindowTarget(IMessageTarget* pTarget);
    static IMessageTarget* GetMainWindowTarget();

    // Empties the document; the base does nothing.
    virtual void DeleteContents() { }
    // A new empty document: DeleteContents, not modified, no path.
    virtual bool OnNewDocument();
    // Whether the document may close: true when it is not modified;
    // otherwise asks whether to save (Yes saves through DoFileSave, No
    // closes without saving, Cancel keeps the document open).
    virtual bool SaveModified();
    // Saves the document to its file; false when it was not saved. The base
    // has no file format and saves nothing.
    virtual bool DoFileSave() { return false; }
    // Closing: DeleteContents and the views are let go. The owner deletes
    // the document afterwards.
    virtual void OnCloseDocument();

private:
    // A batch run clears it on its own thread.
    std::atomic<bool> m_bModified { false };
    std::string m_strPathName;
    std::string m_strTitle;
    std::vector<IDocumentView*> m_views;
    IMessageTarget* m_pMainTarget = nullptr;
};
