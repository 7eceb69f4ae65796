// Decodes arbitrary bytes as one LZW strip and sets the result beside
// libtiff's: the first two bytes give the output's size less one (1 to
// 65536 bytes, little-endian), the rest is the compressed stream. The strip
// is decoded into a buffer with the copies' slack and into one of the exact
// size: both fill it or neither does, with the same bytes. Whenever they
// fill it, libtiff decodes the same stream, held as the one strip of an
// 8-bit gray image one row high, into the same bytes.
#include "image/formats/LzwStripDecoder.h"
#include "image/formats/TiffReader.h"
#include "image/tests/TiffTestFiles.h"

#include <tiffio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct SBlock {
    const std::vector<uint8_t>* pBytes;
    uint64_t nPos;
};

tmsize_t ReadBlock(thandle_t h, void* pBuffer, tmsize_t nCount)
{
    auto* p = static_cast<SBlock*>(h);
    const uint64_t nSize = p->pBytes->size();
    if (nCount <= 0 || p->nPos >= nSize)
        return 0;
    const uint64_t n = std::min<uint64_t>(uint64_t(nCount), nSize - p->nPos);
    std::memcpy(pBuffer, p->pBytes->data() + p->nPos, static_cast<size_t>(n));
    p->nPos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t WriteBlock(thandle_t, void*, tmsize_t)
{
    return -1;
}

toff_t SeekBlock(thandle_t h, toff_t nOffset, int nWhence)
{
    auto* p = static_cast<SBlock*>(h);
    const uint64_t nBase = nWhence == SEEK_CUR ? p->nPos : nWhence == SEEK_END ? p->pBytes->size() : 0;
    p->nPos = nBase + nOffset;
    return p->nPos;
}

int CloseBlock(thandle_t)
{
    return 0;
}

toff_t SizeBlock(thandle_t h)
{
    return static_cast<SBlock*>(h)->pBytes->size();
}

int MapBlock(thandle_t, void**, toff_t*)
{
    return 0;
}

void UnmapBlock(thandle_t, void*, toff_t) { }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 2)
        return 0;
    SilenceTiffHandlers();
    const size_t nOut = (size_t(pData[0]) | size_t(pData[1]) << 8) + 1;
    // The stream in a block of its own size, so that a read past it is
    // caught.
    const std::vector<uint8_t> stream(pData + 2, pData + nSize);
    std::vector<uint8_t> slack(nOut + kLzwSlack), exact(nOut);
    const bool bSlack = DecodeLzwStrip(stream.data(), stream.size(), slack.data(), nOut, slack.size());
    const bool bExact = DecodeLzwStrip(stream.data(), stream.size(), exact.data(), nOut, exact.size());
    if (bSlack != bExact || (bSlack && !std::equal(exact.begin(), exact.end(), slack.begin())))
        __builtin_trap();
    if (!bSlack || stream.empty())
        return 0;

    const std::vector<uint8_t> file
        = tiff_test::BuildGrayTiffStrip(static_cast<uint32_t>(nOut), 1, COMPRESSION_LZW, stream.data(), stream.size());
    SBlock block { &file, 0 };
    TIFF* pTiff = TIFFClientOpen(
        "strip", "rm", &block, ReadBlock, WriteBlock, SeekBlock, CloseBlock, SizeBlock, MapBlock, UnmapBlock);
    if (pTiff == nullptr)
        __builtin_trap();
    std::vector<uint8_t> expected(nOut);
    const tmsize_t nRead = TIFFReadEncodedStrip(pTiff, 0, expected.data(), static_cast<tmsize_t>(nOut));
    TIFFClose(pTiff);
    if (nRead != static_cast<tmsize_t>(nOut) || expected != exact)
        __builtin_trap();
    return 0;
}
