/*
 * Turns project rows or folder paths into a transfer list and sends it over the link to the
 * editor, finding or starting the editor first. RowsForKind picks the row indices for a kind, and
 * BuildRowsTransferList turns them into one value per row plus a flat path list. Send builds the
 * transfer block, runs the search hook, and waits for the editor's answer word. MoveRowsToEditor
 * and SendFirstRow remove rows only once the answer is Taken, so the rows must stay unchanged
 * across the send. HandOffFailureText maps each result and command to the message the browser
 * shows.
 */
#include "browser/app/EditorHandOff.h"

#include "browser/app/CExplorerApp.h"
#include "common/ProgramLink.h"
#include "platform/LinkSocket.h"

#include <algorithm>
#include <sys/types.h>
#include <utility>

// Kinds 1 and 2 keep the selection's in-range indices in selection order, duplicates included.
// Kind 2 takes every row only when the selection is empty, so a selection whose indices all fall
// outside gives nothing. Example: nRows 3 and selection {2,5,0} give {2,0}; kind 2 with {} gives
// {0,1,2}. Kind 3 ignores the selection and takes row 0 when there is one. Any other kind takes
// nothing.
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

// Each in-range index adds one value and that row's paths, in index order; out-of-range indices
// are skipped silently. Example: rows {single file, group of 3} and indices {1,0} give values
// {3,1}, then the group's three paths followed by the single's path.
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

// Every path is its own single-file item, so values is a run of 1s as long as paths. An empty
// vector gives an empty kind-1 list, which Send reports as NothingToSend after the editor search.
STransferList BuildPathsTransferList(const std::vector<std::string>& paths)
{
    STransferList list;
    list.fileListKind = FILE_LIST_KIND_FILES;
    list.values.assign(paths.size(), 1);
    list.paths = paths;
    return list;
}

// The reason sentence is chosen from the result first, and the command then adds what did not
// happen. Results where nothing went wrong, or where the editor speaks for itself, return before
// any suffix. For NotSendable, an empty strWhy yields the bare sentence ending in a full stop;
// otherwise ": " and strWhy are inserted before it.
std::string HandOffFailureText(EHandOffCommand eCommand, EHandOff eResult, const std::string& strWhy)
{
    std::string strText;
    switch (eResult) {
    case EHandOff::Taken:
    case EHandOff::Refused:
    case EHandOff::NothingToSend:
        return std::string();
    case EHandOff::NoEditor:
        // Returned as it stands, without the command's sentence.
        return kEditorNotFoundText;
    case EHandOff::NotSendable:
        strText = "These files cannot be handed to Velantrix" + (strWhy.empty() ? std::string() : ": " + strWhy) + ".";
        break;
    case EHandOff::NoAnswer:
        strText = "Velantrix did not answer in time.";
        break;
    case EHandOff::EditorEnded:
        strText = "Velantrix ended before it took the files.";
        break;
    case EHandOff::Closing:
        strText = "Velantrix was closing and did not take the files.";
        break;
    case EHandOff::StartedNoAnswer:
        strText = EditorSearchFailureText(EEditorSearch::NoAnswer);
        break;
    case EHandOff::StartedEnded:
        strText = "Velantrix was started but ended before it took the files.";
        break;
    }
    switch (eCommand) {
    case EHandOffCommand::Edit:
    case EHandOffCommand::EditFiles:
        return strText + " The files were not opened.";
    case EHandOffCommand::MoveToEdition:
    case EHandOffCommand::NextItem:
        return strText + " Nothing was removed from the project.";
    case EHandOffCommand::Batch:
        return strText + " The batch was not started.";
    }
    // Reached only for a command value outside the enum.
    return strText;
}

CEditorHandOff::CEditorHandOff(std::filesystem::path program)
    : nTransferTimeoutMs(kTransferTimeoutMs)
    , nStartedEditorWaitMs(kStartedEditorWaitMs)
    , m_program(std::move(program))
{
    // The lambda captures this and reads m_program, nStartedEditorWaitMs and bStop at each call,
    // so changes made to them after construction apply to the next search.
    pfnFindOrStartEditor = [this] { return FindOrStartEditor(m_program, nStartedEditorWaitMs, &bStop); };
}

