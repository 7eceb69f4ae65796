/*
 * Decides what a drag of addresses onto the presets list means. It first asks
 * CMainFrameDrop::Decide, so a drag that the main window would open as images opens the same way
 * here. Otherwise it sorts the local files into those of the list's own kind and those of the
 * other kind, then either adds the own files or refuses with a reason. IsInProgramDataFolder
 * compares the canonical forms of two paths part by part, so a folder counts only when it equals
 * or lies below the program's data folder.
 */
#include "editor/app/views/PresetListDrop.h"

#include "common/CommonFileName.h"
#include "common/ProgramFolders.h"
#include "editor/app/document/PresetPreviewRenderer.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The extension is compared without regard to case, so "Look.CUBE" counts. A path without an
// extension gives an empty string and is not a LUT.
bool HasLutExtension(const std::string& strPath)
{
    const std::string strExtension = fs::path(strPath).extension().string();
    return CompareNoCase(strExtension, ".cube") == 0 || CompareNoCase(strExtension, ".v3dl") == 0;
}

} // namespace

SPresetListDrop CPresetListDrop::Decide(
    const QList<QUrl>& urls, int32_t nKind, bool bOwnFolder, const CMainFrameDrop::Classify& classify)
{
    // The window's decision is made first because its refusal text is reused when the files are of
    // neither kind.
    const SMainFrameDrop window = CMainFrameDrop::Decide(urls, classify);
    SPresetListDrop drop;
    if (window.action == SMainFrameDrop::EAction::OpenImages) {
        drop.action = SPresetListDrop::EAction::OpenInWindow;
        drop.paths = window.paths;
        return drop;
    }
    // No image among them: the files of the list's kind, and of the other.
    std::vector<std::string> own;
    bool bOtherKind = false;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const std::string strPath = url.toLocalFile().toStdString();
        if (strPath.empty())
            continue;
        const EDroppedFile file = classify ? classify(strPath) : ClassifyDroppedFile(strPath);
        // A preset is any file the classifier calls a project. A LUT is an "other" file with a LUT
        // extension. A file can be neither.
        const bool bPreset = file == EDroppedFile::Project;
        const bool bLut = file == EDroppedFile::Other && HasLutExtension(strPath);
        // Any nKind other than PRESET_KIND_LUT is treated as a preset list.
        if (nKind == PRESET_KIND_LUT ? bLut : bPreset)
            own.push_back(strPath);
        else if (bPreset || bLut)
            bOtherKind = true;
    }
    // The action stays Refuse unless own-kind files arrive on a folder of the user's own. Own-kind
    // files that land elsewhere keep Refuse with kNotOwnFolder, and that message wins over an
    // other-kind message.
    if (!own.empty() && bOwnFolder) {
        drop.action = SPresetListDrop::EAction::AddToFolder;
        drop.paths = std::move(own);
    } else if (!own.empty()) {
        drop.strText = kNotOwnFolder;
    } else if (bOtherKind) {
        drop.strText = nKind == PRESET_KIND_LUT ? kOnlyLuts : kOnlyPresets;
    } else {
        // Folders, files that are neither, addresses of other computers:
        // the main window's own reasons.
        drop.strText = window.strText;
    }
    return drop;
}

bool IsInProgramDataFolder(const fs::path& folder)
{
    fs::path program;
    if (!GetProgramDataFolder(program) || program.empty())
        return false;
    std::error_code error;
    // weakly_canonical resolves links in the part that exists, so a folder not yet created can
    // still be compared.
    const fs::path root = fs::weakly_canonical(program, error);
    if (error)
        return false;
    const fs::path shown = fs::weakly_canonical(folder, error);
    if (error)
        return false;
    // Compared by whole path parts, an empty last part (a trailing
    // separator) aside.
    auto last = root.end();
    // Iterating a path with a trailing separator ends in an empty element: "/opt/app/" gives "/",
    // "opt", "app", "". Dropping that empty element lets "/opt/app/x" match.
    if (last != root.begin() && std::prev(last)->empty())
        --last;
    const auto parts = std::distance(root.begin(), last);
    // A shown path with fewer parts cannot lie inside the root. This check also keeps std::equal
    // from running past the end of shown.
    if (std::distance(shown.begin(), shown.end()) < parts)
        return false;
    // The comparison is per element, so "/opt/application" is not taken as inside "/opt/app", as a
    // plain string-prefix test would take it.
    return std::equal(root.begin(), last, shown.begin());
}
