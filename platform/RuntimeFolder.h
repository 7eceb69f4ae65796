#pragma once
// The user's private folder for the programs' lock files and link sockets.
//
// It is "velantrix" inside $XDG_RUNTIME_DIR when that variable names an
// absolute folder of this user that no one else may enter (no group or
// other permission bits); otherwise "velantrix-<uid>" inside the temporary
// folder ($TMPDIR, else /tmp). The folder is created with mode 0700 when
// missing and, in every case, checked before use: a real folder (never
// followed through a symbolic link), owned by this user, mode 0700. A folder
// that fails the check is never used or repaired: the caller gets an empty
// path and the reason.

#include <filesystem>
#include <string>

std::filesystem::path GetUserRuntimeFolder(std::string* pError = nullptr);

// True when path is a folder (not a link) owned by this user with no group
// or other permission bits; else false with the reason.
bool IsPrivateFolder(const std::filesystem::path& path, std::string* pError = nullptr);