// The block is built once, before any editor is looked for. An empty payload means
// BuildTransferBlock refused the list, and fault says why. The loop searches at most twice. A
// second search happens only after the first editor ended without answering, and not when bStop is
// set.
EHandOff CEditorHandOff::Send(const STransferList& list, std::string* pWhy)
{
    SLinkRequest request;
    request.nMsg = LINK_MSG_EDITOR_TRANSFER;
    STransferFault fault;
    request.payload = BuildTransferBlock(list, &fault);
    if (request.payload.empty()) {
        if (pWhy != nullptr)
            *pWhy = TransferFaultText(list, fault);
        return EHandOff::NotSendable;
    }
    // wParam carries the payload length in bytes.
    request.wParam = static_cast<uint32_t>(request.payload.size());
    // Keeps pfnEditorAsking to a single call per send, however often the editor reports that it is
    // asking; the lambda's true answer marks kTransferAsking as a word that does not end the wait.
    bool bSaidAsking = false;
    const auto isAsking = [this, &bSaidAsking](int32_t nWord) {
        if (nWord != kTransferAsking)
            return false;
        if (!bSaidAsking && pfnEditorAsking)
            pfnEditorAsking();
        bSaidAsking = true;
        return true;
    };
    for (int nEditor = 0;; ++nEditor) {
        // With no search hook set, the send ends as NoEditor.
        switch (pfnFindOrStartEditor ? pfnFindOrStartEditor() : EEditorSearch::NotFound) {
        case EEditorSearch::Found:
            break;
        case EEditorSearch::NotFound:
            return EHandOff::NoEditor;
        case EEditorSearch::NoAnswer:
            return EHandOff::StartedNoAnswer;
        case EEditorSearch::Ended:
            return EHandOff::StartedEnded;
        }
        // Only an empty kind-1 list stops here; kind 2 and kind 3 lists are sent even when they
        // hold no items.
        if (list.fileListKind == FILE_LIST_KIND_FILES && list.values.empty())
            return EHandOff::NothingToSend;
        int32_t nAnswer = kTransferRefused;
        pid_t nEditorPid = 0;
        if (LinkSendAwaiting(kEditorLinkName, request, nTransferTimeoutMs, &nAnswer, isAsking, &nEditorPid)
            != ELinkResult::Answered) {
            // An editor that lets the list expire lives on; one that has
            // ended took nothing, and the next search finds the editor that
            // took its place or starts one. Only once: an editor that ends
            // on every list is not started over and over, nor is one started
            // while the window closes.
            if (!HasProcessEnded(nEditorPid, kEndedEditorWaitMs))
                return EHandOff::NoAnswer;
            if (nEditor > 0 || bStop)
                return EHandOff::EditorEnded;
            continue;
        }
        // Any answered word other than taken or closing counts as Refused.
        switch (nAnswer) {
        case kTransferTaken:
            return EHandOff::Taken;
        case kTransferClosing:
            return EHandOff::Closing;
        default:
            return EHandOff::Refused;
        }
    }
}

EHandOff CEditorHandOff::SendRows(uint32_t nKind, const GroupRows& rows, const std::vector<int>& selection)
{
    // The row count is taken from rows at call time, and Send's pWhy is not passed, so a
    // NotSendable result from here carries no reason text.
    return Send(BuildRowsTransferList(nKind, rows, RowsForKind(nKind, static_cast<int>(rows.size()), selection)));
}

EHandOff CEditorHandOff::SendPaths(const std::vector<std::string>& paths)
{
    return Send(BuildPathsTransferList(paths));
}

// Always sends as kind 1, so an empty selection sends nothing and removes nothing. The index list
// that is removed is exactly the one that was sent. For that reason, rows must not change between
// the send and the removal. Any result but Taken returns an empty edit and leaves rows untouched.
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
    // An empty project is still sent as kind 3 and may be answered Taken; rows.empty() keeps the
    // removal of a row 0 that does not exist from happening.
    if (eResult != EHandOff::Taken || rows.empty())
        return SGroupEdit();
    return RemoveSelectedRows(rows, { 0 });
}
