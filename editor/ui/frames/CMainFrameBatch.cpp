// The main window's batch document: opened for each list the browser hands
// over, closed without the window ever waiting for its run.
#include "editor/app/document/CBatchDoc.h"
#include "editor/ui/frames/CBatchFrame.h"
#include "editor/ui/frames/CMainFrame.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTimer>

#include <cstdlib>
#include <new>
#include <string>

namespace {

// Test seam, off unless the environment names it: a test that drives a
// running editor from another process cannot click its form. When
// VX_TEST_BATCH_AUTORUN holds "destination|settings file", the form opened
// for a list takes that destination and that one settings file and presses
// Process the way a user's click does. The paths only fill the form's
// fields; the form checks them as it checks a user's.
void ApplyBatchAutorun(CBatchView* pView)
{
    const char* pszValue = std::getenv("VX_TEST_BATCH_AUTORUN");
    if (pszValue == nullptr)
        return;
    const std::string strValue = pszValue;
    const size_t nBar = strValue.find('|');
    if (nBar == std::string::npos || nBar == 0 || nBar + 1 >= strValue.size())
        return;
    auto* pDestination = qobject_cast<QLineEdit*>(pView->Control(IDC_BATCH_DESTINATION));
    if (pDestination == nullptr)
        return;
    pDestination->setText(QString::fromStdString(strValue.substr(0, nBar)));
    pView->SetSettingsFiles({ strValue.substr(nBar + 1) });
    QTimer::singleShot(0, pView, [pView] { pView->OnProcessOrAbort(); });
}

} // namespace

bool CMainFrame::SaveAndCloseBatchDocuments()
{
    if (m_pBatchDoc == nullptr)
        return true;
    if (!m_pBatchDoc->SaveModified())
        return false;
    CloseBatchDocument();
    return true;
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
    ApplyBatchAutorun(pFrame->GetView());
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
