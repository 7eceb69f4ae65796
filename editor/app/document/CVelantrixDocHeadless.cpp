/*
 * Runs the document without a window: source paths go to the load task, Process starts a pass from
 * the given task and blocks until it ends, and the result or the first loaded source is read back
 * afterwards.
 */
#include "editor/app/document/CVelantrixDoc.h"

void CVelantrixDoc::SetSourceFiles(const std::vector<std::filesystem::path>& paths)
{
    CThumbProjectList list;
    for (const auto& path : paths) {
        auto pItem = std::make_unique<CThumbItemProject>(path);
        pItem->m_nExposure = 0;
        list.push_back(std::move(pItem));
    }
    m_taskLoad.SetImages(list);
}

int32_t CVelantrixDoc::Process(CTask* pTask, int32_t nCode)
{
    if (StartProcessing(pTask, nCode) == nullptr)
        return TASK_RESULT_NO_INPUT;
    return WaitForProcessing();
}

std::unique_ptr<CAImageRGB16> CVelantrixDoc::GetResultImage() const
{
    return CopyChainResult(m_tasks);
}

const CAImageRGB16* CVelantrixDoc::GetFirstSource() const
{
    const CThumbProjectList& items = m_taskLoad.GetLoaded();
    return items.empty() ? nullptr : items.front()->m_pImage.get();
}
