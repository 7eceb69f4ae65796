/*
 * Picks and prepares the per-user runtime folder. GetUserRuntimeFolder chooses the location,
 * MakePrivateFolder creates it when missing, and IsPrivateFolder validates whatever is there, each
 * reporting failure through an optional error text.
 */
#include "platform/RuntimeFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void SetError(std::string* pError, std::string strText)
{
    if (pError != nullptr)
        *pError = std::move(strText);
}

// Creates the folder with mode 0700 when missing, then checks it.
bool MakePrivateFolder(const std::filesystem::path& path, std::string* pError)
{
    // EEXIST is not an error here: an existing entry, whatever it is, is left to the check that
    // follows.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        SetError(pError, "cannot create " + path.string() + ": " + std::strerror(errno));
        return false;
    }
    return IsPrivateFolder(path, pError);
}

} // namespace

bool IsPrivateFolder(const std::filesystem::path& path, std::string* pError)
{
    struct stat st { };
    // lstat, not stat, so a symbolic link is seen as a link and fails the folder test.
    if (::lstat(path.c_str(), &st) != 0) {
        SetError(pError, path.string() + ": " + std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        SetError(pError, path.string() + " is not a folder");
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        SetError(pError, path.string() + " belongs to another user");
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        SetError(pError, path.string() + " is open to other users (mode must be 0700)");
        return false;
    }
    return true;
}

std::filesystem::path GetUserRuntimeFolder(std::string* pError)
{
    const char* pszRuntime = std::getenv("XDG_RUNTIME_DIR");
    // The parent is checked without an error text; when it fails, the code falls back to the
    // temporary folder instead of reporting.
    if (pszRuntime != nullptr && pszRuntime[0] == '/' && IsPrivateFolder(pszRuntime, nullptr)) {
        std::filesystem::path folder = std::filesystem::path(pszRuntime) / "velantrix";
        if (MakePrivateFolder(folder, pError))
            return folder;
        return {};
    }
    const char* pszTemp = std::getenv("TMPDIR");
    std::filesystem::path temp = (pszTemp != nullptr && pszTemp[0] == '/') ? pszTemp : "/tmp";
    // Example: uid 1000 with TMPDIR unset gives /tmp/velantrix-1000.
    std::filesystem::path folder = temp / ("velantrix-" + std::to_string(::geteuid()));
    if (MakePrivateFolder(folder, pError))
        return folder;
    return {};
}
