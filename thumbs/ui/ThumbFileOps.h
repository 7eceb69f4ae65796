#pragma once
// The file commands of the folder view, apart from the widgets: which paths
// a copy or drag carries, reading the files of a drop, copying dropped files
// into a folder, renaming and moving to the trash.

#include <QDragMoveEvent>
#include <QMimeData>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

// A row of the view as the commands see it.
struct SFileRow {
    // The file's path; a group's members' paths.
    std::vector<std::string> paths;
    bool bSelected = false;
    bool bFolder = false;
};

// The paths a copy, drag or "add to project" carries: the selected rows in
// row order (folders included), or with nothing selected every row that is
// not a folder. Group rows give one entry per member.
std::vector<std::string> PathsForTransfer(const std::vector<SFileRow>& rows);

// The clipboard and drag form of a list of paths: their file URLs (and the
// paths as plain text). Null for an empty list.
std::unique_ptr<QMimeData> MakeFileListData(const std::vector<std::string>& paths);

// The answer of a list that copies what is dropped on it: a copy when the
// source offers one, else none. A source is never told its files moved: a
// source that offers only a move is refused.
Qt::DropAction CopyDropAction(Qt::DropActions possible);

// Answers a drag over a list that only copies: taken as a copy when bTaken
// and the source offers one; otherwise refused, with strRefusal (when any)
// shown beside the pointer. The event's position is relative to area; the
// tip belongs to pOwner.
void AnswerCopyDrag(QDragMoveEvent& event, bool bTaken, const std::string& strRefusal, QWidget& area, QWidget* pOwner);

// Shows why a drag is refused beside the pointer, which is at globalPos; the
// tip belongs to pOwner. Shown again at each point the drag moves to, it
// moves along with the pointer at once.
void ShowDragRefusal(const QString& strText, QPoint globalPos, QWidget* pOwner);

// The local files of dropped or pasted data; with bIncludeFolders false only
// existing plain files. Empty when the data carries no files.
std::vector<std::string> ReadDropFiles(const QMimeData* pData, bool bIncludeFolders);

// Copies files and folders into a folder. A name that is taken gets a new
// one ("name (2).ext") when bRenameOnCollision is set, or when the source is
// the very file it would replace; otherwise bReplace(name) decides whether
// the existing file is replaced (no: the file is skipped). A folder is never
// copied into itself or below itself.
//
// Each entry lands whole or not at all: a file is written under a temporary
// name beside its own (with the source's permissions, or those of the file
// it replaces), flushed and then renamed, a folder is filled under a
// temporary name and renamed once complete; a new name is taken only while
// it is free. What a failed copy made is removed again, so a folder that
// fills up holds the entries copied before it did and nothing else.
struct SCopyResult {
    std::vector<std::string> created; // full paths of the new entries
    std::vector<std::string> skipped;
    std::vector<std::string> failed; // source paths
    // Why each of failed was not copied, in the same order: the system's
    // words ("No space left on device") or the program's own.
    std::vector<std::string> failedReasons;
};
SCopyResult CopyFilesInto(const std::vector<std::string>& sources, const std::string& strFolder,
    bool bRenameOnCollision, const std::function<bool(const std::string&)>& bReplace);

// The write every copy of CopyFilesInto goes through, as ::write (a test
// puts one in place that fails as a full disk would); the one before. Null
// restores ::write.
using CopyWriteFunction = std::function<ssize_t(int fd, const void* pData, size_t nSize)>;
CopyWriteFunction SetCopyWriteFunction(CopyWriteFunction pfnWrite);

// How a rename in a folder ended.
enum class ERenameResult {
    Renamed,
    // Nothing to do: no new name (the edit was cancelled) or the old one.
    Unchanged,
    // The name cannot name an entry of a folder: it holds a '/' or a 0, or
    // it is "." or "..".
    InvalidName,
    // The name is only spaces, or (keeping the extension) nothing but
    // spaces before it: a slip of the keyboard, never a name.
    BlankName,
    // Another entry of the folder has the name: a rename never replaces one.
    NameTaken,
    // The system refused, for the reason in nError (an errno value): the
    // name too long, the file gone, no permission, ...
    SystemError,
};
struct SRenameOutcome {
    ERenameResult result = ERenameResult::Unchanged;
    // The system's errno value with SystemError.
    int nError = 0;
    // With NameTaken: the entry that has the name is a folder.
    bool bTakenByFolder = false;
    // With Renamed: the entry's new full path.
    std::string strNewPath;
};

