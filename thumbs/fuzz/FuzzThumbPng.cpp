// Reads arbitrary bytes as a file named .png through the browser's
// thumbnail loader (the item's whole decode: EXIF, the raw decoder's look,
// then the picture reader), as the strip and the browser load a file.
// The loader reads files only, so each input is written to a file of this
// process's own folder first.
#include "thumbs/CThumbItemFile.h"

#include "platform/AtomicFile.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

std::filesystem::path g_folder;

void RemoveFolder()
{
    std::error_code error;
    std::filesystem::remove_all(g_folder, error);
}

// The folder the inputs are written to, made on first use and removed when
// the process ends.
const std::filesystem::path& Folder()
{
    static const bool bMade = [] {
        std::string strTemplate = (std::filesystem::temp_directory_path() / "vx-fuzz-thumb-XXXXXX").string();
        if (::mkdtemp(strTemplate.data()) == nullptr)
            std::abort();
        g_folder = strTemplate;
        std::atexit(RemoveFolder);
        return true;
    }();
    (void)bMade;
    return g_folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::filesystem::path file = Folder() / "picture.png";
    if (!WriteFileAtomically(file, pData, nSize))
        std::abort();
    CThumbItemFile item(file.string(), nullptr);
    item.LoadThumbnail(PackSize(160, 120), THUMB_SLOT_LIST, nullptr, false, nullptr);
    return 0;
}
