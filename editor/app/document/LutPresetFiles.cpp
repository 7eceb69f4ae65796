/*
 * Serves two paths. Save3DLutTestImage makes the test image and writes it as a TIFF.
 * Create3DLutPresetFile loads a processed copy, builds the LUT and checks the typed name. It then
 * asks before replacing an existing preset, writes to a uniquely named temporary file that
 * CTempFileGuard removes on every return, and copies that file into place atomically. The name
 * helpers share the same last-separator split, so the refusal text always matches the rule
 * LutPresetFileName applies.
 */
#include "editor/app/document/LutPresetFiles.h"

#include "common/CommonFileName.h"
#include "common/ProgramFolders.h"
#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"
#include "image/core/ImageKind.h"
#include "image/core/Strings.h"
#include "image/pixels/CAImageRGB16.h"
#include "platform/AtomicFile.h"
#include "platform/Event.h"
#include "tasks/colour/C3DLut.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// Removes the file when it goes out of scope.
class CTempFileGuard {
public:
    explicit CTempFileGuard(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    // Copying is deleted so the file is removed by exactly one guard.
    CTempFileGuard(const CTempFileGuard&) = delete;
    CTempFileGuard& operator=(const CTempFileGuard&) = delete;
    ~CTempFileGuard()
    {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing, including when the file is
        // already gone.
        std::filesystem::remove(m_path, ec);
    }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A new empty file of a unique name from the pattern (ending in "XXXXXX"
// followed by nSuffix characters), made only for this user; empty on
// failure, with errno set.
std::filesystem::path MakeUniqueFile(const std::filesystem::path& pattern, int nSuffix)
{
    std::string strName = pattern.string();
    // mkstemps rewrites the template in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buffer(strName.begin(), strName.end());
    buffer.push_back('\0');
    // With "3dlut-XXXXXX.v3dl" and nSuffix 5, the five characters ".v3dl" are kept and the six X's
    // are replaced.
    const int fd = ::mkstemps(buffer.data(), nSuffix);
    if (fd < 0)
        return {};
    ::close(fd);
    return std::filesystem::path(buffer.data());
}

std::string SystemError(int nError, const std::filesystem::path& path)
{
    const std::string strText = FormatSystemError(nError);
    // Falls back to the saving-error text when the system gives none.
    return path.string() + ": " + (strText.empty() ? std::string(vxstr::kSavingError) : strText);
}

} // namespace

int32_t Save3DLutTestImage(const std::filesystem::path& path, std::string& strError)
{
    CAImageRGB16 image;
    if (!Create3DLutTestImage(&image))
        return 0;
    CEventReset stop;
    CTaskProgress progress;
    // The stop event is local and nothing here signals it.
    progress.m_pStopEvent = &stop;
    progress.SetRange(0, 100);
    CExifData noExif;
    CColorProfile noProfile;
    const int32_t nResult = image.SaveTiff(path, IMAGE_KIND_RGB16, &progress, &noExif, &noProfile, false);
    if (nResult != 1) {
        // "Saving error", the file and the reason.
        const std::string strReason = progress.GetErrorText();
        strError = std::string(vxstr::kSavingError) + "\n" + path.string();
        // Avoids printing the saving-error text twice when the writer gave only that.
        if (!strReason.empty() && strReason != vxstr::kSavingError)
            strError += "\n" + strReason;
    }
    return nResult;
}

std::string LutPresetFileName(const std::string& strName)
{
    // For example "a/b\\c" gives "c", and "lut/" gives an empty part, which is rejected.
    const size_t nSep = strName.find_last_of("\\/");
    const std::string strPart = nSep == std::string::npos ? strName : strName.substr(nSep + 1);
    if (strPart.empty() || strPart == "." || strPart == "..")
        return {};
    return NameWithTypeExtension(strPart, { "v3dl" });
}

std::string LutPresetNameFault(const std::string& strName)
{
    // Delegates the acceptance rule to LutPresetFileName, so a name is faulted exactly when it is
    // refused there.
    if (!LutPresetFileName(strName).empty())
        return {};
    if (strName.empty())
        return "a name cannot be empty.";
    const size_t nSep = strName.find_last_of("\\/");
    const std::string strPart = nSep == std::string::npos ? strName : strName.substr(nSep + 1);
    if (strPart.empty())
        return std::string("a name cannot end in \"") + strName[nSep] + "\".";
    // The only case left is a last part of "." or "..".
    return "\".\" and \"..\" are the names of a folder itself and of the folder above it.";
}

std::string LutPresetNameRefusal(const std::string& strName)
{
    return "Cannot create the 3D LUT preset \"" + strName + "\": " + LutPresetNameFault(strName);
}

int32_t Create3DLutPresetFile(const std::filesystem::path& testImage, const std::string& strName,
    const std::filesystem::path& presetFolder, const std::function<bool(const std::filesystem::path&)>& confirmReplace,
    std::string& strError, std::filesystem::path* pTarget)
{
    CTaskProgress progress;
    progress.SetRange(0, 100);
    CAImageRGB16 image;
    if (image.LoadTiff(testImage, nullptr) != 1) {
        strError = progress.GetErrorText();
        if (strError.empty())
            strError = vxstr::kErrorLoadingFile;
        return LUT_PRESET_ERROR;
    }
    C3DLut lut;
    // A nonzero result means the image is not a test image.
    if (lut.BuildFromTestImage(&image, testImage.stem().string()) != 0) {
        strError = vxstr::kUnknownImageFormat;
        return LUT_PRESET_ERROR;
    }
    lut.m_strTitle = strName;

    // The name is checked only after the image loaded and the LUT was built, so load and format
    // errors are reported first.
    const std::string strFile = LutPresetFileName(strName);
    if (strFile.empty()) {
        strError = LutPresetNameRefusal(strName);
        return LUT_PRESET_ERROR;
    }
    const std::filesystem::path target = presetFolder / strFile;
    // Set before the existence check, so the caller learns the path even when nothing is created.
    if (pTarget != nullptr)
        *pTarget = target;
    std::error_code ec;
    // If the existence test fails with an error it counts as absent. Without a confirmReplace
    // callback, an existing preset is always kept.
    if (std::filesystem::exists(target, ec) && !(confirmReplace && confirmReplace(target)))
        return LUT_PRESET_NOT_CREATED;

    std::filesystem::path tempFolder;
    if (!GetTempFolder(tempFolder))
        return LUT_PRESET_NOT_CREATED;
    const std::filesystem::path temp = MakeUniqueFile(tempFolder / "3dlut-XXXXXX.v3dl", 5);
    if (temp.empty()) {
        strError = SystemError(errno, tempFolder);
        return LUT_PRESET_ERROR;
    }
    // Declared once temp exists, so the temporary file is removed on every later return, including
    // after a successful copy.
    CTempFileGuard guard(temp);
    CEventReset stop;
    progress.m_pStopEvent = &stop;
    if (!lut.SaveBinaryFile(temp, &progress)) {
        strError = progress.GetErrorText();
        if (strError.empty())
            strError = vxstr::kSavingError;
        return LUT_PRESET_ERROR;
    }
    // Put in place in one step, with the mode of a preset it replaces.
    if (!CopyFileAtomically(temp, target)) {
        // errno here comes from the failed copy.
        strError = SystemError(errno, target);
        return LUT_PRESET_ERROR;
    }
    return LUT_PRESET_CREATED;
}
