// Parses arbitrary bytes as a kept EXIF block ("Exif", 0, 0, TIFF structure).
#include "image/formats/CExifData.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // The parser trims text values in place, so it works on a private copy
    // of exactly the input's size.
    std::unique_ptr<uint8_t[]> pBlock(new uint8_t[nSize ? nSize : 1]);
    if (nSize)
        std::memcpy(pBlock.get(), pData, nSize);
    CExifData exif;
    exif.ParseExif(pBlock.get(), nSize);
    const SExifInfo& info = *exif.m_pInfo;
    volatile uint32_t nSum = 0;
    for (uint32_t i = 0; info.pThumbnail && i < info.nThumbnailSize; ++i)
        nSum = nSum + info.pThumbnail[i];
    if (info.nXResOffset)
        nSum = nSum + pBlock[info.nXResOffset + 7];
    if (info.nYResOffset)
        nSum = nSum + pBlock[info.nYResOffset + 7];
    if (info.nResUnitOffset)
        nSum = nSum + pBlock[info.nResUnitOffset + 1];
    return 0;
}
