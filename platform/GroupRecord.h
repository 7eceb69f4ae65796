#pragma once
// The group record that thumbnail groups, browser projects and the editor's
// project image list share: a u32 member count, then that many member paths,
// or the single file's own path when the count is 0 (archive strings).
// Thumbnail items and the load task's project records both read and write
// it through these functions, so that both sides see the same paths.
//
// Paths written on Windows: a stored path that starts with a drive letter
// and a separator ("D:\old\a.cr2", "D:/old/a.cr2") or with two backslashes
// (a network path, "\\server\share\a.cr2") is a Windows path, and its
// backslashes are read as '/'. Every other path is kept as it is: on Linux a
// backslash is an ordinary character of a file name. A path that is read
// thus keeps its drive letter ("D:/old/a.cr2"), which no Linux file has, so
// that the moved-file lookup below finds it by its file name.
//
// Moved files: when the archive knows the file it was read from and a path
// does not exist, the archive's folder + the path's file name is used
// instead when that exists, so a project moved together with its images
// still finds them. A path found nowhere keeps its stored (separator-read)
// form and is written back so.

#include "platform/Archive.h"

#include <cstddef>
#include <string>
#include <vector>

struct SGroupRecord {
    // Member paths in member order; empty for a single file.
    std::vector<std::string> members;
    // The single file's path (used only when there are no members).
    std::string strPath;
};

void WriteGroupRecord(Archive& ar, const SGroupRecord& record);

// Reads one record. The member count is checked against the bytes left
// (every path takes at least one byte, and nFollowingBytes more are needed
// by the caller's fields after the record) before anything is read for it.
// False, with the archive failed and the record unchanged, when the bytes
// do not hold a whole record.
bool ReadGroupRecord(Archive& ar, SGroupRecord& record, size_t nFollowingBytes = 0);

// A stored path with a Windows path's backslashes read as '/' (see above).
std::string ReadStoredPath(const std::string& strStored);
// The folder of the archive's file with a final '/', or empty when the
// archive was not read from a file.
std::string GetArchiveFolder(const Archive& ar);
// The path when it exists; else strFolder + its file name when that exists;
// else the path unchanged. An empty folder looks nowhere else.
std::string FindMovedFile(const std::string& strPath, const std::string& strFolder);
