#include "editor/app/views/MainFrameTransfers.h"

#include "editor/app/document/CVelantrixDoc.h"
#include "platform/Archive.h"

#include <algorithm>
#include <filesystem>

namespace {

// The settings form that carries a project's settings over to the next.
constexpr int32_t kSettingsModeTransfer = 3;

} // namespace

int32_t CMainFrameTransfers::OnFilesTransferred(const STransferList& list, IFileListHost& host)
{
    if (list.paths.empty()) {
        if (list.fileListKind == FILE_LIST_KIND_PROJECT_ITEM)
            host.ShowErrorBox(kProjectEmpty);
        return 0;
    }

    if (list.fileListKind == FILE_LIST_KIND_BATCH) {
        if (m_bBatchPending)
            return 0;
        m_bBatchPending = true;
        if (!host.SaveAndCloseBatchDocuments()) {
            m_bBatchPending = false;
            return 0;
        }
        m_batch.paths = list.paths;
        m_batch.filesPerSet = list.values;
        host.PostBatchFilesReceived();
        return 0;
    }

    // A list that brings no image closes nothing and asks nothing.
    if (std::none_of(list.paths.begin(), list.paths.end(),
            [&host](const std::string& strPath) { return host.CanAddImageFile(strPath); })) {
        host.ShowNotification(kFileNotFound);
        return 0;
    }
    if (!host.SaveModifiedBatchDocuments() || !host.SaveAllModified())
        return 0;
    Archive settings;
    bool bHaveSettings = false;
    if (CVelantrixDoc* pOld = host.GetOpenProject()) {
        pOld->SerializeSettings(settings, false, kSettingsModeTransfer, false);
        bHaveSettings = settings.IsOk();
    }
    // The last moment at which the sender may have gone: from here on the
    // open documents close.
    if (!host.CommitFileList())
        return 0;
    host.CloseBatchDocuments();
    host.CloseAllDocuments();
    CVelantrixDoc* pDoc = host.OpenNewProject();
    if (pDoc == nullptr)
        return 0;
    if (bHaveSettings && !host.KeepsNewProjectSettings()) {
        Archive load(settings.GetBytes());
        pDoc->SerializeSettings(load, false, kSettingsModeTransfer, false);
    }
    const std::vector<std::filesystem::path> paths(list.paths.begin(), list.paths.end());
    // Posts "File not found" when nothing could be added.
    const int32_t nAdded = pDoc->AddImageFiles(paths);
    pDoc->SetModifiedFlag(false);
    return nAdded != 0 ? 1 : 0;
}

void CMainFrameTransfers::StartBatchFromList(IFileListHost& host)
{
    if (!host.SaveAndCloseBatchDocuments())
        return;
    if (!host.CanOpenBatchDocument()) {
        // Nothing to run the list in: the open project stays open and the
        // list waits; the deferred save is no longer held back.
        m_bBatchPending = false;
        return;
    }
    if (host.SaveAllModified()) {
        host.CloseAllDocuments();
        host.OpenBatchDocument(m_batch);
    }
    m_bBatchPending = false;
}
