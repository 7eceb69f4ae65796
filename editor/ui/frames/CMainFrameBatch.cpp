// The main window's batch document: opened for each list the browser hands
// over, closed without the window ever waiting for its run.
#include "editor/app/document/CBatchDoc.h"
#include "editor/ui/frames/CBatchFrame.h"
#include "editor/ui/frames/CMainFrame.h"

#include <QCoreApplication>
#include <QTimer>

#include <new>

bool CMainFrame::SaveAndCloseBatchDocuments()
{
    if (!SaveModifiedBatchDocuments())
        return false;
    CloseBatchDocuments();
    return true;
}

bool CMainFrame::SaveModifiedBatchDocuments()
{
    return m_pBatchDoc == nullptr || m_pBatchDoc->SaveModified();
}

void CMainFrame::CloseBatchDocuments()
{
    CloseBatchDocument();
}

bool CMainFrame::CanOpenBatchDocument()
{
    return true;
}

bool CMainFrame::OpenBatchDocument(const SBatchFileList& list)
{
    if (m_pBatchDoc != nullptr)
        CloseBatchDocument();
    // The list's sets replace the job's; every option stays.
    m_batchJob.files = list.paths;
    m_batchJob.setSizes = list.filesPerSet;
    std::unique_ptr<CBatchDoc> pDoc;
    try {
        pDoc = std::make_unique<CBatchDoc>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!pDoc->OnNewDocument())
        return false;
    pDoc->SetTitle(vxbatch::kFormTitle);
    pDoc->SetJob(&m_batchJob);
    auto* pFrame = new CBatchFrame(pDoc.get(), this);
    if (!pFrame->Create()) {
        pFrame->AllowClose();
        delete pFrame;
        return false;
    }
    m_pBatchDoc = std::move(pDoc);
    m_pBatchFrame = pFrame;
    // The frame goes with the document; a close from its own button waits
    // until the click has been handled.
    connect(pFrame->GetView(), &CBatchView::exitRequested, this,
        [this] { QTimer::singleShot(0, this, [this] { CloseBatchDocument(); }); });
    AddFrame(pFrame, true);
    pFrame->GetView()->FillFormFromJob();
    return true;
}

void CMainFrame::CloseBatchDocument()
{
    if (m_pBatchDoc == nullptr)
        return;
    if (m_pBatchFrame != nullptr) {
        // The form's choice of settings files stays with the job.
        m_batchJob.settingsFiles = m_pBatchFrame->GetView()->GetSettingsFiles();
        RemoveFrame(m_pBatchFrame);
        m_pBatchFrame->DestroyFrame();
        m_pBatchFrame->AllowClose();
        delete m_pBatchFrame;
        m_pBatchFrame = nullptr;
    }
    m_pBatchDoc->StopBatch();
    // A run that still winds down keeps its own copy of the job; the job
    // is no longer its business.
    m_pBatchDoc->SetJob(nullptr);
    if (m_pBatchDoc->WaitForEnd(0))
        m_pBatchDoc.reset();
    else
        m_closedBatchDocs.push_back(std::move(m_pBatchDoc));
}

void OnEditorTerminationSignal()
{
    if (CMainFrame* pFrame = GetMainFrame())
        pFrame->CloseBatchDocument();
    QCoreApplication::quit();
}

void CMainFrame::ReleaseEndedBatchDocuments()
{
    std::erase_if(m_closedBatchDocs, [](const std::unique_ptr<CBatchDoc>& pDoc) { return pDoc->WaitForEnd(0); });
}

void CMainFrame::DestroyBatchDocuments()
{
    CloseBatchDocument();
    // Each has been told to stop; deleting one waits for its run's next
    // look at the stop event.
    m_closedBatchDocs.clear();
}