// Renames the file or folder at strPath to strNewName in the same folder.
// With bKeepExtension (a list of files of its own types: presets, LUTs) a
// file keeps its extension: a name that does not end in it gets it, as a
// saved file does, so the file stays in the list that shows it. Anything
// but Renamed leaves the folder as it was.
SRenameOutcome RenameInFolder(const std::string& strPath, const std::string& strNewName, bool bKeepExtension = false);

// Whether renames use the system's no-replace rename where the file system
// offers it (true, as they do unless told otherwise) or always go the way
// of file systems without it (false); the setting before.
bool UseNoReplaceRename(bool bUse);

// Which of the user (or group) ids this process sees stand for an id of
// the system, as one of its user namespace's maps says (/proc/self/uid_map
// or gid_map: lines of "first id inside, first id outside, count"). The
// system shows an owner its namespace does not map as the overflow id,
// which then cannot be told from a mapped owner of that id: it counts as
// mapped only where the map covers every id.
class CIdMapping {
public:
    // From a map's text; a text that is not such a map maps nothing.
    CIdMapping(const std::string& strMap, uint32_t nOverflowId);
    // This process's map of user ids (bGroups false) or of group ids;
    // nothing is mapped when it cannot be read.
    static CIdMapping OfThisProcess(bool bGroups);
    bool Maps(uint32_t nId) const;

private:
    // Ranges [first, first + count) of the ids inside.
    std::vector<std::pair<uint64_t, uint64_t>> m_ranges;
    uint32_t m_nOverflowId = 0;
    bool m_bMapsAll = false;
};

// Whether a process acting as the user uid may remove entry from folder as
// far as the folder's sticky bit goes: 0 when it may, else why not (EPERM).
// In a folder with the sticky bit only the entry's owner, the folder's
// owner or a process that may act for any owner of that entry removes or
// renames it. The system compares owners and applies CAP_FOWNER
// (bHoldsFowner) only where the process's user namespace maps them
// (users, groups): an owner it does not map is nobody this process may act
// as, whatever id it is shown under, and the capability counts only for an
// entry whose user and group both are mapped.
int StickyFolderRefusal(const struct stat& folder, const struct stat& entry, uid_t uid, bool bHoldsFowner,
    const CIdMapping& users, const CIdMapping& groups);

// Moves each path to the desktop's trash (its files/ and info/ folders,
// with a record of where it came from and when): the trash in the user's
// data folder for paths on that file system, else the file system's own
// ".Trash-<uid>" at its top. A path is only ever renamed into the trash:
// the paths that could not be moved are returned and left where they are,
// never deleted for good.
std::vector<std::string> MoveToTrash(const std::vector<std::string>& paths);
// The trash folder a path would go to (empty when there is none).
std::string TrashFolderFor(const std::string& strPath);

// The texts the file commands show: the question before moving paths to
// the trash, the question before replacing a file of that name, and the
// warnings naming what could not be moved to the trash or copied.
QString TrashQuestion(const std::vector<std::string>& paths);
QString ReplaceQuestion(const std::string& strName);
QString LeftInPlaceWarning(const std::vector<std::string>& left);
// The warning after a copy that left items out: each item not copied with
// its reason (said once when it is the same for all), then the names of the
// entries that were copied into the folder.
QString NotCopiedWarning(const SCopyResult& result);
// Why the rename of the entry at strPath to strNewName did not happen,
// naming the entry, the new name and the reason (the system's own words for
// a system error); empty when there is nothing to tell (the rename was
// done, or there was nothing to do).
QString RenameFailureText(const std::string& strPath, const std::string& strNewName, const SRenameOutcome& outcome);
// Tells the user, in a warning box, why a label edit changed nothing (an
// empty text tells nothing). The box opens from pContext's event loop once
// the edit has ended: opened while the editor hands its text over, it would
// take the focus from the editor half-way through.
void ReportRenameFailure(QObject* pContext, const QString& strText);
