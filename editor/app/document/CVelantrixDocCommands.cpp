// The document's own commands: the shared open dialog, the two 3D LUT
// commands and the commands that open, add and remove the project's images.

#include "common/CommonFileName.h"
#include "common/ProgramFolders.h"
#include "editor/app/dialogs/BrowseForFiles.h"
#include "editor/app/dialogs/FilePrompts.h"
#include "editor/app/dialogs/TextPrompt.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/document/LutPresetFiles.h"
#include "image/core/AppServices.h"
#include "image/core/Strings.h"

#include <cerrno>
#include <system_error>

namespace {

// Each command first gathers paths through a file prompt and ends quietly when the prompt is
// cancelled or returns nothing. The work is then handed on: image paths go to the project strip,
// which records the undo entry and restarts processing itself, and the LUT commands go to the LUT
// preset functions under a wait cursor. Failures show as an error box for the LUT commands, or as
// a posted WM_TASKS_ERROR for image adds. Every strip call is guarded, because the strip pointer
// is null until the frame sets it.
const char* const kRawPatterns[]
    = { "*.dng", "*.cr2", "*.cr3", "*.crw", "*.nef", "*.nrw", "*.raw", "*.dcr", "*.arw", "*.rw2", "*.cf2", "*.erf",
          "*.mef", "*.nrw", "*.mrw", "*.orf", "*.pef", "*.raf", "*.sr2", "*.x3f", "*.srw", "*.fff" };

// The filter of the test image's dialogs: both spellings of the TIFF
// extension, so that the image saved under the default extension ".tiff"
// can be chosen again.
SFileFilter TestImageFilter()
{
    return { "Image TIFF-16 bit", { "*.tif", "*.tiff" } };
}

} // namespace

// The camera-raw patterns come first, then the common raster formats; together they form the
// single "Image Files" filter of the image dialog.
std::vector<std::string> AllImagePatterns()
{
    std::vector<std::string> patterns(std::begin(kRawPatterns), std::end(kRawPatterns));
    for (const char* p : { "*.jpeg", "*.jpg", "*.tiff", "*.tif", "*.bmp", "*.png", "*.gif" })
        patterns.emplace_back(p);
    return patterns;
}

// Every kind gets a trailing "All Files" filter. An unknown nKind returns false before any dialog
// is shown, so callers treat it like a cancel. Only image browsing allows several files to be
// chosen.
bool BrowseForFiles(std::vector<std::filesystem::path>& paths, const std::string& strInitialName, int32_t nKind)
{
    SFilePrompt prompt;
    prompt.bMustExist = true;
    prompt.strInitialName = strInitialName;
    switch (nKind) {
    case BROWSE_IMAGES:
        prompt.filters.push_back({ "Image Files", AllImagePatterns() });
        prompt.strTitle = "Load images";
        prompt.bMultiple = true;
        break;
    case BROWSE_WATERMARK:
        prompt.filters.push_back({ "Image Files", { "*.png" } });
        prompt.strTitle = "Load images";
        break;
    case BROWSE_3DLUT:
        prompt.filters.push_back({ "3D LUT Files", { "*.cube", "*.v3dl" } });
        prompt.strTitle = "3D Lut Files";
        break;
    default:
        return false;
    }
    prompt.filters.push_back({ "All Files", { "*.*" } });
    return PromptForFiles(prompt, paths);
}

void CVelantrixDoc::On3DLutTestImage()
{
    SFilePrompt prompt;
    prompt.bSave = true;
    prompt.bOverwritePrompt = true;
    prompt.strTitle = "Save Image";
    prompt.filters.push_back(TestImageFilter());
    prompt.strDefaultExt = "tiff";
    prompt.initialFolder = GetFirstSourceFolder();
    prompt.strInitialName = "3DLUT_TestImage";
    std::vector<std::filesystem::path> paths;
    // paths.empty() is checked as well, so a prompt that succeeds without a choice still ends the
    // command.
    if (!PromptForFiles(prompt, paths) || paths.empty())
        return;
    std::string strError;
    int32_t nResult = 0;
    {
        CWaitCursor wait;
        nResult = Save3DLutTestImage(paths.front(), strError);
    }
    // A failing result with no error text has nothing to report and stays silent.
    if (nResult != 1 && !strError.empty())
        ShowErrorMessage(strError);
}

