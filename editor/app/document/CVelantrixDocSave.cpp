// Saving the processed image of a project: the task whose output is saved,
// the full-view question and the save dialog, and the writer thread that
// the window thread waits for only through the timer dialog.

#include "common/AppStrings.h"
#include "common/MessageBoxes.h"
#include "common/TaskDialogs.h"
#include "editor/app/dialogs/FilePrompts.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/document/SaveFileDialogState.h"
#include "editor/app/settings/EditorState.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>

namespace {

// Time the window thread waits for a short save before it shows progress.
constexpr uint32_t kSaveDialogDelayMs = 2000;
// One step of a wait for the writer where no dialog can be shown.
constexpr uint32_t kWriterWaitStepMs = 100;
// The first line of the box a failed image save shows; the file and the
// reason follow.
constexpr const char* kFailedToSaveImage = "Failed to save image.";
// The first line of the box a save or copy without a result shows; the
// reason follows.
constexpr const char* kNoProcessedImage = "There is no processed image.";

bool HasWidgetApplication()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// The program's full-view question: Yes or No, and the check box.
int32_t AskFullView(bool& bDontAskAgain)
{
    bDontAskAgain = false;
    if (!HasWidgetApplication() || QGuiApplication::platformName() == QLatin1String("offscreen"))
        return IDNO;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Velantrix"), QStringLiteral("Preview mode is enabled."),
        QMessageBox::Yes | QMessageBox::No, GetMessageOwner());
    box.setInformativeText(QStringLiteral("Do you want to enable Full View?"));
    auto* pCheck = new QCheckBox(QStringLiteral("Don't show this message again"));
    box.setCheckBox(pCheck);
    const int nAnswer = box.exec();
    bDontAskAgain = pCheck->isChecked();
    return nAnswer == QMessageBox::Yes ? IDYES : IDNO;
}

} // namespace

CTask* CVelantrixDoc::FindOutputTask(int32_t nViewKey) const
{
    const std::vector<CTask*>& tasks = m_tasks.GetTasks();
    if (nViewKey == -1)
        return tasks.empty() ? nullptr : tasks.back();
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
        if ((*it)->m_nViewKey == nViewKey)
            return *it;
    }
    return nullptr;
}

std::filesystem::path CVelantrixDoc::GetFirstSourceFolder()
{
    std::lock_guard<std::recursive_mutex> lock(m_taskLoad.m_mutex);
    const auto& items = static_cast<const CTaskParamsLoad&>(*m_taskLoad.m_pParams).m_items;
    if (items.empty())
        return {};
    return items.front()->GetPath().parent_path();
}

CAImage* CVelantrixDoc::FindTaskOutput(int32_t nViewKey)
{
    // A task the last pass did not end holds no output of its own, and what
    // its output falls back to (the image of a task before it) is no result.
    CTask* pTask = FindOutputTask(nViewKey);
    if (pTask == nullptr || pTask->m_nState.load() != TASK_STATE_DONE)
        return nullptr;
    CAImage* pImage = pTask->GetOutputImage();
    return pImage != nullptr && !pImage->IsEmpty() ? pImage : nullptr;
}

bool CVelantrixDoc::HasTaskOutput(int32_t nViewKey)
{
    CWorkerThread* pThread = m_tasks.GetProcessingThread();
    if (pThread != nullptr && !pThread->HasEnded())
        return false;
    if (m_tasks.GetHead() == nullptr)
        return false;
    return FindTaskOutput(nViewKey) != nullptr && m_tasks.GetHead()->GetOutputImage() != nullptr;
}

void CVelantrixDoc::RefuseWithoutOutput()
{
    const std::string strReason = m_tasks.GetError();
    ShowErrorMessage(
        strReason.empty() ? std::string(kNoProcessedImage) : std::string(kNoProcessedImage) + "\n" + strReason);
}

int32_t CVelantrixDoc::SaveImage(int32_t nViewKey, bool bSaveAs)
{
    CAImage* pImage = FindTaskOutput(nViewKey);
    if (pImage == nullptr) {
        RefuseWithoutOutput();
        return -1;
    }
    int32_t nResult = -1;
    {
        CImageLockGuard lock(pImage->CreateLock(true));
        nResult = WriteOutputImage(pImage, bSaveAs);
    }
    // The switch to full size starts processing, which may wait for the
    // processing thread: never with an image lock held.
    if (m_bFullViewRequested) {
        m_bFullViewRequested = false;
        StartProcessing(&m_taskResize, 0);
        m_bSaveWaiting = true;
    }
    if (nResult == 1 && !GetHandBackFile().empty() && !m_saveParams.strFullPath.empty())
        ShowMessageBox(
            "Close the program.\nLightroom will import processed image to its library.", MB_OK | MB_ICONINFORMATION);
    return nResult;
}

