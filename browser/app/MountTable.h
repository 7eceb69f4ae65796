#pragma once
// The system's table of mounts as the browser needs it: which file system
// is mounted where. A disk mounted or unmounted at a folder, or above it,
// changes what the folder's path names without a change that a watch on
// the folder sees (the watch stays with the folder it was set on); two
// readings of the table tell which folders that happened to.

#include <string>
#include <vector>

// One mount: the table's number for it (a file system mounted again at the
// same place gets a new one) and the absolute folder it is mounted on.
struct SMountEntry {
    int nId = 0;
    std::string strPoint;
    bool operator==(const SMountEntry&) const = default;
};

// The entries of a table in the kernel's mountinfo form, sorted by number
// and place. A line that does not have that form is left out. Mount points
// are given with the kernel's escapes undone ("\040" a blank, "\134" a
// backslash).
std::vector<SMountEntry> ParseMountTable(const std::string& strText);

// Reads and parses the table at strPath (opened once); false, leaving
// mounts as they were, when it cannot be read.
bool ReadMountTable(const std::string& strPath, std::vector<SMountEntry>& mounts);

// Whether a mount that is in one of two sorted readings and not in the other
// is mounted on strFolder or on a folder above it ("/" is above every
// folder). The folder is an absolute path without trailing slashes; it is
// compared as given and, where it differs, with its links resolved as far as
// it exists.
bool MountChangedAtOrAbove(
    const std::vector<SMountEntry>& before, const std::vector<SMountEntry>& after, const std::string& strFolder);
