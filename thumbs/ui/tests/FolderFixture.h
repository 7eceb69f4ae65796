#pragma once
// A folder of small pictures for the view tests: a JPEG, a TIFF, a PNG, a
// camera raw file (DNG, a 64 x 48 RGGB sensor), a broken JPEG and a
// subfolder, written by the test into the build tree's test home.

#include <QColor>
#include <QImage>
#include <QTemporaryDir>

#include <tiffio.h>

#include "cmake/TestHome.h"
#include "image/tests/DngTestFiles.h"
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace thumbs_ui_test {

// A picture of two colour halves with a diagonal band, so that a thumbnail
// is not one flat colour.
inline QImage TestPicture(int nWidth, int nHeight, QColor left, QColor right)
{
    QImage image(nWidth, nHeight, QImage::Format_RGB888);
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x) {
            const bool bBand = std::abs(x * nHeight - y * nWidth) < nWidth * nHeight / 12;
            image.setPixelColor(x, y, bBand ? QColor(240, 240, 240) : (x < nWidth / 2 ? left : right));
        }
    }
    return image;
}

inline bool WriteTiffRgb8(const std::string& strPath, const QImage& picture)
{
    TIFF* tif = TIFFOpen(strPath.c_str(), "w");
    if (!tif)
        return false;
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(rgb.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rgb.height()));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rgb.height()));
    bool bOk = true;
    for (int y = 0; y < rgb.height() && bOk; ++y)
        bOk = TIFFWriteScanline(tif, const_cast<uchar*>(rgb.constScanLine(y)), static_cast<uint32_t>(y), 0) == 1;
    TIFFClose(tif);
    return bOk;
}

// A DNG of a 64 x 48 RGGB sensor: a grey field with a bright top-left
// patch.
inline bool WriteDng(const std::string& strPath)
{
    return dng_test::WriteDng(strPath, dng_test::TintedSensor([](uint32_t x, uint32_t y) {
        const bool bGreen = (x + y) % 2 == 1;
        const uint16_t nGreen = (x < 24 && y < 24) ? 60000 : 16000;
        return bGreen ? nGreen : static_cast<uint16_t>(nGreen / 2);
    }));
}

class CPictureFolder {
public:
    CPictureFolder()
    {
        std::filesystem::create_directories(TestHomeFolder() + "/work");
        m_pDir = std::make_unique<QTemporaryDir>(QString::fromStdString(TestHomeFolder() + "/work/view-XXXXXX"));
    }
    bool IsValid() const { return m_pDir->isValid(); }
    std::string Path() const { return m_pDir->path().toStdString(); }
    std::string Path(const std::string& strName) const { return Path() + "/" + strName; }

    // a.jpg, b.tif, c.png, d.dng, e_broken.jpg and the folder sub.
    bool WriteMixed()
    {
        bool bOk = TestPicture(1200, 800, QColor(200, 40, 40), QColor(40, 40, 200))
                       .save(QString::fromStdString(Path("a.jpg")), "JPG", 90);
        bOk = bOk && WriteTiffRgb8(Path("b.tif"), TestPicture(160, 120, QColor(40, 160, 40), QColor(220, 200, 40)));
        bOk = bOk
            && TestPicture(120, 180, QColor(160, 40, 160), QColor(40, 160, 160))
                   .save(QString::fromStdString(Path("c.png")), "PNG");
        bOk = bOk && WriteDng(Path("d.dng"));
        std::ofstream(Path("e_broken.jpg"), std::ios::binary) << "\xFF\xD8\xFF\xE0 this is not a picture";
        std::filesystem::create_directory(Path("sub"));
        return bOk;
    }

    // nCount small JPEGs named p000.jpg ...
    bool WriteMany(int nCount)
    {
        const QImage picture = TestPicture(96, 64, QColor(90, 120, 200), QColor(220, 120, 60));
        for (int i = 0; i < nCount; ++i) {
            char name[32];
            std::snprintf(name, sizeof(name), "p%03d.jpg", i);
            if (!picture.save(QString::fromStdString(Path(name)), "JPG", 85))
                return false;
        }
        return true;
    }

private:
    std::unique_ptr<QTemporaryDir> m_pDir;
};

} // namespace thumbs_ui_test
