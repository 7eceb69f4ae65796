/*
 * Holds the save dialog's fields and applies the rules of its controls. PrepareSaveDialog fills a
 * CSaveFileDialogState from an earlier request or from the settings. The dialog window then feeds
 * user input through the On... methods, and AcceptSaveDialog turns the confirmed state into a new
 * request and writes the settings back. File names follow the chosen format through NameForFormat,
 * and a confirmed path sets the format through FormatOfName and OnFileChosen. The window is
 * reached only through the handler that SetSaveDialogHandler installs and RunSaveDialog calls, and
 * both functions hold a mutex while they touch it.
 */
#include "editor/app/document/SaveFileDialogState.h"

#include "common/CommonFileName.h"
#include "editor/app/settings/CAppSettings.h"
#include "image/core/CAImage.h"
#include "image/formats/CExifData.h"
#include "platform/Utf.h"

#include <cctype>
#include <cmath>
#include <mutex>
#include <string_view>
#include <vector>

namespace {

// Guards g_saveDialogHandler. RunSaveDialog copies the handler under this lock and calls the copy
// after releasing it, so a handler that shows a modal window does not hold the mutex while it
// runs.
std::mutex g_handlerMutex;
SaveDialogHandler g_saveDialogHandler;

// The maximum size, when either side is outside what the fields accept.
void ResetWhenOutside(CSaveFileDialogState& s)
{
    // Both sides are checked. With a 4000x3000 maximum, a typed width of 5000 gives a height of
    // 3750, which is above nMaxHeight, so both sides reset to 4000x3000. A typed width of 16 is
    // below kMinSize and also resets both sides.
    if (s.nWidth < CSaveFileDialogState::kMinSize || s.nHeight < CSaveFileDialogState::kMinSize
        || s.nWidth > s.nMaxWidth || s.nHeight > s.nMaxHeight) {
        s.nWidth = s.nMaxWidth;
        s.nHeight = s.nMaxHeight;
    }
}

// The EXIF resolution as the dialog shows it: whole dots per unit when X and
// Y agree and the unit is 1 or 2, else 0.
int32_t ExifResolution(const CAImage* pFirstSource)
{
    // Without a first source or its EXIF info there is no resolution to show, so the result is 0.
    if (pFirstSource == nullptr || pFirstSource->m_exif.m_pInfo == nullptr)
        return 0;
    const SExifInfo& info = *pFirstSource->m_exif.m_pInfo;
    if (info.nResolutionUnit != 1 && info.nResolutionUnit != 2)
        return 0;
    // Unequal X and Y, or an infinite value, cannot be shown as one number. A NaN already fails
    // the equality test.
    if (info.fXResolution != info.fYResolution || !std::isfinite(info.fXResolution))
        return 0;
    // The upper bound keeps the cast within int32_t's range. The cast truncates, so 299.9 shows as
    // 299.
    if (info.fXResolution <= 0.0f || info.fXResolution >= 2147483520.0f)
        return 0;
    return static_cast<int32_t>(info.fXResolution);
}

// The extension of the file name with its dot, in lower case; empty when
// the name has none.
std::string LowerExtension(const std::filesystem::path& path)
{
    // extension() keeps the dot, so FormatOfName compares against ".jpg", ".tif" and so on.
    return AsciiLower(path.extension().string());
}

} // namespace

std::string CSaveFileDialogState::ExtensionOfFormat(int32_t nFormat)
{
    switch (nFormat) {
    case SAVE_FORMAT_JPEG:
        return "jpg";
    case SAVE_FORMAT_TIFF8:
    case SAVE_FORMAT_TIFF16:
        return "tif";
    default:
        return {};
    }
}

std::string CSaveFileDialogState::NameForFormat(const std::string& strName, int32_t nFormat)
{
    // An unknown format (empty extension) or an empty name returns the name untouched. Otherwise
    // "sunset.jpg" with SAVE_FORMAT_TIFF16 gives "sunset.tif".
    const std::string strExt = ExtensionOfFormat(nFormat);
    if (strExt.empty() || strName.empty())
        return strName;
    return WithoutImageExtension(strName) + "." + strExt;
}

int32_t CSaveFileDialogState::FormatOfName(const std::filesystem::path& path, int32_t nChosenFormat)
{
    const std::string strExt = LowerExtension(path);
    // Case is ignored, so "IMG.JPEG" yields ".jpeg" and selects JPEG.
    if (strExt == ".jpg" || strExt == ".jpeg")
        return SAVE_FORMAT_JPEG;
    if (strExt == ".tif" || strExt == ".tiff")
        return nChosenFormat == SAVE_FORMAT_TIFF16 ? SAVE_FORMAT_TIFF16 : SAVE_FORMAT_TIFF8;
    return nChosenFormat;
}

