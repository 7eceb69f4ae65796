#pragma once
// A request to save the processed image: the file, its format and the
// options of the writer. A plain record with value semantics; the project
// document keeps the request of its last save.

#include <cstdint>
#include <string>

struct SImageSaveParams {
    // Copies every field.
    void Copy(const SImageSaveParams& other) { *this = other; }

    // The chosen file's name with its extension; empty: never saved.
    std::string strFileName;
    // The written file's full path.
    std::string strFullPath;
    std::string strExtension;
    // JPEG quality 1..100.
    int32_t nQuality = 0;
    // Write the image at nWidth x nHeight.
    bool bResize = false;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    // 1 JPEG, 2 TIFF with 8 bits per channel, 3 TIFF with 16 bits per channel.
    int32_t nFormat = 0;
    bool bSRGB = false;
    bool bLZW = false;
    bool bExif = false;
};
