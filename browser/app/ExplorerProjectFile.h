#pragma once
// The browser's project file (".vxp"): the folder the browser showed, the
// batch text and the project's items, in the framework's archive layout
// (little-endian):
//
//   u32     magic, the bytes "VXEX" in file order
//   u32     version: 1 is written; 0 and 1 are read
//   u32     reserved: 1 is written; read and ignored
//   string  the current folder (the settings' Path)
//   string  the batch text (the settings' Batch)
//   string  ten texts, written empty, read and dropped
//   u32     ten values, written 0, read and dropped
//   groups  the items: a u32 count, then each item's group record
//           (thumbs/GroupListOps.h, platform/GroupRecord.h)
//
// A file that is read is trusted in nothing: every length and count is
// checked against the bytes that are left before anything is set aside for
// it, and a file that cannot be read whole is refused with a reason while
// the caller's project stays as it was. Bytes after the items are ignored,
// as the format's first readers did.
#include "thumbs/GroupListOps.h"

#include "platform/Archive.h"

#include <cstdint>
#include <filesystem>
#include <string>

// The magic as a little-endian value: the bytes 'V' 'X' 'E' 'X'.
constexpr uint32_t kExplorerProjectMagic = 0x58455856u;
constexpr uint32_t kExplorerProjectVersion = 1;
// Largest project file read (a project of a hundred thousand items takes
// a few megabytes).
constexpr uintmax_t kMaxExplorerProjectBytes = 256u << 20;
// Most items, and most files over all items (a group counts its members), a
// project may hold: far beyond a list of pictures to edit one by one (the
// files allow every item a bracket of three), and small enough to be opened
// in a moment (each file takes a few kilobytes in the list). A project over
// either is refused as damaged before any of its items is made; the
// project's list takes no add or split that would pass them, and a project
// that the reader would refuse is never written, so that every project
// saved opens again.
constexpr uint32_t kMaxExplorerProjectItems = 100000;
constexpr uint64_t kMaxExplorerProjectFiles = 300000;
// The file type of browser projects, compared without case.
constexpr const char* kExplorerProjectExtension = ".vxp";

struct SExplorerProject {
    std::string strPath;
    std::string strBatch;
    GroupRows items;
};

enum class EProjectRead {
    Ok,
    // Not a browser project, or one of a newer version.
    BadSchema,
    // The bytes end early, a length or count in them cannot hold, or the
    // project holds more items or files than the limits above.
    Damaged,
    // The file cannot be read at all.
    Unreadable,
};

// The reason shown when the project file strFile cannot be opened: it
// names the file, and for Unreadable the system's reason nError (as
// LoadExplorerProject gives it). Empty for Ok.
std::string ProjectReadErrorText(EProjectRead eResult, const std::string& strFile, int nError);

// Whether a project of this size stays within the limits above.
bool IsWithinProjectLimits(const SRowCount& count);
// Why the project's list refused an add or a split that would have brought
// it to this size.
std::string ProjectLimitText(const SRowCount& wouldBe);
// Why a project was not saved: it is over the limits, or its file would be
// larger than a project file that is read (SaveExplorerProject's EFBIG).
std::string ProjectTooLargeText();

void WriteExplorerProject(Archive& ar, const std::string& strPath, const std::string& strBatch, const GroupRows& items);
// Reads a project into project (items from create). Anything but Ok leaves
// project unchanged. A loading archive that knows its file looks for moved
// item files in that file's folder.
EProjectRead ReadExplorerProject(Archive& ar, SExplorerProject& project, const GroupFactory& create);

// Writes the project file whole or not at all (a temporary beside it,
// flushed, renamed). False with errno set; EFBIG, with nothing written, for
// a project that LoadExplorerProject would refuse for its size (more items
// or files than the limits, or more than kMaxExplorerProjectBytes).
bool SaveExplorerProject(
    const std::filesystem::path& file, const std::string& strPath, const std::string& strBatch, const GroupRows& items);
// Reads a regular file of at most kMaxExplorerProjectBytes, opened once;
// anything else is Unreadable, with the errno of why in *pnError (EISDIR
// for a folder, EINVAL for a pipe or a device, EFBIG for a file too large).
EProjectRead LoadExplorerProject(
    const std::filesystem::path& file, SExplorerProject& project, const GroupFactory& create, int* pnError = nullptr);

// Whether a path names a browser project: its last four characters are
// ".vxp" in any case. Other paths only show their folder.
bool IsExplorerProjectPath(const std::string& strPath);