bool CSaveFileDialogState::OnFileChosen(const std::filesystem::path& path)
{
    // The format is settled first because the extension list below depends on it.
    nFormat = FormatOfName(path, nFormat);
    // Its own extension first: the one a name without any gets.
    std::vector<std::string> extensions;
    const std::string strOwn = ExtensionOfFormat(nFormat);
    if (!strOwn.empty())
        extensions = { strOwn, strOwn == "jpg" ? "jpeg" : "tiff" };
    chosenPath = NameWithTypeExtension(path.string(), extensions);
    // The comparison is on paths, e.g. true when "out" became "out.jpg".
    return chosenPath != path;
}

void CSaveFileDialogState::LimitSize()
{
    // Replacing both sides, rather than clamping one, keeps the image's aspect ratio.
    if (nWidth > nMaxWidth) {
        nWidth = nMaxWidth;
        nHeight = nMaxHeight;
    }
    if (nHeight > nMaxHeight) {
        nWidth = nMaxWidth;
        nHeight = nMaxHeight;
    }
}

void CSaveFileDialogState::OnWidthEdited(int32_t nTypedWidth)
{
    nWidth = nTypedWidth;
    // The product is taken in 64 bits so nMaxHeight * nTypedWidth cannot overflow. With a
    // 6000x4000 maximum, a typed 3000 gives 4000*3000/6000 = 2000. A zero maximum gives 0, which
    // ResetWhenOutside then replaces.
    nHeight = nMaxWidth > 0 ? static_cast<int32_t>(int64_t(nMaxHeight) * nTypedWidth / nMaxWidth) : 0;
    ResetWhenOutside(*this);
}

void CSaveFileDialogState::OnHeightEdited(int32_t nTypedHeight)
{
    nHeight = nTypedHeight;
    // This mirrors OnWidthEdited: a typed 2000 against 6000x4000 gives a width of 2000*6000/4000 =
    // 3000.
    nWidth = nMaxHeight > 0 ? static_cast<int32_t>(int64_t(nTypedHeight) * nMaxWidth / nMaxHeight) : 0;
    ResetWhenOutside(*this);
}

void CSaveFileDialogState::OnResolutionEdited(int32_t nTyped)
{
    nResolution = nTyped < 1 ? 1 : nTyped;
}

void CSaveFileDialogState::OnQualitySlider(int32_t nPosition)
{
    // Positions outside 4..10 are clamped before scaling, so quality runs from 40 to 100 in steps
    // of 10. For example, position 7 gives 70.
    nQuality = (nPosition < 4 ? 4 : nPosition > 10 ? 10 : nPosition) * 10;
}

void CSaveFileDialogState::OnTypeChange(int32_t nNewFormat)
{
    // The box's text changed within this type change is the chooser's cut
    // of the name, never one of the user's.
    m_strUnsettledName.reset();
    if (!strFileName.empty())
        strFileName = NameForFormat(strFileName, nNewFormat);
    nFormat = nNewFormat;
}

void CSaveFileDialogState::OnNameBoxChanged(const std::string& strText)
{
    m_strUnsettledName = strText;
}

void CSaveFileDialogState::OnNameBoxSettled()
{
    // With no pending text (nothing changed, or OnTypeChange dropped it), the file name stays as
    // it is.
    if (m_strUnsettledName) {
        strFileName = *m_strUnsettledName;
        m_strUnsettledName.reset();
    }
}

