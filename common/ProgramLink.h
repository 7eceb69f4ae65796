#pragma once
// The editor's side of the link between the programs: the names of the
// shared mutexes and link sockets, the probes that find a running editor or
// browser, the start of the other program, the restart of the editor, and
// the hand-over of a file list to a running editor.
//
// Every wait here is bounded; a program started here gets an argument list,
// never a shell command line.

#include "common/TransferBlock.h"
#include "platform/LinkSocket.h"
#include "platform/NamedMutex.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

constexpr const char* kEditorMutexName = "VELANTRIX EDITOR MUTEX 1";
constexpr const char* kExplorerMutexName = "VELANTRIX EXPLORER MUTEX 1";
constexpr const char* kRestartMutexName = "VELANTRIX RESTART MUTEX";
// Each program listens under the name of its probe message.
constexpr const char* kEditorLinkName = "VELANTRIX_EDITOR_1";
constexpr const char* kExplorerLinkName = "VELANTRIX_EXPLORER_1";
// The programs' file names: each looks for the other's to start it.
constexpr const char* kEditorFileName = "velantrix";
constexpr const char* kExplorerFileName = "velantrix-diravura";
// The programs' folders in a build tree: <build>/editor and <build>/browser.
constexpr const char* kEditorBuildFolder = "editor";
constexpr const char* kExplorerBuildFolder = "browser";

// Probe time-outs: a program looking for its own running instance, and for
// the other program.
constexpr int kOwnProbeTimeoutMs = 200;
constexpr int kPeerProbeTimeoutMs = 800;
// How long a second editor keeps looking for a first one that is still
// starting (or does not answer) before it gives up and says so.
constexpr int kHandOverRetryMs = 5000;
// A file list handed to the running editor, which the sender may remove
// from its own project once the editor has taken it. Both programs' limits
// are here so that they agree. The editor commits to a list (once it has
// asked its questions of closing, before it closes anything) within
// kTransferAnswerLimitMs of the sender's connection, else it drops the list
// and gives no answer; it answers the moment it commits, never after the
// closing and opening that follow, which may take any time. The sender
// waits kTransferTimeoutMs from before it connects: the editor's limit and
// kTransferAnswerTravelMs for the editor to take up the connection and for
// the answer to come back. So the sender hears of every list the editor
// takes, and takes none for taken that the editor dropped. While the editor
// asks its user (the list's questions, or a dialog open already), it says
// kTransferAsking every kTransferAskingBeatMs: each word gives the list the
// editor's whole limit again and the sender its whole wait, so that no
// question closes under the user's hand and the sender waits as long as
// the editor lives and says so.
constexpr int kTransferAnswerLimitMs = 10000;
constexpr int kTransferAnswerTravelMs = 5000;
constexpr int kTransferTimeoutMs = kTransferAnswerLimitMs + kTransferAnswerTravelMs;
// The editor's answer word to a file list: what really became of it. A list
// is taken only once the editor has committed to it; an editor whose window
// is closing takes none, and says so, so that the sender can wait for it to
// be gone or tell the user.
enum : int32_t {
    kTransferRefused = 0, // not taken: refused, or nothing in it could be used
    kTransferTaken = 1, // taken into a project (or, for a batch list, the Part's 0)
    kTransferClosing = 2, // not taken: the editor is closing
    // Not an answer but a word of progress before it: the editor asks its
    // user (the list's own questions, or a dialog that was open already)
    // and answers once the user has; each such word gives the list the
    // editor's whole limit again.
    kTransferAsking = 3,
};
// How often the editor says kTransferAsking while its user is asked: well
// within its limit, so that no list expires while a question is open.
constexpr int kTransferAskingBeatMs = 2000;
// A second editor told that the running one is closing waits while that
// editor lives (no fixed time); tests bound the wait.
constexpr int kWaitWhileClosingEditorLives = -1;
// How long a second editor keeps looking for an editor that has just taken
// the place of one that closed (it answers once its window exists).
constexpr int kNewEditorLookMs = 60000;
// How long the browser waits for an editor it has just started to answer,
// while that editor runs (a loaded machine may take seconds to show its
// window).
constexpr int kStartedEditorWaitMs = 60000;
// How long a sender whose list got no answer looks for the editor's end
// (then that editor took nothing, and another may take the list): an editor
// that was killed has ended by the time its connection closes, save for
// the last moments of its exit; one that let the list expire lives on.
constexpr int kEndedEditorWaitMs = 2000;
// How long a restarting editor waits for the one that asked for it to end.
constexpr int kRestartWaitMs = 30000;

// The path of the running program file; empty when it cannot be had.
std::filesystem::path GetProgramFile();

// strFile in the first absolute folder of strPathList (a $PATH value:
// folders between colons) that holds it as a file this user may run; empty
// when none does.
std::filesystem::path FindOnPath(const std::string& strFile, const std::string& strPathList);

// The other program's file for a program in programFolder: strFile given
// as an absolute path is taken as it is; else the first executable file of
// that name beside the program (where the install puts both programs), in
// the build tree's folder of the other program (<build>/strBuildFolder
// beside the program's own <build>/<folder>), then in the absolute folders of
// strPathList (a $PATH value; only a plain name is looked up there, as a
// shell would). When none is found, the place beside the program, where a
// start then fails.
std::filesystem::path FindProgramFile(const std::filesystem::path& programFolder, const std::string& strFile,
    const std::string& strBuildFolder, const std::string& strPathList);
