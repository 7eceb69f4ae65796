#include "browser/app/EditorHandOff.h"

#include "browser/app/CExplorerApp.h"
#include "common/ProgramLink.h"
#include "platform/LinkSocket.h"

#include <algorithm>
#include <utility>

std::vector<int> RowsForKind(uint32_t nKind, int nRows, const std::vector<int>& selection)
{
    std::vector<int> taken;
    switch (nKind) {
    case FILE_LIST_KIND_FILES:
    case FILE_LIST_KIND_BATCH:
        for (int nRow : selection)
            if (nRow >= 0 && nRow < nRows)
                taken.push_back(nRow);
        if (nKind == FILE_LIST_KIND_BATCH && selection.empty())
            for (int nRow = 0; nRow < nRows; ++nRow)
                taken.push_back(nRow);
        break;
    case FILE_LIST_KIND_PROJECT_ITEM:
        if (nRows > 0)
            taken.push_back(0);
        break;
    default:
        break;
    }
    return taken;
}

STransferList BuildRowsTransferList(uint32_t nKind, const GroupRows& rows, const std::vector<int>& rowIndices)
{
    STransferList list;
    list.fileListKind = nKind;
    for (int nRow : rowIndices) {
        if (nRow < 0 || static_cast<size_t>(nRow) >= rows.size())
            continue;
        const CThumbItemGroup& item = *rows[static_cast<size_t>(nRow)];
        const std::vector<std::string> paths = item.GetFilePaths();
        // A group of more members than a value holds gets 0, which the block
        // builder refuses.
        const size_t nValue = item.HasMembers() ? paths.size() : 1;
        list.values.push_back(nValue <= 0xFFFF ? static_cast<uint16_t>(nValue) : uint16_t { 0 });
        list.paths.insert(list.paths.end(), paths.begin(), paths.end());
    }
    return list;
}

STransferList BuildPathsTransferList(const std::vector<std::string>& paths)
{
    STransferList list;
    list.fileListKind = FILE_LIST_KIND_FILES;
    list.values.assign(paths.size(), 1);
    list.paths = paths;
    return list;
}

CEditorHandOff::CEditorHandOff(std::filesystem::path program)
    : nTransferTimeoutMs(kTransferTimeoutMs)
    , m_program(std::move(program))
{
    pfnFindOrStartEditor = [this] { return FindOrStartEditor(m_program); };
}

EHandOff CEditorHandOff::Send(const STransferList& list)
{
    if (!pfnFindOrStartEditor || !pfnFindOrStartEditor())
        return EHandOff::NoEditor;
    if (list.fileListKind == FILE_LIST_KIND_FILES && list.values.empty())
        return EHandOff::NothingToSend;
    SLinkRequest request;
    request.nMsg = LINK_MSG_EDITOR_TRANSFER;
    request.payload = BuildTransferBlock(list);
    if (request.payload.empty())
        return EHandOff::NotSendable;
    request.wParam = static_cast<uint32_t>(request.payload.size());
    int32_t nAnswer = 0;
    if (LinkSend(kEditorLinkName, request, nTransferTimeoutMs, &nAnswer) != ELinkResult::Answered)
        return EHandOff::NoAnswer;
    return nAnswer != 0 ? EHandOff::Taken : EHandOff::Refused;
}

EHandOff CEditorHandOff::SendRows(uint32_t nKind, const GroupRows& rows, const std::vector<int>& selection)
{
    return Send(BuildRowsTransferList(nKind, rows, RowsForKind(nKind, static_cast<int>(rows.size()), selection)));
}

EHandOff CEditorHandOff::SendPaths(const std::vector<std::string>& paths)
{
    return Send(BuildPathsTransferList(paths));
}

SGroupEdit CEditorHandOff::MoveRowsToEditor(GroupRows& rows, const std::vector<int>& selection, EHandOff* pResult)
{
    const std::vector<int> taken = RowsForKind(FILE_LIST_KIND_FILES, static_cast<int>(rows.size()), selection);
    const EHandOff eResult = Send(BuildRowsTransferList(FILE_LIST_KIND_FILES, rows, taken));
    if (pResult)
        *pResult = eResult;
    if (eResult != EHandOff::Taken)
        return SGroupEdit();
    return RemoveSelectedRows(rows, taken);
}

SGroupEdit CEditorHandOff::SendFirstRow(GroupRows& rows, EHandOff* pResult)
{
    const EHandOff eResult = SendRows(FILE_LIST_KIND_PROJECT_ITEM, rows, {});
    if (pResult)
        *pResult = eResult;
    if (eResult != EHandOff::Taken || rows.empty())
        return SGroupEdit();
    return RemoveSelectedRows(rows, { 0 });
}