int32_t CVelantrixDoc::WriteOutputImage(CAImage* pImage, bool bSaveAs)
{
    if (pImage == nullptr)
        return -1;
    if ((bSaveAs || m_saveParams.strFileName.empty()) && !ShowSaveDialog(m_saveParams, pImage))
        return -1;
    const std::filesystem::path fullPath = AppendDefaultExtension(m_saveParams.strFullPath, m_saveParams.nFormat);
    if (fullPath.string() != m_saveParams.strFullPath) {
        m_saveParams.strFullPath = fullPath.string();
        m_saveParams.strFileName = fullPath.filename().string();
        m_saveParams.strExtension = fullPath.extension().string().substr(1);
    }

    CEventReset stop;
    CImageWriterRecord record;
    record.m_pStopEvent = &stop;
    record.SetRange(0, 100);
    record.pParams = &m_saveParams;
    record.pImage = pImage;
    record.pFirstSource = m_taskLoad.GetOutputImage();
    record.pTasks = &m_tasks;
    record.pfnOnWriteStart = [this, &record] {
        if (m_pfnOnWriterStart)
            m_pfnOnWriterStart(record);
    };
    std::unique_ptr<CWorkerThread> pThread;
    try {
        pThread = std::make_unique<CWorkerThread>(
            [this, &record] { return static_cast<uint32_t>(WriteOutputFile(*record.pParams, record.pImage, &record)); },
            ThreadPriority::Normal);
    } catch (const std::exception&) {
        return -1;
    }
    pThread->Resume();

    if (!pThread->Wait(kSaveDialogDelayMs)) {
        if (HasWidgetApplication()) {
            // The dialog ends by itself when the writer ends; after a Cancel
            // it is shown again until the writer has seen the stop.
            while (!pThread->HasEnded()) {
                CTimerTaskDialog dialog(IDS_SAVING_IMAGE, &record, pThread.get(), GetMessageOwner());
                dialog.DoModal();
                if (!pThread->HasEnded()) {
                    CWaitCursor wait;
                    stop.SetEvent();
                }
            }
        } else {
            while (!pThread->Wait(kWriterWaitStepMs)) { }
        }
    }
    pThread->Join();
    const int32_t nResult = static_cast<int32_t>(pThread->GetExitCode());
    pThread.reset();

    // A failed save names the file it did not write beside the reason.
    const std::string strError = record.GetErrorText();
    if (!strError.empty())
        ShowErrorMessage(nResult == 1
                ? strError
                : std::string(kFailedToSaveImage) + "\n" + m_saveParams.strFullPath + "\n" + strError);
    if (nResult == 1)
        StartExternalEditor(EditorSettings(), m_saveParams.strFullPath);
    return nResult;
}

bool CVelantrixDoc::ShowSaveDialog(SImageSaveParams& request, CAImage* pImage)
{
    CAppSettings& settings = EditorSettings();
    if (!m_taskResize.QueryBypassed() && settings.bPreviewWarning) {
        bool bDontAskAgain = false;
        const int32_t nAnswer = m_pfnAskFullView ? m_pfnAskFullView(bDontAskAgain) : AskFullView(bDontAskAgain);
        settings.bPreviewWarning = !bDontAskAgain;
        if (nAnswer == IDYES) {
            EditParams<CTaskParamsResize>(&m_taskResize, [](CTaskParamsResize& p) { p.m_nSizeIndex = 4; });
            m_bFullViewRequested = true;
            return false;
        }
    }

    CAImage* pFirst = m_taskLoad.GetOutputImage();
    CSaveFileDialogState state;
    PrepareSaveDialog(state, request, *pImage, pFirst, settings, GetTitle(), GetFirstSourceFolder());
    state.LimitSize();
    if (!RunSaveDialog(state))
        return false;
    AcceptSaveDialog(state, request, settings, pFirst);
    return true;
}

int32_t CVelantrixDoc::WriteOutputFile(const SImageSaveParams& params, CAImage* pImage, CImageWriterRecord* pProgress)
{
    m_bSaveWaiting = false;
    if (pProgress->pfnOnWriteStart)
        pProgress->pfnOnWriteStart();
    return WriteImageFile(params, pImage, pProgress);
}

std::unique_ptr<CAImageRGB16> CVelantrixDoc::PrepareOutputImage(
    const SImageSaveParams& params, CAImage* pImage, CImageWriterRecord* pProgress)
{
    return PrepareImageForSave(params, pImage, pProgress);
}