// FindProgramFile for the running program's folder and the $PATH of now:
// called at each start, it finds a program installed or built since this
// one started. Empty when strFile is empty or the running program's folder
// cannot be had.
std::filesystem::path FindOtherProgram(const std::string& strFile, const std::string& strBuildFolder);

// Starts program with the arguments (an argument list, no shell), in the
// caller's folder and environment, as a program of its own: a middle
// process starts it and ends at once, so the program is no child of the
// caller (the system adopts it and reaps it when it ends, and nothing that
// ended stays behind as a zombie of the caller). The middle process is
// reaped before this returns. The started program's id, or -1 when it could
// not be started (its file missing or not executable). With pPidFd, a
// close-on-exec process descriptor of the started program goes there (-1
// when none could be had): it is opened while the middle process still
// holds the program, so it can only ever name that program, and it becomes
// readable when the program ends.
pid_t StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args, int* pPidFd = nullptr);

// True when the process nPid has ended, or ends within nWaitMs; false while
// it runs, and when it cannot be known (nPid 0). A process that has ended
// has let go of its locks and connections.
bool HasProcessEnded(pid_t nPid, int nWaitMs);

// A starting editor with "--Restart": waits up to nTimeoutMs for the editor
// that asked for the restart to end. True when it ended (or none was
// pending), false when the time ran out (start-up goes on; the
// single-instance check then decides).
bool WaitForRestartMutex(int nTimeoutMs = kRestartWaitMs);

// Starts a new editor that waits for this one: takes restartMutex (kept
// held until this process ends) and starts program with "--Restart" (as
// StartProgram does: no child of this one). Returns the new process's id;
// 0 when another restart is pending (it waits up to nTimeoutMs for that one
// and starts nothing) or when the start failed. pfnLetGo, when given, runs
// once the restart mutex is held and before the start: it closes this
// editor's window and lets go of the single-instance lock, and answers false
// when the user kept the window open (a project at "Save changes?"): nothing
// is started then and the restart mutex is let go.
int32_t RestartProgram(CNamedMutex& restartMutex, const std::filesystem::path& program, int nTimeoutMs = kRestartWaitMs,
    const std::function<bool()>& pfnLetGo = {});

// The kind-0 list of a second editor: every image one item of value 1.
STransferList InstanceTransferList(const std::vector<std::string>& imagePaths);
// Its block; empty when it cannot travel (pFault says why).
std::vector<uint8_t> BuildInstanceTransferBlock(
    const std::vector<std::string>& imagePaths, STransferFault* pFault = nullptr);

// Results of handing a second editor's images to the first.
enum class EHandOver {
    Alone, // no other editor runs: this one goes on (instanceMutex is held)
    HandedOver, // the running editor was brought to the front and given the images
    NoAnswer, // another editor holds the mutex but never answered
    NotSent, // the running editor answered the probe but did not answer the list
    Refused, // the running editor answered that it did not take the list
    StillClosing, // the running editor was closing and did not end within the tests' bound
    NotSendable, // the list cannot travel (a path too long, too many images): it was not sent
};

// What a second editor waits for; it says so (the user may wonder why it
// does not end).
enum class EHandOverWait {
    Asking, // the running editor asks its user before it takes the images
    Closing, // the running editor is closing: this one waits for it to end
};

// The single-instance check: takes instanceMutex, or finds the running
// editor (retrying while it may still be starting), brings it to the front
// and sends it the images (also when there are none). Only an answer that
// the list was taken hands it over; while the editor asks its user, the
// wait goes on as long as it says so. An editor that answers that it is
// closing is waited for while its process lives; then this one becomes the
// editor with its own images (Alone, instanceMutex held), or, when another
// copy became the editor meanwhile, hands them to that one, however many
// copies wait so. A send that ends without an answer because the editor
// has ended (killed while it asked its user) is not the end either: this
// one then becomes the editor, or hands the images to the copy that did.
// pfnWaiting hears each kind of wait once it begins. nClosingWaitMs bounds
// the wait for a closing editor (tests; by default none: StillClosing only
// when that editor's process cannot be known). With NotSendable, pWhy
// (when given) says why the list cannot travel (TransferFaultText).
EHandOver HandOverToRunningInstance(CNamedMutex& instanceMutex, const std::vector<std::string>& imagePaths,
    const std::function<void(EHandOverWait)>& pfnWaiting = {}, int nClosingWaitMs = kWaitWhileClosingEditorLives,
    std::string* pWhy = nullptr);

// Looks for the browser (kPeerProbeTimeoutMs); when it does not answer and
// pfnAsk agrees (no question when pfnAsk is empty), starts program and
// probes again after 1000 ms, up to five times 200 ms apart. With bActivate
// the browser is asked to come to the front. True when a browser answers;
// false too when it had to be started and pfnAsk was given (a browser just
// started has nothing to give yet).
bool FindOrStartBrowser(const std::function<bool()>& pfnAsk, bool bActivate, const std::filesystem::path& program);