void PrepareSaveDialog(CSaveFileDialogState& state, const SImageSaveParams& request, const CAImage& image,
    const CAImage* pFirstSource, const CAppSettings& settings, const std::string& strTitle,
    const std::filesystem::path& sourceFolder)
{
    // These sizes become the maximum of the size fields on both paths below.
    const int32_t W = static_cast<int32_t>(image.GetWidth(true));
    const int32_t H = static_cast<int32_t>(image.GetHeight(true));
    state.initialFolder = sourceFolder;
    state.nMaxWidth = W;
    state.nMaxHeight = H;
    state.bSRGBAvailable = pFirstSource != nullptr && !pFirstSource->m_profile.IsEmpty();
    state.nResolution = ExifResolution(pFirstSource);

    // A non-empty path marks an earlier request, and every option is copied from it as it was.
    if (!request.strFullPath.empty()) {
        state.strFileName = request.strFullPath;
        state.nQuality = request.nQuality;
        state.bResize = request.bResize;
        state.nWidth = request.nWidth;
        state.nHeight = request.nHeight;
        state.nFormat = request.nFormat;
        state.bSRGB = request.bSRGB;
        state.bLZW = request.bLZW;
        state.bExif = request.bExif;
        return;
    }
    state.nQuality = 100;
    state.bResize = false;
    state.nWidth = W;
    state.nHeight = H;
    state.bSRGB = false;
    state.bExif = settings.bFileDlgExif;
    state.bLZW = settings.bFileDlgLZW;
    // Only a TIFF codec stored in the settings is kept. Any other value falls back to JPEG.
    state.nFormat = (settings.nFileDlgCodec == SAVE_FORMAT_TIFF8 || settings.nFileDlgCodec == SAVE_FORMAT_TIFF16)
        ? settings.nFileDlgCodec
        : SAVE_FORMAT_JPEG;
    // The name is the title without its extension, joined to the last save folder when one is
    // known. For example, "beach.vxh" with the folder "out" gives "out/beach".
    std::string strName = SaveNameOfTitle(strTitle);
    if (!settings.strLastSaveFolder.empty())
        strName = (std::filesystem::path(settings.strLastSaveFolder) / strName).string();
    state.strFileName = strName;
}

std::string SaveNameOfTitle(const std::string& strTitle)
{
    // The title of a project read from its file is that file's name.
    constexpr std::string_view kProjectExtension = ".vxh";
    // Requiring a longer title keeps a title of just ".vxh" from becoming empty. Case is ignored,
    // so "Trip.VXH" gives "Trip".
    if (strTitle.size() > kProjectExtension.size()
        && AsciiLower(strTitle.substr(strTitle.size() - kProjectExtension.size())) == kProjectExtension)
        return strTitle.substr(0, strTitle.size() - kProjectExtension.size());
    return WithoutImageExtension(strTitle);
}

void AcceptSaveDialog(
    const CSaveFileDialogState& state, SImageSaveParams& request, CAppSettings& settings, CAImage* pFirstSource)
{
    SImageSaveParams chosen;
    // The request comes from chosenPath, not strFileName. The extension is stored without its dot:
    // "a/b.tif" gives "tif", and a path without an extension gives "".
    chosen.strFileName = state.chosenPath.filename().string();
    chosen.strFullPath = state.chosenPath.string();
    const std::string strExt = state.chosenPath.extension().string();
    chosen.strExtension = strExt.empty() ? std::string() : strExt.substr(1);
    chosen.nFormat = state.nFormat;
    chosen.nQuality = state.nQuality;
    chosen.bResize = state.bResize;
    chosen.nWidth = state.nWidth;
    chosen.nHeight = state.nHeight;
    chosen.bSRGB = state.bSRGB;
    chosen.bLZW = state.bLZW;
    chosen.bExif = state.bExif;

    // These settings seed the next PrepareSaveDialog call that has no earlier request.
    settings.strLastSaveFolder = state.chosenPath.parent_path().string();
    settings.nFileDlgCodec = state.nFormat;
    settings.bFileDlgExif = state.bExif;
    settings.bFileDlgLZW = state.bLZW;
    // A resolution is written only when it is above 0 and the first source carries EXIF info. X
    // and Y both take it, the unit is set to 2, and then PatchResolution is called.
    if (state.nResolution > 0 && pFirstSource != nullptr && pFirstSource->m_exif.m_pInfo != nullptr) {
        SExifInfo& info = *pFirstSource->m_exif.m_pInfo;
        info.fXResolution = static_cast<float>(state.nResolution);
        info.fYResolution = info.fXResolution;
        info.nResolutionUnit = 2;
        pFirstSource->m_exif.PatchResolution();
    }
    // The caller's request is replaced last, from the fully built chosen request.
    request.Copy(chosen);
}

void SetSaveDialogHandler(SaveDialogHandler handler)
{
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    g_saveDialogHandler = std::move(handler);
}

bool RunSaveDialog(CSaveFileDialogState& state)
{
    // The handler is copied under the lock and called after the lock is released. An empty handler
    // counts as a cancelled dialog.
    SaveDialogHandler handler;
    {
        std::lock_guard<std::mutex> lock(g_handlerMutex);
        handler = g_saveDialogHandler;
    }
    return handler ? handler(state) : false;
}
