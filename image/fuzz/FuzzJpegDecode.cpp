// Decodes arbitrary bytes as a JPEG held in memory, as the image loader does:
// header, EXIF and ICC markers, full-size and scaled output rows. Library
// errors arrive as exceptions and end the decode.
#include "image/formats/CJpegReader.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

namespace {

// Larger outputs are only read to their header, to keep each input fast.
constexpr uint64_t kMaxDecodedPixels = 1u << 22;

void DecodeOnce(const uint8_t* pData, size_t nSize, bool bScaled)
{
    CJpegReader reader;
    reader.SetSourceMemory(pData, nSize);
    try {
        reader.ReadHeader();
        reader.SetOutputRGB();
        reader.DisableQuantize();
        if (bScaled) {
            reader.SetScaleForSize(reader.GetOutputWidth() / 5, reader.GetOutputHeight() / 5);
            reader.SetFastDecoding();
        } else {
            reader.SetFullScale();
        }
        if (uint64_t(reader.GetOutputWidth()) * reader.GetOutputHeight() > kMaxDecodedPixels)
            return;
        // Everything the reader kept must be readable.
        volatile uint32_t nSum = 0;
        for (uint32_t i = 0; i < reader.m_nExifBlockSize; ++i)
            nSum = nSum + reader.m_pExifBlock[i];
        for (uint32_t i = 0; i < reader.m_nIccProfileSize; ++i)
            nSum = nSum + reader.m_pIccProfile[i];
        if (!reader.StartDecompress())
            return;
        std::vector<uint8_t> row(size_t(reader.GetOutputWidth()) * reader.GetOutputComponents());
        while (reader.GetOutputScanline() < reader.GetOutputHeight()) {
            if (reader.ReadScanline(row.data()) == 0)
                return;
        }
        reader.FinishDecompress();
    } catch (const std::exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    DecodeOnce(pData, nSize, false);
    DecodeOnce(pData, nSize, true);
    return 0;
}