void CVelantrixDoc::OnCreate3DLutPreset()
{
    SFilePrompt prompt;
    prompt.bMustExist = true;
    prompt.strTitle = "Load images";
    prompt.filters.push_back(TestImageFilter());
    prompt.strDefaultExt = "tiff";
    std::vector<std::filesystem::path> paths;
    if (!PromptForFiles(prompt, paths) || paths.empty())
        return;
    const std::filesystem::path testImage = paths.front();
    // The chosen image's stem is the suggested name; for example, "Sunset_LUT.tiff" suggests
    // "Sunset_LUT".
    std::string strName = testImage.stem().string();
    // A name that gives no file name is refused with the reason and asked
    // for again, as typed.
    for (;;) {
        if (!PromptForText("Create new 3D LUT preset", "Name", strName))
            return;
        if (LutPresetNameFault(strName).empty())
            break;
        ShowMessageBox(LutPresetNameRefusal(strName), MB_OK | MB_ICONWARNING);
    }
    std::filesystem::path folder;
    std::string strMask;
    // Without a preset folder the command ends without a message.
    if (!GetPresetFolder(4, folder, strMask))
        return;
    // Asked with the target path; only a Yes answer counts as consent to replace it.
    auto confirmReplace = [](const std::filesystem::path& target) {
        return ShowMessageBox(ReplaceFileQuestion(target.string()), MB_YESNO | MB_ICONQUESTION) == IDYES;
    };
    std::string strError;
    int32_t nResult = LUT_PRESET_NOT_CREATED;
    {
        CWaitCursor wait;
        nResult = Create3DLutPresetFile(testImage, strName, folder, confirmReplace, strError);
    }
    // Only LUT_PRESET_ERROR shows strError; every other result stays silent.
    if (nResult == LUT_PRESET_ERROR)
        ShowErrorMessage(strError);
}

int32_t CVelantrixDoc::AddImageFiles(const std::vector<std::filesystem::path>& paths)
{
    // An empty list or a missing strip skips the strip and ends in the same "File not found"
    // report as a strip that added nothing.
    if (!paths.empty() && m_pStrip != nullptr) {
        const int32_t nResult = m_pStrip->AddImages(paths);
        if (nResult != 0)
            return nResult;
    }
    PostError("File not found");
    return 0;
}

std::string CVelantrixDoc::DescribeUnopenableImages(
    const std::vector<std::filesystem::path>& paths, std::vector<std::filesystem::path>* pOpenable)
{
    std::string strText;
    for (const std::filesystem::path& path : paths) {
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::status(path, ec);
        if (!ec && std::filesystem::is_regular_file(status)) {
            if (pOpenable != nullptr)
                pOpenable->push_back(path);
            continue;
        }
        // A status error, such as a missing file, gives its system message, and a folder gets the
        // EISDIR message. Anything else that is not a regular file, such as a device, falls back
        // to the generic load error text.
        std::string strReason;
        if (ec)
            strReason = FormatSystemError(ec.value());
        else if (std::filesystem::is_directory(status))
            strReason = FormatSystemError(EISDIR);
        if (strReason.empty())
            strReason = vxstr::kErrorLoadingFile;
        // Entries are kept apart by an empty line; two bad files give
        // "reason\npath\n\nreason\npath".
        if (!strText.empty())
            strText += "\n\n";
        strText += strReason + "\n" + path.string();
    }
    return strText;
}

int32_t CVelantrixDoc::BrowseOpenImages()
{
    std::vector<std::filesystem::path> paths;
    if (!BrowseForFiles(paths, std::string(), BROWSE_IMAGES))
        return 0;
    // The strip is emptied without commit, so the removal and the add that follows it form one
    // undo step.
    if (m_pStrip != nullptr)
        m_pStrip->RemoveAllImages(false);
    return AddImageFiles(paths);
}

int32_t CVelantrixDoc::BrowseAddImages()
{
    std::vector<std::filesystem::path> paths;
    if (!BrowseForFiles(paths, std::string(), BROWSE_IMAGES))
        return 0;
    return AddImageFiles(paths);
}

void CVelantrixDoc::OnRemoveAllImages()
{
    if (m_pStrip != nullptr)
        m_pStrip->RemoveAllImages(true);
}

bool CVelantrixDoc::CanRemoveAllImages() const
{
    return m_pStrip != nullptr && m_pStrip->GetItemCount() > 0;
}
