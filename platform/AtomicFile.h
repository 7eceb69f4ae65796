#pragma once
// Replacing a file whole or not at all: the one way the programs write a
// file.
//
// Open makes a temporary file beside the target with mkstemp (a name that
// did not exist before, created exclusively, so no link planted anywhere is
// ever followed) and gives it the mode of the file it replaces, or the mode
// of a new file under the user's umask. The caller writes through Write or
// the descriptor; Commit flushes the data to the disk, renames the
// temporary over the target and flushes the folder. A target that is a
// symbolic link is replaced by the file, never written through. On any
// failure, and when the object goes away uncommitted, the temporary is
// removed and the target stays as it was.
//
// The temporary is named ".<target name>.vxsave-XXXXXX" and holds an
// exclusive flock while its save runs. Open removes the temporaries of the
// same target that a killed save left behind: regular files of this user
// with that very name pattern that no running save holds.
//
// Every failure returns false with errno set.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>

// Writes all of nSize bytes to fd through pfnWrite (::write when empty),
// continuing interrupted and short writes; false with errno set (EIO when
// a write takes nothing).
bool WriteAllBytes(
    int fd, const void* pData, size_t nSize, const std::function<ssize_t(int, const void*, size_t)>& pfnWrite = {});

class CAtomicFile {
public:
    CAtomicFile() = default;
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;
    // Discards a temporary that was not committed.
    ~CAtomicFile();

    // Creates the temporary for target (a missing folder gives ENOENT).
    bool Open(const std::filesystem::path& target);
    // The temporary's descriptor (-1 when none is open). A library that
    // closes the descriptor it is given gets a dup of it.
    int GetFd() const { return m_fd; }
    const std::filesystem::path& GetTempPath() const { return m_tempPath; }
    // Writes all bytes (interrupted writes are continued).
    bool Write(const void* pData, size_t nSize);
    // Flushes and closes the temporary and renames it over the target.
    bool Commit();
    // As Commit, for a name that must stay free: the temporary takes the
    // target's name only while no entry has it (EEXIST when one appeared
    // meanwhile; the temporary is then removed and that entry left as it is).
    bool CommitNew();
    // Closes and removes the temporary; errno is kept.
    void Discard();

    // The prefix of the temporaries of a target's file name (shortened so
    // that a temporary name fits the file system's limit).
    static std::string TempPrefix(const std::string& strTargetName);

private:
    bool CommitAs(bool bReplace);

    std::filesystem::path m_target;
    std::filesystem::path m_tempPath;
    int m_fd = -1;
    int m_dirFd = -1;
};

// The target replaced by the bytes.
bool WriteFileAtomically(const std::filesystem::path& target, const void* pData, size_t nSize);
// The target replaced by a copy of the source file's bytes.
bool CopyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target);

// What CreateFolderAtomically did.
enum class EFolderMade {
    // The folder was made by this call, with what the fill put in it.
    Made,
    // A folder of that name was there already, or another made it
    // meanwhile; its content is left as it is.
    Existed,
    // Nothing was made; errno tells why (ENOENT: the parent is missing,
    // ENOTDIR: a file has the name).
    Failed,
};

// Makes a missing folder whole or not at all: a temporary folder beside it
// (named as a file's temporary, made with mkdtemp) gets the mode of a new
// folder under the user's umask, pfnFill puts the content into it, and it
// is renamed to the folder's name only while that name is free, never over
// a folder another made meanwhile (the temporary is then removed). So the
// folder never shows up half filled, and only the call that made it fills
// it; a process killed while it fills leaves a hidden temporary behind, not
// the folder.
EFolderMade CreateFolderAtomically(
    const std::filesystem::path& folder, const std::function<void(const std::filesystem::path&)>& pfnFill);
