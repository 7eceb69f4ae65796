// Walks arbitrary bytes as a JPEG file: section headers, frame headers,
// comment markers and any EXIF block met on the way.
#include "image/formats/CExifData.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CExifData exif;
    CExifMemoryStream stream(pData, nSize);
    exif.ReadSections(stream);
    // Everything the walk points at must stay inside the kept sections.
    const SExifInfo& info = *exif.m_pInfo;
    volatile uint32_t nSum = 0;
    for (uint32_t i = 0; info.pThumbnail && i < info.nThumbnailSize; ++i)
        nSum = nSum + info.pThumbnail[i];
    return 0;
}
