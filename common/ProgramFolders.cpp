/*
 * Works out the program's folders on Linux: the program folder from /proc/self/exe, the shipped
 * data folder (an override kept under a mutex, else ../share/velantrix beside the program's
 * folder), the user's data folder, and a private temporary folder. SlotFolder maps a slot number
 * to a preset or LUT folder below either root. GetPresetFolder makes the user's slot folder
 * through MakeUserPresetFolder, which seeds LUT slot 4 with the shipped files, and
 * InstallPresetFolderHook hands GetPresetFolder to g_app.
 */
#include "common/ProgramFolders.h"

#include "image/core/AppServices.h"
#include "platform/AtomicFile.h"
#include "platform/RuntimeFolder.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A folder path with a trailing separator.
fs::path WithSeparator(const fs::path& folder)
{
    // Appending an empty element adds a trailing separator, so "/opt/v/bin" becomes "/opt/v/bin/";
    // a path that already ends in one stays as it is.
    return folder / "";
}

// The slot's folder below a root, and its mask.
bool SlotFolder(const fs::path& root, int32_t nSlot, fs::path& folder, std::string& strMask)
{
    if (nSlot < 0)
        return false;
    // Example: slot 2 gives "Presets/03" and slot 5 gives "3DLUT/02". The "0" is always prefixed,
    // so slot 12 gives "3DLUT/010".
    if (nSlot <= 3) {
        folder = root / "Presets" / ("0" + std::to_string(nSlot + 1));
        strMask = "*.vxh";
    } else {
        folder = root / "3DLUT" / ("0" + std::to_string(nSlot - 3));
        strMask = "*.cube;*.v3dl";
    }
    return true;
}

// The first slot that SlotFolder maps below "3DLUT", and the only one seeded with shipped files.
constexpr int32_t kFirstLutSlot = 4;

std::mutex g_dataFolderMutex;
// Empty means no override; it is read and written only under g_dataFolderMutex.
fs::path g_dataFolder;

// Copies the regular files of shipped into folder (each written whole
// through a temporary beside it; one that cannot be copied is left out).
void CopyShippedFiles(const fs::path& shipped, const fs::path& folder)
{
    std::error_code ec;
    // The loop stops at the first iteration error, so a missing shipped folder copies nothing.
    for (fs::directory_iterator it(shipped, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ecFile;
        if (it->is_regular_file(ecFile))
            CopyFileAtomically(it->path(), folder / it->path().filename());
    }
}

} // namespace

bool GetProgramFolder(fs::path& folder)
{
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !program.has_parent_path())
        return false;
    folder = WithSeparator(program.parent_path());
    return true;
}

void SetProgramDataFolder(const fs::path& folder)
{
    std::lock_guard lock(g_dataFolderMutex);
    g_dataFolder = folder.empty() ? fs::path() : WithSeparator(folder);
}

bool GetProgramDataFolder(fs::path& folder)
{
    {
        std::lock_guard lock(g_dataFolderMutex);
        if (!g_dataFolder.empty()) {
            folder = g_dataFolder;
            return true;
        }
    }
    fs::path program;
    if (!GetProgramFolder(program))
        return false;
    // GetProgramFolder's trailing separator makes the first parent_path drop only that separator,
    // so "/usr/bin/" gives "/usr/share/velantrix/".
    folder = WithSeparator((program.parent_path().parent_path() / "share" / "velantrix").lexically_normal());
    return true;
}

bool GetUserDataFolder(fs::path& folder)
{
    fs::path data;
    const char* pszData = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, and HOME is used instead.
    if (pszData != nullptr && pszData[0] == '/') {
        data = pszData;
    } else {
        const char* pszHome = std::getenv("HOME");
        if (pszHome == nullptr || pszHome[0] != '/') {
            // With no absolute HOME, the password entry of the effective user is used.
            const passwd* pUser = ::getpwuid(::geteuid());
            pszHome = pUser != nullptr ? pUser->pw_dir : nullptr;
        }
        if (pszHome == nullptr || pszHome[0] != '/')
            return false;
        data = fs::path(pszHome) / ".local" / "share";
    }
    folder = WithSeparator(data / "Quorvalund" / "Velantrix");
    return true;
}

bool MakeUserPresetFolder(
    int32_t nSlot, const fs::path& userRoot, const fs::path& programRoot, fs::path& folder, std::string& strMask)
{
    fs::path slotFolder;
    std::string strSlotMask;
    if (!SlotFolder(userRoot, nSlot, slotFolder, strSlotMask))
        return false;
    folder = slotFolder;
    strMask = strSlotMask;
    std::error_code ec;
    // Any slot except the first LUT slot is simply created along with its parents.
    if (nSlot != kFirstLutSlot) {
        fs::create_directories(slotFolder, ec);
        return fs::is_directory(slotFolder, ec);
    }
    // Only the parent is made here; CreateFolderAtomically makes the slot folder, and the callback
    // copies shipped LUTs into the path it is given.
    fs::create_directories(slotFolder.parent_path(), ec);
    fs::path shipped;
    std::string strShippedMask;
    if (!programRoot.empty())
        SlotFolder(programRoot, nSlot, shipped, strShippedMask);
    CreateFolderAtomically(slotFolder, [&shipped](const fs::path& temp) {
        if (!shipped.empty())
            CopyShippedFiles(shipped, temp);
    });
    // Success is judged only by whether the folder exists afterwards.
    return fs::is_directory(slotFolder, ec);
}

bool GetPresetFolder(int32_t nSlot, fs::path& folder, std::string& strMask)
{
    fs::path userRoot, programRoot;
    if (nSlot < 0 || !GetUserDataFolder(userRoot))
        return false;
    // A missing program folder only means no shipped LUTs are copied.
    if (!GetProgramDataFolder(programRoot))
        programRoot.clear();
    // The result is ignored: true is returned once the user root is known, even if the folder
    // could not be made.
    MakeUserPresetFolder(nSlot, userRoot, programRoot, folder, strMask);
    return true;
}

bool GetBundledPresetFolder(int32_t nSlot, fs::path& folder, std::string& strMask)
{
    fs::path root, slotFolder;
    std::string strSlotMask;
    if (!GetProgramDataFolder(root) || !SlotFolder(root, nSlot, slotFolder, strSlotMask))
        return false;
    folder = slotFolder;
    strMask = strSlotMask;
    return true;
}

bool GetTempFolder(fs::path& folder)
{
    const char* pszTemp = std::getenv("TMPDIR");
    const fs::path temp = (pszTemp != nullptr && pszTemp[0] == '/') ? fs::path(pszTemp) : fs::path("/tmp");
    const fs::path candidate = temp / ("velantrix-tmp-" + std::to_string(::geteuid()));
    // EEXIST is accepted so that the folder is reused, but an existing folder must still pass
    // IsPrivateFolder.
    if (::mkdir(candidate.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    if (!IsPrivateFolder(candidate))
        return false;
    folder = WithSeparator(candidate);
    return true;
}

void InstallPresetFolderHook()
{
    // The mask is dropped; the hook reports only the folder.
    g_app.pfnPresetFolder = [](int32_t nSlot, fs::path& folder) {
        std::string strMask;
        return GetPresetFolder(nSlot, folder, strMask);
    };
}
