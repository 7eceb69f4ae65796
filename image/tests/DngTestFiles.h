#pragma once
// Small camera raw files for the tests, written with libtiff as DNGs: a
// sensor of 16-bit samples under an RGGB pattern, one strip, uncompressed,
// from the maker "Testmaker" and the model "Model 7". What a test looks at
// (the samples, the colour matrix, the light's neutral) is a field of the
// sensor; a test that needs more in the file (private directories, more
// tags) writes the image directory's tags with SetDngTags and its rows with
// WriteDngRows itself.

#include <tiffio.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dng_test {

struct SDngSensor {
    uint32_t nWidth = 64;
    uint32_t nHeight = 48;
    // The sample of the site (x, y); the pattern is R G / G B. Grey by
    // default.
    std::function<uint16_t(uint32_t x, uint32_t y)> sample = [](uint32_t, uint32_t) { return uint16_t(20000); };
    // Camera to XYZ under the standard light D65.
    std::array<float, 9> colorMatrix { 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f };
    // The light's neutral as shot, if the file names one.
    std::optional<std::array<float, 3>> asShotNeutral;
};

// The sensor of the tests that look at colours: a matrix that is not the
// identity and a light whose neutral is (0.5, 1, 0.5), so that a reader that
// skips either shows it.
inline SDngSensor TintedSensor(std::function<uint16_t(uint32_t x, uint32_t y)> sample)
{
    SDngSensor sensor;
    sensor.sample = std::move(sample);
    sensor.colorMatrix = { 0.9f, -0.2f, -0.1f, -0.3f, 1.2f, 0.1f, 0.0f, 0.1f, 0.6f };
    sensor.asShotNeutral = std::array<float, 3> { 0.5f, 1.0f, 0.5f };
    return sensor;
}

// The tags of the sensor's image directory, set on the current directory.
inline void SetDngTags(TIFF* tif, const SDngSensor& sensor)
{
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, sensor.nWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, sensor.nHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, sensor.nHeight);
    TIFFSetField(tif, TIFFTAG_MAKE, "Testmaker");
    TIFFSetField(tif, TIFFTAG_MODEL, "Model 7");
    uint8_t dngVersion[4] = { 1, 4, 0, 0 };
    TIFFSetField(tif, TIFFTAG_DNGVERSION, dngVersion);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Testmaker Model 7");
    uint16_t patternDim[2] = { 2, 2 };
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, patternDim);
    uint8_t pattern[4] = { 0, 1, 1, 2 };
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern);
    std::array<float, 9> colorMatrix = sensor.colorMatrix;
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, colorMatrix.data());
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    if (sensor.asShotNeutral) {
        std::array<float, 3> neutral = *sensor.asShotNeutral;
        TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral.data());
    }
    uint32_t whiteLevel[1] = { 65535 };
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, whiteLevel);
}

// The sensor's rows, then the directory; false when either failed.
inline bool WriteDngRows(TIFF* tif, const SDngSensor& sensor)
{
    std::vector<uint16_t> row(sensor.nWidth);
    bool bOk = true;
    for (uint32_t y = 0; y < sensor.nHeight && bOk; ++y) {
        for (uint32_t x = 0; x < sensor.nWidth; ++x)
            row[x] = sensor.sample(x, y);
        bOk = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    }
    return bOk && TIFFWriteDirectory(tif);
}

// A DNG of the sensor at strPath; false when it could not be written.
inline bool WriteDng(const std::string& strPath, const SDngSensor& sensor = {})
{
    TIFF* tif = TIFFOpen(strPath.c_str(), "w");
    if (tif == nullptr)
        return false;
    SetDngTags(tif, sensor);
    const bool bOk = WriteDngRows(tif, sensor);
    TIFFClose(tif);
    return bOk;
}

// A DNG of a four-colour sensor (the pattern R G / C B, a 4 x 3 colour
// matrix) shot under a light whose neutral is (0.4, 1, 0.7, 0.85): the
// decoder finds four camera multipliers, all different, so that a loader
// that loses any of them on the way shows it in every pixel.
inline bool WriteFourColourDng(const std::string& strPath, const SDngSensor& sensor = {})
{
    TIFF* tif = TIFFOpen(strPath.c_str(), "w");
    if (tif == nullptr)
        return false;
    SetDngTags(tif, sensor);
    uint8_t pattern[4] = { 0, 1, 3, 2 };
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern);
    uint8_t planes[4] = { 0, 1, 2, 3 };
    TIFFSetField(tif, TIFFTAG_CFAPLANECOLOR, 4, planes);
    std::array<float, 12> colorMatrix { 0.9f, -0.2f, -0.1f, -0.3f, 1.2f, 0.1f, 0.0f, 0.1f, 0.6f, 0.3f, 0.4f, 0.3f };
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 12, colorMatrix.data());
    std::array<float, 4> neutral { 0.4f, 1.0f, 0.7f, 0.85f };
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 4, neutral.data());
    const bool bOk = WriteDngRows(tif, sensor);
    TIFFClose(tif);
    return bOk;
}

} // namespace dng_test
