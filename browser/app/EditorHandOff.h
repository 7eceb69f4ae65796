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
// to take a list: ProgramLink.h); while the editor says that it asks its
// user, the wait goes on as long as it says so, and pfnEditorAsking hears
// of it. The calls that remove rows hold the rows for that time: nothing
// else may change them while a send runs.
#include "browser/app/CExplorerApp.h"
#include "common/TransferBlock.h"
#include "thumbs/GroupListOps.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

enum class EHandOff {
    Taken, // the editor answered that it took the list
    Refused, // the editor answered that it did not (it says why itself)
    NoEditor, // no editor answered, and none could be started
    NothingToSend, // kind 1 without paths and without a selection
    NotSendable, // the list cannot travel (a path too long, too many items): nothing was looked for or sent
    NoAnswer, // the editor did not take the list in time
    EditorEnded, // the editor ended before it answered, and so did the one started in its place
    Closing, // the editor answered that it is closing
    StartedNoAnswer, // an editor was started but did not answer while it ran
    StartedEnded, // an editor was started but ended before it answered
};

// The browser's commands that hand files to the editor.
enum class EHandOffCommand {
    Edit, // "Edit" of project items: they stay in the project
    MoveToEdition, // "Move To Edition": the items leave once taken
    Batch, // "Batch Processing"
    NextItem, // "Edit project" and the editor's request: the first item leaves once taken
    EditFiles, // "Edit" of files in the folder or thumbnail view
};

// What the browser says when a hand-off of the command did not happen, in
// words that fit the command; empty when there is nothing to say (taken,
// nothing to send, or refused by the editor, which says why itself). For
// NotSendable, strWhy is the send's reason (TransferFaultText).
std::string HandOffFailureText(EHandOffCommand eCommand, EHandOff eResult, const std::string& strWhy = {});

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
    std::function<EEditorSearch()> pfnFindOrStartEditor;
    int nTransferTimeoutMs;
    // How long a send waits for an editor it started.
    int nStartedEditorWaitMs;
    // Set: a wait for a started editor ends now (the window closes).
    std::atomic<bool> bStop { false };
    // Called on the sending thread when the editor first says, during a
    // send, that it asks its user before it answers (the send then waits
    // for as long as the editor goes on saying so).
    std::function<void()> pfnEditorAsking;

    // Finds or starts the editor, then sends the list. A list that cannot
    // travel is refused first (pWhy, when given, says why), and no editor
    // is looked for. A kind-1 list without items is not sent (the editor is
    // still found or started); a kind-3 list without items is sent, and the
    // editor says the project is empty. An editor that ends before it
    // answers (killed while it asks its user) took nothing: the list goes
    // to the editor found or started in its place, once.
    EHandOff Send(const STransferList& list, std::string* pWhy = nullptr);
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
