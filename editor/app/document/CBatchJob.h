#pragma once
// A batch job: the image sets to process, the settings files to apply to
// each and what to write. The main frame fills one from a list the browser
// sends; the batch form edits its options; a batch run consumes its sets
// from the front.

#include <cstdint>
#include <string>
#include <vector>

// Output formats of a batch.
enum BatchFormat : int32_t {
    BATCH_FORMAT_JPEG = 0,
    BATCH_FORMAT_TIFF8 = 1,
    BATCH_FORMAT_TIFF16 = 2,
};

// Limits of the job's numbers.
constexpr int32_t kBatchMinLongerSide = 16;
constexpr int32_t kBatchMaxResolution = 9999;

class CBatchJob {
public:
    // Number of files in each image set, in order.
    std::vector<uint16_t> setSizes;
    // Full paths of every image, set after set.
    std::vector<std::string> files;
    // Full paths of the settings files (project or preset files, 3D LUT
    // files) applied to every set.
    std::vector<std::string> settingsFiles;
    std::string strDestination;
    std::string strSuffix = "_velantrix";
    bool bSameFolder = false;
    bool bReplaceExisting = false;
    bool bAddSuffix = false;
    bool bAbortOnError = true;
    bool bResize = false;
    bool bSubfolderPerSettings = false;
    int32_t nLongerSide = 800;
    int32_t nFormat = BATCH_FORMAT_JPEG;
    // JPEG quality in tens (4..10).
    int32_t nQuality = 9;
    bool bSRGB = false;
    bool bExif = false;
    bool bSetResolution = false;
    int32_t nResolution = 300;
    bool bAutoExposure = true;
    bool bRemoveGhosts = false;
    bool bChromaticAberration = false;
    bool bNoiseReduction = true;
    bool bPanorama = false;
    bool bAlignImages = false;
    bool bBracketPlus2 = false;
    bool bBracketMinus2 = false;

    // Appends one image set.
    void AddSet(const std::vector<std::string>& paths)
    {
        setSizes.push_back(static_cast<uint16_t>(paths.size()));
        files.insert(files.end(), paths.begin(), paths.end());
    }
};
