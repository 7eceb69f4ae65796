#pragma once
// Pictures read through libtiff's RGBA conversion a band of rows at a time,
// for the image loader, the overlay decoder and the thumbnail decoder.
//
// Every strip or tile is decoded once, and the rows it gives are converted
// in bands of a few rows into a raster of the band's size only: interleaved
// strips a scanline at a time into the band, every other layout (tiles,
// separate planes, subsampled YCbCr samples) a strip or a row of tiles at a
// time into memory touched only as it decodes. A picture that breaks early
// costs what it decoded, whatever it declared. The first strip or tile that
// does not decode whole, or that gives a warning while it decodes (a fax row
// cut short is filled with white and only warned about), ends the read.

#include "image/formats/TiffDataChecks.h"

#include <tiffio.h>

#include <cstdint>
#include <functional>

enum class ETiffBands { Ok, Failed, NoMemory, Stopped, Unsupported };

// Takes the band of nRows rows from row y (as the file stores them, top
// first): nRows rows of the picture's width of packed pixels (TIFFGetR and
// the like; colours multiplied by the alpha when bAlpha). False stops the
// read.
using TiffBandSink = std::function<bool(const uint32_t* pRaster, uint32_t y, uint32_t nRows, bool bAlpha)>;

// Reads the current directory of pTiff into sink, bands of at most
// nMaxBandPixels pixels (at least 4 rows); pWarnings, when given, counts the
// warnings of pTiff's handle. Unsupported: a layout libtiff's RGBA
// conversion does not take; NoMemory: the band or chunk buffers could not
// be had; Stopped: the sink said so.
ETiffBands ReadTiffRgbaBands(
    TIFF* pTiff, const CTiffWarnings* pWarnings, uint64_t nMaxBandPixels, const TiffBandSink& sink);
