#pragma once
// The browser's side of handing files to the editor: which project rows a
// hand-off takes, the file list made of them, and the send over the link to
// the running editor (found, or started beside the browser, first).
//
// Kinds: 1 edits the given paths, or the selected rows in selection order
// (nothing selected: nothing is sent); 2 batch-processes the selected rows,
// or every row in project order when none is selected; 3 edits the first
// row, which leaves the project once the editor has taken it.
//
// A row's value in the list is its member count when it is a group with
// members, else 1; its paths are its members' in member order, or its own.
//
// A send waits for the editor's answer (at most nTransferTimeoutMs, by
// default kTransferTimeoutMs, which covers the time the editor gives itself
// to take a list: ProgramLink.h). The calls that remove rows hold the rows
// for that time: nothing else may change them while a send runs.
#include "common/TransferBlock.h"
#include "thumbs/GroupListOps.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

enum class EHandOff {
    Taken, // the editor answered that it took the list
    Refused, // the editor answered 0
    NoEditor, // no editor answered, and none could be started
    NothingToSend, // kind 1 without paths and without a selection
    NotSendable, // a path longer than the link carries, or a list too large
    NoAnswer, // the editor did not take the list in time
};

// The rows a kind takes from a project of nRows rows; indices outside the
// rows are left out.
std::vector<int> RowsForKind(uint32_t nKind, int nRows, const std::vector<int>& selection);
// The list of the given rows (in the given order) as kind nKind.
STransferList BuildRowsTransferList(uint32_t nKind, const GroupRows& rows, const std::vector<int>& rowIndices);
// Kind 1 with paths: every path a plain file.
STransferList BuildPathsTransferList(const std::vector<std::string>& paths);

class CEditorHandOff {
public:
    // program: the editor started when none runs.
    explicit CEditorHandOff(std::filesystem::path program);

    // Finds the running editor and brings it forward, or starts program and
    // waits for it (FindOrStartEditor). Tests replace it.
    std::function<bool()> pfnFindOrStartEditor;
    int nTransferTimeoutMs;

    // Finds or starts the editor, then sends the list. A kind-1 list without
    // items is not sent (the editor is still found or started); a kind-3
    // list without items is sent, and the editor says the project is empty.
    EHandOff Send(const STransferList& list);
    // "Edit" (kind 1) and "Batch Processing" (kind 2) of project rows.
    EHandOff SendRows(uint32_t nKind, const GroupRows& rows, const std::vector<int>& selection);
    // Kind 1 with paths from a folder view.
    EHandOff SendPaths(const std::vector<std::string>& paths);
    // "Move To Edition": the selected rows as kind 1; once the editor took
    // them they leave the rows (handed back in the edit's removed items).
    SGroupEdit MoveRowsToEditor(GroupRows& rows, const std::vector<int>& selection, EHandOff* pResult = nullptr);
    // Kind 3: the first row; once the editor took it, it leaves the rows.
    SGroupEdit SendFirstRow(GroupRows& rows, EHandOff* pResult = nullptr);

private:
    std::filesystem::path m_program;
};
