/*
 * Builds the file prompts for source images, a watermark picture and a 3D LUT file. Each kind gets
 * its own filter, title and selection mode, and every kind ends with an "All Files" filter before
 * PromptForFiles fills paths.
 */
#include "editor/app/BrowseForFiles.h"
#include "editor/app/FilePrompts.h"

namespace {

const char* const kRawPatterns[]
    = { "*.dng", "*.cr2", "*.cr3", "*.crw", "*.nef", "*.nrw", "*.raw", "*.dcr", "*.arw", "*.rw2", "*.cf2", "*.erf",
          "*.mef", "*.nrw", "*.mrw", "*.orf", "*.pef", "*.raf", "*.sr2", "*.x3f", "*.srw", "*.fff" };

} // namespace

// The raw formats come first, then the common ones; the multi-image prompt uses the whole list.
std::vector<std::string> AllImagePatterns()
{
    std::vector<std::string> patterns(std::begin(kRawPatterns), std::end(kRawPatterns));
    for (const char* p : { "*.jpeg", "*.jpg", "*.tiff", "*.tif", "*.bmp", "*.png", "*.gif" })
        patterns.emplace_back(p);
    return patterns;
}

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
    // An unknown kind opens no prompt and leaves paths untouched.
    default:
        return false;
    }
    prompt.filters.push_back({ "All Files", { "*.*" } });
    return PromptForFiles(prompt, paths);
}
