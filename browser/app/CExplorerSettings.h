#pragma once
// The browser's settings record: defaults when it is built, read from the
// user's profile at start-up, kept current by the main window while the
// browser runs, written back at exit (the store writes only what changed).
// It also keeps the favourite folders between runs, a list that keeps what
// this browser and another copy on the same file each added and removed.
//
// Values read from the profile are brought into the ranges the windows can
// show: the filter to one of the five filter commands (the filter to return
// to, to "All Files" or "All Images"), the sorts to their keys with a sign,
// the thumbnail size to the slider's steps.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class IProfileStore;

// The browser's profile under the programs' organisation.
inline constexpr const char* kExplorerProfile = "Velantrix Diravura";

// Filter commands of the folder thumbnail view.
enum : int32_t {
    ID_FILTER_ALL_FILES = 32797,
    ID_FILTER_ALL_IMAGES = 32798,
    ID_FILTER_RAW = 32799,
    ID_FILTER_JPEG = 32800,
    ID_FILTER_TIFF = 32801,
};

// Favourite folders kept in the profile ("FAV01" and on); the favourites
// panel shows as many.
inline constexpr int kMaxFavourites = 30;

class CExplorerSettings {
public:
    // The defaults; the built-in favourites come from the folders given
    // (each empty path is left out, the samples folder is kept whether it
    // exists or not).
    struct SDefaultFolders {
        std::string strSamples;
        std::string strPictures;
        std::string strDocuments;
        std::string strDesktop;
    };
    CExplorerSettings();
    explicit CExplorerSettings(const SDefaultFolders& folders);

    // The user's folders of this machine (pictures, documents, desktop),
    // those that exist, and the samples folder in the program's data folder
    // (whether it exists or not).
    static SDefaultFolders SystemFolders();

    // Reads both sections; the favourites only when the profile says they
    // were written ("Default" nonzero).
    bool Load(IProfileStore& store);
    // Writes both sections and flushes; false when the store could not be
    // written.
    bool Save(IProfileStore& store) const;
    // Writes the favourites (a list merged with what another copy changed)
    // and "Default" as 1 without a flush.
    void WriteFavourites(IProfileStore& store) const;

    // Thumbnail edge in pixels of a size step.
    static int32_t ThumbPixelsOf(int32_t nStep) { return nStep * 25 + 80; }

    // Thumbnail size step, 0 to 5 (edge ThumbPixelsOf).
    int32_t nThumbSize = 2;
    // Sort of the thumbnail view: magnitude the key (1 name ... 9 ISO),
    // sign the direction (positive ascending).
    int32_t nSortThumb = -5;
    // Sort of the file list: magnitude - 1 the column, sign the direction.
    int32_t nSortList = -4;
    bool bShowEXIF = true;
    int32_t nFilter = ID_FILTER_ALL_IMAGES;
    int32_t nPrevFilter = ID_FILTER_ALL_FILES;
    // The current folder.
    std::string strPath;
    // Kept in the profile and in projects; nothing else here uses it.
    std::string strBatch;
    std::vector<std::string> favourites;
    // Thumbnails and previews are converted to the display profile; never
    // stored.
    bool bColorManagement = true;
    // The program started when the editor does not run; never stored.
    std::string strEditorFile = "velantrix";
};

// The ranges the profile's values are brought into.
int32_t ClampFilter(int32_t nFilter);
int32_t ClampPrevFilter(int32_t nPrevFilter);
int32_t ClampSortThumb(int32_t nSort);
int32_t ClampSortList(int32_t nSort);
int32_t ClampThumbSize(int32_t nStep);
