/*
 * Keeps a document's path, title, modified flag and attached views, and passes change notices on
 * to the views. The main window's message target is one pointer shared by every document and is
 * used wherever a document has no target of its own.
 */
#include "editor/app/document/CDocument.h"

#include "image/core/AppServices.h"

#include <algorithm>
#include <filesystem>

namespace {

// Shared by every document; null until the main window sets it.
IMessageTarget* g_pMainWindowTarget = nullptr;

} // namespace

CDocument::CDocument() = default;

CDocument::~CDocument() = default;

void CDocument::SetPathName(const std::string& strPathName)
{
    m_strPathName = strPathName;
    // Example: the path dir/shot.hdr gives the title shot.hdr, while a path ending in a separator
    // gives an empty title.
    SetTitle(std::filesystem::path(strPathName).filename().string());
}

void CDocument::AddView(IDocumentView* pView)
{
    // Null pointers and views already attached are ignored, so a view is listed at most once.
    if (pView != nullptr && std::find(m_views.begin(), m_views.end(), pView) == m_views.end())
        m_views.push_back(pView);
}

void CDocument::RemoveView(IDocumentView* pView)
{
    // Removing a view that is not attached does nothing.
    m_views.erase(std::remove(m_views.begin(), m_views.end(), pView), m_views.end());
}

void CDocument::UpdateAllViews(int64_t nHint, IDocumentView* pSender)
{
    // A view may detach itself while it is told: walk a copy.
    const std::vector<IDocumentView*> views = m_views;
    for (IDocumentView* pView : views)
        if (pView != pSender)
            pView->OnUpdate(this, nHint);
}

IMessageTarget* CDocument::GetMainTarget() const
{
    return m_pMainTarget != nullptr ? m_pMainTarget : g_pMainWindowTarget;
}

void CDocument::SetMainWindowTarget(IMessageTarget* pTarget)
{
    g_pMainWindowTarget = pTarget;
}

IMessageTarget* CDocument::GetMainWindowTarget()
{
    return g_pMainWindowTarget;
}

bool CDocument::OnNewDocument()
{
    DeleteContents();
    m_strPathName.clear();
    SetModifiedFlag(false);
    return true;
}

bool CDocument::SaveModified()
{
    if (!IsModified())
        return true;
    const std::string strName = m_strTitle.empty() ? std::string("Untitled") : m_strTitle;
    // Any answer other than Yes or No, Cancel included, keeps the document open. Yes closes it
    // only if DoFileSave succeeds.
    switch (ShowMessageBox("Save changes to " + strName + "?", MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES:
        return DoFileSave();
    case IDNO:
        return true;
    default:
        return false;
    }
}

void CDocument::OnCloseDocument()
{
    DeleteContents();
    // The views are dropped from the list without being told.
    m_views.clear();
}
